/*
 * Finds the connected units by matching transport input names against the model definitions, pairs
 * each input with an output, and gives each unit a per-model slot number that survives rescans.
 * scanPorts has to run listPorts, assignSlots and synchroniseTree in that order, because the tree
 * records the slots. The units are mirrored into the state tree as "Unit" children. The selected
 * unit is copied onto the tree's root by refreshSelected, which every selection path calls after
 * changing selectedInput. A firmware identify probe then runs on the request channel for that
 * unit, and its outcome is cached per input identifier and device name.
 */
#include "device/DeviceController.h"
#include "device/SysEx.h"

// Unit registry, selection and the firmware-version probe.

namespace
{
constexpr int watchIntervalMs = 1000;
constexpr int probeRetryDelayMs = 2000;
// One leading byte plus the sixteen version bytes that handleProbeReply reads at positions 1 to
// 16.
constexpr size_t identifyMinPayload = 17;
} // namespace

// Each input goes to the first definition whose portMatch its name contains; inputs matching none
// are left out. The output is the one with the same identifier, otherwise the ordinal-th output
// whose name contains the same portMatch, so the second matched input of a model pairs with the
// second matching output. With no such output the identifier stays empty, and slot stays 0 until
// assignSlots.
std::vector<UnitEntry> DeviceController::listPorts() const
{
    const auto outputs = transport->getAvailableOutputs();
    const auto inputs = transport->getAvailableInputs();

    std::vector<UnitEntry> units;
    std::map<juce::String, int> matchedPerModel;

    for (const auto& in : inputs)
    {
        const DeviceDefinition* model = nullptr;

        for (const auto& d : definitions)
        {
            if (in.name.contains (d.portMatch))
            {
                model = &d;
                break;
            }
        }

        if (model == nullptr)
            continue;

        // Post-increment: the first input of a model gets ordinal 0, the next 1.
        const int ordinal = matchedPerModel[model->id]++;
        juce::String outputId;

        for (const auto& out : outputs)
        {
            if (out.identifier == in.identifier)
            {
                outputId = out.identifier;
                break;
            }
        }

        if (outputId.isEmpty())
        {
            int n = 0;

            for (const auto& out : outputs)
            {
                if (!out.name.contains (model->portMatch))
                    continue;

                if (n++ == ordinal)
                {
                    outputId = out.identifier;
                    break;
                }
            }
        }

        units.push_back ({model->id, in.name, in.identifier, outputId, 0});
    }

    return units;
}

void DeviceController::scanPorts()
{
    auto units = listPorts();
    assignSlots (units);
    synchroniseTree (units);
}

// Slots of units no longer listed for their model are dropped first so their numbers come free; a
// listed unit keeps its slot, and a new one takes the lowest unused number from 1 up. With slots
// {a: 1, c: 3}, a new unit b gets 2 and the next new one gets 4.
void DeviceController::assignSlots (std::vector<UnitEntry>& units)
{
    for (auto& [model, slots] : slotTable)
    {
        for (auto it = slots.begin(); it != slots.end();)
        {
            const auto& id = it->first;
            const bool plugged = std::any_of (units.begin(), units.end(),
                                              [&, &modelId = model] (const UnitEntry& u)
                                              { return u.definitionId == modelId && u.inputIdentifier == id; });

            // erase returns the following iterator, so the loop advances by hand only when the
            // entry stays.
            it = plugged ? std::next (it) : slots.erase (it);
        }
    }

    for (auto& unit : units)
    {
        auto& slots = slotTable[unit.definitionId];
        auto found = slots.find (unit.inputIdentifier);

        if (found != slots.end())
        {
            unit.slot = found->second;
            continue;
        }

        int slot = 1;

        for (;;)
        {
            const bool used = std::any_of (slots.begin(), slots.end(), [slot] (auto& e) { return e.second == slot; });

            if (!used)
                break;

            ++slot;
        }

        slots[unit.inputIdentifier] = slot;
        unit.slot = slot;
    }
}

