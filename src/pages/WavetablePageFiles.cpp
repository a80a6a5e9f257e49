/*
 * Imports audio into the selected slot, saves a slot's cycle as WAV, saves and opens whole
 * wavetable sets, and asks about unsaved work before closing. Each file chooser goes through
 * launchChooser, which hands the result to a member handler only while the page still exists. Each
 * dialog callback first checks that the answering dialog is still the one the page holds, so a
 * replaced dialog's late answer is ignored. Set saving and opening run as jobs on fileThread, and
 * their progress and results come back through MessageManager::callAsync. fileJobs counts the jobs
 * in flight, and afterSave and afterFileJobs hold continuations that run once a save or all jobs
 * have finished.
 */
#include "pages/WavetablePage.h"

#include "io/SafeFile.h"
#include "io/TextMarks.h"
#include "settings/Settings.h"

namespace
{
using hvntext::dash;
using hvntext::ellipsis;
const juce::String times = juce::String::fromUTF8 ("\xc3\x97");

// Menu item IDs must be non-zero: showMenuAsync reports 0 when the menu is dismissed, and 0
// matches none of these.
constexpr int saveSetItem = 1;
constexpr int openSetItem = 2;
constexpr int exportSetWavItem = 3;
constexpr int exportSetWtItem = 4;
constexpr int exportBankWavItem = 5;
constexpr int saveSetAsItem = 6;

// The key's text is only displayed beside the item; picking the item still goes through the menu's
// result callback.
juce::PopupMenu::Item menuItem (int id, const juce::String& text, const juce::KeyPress& key)
{
    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.shortcutKeyDescription = key.getTextDescriptionWithIcons();
    return item;
}

} // namespace

//==============================================================================
bool WavetablePage::isAudioFile (const juce::File& file) const
{
    // This is decided by extension only, not by content. A file counts if a registered format
    // claims its extension or it has the wavetable extension, and it must also exist as a file.
    return file.existsAsFile() && (formatManager.findFormatForFileExtension (file.getFileExtension()) != nullptr ||
                                   file.hasFileExtension (wtFileExtension));
}

// Opens a chooser without blocking; its result reaches the handler only while this page exists.
void WavetablePage::launchChooser (std::unique_ptr<juce::FileChooser>& holder,
                                   std::unique_ptr<juce::FileChooser> chooser, int browserFlags,
                                   void (WavetablePage::*handler) (const juce::File&))
{
    // Keeping the chooser in holder keeps it alive while the async dialog is open. A later launch
    // through the same holder replaces the chooser held there.
    holder = std::move (chooser);
    juce::Component::SafePointer<WavetablePage> safe (this);
    holder->launchAsync (browserFlags,
                         [safe, handler] (const juce::FileChooser& c)
                         {
                             // A SafePointer reads null once the page is deleted, so a late result
                             // is dropped instead of calling into a dead object.
                             if (auto* page = safe.getComponent())
                                 (page->*handler) (c.getResult());
                         });
}

void WavetablePage::loadAudioToSelectedSlot()
{
    // The wavetable extension is appended to the pool's patterns so that .wt files can also be
    // picked.
    launchChooser (audioChooser,
                   // The pool reads the same formats as this page and offers the same patterns.
                   std::make_unique<juce::FileChooser> ("Load audio into slot", getLastFolder ("audio"),
                                                        filePool.chooserPatterns() + ";*" + wtFileExtension,
                                                        useNativeChooser),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   &WavetablePage::audioFileChosen);
}

void WavetablePage::audioFileChosen (const juce::File& file)
{
    // A cancelled chooser yields an empty File, which fails existsAsFile and ends here without
    // touching the last folder.
    if (!file.existsAsFile())
        return;

    setLastFolder ("audio", file);
    showImportOptions (file);
}

