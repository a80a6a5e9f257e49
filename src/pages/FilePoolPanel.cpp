/*
 * Keeps an ordered list of audio file paths, mirrored by a set for quick duplicate checks, and
 * stores it as one newline-joined setting. Paths arrive from the chooser (browseForFiles →
 * filesChosen → addFiles) or from desktop drops (isInterestedInFileDrag → filesDropped →
 * addFiles), both filtered by isUsableFile; each add or remove rewrites the setting, refreshes the
 * list and repaints. The panel is also the ListBox's model: rows show file names, dimmed when the
 * file is missing from disk, and a drag carries the first present selected row as dragPrefix +
 * path, which PoolList also names on its drag chip. Files beyond maxFiles are dropped oldest first
 * and counted in droppedFiles, which drives the note under the heading and the space resized
 * leaves for it.
 */
#include "pages/FilePoolPanel.h"

#include "settings/Settings.h"
#include "ui/HVNPalette.h"
#include "wavetable/FrameFile.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>

using namespace juce;

namespace
{
const String ellipsis = String::fromUTF8 ("\xe2\x80\xa6");

constexpr int rowHeight = 24;
constexpr float rowFontSize = 11.5f;

// Shared by the shadower, which draws outside the bounds, and paint, which draws within them.
DropShadow panelShadow()
{
    return { Colours::black.withAlpha (0.45f), 18, { -4, 6 } };
}

// Asked again on every paint and tooltip, so rows follow files appearing and vanishing on disk.
bool isPresent (const String& path)
{
    return File (path).existsAsFile();
}

// The stored list, one full path a line. Lines that cannot be a full path (a damaged or
// hand-edited value) and repeats are left out, so a bad value costs only its bad lines. Of a
// longer list only the newest (last) maxFiles are kept; dropped counts the others.
StringArray loadStoredFiles (int& dropped)
{
    StringArray files;
    std::unordered_set<String> seen;

    // An unset setting reads as the empty default, which gives no lines and an empty pool.
    for (const auto& line : StringArray::fromLines (readSetting (FilePoolPanel::settingsKey, {})))
    {
        if (line.trim().isEmpty() || !File::isAbsolutePath (line) || line.startsWithChar ('~'))
            continue;

        // Only the first occurrence of a repeated path is kept, at its first position.
        if (seen.insert (line).second)
            files.add (line);
    }

    // 5003 stored paths give dropped = 3 and remove the first (oldest) three; jmax keeps a short
    // list from giving a negative count.
    dropped = jmax (0, files.size() - FilePoolPanel::maxFiles);
    files.removeRange (0, dropped);
    return files;
}
} // namespace

const String FilePoolPanel::settingsKey ("wavetable.filePool");
const String FilePoolPanel::dragPrefix ("hvn-pool:");

//==============================================================================
FilePoolPanel::PoolList::PoolList (FilePoolPanel& owner) : ListBox ("files", &owner), panel (owner) {}

ScaledImage FilePoolPanel::PoolList::createSnapshotOfRows (const SparseSet<int>& rows, int& x, int& y)
{
    // With no row present on disk the chip is drawn without text.
    const auto row = panel.firstPresentRow (rows);
    const auto text = row >= 0 ? File (panel.files[row]).getFileName() : String();

    const auto font = panel.rowFont();
    // The name plus 12 pixels of padding on each side, capped at 260.
    const auto width = jmin (font.getStringWidthFloat (text) + 24.0f, 260.0f);
    constexpr float height = 26.0f;
    // The image is drawn at twice the chip's logical size, and the ScaledImage carries that factor
    // so the drag shows it at width × height.
    constexpr float scale = 2.0f;

    // jmax keeps the image at least one pixel wide.
    Image image (Image::ARGB, jmax (1, roundToInt (width * scale)), roundToInt (height * scale), true);

    {
        // Scoped so the Graphics is gone before the image is handed out.
        Graphics g (image);
        g.addTransform (AffineTransform::scale (scale));

        g.setColour (HVNPalette::panelRaised);
        g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);
        g.setColour (HVNPalette::parchment);
        g.drawRoundedRectangle (0.5f, 0.5f, width - 1.0f, height - 1.0f, 6.0f, 1.2f);

        g.setColour (HVNPalette::textPrimary);
        g.setFont (font);
        g.drawText (text, Rectangle<float> (12.0f, 0.0f, jmax (width - 24.0f, 0.0f), height),
                    Justification::centredLeft, true);
    }

    // The chip sits 10 pixels right of and 6 below the pointer, relative to the list.
    const auto mouse = getMouseXYRelative();
    x = mouse.x + 10;
    y = mouse.y + 6;
    return { image, scale };
}

