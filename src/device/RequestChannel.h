#pragma once

#include "device/DeviceDefinition.h"
#include "device/LinkTiming.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"

#include <deque>
#include <functional>
#include <memory>

class SysExAckReceiver;

// The request channel: one operation at a time against the selected unit in normal mode. An
// operation is a queue of requests; each is sent until an acceptable answer comes, four sends at
// most. The first request waits 300 ms for its answer once it is in the unit; later ones wait what
// the unit's answers have taught (LinkTiming), never less. One reply receiver on the unit's input
// hands every frame to the channel, which knows what the request in flight expects. The channel owns
// its output and its receiver; nothing else closes them while an operation runs.
//
// A request that was sent more than once may draw more than one answer, and status answers do not
// say which request they belong to. So after such a request the next one is held back until the
// owed answers have come, or until they are no longer to be expected: no answer can then be taken
// for the next request's, and none costs it a resend.
class RequestChannel
{
public:
    using Bytes = hvnlink::Bytes;
    using Result = hvnlink::LinkResult;

    enum class Op
    {
        upload = 0,
        read = 1,
        preview = 2,
        watchControls = 3,
        settings = 4,
        probe = 6
    };

    enum class Verdict
    {
        accepted,
        invalid,
        stale // an answer to an earlier request (e.g. a chunk asked for before): ignored
    };

    // The unit the channel talks to: the selected one, as the registry publishes it.
    struct Target
    {
        bool connected = false;
        juce::String deviceName, input, output;
    };

    // What an operation does with its replies and its end.
    struct Handlers
    {
        // An echoed reply of the expected command, with its decoded payload.
        std::function<Verdict (juce::uint8 command, const Bytes& payload)> onReply;
        // After each answered request: the share of the operation's requests answered so far.
        std::function<void (float)> onProgress;
        // Called once, after the ports were let go (unless kept) and before the channel looks for
        // its next work.
        std::function<void (Result)> onFinish;
    };

    RequestChannel (MidiTransport& transport, hvnlink::Clock clock, hvnlink::TickScheduler* ticks = nullptr);
    ~RequestChannel();

    // Set by the owner before the first operation.
    std::function<Target()> target;
    std::function<bool()> blocked;        // the unit is taken by a firmware update
    std::function<bool()> keepPorts;      // the ports stay open after an operation (watch, preview)
    std::function<bool()> backgroundWork; // starts pending preview work; true when it was handled
    std::function<void()> idleWork;       // runs when nothing else waits (the firmware-version probe)

    // Opens the channel for an operation: checks the unit, opens (or reuses) its ports and starts
    // the tick. On `ok` the caller enqueues its requests and calls run().
    Result wtBegin();
    void enqueue (juce::uint8 command, const Bytes& payload, juce::uint8 expectedReply);
    void run (Op op, Handlers handlers);

    bool isBusy() const { return busy; }
    // A firmware update holds the unit: the channel opens for nothing.
    bool isBlocked() const { return blocked && blocked(); }
    Op getOp() const { return op; }
    bool heldForeground() const { return busy && isForeground (op); }
    bool heldBackground() const { return busy && !isForeground (op); }

    // The one-slot deferral of a request that found the channel held by background work. False
    // (nothing kept) when the slot is taken or a firmware update holds the unit.
    bool defer (std::function<void()> request);
    bool hasDeferred() const { return deferred != nullptr; }

    // Runs waiting work while the channel is free: preview work first, then the deferred
    // request, then the idle work.
    void service();

    // A firmware update takes the unit: the operation in flight is dropped without its completion.
    void abort();

    // Closes the ports; the caller makes sure no operation runs.
    void wtClosePorts();
    // Closes the ports unless an operation runs on them or the owner keeps them (keepPorts).
    void releasePortsIfIdle();

    // After a port scan: a unit no longer listed takes the channel's ports with it, so that a unit
    // plugged back in under the same identifier gets fresh ones. An operation still running ends at
    // its next tick, finding no output (outputFailed).
    void portsListed (const std::vector<UnitEntry>& listed);

