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
    // The menu's "Name this unit…" was chosen for the selected unit.
    std::function<void (const juce::String& inputIdentifier)> onNameUnit;

    void setUnits (std::vector<UnitEntry> units, const juce::String& selectedInput, bool connected,
                   const juce::String& modelName);
    void setFirmwareInfo (FirmwareStatus firmwareStatus, const juce::String& firmwareVersion);
    // What the firmware-version probe learnt about each unit, by input identifier; units not in
    // the map count as not probed.
    void setUnitFirmware (std::map<juce::String, DeviceController::UnitFirmware> byInput);
    // The names the owner gave the units, by input identifier; unnamed units are not in the map.
    void setUnitNames (std::map<juce::String, juce::String> byInput);
    int getIdealWidth() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& e) override;
    juce::String getTooltip() override;

    // What the picker shows, for the shell and for tests.
    juce::String getStatusText() const;
    juce::Colour getStatusColour() const;
    juce::String getFirmwareText() const;
    // What stands before the status: the selected unit's name, else its slot ("#2") when there
    // are several units, else nothing.
    juce::String getUnitText() const;
    bool isMultiMode() const { return units.size() >= 2; }
    int getLedState() const { return led.getState(); }

    // The menu the picker opens: with several units one item per unit, id = index + 1; then, for
    // a plugged selected unit, "Name this unit…" (nameItemId).
    juce::PopupMenu buildMenu() const;
    static constexpr int nameItemId = 1000;
    // Does what the menu's item itemId stands for.
    void chooseFromMenu (int itemId);

private:
    const UnitEntry* selectedUnit() const;
    bool inUpdateMode() const;
    bool selectedGaveNoAnswer() const;
    DeviceController::UnitFirmware firmwareOf (const UnitEntry& unit) const;
    void updateLed();
    juce::String nameOf (const UnitEntry& unit) const;
    juce::String labelOf (const UnitEntry& unit) const;
    bool hasMenu() const { return isMultiMode() || selectedUnit() != nullptr; }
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
    std::map<juce::String, juce::String> unitNames;
    LedIndicator led;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitPicker)
};
