/*
 * Simulates one unit on a VirtualMidiBus: it lists ports, decodes each HVN frame the host sends,
 * and answers through the bus, optionally with injected faults and delays. Frames arrive through
 * the output callback set in addPortsLocked and reach handle. handle records each frame, applies
 * dropping and faults, then dispatches to handleNormal or handleUpdateMode, and send adds the
 * configured delays. Mode switches are posted to the bus as two steps, ports removed and then
 * re-added, and a shared Guard lets queued work find out whether the unit still exists.
 */
#include "sim/SimulatedUnit.h"

#include "device/SysEx.h"

namespace
{
constexpr juce::uint8 replyCodeHigh = 0x00;
constexpr juce::uint8 replyCodeLow = 0x02;
constexpr juce::uint8 refusedStatus = 2;

// Maps "ulmira" to 1 and "zephra" to 2; every other model gets 3. This byte leads the identify
// payload.
juce::uint8 modelCode (const juce::String& model)
{
    if (model == "ulmira")
        return 1;
    if (model == "zephra")
        return 2;
    return 3;
}

// A table, chunk or preview-table request the unit would carry out: the requests a lossy unit's
// count goes by.
bool isWellFormedTableRequest (juce::uint8 command, const std::vector<juce::uint8>& payload)
{
    // One leading byte, a 2048-byte table and a 4-byte checksum make 2053 bytes. The checksum is
    // read big-endian from the last four bytes and compared with crc32Words over the 2048 bytes
    // from offset 1. Any other command, or a put of another size or checksum, does not count
    // toward dropEvery.
    constexpr size_t tableRequestSize = 1 + 2048 + 4;

    if (command == hvnsysex::getTableChunk)
        return payload.size() == 2;

    if (command != hvnsysex::putTable && command != hvnsysex::putPreviewTable)
        return false;

    if (payload.size() != tableRequestSize)
        return false;

    return hvnsysex::readBigEndian32 (payload.data() + tableRequestSize - 4) ==
           hvnsysex::crc32Words (payload.data() + 1, tableRequestSize - 5);
}

juce::String portMatchOf (const juce::String& model)
{
    // Capitalises only the first letter: "zephra" gives "Zephra", as in "Zephra MIDI 1".
    return model.substring (0, 1).toUpperCase() + model.substring (1);
}
} // namespace

SimulatedUnit::SimulatedUnit (VirtualMidiBus& b, int n, Options o)
    : bus (b), guard (std::make_shared<Guard>()), number (n), options (std::move (o))
{
    // guard->unit points back here until the destructor clears it; queued actions and the output
    // callback reach the unit only through it.
    guard->unit = this;

    // Both modes of a unit sit in one socket.
    bus.setPortPath (getNormalIdentifier(), getPortPath());
    bus.setPortPath (getUpdateIdentifier(), getPortPath());

    memory.setProperty ("model", options.model, nullptr);
    memory.setProperty ("firmwareVersion", options.firmwareVersion, nullptr);

    // Defaults per model, written before loadState reads the state file. Models other than zephra
    // and ulmira take the flags, midiChannel and ccNumber layout.
    if (options.model == "zephra")
    {
        memory.setProperty ("pitchStandard", 0, nullptr);
        memory.setProperty ("slope", 10000, nullptr);
        memory.setProperty ("calibrating", false, nullptr);
    }
    else if (options.model == "ulmira")
    {
        memory.setProperty ("pitchStandard", 0, nullptr);
        memory.setProperty ("midiChannel", 0, nullptr);
    }
    else
    {
        memory.setProperty ("flags", 3, nullptr);
        memory.setProperty ("midiChannel", 0, nullptr);
        memory.setProperty ("ccNumber", 74, nullptr);
    }

    loadState();
    initWavetableMemory();
    updateMode = options.updateMode;
    plug();
}

SimulatedUnit::~SimulatedUnit()
{
    {
        // Clearing guard->unit under the guard lock first means an action already running finishes
        // before destruction goes on, and any later one finds no unit. The ports then leave the
        // bus.
        std::lock_guard<std::mutex> g (guard->lock);
        guard->unit = nullptr;
    }

    {
        std::lock_guard<std::recursive_mutex> l (lock);
        removePortsLocked();
    }

    bus.cancel (this);
}

