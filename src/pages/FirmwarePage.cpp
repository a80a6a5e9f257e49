/*
 * Flashes a firmware file to the connected unit through DeviceController and shows each stage of
 * the update. inspect parses the chosen file against the current model, and the flags it and
 * others set (fileValid, busy, connected, resultShown, and flashedFile with flashedFor) decide
 * START's state and tooltip in updateStartButton and the status line in showReadiness. A chosen
 * file belongs to a model: switching models saves it in rememberedFiles and restores the new
 * model's. An update runs confirmAndStart → startUpdate, which keeps a copy of the unit's settings
 * when it can, → flash, whose callbacks arrive at handleProgress, handlePhase and handleResult.
 * After a plain success the settings are read again, and restoreSettings is offered when they
 * differ from the copy; every async callback holds a SafePointer and does nothing once the page is
 * gone.
 */
#include "pages/FirmwarePage.h"

#include "backup/UnitRestore.h"
#include "io/TextMarks.h"
#include "pages/SettingsPageBase.h"
#include "wavetable/UnitBackup.h"

#include "settings/Settings.h"
#include "ui/HVNFocus.h"
#include "ui/HVNPalette.h"

#include <cmath>

namespace
{
using Phase = DeviceController::FirmwarePhase;
using Result = DeviceController::FirmwareResult;

using hvntext::ellipsis;

// The remembered-folder key for this model's chooser, so each model opens in its own last folder.
juce::String chooserKey (const juce::String& modelId)
{
    return "firmware." + modelId;
}
} // namespace

