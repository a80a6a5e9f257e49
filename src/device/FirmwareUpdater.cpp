/*
 * Drives one firmware update as a timer-polled state machine. start checks the unit and the file
 * and asks the unit to enter update mode; each tick then watches the port list for its update-mode
 * port. Once that port is found, the updater erases the unit, sends the file's messages one
 * acknowledgement at a time, restarts the unit and waits for its normal port. Replies arrive
 * through fwHandleAck, time-outs and vanished ports are caught in fwOnTick, and endFirmware closes
 * the ports, picks the unit to reselect and calls done.
 */
#include "device/FirmwareUpdater.h"
#include "device/FirmwareFile.h"
#include "device/SysEx.h"

namespace
{
// Milliseconds and attempt counts. Each deadline runs from when its wait began and is checked only
// on 200 ms ticks, so a time-out can fire up to one tick late.
constexpr int fwTickMs = 200;
constexpr int rebootLimitMs = 12000;
constexpr int rebootRepeatAfterMs = 3000;
constexpr int rebootMaxRepeats = 2;
constexpr int eraseLimitMs = 15000;
constexpr int blockLimitMs = 3000;
constexpr int blockMaxResends = 3;
constexpr int verifyLimitMs = 8000;
constexpr int restartLimitMs = 12000;
constexpr int restartRepeatAfterMs = 2000;
constexpr int restartMaxRepeats = 3;

// The command byte sits at index 5 of the SysEx data, F0 not counted; a shorter or non-SysEx
// message gives 0.
juce::uint8 commandOf (const juce::MidiMessage& m)
{
    return m.isSysEx() && m.getSysExDataSize() > 5 ? m.getSysExData()[5] : 0;
}
} // namespace

bool FirmwareUpdater::fwIsBlock (const juce::MidiMessage& message)
{
    return commandOf (message) == hvnsysex::dataBlock;
}

bool FirmwareUpdater::fwIsVerify (const juce::MidiMessage& message)
{
    return commandOf (message) == hvnsysex::verify;
}

bool FirmwareUpdater::fwIsOurUpdatePort (const UnitEntry& unit) const
{
    return unit.definitionId == fwModel && isUpdateModeName (unit.deviceName) &&
           !fwOtherUpdateInputs.contains (unit.inputIdentifier);
}

bool FirmwareUpdater::fwIsOurNormalPort (const UnitEntry& unit) const
{
    return unit.definitionId == fwModel && !isUpdateModeName (unit.deviceName) &&
           !fwOtherNormalInputs.contains (unit.inputIdentifier);
}

void FirmwareUpdater::fwPhaseChanged (Phase phase)
{
    if (fwPhase)
        fwPhase (phase);
}

FirmwareUpdater::FirmwareUpdater (MidiTransport& t, hvnlink::Clock c, std::function<std::vector<UnitEntry>()> l,
                                  hvnlink::TickScheduler* ticks)
    : transport (t), clock (std::move (c)), listPorts (std::move (l))
{
    fwTick.setScheduler (ticks);
}

// The timer and its callback go first, so no tick reaches the receiver or output being released.
FirmwareUpdater::~FirmwareUpdater()
{
    fwTick.stopTimer();
    fwTick.callback = nullptr;
    fwReceiver.reset();
    output.reset();
}

void FirmwareUpdater::start (const juce::File& firmwareFile, const Unit& unit, ProgressCallback progress, Done done,
                             PhaseCallback phase)
{
    // A start while an update runs is ignored, and no callback is called.
    if (state != State::idle)
        return;

    fwProgress = std::move (progress);
    fwDone = std::move (done);
    fwPhase = std::move (phase);
    // fwModel is cleared before the checks, so an early endFirmware skips its search for a unit to
    // reselect.
    fwModel.clear();
    reselectInput.clear();
    fwOtherNormalInputs.clear();
    fwOtherUpdateInputs.clear();

    if (!unit.connected)
    {
        endFirmware (Result::notConnected);
        return;
    }

    auto image = parseFirmwareFile (firmwareFile);

    if (image.status != FirmwareImage::valid)
    {
        endFirmware (Result::invalidFile);
        return;
    }

    if (image.model != unit.model)
    {
        endFirmware (Result::wrongModel);
        return;
    }

    fwModel = unit.model;
    fwMessages = std::move (image.messages);
    // Only data blocks count toward progress; other messages are sent but not counted.
    dataBlockCount = (int) std::count_if (fwMessages.begin(), fwMessages.end(), &FirmwareUpdater::fwIsBlock);
    normalInput = unit.input;
    normalOutput = unit.output;
    normalPath = transport.getPortPath (normalInput);
    updateInput.clear();
    updateOutput.clear();

    // Other plugged units of the same model are recorded by mode before the reboot, so none of
    // their ports is later taken for this unit's.
    for (const auto& u : listPorts())
    {
        if (u.definitionId != fwModel || u.inputIdentifier == normalInput)
            continue;

        (isUpdateModeName (u.deviceName) ? fwOtherUpdateInputs : fwOtherNormalInputs).add (u.inputIdentifier);
    }

    awaitingAck = false;
    blocksAcked = blockRetries = nextMessage = commandRepeats = 0;
    fwPhaseChanged (Phase::rebooting);

    if (!fwSendEnterUpdateMode (normalOutput))
    {
        endFirmware (Result::outputFailed);
        return;
    }

    state = State::rebooting;
    // The reboot deadline runs from this first request; repeats do not extend it.
    fwDeadline = now() + rebootLimitMs;
    fwTick.callback = [this] { fwOnTick(); };
    fwTick.startTimer (fwTickMs);
}