//==============================================================================
FilePoolPanel::FilePoolPanel (HVNLookAndFeel& lnf, AudioFormatManager& formatManager)
    : lookAndFeel (lnf), formats (formatManager), list (*this), addButton ("ADD" + ellipsis, HVNButton::secondary),
      removeButton ("REMOVE", HVNButton::secondary), shadower (panelShadow())
{
    // The wavetable page knows its pool by this name and leaves drops over it to the pool.
    setName ("filePool");
    // Reset to null in the destructor.
    setLookAndFeel (&lookAndFeel);

    // Several rows can be selected, so REMOVE and the delete key act on all of them.
    list.setMultipleSelectionEnabled (true);
    list.setRowHeight (rowHeight);
    list.setColour (ListBox::backgroundColourId, Colours::transparentBlack);
    list.setColour (ListBox::outlineColourId, Colours::transparentBlack);
    addAndMakeVisible (list);

    // droppedFiles starts at the count left out of the stored list, so the note shows from the
    // first paint.
    files = loadStoredFiles (droppedFiles);
    knownFiles.insert (files.begin(), files.end());
    list.updateContent();

    addButton.setTooltip ("Add audio files to the pool");
    addButton.onClick = [this] { browseForFiles(); };
    addAndMakeVisible (addButton);

    removeButton.setTooltip ("Remove the selected files from the pool (the files stay on disk)");
    removeButton.onClick = [this] { removeSelected(); };
    // Stays disabled until selectedRowsChanged or filesChanged finds a selection.
    removeButton.setEnabled (false);
    addAndMakeVisible (removeButton);

    // The panel floats over the page, so its shadow falls outside its own bounds.
    shadower.setOwner (this);
}

FilePoolPanel::~FilePoolPanel()
{
    // Detaches the list from this panel before the panel's members are destroyed.
    list.setModel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
bool FilePoolPanel::isUsableFile (const String& path) const
{
    if (!File::isAbsolutePath (path))
        return false;

    // A FIFO or a device that merely carries an audio extension would block or flood the import.
    std::error_code error;

    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file (std::filesystem::path (path.toStdString()), error))
        return false;

    const File file (path);
    // Usable when a registered format knows the extension, or when it is wtFileExtension.
    return formats.findFormatForFileExtension (file.getFileExtension()) != nullptr ||
           file.hasFileExtension (wtFileExtension);
}

void FilePoolPanel::addFiles (const StringArray& paths)
{
    int added = 0;

    for (const auto& path : paths)
    {
        // Paths are compared exactly; knownFiles grows inside the loop, so a path repeated within
        // the same call is added once.
        if (knownFiles.count (path) != 0 || !isUsableFile (path))
            continue;

        files.add (path);
        knownFiles.insert (path);
        ++added;
    }

    // Nothing new means no store, no repaint and no change of selection.
    if (added == 0)
        return;

    // The oldest go first when the pool is full.
    if (const auto over = files.size() - maxFiles; over > 0)
    {
        // With 4999 files and 3 added, over is 2: the first two paths leave the set, then the
        // list.
        for (int i = 0; i < over; ++i)
            knownFiles.erase (files[i]);

        files.removeRange (0, over);
        droppedFiles += over;
    }

    storeFiles();
    list.updateContent();
    // Selects the newest row, which enables REMOVE through filesChanged.
    list.selectRow (files.size() - 1);
    filesChanged();
}

