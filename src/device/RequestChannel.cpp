#include "device/RequestChannel.h"
#include "device/DeviceDefinition.h"
#include "device/SysEx.h"
#include "device/SysExPacing.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int channelTickMs = 50;
constexpr int maxResends = 3; // four sends in all
constexpr int wholeFramesBeforeRetry = 4;
constexpr int maxLostAgain = 2; // 4, 64, then 1,024 whole frames before a pace is tried again
constexpr size_t maxLostPaces = 32;

// Just below a pace that lost a frame: a unit whose intake stalls now and then loses frames at a pace
// it otherwise takes, and a little slower gives its buffer room for the stall.
int paceBelow (int lostPace)
{
    return juce::jmax (hvnpacing::floorPace, lostPace / 4 * 3);
}
} // namespace

RequestChannel::RequestChannel (MidiTransport& t, hvnlink::Clock c, hvnlink::TickScheduler* ticks)
    : transport (t), clock (std::move (c))
{
    tick.setScheduler (ticks);
}

RequestChannel::~RequestChannel()
{
    tick.stopTimer();
    tick.callback = nullptr;
    receiver.reset();
    output.reset();
}

RequestChannel::Result RequestChannel::open()
{
    const auto unit = target ? target() : Target{};

    if (!unit.connected)
        return Result::notConnected;

    if (isUpdateModeName (unit.deviceName))
        return Result::updateMode;

    const bool reuse = receiver != nullptr && output != nullptr && openInput == unit.input && openOutput == unit.output;

    if (!reuse)
    {
        closePorts();
        output = transport.openOutput (unit.output);

        if (output == nullptr)
            return Result::outputFailed;

        // Every frame goes to handleReply, which knows what the front request expects.
        SysExAckReceiver::ReplyFilter filter;
        filter.acceptAll = true;

        auto r = std::make_unique<SysExAckReceiver> (
            transport, filter, [] (const juce::uint8*, juce::uint8, int) {}, nullptr);
        r->onData = [this] (const Bytes& reply) { handleReply (reply); };

        if (!r->open (unit.input))
        {
            output.reset();
            return Result::inputFailed;
        }

        receiver = std::move (r);
        openInput = unit.input;
        openOutput = unit.output;
    }

    // What was learnt of a unit's answers and pace holds for that unit's later operations; another
    // unit starts afresh, at the pace a fast unit takes.
    if (unit.output != timedOutput || pace == 0)
    {
        timing.reset();
        pace = hvnpacing::fastPace;
        paceThatLost = std::numeric_limits<int>::max();
        retriedPace = 0;
        lostPaces.clear();
        wholeFrames = 0;
        timedOutput = unit.output;
    }

    output->setPace (pace);
    return Result::ok;
}

bool RequestChannel::takesRequest() const
{
    return !blocked && !runsRequest() && !hasWaiting (Priority::request);
}

bool RequestChannel::hasWaiting (Priority priority) const
{
    return std::any_of (waiting.begin(), waiting.end(),
                        [priority] (const auto& op) { return op->priority() == priority; });
}

void RequestChannel::submit (std::unique_ptr<LinkOperation> operation)
{
    if (operation->isRequest() && !takesRequest())
    {
        operation->finish (Result::busy);
        return;
    }

    // Behind every operation of its own priority or a more pressing one.
    const auto priority = operation->priority();
    const auto place = std::find_if (waiting.begin(), waiting.end(),
                                     [priority] (const auto& op) { return op->priority() > priority; });
    waiting.insert (place, std::move (operation));
    startNext();
}

void RequestChannel::startNext()
{
    while (!isBusy() && !blocked && !waiting.empty())
    {
        auto operation = std::move (waiting.front());
        waiting.erase (waiting.begin());

        if (!operation->prepare())
            continue;

        if (const auto result = open(); result != Result::ok)
        {
            operation->finish (result);
            continue;
        }

        running = std::move (operation);
        awaitingReply = false;
        retries = 0;
        doneRequests = 0;
        current.clear();
        tick.callback = [this] { onTick(); };
        tick.startTimer (channelTickMs);
        enqueue (running->start());

        if (queue.empty())
        {
            finish (Result::ok);
            return;
        }

        // Answers still owed to the last operation's last request hold the first one back (onTick).
        if (!holding)
            sendFront();
    }
}

void RequestChannel::enqueue (std::vector<LinkOperation::Request> requests)
{
    for (auto& r : requests)
    {
        auto frame = hvnsysex::buildRequest (r.command, r.payload);
        queue.push_back ({ std::move (r), std::move (frame) });
    }
}

