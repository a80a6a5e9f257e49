#pragma once

#include "device/LinkResult.h"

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
    flashedNoReturn = 11,
    // More than one unit of the model waits in update mode, so which one is this unit can't be
    // told; the update stopped before erasing anything.
    severalInUpdateMode = 12
};

enum class FirmwarePhase
{
    rebooting = 0,
    erasing = 1,
    uploading = 2,
    verifying = 3,
    restarting = 4
};

class CallbackTimer;
class TickScheduler;

// Where the link's time comes from: real time, unless a test hands in its own clock and ticks.
struct Timing
{
    Clock clock;
    TickScheduler* ticks = nullptr;
};

// Where the link's periodic ticks come from. Without one they run on juce::Timers; tests hand in a
// scheduler that fires them as they move their clock, so protocol time passes without waiting.
class TickScheduler
{
public:
    virtual ~TickScheduler() = default;
    // (Re)starts the timer's countdown, as juce::Timer::startTimer does.
    virtual void start (CallbackTimer& timer, int intervalMs) = 0;
    virtual void stop (CallbackTimer& timer) = 0;
};

// A timer that calls its callback, when set, on every tick: a juce::Timer, or the given scheduler's.
class CallbackTimer : private juce::Timer
{
public:
    std::function<void()> callback;

    explicit CallbackTimer (TickScheduler* s = nullptr) : scheduler (s) {}
    ~CallbackTimer() override { stopTimer(); }

    void setScheduler (TickScheduler* s)
    {
        stopTimer();
        scheduler = s;
    }

    void startTimer (int intervalMs)
    {
        running = true;

        if (scheduler != nullptr)
            scheduler->start (*this, intervalMs);
        else
            juce::Timer::startTimer (intervalMs);
    }

    void stopTimer()
    {
        if (scheduler != nullptr && running)
            scheduler->stop (*this);

        juce::Timer::stopTimer();
        running = false;
    }

    bool isTimerRunning() const { return running; }

    void fire()
    {
        if (callback)
            callback();
    }

private:
    void timerCallback() override { fire(); }

    TickScheduler* scheduler = nullptr;
    bool running = false;
};
} // namespace hvnlink
