#pragma once

#include "device/DeviceController.h"
#include "ui/DeviceTile.h"
#include "ui/HVNLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// The first screen: logo, tool version, number of plugged units and one tile per unit model.
class DeviceSelectionComponent : public juce::Component, private juce::ValueTree::Listener, private juce::AsyncUpdater
{
public:
    explicit DeviceSelectionComponent (DeviceController& controller);
    ~DeviceSelectionComponent() override;

    std::function<void (const DeviceDefinition&)> onOpen;
    // The tile's menu asks for a name for one unit of that model.
    std::function<void (const juce::String& definitionId, const juce::String& inputIdentifier)> onNameUnit;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Re-reads the DeviceState tree into the tiles and the status line.
    void refresh();
    void layoutTiles();

    // For tests and the shell's screenshots.
    const juce::Label& getStatusLabel() const { return statusLabel; }
    const juce::Label& getVersionLabel() const { return versionLabel; }
    int getNumTiles() const { return (int) tiles.size(); }
    DeviceTile& getTile (int index) { return *tiles[(size_t) index]; }
    juce::Viewport& getViewport() { return viewport; }

    // The menu a right click on a tile opens: "Name this unit…" for a model's only unit, one
    // item per unit when several are plugged in (ids from 1, in slot order); and what a choice does.
    juce::PopupMenu buildTileMenu (int index) const;
    void chooseFromTileMenu (int index, int itemId);

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { triggerAsyncUpdate(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { triggerAsyncUpdate(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { refresh(); }

    void openTile (size_t index);
    void showTileMenu (size_t index);

    HVNLookAndFeel lookAndFeel;
    std::vector<DeviceDefinition> definitions;
    DeviceController& controller;
    std::unique_ptr<juce::Drawable> logo;
    juce::Rectangle<int> logoBounds;
    juce::Label statusLabel;
    juce::Label versionLabel;
    juce::Viewport viewport;
    juce::Component tileArea;
    juce::Rectangle<int> gridArea;
    std::vector<std::unique_ptr<DeviceTile>> tiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSelectionComponent)
};

// A model's plugged units as the shell and the selection screen read them from the tree, by slot.
std::vector<UnitEntry> unitsOfModel (const juce::ValueTree& deviceState, const juce::String& definitionId);

// The names the owner gave a model's plugged units, by input identifier (named units only).
std::map<juce::String, juce::String> unitNamesOf (const DeviceController& controller, const juce::String& definitionId,
                                                  const std::vector<UnitEntry>& units);

// One unit as the tooltips list it: its port name, what the firmware-version probe learnt, and
// whatever else tells it apart from the other units of its model (`sameModel`).
juce::String describeUnit (const UnitEntry& unit, const DeviceController::UnitFirmware& firmware,
                           const std::vector<UnitEntry>& sameModel);

// The parts of that description: the firmware version ("v1.4.2", "no version", "no answer" or,
// for a unit not probed, nothing) and the port's identifier ("port 24-0") where another unit of
// the model has the same port name (nothing otherwise).
juce::String firmwareNote (const DeviceController::UnitFirmware& firmware);
juce::String portNote (const UnitEntry& unit, const std::vector<UnitEntry>& sameModel);

// The maker's logo with its black and gold recoloured for the dark panel, or nullptr.
std::unique_ptr<juce::Drawable> createRecolouredLogo();