void RequestChannel::closePorts()
{
    // Answers to frames sent on these ports never reach new ones.
    holding = false;
    held.clear();
    frameGoingOut = false;
    output.reset();
    openInput.clear();
    openOutput.clear();
    SysExAckReceiver::disposeAsync (std::move (receiver));
}

void RequestChannel::releasePortsIfIdle()
{
    if (!isBusy() && !portsKept)
        closePorts();
}

void RequestChannel::portsListed (const std::vector<UnitEntry>& listed)
{
    if (openInput.isEmpty() && openOutput.isEmpty())
        return;

    const bool stillThere = std::any_of (
        listed.begin(), listed.end(),
        [this] (const UnitEntry& u) { return u.inputIdentifier == openInput && u.outputIdentifier == openOutput; });

    if (!stillThere)
        closePorts();
}

bool RequestChannel::sendOnOpenOutput (const juce::String& outputIdentifier, const juce::MidiMessage& message)
{
    if (output == nullptr || openOutput != outputIdentifier)
        return false;

    return output->sendMessageNow (message);
}

void RequestChannel::sendFront()
{
    awaitingReply = true;
    sendFailed = true;
    frameGoingOut = false;
    replyDeadline = now();

    if (output == nullptr || queue.empty())
        return; // counts as a failed send: the next tick sends again, or ends the operation

    const auto& front = queue.front();

    if (current.sends.empty() && current.answers == 0 && current.unanswered == 0)
    {
        current.expectedReply = front.request.expectedReply;
        current.longFrame = front.frame.getRawDataSize() > hvnpacing::maxEventBytes;
    }

    int sendPace = pace;
    int burst = hvnpacing::burstFor (pace);

    if (current.unanswered > 0)
    {
        // The frame went unanswered: it may have been cut because the unit took it in too slowly, and
        // the unit may still hold what it read of it. This send starts with nothing at once, at a pace
        // the unit has been seen to take (half the last one at most), and any later send goes at the
        // floor, which every unit takes.
        const int before = current.sends.empty() ? pace : current.sends.front().pace;
        const int probed = timing.intakePace();
        sendPace = current.unanswered == 1 && probed > 0
                       ? juce::jlimit (hvnpacing::floorPace, hvnpacing::slowerPace (before), probed)
                       : hvnpacing::floorPace;
        burst = 0;
    }

    output->setPace (sendPace);
    output->setBurst (burst);

    Send send;
    send.startMs = now();
    send.bytes = front.frame.getRawDataSize();
    send.pace = sendPace;
    send.afterSilence = current.unanswered > 0;

    if (output->sendMessageNow (front.frame))
    {
        sendFailed = false;
        current.sends.push_back (send);
        // A long frame is still being paced out; its reply deadline starts once the last event is out.
        frameGoingOut = output->isSending();

        if (!frameGoingOut)
            frameOut (current);
    }
}

juce::int64 RequestChannel::arrivalOf (const Send& send) const
{
    // A unit that takes bytes at the pace they were sent at has the frame whole only this long after
    // its first byte, however much of it went out at once; after an unanswered send it may first have
    // to read what it kept of that one.
    const int bytes = send.afterSilence ? 2 * send.bytes : send.bytes;
    const auto atPace = send.startMs + (juce::int64) std::ceil (1000.0 * bytes / juce::jmax (1, send.pace));
    return juce::jmax (send.endMs, atPace);
}

void RequestChannel::frameDone (bool answered)
{
    frameGoingOut = false;
    auto& exchange = holding ? held : current;

    if (output->lastFrameFailed())
    {
        // Its tail never went out, so no answer is owed to it.
        if (!exchange.sends.empty())
            exchange.sends.pop_back();

        if (!holding)
            sendFailed = true;
    }
    else
    {
        frameOut (exchange, answered);
    }
}

void RequestChannel::frameOut (Exchange& exchange, bool answered)
{
    if (exchange.sends.empty())
        return;

    auto& last = exchange.sends.back();
    last.endMs = now();

    // An answer that comes before the tick saw the frame out says only that it went out earlier: its
    // end is put where its pace had it, so that the answer's time and the unit's intake are learnt.
    if (answered)
    {
        auto planned = last;
        planned.endMs = -1;
        last.endMs = juce::jmin (last.endMs, arrivalOf (planned));
    }

    last.arrivalMs = arrivalOf (last);

    if (&exchange == &current)
        replyDeadline = last.arrivalMs + timing.replyTimeoutMs ((int) exchange.sends.size() - 1);
}

void RequestChannel::resend()
{
    if (++retries > maxResends)
    {
        finish (sendFailed ? Result::outputFailed : Result::noValidReply);
        return;
    }

    sendFront();
}

