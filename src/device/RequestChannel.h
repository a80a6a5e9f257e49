#pragma once

#include "device/DeviceDefinition.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"

#include <deque>
#include <functional>
#include <memory>

class SysExAckReceiver;

// The request channel: one operation at a time against the selected unit in normal mode. An
// operation is a queue of requests; each is sent until an acceptable answer comes (four sends,
// 300 ms apart). One reply receiver on the unit's input hands every frame to the channel, which
// knows what the request in flight expects. The channel owns its output and its receiver; nothing
// else closes them while an operation runs.
class RequestChannel
{
public:
    using Bytes = hvnlink::Bytes;
    using Result = hvnlink::WavetableResult;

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
        invalid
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

    static bool isForeground (Op op) { return op == Op::upload || op == Op::read || op == Op::settings; }

private:
    struct QueuedRequest
    {
        juce::MidiMessage request;
        juce::uint8 expectedReply = 0;
    };

    void sendFront();
    void resend();
    void advance();
    void handleReply (const Bytes& reply);
    void finish (Result result);
    bool portsKept() const { return keepPorts && keepPorts(); }
    juce::int64 now() const { return clock(); }

    MidiTransport& transport;
    hvnlink::Clock clock;

    bool busy = false;
    Op op = Op::probe;
    Handlers handlers;
    bool awaitingReply = false;
    int retries = 0;
    juce::int64 replyDeadline = 0;
    int deliveredSends = 0;      // sends of the front request that went out
    bool sendFailed = false;     // the front request's last send did not go out
    bool frameGoingOut = false;  // its last events are still being paced out
    int staleStatusReplies = 0;  // status replies still owed to requests that were sent more than once
    bool staleReplySeen = false; // one of them came in since the last send
    int pace = 0;                // bytes per second of the running operation's long frames
    std::deque<QueuedRequest> queue;
    int doneRequests = 0;
    std::function<void()> deferred;

    std::unique_ptr<MidiOutputPort> output;
    std::unique_ptr<SysExAckReceiver> receiver;
    juce::String openInput, openOutput;
    hvnlink::CallbackTimer tick;

    JUCE_DECLARE_NON_COPYABLE (RequestChannel)
};