String FilePoolPanel::getDroppedNote() const
{
    if (droppedFiles == 0)
        return {};

    // For 3 left out this reads "Only the newest 5000 are kept; 3 older files were left out."
    return "Only the newest " + String (maxFiles) + " are kept; " + String (droppedFiles) + " older " +
           (droppedFiles == 1 ? "file was" : "files were") + " left out.";
}

void FilePoolPanel::removeSelected()
{
    // Nothing selected leaves the pool and the setting untouched.
    const auto selected = list.getSelectedRows();

    if (selected.isEmpty())
        return;

    // Rebuilt once rather than shifted for each row removed: a pool can hold thousands.
    StringArray kept;

    for (int i = 0; i < files.size(); ++i)
    {
        if (selected.contains (i))
            knownFiles.erase (files[i]);
        else
            kept.add (files[i]);
    }

    files = std::move (kept);

    storeFiles();
    // The old row indices no longer match the rebuilt list, so the selection is cleared before the
    // list refreshes.
    list.deselectAllRows();
    list.updateContent();
    filesChanged();
}

void FilePoolPanel::storeFiles() const
{
    // One path per line, the form loadStoredFiles splits with fromLines.
    writeSetting (settingsKey, files.joinIntoString ("\n"));
}

void FilePoolPanel::filesChanged()
{
    // Follows the selection that remains after the change.
    removeButton.setEnabled (list.getNumSelectedRows() > 0);
    list.repaint();
    repaint();
}

//==============================================================================
String FilePoolPanel::chooserPatterns() const
{
    StringArray patterns;
    // The formats' wildcard is split on ';' into separate patterns.
    patterns.addTokens (formats.getWildcardForAllFormats(), ";", {});
    patterns.add ("*" + wtFileExtension); // wavetable files of other synths, read by the frame reader
    patterns.removeEmptyStrings();

    // n is fixed at the original count, so only the original patterns get an upper-case copy;
    // "*.wav" adds "*.WAV", and a pattern already upper case is not repeated.
    for (int i = 0, n = patterns.size(); i < n; ++i)
        patterns.addIfNotAlreadyThere (patterns[i].toUpperCase());

    return patterns.joinIntoString (";");
}

void FilePoolPanel::browseForFiles()
{
    // Replacing the previous chooser closes it without a result.
    fileChooser = std::make_unique<FileChooser> ("Add audio files to the pool", getLastFolder ("audio"),
                                                 chooserPatterns(), useNativeChooser);

    // The chooser is asynchronous; once the panel is gone the SafePointer is null and the result
    // is ignored.
    SafePointer<FilePoolPanel> safe (this);
    fileChooser->launchAsync (FileBrowserComponent::openMode | FileBrowserComponent::canSelectFiles |
                                  FileBrowserComponent::canSelectMultipleItems,
                              [safe] (const FileChooser& chooser)
                              {
                                  if (auto* panel = safe.getComponent())
                                      panel->filesChosen (chooser.getResults());
                              });
}

void FilePoolPanel::filesChosen (const Array<File>& chosen)
{
    // A cancelled chooser gives no files or an empty File, and nothing changes, not even the
    // remembered folder.
    if (chosen.isEmpty() || chosen.getFirst() == File())
        return;

    // The next chooser opens in the folder of the first chosen file.
    setLastFolder ("audio", chosen.getFirst());

    StringArray paths;

    for (const auto& file : chosen)
        paths.add (file.getFullPathName());

    addFiles (paths);
}

//==============================================================================
int FilePoolPanel::getNumRows()
{
    return files.size();
}

