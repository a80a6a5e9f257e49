#pragma once

#include "device/DeviceController.h"
#include "device/DeviceDefinition.h"
#include "ui/LedIndicator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

// The header's view of the selected unit: LED, connection state and firmware version; with two or
// more units of the open model, a pill that opens a menu to switch between them.
class UnitPicker : public juce::Component, public juce::TooltipClient
{
public:
    UnitPicker();

    std::function<void (const juce::String& inputIdentifier)> onSelectUnit;
    std::function<bool()> isBusy;

    void setUnits (std::vector<UnitEntry> units, const juce::String& selectedInput, bool connected,
                   const juce::String& modelName);
    void setFirmwareInfo (FirmwareStatus firmwareStatus, const juce::String& firmwareVersion);
    // What the firmware-version probe learnt about each unit, by input identifier; units not in
    // the map count as not probed.
    void setUnitFirmware (std::map<juce::String, DeviceController::UnitFirmware> byInput);
    int getIdealWidth() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

    // What the picker shows, for the shell and for tests.
    juce::String getStatusText() const;
    juce::Colour getStatusColour() const;
    juce::String getFirmwareText() const;
    bool isMultiMode() const { return units.size() >= 2; }
    int getLedState() const { return led.getState(); }

    // The menu the pill opens: one item per unit, id = index + 1.
    juce::PopupMenu buildMenu() const;

private:
    const UnitEntry* selectedUnit() const;
    bool inUpdateMode() const;
    bool selectedGaveNoAnswer() const;
    DeviceController::UnitFirmware firmwareOf (const UnitEntry& unit) const;
    void updateLed();
    bool busyNow() const { return isBusy ? isBusy() : false; }
    juce::Font bodyFont() const;
    juce::Font slotFont() const;
    float firmwareAreaWidth() const;
    juce::Rectangle<float> pillArea() const;

    std::vector<UnitEntry> units;
    juce::String selectedInput;
    bool connected = false;
    juce::String modelName;
    FirmwareStatus firmwareStatus = FirmwareStatus::unprobed;
    juce::String firmwareVersion;
    std::map<juce::String, DeviceController::UnitFirmware> unitFirmware;
    LedIndicator led;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitPicker)
};