void DeviceController::synchroniseTree (const std::vector<UnitEntry>& units)
{
    // An unchanged list leaves the tree untouched so listeners see no change; slot is not
    // compared, and this early return also skips the probe-cache pruning and refreshSelected.
    if (state.getNumChildren() == (int)units.size())
    {
        bool same = true;

        for (int i = 0; i < (int)units.size() && same; ++i)
        {
            const auto child = state.getChild (i);
            const auto& u = units[(size_t)i];
            same = child["definitionId"].toString() == u.definitionId &&
                   child["inputIdentifier"].toString() == u.inputIdentifier &&
                   child["outputIdentifier"].toString() == u.outputIdentifier &&
                   child["deviceName"].toString() == u.deviceName;
        }

        if (same)
            return;
    }

    state.removeAllChildren (nullptr);

    for (const auto& u : units)
    {
        juce::ValueTree child ("Unit");
        child.setProperty ("definitionId", u.definitionId, nullptr);
        child.setProperty ("deviceName", u.deviceName, nullptr);
        child.setProperty ("inputIdentifier", u.inputIdentifier, nullptr);
        child.setProperty ("outputIdentifier", u.outputIdentifier, nullptr);
        child.setProperty ("slot", u.slot, nullptr);
        state.appendChild (child, nullptr);
    }

    // An entry survives only while a listed unit has both its input identifier and device name, so
    // a different device appearing on the same port is probed again.
    for (auto it = probeCache.begin(); it != probeCache.end();)
    {
        const bool listed =
            std::any_of (units.begin(), units.end(),
                         [&] (const UnitEntry& u)
                         { return u.inputIdentifier == it->first && u.deviceName == it->second.deviceName; });

        it = listed ? std::next (it) : probeCache.erase (it);
    }

    // Runs after the rebuild so the root matches the new children, clearing the selection
    // properties when the selected unit has gone.
    refreshSelected();
}

// Returns the first child with that identifier, or an invalid tree when none matches.
juce::ValueTree DeviceController::findUnitChild (const juce::String& inputIdentifier) const
{
    for (const auto& child : state)
        if (child["inputIdentifier"].toString() == inputIdentifier)
            return child;

    return {};
}

// Firmware version and status come from the cache only when the cached name equals the child's;
// otherwise the status is unprobed with an empty version. With nothing selected, or the selected
// input absent from the tree, the properties are emptied and connected becomes false, which
// autoSelect, leaveModel and probeFirmware read.
void DeviceController::refreshSelected()
{
    const auto child = selectedInput.isNotEmpty() ? findUnitChild (selectedInput) : juce::ValueTree();

    if (child.isValid())
    {
        const auto name = child["deviceName"].toString();
        juce::String version;
        int status = unprobed;

        auto cached = probeCache.find (selectedInput);

        if (cached != probeCache.end() && cached->second.deviceName == name)
        {
            version = cached->second.version;
            status = cached->second.status;
        }

        state.setProperty ("deviceName", name, nullptr);
        state.setProperty ("inputIdentifier", child["inputIdentifier"], nullptr);
        state.setProperty ("outputIdentifier", child["outputIdentifier"], nullptr);
        state.setProperty ("firmwareVersion", version, nullptr);
        state.setProperty ("firmwareStatus", status, nullptr);
        state.setProperty ("connected", true, nullptr);
        return;
    }

    state.setProperty ("deviceName", juce::String(), nullptr);
    state.setProperty ("inputIdentifier", juce::String(), nullptr);
    state.setProperty ("outputIdentifier", juce::String(), nullptr);
    state.setProperty ("firmwareVersion", juce::String(), nullptr);
    state.setProperty ("firmwareStatus", (int)unprobed, nullptr);
    state.setProperty ("connected", false, nullptr);
}

void DeviceController::startWatching()
{
    // The first scan runs at once so the tree is filled before the first timer tick.
    scanPorts();
    startTimer (watchIntervalMs);
}

bool DeviceController::selectionLocked() const
{
    // selectUnit and autoSelect change nothing while this holds, so the selected unit stays put
    // during a firmware update, a channel hold, a deferred transfer or a preview.
    return fwState != 0 || channelHeldForeground() || deferred != nullptr || previewActive || stopPending;
}

// Clearing selectionMade makes autoSelect treat this as a fresh choice, where it may restore the
// unit last used for this model. This method is not gated by selectionLocked, so while locked the
// model changes and no unit is selected.
void DeviceController::selectModel (const DeviceDefinition& definition)
{
    wantedModel = definition.id;
    selectionMade = false;
    selectedInput.clear();
    refreshSelected();
    autoSelect();
    probeFirmware();
}

void DeviceController::selectUnit (const juce::String& inputIdentifier)
{
    if (wantedModel.isEmpty() || selectionLocked())
        return;

    // The identifier is not checked against the tree; an unlisted one leaves the root with
    // connected false.
    lastUnitByModel[wantedModel] = inputIdentifier;
    selectionMade = true;
    selectedInput = inputIdentifier;
    refreshSelected();
    probeFirmware();
}