Font FilePoolPanel::rowFont() const
{
    // Shared by the rows and the drag chip, so the chip's width is measured in the same font the
    // row uses.
    return lookAndFeel.makeFont (FontKind::label, false, rowFontSize);
}

void FilePoolPanel::paintListBoxItem (int row, Graphics& g, int width, int height, bool rowIsSelected)
{
    // The list may ask for rows past the end; those stay blank.
    if (!isPositiveAndBelow (row, files.size()))
        return;

    if (rowIsSelected)
    {
        g.setColour (HVNPalette::parchment.withAlpha (0.18f));
        g.fillRoundedRectangle (0.0f, 1.0f, (float) width, (float) height - 2.0f, 4.0f);
    }

    const auto& path = files[row];
    // A missing file is muted whether selected or not; otherwise selection picks the brighter
    // text.
    g.setColour (!isPresent (path) ? HVNPalette::textMuted
                 : rowIsSelected   ? HVNPalette::textPrimary
                                   : HVNPalette::textSecondary);
    g.setFont (rowFont());
    g.drawText (File (path).getFileName(), 8, 0, width - 16, height, Justification::centredLeft, true);
}

String FilePoolPanel::getTooltipForRow (int row)
{
    if (!isPositiveAndBelow (row, files.size()))
        return {};

    const auto& path = files[row];
    // The full path, with "(missing)" on a second line when the file is gone.
    return isPresent (path) ? path : path + "\n" + "(missing)";
}

int FilePoolPanel::firstPresentRow (const SparseSet<int>& rows) const
{
    // SparseSet indexes its values in ascending order, so the lowest present row wins.
    for (int i = 0; i < rows.size(); ++i)
        if (isPositiveAndBelow (rows[i], files.size()) && isPresent (files[rows[i]]))
            return rows[i];

    return -1;
}

var FilePoolPanel::getDragSourceDescription (const SparseSet<int>& rows)
{
    const auto row = firstPresentRow (rows);

    // The ListBox starts no drag when the description is void, so a selection of missing files
    // cannot be dragged.
    if (row < 0)
        return {};

    // Only one file is carried, even when several rows are selected.
    return describeDrag (files[row]);
}

void FilePoolPanel::chooseRow (int row)
{
    if (!isPositiveAndBelow (row, files.size()))
        return;

    const File file (files[row]);

    // Nothing happens when the file is gone from disk or no handler is set.
    if (file.existsAsFile() && onFileChosen != nullptr)
        onFileChosen (file);
}

void FilePoolPanel::listBoxItemDoubleClicked (int row, const MouseEvent&)
{
    chooseRow (row);
}

void FilePoolPanel::returnKeyPressed (int lastRowSelected)
{
    chooseRow (lastRowSelected);
}

void FilePoolPanel::deleteKeyPressed (int)
{
    // Removes the whole selection, not only the row the key reported.
    removeSelected();
}

void FilePoolPanel::selectedRowsChanged (int)
{
    removeButton.setEnabled (list.getNumSelectedRows() > 0);
}

//==============================================================================
bool FilePoolPanel::isInterestedInFileDrag (const StringArray& paths)
{
    // One usable path is enough to accept the drag; addFiles filters out the rest when they are
    // dropped.
    for (const auto& path : paths)
        if (isUsableFile (path))
            return true;

    return false;
}

void FilePoolPanel::fileDragEnter (const StringArray&, int, int)
{
    // paint draws the thicker parchment outline while this is set.
    dragOver = true;
    repaint();
}

void FilePoolPanel::fileDragExit (const StringArray&)
{
    dragOver = false;
    repaint();
}

void FilePoolPanel::filesDropped (const StringArray& paths, int, int)
{
    dragOver = false;

    // The folder is taken from the first dropped path even when that path is not added.
    if (!paths.isEmpty() && File::isAbsolutePath (paths[0]))
        setLastFolder ("audio", File (paths[0]));

    addFiles (paths);
    repaint();
}

