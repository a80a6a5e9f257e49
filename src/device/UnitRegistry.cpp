/*
 * Turns the transport's port lists into the units of known models, gives each a slot number and
 * publishes them in the DeviceState tree. It also chooses which unit of the wanted model is
 * selected and probes that unit's firmware version. scanPorts runs the listing, slot and tree
 * steps in that order and then tells the request channel. Any tree change and each selection call
 * end in refreshSelected, which copies the selected unit and its cached firmware into the state.
 * Probe results live in probeCache, keyed by input identifier, and count only while the unit keeps
 * the device name it had when probed.
 */
#include "device/UnitRegistry.h"
#include "device/SysEx.h"

namespace
{
constexpr int probeRetryDelayMs = 2000;
constexpr size_t identifyMinPayload = 17;
} // namespace

UnitRegistry::UnitRegistry (MidiTransport& t, RequestChannel& c, hvnlink::Clock cl)
    : transport (t), channel (c), clock (std::move (cl)), definitions (makeDeviceDefinitions())
{
}

const DeviceDefinition* UnitRegistry::findDefinition (const juce::String& definitionId) const
{
    for (const auto& d : definitions)
        if (d.id == definitionId)
            return &d;

    return nullptr;
}

std::vector<UnitEntry> UnitRegistry::getUnits() const
{
    return state.getUnits();
}

RequestChannel::Target UnitRegistry::selectedTarget() const
{
    return { state.isConnected(), state.getDeviceName(), state.getInputIdentifier(), state.getOutputIdentifier() };
}

std::vector<UnitEntry> UnitRegistry::listPorts() const
{
    const auto outputs = transport.getAvailableOutputs();
    const auto inputs = transport.getAvailableInputs();

    std::vector<UnitEntry> units;
    std::map<juce::String, int> matchedPerModel;

    // Each input takes the first definition whose portMatch appears in its name, and inputs of no
    // known model are skipped.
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

        // ordinal is how many earlier inputs matched the same model: 0 for the first, 1 for the
        // second, and so on.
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

        // With no output sharing the input's identifier, the input takes the output in the same
        // position among that model's outputs. The second input (ordinal 1) gets the second
        // matching output, or an empty identifier if there are fewer.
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

        // The slot stays 0 here, and assignSlots fills it in.
        units.push_back ({ model->id, in.name, in.identifier, outputId, 0 });
    }

    return units;
}

void UnitRegistry::scanPorts()
{
    auto units = listPorts();
    assignSlots (units);
    synchroniseTree (units);
    channel.portsListed (units);
}

