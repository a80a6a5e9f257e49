/*
 * Brings material with several frames into the slots and sends the slots back out as frames.
 * offerFrames is consulted before a normal import: a single cycle backed by a marker or header
 * goes straight into the selected slot, while a multi-frame file opens FrameSpreadDialog, whose
 * choices applyFrameSpread applies. fillSlotsFromFiles and fillSlotsNow place dropped files into
 * consecutive slots from the selected one, asking first if changed slots would be overwritten, and
 * grow the layout to cover them. exportFrames records its target in pendingExport, and
 * exportFileChosen then writes fixed-size frames as WAV or .wt.
 */
#include "pages/WavetablePage.h"

#include "io/TextMarks.h"
#include "settings/Settings.h"
#include "wavetable/CycleFinder.h"

namespace
{
using hvntext::dash;
using hvntext::ellipsis;
const juce::String enDash = juce::String::fromUTF8 (" \xe2\x80\x93 ");

// Frames written for other synths are of the size most of them read.
constexpr int exportFrameSize = 2048;
// Used by cycle finding when a decoded file reports no positive sample rate.
constexpr double fallbackRate = 48000.0;

// This inverts the numbering linear = bank * wtWaves + wave used by the fill functions, so slots
// run through every wave of one bank before the next bank.
SlotRef slotAt (int linear)
{
    return { linear / wtWaves, linear % wtWaves };
}

// The result is a single slot name when both ends match, otherwise "first" and "last" joined by
// enDash.
juce::String slotRange (SlotRef first, SlotRef last)
{
    return first == last ? slotName (first.bank, first.wave)
                         : slotName (first.bank, first.wave) + enDash + slotName (last.bank, last.wave);
}
} // namespace

// Returns true when it has taken the file, either by applying it or by showing the dialog. On
// false, the caller goes on with a normal audio import.
bool WavetablePage::offerFrames (const juce::File& file)
{
    FrameFile frames;
    const auto read = readFrameFile (formatManager, file, frames);

    // One frame a marker or a .wt header speaks for: that frame, as it stands.
    if (read == FrameReadResult::singleCycle && frames.marker != FrameMarker::none)
    {
        cycleEditor.invalidateSummary();
        juce::String text;
        edits.spreadFrames (file.getFileName(), [&text, &frames, file] (WavetableModel& m)
                            { text = ::spreadFrames (m, frames, FrameSpread::oneFrame, 0, file); });
        dropImportEnded (true);
        frameWindow();
        repaint();

        if (!isBusy())
            showMessage (text, HVNPalette::ledGreen);

        return true;
    }

    // Any other result, including a single cycle without a marker or an unreadable file, is left
    // to the normal import.
    if (read != FrameReadResult::frames)
        return false;

    // The frames move into the dialog, which keeps them, together with the file and the target
    // slot, for applyFrameSpread.
    frameDialog = std::make_unique<FrameSpreadDialog> (lookAndFeel, std::move (frames), file, model.getSelected());

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = frameDialog.get();
    frameDialog->onResult = [safe, dialog] (bool ok)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->frameDialog.get() != dialog)
            return;

        // The dialog is moved out but kept alive until this lambda ends, so applyFrameSpread can
        // still read its fields.
        const auto closed = std::move (page->frameDialog);

        if (ok)
            page->applyFrameSpread (*closed);
        else
            page->dropImportEnded (false);
    };

    showDialog (*frameDialog);
    return true;
}

void WavetablePage::applyFrameSpread (FrameSpreadDialog& dialog)
{
    cycleEditor.invalidateSummary();
    juce::String text;
    edits.spreadFrames (dialog.file.getFileName(), [&text, &dialog] (WavetableModel& m)
                        { text = ::spreadFrames (m, dialog.frames, dialog.spread, dialog.chosenFrame, dialog.file); });
    dropImportEnded (true);
    frameWindow();
    repaint();

    // A non-empty note from the frame file turns the message amber instead of green.
    if (!isBusy() && text.isNotEmpty())
        showMessage (text, dialog.frames.note.isNotEmpty() ? HVNPalette::amber : HVNPalette::ledGreen);
}

