// The wavetable page's keys, slot moves, and files or pool items dropped on the page (the grid
// and the editor read their own mouse).
#include "pages/WavetablePage.h"

#include "io/TextMarks.h"
#include "settings/Settings.h"

namespace
{
using namespace WavetableLayout;

using hvntext::dash;
} // namespace

//==============================================================================
void WavetablePage::selectSlot (int bank, int wave)
{
    // The editor frames the window and the morph panel refreshes the oscillator when they hear of it.
    model.selectSlot (bank, wave);
    repaint();
}

//==============================================================================
bool WavetablePage::keyPressed (const juce::KeyPress& key)
{
    // Letters arrive upper or lower case depending on Shift; the commands compare them as letters.
    auto is = [&key] (const juce::KeyPress& command)
    {
        return juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) ==
                   juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) command.getKeyCode()) &&
               key.getModifiers().withoutMouseButtons() == command.getModifiers();
    };

    // Behind a dialog over the page the keys wait: the question is about the slots as they are, and
    // the window hands the command keys on wherever the focus is. (A chooser is a window of its own
    // and takes its keys itself.)
    if (auto* modal = getCurrentlyModalComponent(); modal != nullptr &&
                                                    modal->getTopLevelComponent() == getTopLevelComponent() &&
                                                    isCurrentlyBlockedByAnotherModalComponent())
        return false;

    if (is (undoKey))
        undo();
    else if (is (redoKey) || is (redoAltKey))
        redo();
    else if (is (saveKey))
        saveSet();
    else if (is (saveAsKey))
        saveSetAs();
    else if (is (openKey))
        openSet();
    else
        return cycleEditor.viewKeyPressed (key);

    return true;
}

void WavetablePage::showDialog (HVNDialog& dialog)
{
    // The dialog takes the focus while it is open; once it closes, the keys come back to where they
    // were on the page (the page itself at least), so undo and the editor's keys need no click.
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    juce::Component::SafePointer<WavetablePage> safe (this);
    dialog.showOver (*this);

    juce::ModalComponentManager::getInstance()->attachCallback (
        &dialog, juce::ModalCallbackFunction::create (
                     [safe, focused] (int)
                     {
                         auto* page = safe.getComponent();

                         if (page == nullptr || !page->isShowing() || page->isCurrentlyBlockedByAnotherModalComponent())
                             return;

                         if (auto* c = focused.getComponent(); c != nullptr && page->isParentOf (c) && c->isShowing())
                             c->grabKeyboardFocus();
                         else
                             page->grabKeyboardFocus();
                     }));
}

//==============================================================================
void WavetablePage::askMoveSlot (int fromBank, int fromWave, int toBank, int toWave)
{
    if (SlotRef{ fromBank, fromWave } == SlotRef{ toBank, toWave })
        return;

    const auto from = slotName (fromBank, fromWave);
    const auto to = slotName (toBank, toWave);

    moveDialog = std::make_unique<HVNDialog> (lookAndFeel, "MOVE SLOT", "SWAP", HVNButton::primary, 460, 230);
    moveDialog->setAlternate ("COPY");
    moveDialog->setMessage ("Swap " + from + " and " + to + ", or copy " + from + " onto " + to + "?",
                            "COPY replaces " + to + ". Changed slots reach the unit with the next upload.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = moveDialog.get();
    moveDialog->onChoice = [safe, dialog, fromBank, fromWave, toBank, toWave] (HVNDialog::Choice choice)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->moveDialog.get() != dialog)
            return;

        page->moveDialog.reset();

        // READ ALL may have landed while the question was open and taken a slot out of the grid.
        const auto& m = page->model;

        if (choice != HVNDialog::cancel && m.isInUse (fromBank, fromWave) && m.isInUse (toBank, toWave))
            page->moveSlot (fromBank, fromWave, toBank, toWave, choice == HVNDialog::confirm);
    };

    showDialog (*moveDialog);
}

void WavetablePage::moveSlot (int fromBank, int fromWave, int toBank, int toWave, bool swap)
{
    // The model selects the target, frames it, refreshes the morph and reports (dropped while
    // a transfer runs).
    cycleEditor.invalidateSummary();
    edits.moveSlot ({ fromBank, fromWave }, { toBank, toWave }, swap);
}

//==============================================================================
juce::File WavetablePage::poolItemFile (const juce::var& description)
{
    const auto text = description.toString();

    if (!description.isString() || !text.startsWith (FilePoolPanel::dragPrefix))
        return {};

    const auto path = text.substring (FilePoolPanel::dragPrefix.length());

    if (!juce::File::isAbsolutePath (path))
        return {};

    const juce::File file (path);
    return file.existsAsFile() ? file : juce::File();
}

bool WavetablePage::dialogOpen (bool forFiles) const
{
    auto open = [] (const HVNDialog* d) { return d != nullptr && !d->isFinished(); };
    return open (importDialog.get()) || open (moveDialog.get()) || open (frameDialog.get()) ||
           open (fillDialog.get()) || open (readAllDialog.get()) || open (uploadAllQuestion.getDialog()) ||
           (forFiles && open (openSetDialog.get()));
}

WavetablePage::Hit WavetablePage::dropTargetAt (juce::Point<float> position) const
{
    // The file pool panel, while it is shown, takes its own drops.
    if (filePool.isVisible() && filePool.getBounds().toFloat().contains (position))
        return {};

    if (inEditor (position))
        return { Zone::editor };

    const auto hit = hitTest (position);

    if (hit.zone == Zone::slotCell || hit.zone == Zone::addWave)
        return hit;

    if (hit.zone == Zone::takeOut)
        return { Zone::slotCell, hit.bank, hit.wave };

    return {};
}

