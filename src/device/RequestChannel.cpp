#include "device/RequestChannel.h"
#include "device/DeviceDefinition.h"
#include "device/SysEx.h"
#include "device/SysExPacing.h"

namespace
{
constexpr int channelTickMs = 50;
constexpr int replyTimeoutMs = 300;
constexpr int maxResends = 3; // four sends in all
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

RequestChannel::Result RequestChannel::wtBegin()
{
    if (busy || isBlocked())
        return Result::busy;

    const auto unit = target ? target() : Target{};

    if (!unit.connected)
        return Result::notConnected;

    if (isUpdateModeName (unit.deviceName))
        return Result::updateMode;

    const bool reuse = receiver != nullptr && output != nullptr && openInput == unit.input && openOutput == unit.output;

    if (!reuse)
    {
        wtClosePorts();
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
        staleStatusReplies = 0; // replies to frames sent on the old ports never reach the new ones
    }

    // Every operation starts at the pace a fast unit takes; unanswered frames slow it down (resend).
    pace = hvnpacing::fastPace;
    output->setPace (pace);
    busy = true;
    awaitingReply = false;
    retries = 0;
    doneRequests = 0;
    handlers = {};
    tick.callback = [this] { onTick(); };
    tick.startTimer (channelTickMs);
    return Result::ok;
}

void RequestChannel::enqueue (juce::uint8 command, const Bytes& payload, juce::uint8 expectedReply)
{
    queue.push_back ({ hvnsysex::buildRequest (command, payload), expectedReply });
}

void RequestChannel::run (Op newOp, Handlers newHandlers)
{
    jassert (busy);
    op = newOp;
    handlers = std::move (newHandlers);
    deliveredSends = 0;
    sendFront();
}

void RequestChannel::wtClosePorts()
{
    output.reset();
    openInput.clear();
    openOutput.clear();
    SysExAckReceiver::disposeAsync (std::move (receiver));
}

void RequestChannel::releasePortsIfIdle()
{
    if (!busy && !portsKept())
        wtClosePorts();
}

void RequestChannel::portsListed (const std::vector<UnitEntry>& listed)
{
    if (openInput.isEmpty() && openOutput.isEmpty())
        return;

    const bool stillThere = std::any_of (
        listed.begin(), listed.end(),
        [this] (const UnitEntry& u) { return u.inputIdentifier == openInput && u.outputIdentifier == openOutput; });

    if (!stillThere)
        wtClosePorts();
}

bool RequestChannel::sendOnOpenOutput (const juce::String& outputIdentifier, const juce::MidiMessage& message)
{
    if (output == nullptr || openOutput != outputIdentifier)
        return false;

    return output->sendMessageNow (message);
}

const juce::MidiMessage* RequestChannel::frontRequest() const
{
    return queue.empty() ? nullptr : &queue.front().request;
}

void RequestChannel::sendFront()
{
    awaitingReply = true;
    replyDeadline = now() + replyTimeoutMs;
    sendFailed = true;
    frameGoingOut = false;
    staleReplySeen = false;

    if (output != nullptr && !queue.empty() && output->sendMessageNow (queue.front().request))
    {
        sendFailed = false;
        ++deliveredSends;
        // A long frame is still being paced out; its reply deadline starts once the last event is out.
        frameGoingOut = output->isSending();
    }

    // A send that failed counts as a failed attempt at once: the next tick sends again, or ends the
    // operation when the port has gone.
}

void RequestChannel::resend()
{
    // A frame that went out but drew no proper answer may have been too fast for the unit: the rest
    // of the operation goes at half the pace, down to what any USB MIDI unit takes. Not so when a
    // status reply came meanwhile and was set aside as owed to an earlier request: the unit is
    // taking frames, and that reply may well have been this one's.
    if (!sendFailed && !staleReplySeen && output != nullptr)
    {
        pace = hvnpacing::slowerPace (pace);
        output->setPace (pace);
    }

    if (++retries > maxResends)
    {
        finish (sendFailed ? Result::outputFailed : Result::noValidReply);
        return;
    }

    sendFront();
}

void RequestChannel::advance()
{
    awaitingReply = false;
    retries = 0;

    // A request sent n times may still draw n - 1 status replies meant for it; taken for the answers
    // to the next requests, they would confirm frames the unit never got.
    if (!queue.empty() && queue.front().expectedReply == hvnsysex::status)
        staleStatusReplies += juce::jmax (0, deliveredSends - 1);

    deliveredSends = 0;

    if (!queue.empty())
        queue.pop_front();

    ++doneRequests;

    // Requests an answer adds (the chunks of a read) count from then on.
    if (handlers.onProgress)
        handlers.onProgress ((float) doneRequests / (float) (doneRequests + (int) queue.size()));

    if (queue.empty())
        finish (Result::ok);
    else
        sendFront();
}

void RequestChannel::onTick()
{
    if (!busy || !awaitingReply)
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

        frameGoingOut = false;
        sendFailed = output->lastFrameFailed();
        replyDeadline = now() + replyTimeoutMs;

        if (sendFailed && deliveredSends > 0)
            --deliveredSends; // its tail never went out, so no reply is owed to it
    }

    if (sendFailed || now() > replyDeadline)
        resend();
}

void RequestChannel::handleReply (const Bytes& reply)
{
    if (reply.size() >= 2 && reply[0] == hvnsysex::status && staleStatusReplies > 0)
    {
        --staleStatusReplies;
        staleReplySeen = true;
        return;
    }

    if (!busy || !awaitingReply || reply.size() < 2 || queue.empty())
        return;

    const auto command = reply[0];
    const auto expected = queue.front().expectedReply;

    if (command == hvnsysex::status)
    {
        const auto statusByte = reply[1];

        if (statusByte == hvnsysex::accepted)
        {
            if (expected == hvnsysex::status)
                advance();
        }
        else if (statusByte == hvnsysex::tryAgain)
        {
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
        resend();
        return;
    }

    const auto payload = hvnsysex::unpackNibbles (reply.data() + 2, reply.size() - 2);
    const auto verdict = handlers.onReply ? handlers.onReply (command, payload) : Verdict::invalid;

    if (verdict == Verdict::accepted)
        advance();
    else
        resend();
}

void RequestChannel::finish (Result result)
{
    tick.stopTimer();
    busy = false;
    awaitingReply = false;
    queue.clear();

    // Ports that failed are not kept for the next operation: a unit plugged back in under the same
    // identifier needs fresh ones.
    const bool linkFailed =
        result == Result::outputFailed || result == Result::inputFailed || result == Result::noValidReply;

    if (linkFailed || !portsKept())
        wtClosePorts();

    auto done = std::move (handlers.onFinish);
    handlers = {};

    if (done)
        done (result);

    service();
}

bool RequestChannel::defer (std::function<void()> request)
{
    if (deferred != nullptr || isBlocked())
        return false;

    deferred = std::move (request);
    return true;
}

void RequestChannel::service()
{
    if (busy || isBlocked())
        return;

    if (backgroundWork && backgroundWork())
        return;

    if (deferred != nullptr)
    {
        auto request = std::move (deferred);
        deferred = nullptr;
        request();
    }

    if (idleWork)
        idleWork();
}

void RequestChannel::abort()
{
    tick.stopTimer();
    busy = false;
    awaitingReply = false;
    queue.clear();
    handlers = {};
    wtClosePorts();
}
