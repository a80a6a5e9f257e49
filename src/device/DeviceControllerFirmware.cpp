/*
 * Runs a firmware update as a state machine on its own 200 ms tick: enter update mode on the
 * unit's normal output, wait for the same model to reappear as an update-mode port, erase, send
 * the image's messages in order, restart, and wait for a normal port to return. Units of the same
 * model already plugged in at the start are recorded so neither wait mistakes them for this one.
 * Acknowledgements arrive through a SysEx receiver on the update input and go to fwHandleAck,
 * while fwOnTick catches time-outs, lost ports and command repeats. Every outcome passes through
 * endFirmware, which resumes the watch, reselects a unit and calls done.
 */
#include "device/DeviceController.h"
#include "device/FirmwareFile.h"
#include "device/SysEx.h"

// Firmware update protocol: reboot into update mode, erase, data blocks with
// acknowledgements, verify, restart. It has its own ports, state and 200 ms tick.

namespace
{
constexpr int fwTickMs = 200;
constexpr int watchIntervalMs = 1000;
constexpr int rebootLimitMs = 12000;
constexpr int rebootRepeatAfterMs = 3000;
// Two repeats allow three enter-update-mode sends in all: the one at the start and two from the
// tick.
constexpr int rebootMaxRepeats = 2;
constexpr int eraseLimitMs = 15000;
constexpr int blockLimitMs = 3000;
// Checked as blockRetries + 1 <= 3, so a block is sent at most four times; the count resets when a
// block is accepted.
constexpr int blockMaxResends = 3;
constexpr int verifyLimitMs = 8000;
constexpr int restartLimitMs = 12000;
constexpr int restartRepeatAfterMs = 2000;
// fwRestart sends once and the tick may add three more, four restart sends in all.
constexpr int restartMaxRepeats = 3;

// idle must stay 0, as the channel code tests fwState != 0.
enum FwState
{
    idle = 0,
    rebooting = 1,
    erasing = 2,
    uploading = 3,
    restarting = 4
};

juce::uint8 commandOf (const juce::MidiMessage& m)
{
    // Returns the data byte at index 5, or 0 for anything that is not SysEx or is too short to
    // hold it.
    return m.isSysEx() && m.getSysExDataSize() > 5 ? m.getSysExData()[5] : 0;
}
} // namespace

bool DeviceController::fwIsBlock (const juce::MidiMessage& message)
{
    return commandOf (message) == hvnsysex::dataBlock;
}

bool DeviceController::fwIsVerify (const juce::MidiMessage& message)
{
    return commandOf (message) == hvnsysex::verify;
}

bool DeviceController::fwIsOurUpdatePort (const UnitEntry& unit) const
{
    // Same model, update-mode name, and not among the update-mode inputs already listed when the
    // update began.
    return unit.definitionId == fwModel && isUpdateModeName (unit.deviceName) &&
           !fwOtherUpdateInputs.contains (unit.inputIdentifier);
}

bool DeviceController::fwIsOurNormalPort (const UnitEntry& unit) const
{
    return unit.definitionId == fwModel && !isUpdateModeName (unit.deviceName) &&
           !fwOtherNormalInputs.contains (unit.inputIdentifier);
}

void DeviceController::fwPhaseChanged (FirmwarePhase phase)
{
    if (fwPhase)
        fwPhase (phase);
}