void RequestChannel::noteAnswer (Exchange& exchange)
{
    if (exchange.answers++ > 0)
        return;

    exchange.firstAnswerMs = now();

    // Answered while its second send is still going out: the unit cannot have that one whole yet, so
    // this answers the first.
    const bool secondStillGoingOut = exchange.sends.size() == 2 && &exchange == &current && frameGoingOut &&
                                     output != nullptr && output->isSending();
    exchange.firstSendAnswered = exchange.sends.size() == 1 || secondStillGoingOut;
}

void RequestChannel::learnFrom (const Exchange& exchange)
{
    if (exchange.sends.empty())
        return;

    const auto& first = exchange.sends.front();
    bool keptUp = false;

    if (exchange.firstSendAnswered && first.arrivalMs >= 0)
    {
        timing.addAnswerTime ((double) (exchange.firstAnswerMs - first.arrivalMs), exchange.longFrame);

        // Less the unit's latency, the answer came no later than the frame could be whole at its pace:
        // the unit took it in as fast as it went out, and may take more.
        const auto intakeMs = (double) (exchange.firstAnswerMs - first.startMs) - timing.latencyMs();
        keptUp = intakeMs <= 1.02 * (double) (first.arrivalMs - first.startMs) + 1.0;

        if (exchange.longFrame)
            timing.addIntake (first.bytes, (double) (exchange.firstAnswerMs - first.startMs), keptUp);
    }

    if (!exchange.longFrame)
        return;

    // Frames that arrive whole at their first send let the pace climb back: by doubling, and at once
    // to just below a pace that lost a frame while the unit keeps up with the pace or is known to take
    // that much; to that pace itself only after a good run below it.
    // After a frame that went unanswered, and is not known to have arrived whole after all, the
    // frames after it go just below the pace that lost it, unless the unit is known to take less; never
    // slower than the send that got through.
    if (exchange.unanswered == 0 && exchange.sends.size() == 1)
    {
        ++wholeFrames;

        // A pace that lost a frame and held when it was tried again: the unit is near its limit, and the
        // climb goes on only to the next pace above that once lost a frame, after that pace's wait.
        if (first.pace == retriedPace && pace == retriedPace && paceThatLost == std::numeric_limits<int>::max())
        {
            const auto above = lostPaces.upper_bound (pace);

            if (above != lostPaces.end())
                paceThatLost = above->first;
        }

        int next = hvnpacing::fasterPace (pace);

        if (next >= paceThatLost)
        {
            const int below = paceBelow (paceThatLost);

            if (pace < below && (keptUp || timing.intakePace() >= below))
            {
                next = below;
            }
            else if (wholeFrames >= retryWait (paceThatLost))
            {
                next = paceThatLost;
                retriedPace = paceThatLost;
                paceThatLost = std::numeric_limits<int>::max();
            }
            else
            {
                next = pace;
            }
        }

        if (next != pace)
        {
            pace = next;
            wholeFrames = 0;
        }
    }
    else if (exchange.unanswered > 0 && !exchange.firstSendAnswered)
    {
        // A pace that loses a frame again soon after it was tried again is tried again sixteen times later
        // each time: every such loss costs a resend and a hold, worth many frames at the pace below. A
        // loss after a good run at a pace is taken as a passing one.
        auto& again = lostPaces[first.pace];

        if (first.pace == retriedPace && wholeFrames < wholeFramesBeforeRetry)
            again = juce::jmin (again + 1, maxLostAgain);

        if (lostPaces.size() > maxLostPaces)
            lostPaces.erase (lostPaces.begin()); // the slowest matters least: the pace climbs past it soonest

        paceThatLost = first.pace;
        retriedPace = 0;
        const int taken = juce::jmin (paceBelow (first.pace), timing.intakePace());
        pace = juce::jmin (pace, juce::jmax (exchange.sends.back().pace, taken));
        wholeFrames = 0;
    }
}

int RequestChannel::retryWait (int lostPace) const
{
    const auto found = lostPaces.find (lostPace);
    const int again = found != lostPaces.end() ? found->second : 0;
    return wholeFramesBeforeRetry << (4 * again);
}

juce::int64 RequestChannel::holdEnd() const
{
    if (held.sends.empty())
        return now();

    const auto& first = held.sends.front();
    const auto& last = held.sends.back();

    if (last.arrivalMs < 0)
        return std::numeric_limits<juce::int64>::max(); // still going out

    const auto margin = (juce::int64) std::ceil (timing.marginMs());
    const auto latest = last.arrivalMs + hvnlink::LinkTiming::maxReplyTimeoutMs;
    const auto firstLatency = held.firstAnswerMs - first.arrivalMs;
    juce::int64 end;

    if (held.firstSendAnswered || !timing.hasAnswerTimes())
    {
        // The later sends' answers come as late as the first send's did (or, when the answer heard may
        // have been the first send's, would come so).
        end = last.arrivalMs + firstLatency + margin;
    }
    else
    {
        // The unit's usual answer time is known: an answer to the last send comes about that long after
        // it was in the unit, and no earlier than the one already heard.
        end = juce::jmax (held.firstAnswerMs, last.arrivalMs + (juce::int64) timing.smoothedMs()) + margin;
    }

    return juce::jmin (end, latest);
}