void WavetablePage::showImportOptions (const juce::File& file)
{
    // An empty file means the dialog only edits the stored options. On confirm they are saved, but
    // nothing is imported.
    const bool haveFile = file != juce::File();

    // A wavetable file of several frames goes to IMPORT FRAMES instead: its frames are cycles
    // already, and the options of a recording don't apply to them.
    if (haveFile && offerFrames (file))
        return;

    // With "don't ask again" in effect, a file is imported at once with the stored options, and no
    // dialog is shown.
    if (haveFile && !importOptions.askOnEveryImport)
    {
        importAudioIntoSlot (file);
        return;
    }

    importDialog = std::make_unique<ImportOptionsDialog> (lookAndFeel, importOptions.phaseCorrection,
                                                          importOptions.normalize, !importOptions.askOnEveryImport,
                                                          haveFile ? file.getFileName() : juce::String());

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = importDialog.get();
    importDialog->onResult = [safe, dialog, file, haveFile] (bool ok)
    {
        auto* page = safe.getComponent();

        // A dialog that has since been replaced or closed no longer matches importDialog, so its
        // result is ignored.
        if (page == nullptr || page->importDialog.get() != dialog)
            return;

        // Take the dialog out before importing: the import may report on the status line.
        const auto closed = std::move (page->importDialog);

        if (!ok)
        {
            // A cancel still ends the import in progress, marked as unsuccessful.
            page->dropImportEnded (false);
            return;
        }

        page->importOptions.phaseCorrection = closed->phaseCorrection;
        page->importOptions.normalize = closed->normalize;
        // The dialog's "don't ask again" tick is stored inverted, as askOnEveryImport.
        page->importOptions.askOnEveryImport = !closed->dontAskAgain;

        if (haveFile)
            page->importAudioIntoSlot (file);
    };

    showDialog (*importDialog);
}

void WavetablePage::importAudioIntoSlot (const juce::File& file)
{
    // The new source may reuse the old one's buffer: summarise it afresh.
    cycleEditor.invalidateSummary();
    juce::String error;
    // The global ::importAudioIntoSlot does the actual work on the model and returns an error
    // text. An empty text means success.
    edits.importFile (file.getFileName(), model.getSelected(),
                      [this, &error, file] (WavetableModel& m)
                      { error = ::importAudioIntoSlot (m, formatManager, file, importOptions); });

    // The import is ended before the error is reported, with the flag telling whether it
    // succeeded.
    dropImportEnded (error.isEmpty());

    if (error.isNotEmpty())
    {
        if (!isBusy())
            showMessage (error, HVNPalette::danger);

        return;
    }

    // The slot is framed and repainted only after a successful import; on failure the view is left
    // as it was.
    frameWindow();
    repaint();
}

//==============================================================================
void WavetablePage::saveSelectedSlotToWav()
{
    const auto selected = model.getSelected();
    // The default name shows the bank 1-based and the wave as stored. For example, bank 0, wave 2
    // gives "B1_W2.wav".
    const auto preset = getLastFolder ("audio").getChildFile ("B" + juce::String (selected.bank + 1) + "_W" +
                                                              juce::String (selected.wave) + ".wav");

    launchChooser (audioChooser,
                   std::make_unique<juce::FileChooser> ("Save slot as WAV", preset, "*.wav", useNativeChooser),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::warnAboutOverwriting,
                   &WavetablePage::wavFileChosen);
}

void WavetablePage::wavFileChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;

    // The file that is actually written comes from cycleWavFileFor, and that file, not the chosen
    // one, sets the last folder.
    const auto file = cycleWavFileFor (chosen);
    setLastFolder ("audio", file);

    const auto& cycle = model.selectedSlot().cycle;

    // An empty slot writes nothing and shows no message.
    if (cycle.empty())
        return;

    // A failed write would otherwise pass unnoticed; the cycle stays in the slot either way.
    juce::String reason;

    if (writeCycleWav (file, cycle, &reason))
    {
        if (!isBusy())
            showMessage ("Saved " + file.getFileName(), HVNPalette::ledGreen);
    }
    else if (!isBusy())
    {
        showMessage ("Not saved" + dash + couldNotWriteText (file, reason), HVNPalette::danger);
    }
}

