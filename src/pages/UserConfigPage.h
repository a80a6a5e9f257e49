#pragma once

#include "pages/SettingsPageBase.h"
#include "ui/GlowSlider.h"
#include "ui/SegmentedControl.h"

// The Zephra and Ulmira settings page: pitch slope and standard for the Zephra, standard and
// MIDI channel for the Ulmira, read from and written to the unit.
class UserConfigPage : public SettingsPageBase
{
public:
    explicit UserConfigPage (DeviceController& controller);

    void setDefinition (const DeviceDefinition& definition);

    void readFromDevice() override;
    void writeToDevice() override;

    void paint (juce::Graphics& g) override;

    // The values the controls show, and setting them without notifications.
    UserConfigParams currentValues() const;
    void showValues (const UserConfigParams& values);

    // Read access for tests.
    bool showsUlmira() const { return isUlmira; }
    GlowSlider& getSlopeSlider() { return slopeSlider; }
    const juce::Label& getSlopeValueLabel() const { return slopeValue; }
    SegmentedControl& getStandardSelector() { return standardSelector; }
    DropdownPill& getChannelPill() { return channelPill; }
    const juce::Label& getChannelLabel() const { return channelLabel; }
    const UserConfigParams& getBaseline() const { return baseline; }

    static constexpr double slopeTolerance = 0.00005;

protected:
    bool controlsMatchBaseline() const override;
    void resetControlsToDefaults() override;
    void setValueControlsEnabled (bool enabled) override;
    void updateStatus() override;
    juce::String connectText() const override;
    const SettingsCodec& pageCodec() const override { return isUlmira ? ulmiraSettingsCodec() : zephraSettingsCodec(); }

private:
    void applyResult (DeviceController::LinkResult result, const UserConfigParams& values, bool calibratingNow,
                      bool wasWrite);
    void startRead (DeviceController::ConfigDone done);
    void layoutRows();

    bool isUlmira = false;
    UserConfigParams baseline;
    bool calibrating = false;

    juce::Label slopeLabel;
    GlowSlider slopeSlider;
    juce::Label slopeValue;
    SegmentedControl standardSelector;
    juce::Label channelLabel;
    DropdownPill channelPill;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserConfigPage)
};