void SimulatedUnit::postGuarded (std::function<void (SimulatedUnit&)> action, int delayMs)
{
    // The action captures the shared Guard, not the unit, so it may outlive the unit; it runs only
    // while guard->unit is still set, holding the guard lock.
    bus.post (
        [g = guard, action = std::move (action)]
        {
            std::lock_guard<std::mutex> l (g->lock);

            if (g->unit != nullptr)
                action (*g->unit);
        },
        delayMs, this);
}

juce::String SimulatedUnit::getNormalIdentifier() const
{
    // Unit 1 gets "129-0" in normal mode and "130-0" in update mode, unit 2 gets "131-0" and
    // "132-0", so numbers from 1 up never collide.
    return juce::String (2 * number + 127) + "-0";
}

juce::String SimulatedUnit::getPortPath() const
{
    return options.portPath.isNotEmpty() ? options.portPath : "sim-" + juce::String (number);
}

juce::String SimulatedUnit::getUpdateIdentifier() const
{
    return juce::String (2 * number + 128) + "-0";
}

juce::String SimulatedUnit::getPortName() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    // Gives "Zephra MIDI 1" normally and "Zephra_DFU MIDI 1" in update mode.
    return portMatchOf (options.model) + (updateMode ? "_DFU" : "") + " MIDI " + juce::String (options.portNumber);
}

juce::String SimulatedUnit::getIdentifier() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return updateMode ? getUpdateIdentifier() : getNormalIdentifier();
}

void SimulatedUnit::addPortsLocked (bool inUpdateMode)
{
    // While ports are listed, a second call changes nothing, not even the mode.
    if (listed)
        return;

    // Set before the name and identifier are read, since both depend on it.
    updateMode = inUpdateMode;
    const auto name = getPortName();
    const auto id = getIdentifier();

    // The callback holds only a weak pointer, so the bus's copy does not keep the Guard alive;
    // once the guard is gone or empty, frames are dropped.
    std::weak_ptr<Guard> weak = guard;
    bus.addInput (name, id);
    bus.addOutput (
        name, id,
        [weak] (const juce::MidiMessage& m)
        {
            if (auto g = weak.lock())
            {
                std::lock_guard<std::mutex> l (g->lock);

                if (g->unit != nullptr)
                    g->unit->handle (m);
            }
        },
        this);
    listed = true;
}

void SimulatedUnit::removePortsLocked()
{
    if (!listed)
        return;

    // Uses the current mode's identifier, so removal must happen before updateMode changes;
    // switchMode keeps that order.
    bus.removeInput (getIdentifier());
    bus.removeOutput (getIdentifier());
    listed = false;
}

void SimulatedUnit::plug()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    plugged = true;
    addPortsLocked (updateMode);
}

void SimulatedUnit::unplug()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    plugged = false;
    removePortsLocked();
}

bool SimulatedUnit::isPlugged() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return plugged;
}

bool SimulatedUnit::isInUpdateMode() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return updateMode;
}

void SimulatedUnit::setFault (juce::uint8 command, Fault fault)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    faults[command] = std::move (fault);
}

void SimulatedUnit::clearFaults()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    faults.clear();
    switches.blockFault = {};
    switches.faultyBlock = -1;
}

void SimulatedUnit::setNoReply (bool silent)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    options.noReply = silent;
}

void SimulatedUnit::setUpdateSwitches (UpdateSwitches s)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    switches = std::move (s);
    faultyBlockHits = 0;
}

juce::String SimulatedUnit::getFirmwareVersion() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return memory["firmwareVersion"].toString();
}

void SimulatedUnit::setFirmwareVersion (const juce::String& version)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    memory.setProperty ("firmwareVersion", version, nullptr);
    saveStateLocked();
}

void SimulatedUnit::setCalibrating (bool calibrating)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    memory.setProperty ("calibrating", calibrating, nullptr);
}