//==============================================================================
void WavetablePage::showSetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (menuItem (saveSetItem, "Save", saveKey));
    menu.addItem (menuItem (saveSetAsItem, "Save As" + ellipsis, saveAsKey));
    menu.addItem (menuItem (openSetItem, "Open" + ellipsis, openKey));
    menu.addSeparator();
    menu.addItem (exportSetWavItem, "Export set as WAV frames" + ellipsis);
    menu.addItem (exportSetWtItem, "Export set as .wt" + ellipsis);
    // The bank in the label is shown 1-based, matching the slot names.
    menu.addItem (exportBankWavItem,
                  "Export bank B" + juce::String (model.getSelected().bank + 1) + " as WAV frames" + ellipsis);

    juce::Component::SafePointer<WavetablePage> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&setButton),
                        [safe] (int item)
                        {
                            if (auto* page = safe.getComponent())
                            {
                                if (item == saveSetItem)
                                    page->saveSet();
                                else if (item == saveSetAsItem)
                                    page->saveSetAs();
                                else if (item == openSetItem)
                                    page->openSet();
                                else if (item == exportSetWavItem || item == exportSetWtItem)
                                    page->exportFrames (-1, item == exportSetWtItem);
                                else if (item == exportBankWavItem)
                                    page->exportFrames (page->getModel().getSelected().bank, false);
                            }
                        });
}

void WavetablePage::saveSet()
{
    // Without a document file there is nowhere to save, so this falls back to the chooser.
    // afterSave stays set and is picked up later by saveSetChosen.
    if (model.getDocumentFile() == juce::File())
    {
        saveSetAs();
        return;
    }

    // The continuation is taken out, and then cleared explicitly because a moved-from
    // std::function's state is unspecified. Each continuation therefore runs for at most one save.
    const auto then = std::move (afterSave);
    afterSave = nullptr;
    saveSetTo (model.getDocumentFile(), then);
}

void WavetablePage::saveSetAs()
{
    const auto preset = model.getDocumentFile() != juce::File()
                            ? model.getDocumentFile()
                            : getLastFolder ("wavetable-set").getChildFile ("Wavetable set" + wavetableSetExtension);

    launchChooser (setChooser,
                   std::make_unique<juce::FileChooser> ("Save wavetable set", preset, "*" + wavetableSetExtension,
                                                        useNativeChooser),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::warnAboutOverwriting,
                   &WavetablePage::saveSetChosen);
}

void WavetablePage::saveSetChosen (const juce::File& file)
{
    // This also runs when the chooser is cancelled. The continuation is then dropped, because
    // saveSetTo refuses the empty file.
    const auto then = std::move (afterSave);
    afterSave = nullptr;
    saveSetTo (file, then);
}

// Returns false only for an empty file. Otherwise it returns true as soon as the job is queued,
// before anything is written.
bool WavetablePage::saveSetTo (const juce::File& chosen, std::function<void()> then)
{
    if (chosen == juce::File())
        return false;

    // The set extension is forced, whatever the user typed; any other extension is replaced.
    const auto file = chosen.withFileExtension (wavetableSetExtension);
    setLastFolder ("wavetable-set", file);

    // The snapshot shares the slots' sources, so taking it costs next to nothing here; the
    // samples are copied and encoded on the file thread.
    auto slots = std::make_shared<const SlotGrid> (model.getSlots());
    const auto layout = model.getLayout();
    // The revisions are taken when the job is queued. markSaved later receives these, not the
    // revisions current when the write ends.
    const auto revisions = model.currentRevisions();
    const auto what = "Saving " + file.getFileName();

    // fileJobs is raised before the job is queued. The job's result callback calls fileJobDone
    // through setWritten, but only if the page still exists.
    ++fileJobs;
    showFileProgress (what, 0.0f);

    juce::Component::SafePointer<WavetablePage> safe (this);
    fileThread.addJob (
        [safe, slots, layout, revisions, file, what, then]
        {
            const auto error = writeWavetableSet (setFromSlots (*slots, layout), file,
                                                  [safe, what] (float fraction)
                                                  {
                                                      // The progress callback runs on the file thread, so
                                                      // each fraction is posted to the message thread as a
                                                      // separate call.
                                                      juce::MessageManager::callAsync (
                                                          [safe, what, fraction]
                                                          {
                                                              if (auto* page = safe.getComponent())
                                                                  page->showFileProgress (what, fraction);
                                                          });
                                                  });

            // The error text travels back by value. An empty text means the set was written.
            juce::MessageManager::callAsync (
                [safe, file, revisions, error, then]
                {
                    if (auto* page = safe.getComponent())
                        page->setWritten (file, revisions, error, then);
                });
        });

    return true;
}