FirmwarePage::FirmwarePage (DeviceController& c)
    : controller (c), browseButton ("BROWSE" + ellipsis, HVNButton::secondary),
      startButton ("START UPDATE", HVNButton::destructive)
{
    setLookAndFeel (&lookAndFeel);

    browseButton.setTooltip ("Choose a firmware file (.hvnfw)");
    browseButton.onClick = [this] { browseForFile(); };
    addAndMakeVisible (browseButton);

    fileLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (fileLabel);

    versionLabel.setFont (lookAndFeel.makeFont (FontKind::label, false, 12.0f));
    versionLabel.setColour (juce::Label::textColourId, HVNPalette::textSecondary);
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    // Added hidden; inspect shows it only for a valid file.
    addChildComponent (versionLabel);

    invalidLabel.setText ("Invalid firmware file", juce::dontSendNotification);
    invalidLabel.setFont (lookAndFeel.makeFont (FontKind::body, false, 14.0f));
    invalidLabel.setColour (juce::Label::textColourId, HVNPalette::errorSoft);
    invalidLabel.setJustificationType (juce::Justification::centredLeft);
    addChildComponent (invalidLabel);

    startButton.onClick = [this] { confirmAndStart(); };
    addAndMakeVisible (startButton);

    restoreSettingsButton.setTooltip ("Write back the settings the unit held before the update");
    restoreSettingsButton.onClick = [this] { restoreSettings(); };
    addChildComponent (restoreSettingsButton);

    progressBar.setPercentageDisplay (false);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, HVNPalette::amber);
    addAndMakeVisible (progressBar);

    statusLabel.setFont (lookAndFeel.makeFont (FontKind::body, false, 13.0f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (statusLabel);

    percentLabel.setFont (lookAndFeel.makeFont (FontKind::mono, false, 13.0f));
    percentLabel.setJustificationType (juce::Justification::centredRight);
    setPercent ("0%", HVNPalette::textSecondary);
    addAndMakeVisible (percentLabel);

    // A click on a card or a label leaves keyboard focus where it is, rather than handing it
    // to BROWSE.
    HVNFocus::keepFocusOnClicks (*this);

    // Listens so the device card repaints when the unit's name or firmware changes; inspect sets
    // the labels and status for the empty starting state.
    controller.getDeviceState().addListener (this);
    inspect();
}

FirmwarePage::~FirmwarePage()
{
    controller.getDeviceState().removeListener (this);
    // The dialog and the chooser are destroyed before the look and feel is released, and their
    // callbacks' SafePointers are null by then.
    confirmDialog.reset();
    fileChooser.reset();
    setLookAndFeel (nullptr);
}

//==============================================================================
void FirmwarePage::setDefinition (const DeviceDefinition& definition)
{
    // Choosing the same model again keeps the file, progress and result on screen.
    if (definition.id == definitionId)
        return;

    // The outgoing model keeps its file; on the first call the id is empty and nothing is saved.
    if (definitionId.isNotEmpty())
        rememberedFiles[definitionId] = chosenFile;

    definitionId = definition.id;
    modelName = definition.displayName;
    const auto remembered = rememberedFiles.find (definitionId);
    // A model with no remembered file starts with none.
    chosenFile = remembered != rememberedFiles.end() ? remembered->second : juce::File();

    // The new model starts from its readiness text, with no bar or result left over.
    resetProgress();
    resultShown = false;
    inspect();
}

void FirmwarePage::setUnitLabel (const juce::String& text)
{
    unitLabel = text;
    repaint (getDeviceCardBounds());
}

void FirmwarePage::setConnected (bool isConnected)
{
    connected = isConnected;
    updateStartButton();
    showReadiness();
    repaint (getDeviceCardBounds());
}

juce::File FirmwarePage::getRememberedFile (const juce::String& modelId) const
{
    // The current model's file lives in chosenFile; its rememberedFiles entry can be out of date.
    if (modelId == definitionId)
        return chosenFile;

    const auto it = rememberedFiles.find (modelId);
    return it != rememberedFiles.end() ? it->second : juce::File();
}

//==============================================================================
void FirmwarePage::inspect()
{
    const bool haveFile = chosenFile != juce::File();
    // No file gives a default FirmwareImage. A file counts as valid only when it parses as valid
    // and its model matches the current definition.
    inspection = haveFile ? parseFirmwareFile (chosenFile) : FirmwareImage();
    fileValid = inspection.status == FirmwareImage::valid && inspection.model == definitionId;

    if (haveFile)
    {
        fileLabel.setText (chosenFile.getFileName(), juce::dontSendNotification);
        fileLabel.setFont (lookAndFeel.makeFont (FontKind::mono, false, 14.0f));
        fileLabel.setColour (juce::Label::textColourId, HVNPalette::textPrimary);
    }
    else
    {
        fileLabel.setText ("No file selected", juce::dontSendNotification);
        fileLabel.setFont (lookAndFeel.makeFont (FontKind::body, false, 14.0f));
        fileLabel.setColour (juce::Label::textColourId, HVNPalette::textSecondary);
    }

    versionLabel.setText (inspection.version.isNotEmpty() ? "Version " + inspection.version
                                                          : juce::String ("No version"),
                          juce::dontSendNotification);
    versionLabel.setVisible (fileValid);

    // An intact file made for another model says which model, so the user knows what is wrong.
    juce::String invalidText ("Invalid firmware file");

    // Names the file's model when the controller knows it, and otherwise says only that it is
    // another model.
    if (isForAnotherModel())
    {
        const auto* other = controller.findDefinition (inspection.model);
        invalidText = other != nullptr ? "This file is for the " + other->displayName
                                       : juce::String ("This file is for another model");
    }

    invalidLabel.setText (invalidText, juce::dontSendNotification);
    // Covers any chosen file that is not valid, whether damaged or built for another model.
    invalidLabel.setVisible (haveFile && !fileValid);

    updateStartButton();
    showReadiness();
    // Label visibility changes the layout, so the children are placed again.
    resized();
    repaint();
}

bool FirmwarePage::isForAnotherModel() const
{
    return chosenFile != juce::File() && inspection.status == FirmwareImage::valid && inspection.model != definitionId;
}

void FirmwarePage::showReadiness()
{
    // While an update runs, or after its result is shown, the status line belongs to the update
    // and is left alone.
    if (busy || resultShown)
        return;

    // Checked in order: no file, another model (only when this model's name is known), invalid,
    // connected, not connected.
    if (chosenFile == juce::File())
        setStatus ("Choose a firmware file (.hvnfw) to start", HVNPalette::textSecondary);
    else if (isForAnotherModel() && modelName.isNotEmpty())
        setStatus ("Choose a firmware file for the " + modelName, HVNPalette::textSecondary);
    else if (!fileValid)
        setStatus ("Choose a valid firmware file", HVNPalette::textSecondary);
    else if (connected)
        setStatus ("Ready to flash", HVNPalette::textSecondary);
    else
        setStatus ("Device not connected", HVNPalette::errorSoft);
}

void FirmwarePage::updateStartButton()
{
    // The same conditions confirmAndStart checks before opening the dialog.
    startButton.setEnabled (fileValid && !busy && connected && !isJustFlashed());
    startButton.setTooltip (startTooltip());
}

bool FirmwarePage::isJustFlashed() const
{
    // True only for the file and model of the last successful flash; choosing any file again
    // clears flashedFile in fileChosen.
    return chosenFile != juce::File() && chosenFile == flashedFile && definitionId == flashedFor;
}

juce::String FirmwarePage::startTooltip() const
{
    // The checks run in the same order as the enable conditions, so the tooltip names the first
    // one not met.
    if (busy)
        return "An update is running";

    if (chosenFile == juce::File())
        return "Choose a firmware file (.hvnfw) first";

    if (isForAnotherModel())
        return invalidLabel.getText() + (modelName.isNotEmpty() ? "; choose one for the " + modelName : juce::String());

    if (!fileValid)
        return "Choose a valid firmware file first";

    if (!connected)
        return "Connect the unit first";

    if (isJustFlashed())
        return "This file was just flashed; choose it again with BROWSE" + ellipsis + " to flash it once more";

    return "Flash the chosen file to this unit";
}

void FirmwarePage::resetProgress()
{
    progress = 0.0;
    setBarColour (HVNPalette::amber);
    setPercent ("0%", HVNPalette::textSecondary);
}

void FirmwarePage::setStatus (const juce::String& text, juce::Colour colour)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void FirmwarePage::setPercent (const juce::String& text, juce::Colour colour)
{
    percentLabel.setText (text, juce::dontSendNotification);
    percentLabel.setColour (juce::Label::textColourId, colour);
}

void FirmwarePage::setBarColour (juce::Colour colour)
{
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colour);
    progressBar.repaint();
}