void UnitRegistry::assignSlots (std::vector<UnitEntry>& units)
{
    // Slots of units no longer plugged are freed first, so their numbers can go to units that
    // appear now.
    for (auto& [model, slots] : slotTable)
    {
        for (auto it = slots.begin(); it != slots.end();)
        {
            const auto& id = it->first;
            const bool plugged = std::any_of (units.begin(), units.end(),
                                              [&, &modelId = model] (const UnitEntry& u)
                                              { return u.definitionId == modelId && u.inputIdentifier == id; });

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

        // A new unit gets the lowest free number from 1. With {A:1, C:3} taken, B gets 2 and the
        // next new unit gets 4, and units already listed keep theirs.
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

void UnitRegistry::synchroniseTree (const std::vector<UnitEntry>& units)
{
    // The tree is left alone when it lists the same units in the same order by model, input,
    // output and device name, so listeners see no change on an idle rescan.
    if (tree.getNumChildren() == (int) units.size())
    {
        bool same = true;

        for (int i = 0; i < (int) units.size() && same; ++i)
        {
            const auto listed = DeviceState::unitOf (tree.getChild (i));
            const auto& u = units[(size_t) i];
            same = listed.definitionId == u.definitionId && listed.inputIdentifier == u.inputIdentifier &&
                   listed.outputIdentifier == u.outputIdentifier && listed.deviceName == u.deviceName;
        }

        if (same)
            return;
    }

    tree.removeAllChildren (nullptr);

    for (const auto& u : units)
        tree.appendChild (DeviceState::makeUnit (u), nullptr);

    // Cached probes are dropped for units whose input identifier and device name no longer appear
    // together. A unit whose port name changes is therefore probed again.
    for (auto it = probeCache.begin(); it != probeCache.end();)
    {
        const bool listed =
            std::any_of (units.begin(), units.end(),
                         [&] (const UnitEntry& u)
                         { return u.inputIdentifier == it->first && u.deviceName == it->second.deviceName; });

        it = listed ? std::next (it) : probeCache.erase (it);
    }

    // This runs only after a rebuild, and it clears the selection when the selected input is no
    // longer listed.
    refreshSelected();
}

juce::ValueTree UnitRegistry::findUnitChild (const juce::String& inputIdentifier) const
{
    return state.findUnit (inputIdentifier);
}

UnitRegistry::UnitFirmware UnitRegistry::getUnitFirmware (const juce::String& inputIdentifier) const
{
    const auto child = findUnitChild (inputIdentifier);
    const auto cached = probeCache.find (inputIdentifier);

    // A cache entry made under another device name reads as unprobed, with no version.
    if (!child.isValid() || cached == probeCache.end() ||
        cached->second.deviceName != child[DeviceStateIds::deviceName].toString())
        return {};

    return { cached->second.status, cached->second.version };
}

void UnitRegistry::refreshSelected()
{
    // An empty selection, or one whose unit is not in the tree, clears the selected unit in the
    // state.
    const auto child = selectedInput.isNotEmpty() ? findUnitChild (selectedInput) : juce::ValueTree();

    if (!child.isValid())
    {
        state.clearSelected();
        return;
    }

    const auto firmware = getUnitFirmware (selectedInput);
    state.setSelected (DeviceState::unitOf (child), firmware.status, firmware.version);
}

void UnitRegistry::selectModel (const juce::String& definitionId)
{
    wantedModel = definitionId;
    // Resetting selectionMade lets autoSelect pick the first slot, or the unit last used for this
    // model.
    selectionMade = false;
    selectedInput.clear();
    refreshSelected();
    autoSelect();
    probeFirmware();
}

void UnitRegistry::selectUnit (const juce::String& inputIdentifier)
{
    // This is ignored when no model is wanted or the owner's lock holds. Otherwise the choice is
    // remembered for the model even though the unit may later vanish.
    if (wantedModel.isEmpty() || locked())
        return;

    lastUnitByModel[wantedModel] = inputIdentifier;
    selectionMade = true;
    selectedInput = inputIdentifier;
    refreshSelected();
    probeFirmware();
}

void UnitRegistry::forceSelect (const juce::String& inputIdentifier)
{
    selectedInput = inputIdentifier;
    refreshSelected();
}

void UnitRegistry::leaveModel()
{
    // The unit in use is remembered so that returning to this model picks it again.
    if (state.isConnected())
        lastUnitByModel[wantedModel] = state.getInputIdentifier();

    wantedModel.clear();
    selectedInput.clear();
    refreshSelected();
}

void UnitRegistry::autoSelect()
{
    if (wantedModel.isEmpty() || locked())
        return;

    // With a unit already connected nothing changes, apart from marking that a selection exists.
    if (state.isConnected())
    {
        selectionMade = true;
        return;
    }

    std::vector<juce::ValueTree> candidates;

    for (const auto& child : tree)
        if (child[DeviceStateIds::definitionId].toString() == wantedModel)
            candidates.push_back (child);

    if (candidates.empty())
        return;

    // A stable sort keeps tree order among candidates with the same slot.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const juce::ValueTree& a, const juce::ValueTree& b)
                      { return (int) a[DeviceStateIds::slot] < (int) b[DeviceStateIds::slot]; });

    juce::ValueTree chosen;

    // Once a selection has been made and then lost, another unit is taken only when just one
    // candidate remains. With slots 1 and 2 both listed, nothing is chosen.
    if (selectionMade)
    {
        if (candidates.size() == 1)
            chosen = candidates.front();
    }
    else
    {
        // The lowest slot wins unless the model's remembered unit is among the candidates. With A
        // in slot 1 and B in slot 2 and B remembered, B is chosen.
        chosen = candidates.front();
        auto last = lastUnitByModel.find (wantedModel);

        if (last != lastUnitByModel.end())
            for (const auto& c : candidates)
                if (c[DeviceStateIds::inputIdentifier].toString() == last->second)
                    chosen = c;
    }

    if (chosen.isValid())
    {
        selectionMade = true;
        selectedInput = chosen[DeviceStateIds::inputIdentifier].toString();
        refreshSelected();
    }
}

// The firmware-version probe: one identify request to the selected unit.
class ProbeOperation : public LinkOperation
{
public:
    // The channel calls prepare when the probe's turn comes, so beginProbe can drop a probe that
    // is no longer due. The single identify request expects an identify reply.
    explicit ProbeOperation (UnitRegistry& r) : registry (r) {}

    Priority priority() const override { return Priority::background; }
    bool prepare() override { return registry.beginProbe(); }
    std::vector<Request> start() override { return { { hvnsysex::identify, {}, hvnsysex::identify } }; }
    Verdict onReply (const Request&, const Bytes& payload, std::vector<Request>&) override
    {
        return registry.handleProbeReply (payload);
    }
    void finish (Result result) override { registry.finishProbe (result); }

private:
    UnitRegistry& registry;
};

bool UnitRegistry::probeDue() const
{
    // Only a connected unit outside update mode is probed, and only while it is unprobed and any
    // retry delay has passed.
    if (!state.isConnected() || state.isInUpdateMode())
        return false;

    // A finished probe stores identified or noAnswer; unprobed means the unit under its current
    // port name has none yet.
    return getUnitFirmware (state.getInputIdentifier()).status == FirmwareStatus::unprobed && now() >= nextProbeTime;
}

void UnitRegistry::probeFirmware()
{
    if (channel.isBlocked() || !probeDue())
        return;

    // One probe waits at most; it looks again whether it is due when its turn comes.
    if (!channel.hasWaiting (LinkOperation::Priority::background))
        channel.submit (std::make_unique<ProbeOperation> (*this));
}

bool UnitRegistry::beginProbe()
{
    if (!probeDue())
        return false;

    // The probed unit and its device name are kept so that the result is stored for that unit,
    // even if the selection moves before the reply.
    probeInput = state.getInputIdentifier();
    probeDeviceName = state.getDeviceName();
    probedVersion.clear();
    return true;
}

LinkOperation::Verdict UnitRegistry::handleProbeReply (const hvnlink::Bytes& payload)
{
    // The reply needs 17 bytes and a non-zero first byte. Bytes 1 to 16 hold the version text.
    if (payload.size() < identifyMinPayload || payload[0] == 0)
        return LinkOperation::Verdict::invalid;

    juce::String version;

    for (size_t i = 1; i <= 16; ++i)
    {
        const auto b = payload[i];

        // The text ends at the first zero byte, and bytes outside printable ASCII are skipped. For
        // example, '1', '.', 0x01, '2', 0 gives "1.2".
        if (b == 0)
            break;

        if (b >= 0x20 && b <= 0x7E)
            version += juce::String::charToString ((juce::juce_wchar) b);
    }

    probedVersion = version;
    return LinkOperation::Verdict::accepted;
}

void UnitRegistry::finishProbe (hvnlink::LinkResult result)
{
    const bool answered = result == hvnlink::LinkResult::ok;
    const bool refused = result == hvnlink::LinkResult::noValidReply || result == hvnlink::LinkResult::rejected;

    // Any other result caches nothing and holds further probes off for 2000 ms. A failure at 5000
    // ms allows the next probe from 7000 ms.
    if (!answered && !refused)
    {
        nextProbeTime = now() + probeRetryDelayMs;
        return;
    }

    const auto child = findUnitChild (probeInput);

    // A result for a unit that has gone, or now has another device name, is discarded.
    if (!child.isValid() || child[DeviceStateIds::deviceName].toString() != probeDeviceName)
        return;

    // A refusal is cached as noAnswer, so the unit is not probed again under this name.
    probeCache[probeInput] = { probeDeviceName, answered ? FirmwareStatus::identified : FirmwareStatus::noAnswer,
                               answered ? probedVersion : juce::String() };
    refreshSelected();
}