SimulatedUnit::Bytes SimulatedUnit::getSettingsRecord() const
{
    std::lock_guard<std::recursive_mutex> l (lock);

    if (options.model == "zephra")
    {
        const int slope = (int) memory["slope"];
        // Slope is split big-endian: the default 10000 becomes 39 and 16 (39 x 256 + 16).
        return { 2, (juce::uint8) (int) memory["pitchStandard"], (juce::uint8) (slope >> 8),
                 (juce::uint8) (slope & 0xFF), (juce::uint8) ((bool) memory["calibrating"] ? 1 : 0) };
    }

    if (options.model == "ulmira")
        return { 1, (juce::uint8) (int) memory["pitchStandard"], (juce::uint8) (int) memory["midiChannel"] };

    return { 1, (juce::uint8) (int) memory["flags"], (juce::uint8) (int) memory["midiChannel"],
             (juce::uint8) (int) memory["ccNumber"] };
}

void SimulatedUnit::setSettingsRecord (const Bytes& r)
{
    std::lock_guard<std::recursive_mutex> l (lock);

    if (options.model == "zephra" && r.size() >= 5)
    {
        memory.setProperty ("pitchStandard", (int) r[1], nullptr);
        memory.setProperty ("slope", (r[2] << 8) | r[3], nullptr);
        memory.setProperty ("calibrating", (r[4] & 1) != 0, nullptr);
    }
    else if (options.model == "ulmira" && r.size() >= 3)
    {
        memory.setProperty ("pitchStandard", (int) r[1], nullptr);
        memory.setProperty ("midiChannel", (int) r[2], nullptr);
    }
    else if (r.size() >= 4)
    {
        memory.setProperty ("flags", (int) r[1], nullptr);
        memory.setProperty ("midiChannel", (int) r[2], nullptr);
        memory.setProperty ("ccNumber", (int) r[3], nullptr);
    }

    saveStateLocked();
}

std::vector<juce::MidiMessage> SimulatedUnit::getReceived() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return received;
}

int SimulatedUnit::countReceived (juce::uint8 command) const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    int n = 0;

    // Counts only HVN frames whose command byte matches; other SysEx and plain MIDI that handle
    // recorded are skipped.
    for (auto& m : received)
        if (hvnsysex::isHvnFrame (m) && m.getSysExData()[hvnsysex::commandIndex] == command)
            ++n;

    return n;
}

int SimulatedUnit::getDroppedRequests() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return droppedRequests;
}

void SimulatedUnit::clearReceived()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    received.clear();
}

juce::ValueTree SimulatedUnit::getMemoryCopy() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return memory.createCopy();
}

SimulatedUnit::Bytes SimulatedUnit::identifyPayload() const
{
    // 17 bytes: the model code, then the version zero-padded to 16 bytes; "1.0.0" fills bytes 1 to
    // 5 and leaves 6 to 16 zero, and longer versions are cut.
    Bytes payload (17, 0);
    payload[0] = modelCode (options.model);
    const auto version = memory["firmwareVersion"].toString().toStdString();

    for (size_t i = 0; i < version.size() && i < 16; ++i)
        payload[i + 1] = (juce::uint8) version[i];

    return payload;
}

SimulatedUnit::Fault SimulatedUnit::takeFault (juce::uint8 command)
{
    // A fault set for this command wins; only when there is none does the command 0 fault apply,
    // and an exhausted entry still shadows it. Count -1 never changes, so that fault lasts; a
    // count of 2 affects two requests, after which the entry yields no fault.
    auto it = faults.find (command);

    if (it == faults.end())
        it = faults.find (0);

    if (it == faults.end() || it->second.kind == Fault::Kind::none || it->second.count == 0)
        return {};

    auto fault = it->second;

    if (it->second.count > 0)
        --it->second.count;

    return fault;
}

void SimulatedUnit::send (const Reply& reply, int delayMs)
{
    auto message = hvnsysex::buildReply (reply.command, reply.status, reply.payload, replyCodeHigh, replyCodeLow);

    // One extra data byte leaves an odd number of nibbles, the nonsense frame the garbage fault
    // asks for.
    if (reply.oddNibbles)
    {
        auto data = hvnsysex::dataOf (message);
        data.push_back (0x05);
        message = juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
    }

    // Delays add up: a late fault of 100 ms on a status reply, with replydelay 50 and late 20,
    // sends it 170 ms after the request.
    if (reply.command == hvnsysex::status)
        delayMs += options.statusReplyDelayMs;

    delayMs += options.answerDelayMs;

    bus.sendToHost (getIdentifier(), message, delayMs, this);
}