void FirmwarePage::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only the device state tree itself counts, and only the three properties the device card
    // shows.
    if (tree != controller.getDeviceState())
        return;

    if (property == DeviceStateIds::deviceName || property == DeviceStateIds::firmwareStatus ||
        property == DeviceStateIds::firmwareVersion)
        repaint (getDeviceCardBounds());
}

//==============================================================================
void FirmwarePage::browseForFile()
{
    // Captured so the result is filed under the model the chooser was opened for, even if the user
    // switches models meanwhile.
    const auto openedFor = definitionId;

    // Replacing the previous chooser closes it without a result.
    fileChooser = std::make_unique<juce::FileChooser> ("Select firmware file", getLastFolder (chooserKey (openedFor)),
                                                       "*.hvnfw", useNativeChooser);

    juce::Component::SafePointer<FirmwarePage> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe, openedFor] (const juce::FileChooser& chooser)
                              {
                                  if (auto* page = safe.getComponent())
                                      page->fileChosen (chooser.getResult(), openedFor);
                              });
}

void FirmwarePage::fileChosen (const juce::File& file, const juce::String& openedFor)
{
    // A cancelled chooser gives an empty File and changes nothing.
    if (file == juce::File())
        return;

    setLastFolder (chooserKey (openedFor), file);

    // The native chooser does not block the window: the user may have switched models, or even
    // started flashing, while it was open. The file belongs to the model it was chosen for, and a
    // running update keeps showing the file it flashes.
    if (openedFor != definitionId)
    {
        rememberedFiles[openedFor] = file;
        return;
    }

    // During an update the newly chosen file is discarded; it is neither shown nor remembered.
    if (busy)
        return;

    chosenFile = file;
    // Clearing flashedFile lets the same file be flashed again once it has been chosen anew.
    flashedFile = juce::File();
    resetProgress();
    resultShown = false;
    inspect();
}

