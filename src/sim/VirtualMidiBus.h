#pragma once

#include "device/MidiTransport.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// An in-process MIDI "sequencer" for simulated units. The host side sees it as a MidiTransport;
// the unit side adds and removes ports and sends replies. Everything a unit does and every delivery
// to an open host input runs on the bus's own thread, like a real MIDI input thread.
class VirtualMidiBus : public MidiTransport
{
public:
    // Called on the bus thread with a message the host sent to a unit's port.
    using UnitHandler = std::function<void (const juce::MidiMessage&)>;

    VirtualMidiBus();
    ~VirtualMidiBus() override;

    // A host input (the unit's outgoing port) and a host output (its incoming port). Listing order
    // is the order of addition. `owner` tags the work the bus runs for that unit (see cancel()).
    void addInput (const juce::String& name, const juce::String& identifier);
    void addOutput (const juce::String& name, const juce::String& identifier, UnitHandler handler,
                    const void* owner = nullptr);
    void removeInput (const juce::String& identifier);
    void removeOutput (const juce::String& identifier);

    // The USB port path reported for a unit's input; it outlives the port, as a socket does.
    void setPortPath (const juce::String& identifier, const juce::String& path);
    juce::String getPortPath (const juce::String& inputIdentifier) override;

    // Delivers a message to every started host input opened on `inputIdentifier`, after the delay.
    void sendToHost (const juce::String& inputIdentifier, const juce::MidiMessage& message, int delayMs = 0,
                     const void* owner = nullptr);

    // What the link to a unit's port does wrong, the way a kernel's MIDI path can: events longer than
    // `maxEventBytes` are dropped without a word (0: no limit), the frames whose 0-based numbers are
    // in `dropFrames` (counted over everything the host sends to that port) never arrive, and the
    // next `failedWrites` events are refused, so the host's send reports a failure.
    // A slow unit takes in only `intakeBytesPerMs` bytes per millisecond (0: all at once); what it has
    // not taken in yet waits in an input buffer of `bufferBytes` (0: unlimited), and what does not fit
    // there is lost, as the kernel loses it, so the frame it belongs to arrives cut short. Such a unit
    // may also stall: as every `stallEveryFrames`th frame begins, it takes nothing in for `stallMs`.
    struct LinkFaults
    {
        int maxEventBytes = 0;
        std::set<int> dropFrames;
        int failedWrites = 0;
        int intakeBytesPerMs = 0;
        int bufferBytes = 0;
        int stallEveryFrames = 0;
        int stallMs = 0;
    };

    void setLinkFaults (const juce::String& outputIdentifier, LinkFaults faults);
    int getFramesSentTo (const juce::String& outputIdentifier) const;        // frames begun on that link so far
    juce::int64 getBytesLostTo (const juce::String& outputIdentifier) const; // lost at a full input buffer

    // Runs an action on the bus thread after the delay.
    void post (std::function<void()> action, int delayMs = 0, const void* owner = nullptr);

    // Drops queued work of the owner and waits for the owner's running action to end.
    void cancel (const void* owner);

    // Blocks until every action due now or earlier has run (not the delayed ones). On a given clock
    // it also sends what the host outputs' pacing has due, and repeats until nothing more is due.
    void flush();

    // Milliseconds. From now on the bus's delays, and the pacing of outputs opened after this, follow
    // `clock` instead of real time: what falls due as the clock moves runs at the next flush(). Tests
    // hand in their own clock so that simulated units keep time with the protocol they drive.
    void useClock (std::function<juce::int64()> clock);

    // For tests.
    int getInputOpenCount() const;  // successful openInput calls so far
    int getOutputOpenCount() const; // successful openOutput calls so far
    int getOpenInputs() const;      // host inputs open right now
    int getOpenOutputs() const;     // host outputs open right now

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::String& identifier,
                                              juce::MidiInputCallback* callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& identifier) override;

private:
    struct Action
    {
        juce::int64 due; // microseconds on nowUs()'s scale
        juce::uint64 sequence;
        const void* owner;
        std::function<void()> run;
    };

    struct OutputPort
    {
        juce::String name, identifier;
        UnitHandler handler;
        const void* owner = nullptr;
    };

    struct OpenInput
    {
        juce::String identifier;
        juce::MidiInputCallback* callback = nullptr;
        bool started = false;
    };

    class HostInput;
    class HostOutput;

    juce::int64 nowUs() const; // call with queueLock held
    void runDueActions();
    void threadLoop();
    void deliverToHost (const juce::String& identifier, const juce::MidiMessage& message);
    hvnpacing::PacedSender::WriteResult sendEventFromHost (const juce::String& identifier, const juce::uint8* data,
                                                           int size);
    void receiveEvent (const juce::String& identifier, const std::vector<juce::uint8>& event, const void* owner);
    void takeIn (const juce::String& identifier, const void* owner);
    void deliverToUnit (const juce::String& identifier, const std::vector<juce::MidiMessage>& complete);
    juce::int64 currentUs(); // nowUs() under queueLock
    void setStarted (int token, bool started);
    void closeInput (int token);
    void closeOutputPort();

    // The unit end of a link: what it has of the frame coming in, and the link's faults.
    struct Link
    {
        LinkFaults faults;
        int frames = 0;
        bool dropping = false; // the rest of a dropped frame
        bool inSysEx = false;
        std::vector<juce::uint8> frame;
        std::deque<juce::uint8> buffered; // what a slow unit has not taken in yet
        double takenUpToUs = 0.0;         // when it took in its last byte
        juce::int64 lostBytes = 0;

        // The unit's MIDI parser: collects bytes into frames; a frame cut short by a status byte or a
        // new F0 is dropped.
        void parse (const juce::uint8* data, size_t size, std::vector<juce::MidiMessage>& complete);
    };

    mutable std::mutex linksLock;
    std::map<juce::String, Link> links;

    mutable std::mutex portsLock;
    std::vector<juce::MidiDeviceInfo> inputs;
    std::vector<OutputPort> outputs;
    std::map<juce::String, juce::String> portPaths;
    int inputOpens = 0, outputOpens = 0, openOutputs = 0;

    // Held while a message is handed to host callbacks, so that stopping an input waits for it.
    mutable std::mutex deliveryLock;
    std::map<int, OpenInput> openInputs;
    int nextToken = 1;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::vector<Action> queue; // kept as a heap ordered by (due, sequence)
    juce::uint64 nextSequence = 0;
    const void* runningOwner = nullptr;
    bool running = false;
    bool quit = false;
    std::thread::id busThreadId;
    std::function<juce::int64()> clock; // guarded by queueLock; empty: real time

    // Outputs that pace on the bus's clock, so flush() can send what they have due.
    std::mutex hostOutputsLock;
    std::set<HostOutput*> hostOutputs;

    std::thread thread;
};