void WavetablePage::setDropTarget (Hit target)
{
    // The grid outlines a cell it would land on; the editor darkens itself for an import.
    dropTarget = target;
    slotGrid.setDropTarget (target.zone == Zone::editor ? Hit{} : target);
    cycleEditor.setDropHighlight (target.zone == Zone::editor);
}

bool WavetablePage::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (dialogOpen (true))
        return false;

    for (const auto& path : files)
    {
        const juce::File file (path);

        if (file.existsAsFile() && (file.hasFileExtension (wavetableSetExtension) || isAudioFile (file)))
            return true;
    }

    return false;
}

namespace
{
// The first wavetable set among dragged files, or none.
juce::File firstSetFile (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File file (path);

        if (file.hasFileExtension (wavetableSetExtension) && file.existsAsFile())
            return file;
    }

    return {};
}
} // namespace

void WavetablePage::fileDragEnter (const juce::StringArray& files, int x, int y)
{
    fileDragMove (files, x, y);
}

void WavetablePage::fileDragMove (const juce::StringArray& files, int x, int y)
{
    setDropTarget (firstSetFile (files) != juce::File() ? Hit{} : dropTargetAt ({ (float) x, (float) y }));
}

void WavetablePage::fileDragExit (const juce::StringArray&)
{
    setDropTarget ({});
}

void WavetablePage::filesDropped (const juce::StringArray& files, int x, int y)
{
    setDropTarget ({});

    // A set among the files wins: it replaces everything, so audio files beside it are left alone.
    if (const auto set = firstSetFile (files); set != juce::File())
    {
        setLastFolder ("wavetable-set", set);
        confirmOpenSet (set);
        return;
    }

    juce::Array<juce::File> audioFiles;

    for (const auto& path : files)
        if (const juce::File file (path); isAudioFile (file))
            audioFiles.add (file);

    if (audioFiles.isEmpty())
        return;

    const auto target = dropTargetAt ({ (float) x, (float) y });

    if (audioFiles.size() == 1)
    {
        dropFileOnZone (target.zone, target.bank, target.wave, audioFiles.getFirst());
        return;
    }

    // Several files fill the slots from the one dropped on (or the selected one) onwards.
    if (target.zone == Zone::addWave)
        addSlotForDrop (target.bank, target.wave);

    if ((target.zone == Zone::slotCell || target.zone == Zone::addWave) &&
        model.getSelected() != SlotRef{ target.bank, target.wave })
        selectSlot (target.bank, target.wave);

    setLastFolder ("audio", audioFiles.getFirst());
    fillSlotsFromFiles (audioFiles);
}

bool WavetablePage::isInterestedInDragSource (const SourceDetails& details)
{
    return !dialogOpen (false) && poolItemFile (details.description) != juce::File();
}

void WavetablePage::itemDragEnter (const SourceDetails& details)
{
    itemDragMove (details);
}

void WavetablePage::itemDragMove (const SourceDetails& details)
{
    setDropTarget (dropTargetAt (details.localPosition.toFloat()));
}

void WavetablePage::itemDragExit (const SourceDetails&)
{
    setDropTarget ({});
}

void WavetablePage::itemDropped (const SourceDetails& details)
{
    const auto target = dropTargetAt (details.localPosition.toFloat());
    const auto file = poolItemFile (details.description);
    setDropTarget ({});

    // The drag is still finishing here, and the framework keeps the dragged item's image up until
    // it has: the import and its dialog wait for that, so the image never stays above the dialog.
    pendingDrop = PendingDrop{ target, file };

    if (!isDragAndDropActive())
        runPendingDrop();
}

void WavetablePage::dragOperationEnded (const SourceDetails&)
{
    runPendingDrop();
}

void WavetablePage::runPendingDrop()
{
    if (!pendingDrop.has_value())
        return;

    const auto drop = *pendingDrop;
    pendingDrop.reset();

    juce::Component::SafePointer<WavetablePage> safe (this);
    juce::MessageManager::callAsync (
        [safe, drop]
        {
            if (auto* page = safe.getComponent())
                page->dropFileOnZone (drop.target.zone, drop.target.bank, drop.target.wave, drop.file);
        });
}

void WavetablePage::dropFileOnZone (int zone, int bank, int wave, const juce::File& file)
{
    if (file == juce::File())
        return;

    // Dropped where no slot takes it (a gap, the morph panel): say where it would go in.
    if (zone == Zone::none)
    {
        showMessage ("Not imported" + dash + "drop " + file.getFileName() + " on a slot or on the editor",
                     HVNPalette::textSecondary);
        return;
    }

    if (zone == Zone::addWave)
        addSlotForDrop (bank, wave);

    if ((zone == Zone::slotCell || zone == Zone::addWave) && model.getSelected() != SlotRef{ bank, wave })
        selectSlot (bank, wave);

    setLastFolder ("audio", file);
    showImportOptions (file);
}

void WavetablePage::addSlotForDrop (int bank, int wave)
{
    dropAddStep = nullptr;
    dropAddName.clear();

    if (edits.setWaveCount (bank, wave + 1))
    {
        dropAddStep = edits.latestStep();
        dropAddName = edits.getUndoManager().getUndoDescription();
    }
}

void WavetablePage::dropImportEnded (bool importDone)
{
    const auto* step = std::exchange (dropAddStep, nullptr);
    const auto name = std::exchange (dropAddName, {});

    // The selection and the bank go back to how they were before the drop.
    if (!importDone && edits.withdraw (step, name))
        cycleEditor.invalidateSummary();
}