//==============================================================================
void FilePoolPanel::paint (Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    panelShadow().drawForRectangle (g, getLocalBounds());

    g.setColour (HVNPalette::panelRaised);
    g.fillRoundedRectangle (bounds, 10.0f);

    const auto outline = bounds.reduced (0.5f);

    // A drag in progress gets a 2-pixel parchment outline, otherwise a 1-pixel brass one.
    if (dragOver)
    {
        g.setColour (HVNPalette::parchment);
        g.drawRoundedRectangle (outline, 10.0f, 2.0f);
    }
    else
    {
        g.setColour (HVNPalette::brass.withAlpha (0.7f));
        g.drawRoundedRectangle (outline, 10.0f, 1.0f);
    }

    // "FILES", or "FILES (12)" once the pool holds 12 files.
    auto heading = String ("FILES");

    if (!files.isEmpty())
        heading << " (" << files.size() << ")";

    // The heading stops 54 pixels short of the right edge, leaving room for the close mark.
    lookAndFeel.drawSectionHeading (g, { 12, 12, getWidth() - 54, 28 }, heading);

    if (const auto note = getDroppedNote(); note.isNotEmpty())
    {
        g.setColour (HVNPalette::textMuted);
        g.setFont (lookAndFeel.makeFont (FontKind::body, false, 10.5f));
        g.drawFittedText (note, getNoteBounds(), Justification::centredLeft, 2, 1.0f);
    }

    // A 10-pixel cross, from (w−28, 21) to (w−18, 31), drawn inside getCloseMarkBounds, the area
    // mouseUp tests.
    const auto w = (float) getWidth();
    g.setColour (HVNPalette::textSecondary);
    g.drawLine (w - 28.0f, 21.0f, w - 18.0f, 31.0f, 1.5f);
    g.drawLine (w - 18.0f, 21.0f, w - 28.0f, 31.0f, 1.5f);

    // The hint is drawn over the list's area, inset by 8.
    if (files.isEmpty())
    {
        g.setColour (HVNPalette::textSecondary);
        g.setFont (lookAndFeel.makeFont (FontKind::body, false, 12.0f));
        g.drawFittedText ("Drop audio files here, or ADD" + ellipsis + "\n" +
                              "Then drag one onto a slot or the editor.",
                          list.getBounds().reduced (8), Justification::centred, 4, 1.0f);
    }
}

void FilePoolPanel::resized()
{
    auto inner = getLocalBounds().reduced (12);
    const auto iw = inner.getWidth();

    // Each removeFromTop and removeFromBottom is capped at what is left, so a very small panel
    // never gets negative sizes.
    inner.removeFromTop (jmin (inner.getHeight(), 34));

    // Room for the note only while files have been left out.
    if (droppedFiles > 0)
        inner.removeFromTop (jmin (inner.getHeight(), noteHeight));

    auto buttons = inner.removeFromBottom (jmin (inner.getHeight(), 30));
    inner.removeFromBottom (jmin (inner.getHeight(), 8));
    list.setBounds (inner);

    // Two equal halves with an 8-pixel gap; an inner width of 276 gives each button a 134-pixel
    // slot, and the clamp keeps the slot within [0, iw].
    const auto slot = jlimit (0, jmax (iw, 0), (iw - 8) / 2);
    addButton.setBounds (buttons.removeFromLeft (slot).expanded (6));
    buttons.removeFromLeft (8);
    removeButton.setBounds (buttons.expanded (6));
}

void FilePoolPanel::mouseUp (const MouseEvent& e)
{
    // Closes on release inside the mark's area, and only when a handler is set.
    if (getCloseMarkBounds().contains (e.getPosition()) && onClose != nullptr)
        onClose();
}

// Repainting runs isPresent again for each visible row.
void FilePoolPanel::visibilityChanged()
{
    // Files may have come and gone on disk while the panel was hidden.
    if (isVisible())
        list.repaint();
}