// Runs on the message thread with the revisions captured when the save was queued.
void WavetablePage::setWritten (const juce::File& file, const SetRevisions& written, const juce::String& error,
                                std::function<void()> then)
{
    if (error.isEmpty())
    {
        // Slots changed while the set was written keep their new revisions: they stay unsaved.
        model.markSaved (written, file);
    }

    if (!isBusy())
    {
        if (error.isEmpty())
            showMessage ("Saved the set as " + file.getFileName(), HVNPalette::ledGreen);
        else
            showMessage ("Not saved" + dash + error, HVNPalette::danger);
    }

    // The continuation, such as closing after SAVE SET, runs only after a successful write.
    // fileJobDone comes afterwards, so any afterFileJobs runs after it.
    if (error.isEmpty() && then)
        then();

    fileJobDone();
}

void WavetablePage::showFileProgress (const juce::String& what, float fraction)
{
    if (!isBusy())
        showMessage (what + ellipsis + " " + percentText (fraction), HVNPalette::amber);
}

void WavetablePage::fileJobDone()
{
    // The count is clamped at zero, so a surplus call cannot take it negative.
    fileJobs = std::max (0, fileJobs - 1);

    if (fileJobs == 0 && afterFileJobs)
    {
        // The continuation is moved out and cleared before it is called, so it may set a new
        // afterFileJobs, as askBeforeClosing does, without losing it.
        const auto next = std::move (afterFileJobs);
        afterFileJobs = nullptr;
        next();
    }
}

juce::String WavetablePage::documentTitle() const
{
    // For example, a set with no file and unsaved changes is titled "*Untitled set".
    const auto name = model.getDocumentFile() == juce::File() ? juce::String ("Untitled set")
                                                              : model.getDocumentFile().getFileNameWithoutExtension();
    return (model.differsFromSaved() ? "*" : "") + name;
}

void WavetablePage::openSet()
{
    launchChooser (setChooser,
                   std::make_unique<juce::FileChooser> ("Open wavetable set", getLastFolder ("wavetable-set"),
                                                        "*" + wavetableSetExtension, useNativeChooser),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   &WavetablePage::setFileChosen);
}

void WavetablePage::setFileChosen (const juce::File& file)
{
    if (!file.existsAsFile())
        return;

    setLastFolder ("wavetable-set", file);
    confirmOpenSet (file);
}

void WavetablePage::confirmOpenSet (const juce::File& file)
{
    // A new dialog replaces any previous one, and that previous dialog's answer is then ignored by
    // the check below.
    openSetDialog = std::make_unique<HVNDialog> (lookAndFeel, "OPEN SET", "REPLACE", HVNButton::destructive, 440, 220);
    openSetDialog->setMessage ("Replace all slots, BANK COUNT and each bank's waves with " + file.getFileName() + "?",
                               "The slots' current waveforms are lost unless saved as a set first. The unit keeps "
                               "what it holds until the next upload.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = openSetDialog.get();
    openSetDialog->onResult = [safe, dialog, file] (bool replace)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->openSetDialog.get() != dialog)
            return;

        // The dialog is released before opening starts, whichever way it was answered.
        page->openSetDialog.reset();

        if (replace)
            page->openSetNow (file);
    };

    showDialog (*openSetDialog);
}

void WavetablePage::openSetNow (const juce::File& file)
{
    const auto what = "Opening " + file.getFileName();
    // Counted like a save, so that askBeforeClosing also waits for an open to finish.
    ++fileJobs;
    showFileProgress (what, 0.0f);

    // Reading, decoding and building the cycles all happen on the file thread; the page only
    // takes the finished slots over.
    juce::Component::SafePointer<WavetablePage> safe (this);
    fileThread.addJob (
        [safe, file, what]
        {
            WavetableSet set;
            const auto error = openWavetableSetFile (file, set,
                                                     [safe, what] (float fraction)
                                                     {
                                                         juce::MessageManager::callAsync (
                                                             [safe, what, fraction]
                                                             {
                                                                 if (auto* page = safe.getComponent())
                                                                     page->showFileProgress (what, fraction);
                                                             });
                                                     });

            // The shared_ptr lets the copied callAsync callback refer to one PreparedSet, which
            // setRead then moves from.
            auto prepared = std::make_shared<PreparedSet>();

            // On error the prepared set stays default-constructed, and setRead never looks at it.
            if (error.isEmpty())
                *prepared = prepareSet (std::move (set));

            juce::MessageManager::callAsync (
                [safe, file, error, prepared]
                {
                    if (auto* page = safe.getComponent())
                        page->setRead (file, error, std::move (*prepared));
                });
        });
}

