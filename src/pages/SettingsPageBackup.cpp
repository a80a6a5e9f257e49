/*
 * Backs up a unit's settings to a file and restores them, for the settings pages. Both start at a
 * file chooser whose result goes to backupChosen or restoreChosen. Each checks the file first,
 * then sets busy and reads the unit through unitrestore::readUnitState, with progress in the
 * status line. A backup writes that state to the file. A restore plans the differences, asks
 * through RestoreDialog, then runRestore keeps an automatic copy, applies the plan and rereads the
 * page. Async answers hold a SafePointer and do nothing once the page is gone.
 */
#include "pages/SettingsPageBase.h"

#include "device/UnitNames.h"
#include "io/SafeFile.h"
#include "io/TextMarks.h"
#include "settings/Settings.h"
#include "ui/HVNPalette.h"

// BACK UP… and RESTORE… of the CONFIG pages.

namespace
{
using hvntext::ellipsis;
const juce::String chooserContext{ "unit-backup" };
} // namespace

juce::String SettingsPageBase::defaultBackupName() const
{
    const auto& codec = pageCodec();
    // The stem is the name given to this unit on its port, else the model's display name, else the
    // model id. A space, today's date as year-month-day and the backup extension follow.
    // createLegalFileName removes characters a file name can't hold.
    const auto name = UnitNames().getName (codec.getModel(), controller.getPortPath (currentInput()));
    const auto* definition = controller.findDefinition (codec.getModel());
    const auto stem = name.isNotEmpty() ? name : definition != nullptr ? definition->displayName : codec.getModel();

    return juce::File::createLegalFileName (stem + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")) +
           unitBackupExtension;
}

void SettingsPageBase::launchChooser (std::unique_ptr<juce::FileChooser> chooser, int browserFlags,
                                      void (SettingsPageBase::*handler) (const juce::File&))
{
    // Replacing the previous chooser closes it without a result.
    backupChooser = std::move (chooser);
    juce::Component::SafePointer<SettingsPageBase> safe (this);
    backupChooser->launchAsync (browserFlags,
                                [safe, handler] (const juce::FileChooser& c)
                                {
                                    if (auto* page = safe.getComponent())
                                        (page->*handler) (c.getResult());
                                });
}

void SettingsPageBase::backUp()
{
    // Also rechecked when the chooser answers, since the unit or a transfer can change while the
    // chooser is open.
    if (busy || !unitIsUsable())
        return;

    launchChooser (std::make_unique<juce::FileChooser> (
                       "Back up the unit", getLastFolder (chooserContext).getChildFile (defaultBackupName()),
                       "*" + unitBackupExtension, useNativeChooser),
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::warnAboutOverwriting,
                   &SettingsPageBase::backupChosen);
}

void SettingsPageBase::restore()
{
    if (busy || !unitIsUsable())
        return;

    launchChooser (std::make_unique<juce::FileChooser> ("Restore a backup", getLastFolder (chooserContext),
                                                        "*" + unitBackupExtension, useNativeChooser),
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   &SettingsPageBase::restoreChosen);
}

void SettingsPageBase::showProgress (const juce::String& what, float progress)
{
    // The fraction runs 0 to 1 and the percent is truncated and clamped. For example, 0.456 shows
    // "Backing up… 45%". At 0 only the words and the ellipsis show.
    const auto percent = juce::jlimit (0, 100, (int) (progress * 100.0f));
    setStatus (what + ellipsis + (progress > 0.0f ? " " + juce::String (percent) + "%" : juce::String()),
               HVNPalette::amber);
}

void SettingsPageBase::backupChosen (const juce::File& chosen)
{
    if (chosen == juce::File() || busy || !unitIsUsable())
        return;

    // Forces the backup extension, replacing any other the user typed.
    const auto file = chosen.withFileExtension (unitBackupExtension);
    // The folder is remembered even if the backup later fails.
    setLastFolder (chooserContext, file);

    // Found out before the unit is asked for anything.
    if (const auto problem = writeTargetProblem (file); problem.isNotEmpty())
    {
        setStatus (joinStatus ("Not backed up", couldNotWriteText (file, problem)), HVNPalette::errorSoft);
        return;
    }

    const auto& codec = pageCodec();
    // Wavetables are only read from the zephra model.
    const bool withTables = codec.getModel() == "zephra";
    setBusy (true);
    showProgress ("Backing up", 0.0f);

    juce::Component::SafePointer<SettingsPageBase> safe (this);
    unitrestore::readUnitState (
        controller, codec, withTables,
        [safe] (float p)
        {
            if (auto* page = safe.getComponent())
                page->showProgress ("Backing up", p);
        },
        [safe, file, &codec] (unitrestore::Result result, unitrestore::UnitState state)
        {
            auto* page = safe.getComponent();

            if (page == nullptr)
                return;

            // Busy ends before the outcome is shown, so the page is usable again whatever the
            // result.
            page->setBusy (false);

            if (result != unitrestore::Result::ok)
            {
                page->setStatus (joinStatus ("Not backed up", resultText (result)), HVNPalette::errorSoft);
                return;
            }

            if (const auto error = writeUnitBackup (unitrestore::backupOf (page->controller, codec, state), file);
                error.isNotEmpty())
            {
                page->setStatus (joinStatus ("Not backed up", error), HVNPalette::errorSoft);
                return;
            }

            // For example, 3 tables give "settings and 3 wavetable slots".
            const auto what = state.hasTables
                                  ? "settings and " + juce::String ((int) state.tables.size()) + " wavetable slots"
                                  : juce::String ("settings");
            page->setStatus (joinStatus ("Backed up to " + file.getFileName(), what), HVNPalette::ledGreen);
        });
}

void SettingsPageBase::restoreChosen (const juce::File& file)
{
    if (file == juce::File() || busy || !unitIsUsable())
        return;

    setLastFolder (chooserContext, file);
    UnitBackup backup;

    // The file is checked whole, and against the unit's model, before the unit is asked anything.
    if (const auto error = readUnitBackup (file, backup); error.isNotEmpty())
    {
        setStatus (joinStatus ("Not restored", error), HVNPalette::errorSoft);
        return;
    }

    const auto& codec = pageCodec();

    // For example, a backup made from another model is refused here with both models named, and
    // nothing is sent.
    if (backup.model != codec.getModel())
    {
        setStatus (joinStatus ("Not restored", file.getFileName() + " is the backup of " +
                                                   unitrestore::withArticle (backup.model) + ", not of " +
                                                   unitrestore::withArticle (codec.getModel())),
                   HVNPalette::errorSoft);
        return;
    }

    setBusy (true);
    showProgress ("Reading the unit to compare", 0.0f);

    juce::Component::SafePointer<SettingsPageBase> safe (this);
    // Tables are read from the unit only when the backup carries them, since only then can they
    // differ.
    unitrestore::readUnitState (
        controller, codec, backup.tables.has_value(),
        [safe] (float p)
        {
            if (auto* page = safe.getComponent())
                page->showProgress ("Reading the unit to compare", p);
        },
        [safe, file, backup] (unitrestore::Result result, unitrestore::UnitState held)
        {
            auto* page = safe.getComponent();

            if (page == nullptr)
                return;

            page->setBusy (false);

            if (result != unitrestore::Result::ok)
                page->setStatus (joinStatus ("Not restored", resultText (result)), HVNPalette::errorSoft);
            else
                page->confirmRestore (file, backup, held);
        });
}

void SettingsPageBase::confirmRestore (const juce::File& file, const UnitBackup& backup,
                                       const unitrestore::UnitState& held)
{
    const auto& codec = pageCodec();
    const auto plan = unitrestore::planRestore (codec, backup, held);

    // When nothing differs no dialog opens.
    if (!plan.changesAnything())
    {
        setStatus (joinStatus ("Nothing to restore", "the unit already holds what the backup holds"),
                   HVNPalette::ledGreen);
        return;
    }

    const auto* definition = controller.findDefinition (codec.getModel());
    const auto name = UnitNames().getName (codec.getModel(), controller.getPortPath (currentInput()));
    const auto unitText =
        name.isNotEmpty() ? name : "this " + (definition != nullptr ? definition->displayName : codec.getModel());

    setStatus (joinStatus ("Restore " + file.getFileName(), "waiting for the answer"), HVNPalette::amber);
    // A new dialog replaces any earlier one. The earlier one's answer is then ignored by the
    // pointer check in onChoice.
    restoreDialog =
        std::make_unique<RestoreDialog> (lookAndFeel, file.getFileName(), unitText, codec, backup, plan, held);
    juce::Component::SafePointer<SettingsPageBase> safe (this);
    restoreDialog->onChoice = [safe, dialog = restoreDialog.get(), backup, held] (HVNDialog::Choice choice)
    {
        auto* page = safe.getComponent();

        if (page == nullptr || page->restoreDialog.get() != dialog)
            return;

        page->restoreDialog.reset();

        // The alternate choice is SETTINGS ONLY; RESTORE restores tables too.
        if (choice != HVNDialog::cancel)
            page->runRestore (backup, held, choice == HVNDialog::alternate);
        else
            page->setStatus (joinStatus ("Not restored", "nothing was sent"), HVNPalette::textSecondary);
    };
    restoreDialog->showOver (*this);
}

void SettingsPageBase::runRestore (const UnitBackup& backup, const unitrestore::UnitState& held, bool settingsOnly)
{
    if (busy || !unitIsUsable())
        return;

    const auto& codec = pageCodec();
    auto unit = held;

    // Clearing hasTables on a copy of the held state makes planRestore leave the tables out. The
    // plan is made again because the choice can narrow it.
    if (settingsOnly)
        unit.hasTables = false;

    const auto plan = unitrestore::planRestore (codec, backup, unit);

    if (!plan.changesAnything())
    {
        setStatus (joinStatus ("Nothing to restore", "the unit already holds the backup's settings"),
                   HVNPalette::ledGreen);
        return;
    }

    // What the unit held goes among the automatic copies first, so a restore can be undone.
    if (const auto error = keepAutomaticCopy (unitrestore::backupOf (controller, codec, unit), "before restore");
        error.isNotEmpty())
    {
        setStatus (joinStatus ("Not restored", "what the unit holds could not be kept first: " + error),
                   HVNPalette::errorSoft);
        return;
    }

    setBusy (true);
    showProgress ("Restoring", 0.0f);

    juce::Component::SafePointer<SettingsPageBase> safe (this);
    unitrestore::applyRestore (
        controller, codec, backup, plan,
        [safe] (float p)
        {
            if (auto* page = safe.getComponent())
                page->showProgress ("Restoring", p);
        },
        [safe, tables = plan.changesTables()] (unitrestore::Result result, juce::StringArray differences)
        {
            auto* page = safe.getComponent();

            if (page == nullptr)
                return;

            page->setBusy (false);

            if (tables && page->onUnitTablesReplaced)
                page->onUnitTablesReplaced();

            // A non-empty differences list means the restore finished but the unit read back other
            // values; they are listed in the status.
            if (result != unitrestore::Result::ok)
                page->setStatus (joinStatus ("Restore failed", resultText (result)), HVNPalette::errorSoft);
            else if (!differences.isEmpty())
                page->rereadThenShow (
                    joinStatus ("Restored, but the unit reads back otherwise", differences.joinIntoString ("; ")),
                    HVNPalette::errorSoft);
            else
                page->rereadThenShow ("Restored and read back", HVNPalette::ledGreen);
        });
}

void SettingsPageBase::rereadThenShow (const juce::String& text, juce::Colour colour)
{
    // The text is shown at once and also kept with its colour before the page's own read starts.
    setStatus (text, colour);
    statusAfterRead = text;
    colourAfterRead = colour;
    readFromDevice();
}