void WavetablePage::fillSlotsFromFiles (const juce::Array<juce::File>& files)
{
    const auto selected = model.getSelected();
    const int first = selected.bank * wtWaves + selected.wave;
    // The count is capped at the slots left from the selected one to the end. For example, with
    // first at wtSlotCount - 2 and five files, only 2 slots are checked.
    const int count = std::min (files.size(), wtSlotCount - first);
    juce::StringArray changed;

    for (int i = 0; i < count; ++i)
    {
        const auto ref = slotAt (first + i);

        if (model.slot (ref.bank, ref.wave).changedHere)
            changed.add (slotName (ref.bank, ref.wave));
    }

    if (changed.isEmpty())
    {
        fillSlotsNow (files);
        return;
    }

    fillDialog = std::make_unique<HVNDialog> (lookAndFeel, "FILL SLOTS", "REPLACE", HVNButton::destructive, 480, 240);
    fillDialog->setMessage (
        "Replace " +
            (changed.size() == 1
                 ? "the changed slot " + changed[0]
                 : juce::String (changed.size()) + " changed slots (" + changed.joinIntoString (", ") + ")") +
            " with the dropped files?",
        "The " + juce::String (files.size()) + " files fill " + slotRange (slotAt (first), slotAt (first + count - 1)) +
            " in the order given. Changed slots not saved in a set are lost.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = fillDialog.get();
    fillDialog->onResult = [safe, dialog, files] (bool replace)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->fillDialog.get() != dialog)
            return;

        page->fillDialog.reset();

        if (replace)
            page->fillSlotsNow (files);
        else
            page->dropImportEnded (false);
    };

    showDialog (*fillDialog);
}