void SimulatedUnit::handle (const juce::MidiMessage& message)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    // Recorded before anything else, even when the unit stays silent, so getReceived shows every
    // frame.
    received.push_back (message);

    if (options.noReply || !hvnsysex::isHvnFrame (message))
        return;

    auto* d = message.getSysExData();
    const int size = message.getSysExDataSize();
    const auto command = d[hvnsysex::commandIndex];
    const auto payload = hvnsysex::unpackNibbles (d + hvnsysex::payloadIndex, (size_t) (size - hvnsysex::payloadIndex));

    Fault fault;
    Reply reply;
    bool answer = false;

    if (updateMode)
    {
        answer = handleUpdateMode (command, payload, reply, fault);
    }
    else
    {
        // Thanks to the short-circuit, the counter moves only for well-formed table requests. With
        // dropEvery 3 the third, sixth and ninth such requests are lost before any fault is taken.
        if (options.dropEvery > 0 && isWellFormedTableRequest (command, payload) &&
            ++tableRequests % options.dropEvery == 0)
        {
            ++droppedRequests; // lost inside the unit: neither carried out nor answered
            return;
        }

        // A fault answers in place of the request, which is then not carried out; late and none
        // let normal handling run, and late's delay is added at the end.
        fault = takeFault (command);

        switch (fault.kind)
        {
        case Fault::Kind::noReply:
            return;
        case Fault::Kind::refuse:
            send ({ hvnsysex::status, fault.status, {} }, 0);
            return;
        case Fault::Kind::tryAgain:
            send ({ hvnsysex::status, hvnsysex::tryAgain, {} }, 0);
            return;
        case Fault::Kind::garbage:
            send ({ command, 0, { 0x0A, 0x0B }, true }, 0);
            return;
        case Fault::Kind::payload:
            send ({ command, 0, fault.payload }, 0);
            return;
        case Fault::Kind::late:
        case Fault::Kind::none:
            break;
        }

        answer = handleNormal (command, payload, message, reply);
    }

    if (answer)
    {
        // In update mode, erase and verify replies wait the configured erase or verify time on
        // top.
        int delay = fault.kind == Fault::Kind::late ? fault.delayMs : 0;

        if (updateMode && reply.command == hvnsysex::status)
            delay += command == hvnsysex::erase    ? switches.eraseMs
                     : command == hvnsysex::verify ? switches.verifyMs
                                                   : 0;

        send (reply, delay);
    }
}

bool SimulatedUnit::handleNormal (juce::uint8 command, const Bytes& payload, const juce::MidiMessage&, Reply& reply)
{
    switch (command)
    {
    case hvnsysex::identify:
        reply = { hvnsysex::identify, 0, identifyPayload() };
        return true;

    case hvnsysex::getSettings:
        reply = { hvnsysex::getSettings, 0, getSettingsRecord() };
        return true;

    case hvnsysex::putSettings:
    {
        const auto current = getSettingsRecord();
        // Starts as a refusal and turns to accepted only after the record is stored; a wrong
        // payload length, or a Zephra in calibration, leaves it refused.
        reply = { hvnsysex::status, refusedStatus, {} };

        if (options.model == "zephra")
        {
            if ((bool) memory["calibrating"] || payload.size() != 3)
                return true;

            // The host sends pitchStandard and the two slope bytes; the calibrating flag is kept
            // from the current record.
            setSettingsRecord ({ 2, payload[0], payload[1], payload[2], current[4] });
        }
        else if (options.model == "ulmira")
        {
            if (payload.size() != 2)
                return true;

            setSettingsRecord ({ 1, payload[0], payload[1] });
        }
        else
        {
            if (payload.size() != 3)
                return true;

            setSettingsRecord ({ 1, payload[0], payload[1], payload[2] });
        }

        reply.status = hvnsysex::accepted;
        return true;
    }

    case hvnsysex::enterUpdateMode:
        // No answer either way: what follows is the ports vanishing and returning under
        // update-mode names.
        if (!switches.neverEnterUpdateMode)
            switchMode (true, true);
        return false;

    default:
        return handleWavetable (command, payload, reply);
    }
}