void DeviceController::startFirmwareUpdate (juce::File firmwareFile, ProgressCallback progress, FirmwareDone done,
                                            FirmwarePhaseCallback phase)
{
    // Ignored without calling done, as a run is already under way.
    if (fwState != idle)
        return;

    // A foreground operation or a deferred request still owns the channel, so the update would
    // have to wait; it reports busy instead.
    if (channelHeldForeground() || deferred != nullptr)
    {
        if (done)
            done (FirmwareResult::busy);
        return;
    }

    // Whatever the wavetable side holds in the background gives way.
    previewKeepAlive.stopTimer();
    stopPending = false;
    abortChannelForFirmware();
    stopWavetableForFirmware();

    // Callbacks are stored before the checks below, so endFirmware can report those early failures
    // through them.
    fwProgress = std::move (progress);
    fwDone = std::move (done);
    fwPhase = std::move (phase);
    // An empty model makes endFirmware skip its search for a unit left in update mode, which
    // matters for the failures before the model is known.
    fwModel.clear();
    reselectInput.clear();
    fwOtherNormalInputs.clear();
    fwOtherUpdateInputs.clear();

    if (!(bool) state["connected"])
    {
        endFirmware (FirmwareResult::notConnected);
        return;
    }

    const auto unitModel = findUnitChild (state["inputIdentifier"].toString())["definitionId"].toString();
    auto image = parseFirmwareFile (firmwareFile);

    if (image.status != FirmwareImage::valid)
    {
        endFirmware (FirmwareResult::invalidFile);
        return;
    }

    if (image.model != unitModel)
    {
        endFirmware (FirmwareResult::wrongModel);
        return;
    }

    fwModel = unitModel;
    fwMessages = std::move (image.messages);
    // Only data blocks count toward progress; other messages in the image are sent without waiting
    // for an answer.
    dataBlockCount = (int) std::count_if (fwMessages.begin(), fwMessages.end(), &DeviceController::fwIsBlock);
    normalInput = state["inputIdentifier"].toString();
    normalOutput = state["outputIdentifier"].toString();
    updateInput.clear();
    updateOutput.clear();

    // Every other same-model port except the selected input goes into one of two sets by mode. For
    // example, a second unit already in update mode lands in fwOtherUpdateInputs, so the rebooting
    // tick will not take it for this one.
    for (const auto& u : listPorts())
    {
        if (u.definitionId != fwModel || u.inputIdentifier == normalInput)
            continue;

        (isUpdateModeName (u.deviceName) ? fwOtherUpdateInputs : fwOtherNormalInputs).add (u.inputIdentifier);
    }
    awaitingAck = false;
    blocksAcked = blockRetries = nextMessage = commandRepeats = 0;
    // Stops the controller's own watch timer; endFirmware restarts it at the watch interval.
    stopTimer();
    fwPhaseChanged (FirmwarePhase::rebooting);

    if (!fwSendEnterUpdateMode (normalOutput))
    {
        endFirmware (FirmwareResult::outputFailed);
        return;
    }

    // Set only after the first enter-update-mode send went out.
    fwState = rebooting;
    fwDeadline = now() + rebootLimitMs;
    fwTick.callback = [this] { fwOnTick(); };
    fwTick.startTimer (fwTickMs);
}

void DeviceController::fwSendWithoutAnswer (const juce::String& outputIdentifier, juce::uint8 command)
{
    if (openOutput (outputIdentifier))
        output->sendMessageNow (hvnsysex::buildRequest (command)); // repeated by the tick if it did not go out

    closeOutput();
}

bool DeviceController::fwSendEnterUpdateMode (const juce::String& outputIdentifier)
{
    // Stamped before the port opens, so a failed attempt still spaces out the next repeat.
    lastCommandTime = now();

    if (!openOutput (outputIdentifier))
        return false;

    const bool sent = output->sendMessageNow (hvnsysex::buildRequest (hvnsysex::enterUpdateMode));
    closeOutput();
    return sent;
}

