#pragma once

#include "device/DeviceDefinition.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// The names of the DeviceState tree: its own properties describe the selected unit, and one
// "Unit" child stands for each plugged unit.
namespace DeviceStateIds
{
inline const juce::Identifier deviceState{ "DeviceState" };
inline const juce::Identifier unit{ "Unit" };

inline const juce::Identifier connected{ "connected" };
inline const juce::Identifier deviceName{ "deviceName" };
inline const juce::Identifier inputIdentifier{ "inputIdentifier" };
inline const juce::Identifier outputIdentifier{ "outputIdentifier" };
inline const juce::Identifier firmwareStatus{ "firmwareStatus" };
inline const juce::Identifier firmwareVersion{ "firmwareVersion" };

inline const juce::Identifier definitionId{ "definitionId" };
inline const juce::Identifier slot{ "slot" };
} // namespace DeviceStateIds

// What the probe learnt of the selected unit's firmware (stored in the tree as 0, 1, 2).
enum class FirmwareStatus
{
    unprobed = 0,
    identified = 1,
    noAnswer = 2
};

// A typed view of the DeviceState tree, the way the framework's value-tree wrappers work: it holds
// the tree (shared, not copied) and every property is read and written here by its type. Only the
// device link writes; screens read.
class DeviceState
{
public:
    DeviceState() = default;
    explicit DeviceState (juce::ValueTree t) : tree (std::move (t)) {}

    // A fresh tree with no unit selected, its properties in this order.
    static juce::ValueTree makeTree()
    {
        juce::ValueTree t (DeviceStateIds::deviceState);
        t.setProperty (DeviceStateIds::connected, false, nullptr);
        t.setProperty (DeviceStateIds::deviceName, juce::String(), nullptr);
        t.setProperty (DeviceStateIds::inputIdentifier, juce::String(), nullptr);
        t.setProperty (DeviceStateIds::outputIdentifier, juce::String(), nullptr);
        t.setProperty (DeviceStateIds::firmwareStatus, (int) FirmwareStatus::unprobed, nullptr);
        t.setProperty (DeviceStateIds::firmwareVersion, juce::String(), nullptr);
        return t;
    }

    juce::ValueTree& getTree() { return tree; }

    bool isConnected() const { return (bool) tree[DeviceStateIds::connected]; }
    juce::String getDeviceName() const { return tree[DeviceStateIds::deviceName].toString(); }
    juce::String getInputIdentifier() const { return tree[DeviceStateIds::inputIdentifier].toString(); }
    juce::String getOutputIdentifier() const { return tree[DeviceStateIds::outputIdentifier].toString(); }
    FirmwareStatus getFirmwareStatus() const { return (FirmwareStatus) (int) tree[DeviceStateIds::firmwareStatus]; }
    juce::String getFirmwareVersion() const { return tree[DeviceStateIds::firmwareVersion].toString(); }
    bool isInUpdateMode() const { return isConnected() && isUpdateModeName (getDeviceName()); }

    // The selected unit, with what the probe knows of it.
    void setSelected (const UnitEntry& unit, FirmwareStatus status, const juce::String& version)
    {
        tree.setProperty (DeviceStateIds::deviceName, unit.deviceName, nullptr);
        tree.setProperty (DeviceStateIds::inputIdentifier, unit.inputIdentifier, nullptr);
        tree.setProperty (DeviceStateIds::outputIdentifier, unit.outputIdentifier, nullptr);
        tree.setProperty (DeviceStateIds::firmwareVersion, version, nullptr);
        tree.setProperty (DeviceStateIds::firmwareStatus, (int) status, nullptr);
        tree.setProperty (DeviceStateIds::connected, true, nullptr);
    }

    // "connected" changes last, so that whoever reacts to it finds the rest in place.
    void clearSelected()
    {
        tree.setProperty (DeviceStateIds::deviceName, juce::String(), nullptr);
        tree.setProperty (DeviceStateIds::inputIdentifier, juce::String(), nullptr);
        tree.setProperty (DeviceStateIds::outputIdentifier, juce::String(), nullptr);
        tree.setProperty (DeviceStateIds::firmwareVersion, juce::String(), nullptr);
        tree.setProperty (DeviceStateIds::firmwareStatus, (int) FirmwareStatus::unprobed, nullptr);
        tree.setProperty (DeviceStateIds::connected, false, nullptr);
    }

    // The "Unit" children.
    static UnitEntry unitOf (const juce::ValueTree& child)
    {
        return { child[DeviceStateIds::definitionId].toString(), child[DeviceStateIds::deviceName].toString(),
                 child[DeviceStateIds::inputIdentifier].toString(), child[DeviceStateIds::outputIdentifier].toString(),
                 (int) child[DeviceStateIds::slot] };
    }

    static juce::ValueTree makeUnit (const UnitEntry& unit)
    {
        juce::ValueTree child (DeviceStateIds::unit);
        child.setProperty (DeviceStateIds::definitionId, unit.definitionId, nullptr);
        child.setProperty (DeviceStateIds::deviceName, unit.deviceName, nullptr);
        child.setProperty (DeviceStateIds::inputIdentifier, unit.inputIdentifier, nullptr);
        child.setProperty (DeviceStateIds::outputIdentifier, unit.outputIdentifier, nullptr);
        child.setProperty (DeviceStateIds::slot, unit.slot, nullptr);
        return child;
    }

    std::vector<UnitEntry> getUnits() const
    {
        std::vector<UnitEntry> units;

        for (const auto& child : tree)
            units.push_back (unitOf (child));

        return units;
    }

    // The child of the unit on this input; invalid when none.
    juce::ValueTree findUnit (const juce::String& inputIdentifier) const
    {
        return tree.getChildWithProperty (DeviceStateIds::inputIdentifier, inputIdentifier);
    }

private:
    juce::ValueTree tree;
};
