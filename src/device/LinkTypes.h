#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

// Types shared by the parts of the device link. DeviceController names each of them again as its
// own nested type, which is how pages and the command line reach them.
namespace hvnlink
{
using Bytes = std::vector<juce::uint8>;

// Milliseconds; deadlines are values of this counter. Injectable so tests can jump in time.
using Clock = std::function<juce::int64()>;

enum class WavetableResult
{
    ok = 0,
    notConnected = 1,
    updateMode = 2,
    busy = 3,
    outputFailed = 4,
    inputFailed = 5,
    noValidReply = 6,
    rejected = 7
};

enum class FirmwareResult
{
    success = 0,
    notConnected = 1,
    busy = 2,
    invalidFile = 3,
    wrongModel = 4,
    outputFailed = 5,
    ackInputFailed = 6,
    noUpdateMode = 7,
    eraseFailed = 8,
    badBlock = 9,
    verifyFailed = 10,
    flashedNoReturn = 11
};

enum class FirmwarePhase
{
    rebooting = 0,
    erasing = 1,
    uploading = 2,
    verifying = 3,
    restarting = 4
};

// A Timer that calls its callback, when set, on every tick.
class CallbackTimer : public juce::Timer
{
public:
    std::function<void()> callback;

    ~CallbackTimer() override { stopTimer(); }

    void timerCallback() override
    {
        if (callback)
            callback();
    }
};
} // namespace hvnlink