void WavetablePage::setRead (const juce::File& file, const juce::String& error, PreparedSet&& prepared)
{
    // A failed open leaves the current slots untouched, but still ends the job.
    if (error.isNotEmpty())
    {
        if (!isBusy())
            showMessage ("Not opened" + dash + error, HVNPalette::danger);

        fileJobDone();
        return;
    }

    // Read before the move below, because prepared may be emptied by it.
    const bool wasVersion1 = prepared.wasVersion1;
    cycleEditor.invalidateSummary();
    // The model frames the selected slot and refreshes the morph and the oscillator through its callbacks.
    edits.openSet (file, std::move (prepared));
    repaint();

    if (!isBusy())
        showMessage ("Opened " + file.getFileName() +
                         (wasVersion1 ? dash + "a 4" + times + "2 set: two waves in each bank" : juce::String()),
                     HVNPalette::ledGreen);

    fileJobDone();
}

//==============================================================================
void WavetablePage::rememberSavedState()
{
    // Marks every slot's current revision as saved, so countUnsavedSlots reports zero afterwards.
    model.markSaved (model.currentRevisions());
}

int WavetablePage::countUnsavedSlots() const
{
    int count = 0;

    // Counts over the full wtBanks by wtWaves grid, including slots outside the current layout.
    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
            if (model.isUnsaved (bank, wave))
                ++count;
    }

    return count;
}

bool WavetablePage::hasUnsavedWork() const
{
    // Layout changes alone, such as bank or wave counts, also count as unsaved work.
    return countUnsavedSlots() > 0 || model.isLayoutUnsaved();
}

void WavetablePage::askBeforeClosing (std::function<void()> closeNow)
{
    // A set still being written may be what makes closing safe: wait for it, then look.
    if (fileJobs > 0)
    {
        juce::Component::SafePointer<WavetablePage> safe (this);
        // Only the latest close request is kept, because afterFileJobs is overwritten. Once the
        // jobs end, the whole check runs again.
        afterFileJobs = [safe, closeNow]
        {
            if (auto* page = safe.getComponent())
                page->askBeforeClosing (closeNow);
        };
        return;
    }

    // This is counted before the check so that the message below can tell slot edits from
    // layout-only changes.
    const auto unsaved = countUnsavedSlots();

    if (!hasUnsavedWork())
    {
        if (closeNow)
            closeNow();

        return;
    }

    // A second close request while the question is up just leaves it there.
    if (closeDialog != nullptr && !closeDialog->isFinished())
        return;

    // SAVE SET is the confirm choice and DON'T SAVE is the alternate. Any other choice leaves the
    // page open.
    closeDialog = std::make_unique<HVNDialog> (lookAndFeel, "UNSAVED SLOTS", "SAVE SET", HVNButton::primary, 460, 230);
    closeDialog->setAlternate ("DON'T SAVE");
    // Only the counts may have changed (a bank added or taken out without a slot edit).
    const auto what = unsaved == 0   ? juce::String ("The bank and wave counts were changed here and are")
                      : unsaved == 1 ? juce::String ("One slot was changed here and is")
                                     : juce::String (unsaved) + " slots were changed here and are";
    closeDialog->setMessage (what + " neither saved in a set nor on the unit.",
                             "SAVE SET keeps them in a set file and then closes. DON'T SAVE closes and loses them.");

    juce::Component::SafePointer<WavetablePage> safe (this);
    auto* dialog = closeDialog.get();
    closeDialog->onChoice = [safe, dialog, closeNow] (HVNDialog::Choice choice)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->closeDialog.get() != dialog)
            return;

        page->closeDialog.reset();

        if (choice == HVNDialog::alternate)
        {
            if (closeNow)
                closeNow();
        }
        else if (choice == HVNDialog::confirm)
        {
            // Closes only once the set is written; a cancelled chooser or a failed write stays open.
            page->afterSave = closeNow;
            page->saveSet();
        }
    };

    showDialog (*closeDialog);
}