void DeviceController::leaveModel()
{
    // Remembered before clearing so autoSelect picks the same unit the next time this model is
    // chosen.
    if ((bool)state["connected"])
        lastUnitByModel[wantedModel] = state["inputIdentifier"].toString();

    wantedModel.clear();
    selectedInput.clear();
    refreshSelected();
}

void DeviceController::autoSelect()
{
    if (wantedModel.isEmpty() || selectionLocked())
        return;

    if ((bool)state["connected"])
    {
        selectionMade = true;
        return;
    }

    std::vector<juce::ValueTree> candidates;

    for (const auto& child : state)
        if (child["definitionId"].toString() == wantedModel)
            candidates.push_back (child);

    if (candidates.empty())
        return;

    // Lowest slot first; stable_sort keeps tree order among equal slots.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const juce::ValueTree& a, const juce::ValueTree& b)
                      { return (int)a["slot"] < (int)b["slot"]; });

    juce::ValueTree chosen;

    // When a choice was already made but its unit is not connected, only a sole remaining
    // candidate is taken. A fresh choice takes the lowest slot unless the unit last used for this
    // model is among the candidates: with slots 1 and 2 and slot 2 last used, slot 2 wins.
    if (selectionMade)
    {
        if (candidates.size() == 1)
            chosen = candidates.front();
    }
    else
    {
        chosen = candidates.front();
        auto last = lastUnitByModel.find (wantedModel);

        if (last != lastUnitByModel.end())
            for (const auto& c : candidates)
                if (c["inputIdentifier"].toString() == last->second)
                    chosen = c;
    }

    if (chosen.isValid())
    {
        selectionMade = true;
        selectedInput = chosen["inputIdentifier"].toString();
        refreshSelected();
    }
}

void DeviceController::probeFirmware()
{
    if (channelBusy || deferred != nullptr || fwState != 0 || !(bool)state["connected"])
        return;

    const auto name = state["deviceName"].toString();

    if (isUpdateModeName (name))
        return;

    const auto input = state["inputIdentifier"].toString();
    const auto child = findUnitChild (input);
    auto cached = probeCache.find (input);

    // A cached result for this input and device name leaves nothing to ask.
    if (cached != probeCache.end() && child.isValid() && cached->second.deviceName == child["deviceName"].toString())
        return;

    if (now() < nextProbeTime)
        return;

    // When the channel cannot be taken, the next try waits probeRetryDelayMs.
    if (wtBegin() != WavetableResult::ok)
    {
        nextProbeTime = now() + probeRetryDelayMs;
        return;
    }

    // Kept so finishProbe can drop the answer if the unit on this input changed meanwhile.
    probeInput = input;
    probeDeviceName = name;
    probedVersion.clear();
    op = ChannelOp::probe;
    enqueue (hvnsysex::identify, {}, hvnsysex::identify);
    sendFirst();
}

DeviceController::PayloadVerdict DeviceController::handleProbeReply (const Bytes& payload)
{
    // The version is bytes 1 to 16 up to the first zero byte, with non-printable bytes skipped: 1,
    // '1', '.', '2', 0 gives "1.2".
    if (payload.size() < identifyMinPayload || payload[0] == 0)
        return PayloadVerdict::invalid;

    juce::String version;

    for (size_t i = 1; i <= 16; ++i)
    {
        const auto b = payload[i];

        if (b == 0)
            break;

        if (b >= 0x20 && b <= 0x7E)
            version += juce::String::charToString ((juce::juce_wchar)b);
    }

    probedVersion = version;
    return PayloadVerdict::accepted;
}

void DeviceController::finishProbe (WavetableResult result)
{
    // An answer caches identified with the version; noValidReply or rejected caches noAnswer so
    // the unit is not asked again; any other result leaves no entry and delays the retry.
    const bool answered = result == WavetableResult::ok;
    const bool refused = result == WavetableResult::noValidReply || result == WavetableResult::rejected;

    if (!answered && !refused)
    {
        nextProbeTime = now() + probeRetryDelayMs;
        return;
    }

    const auto child = findUnitChild (probeInput);

    // The result is dropped when the probed input is gone or now shows a different device name.
    if (!child.isValid() || child["deviceName"].toString() != probeDeviceName)
        return;

    probeCache[probeInput] = {probeDeviceName, answered ? (int)identified : (int)noAnswer,
                              answered ? probedVersion : juce::String()};
    refreshSelected();
}