void FirmwarePage::confirmAndStart()
{
    // Mirrors START's enable conditions, so a call that bypasses the button does nothing.
    if (!fileValid || busy || isJustFlashed())
        return;

    confirmDialog =
        std::make_unique<HVNDialog> (lookAndFeel, "FLASH FIRMWARE", "FLASH", HVNButton::destructive, 440, 220);
    confirmDialog->setMessage (getConfirmationText(), "Keep it connected until the update finishes.");

    // Flash only what was confirmed: a chooser still open behind the dialog may change the file.
    const auto confirmedFile = chosenFile;
    juce::Component::SafePointer<FirmwarePage> safe (this);
    confirmDialog->onResult = [safe, confirmedFile] (bool confirmed)
    {
        auto* page = safe.getComponent();

        if (page == nullptr)
            return;

        // The dialog is destroyed from inside its own result handler, before any update starts.
        page->confirmDialog.reset();

        // Flashes only if the file is still the one confirmed, still valid, and no update has
        // started since.
        if (confirmed && page->chosenFile == confirmedFile && page->fileValid && !page->busy)
            page->startUpdate();
    };

    confirmDialog->showOver (*this);
}

void FirmwarePage::startUpdate()
{
    // A chooser left open could otherwise change the file under a running update.
    fileChooser.reset();
    // A copy from an earlier update is forgotten, so only this update's copy can be offered for
    // restore.
    settingsCopy = juce::File();
    restoreSettingsButton.setVisible (false);

    // Set before anything asynchronous starts, so START and BROWSE are disabled at once and the
    // owner hears of it through onBusyChanged.
    busy = true;
    updateStartButton();
    browseButton.setEnabled (false);

    if (onBusyChanged)
        onBusyChanged (true);

    progress = 0.0;
    setBarColour (HVNPalette::amber);
    setPercent ("0%", HVNPalette::amber);
    // The first phase's text is shown before the controller reports any phase.
    setStatus (phaseText (Phase::rebooting), HVNPalette::amber);

    juce::Component::SafePointer<FirmwarePage> safe (this);

    // An update may leave the unit's settings changed: they are kept first. A unit that waits in
    // update mode has none to read, and is flashed at once.
    const auto* codec = findSettingsCodec (definitionId);
    const auto& state = controller.getDeviceStateView();

    if (codec != nullptr && !isUpdateModeName (state.getDeviceName()))
    {
        controller.startSettingsRead (*codec,
                                      [safe, codec] (DeviceController::LinkResult result, SettingsRecord held)
                                      {
                                          if (auto* page = safe.getComponent())
                                          {
                                              // The copy is kept only on a good read; on failure
                                              // settingsCopy stays empty and no restore will be
                                              // offered.
                                              if (result == DeviceController::LinkResult::ok)
                                                  page->settingsCopy = unitrestore::keepSettingsCopy (
                                                      page->controller, *codec, held, "before firmware update");

                                              // The flash goes ahead whether or not the settings
                                              // read succeeded.
                                              page->flash();
                                          }
                                      });
        return;
    }

    flash();
}

void FirmwarePage::flash()
{
    juce::Component::SafePointer<FirmwarePage> safe (this);
    // Three callbacks: progress, the final result, and each phase change.
    controller.startFirmwareUpdate (
        chosenFile,
        [safe] (float value)
        {
            if (auto* page = safe.getComponent())
                page->handleProgress (value);
        },
        [safe] (Result result)
        {
            if (auto* page = safe.getComponent())
                page->handleResult (result);
        },
        [safe] (Phase phase)
        {
            if (auto* page = safe.getComponent())
                page->handlePhase (phase);
        });
}

void FirmwarePage::handleProgress (float value)
{
    progress = (double) value;
    progressBar.repaint();
    // percentText clamps the figure to 0–100%.
    percentLabel.setText (percentText (progress), juce::dontSendNotification);
}

void FirmwarePage::handlePhase (Phase phase)
{
    const auto text = phaseText (phase);

    // A phase with no text leaves the current status in place.
    if (text.isNotEmpty())
        setStatus (text, HVNPalette::amber);
}

