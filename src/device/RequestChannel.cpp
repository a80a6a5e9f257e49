#include "device/RequestChannel.h"
#include "device/DeviceDefinition.h"
#include "device/SysEx.h"

namespace
{
constexpr int channelTickMs = 50;
constexpr int replyTimeoutMs = 300;
constexpr int maxResends = 3; // four sends in all
} // namespace

RequestChannel::RequestChannel (MidiTransport& t, hvnlink::Clock c) : transport (t), clock (std::move (c)) {}

RequestChannel::~RequestChannel()
{
    tick.stopTimer();
    tick.callback = nullptr;
    receiver.reset();
    output.reset();
}

RequestChannel::Result RequestChannel::wtBegin()
{
    if (busy || (blocked && blocked()))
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
    }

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
    if (!busy)
        wtClosePorts();
}

bool RequestChannel::sendOnOpenOutput (const juce::String& outputIdentifier, const juce::MidiMessage& message)
{
    if (output == nullptr || openOutput != outputIdentifier)
        return false;

    output->sendMessageNow (message);
    return true;
}

const juce::MidiMessage* RequestChannel::frontRequest() const
{
    return queue.empty() ? nullptr : &queue.front().request;
}

void RequestChannel::sendFront()
{
    if (output != nullptr && !queue.empty())
        output->sendMessageNow (queue.front().request);

    awaitingReply = true;
    replyDeadline = now() + replyTimeoutMs;
}

void RequestChannel::resend()
{
    if (++retries > maxResends)
    {
        finish (Result::noValidReply);
        return;
    }

    sendFront();
}

void RequestChannel::advance()
{
    awaitingReply = false;
    retries = 0;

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
    if (busy && awaitingReply && now() > replyDeadline)
        resend();
}

void RequestChannel::handleReply (const Bytes& reply)
{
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

    if (reply.size() < 4 && command == hvnsysex::getWavetableStatus)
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

    if (!(keepPorts && keepPorts()))
        wtClosePorts();

    auto done = std::move (handlers.onFinish);
    handlers = {};

    if (done)
        done (result);

    service();
}

void RequestChannel::service()
{
    if (busy || (blocked && blocked()))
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
