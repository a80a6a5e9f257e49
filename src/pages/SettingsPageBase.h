#pragma once

#include "device/DeviceController.h"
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

    void resized() override;
    void visibilityChanged() override;

    // Set by the shell: the model's backdrop artwork.
    juce::String artName;

    // Read access for tests.
    const juce::String& getStatusText() const { return statusText; }
    juce::Colour getStatusColour() const { return statusColour; }
    bool isBusy() const { return busy; }
    bool hasBaseline() const { return haveBaseline; }
    HVNButton& getReadButton() { return readButton; }
    HVNButton& getWriteButton() { return writeButton; }
    HVNButton& getResetButton() { return resetButton; }
    const HVNStatusLine& getStatusLabel() const { return statusLabel; }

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

    DeviceController& controller;
    HVNLookAndFeel lookAndFeel;
    bool busy = false;
    bool haveBaseline = false;
    juce::String loadedFrom;

    HVNButton readButton{ "READ FROM DEVICE", HVNButton::secondary };
    HVNButton writeButton{ "WRITE TO DEVICE", HVNButton::primary };
    HVNButton resetButton{ "RESET DEFAULTS", HVNButton::secondary };
    HVNStatusLine statusLabel;

    static const juce::String separator;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { refresh(); }

    juce::String statusText;
    juce::Colour statusColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPageBase)
};

// A framework label in the pages' caption style.
void styleCaption (juce::Label& label, HVNLookAndFeel& laf, const juce::String& text);

// Keeps the selected unit's settings (as last read from it) among the automatic copies; returns
// the copy, or a missing file when it could not be written.
juce::File keepSettingsCopy (DeviceController& controller, const SettingsCodec& codec, const SettingsRecord& held,
                             const juce::String& why);