bool FirmwareUpdater::send (const juce::MidiMessage& message)
{
    return output != nullptr && output->sendMessageNow (message);
}

bool FirmwareUpdater::fwSendWithoutAnswer (const juce::String& outputIdentifier, juce::uint8 command)
{
    auto port = transport.openOutput (outputIdentifier);
    return port != nullptr && port->sendMessageNow (hvnsysex::buildRequest (command));
}

bool FirmwareUpdater::fwSendEnterUpdateMode (const juce::String& outputIdentifier)
{
    lastCommandTime = now();
    return fwSendWithoutAnswer (outputIdentifier, hvnsysex::enterUpdateMode);
}

void FirmwareUpdater::fwOnTick()
{
    switch (state)
    {
    case State::rebooting:
    {
        const auto listed = listPorts();

        std::vector<UnitEntry> candidates;

        for (const auto& u : listed)
        {
            if (!fwIsOurUpdatePort (u))
                continue;

            const auto path = transport.getPortPath (u.inputIdentifier);

            // In the unit's own socket: this is it, whatever else waits in update mode.
            if (normalPath.isNotEmpty() && path == normalPath)
            {
                candidates = { u };
                break;
            }

            // In another socket: another unit, never this one.
            if (normalPath.isNotEmpty() && path.isNotEmpty())
            {
                fwOtherUpdateInputs.add (u.inputIdentifier);
                continue;
            }

            // When either path is unknown, the port cannot be placed by socket, so it stays a
            // candidate.
            candidates.push_back (u);
        }

        // Update-mode ports carry no serial number: when two of them came up and neither can be
        // told apart by its socket, either may be the other unit, and erasing it would be wrong.
        if (candidates.size() > 1)
        {
            endFirmware (Result::severalInUpdateMode);
            return;
        }

        if (candidates.size() == 1)
        {
            updateInput = candidates.front().inputIdentifier;
            updateOutput = candidates.front().outputIdentifier;
            fwResolveBootloaderAndErase();
            return;
        }

        // The deadline is checked after the port search, so a port that appears on the last tick
        // is still taken.
        if (now() > fwDeadline)
        {
            endFirmware (Result::noUpdateMode);
            return;
        }

        // The request is repeated only while the unit's normal port is still listed. With repeats
        // after 3 s and at most two of them, requests go out near 0, 3.2 and 6.4 s on a 200 ms
        // tick.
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

    case State::erasing:
    case State::uploading:
        // A message whose tail did not go out, or a port that has gone, would only run into its
        // time-out with the unit erased.
        if (awaitingAck && (output == nullptr || output->isGone() || output->lastFrameFailed()))
        {
            endFirmware (Result::outputFailed);
            return;
        }

        // A time-out during erasing is eraseFailed; during uploading it is verifyFailed when the
        // current message is the verify message, and badBlock otherwise. Nothing is resent on a
        // time-out.
        if (awaitingAck && now() > fwDeadline)
        {
            if (state == State::erasing)
                endFirmware (Result::eraseFailed);
            else if (nextMessage < (int) fwMessages.size() && fwIsVerify (fwMessages[(size_t) nextMessage]))
                endFirmware (Result::verifyFailed);
            else
                endFirmware (Result::badBlock);
        }
        return;

    case State::restarting:
    {
        // Success needs a normal-mode port of this model that did not belong to another unit
        // before the update; its input becomes the one to reselect.
        const auto listed = listPorts();

        for (const auto& u : listed)
        {
            if (fwIsOurNormalPort (u))
            {
                reselectInput = u.inputIdentifier;
                endFirmware (Result::success);
                return;
            }
        }

        if (now() > fwDeadline)
        {
            endFirmware (Result::flashedNoReturn);
            return;
        }

        // Restart is resent every 2 s, at most three times, and only through an update-mode port
        // of this unit that is still listed. While no such port is listed, neither the count nor
        // the clock moves.
        if (now() - lastCommandTime > restartRepeatAfterMs && commandRepeats < restartMaxRepeats)
        {
            for (const auto& u : listed)
            {
                if (fwIsOurUpdatePort (u))
                {
                    ++commandRepeats;
                    lastCommandTime = now();
                    fwSendWithoutAnswer (u.outputIdentifier, hvnsysex::restart); // repeated if it did not go out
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

void FirmwareUpdater::fwResolveBootloaderAndErase()
{
    output = transport.openOutput (updateOutput);

    if (output == nullptr)
    {
        endFirmware (Result::outputFailed);
        return;
    }

    // Status replies of any status; fwHandleAck decides what each one means.
    SysExAckReceiver::ReplyFilter filter;
    filter.anyStatus = true;

    fwDisposeAckReceiverAsync();
    fwReceiver = std::make_unique<SysExAckReceiver> (
        transport, filter, [this] (const juce::uint8*, juce::uint8 status, int) { fwHandleAck (status); }, nullptr);

    // Failing here closes the output as well; the erase request has not been sent yet.
    if (!fwReceiver->open (updateInput))
    {
        output.reset();
        fwReceiver.reset();
        endFirmware (Result::ackInputFailed);
        return;
    }

    fwPhaseChanged (Phase::erasing);
    state = State::erasing;

    if (!send (hvnsysex::buildRequest (hvnsysex::erase)))
    {
        endFirmware (Result::outputFailed);
        return;
    }

    awaitingAck = true;
    fwDeadline = now() + eraseLimitMs;
}

void FirmwareUpdater::fwDisposeAckReceiverAsync()
{
    SysExAckReceiver::disposeAsync (std::move (fwReceiver));
}

// Replies that arrive while nothing is awaited, such as late or duplicate ones, are dropped, so
// each awaited reply is used once.
void FirmwareUpdater::fwHandleAck (int status)
{
    if (!awaitingAck)
        return;

    awaitingAck = false;

    if (state == State::erasing)
    {
        if (status != hvnsysex::accepted)
        {
            endFirmware (Result::eraseFailed);
            return;
        }

        fwPhaseChanged (Phase::uploading);
        state = State::uploading;
        nextMessage = blocksAcked = blockRetries = 0;
        fwSendNext();
        return;
    }

    if (state != State::uploading || nextMessage >= (int) fwMessages.size())
        return;

    const auto& message = fwMessages[(size_t) nextMessage];

    // Accepted advances and reports progress: 3 of 12 blocks acknowledged gives 0.25. tryAgain
    // resends the same block up to three times in a row, as blockRetries resets on each accepted
    // block. Any other status, or a fourth tryAgain, ends the update with badBlock.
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

            if (!send (message))
            {
                endFirmware (Result::outputFailed);
                return;
            }

            awaitingAck = true;
            fwDeadline = now() + blockLimitMs;
        }
        else
        {
            endFirmware (Result::badBlock);
        }
    }
    else if (fwIsVerify (message))
    {
        if (status != hvnsysex::accepted)
            endFirmware (Result::verifyFailed);
        else
            fwRestart();
    }
}

// Sends messages back to back until one needs an answer: a data block waits up to 3 s and the
// verify message up to 8 s. Running out of messages before a verify message ends the update as
// verifyFailed.
void FirmwareUpdater::fwSendNext()
{
    for (;;)
    {
        if (nextMessage >= (int) fwMessages.size())
        {
            endFirmware (Result::verifyFailed); // the file ends without a verify message
            return;
        }

        const auto& message = fwMessages[(size_t) nextMessage];

        if (!send (message))
        {
            endFirmware (Result::outputFailed);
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
            fwPhaseChanged (Phase::verifying);
            awaitingAck = true;
            fwDeadline = now() + verifyLimitMs;
            return;
        }

        ++nextMessage; // needs no answer
    }
}

// A single restart request goes out and its send result is not checked. Repeats come later from
// fwOnTick through a fresh output, and commandRepeats starts again from zero for them.
void FirmwareUpdater::fwRestart()
{
    fwDisposeAckReceiverAsync();
    fwPhaseChanged (Phase::restarting);

    send (hvnsysex::buildRequest (hvnsysex::restart));
    output.reset();
    awaitingAck = false;
    lastCommandTime = now();
    commandRepeats = 0;
    state = State::restarting;
    fwDeadline = now() + restartLimitMs;
}

void FirmwareUpdater::endFirmware (Result result)
{
    fwTick.stopTimer();
    fwDisposeAckReceiverAsync();
    output.reset();

    state = State::idle;
    awaitingAck = false;
    fwMessages.clear();

    // Which of several waiting units is this one is not known, so none is picked for it.
    if (result != Result::success && result != Result::severalInUpdateMode && reselectInput.isEmpty() &&
        fwModel.isNotEmpty())
    {
        // This runs only for a failed update whose model is known. The first update-mode port of
        // this model not known to be another unit's is offered for reselection.
        for (const auto& u : listPorts())
        {
            if (fwIsOurUpdatePort (u))
            {
                reselectInput = u.inputIdentifier; // a unit left in update mode becomes the selected one
                break;
            }
        }
    }

    const auto reselect = reselectInput;
    reselectInput.clear();

    // onEnded runs before done, and gets an empty text when no unit is to be reselected.
    if (onEnded)
        onEnded (reselect);

    // done is moved out and every callback is cleared before it runs, so a start called from
    // inside done keeps the callbacks it sets.
    auto done = std::move (fwDone);
    fwDone = nullptr;
    fwProgress = nullptr;
    fwPhase = nullptr;

    if (done)
        done (result);
}