void WavetablePage::fillSlotsNow (const juce::Array<juce::File>& files)
{
    const auto selected = model.getSelected();
    // next advances only when a fill is kept, so an unreadable file does not use up a slot and the
    // next file takes its place.
    int next = selected.bank * wtWaves + selected.wave;
    std::vector<SlotFill> fills;
    juce::StringArray unreadable;
    int left = 0;

    for (const auto& file : files)
    {
        if (next >= wtSlotCount)
        {
            // Files beyond the last slot are only counted, for the message below.
            ++left;
            continue;
        }

        SlotFill fill;
        fill.slot = slotAt (next);
        fill.sourceTag = file.getFullPathName();
        FrameFile frames;
        const auto read = readFrameFile (formatManager, file, frames);

        if (read == FrameReadResult::frames || read == FrameReadResult::singleCycle)
        {
            // A file of several frames gives its first, as the file's own first cycle.
            fill.source = frames.frameCopy (0);
            // A rate is kept only for a single cycle; a frame taken from a multi-frame file gets
            // 0.
            fill.sourceRate = read == FrameReadResult::singleCycle ? frames.sampleRate : 0.0;
        }
        else
        {
            DecodedAudio decoded;

            // A file must both read as plain audio and decode its first channel, otherwise it is
            // listed as unreadable.
            if (read == FrameReadResult::unreadable || !decodeFirstChannel (formatManager, file, decoded))
            {
                unreadable.add (file.getFileName());
                continue;
            }

            if (importOptions.phaseCorrection)
                applyPhaseCorrection (decoded.samples);

            if (importOptions.normalize)
                normalizeSource (decoded.samples);

            const auto n = (int) decoded.samples.size();
            const auto found =
                findCycle (decoded.samples.data(), n, decoded.sampleRate > 0.0 ? decoded.sampleRate : fallbackRate);

            if (found.status == CycleSearchResult::found)
            {
                // The window is stored as fractions of the source length. When no cycle is found,
                // the fill keeps its default window.
                fill.windowStart = (float) (found.start / n);
                fill.windowEnd = (float) ((found.start + found.length) / n);
            }

            fill.source = std::move (decoded.samples);
            fill.sourceRate = decoded.sampleRate;
        }

        fills.push_back (std::move (fill));
        ++next;
    }

    // The import counts as successful if at least one file filled a slot.
    dropImportEnded (!fills.empty());

    if (!fills.empty())
    {
        // Every filled slot becomes one the unit plays.
        auto layout = model.getLayout();

        for (const auto& fill : fills)
        {
            // The layout only grows. For example, filling bank 2, wave 1 raises bankCount to at
            // least 3 and that bank's wave count to at least 2.
            layout.bankCount = std::max (layout.bankCount, fill.slot.bank + 1);
            auto& waves = layout.waveCounts[(size_t) fill.slot.bank];
            waves = std::max (waves, fill.slot.wave + 1);
        }

        // The range runs from the first to the last slot actually filled.
        const auto range = slotRange (fills.front().slot, fills.back().slot);
        const auto filled = (int) fills.size();
        cycleEditor.invalidateSummary();
        edits.fillSlots (std::move (fills), layout, range);
        frameWindow();
        repaint();

        // The edit is already applied here; only the report is skipped.
        if (isBusy())
            return;

        auto text = "Filled " + range + " from " + juce::String (filled) + (filled == 1 ? " file" : " files");
        auto colour = HVNPalette::ledGreen;

        if (!unreadable.isEmpty())
        {
            text += dash + "can't decode " + unreadable.joinIntoString (", ");
            colour = HVNPalette::amber;
        }

        if (left > 0)
        {
            text += dash + juce::String (left) + (left == 1 ? " file found" : " files found") + " no slot after B4 W3";
            colour = HVNPalette::amber;
        }

        showMessage (text, colour);
    }
    else if (!isBusy())
    {
        showMessage ("Can't decode " + unreadable.joinIntoString (", "), HVNPalette::danger);
    }
}

void WavetablePage::exportFrames (int bank, bool asWt)
{
    // pendingExport carries the bank (-1 for the whole set) and the format until the chooser
    // answers. A second export before then overwrites it.
    pendingExport = { bank, asWt };
    const auto extension = asWt ? wtFileExtension : juce::String (".wav");
    const auto name = (bank < 0 ? juce::String ("Wavetable set") : "Bank B" + juce::String (bank + 1)) + extension;

    launchChooser (audioChooser,
                   std::make_unique<juce::FileChooser> (bank < 0 ? "Export set as frames" : "Export bank as frames",
                                                        getLastFolder ("audio").getChildFile (name), "*" + extension,
                                                        useNativeChooser),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::warnAboutOverwriting,
                   &WavetablePage::exportFileChosen);
}

void WavetablePage::exportFileChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    // The extension is forced to match the format, whatever the user typed.
    const auto file = chosen.withFileExtension (pendingExport.asWt ? wtFileExtension : juce::String (".wav"));
    setLastFolder ("audio", file);

    // frames is a flat run of samples, exportFrameSize per frame. For example, 8192 samples give
    // 8192 / 2048 = 4 frames.
    const auto frames = framesFromCycles (exportCycles (model, pendingExport.bank), exportFrameSize);
    // Written right here rather than on fileThread, so fileJobs is not involved.
    const auto error = pendingExport.asWt ? writeFramesWt (file, frames, exportFrameSize)
                                          : writeFramesWav (file, frames, exportFrameSize);

    if (isBusy())
        return;

    if (error.isEmpty())
        showMessage ("Exported " + juce::String ((int) (frames.size() / exportFrameSize)) + " frames of " +
                         juce::String (exportFrameSize) + " samples as " + file.getFileName(),
                     HVNPalette::ledGreen);
    else
        showMessage ("Not exported" + dash + error, HVNPalette::danger);
}