void FirmwarePage::handleResult (Result result)
{
    // Cleared first so updateStartButton and the tooltip see that the update has ended.
    busy = false;

    // A flashed image is not flashed again by a second click: the file is chosen again first.
    if (result == Result::success || result == Result::flashedNoReturn)
    {
        // Both results count as flashed, so START stays disabled for this file until it is chosen
        // again.
        flashedFile = chosenFile;
        flashedFor = definitionId;
    }

    updateStartButton();
    browseButton.setEnabled (true);

    if (onBusyChanged)
        onBusyChanged (false);

    // Keeps showReadiness from replacing the result until the file or model changes.
    resultShown = true;

    const auto view = resultView (result);

    // A completed flash fills the bar; a failure leaves the bar and percentage where they stopped
    // and only recolours them.
    if (view.fillsBar)
    {
        progress = 1.0;
        setPercent ("100%", view.colour);
    }
    else
    {
        percentLabel.setColour (juce::Label::textColourId, view.colour);
    }

    setBarColour (view.barColour);
    setStatus (view.status, view.colour);

    // Only a plain success reads the settings back; flashedNoReturn does not.
    if (result == Result::success)
        checkSettingsAfterUpdate();
}

namespace
{
juce::String separatorText()
{
    return juce::String::fromUTF8 (" \xe2\x80\x94 ");
}

// Whether the unit now holds settings other than those of the copy kept before an update.
bool settingsDiffer (const SettingsCodec& codec, const UnitBackup& before, const SettingsRecord& now)
{
    // A unit state holding only the settings just read; the restore plan reports whether writing
    // back the kept copy would change any of them.
    unitrestore::UnitState state;
    state.settings = now;
    return unitrestore::planRestore (codec, before, state).changesSettings();
}
} // namespace

void FirmwarePage::checkSettingsAfterUpdate()
{
    UnitBackup before;
    const auto* codec = findSettingsCodec (definitionId);

    // Nothing to compare without a codec or a kept copy, or when readUnitBackup returns a
    // non-empty string.
    if (codec == nullptr || settingsCopy == juce::File() || readUnitBackup (settingsCopy, before).isNotEmpty())
        return;

    juce::Component::SafePointer<FirmwarePage> safe (this);
    controller.startSettingsRead (*codec,
                                  [safe, codec, before] (DeviceController::LinkResult result, SettingsRecord now)
                                  {
                                      auto* page = safe.getComponent();

                                      // Skipped if the page is gone, a new update has started, the
                                      // read failed, or the settings already match the copy.
                                      if (page == nullptr || page->busy || result != DeviceController::LinkResult::ok ||
                                          !settingsDiffer (*codec, before, now))
                                          return;

                                      page->restoreSettingsButton.setVisible (true);
                                      page->setStatus ("Upload complete" + separatorText() +
                                                           "the update changed the unit's settings",
                                                       HVNPalette::amber);
                                  });
}

void FirmwarePage::restoreSettings()
{
    UnitBackup before;
    const auto* codec = findSettingsCodec (definitionId);

    // The same backup read as checkSettingsAfterUpdate; a non-empty result from readUnitBackup
    // stops the restore.
    if (busy || codec == nullptr || readUnitBackup (settingsCopy, before).isNotEmpty())
        return;

    SettingsRecord record;

    // Only writable fields with a saved value go into the record; the rest keep the record's
    // defaults.
    for (const auto& f : codec->getFields())
        if (const auto* saved = before.findSetting (f.name); saved != nullptr && f.writable)
            f.set (record, saved->value);

    // Disabled while the write runs, so a second click cannot start another write; the callback
    // enables it again whatever the outcome.
    restoreSettingsButton.setEnabled (false);
    setStatus ("Restoring settings...", HVNPalette::amber);
    juce::Component::SafePointer<FirmwarePage> safe (this);
    controller.startSettingsWrite (*codec, record,
                                   [safe, codec, before] (DeviceController::LinkResult result, SettingsRecord now)
                                   {
                                       auto* page = safe.getComponent();

                                       if (page == nullptr)
                                           return;

                                       page->restoreSettingsButton.setEnabled (true);

                                       // The write reads back: done only when the unit holds them all.
                                       if (result == DeviceController::LinkResult::ok &&
                                           !settingsDiffer (*codec, before, now))
                                       {
                                           page->restoreSettingsButton.setVisible (false);
                                           page->setStatus ("Settings restored", HVNPalette::ledGreen);
                                       }
                                       else
                                       {
                                           // Tells apart a write the unit accepted but did not
                                           // keep from a link failure, whose text comes from
                                           // SettingsPageBase.
                                           page->setStatus (juce::String ("Settings not restored") + separatorText() +
                                                                (result == DeviceController::LinkResult::ok
                                                                     ? juce::String ("the unit reads back other values")
                                                                     : SettingsPageBase::resultText (result)),
                                                            HVNPalette::errorSoft);
                                       }
                                   });
}