bool SimulatedUnit::handleUpdateMode (juce::uint8 command, const Bytes& payload, Reply& reply, Fault& fault)
{
    if (command == hvnsysex::restart)
    {
        // neverComeBack leaves the unit in update mode; restart is never answered.
        if (!switches.neverComeBack)
            switchMode (false, true);
        return false;
    }

    if (command != hvnsysex::erase && command != hvnsysex::dataBlock && command != hvnsysex::verify)
        return false; // an update-mode loader knows nothing else, 0x7A included

    // blocksReceived is the index of the arriving block. A fault that stops the block, refuse for
    // example, leaves the count unchanged, so a resent block meets the same fault until
    // blockFault.count runs out. With faultyBlock 2 the third block is hit.
    if (command == hvnsysex::dataBlock && switches.faultyBlock == blocksReceived && switches.blockFault.count != 0)
    {
        fault = switches.blockFault;

        if (switches.blockFault.count > 0)
            --switches.blockFault.count;
    }
    else
    {
        fault = takeFault (command);
    }

    switch (fault.kind)
    {
    case Fault::Kind::noReply:
        return false;
    case Fault::Kind::refuse:
        reply = { hvnsysex::status, fault.status, {} };
        return true;
    case Fault::Kind::tryAgain:
        reply = { hvnsysex::status, hvnsysex::tryAgain, {} };
        return true;
    case Fault::Kind::garbage:
        reply = { command, 0, { 0x0A }, true };
        return true;
    case Fault::Kind::payload:
        reply = { command, 0, fault.payload };
        return true;
    case Fault::Kind::late:
    case Fault::Kind::none:
        break;
    }

    reply = { hvnsysex::status, hvnsysex::accepted, {} };

    if (command == hvnsysex::erase)
    {
        erased = true;
        verified = false;
        blocksReceived = 0;
        blockBytes.clear();
        return true;
    }

    if (command == hvnsysex::dataBlock)
    {
        // A block before any erase is refused and not kept.
        if (!erased)
        {
            reply.status = refusedStatus;
            return true;
        }

        blockBytes.insert (blockBytes.end(), payload.begin(), payload.end());
        ++blocksReceived;
        return true;
    }

    // Verify: the simulated image format puts the version text (16 bytes) and the word checksum of
    // all block payloads (4 bytes, most significant first) into the verify message.
    if (!erased || blocksReceived == 0)
    {
        reply.status = refusedStatus;
        return true;
    }

    // A verify payload shorter than 20 bytes keeps the current version. The version text ends at
    // the first zero byte or after 16 bytes, and a checksum mismatch answers status 3 with
    // verified left unset.
    if (payload.size() >= 20)
    {
        const auto expected = hvnsysex::readBigEndian32 (payload.data() + 16);

        if (expected != hvnsysex::crc32Words (blockBytes))
        {
            reply.status = 3;
            return true;
        }

        juce::String version;

        for (size_t i = 0; i < 16 && payload[i] != 0; ++i)
            version += juce::String::charToString ((juce::juce_wchar) payload[i]);

        pendingVersion = version;
    }
    else
    {
        pendingVersion = memory["firmwareVersion"].toString();
    }

    // The version is only pending; switchMode writes it to memory when the unit restarts into
    // normal mode.
    verified = true;
    return true;
}

void SimulatedUnit::switchMode (bool toUpdateMode, bool)
{
    // At least 1 ms keeps the two steps at distinct times; with the default 60 ms the ports go
    // after 60 ms and come back after 120 ms.
    const int delay = juce::jmax (1, switches.reenumerateDelayMs);

    postGuarded (
        [] (SimulatedUnit& u)
        {
            std::lock_guard<std::recursive_mutex> l (u.lock);
            u.removePortsLocked();
        },
        delay);

    postGuarded (
        [toUpdateMode] (SimulatedUnit& u)
        {
            std::lock_guard<std::recursive_mutex> l (u.lock);

            // Only a return to normal mode after a successful verify commits and saves the pending
            // version; otherwise the old version stays. Update state is reset either way.
            if (!toUpdateMode && u.verified)
            {
                u.memory.setProperty ("firmwareVersion", u.pendingVersion, nullptr);
                u.saveStateLocked();
            }

            u.erased = u.verified = false;
            u.blocksReceived = 0;
            u.blockBytes.clear();
            u.updateMode = toUpdateMode;

            // An unplugged unit changes mode but stays off the bus until plug lists it again.
            if (u.plugged)
                u.addPortsLocked (toUpdateMode);
        },
        2 * delay);
}