void DeviceController::fwOnTick()
{
    switch (fwState)
    {
    case rebooting:
    {
        // The first listed port of ours in update mode is taken and erasing begins at once.
        const auto listed = listPorts();

        for (const auto& u : listed)
        {
            if (fwIsOurUpdatePort (u))
            {
                updateInput = u.inputIdentifier;
                updateOutput = u.outputIdentifier;
                fwResolveBootloaderAndErase();
                return;
            }
        }

        // The deadline is checked after the search, so a port that appears on the last tick still
        // counts.
        if (now() > fwDeadline)
        {
            endFirmware (FirmwareResult::noUpdateMode);
            return;
        }

        // Repeats go only while the unit's normal port is still listed. With ticks every 200 ms,
        // the first repeat falls on the first tick more than 3000 ms after the start, about 3200
        // ms, and the second about 3200 ms after that.
        const bool normalStillThere =
            std::any_of (listed.begin(), listed.end(),
                         [this] (const UnitEntry& u)
                         { return u.inputIdentifier == normalInput && !isUpdateModeName (u.deviceName); });

        if (now() - lastCommandTime > rebootRepeatAfterMs && commandRepeats < rebootMaxRepeats && normalStillThere)
        {
            ++commandRepeats;
            fwSendEnterUpdateMode (normalOutput); // a failure here is ignored
        }

        return;
    }

    case erasing:
    case uploading:
        // Only while an acknowledgement is awaited: a gone port or a failed last frame ends the
        // update at once.
        if (awaitingAck && (output == nullptr || output->isGone() || output->lastFrameFailed()))
        {
            endFirmware (FirmwareResult::outputFailed);
            return;
        }

        // A time-out names the step that was waiting: erase, the verify message under nextMessage,
        // or otherwise a data block.
        if (awaitingAck && now() > fwDeadline)
        {
            if (fwState == erasing)
                endFirmware (FirmwareResult::eraseFailed);
            else if (nextMessage < (int) fwMessages.size() && fwIsVerify (fwMessages[(size_t) nextMessage]))
                endFirmware (FirmwareResult::verifyFailed);
            else
                endFirmware (FirmwareResult::badBlock);
        }
        return;

    case restarting:
    {
        const auto listed = listPorts();

        for (const auto& u : listed)
        {
            // Success is any normal-mode port of the same model not listed at the start; its input
            // may differ from the one before the update and becomes the one to reselect.
            if (fwIsOurNormalPort (u))
            {
                reselectInput = u.inputIdentifier;
                endFirmware (FirmwareResult::success);
                return;
            }
        }

        if (now() > fwDeadline)
        {
            endFirmware (FirmwareResult::flashedNoReturn);
            return;
        }

        // Restart is repeated only to a port of ours still in update mode, at most three times,
        // 2000 ms apart.
        if (now() - lastCommandTime > restartRepeatAfterMs && commandRepeats < restartMaxRepeats)
        {
            for (const auto& u : listed)
            {
                if (fwIsOurUpdatePort (u))
                {
                    ++commandRepeats;
                    lastCommandTime = now();
                    fwSendWithoutAnswer (u.outputIdentifier, hvnsysex::restart);
                    break;
                }
            }
        }

        return;
    }

    default:
        return;
    }
}

void DeviceController::fwResolveBootloaderAndErase()
{
    if (!openOutput (updateOutput))
    {
        endFirmware (FirmwareResult::outputFailed);
        return;
    }

    // Status replies of any status; fwHandleAck decides what each one means.
    SysExAckReceiver::ReplyFilter filter;
    // All statuses pass, so fwHandleAck also sees rejections and try-again answers, not only
    // acceptances.
    filter.anyStatus = true;

    // Any receiver from before is disposed asynchronously, as this may run inside one of its
    // callbacks.
    fwDisposeAckReceiverAsync();
    fwReceiver = std::make_unique<SysExAckReceiver> (
        *transport, filter, [this] (const juce::uint8*, juce::uint8 status, int) { fwHandleAck (status); }, nullptr);

    // On failure the new receiver is reset directly and the output closed before reporting.
    if (!fwReceiver->open (updateInput))
    {
        closeOutput();
        fwReceiver.reset();
        endFirmware (FirmwareResult::ackInputFailed);
        return;
    }

    fwPhaseChanged (FirmwarePhase::erasing);
    fwState = erasing;

    if (!output->sendMessageNow (hvnsysex::buildRequest (hvnsysex::erase)))
    {
        endFirmware (FirmwareResult::outputFailed);
        return;
    }

    // Armed only after the erase request went out; the erase gets 15000 ms.
    awaitingAck = true;
    fwDeadline = now() + eraseLimitMs;
}

void DeviceController::fwDisposeAckReceiverAsync()
{
    disposeReceiverAsync (std::move (fwReceiver));
}