void RequestChannel::endHold()
{
    holding = false;

    // Every send drew its answer, in order: the first one heard was the first send's.
    if (held.answers >= (int) held.sends.size())
        held.firstSendAnswered = true;

    learnFrom (held);
    held.clear();

    if (isBusy() && !awaitingReply && !queue.empty())
    {
        current.clear();
        sendFront();
    }
}

bool RequestChannel::isHeldAnswer (const Bytes& reply) const
{
    return reply[0] == hvnsysex::status || reply[0] == held.expectedReply;
}

void RequestChannel::advance()
{
    awaitingReply = false;
    retries = 0;

    if ((int) current.sends.size() > current.answers)
    {
        // The request went out more than once and not every send has been answered: the next request
        // waits until the rest of the answers have come or are no longer to be expected (onTick).
        held = std::move (current);
        holding = true;
    }
    else
    {
        learnFrom (current);
    }

    current.clear();
    ++doneRequests;

    if (!queue.empty())
    {
        const auto answered = std::move (queue.front().request);
        queue.pop_front();

        // Requests an answer adds (the chunks of a read) count from then on.
        running->onAnswered (answered, doneRequests, doneRequests + (int) queue.size());
    }

    if (queue.empty())
        finish (Result::ok);
    else if (!holding)
        sendFront();
}

void RequestChannel::onTick()
{
    if (!isBusy())
        return;

    if (output == nullptr || output->isGone())
    {
        finish (Result::outputFailed);
        return;
    }

    if (frameGoingOut)
    {
        if (output->isSending())
            return;

        frameDone (false);
    }

    if (holding)
    {
        if (held.answers >= (int) held.sends.size() || now() > holdEnd())
            endHold();

        return;
    }

    if (!awaitingReply)
        return;

    if (sendFailed)
    {
        resend();
    }
    else if (now() > replyDeadline)
    {
        ++current.unanswered;
        resend();
    }
}

void RequestChannel::handleReply (const Bytes& reply)
{
    if (reply.size() < 2)
        return;

    if (frameGoingOut && output != nullptr && !output->isSending())
        frameDone (true);

    // While held back, the next request has not gone out: an answer of the held request's kind is one
    // of those it still owes.
    if (holding && isHeldAnswer (reply))
    {
        ++held.answers;

        if (held.answers >= (int) held.sends.size() && !frameGoingOut)
            endHold();

        return;
    }

    if (!isBusy() || !awaitingReply || queue.empty())
        return;

    const auto command = reply[0];
    const auto expected = queue.front().request.expectedReply;

    if (command == hvnsysex::status)
    {
        const auto statusByte = reply[1];

        if (statusByte == hvnsysex::accepted)
        {
            if (expected == hvnsysex::status)
            {
                noteAnswer (current);
                advance();
            }
        }
        else if (statusByte == hvnsysex::tryAgain)
        {
            noteAnswer (current);
            resend();
        }
        else
        {
            finish (Result::rejected);
        }

        return;
    }

    if (command != expected)
        return;

    if (reply.size() % 2 != 0)
    {
        noteAnswer (current);
        resend();
        return;
    }

    const auto payload = hvnsysex::unpackNibbles (reply.data() + 2, reply.size() - 2);
    std::vector<LinkOperation::Request> more;
    const auto verdict = running->onReply (queue.front().request, payload, more);

    if (verdict == Verdict::stale)
        return;

    enqueue (std::move (more));

    noteAnswer (current);

    if (verdict == Verdict::accepted)
        advance();
    else
        resend();
}

void RequestChannel::finish (Result result)
{
    tick.stopTimer();
    awaitingReply = false;
    queue.clear();
    current.clear();
    auto operation = std::move (running);

    // Ports that failed are not kept for the next operation: a unit plugged back in under the same
    // identifier needs fresh ones.
    const bool linkFailed =
        result == Result::outputFailed || result == Result::inputFailed || result == Result::noValidReply;

    if (linkFailed || !portsKept)
        closePorts();

    if (operation != nullptr)
        operation->finish (result);

    startNext();
}

void RequestChannel::block()
{
    blocked = true;
    tick.stopTimer();
    awaitingReply = false;
    queue.clear();
    running.reset();
    waiting.clear();
    closePorts();
}

void RequestChannel::unblock()
{
    blocked = false;
    startNext();
}
