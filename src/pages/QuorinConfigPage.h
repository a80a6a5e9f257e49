#pragma once

#include "pages/SettingsPageBase.h"
#include "ui/SegmentedControl.h"

// The Quorin settings page: the MIDI output's envelope CC, controller number, channel and
// level following, read from and written to the unit.
class QuorinConfigPage : public SettingsPageBase
{
public:
    explicit QuorinConfigPage (DeviceController& controller);

    void readFromDevice() override;
    void writeToDevice() override;

    void paint (juce::Graphics& g) override;

    QuorinConfigParams currentValues() const;
    void showValues (const QuorinConfigParams& values);

    // The controller numbers the unit accepts, with the names of the common ones.
    static std::vector<DropdownPill::Item> controllerItems();

    // Read access for tests.
    SegmentedControl& getEnvelopeSelector() { return envelopeSelector; }
    SegmentedControl& getLevelSelector() { return levelSelector; }
    DropdownPill& getControllerPill() { return controllerPill; }
    DropdownPill& getChannelPill() { return channelPill; }
    const QuorinConfigParams& getBaseline() const { return baseline; }

protected:
    bool controlsMatchBaseline() const override;
    void resetControlsToDefaults() override;
    void setValueControlsEnabled (bool enabled) override;
    void updateStatus() override;
    juce::String connectText() const override;
    const SettingsCodec& pageCodec() const override { return quorinSettingsCodec(); }

private:
    void applyResult (DeviceController::LinkResult result, const QuorinConfigParams& values, bool wasWrite);

    QuorinConfigParams baseline;

    juce::Label envelopeLabel, controllerLabel, channelLabel, levelLabel;
    SegmentedControl envelopeSelector;
    DropdownPill controllerPill;
    DropdownPill channelPill;
    SegmentedControl levelSelector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorinConfigPage)
};
