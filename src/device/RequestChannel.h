#pragma once

#include "device/DeviceDefinition.h"
#include "device/LinkOperation.h"
#include "device/LinkTiming.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

class SysExAckReceiver;

// The request channel: one operation at a time against the selected unit in normal mode. An
// operation (LinkOperation) is a list of requests; each is sent until an acceptable answer comes, four
// sends at most. The first request waits 300 ms for its answer once it is in the unit; later ones wait
// what the unit's answers have taught (LinkTiming), never less. One reply receiver on the unit's input
// hands every frame to the channel, which knows what the request in flight expects. The channel owns
// its output and its receiver; nothing else closes them while an operation runs. It knows nothing of
// what the requests mean.
//
// A request that was sent more than once may draw more than one answer, and status answers do not
// say which request they belong to. So after such a request the next one is held back until the
// owed answers have come, or until they are no longer to be expected: no answer can then be taken
// for the next request's, and none costs it a resend.
//
// Operations are run from one queue, in this order:
//   1. urgent (a preview step): the unit is playing something that must not stall;
//   2. request (settings, upload, read): someone waits on it. At most one runs or waits: another is
//      refused as busy. One that finds the channel taken by other work waits for it;
//   3. background (the firmware-version probe, the controls watch): the program's own.
// Within a priority, first come, first run. The operation running is never interrupted, except by a
// firmware update, which takes the unit: the channel is then blocked, refuses requests and holds
// everything else until it is unblocked.
class RequestChannel
{
public:
    using Bytes = hvnlink::Bytes;
    using Result = hvnlink::LinkResult;
    using Priority = LinkOperation::Priority;
    using Verdict = LinkOperation::Verdict;

    // The unit the channel talks to: the selected one, as the registry publishes it.
    struct Target
    {
        bool connected = false;
        juce::String deviceName, input, output;
    };

    RequestChannel (MidiTransport& transport, hvnlink::Clock clock, hvnlink::TickScheduler* ticks = nullptr);
    ~RequestChannel();

    // Where the selected unit is found; set by the owner before the first operation.
    std::function<Target()> target;

    // Runs the operation now when the channel is free, or queues it; a request finds its refusal
    // (busy) here. When its turn comes, the channel checks the unit, opens (or reuses) its ports and
    // starts the operation, or finishes it with why it could not (notConnected, updateMode,
    // outputFailed, inputFailed).
    void submit (std::unique_ptr<LinkOperation> operation);
    // Whether submit would take a request now (it would otherwise be refused as busy).
    bool takesRequest() const;

    bool isBusy() const { return running != nullptr; }
    bool runsRequest() const { return running != nullptr && running->isRequest(); }
    bool runsBackground() const { return running != nullptr && !running->isRequest(); }
    bool hasWaiting (Priority priority) const;

    // A firmware update takes the unit: the operation in flight and those waiting are dropped without
    // their completion, and the channel opens for nothing until it is unblocked.
    void block();
    void unblock();
    bool isBlocked() const { return blocked; }

    // Whether the ports stay open after an operation (a preview plays, the controls are watched).
    void keepPorts (bool keep) { portsKept = keep; }

    // Closes the ports unless an operation runs on them or they are kept (keepPorts).
    void releasePortsIfIdle();

    // After a port scan: a unit no longer listed takes the channel's ports with it, so that a unit
    // plugged back in under the same identifier gets fresh ones. An operation still running ends at
    // its next tick, finding no output (outputFailed).
    void portsListed (const std::vector<UnitEntry>& listed);

    // The output in use; null while the ports are closed.
    const MidiOutputPort* getOutput() const { return output.get(); }

    // Sends once on the channel's open output when it leads to `outputIdentifier`.
    bool sendOnOpenOutput (const juce::String& outputIdentifier, const juce::MidiMessage& message);

    // The 50 ms tick: resends the request in flight after its deadline.
    void onTick();

    // What the channel has learnt of the unit's answers (kept while the unit stays the same).
    const hvnlink::LinkTiming& getTiming() const { return timing; }
    // The pace the next long frame starts at, in bytes per second.
    int getPace() const { return pace; }

private:
    struct QueuedRequest
    {
        LinkOperation::Request request;
        juce::MidiMessage frame;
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

    Result open();
    void startNext();
    void enqueue (std::vector<LinkOperation::Request> requests);
    void closePorts();
    void sendFront();
    void resend();
    void advance();
    void handleReply (const Bytes& reply);
    void finish (Result result);
    juce::int64 now() const { return clock(); }

    void noteAnswer (Exchange& exchange);
    void frameDone (bool answered); // the frame going out is out (or failed)
    void frameOut (Exchange& exchange, bool answered = false);
    juce::int64 arrivalOf (const Send& send) const;
    juce::int64 holdEnd() const;
    void endHold();
    void learnFrom (const Exchange& exchange);
    int retryWait (int lostPace) const; // whole frames before a pace that lost a frame is tried again
    bool isHeldAnswer (const Bytes& reply) const;

    MidiTransport& transport;
    hvnlink::Clock clock;

    std::unique_ptr<LinkOperation> running;
    std::vector<std::unique_ptr<LinkOperation>> waiting; // in the order they run
    bool blocked = false;
    bool portsKept = false;
    bool awaitingReply = false;
    int retries = 0;
    juce::int64 replyDeadline = 0;
    bool sendFailed = false;    // the front request's last send did not go out
    bool frameGoingOut = false; // its last events are still being paced out
    Exchange current;           // the front request's
    Exchange held;              // a request sent more than once whose owed answers may still come
    bool holding = false;
    hvnlink::LinkTiming timing;
    juce::String timedOutput;     // the unit `timing` and `pace` belong to
    int pace = 0;                 // bytes per second at which long frames start
    int paceThatLost = 0;         // the last pace a frame was lost at; climbing back to it waits
    int wholeFrames = 0;          // frames answered at their first send since the pace last changed
    int retriedPace = 0;          // a pace that lost a frame and was then tried again
    std::map<int, int> lostPaces; // every pace that lost a frame: how often it lost one again once tried again
    std::deque<QueuedRequest> queue;
    int doneRequests = 0;

    std::unique_ptr<MidiOutputPort> output;
    std::unique_ptr<SysExAckReceiver> receiver;
    juce::String openInput, openOutput;
    hvnlink::CallbackTimer tick;

    JUCE_DECLARE_NON_COPYABLE (RequestChannel)
};
