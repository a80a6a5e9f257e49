#include "device/DeviceController.h"
#include "device/SysEx.h"

// The request channel: one operation at a time against the selected unit in normal mode.

namespace
{
constexpr int channelTickMs = 50;
constexpr int replyTimeoutMs = 300;
constexpr int maxResends = 3; // four sends in all
} // namespace

bool DeviceController::isForegroundOp() const
{
    return op == ChannelOp::upload || op == ChannelOp::read || op == ChannelOp::settings;
}

bool DeviceController::channelHeldForeground() const
{
    return channelBusy && isForegroundOp();
}

bool DeviceController::channelHeldBackground() const
{
    return channelBusy && !isForegroundOp();
}

DeviceController::WavetableResult DeviceController::wtBegin()
{
    if (channelBusy || fwState != 0)
        return WavetableResult::busy;

    if (!(bool)state["connected"])
        return WavetableResult::notConnected;

    if (isUpdateModeName (state["deviceName"].toString()))
        return WavetableResult::updateMode;

    const auto in = state["inputIdentifier"].toString();
    const auto out = state["outputIdentifier"].toString();

    const bool reuse = channelReceiver != nullptr && output != nullptr && channelInput == in && channelOutput == out;

    if (!reuse)
    {
        wtClosePorts();

        if (!openOutput (out))
            return WavetableResult::outputFailed;

        // Every frame goes to handleChannelReply, which knows what the front request expects.
        SysExAckReceiver::ReplyFilter filter;
        filter.acceptAll = true;

        auto receiver = std::make_unique<SysExAckReceiver> (
            *transport, filter, [] (const juce::uint8*, juce::uint8, int) {}, nullptr);
        receiver->onData = [this] (const Bytes& reply) { handleChannelReply (reply); };

        if (!receiver->open (in))
        {
            closeOutput();
            return WavetableResult::inputFailed;
        }

        channelReceiver = std::move (receiver);
        channelInput = in;
        channelOutput = out;
    }

    channelBusy = true;
    awaitingReply = false;
    retries = 0;
    doneRequests = 0;
    wavetableInfo = {};
    readTables.clear();
    channelTick.callback = [this] { onChannelTick(); };
    channelTick.startTimer (channelTickMs);
    return WavetableResult::ok;
}

void DeviceController::disposeReceiverAsync (std::unique_ptr<SysExAckReceiver> receiver)
{
    if (receiver == nullptr)
        return;

    // Disarmed first so that nothing it has posted reaches a callback; deleted after the current
    // callback has returned, since this may run inside one of the receiver's own callbacks.
    receiver->disarm();
    juce::MessageManager::callAsync ([r = receiver.release()] { delete r; });
}

void DeviceController::wtClosePorts()
{
    closeOutput();
    channelInput.clear();
    channelOutput.clear();
    disposeReceiverAsync (std::move (channelReceiver));
}

void DeviceController::enqueue (juce::uint8 command, const Bytes& payload, juce::uint8 expectedReply)
{
    queue.push_back ({hvnsysex::buildRequest (command, payload), expectedReply});
}

void DeviceController::sendFront()
{
    if (output != nullptr && !queue.empty())
        output->sendMessageNow (queue.front().request);

    awaitingReply = true;
    replyDeadline = now() + replyTimeoutMs;
}

void DeviceController::sendFirst()
{
    totalRequests = (int)queue.size();
    sendFront();
}

void DeviceController::resend()
{
    if (++retries > maxResends)
    {
        finishOperation (WavetableResult::noValidReply);
        return;
    }

    sendFront();
}

void DeviceController::advance()
{
    awaitingReply = false;
    retries = 0;

    if (!queue.empty())
        queue.pop_front();

    ++doneRequests;

    if (wtProgress && totalRequests > 0 && (op == ChannelOp::upload || op == ChannelOp::read))
        wtProgress ((float)doneRequests / (float)totalRequests);

    if (queue.empty())
        finishOperation (WavetableResult::ok);
    else
        sendFront();
}

void DeviceController::onChannelTick()
{
    if (channelBusy && awaitingReply && now() > replyDeadline)
        resend();
}

void DeviceController::handleChannelReply (const Bytes& reply)
{
    if (!channelBusy || !awaitingReply || reply.size() < 2 || queue.empty())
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
            finishOperation (WavetableResult::rejected);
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
    PayloadVerdict verdict;

    switch (command)
    {
    case hvnsysex::identify:
        verdict = handleProbeReply (payload);
        break;
    case hvnsysex::getSettings:
        verdict = handleSettingsReply (payload);
        break;
    default:
        verdict = handleWavetableReply (command, payload);
        break;
    }

    if (verdict == PayloadVerdict::accepted)
        advance();
    else
        resend();
}

void DeviceController::finishOperation (WavetableResult result)
{
    channelTick.stopTimer();
    channelBusy = false;
    awaitingReply = false;
    queue.clear();

    if (!(watching || previewActive || stopPending))
        wtClosePorts();

    switch (op)
    {
    case ChannelOp::preview:
        finishPreview (result);
        break;
    case ChannelOp::watchControls:
        finishWatchControls (result);
        break;
    case ChannelOp::probe:
        finishProbe (result);
        break;
    case ChannelOp::settings:
        finishSettings (result);
        break;

    case ChannelOp::upload:
    case ChannelOp::read:
    {
        auto upload = std::move (uploadDone);
        auto read = std::move (readDone);
        uploadDone = nullptr;
        readDone = nullptr;
        wtProgress = nullptr;
        auto tables = std::move (readTables);
        readTables.clear();

        if (op == ChannelOp::read)
        {
            if (read)
                read (result, wavetableInfo, std::move (tables));
        }
        else if (upload)
        {
            upload (result, wavetableInfo);
        }

        break;
    }
    }

    serviceChannel();
}

void DeviceController::serviceChannel()
{
    if (channelBusy || fwState != 0)
        return;

    if (wtBuildPreviewWork())
        return;

    if (deferred != nullptr)
    {
        auto request = std::move (deferred);
        deferred = nullptr;
        request();
    }

    probeFirmware();
}

void DeviceController::abortChannelForFirmware()
{
    // A background operation (preview, controls watch, probe) is dropped without its completion.
    channelTick.stopTimer();
    channelBusy = false;
    awaitingReply = false;
    queue.clear();
    wtClosePorts();
}
