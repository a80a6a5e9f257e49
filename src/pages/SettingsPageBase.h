#pragma once

#include "backup/UnitRestore.h"
#include "device/DeviceController.h"
#include "pages/RestoreDialog.h"
#include "ui/DropdownPill.h"
#include "ui/HVNButton.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNStatusLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// What the settings pages have in common: the bottom row (read, write, reset, status line),
// the busy and baseline bookkeeping, the enablement rule and the full refresh that follows the
// DeviceState tree. Each page supplies its controls and its record type.
class SettingsPageBase : public juce::Component, protected juce::ValueTree::Listener, protected juce::AsyncUpdater
{
public:
    explicit SettingsPageBase (DeviceController& controller);
    ~SettingsPageBase() override;

    virtual void readFromDevice() = 0;
    virtual void writeToDevice() = 0;

    // Re-applies the enablement rule and, when the page is showing and idle, reads the unit or
    // explains why it can't.
    void refresh();

    // BACK UP…: asks where to keep the unit's whole state, then reads and writes it there.
    // RESTORE…: asks for a backup, checks it, shows what it changes and puts it back on a yes.
    void backUp();
    void restore();
    // Where the choosers' results land; an empty file (a cancelled chooser) does nothing.
    void backupChosen (const juce::File& file);
    void restoreChosen (const juce::File& file);

    void resized() override;
    void visibilityChanged() override;

    // Set by the shell: the model's backdrop artwork.
    juce::String artName;
    // Called when a restore has sent tables to the unit (also when it then failed).
    std::function<void()> onUnitTablesReplaced;

    // Read access for tests.
    const juce::String& getStatusText() const { return statusText; }
    juce::Colour getStatusColour() const { return statusColour; }
    bool isBusy() const { return busy; }
    bool hasBaseline() const { return haveBaseline; }
    HVNButton& getReadButton() { return readButton; }
    HVNButton& getWriteButton() { return writeButton; }
    HVNButton& getResetButton() { return resetButton; }
    const HVNStatusLine& getStatusLabel() const { return statusLabel; }
    HVNButton& getBackupButton() { return backupButton; }
    HVNButton& getRestoreButton() { return restoreButton; }
    juce::FileChooser* getBackupChooser() { return backupChooser.get(); }
    RestoreDialog* getRestoreDialog() { return restoreDialog.get(); }
    // Tests make the chooser the framework's own, whatever is installed.
    void setUseNativeChooser (bool shouldUseNative) { useNativeChooser = shouldUseNative; }
    // The name BACK UP… offers: the unit's name, or its model, and today's date.
    juce::String defaultBackupName() const;

    static juce::String joinStatus (const juce::String& first, const juce::String& second);
    static juce::String resultText (DeviceController::LinkResult result);
    static std::vector<DropdownPill::Item> midiChannelItems();

protected:
    void setBusy (bool isBusy);
    void setStatus (const juce::String& text, juce::Colour colour);
    void showFailure (bool wasWrite, DeviceController::LinkResult result);
    // Ends a read or write. On success `takeValues` stores the unit's values as the baseline and
    // shows them; the page then records where they came from and says so. A failure is shown
    // while the unit is usable, otherwise the refresh explains the unit's state.
    void finishTransfer (DeviceController::LinkResult result, bool wasWrite, const std::function<void()>& takeValues);
    bool unitIsUsable() const;
    // Keeps the values the unit holds among the automatic copies before a write replaces them.
    void keepCopyBeforeWrite (const SettingsCodec& codec, const SettingsRecord& held);
    juce::String currentInput() const;
    void dropBaseline() { haveBaseline = false; }
    // Clicks on the page or its value controls leave keyboard focus where it is, instead of the
    // framework handing it to the first button of the page.
    void keepFocusOnClicks();
    void paintBackdrop (juce::Graphics& g);
    void paintDivider (juce::Graphics& g);

    // Page-specific parts.
    virtual bool controlsMatchBaseline() const = 0;
    virtual void resetControlsToDefaults() = 0;
    virtual void setValueControlsEnabled (bool enabled) = 0;
    virtual void updateStatus() = 0;
    virtual juce::String connectText() const = 0;
    // The settings record of the model the page shows.
    virtual const SettingsCodec& pageCodec() const = 0;

    DeviceController& controller;
    HVNLookAndFeel lookAndFeel;
    bool busy = false;
    bool haveBaseline = false;
    juce::String loadedFrom;

    HVNButton readButton{ "READ FROM DEVICE", HVNButton::secondary };
    HVNButton writeButton{ "WRITE TO DEVICE", HVNButton::primary };
    HVNButton resetButton{ "RESET DEFAULTS", HVNButton::secondary };
    HVNButton backupButton{ juce::String::fromUTF8 ("BACK UP\xe2\x80\xa6"), HVNButton::secondary };
    HVNButton restoreButton{ juce::String::fromUTF8 ("RESTORE\xe2\x80\xa6"), HVNButton::secondary };
    HVNStatusLine statusLabel;

    static const juce::String separator;

private:
    void launchChooser (std::unique_ptr<juce::FileChooser> chooser, int browserFlags,
                        void (SettingsPageBase::*handler) (const juce::File&));
    void showProgress (const juce::String& what, float progress);
    void confirmRestore (const juce::File& file, const UnitBackup& backup, const unitrestore::UnitState& held);
    void runRestore (const UnitBackup& backup, const unitrestore::UnitState& held, bool settingsOnly);
    // Reads the page's values again after a restore, then shows `text` instead of the usual status.
    void rereadThenShow (const juce::String& text, juce::Colour colour);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { refresh(); }

    juce::String statusText;
    juce::Colour statusColour;

    bool useNativeChooser = true;
    std::unique_ptr<juce::FileChooser> backupChooser;
    std::unique_ptr<RestoreDialog> restoreDialog;
    juce::String statusAfterRead;
    juce::Colour colourAfterRead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPageBase)
};

// A framework label in the pages' caption style.
void styleCaption (juce::Label& label, HVNLookAndFeel& laf, const juce::String& text);