    // The output in use; null while the ports are closed.
    const MidiOutputPort* getOutput() const { return output.get(); }

    // Sends once on the channel's open output when it leads to `outputIdentifier`.
    bool sendOnOpenOutput (const juce::String& outputIdentifier, const juce::MidiMessage& message);

    // The request in flight; null when none.
    const juce::MidiMessage* frontRequest() const;

    // The 50 ms tick: resends the request in flight after its deadline.
    void onTick();

    // What the channel has learnt of the unit's answers (kept while the unit stays the same).
    const hvnlink::LinkTiming& getTiming() const { return timing; }
    // The pace the next long frame starts at, in bytes per second.
    int getPace() const { return pace; }

    static bool isForeground (Op op) { return op == Op::upload || op == Op::read || op == Op::settings; }

private:
    struct QueuedRequest
    {
        juce::MidiMessage request;
        juce::uint8 expectedReply = 0;
    };

    // One send of a request that went out (or is going out) whole.
    struct Send
    {
        juce::int64 startMs = 0;
        juce::int64 endMs = -1;     // its last event went out; -1 while it is being paced out
        juce::int64 arrivalMs = -1; // when the unit can have it whole, at the pace it went at
        int bytes = 0;
        int pace = 0;
        bool afterSilence = false; // sent again after a send that drew no answer
    };

    // The sends of one request and the answers they drew.
    struct Exchange
    {
        std::vector<Send> sends;
        int unanswered = 0;             // sends that met their deadline without an answer
        int answers = 0;                // answers heard, whatever they said
        juce::int64 firstAnswerMs = -1; //
        bool firstSendAnswered = false; // the first answer is known to be the first send's
        juce::uint8 expectedReply = 0;
        bool longFrame = false; // paced out, so its pace matters

        void clear() { *this = {}; }
    };

    void sendFront();
    void resend();
    void advance();
    void handleReply (const Bytes& reply);
    void finish (Result result);
    bool portsKept() const { return keepPorts && keepPorts(); }
    juce::int64 now() const { return clock(); }

    void noteAnswer (Exchange& exchange);
    void frameDone (bool answered); // the frame going out is out (or failed)
    void frameOut (Exchange& exchange, bool answered = false);
    juce::int64 arrivalOf (const Send& send) const;
    juce::int64 holdEnd() const;
    void endHold();
    void learnFrom (const Exchange& exchange);
    bool isHeldAnswer (const Bytes& reply) const;

    MidiTransport& transport;
    hvnlink::Clock clock;

    bool busy = false;
    Op op = Op::probe;
    Handlers handlers;
    bool awaitingReply = false;
    int retries = 0;
    juce::int64 replyDeadline = 0;
    bool sendFailed = false;    // the front request's last send did not go out
    bool frameGoingOut = false; // its last events are still being paced out
    Exchange current;           // the front request's
    Exchange held;              // a request sent more than once whose owed answers may still come
    bool holding = false;
    hvnlink::LinkTiming timing;
    juce::String timedOutput; // the unit `timing` and `pace` belong to
    int pace = 0;             // bytes per second at which long frames start
    int paceThatLost = 0;     // the last pace a frame was lost at; climbing back to it waits
    int wholeFrames = 0;      // frames answered at their first send since the pace last changed
    int retryAfter = 0;       // whole frames before a pace that lost a frame is tried again
    int retriedPace = 0;      // a pace that lost a frame and was then tried again
    std::deque<QueuedRequest> queue;
    int doneRequests = 0;
    std::function<void()> deferred;

    std::unique_ptr<MidiOutputPort> output;
    std::unique_ptr<SysExAckReceiver> receiver;
    juce::String openInput, openOutput;
    hvnlink::CallbackTimer tick;

    JUCE_DECLARE_NON_COPYABLE (RequestChannel)
};