void DeviceController::fwHandleAck (int status)
{
    // An acknowledgement nobody waits for is dropped; clearing the flag at once also drops a
    // duplicate.
    if (!awaitingAck)
        return;

    awaitingAck = false;

    if (fwState == erasing)
    {
        if (status != hvnsysex::accepted)
        {
            endFirmware (FirmwareResult::eraseFailed);
            return;
        }

        // An accepted erase moves to uploading and sends from the first message; any other status
        // ends with eraseFailed.
        fwPhaseChanged (FirmwarePhase::uploading);
        fwState = uploading;
        nextMessage = blocksAcked = blockRetries = 0;
        fwSendNext();
        return;
    }

    if (fwState != uploading || nextMessage >= (int) fwMessages.size())
        return;

    const auto& message = fwMessages[(size_t) nextMessage];

    // An accepted block advances and reports progress, e.g. 30 of 120 blocks gives 0.25. Try-again
    // resends the same block with a fresh 3000 ms deadline; anything else, or a fourth try-again,
    // ends with badBlock.
    if (fwIsBlock (message))
    {
        if (status == hvnsysex::accepted)
        {
            ++blocksAcked;
            ++nextMessage;
            blockRetries = 0;

            if (fwProgress && dataBlockCount > 0)
                fwProgress ((float) blocksAcked / (float) dataBlockCount);

            fwSendNext();
        }
        else if (status == hvnsysex::tryAgain && blockRetries + 1 <= blockMaxResends)
        {
            ++blockRetries;

            if (!output->sendMessageNow (message))
            {
                endFirmware (FirmwareResult::outputFailed);
                return;
            }

            awaitingAck = true;
            fwDeadline = now() + blockLimitMs;
        }
        else
        {
            endFirmware (FirmwareResult::badBlock);
        }
    }
    else if (fwIsVerify (message))
    {
        // Only an accepted verify leads to restart.
        if (status != hvnsysex::accepted)
            endFirmware (FirmwareResult::verifyFailed);
        else
            fwRestart();
    }
}

void DeviceController::fwSendNext()
{
    // Messages that need no answer go out back to back; the loop stops at the first block or
    // verify, which then waits for its acknowledgement.
    for (;;)
    {
        if (nextMessage >= (int) fwMessages.size())
        {
            endFirmware (FirmwareResult::verifyFailed); // the file ends without a verify message
            return;
        }

        const auto& message = fwMessages[(size_t) nextMessage];

        // A block that did not go out would only run into its time-out, with the unit erased.
        if (output == nullptr || !output->sendMessageNow (message))
        {
            endFirmware (FirmwareResult::outputFailed);
            return;
        }

        if (fwIsBlock (message))
        {
            awaitingAck = true;
            fwDeadline = now() + blockLimitMs;
            return;
        }

        if (fwIsVerify (message))
        {
            fwPhaseChanged (FirmwarePhase::verifying);
            awaitingAck = true;
            fwDeadline = now() + verifyLimitMs;
            return;
        }

        ++nextMessage; // needs no answer
    }
}

void DeviceController::fwRestart()
{
    // No acknowledgements are expected any more, so the receiver goes; the single restart send's
    // result is not checked, as the tick repeats it.
    fwDisposeAckReceiverAsync();
    fwPhaseChanged (FirmwarePhase::restarting);

    if (output != nullptr)
        output->sendMessageNow (hvnsysex::buildRequest (hvnsysex::restart));

    closeOutput();
    awaitingAck = false;
    lastCommandTime = now();
    commandRepeats = 0;
    fwState = restarting;
    fwDeadline = now() + restartLimitMs;
}

void DeviceController::endFirmware (FirmwareResult result)
{
    // Single exit for every outcome: the tick, receiver and output are released and the state
    // returns to idle before the registry work below.
    fwTick.stopTimer();
    fwDisposeAckReceiverAsync();
    closeOutput();

    fwState = idle;
    awaitingAck = false;
    fwMessages.clear();

    // After a failure, a unit of ours still in update mode becomes the selected one, so it stays
    // reachable for another attempt.
    if (result != FirmwareResult::success && reselectInput.isEmpty() && fwModel.isNotEmpty())
    {
        for (const auto& u : listPorts())
        {
            if (fwIsOurUpdatePort (u))
            {
                reselectInput = u.inputIdentifier; // a unit left in update mode becomes the selected one
                break;
            }
        }
    }

    // The version cache is cleared so the probe reads the flashed unit again.
    probeCache.clear();
    refreshSelected();
    scanPorts();

    if (reselectInput.isNotEmpty())
    {
        // The chosen input is forced as the selection before autoSelect, which then keeps it.
        selectedInput = reselectInput;
        refreshSelected();
        reselectInput.clear();
    }

    autoSelect();
    startTimer (watchIntervalMs);
    probeFirmware();

    // Callbacks are moved out and cleared before done runs, so done may start another update
    // without its new callbacks being wiped.
    auto done = std::move (fwDone);
    fwDone = nullptr;
    fwProgress = nullptr;
    fwPhase = nullptr;

    if (done)
        done (result);
}
