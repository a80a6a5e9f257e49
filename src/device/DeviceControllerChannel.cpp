#include "device/DeviceController.h"
#include "device/SysEx.h"
#include "device/SysExPacing.h"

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

    if (!(bool) state["connected"])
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
        staleStatusReplies = 0; // replies to frames sent on the old ports never reach the new ones
    }

    // Every operation starts at the pace a fast unit takes; unanswered frames slow it down (resend).
    pace = hvnpacing::fastPace;
    output->setPace (pace);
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
    queue.push_back ({ hvnsysex::buildRequest (command, payload), expectedReply });
}

void DeviceController::sendFront()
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

void DeviceController::sendFirst()
{
    totalRequests = (int) queue.size();
    deliveredSends = 0;
    sendFront();
}

void DeviceController::resend()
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
        finishOperation (sendFailed ? WavetableResult::outputFailed : WavetableResult::noValidReply);
        return;
    }

    sendFront();
}

void DeviceController::advance()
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

    if (wtProgress && totalRequests > 0 && (op == ChannelOp::upload || op == ChannelOp::read))
        wtProgress ((float) doneRequests / (float) totalRequests);

    if (queue.empty())
        finishOperation (WavetableResult::ok);
    else
        sendFront();
}

void DeviceController::onChannelTick()
{
    if (!channelBusy || !awaitingReply)
        return;

    if (output == nullptr || output->isGone())
    {
        finishOperation (WavetableResult::outputFailed);
        return;
    }

    if (frameGoingOut)
    {
        if (output->isSending())
            return;

        frameGoingOut = false;
        sendFailed = output->lastFrameFailed();
        replyDeadline = now() + replyTimeoutMs;
    }

    if (sendFailed || now() > replyDeadline)
        resend();
}

void DeviceController::handleChannelReply (const Bytes& reply)
{
    if (reply.size() >= 2 && reply[0] == hvnsysex::status && staleStatusReplies > 0)
    {
        --staleStatusReplies;
        staleReplySeen = true;
        return;
    }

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

    // Ports that failed are not kept for the next operation: a unit plugged back in under the same
    // identifier needs fresh ones.
    const bool linkFailed = result == WavetableResult::outputFailed || result == WavetableResult::inputFailed ||
                            result == WavetableResult::noValidReply;

    if (linkFailed || !(watching || previewActive || stopPending))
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

void DeviceController::closePortsOfLostUnit (const std::vector<UnitEntry>& listed)
{
    if (channelInput.isEmpty() && channelOutput.isEmpty())
        return;

    const bool stillThere =
        std::any_of (listed.begin(), listed.end(),
                     [this] (const UnitEntry& u)
                     { return u.inputIdentifier == channelInput && u.outputIdentifier == channelOutput; });

    // An operation still running ends at its next tick, finding no output (outputFailed).
    if (!stillThere)
        wtClosePorts();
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
