#pragma once

#include "device/DeviceDefinition.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"

#include <memory>
#include <vector>

class SysExAckReceiver;

// The firmware update: reboot the unit into update mode, erase, send the data blocks one by one
// against acknowledgements, verify, restart, and wait for the unit to come back. It has its own
// ports, its own state and its own 200 ms tick; nothing else closes its ports while it runs.
class FirmwareUpdater
{
public:
    using Result = hvnlink::FirmwareResult;
    using Phase = hvnlink::FirmwarePhase;
    using ProgressCallback = std::function<void (float)>;
    using Done = std::function<void (Result)>;
    using PhaseCallback = std::function<void (Phase)>;

    enum class State
    {
        idle,
        rebooting,
        erasing,
        uploading,
        restarting
    };

    // The unit to update, as the registry publishes it.
    struct Unit
    {
        bool connected = false;
        juce::String model, input, output;
    };

    // `listPorts` lists the plugged units as they are now.
    FirmwareUpdater (MidiTransport& transport, hvnlink::Clock clock, std::function<std::vector<UnitEntry>()> listPorts,
                     hvnlink::TickScheduler* ticks = nullptr);
    ~FirmwareUpdater();

    // Called when an update has ended, before its done callback, with the input of the unit that
    // should be selected now (empty when none): the owner rescans and resumes its watch here.
    std::function<void (const juce::String& reselectInput)> onEnded;

    void start (const juce::File& firmwareFile, const Unit& unit, ProgressCallback progress, Done done,
                PhaseCallback phase);

    bool isRunning() const { return state != State::idle; }
    State getState() const { return state; }

    // The 200 ms tick: finds the unit's update-mode or normal port, watches the deadlines.
    void fwOnTick();

    static bool fwIsBlock (const juce::MidiMessage& message);
    static bool fwIsVerify (const juce::MidiMessage& message);

private:
    void endFirmware (Result result);
    bool fwSendEnterUpdateMode (const juce::String& outputIdentifier);
    // Sends one command on a port opened for it alone, waiting for no answer; false when it did not
    // go out.
    bool fwSendWithoutAnswer (const juce::String& outputIdentifier, juce::uint8 command);
    void fwPhaseChanged (Phase phase);
    void fwResolveBootloaderAndErase();
    void fwDisposeAckReceiverAsync();
    void fwHandleAck (int status);
    void fwSendNext();
    void fwRestart();
    bool send (const juce::MidiMessage& message); // false when it did not go out
    bool fwIsOurUpdatePort (const UnitEntry& unit) const;
    bool fwIsOurNormalPort (const UnitEntry& unit) const;
    juce::int64 now() const { return clock(); }

    MidiTransport& transport;
    hvnlink::Clock clock;
    std::function<std::vector<UnitEntry>()> listPorts;

    State state = State::idle;
    juce::String fwModel;
    juce::String normalInput, normalOutput, updateInput, updateOutput, reselectInput;
    // The USB port the unit sits in, when the transport knows it: its update-mode ports come up
    // in the same one.
    juce::String normalPath;
    // Ports of other units of the same model listed at the start, so that neither a unit that already
    // waited in update mode nor one that never left normal mode is taken for the unit being updated.
    juce::StringArray fwOtherNormalInputs, fwOtherUpdateInputs;
    std::vector<juce::MidiMessage> fwMessages;
    int nextMessage = 0;
    int dataBlockCount = 0;
    int blocksAcked = 0;
    int blockRetries = 0;
    bool awaitingAck = false;
    juce::int64 lastCommandTime = 0;
    int commandRepeats = 0;
    juce::int64 fwDeadline = 0;
    hvnlink::CallbackTimer fwTick;
    std::unique_ptr<MidiOutputPort> output;
    std::unique_ptr<SysExAckReceiver> fwReceiver;
    ProgressCallback fwProgress;
    Done fwDone;
    PhaseCallback fwPhase;

    JUCE_DECLARE_NON_COPYABLE (FirmwareUpdater)
};