//==============================================================================
juce::String FirmwarePage::singleSpaced (const juce::String& text)
{
    // Each non-overlapping pair of spaces becomes one, so "Unit  A" (two spaces) becomes "Unit A".
    return text.replace ("  ", " ");
}

juce::String FirmwarePage::confirmationMessage (const juce::String& label, const juce::String& fileName,
                                                const juce::String& version)
{
    const auto unit = label.isNotEmpty() ? singleSpaced (label) : juce::String ("The device");
    // With file "a.hvnfw" at version "1.2" and no label, the message reads "The device will be
    // erased and rewritten with a.hvnfw (version 1.2)."
    const auto file = version.isNotEmpty() ? fileName + " (version " + version + ")" : fileName;
    return unit + " will be erased and rewritten with " + file + ".";
}

juce::String FirmwarePage::getConfirmationText() const
{
    return confirmationMessage (unitLabel, chosenFile.getFileName(), inspection.version);
}

juce::String FirmwarePage::percentText (double value)
{
    // The whole part, not rounded; the small allowance keeps 7 of 10 blocks (0.7f, stored as
    // 0.69999999) at "70%".
    const auto whole = (int) std::floor (value * 100.0 + 1.0e-4);
    // Clamped, so 1.2 shows "100%" and any negative value "0%".
    return juce::String (juce::jlimit (0, 100, whole)) + "%";
}

juce::String FirmwarePage::phaseText (Phase phase)
{
    // A phase not listed gives an empty String, which handlePhase ignores.
    switch (phase)
    {
    case Phase::rebooting:
        return "Rebooting into update mode" + ellipsis;
    case Phase::erasing:
        return "Erasing" + ellipsis;
    case Phase::uploading:
        return "Uploading" + ellipsis;
    case Phase::verifying:
        return "Verifying" + ellipsis;
    case Phase::restarting:
        return "Restarting" + ellipsis;
    }

    return {};
}

FirmwarePage::ResultView FirmwarePage::resultView (Result result)
{
    // Every failure shares the error text colour, the danger bar colour and a bar left unfilled.
    auto failure = [] (const juce::String& text) {
        return ResultView{ text, HVNPalette::errorSoft, HVNPalette::danger, false };
    };

    switch (result)
    {
    case Result::success:
        return { "Upload complete", HVNPalette::ledGreen, HVNPalette::ledGreen, true };
    case Result::flashedNoReturn:
        return { juce::String::fromUTF8 ("Flashed OK \xe2\x80\x94 power-cycle to reconnect"), HVNPalette::amber,
                 HVNPalette::amber, true };
    case Result::notConnected:
        return failure ("Device not connected");
    case Result::busy:
        return failure ("Device busy (wavetable transfer)");
    case Result::invalidFile:
    // Both results get the same text.
    case Result::wrongModel:
        return failure ("Invalid firmware file");
    case Result::outputFailed:
        return failure ("Couldn't open MIDI output");
    case Result::ackInputFailed:
        return failure ("Couldn't open device for ACKs");
    case Result::noUpdateMode:
        return failure ("Device didn't enter update mode");
    case Result::severalInUpdateMode:
        return failure (juce::String::fromUTF8 ("Stopped before erasing \xe2\x80\x94 more than one unit of this "
                                                "model waits in update mode; unplug the others and try again"));
    case Result::eraseFailed:
        return failure ("Erase not acknowledged");
    case Result::badBlock:
        return failure (juce::String::fromUTF8 ("Upload failed \xe2\x80\x94 bad block"));
    case Result::verifyFailed:
        return failure ("Verification failed on device");
    }

    // Reached only by a result value the switch does not list.
    return failure ("Update failed");
}
