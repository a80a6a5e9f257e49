#pragma once

#include "device/DeviceDefinition.h"
#include "device/DeviceState.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"
#include "device/RequestChannel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <vector>

// The unit registry: lists the plugged units (pairing each input with its output), keeps their
// slot numbers, publishes them and the selected unit in the DeviceState tree, chooses the unit of
// the wanted model, and probes the selected unit's firmware version over the request channel (a
// ProbeOperation).
class UnitRegistry
{
public:
    UnitRegistry (MidiTransport& transport, RequestChannel& channel, hvnlink::Clock clock);

    // Set by the owner: while this is true the selection stays as it is (an exchange runs).
    std::function<bool()> selectionLocked;

    juce::ValueTree& getState() { return tree; }
    const DeviceState& getStateView() const { return state; }
    const juce::ValueTree& getState() const { return tree; }
    const std::vector<DeviceDefinition>& getDefinitions() const { return definitions; }
    const DeviceDefinition* findDefinition (const juce::String& definitionId) const;

    // The ports as they are now, without touching the tree.
    std::vector<UnitEntry> listPorts() const;
    // The units the tree lists.
    std::vector<UnitEntry> getUnits() const;
    juce::ValueTree findUnitChild (const juce::String& inputIdentifier) const;
    // The selected unit as the request channel talks to it.
    RequestChannel::Target selectedTarget() const;

    void scanPorts();
    void refreshSelected();
    void autoSelect();
    void probeFirmware();
    void forgetProbes() { probeCache.clear(); }

    // What the firmware-version probe learnt about a plugged unit, selected or not: its status
    // and the version it reported (unprobed when it wasn't probed on its current port name).
    struct UnitFirmware
    {
        FirmwareStatus status = FirmwareStatus::unprobed;
        juce::String version;
    };

    UnitFirmware getUnitFirmware (const juce::String& inputIdentifier) const;

    void selectModel (const juce::String& definitionId);
    void selectUnit (const juce::String& inputIdentifier);
    // Selects a unit whatever the lock says (the unit a firmware update leaves behind).
    void forceSelect (const juce::String& inputIdentifier);
    void leaveModel();
    const juce::String& getSelectedInput() const { return selectedInput; }

private:
    struct ProbeCacheEntry
    {
        juce::String deviceName;
        FirmwareStatus status = FirmwareStatus::unprobed;
        juce::String version;
    };

    void assignSlots (std::vector<UnitEntry>& units);
    void synchroniseTree (const std::vector<UnitEntry>& units);
    friend class ProbeOperation;
    bool probeDue() const;
    bool beginProbe();
    LinkOperation::Verdict handleProbeReply (const hvnlink::Bytes& payload);
    void finishProbe (hvnlink::LinkResult result);
    bool locked() const { return selectionLocked && selectionLocked(); }
    juce::int64 now() const { return clock(); }

    MidiTransport& transport;
    RequestChannel& channel;
    hvnlink::Clock clock;

    std::vector<DeviceDefinition> definitions;
    juce::ValueTree tree = DeviceState::makeTree();
    DeviceState state{ tree };

    juce::String wantedModel;
    juce::String selectedInput;
    bool selectionMade = false;
    std::map<juce::String, juce::String> lastUnitByModel;
    std::map<juce::String, std::map<juce::String, int>> slotTable;
    std::map<juce::String, ProbeCacheEntry> probeCache;
    juce::int64 nextProbeTime = 0;
    juce::String probeInput, probeDeviceName, probedVersion;

    JUCE_DECLARE_NON_COPYABLE (UnitRegistry)
};
