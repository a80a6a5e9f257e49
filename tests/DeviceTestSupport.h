#pragma once

#include "TestUtil.h"
#include "device/DemoFirmware.h"
#include "device/DeviceController.h"
#include "device/FirmwareFile.h"
#include "device/SysEx.h"
#include "device/UnitTransfer.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"
#include "wavetable/UnitTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>

namespace hvntest
{
// Fires the link's ticks from the test clock: each timer whose next tick falls inside a step of
// the clock fires at that moment of protocol time, in order, as the real timers would.
class ManualTicks : public hvnlink::TickScheduler
{
public:
    // Called each time the clock has moved, before the ticks due then fire: lets the simulated
    // units and the message thread catch up with the new time first.
    std::function<void()> onTime;

    explicit ManualTicks (std::shared_ptr<std::atomic<juce::int64>> nowIn) : now (std::move (nowIn)) {}

    void start (hvnlink::CallbackTimer& timer, int intervalMs) override
    {
        timers[&timer] = { *now + intervalMs, intervalMs, ++starts };
    }

    void stop (hvnlink::CallbackTimer& timer) override { timers.erase (&timer); }

    void advance (juce::int64 ms)
    {
        const auto end = *now + ms;

        for (;;)
        {
            auto next = timers.end();

            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= end && (next == timers.end() || it->second.due < next->second.due))
                    next = it;

            if (next == timers.end())
                break;

            auto* timer = next->first;
            const auto due = next->second.due;
            const auto started = next->second.start;
            next->second.due += next->second.intervalMs;
            moveTo (due);

            // Catching up may have stopped or restarted it; then this tick is not due any more.
            if (auto it = timers.find (timer); it != timers.end() && it->second.start == started)
                timer->fire(); // may stop, restart or start any timer
        }

        moveTo (end);
    }

private:
    struct Entry
    {
        juce::int64 due;
        int intervalMs;
        juce::uint64 start; // which start() set it going
    };

    juce::uint64 starts = 0;

    void moveTo (juce::int64 time)
    {
        *now = std::max (now->load(), time);

        if (onTime)
            onTime();
    }

    std::shared_ptr<std::atomic<juce::int64>> now;
    std::map<hvnlink::CallbackTimer*, Entry> timers;
};

struct TestClock
{
    std::shared_ptr<std::atomic<juce::int64>> t = std::make_shared<std::atomic<juce::int64>> (1000000);
    // Handed to the controller by tests that drive its ticks with the clock instead of real time.
    std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks> (t);

    DeviceController::Clock function() const
    {
        auto p = t;
        return [p] { return p->load(); };
    }

    // Moves protocol time on, firing every driven tick that falls due on the way.
    void advance (int ms) { ticks->advance (ms); }

    // For a controller (or a shell) whose time this clock drives.
    hvnlink::Timing timing() const { return { function(), ticks.get() }; }

    // The timing for a shell or window on `bus`'s units, driving them from now on (see drive).
    hvnlink::Timing driving (VirtualMidiBus& bus)
    {
        drive (bus);
        return timing();
    }

    // From now on the units on `bus` keep this clock's time, the link's ticks follow it, and the
    // waits of TestUtil.h move it instead of waiting (see setTestTime). Undone by detach().
    void drive (VirtualMidiBus& bus)
    {
        if (ticks->onTime != nullptr)
            return;

        bus.useClock (function());
        ticks->onTime = [&bus]
        {
            bus.flush();
            drainMessages();
        };
        setTestTime ([this] (int ms) { advance (ms); });
    }

    void detach()
    {
        setTestTime (nullptr);
        ticks->onTime = nullptr;
    }

    ~TestClock() { detach(); }
};

// Writes a firmware file for the model and version whose image is the simulated units' one, in
// `blocks` blocks, with or without its verify message. A file that names no version still carries
// an image that does (1.0.0). False when the file can't be written.
inline bool writeDemoFirmware (const juce::File& file, const juce::String& model, const juce::String& version,
                               int blocks = 10, bool withVerify = true)
{
    const auto messages =
        hvndemofirmware::makeImageMessages (version.isNotEmpty() ? version : "1.0.0", blocks, withVerify);
    const auto data = hvnfirmware::buildFile (model, version, hvnfirmware::payloadOf (messages));
    return file.replaceWithData (data.getData(), data.getSize());
}

// A request of fixed requests, all expecting the same answer, as the wavetable side would run an
// upload. `onPrepare`, when set, runs when its turn comes and says whether it still runs.
class TestRequests : public LinkOperation
{
public:
    std::vector<Request> requests;
    std::function<bool()> onPrepare;
    std::function<void (float)> progress;
    std::function<void (Result)> done;
    Priority level = Priority::request;

    Priority priority() const override { return level; }
    bool prepare() override { return onPrepare ? onPrepare() : true; }
    std::vector<Request> start() override { return requests; }
    Verdict onReply (const Request&, const Bytes&, std::vector<Request>&) override { return Verdict::accepted; }
    void onAnswered (const Request&, int answered, int total) override
    {
        if (progress)
            progress ((float) answered / (float) total);
    }
    void finish (Result result) override
    {
        if (done)
            done (result);
    }
};

// Submits a request operation of the given requests to the channel.
inline void runUpload (RequestChannel& channel, std::vector<std::pair<juce::uint8, hvnlink::Bytes>> requests,
                       juce::uint8 expected, std::function<void (float)> progress,
                       std::function<void (hvnlink::LinkResult, DeviceController::WavetableInfo)> done)
{
    auto op = std::make_unique<TestRequests>();

    for (auto& r : requests)
        op->requests.push_back ({ r.first, r.second, expected });

    op->progress = std::move (progress);
    op->done = [d = std::move (done)] (hvnlink::LinkResult r)
    {
        if (d)
            d (r, {});
    };
    channel.submit (std::move (op));
}

// What the channel does with an operation submitted now: the result it finished with at once, or ok
// when it took it (the operation then runs an identify request).
inline hvnlink::LinkResult submitNow (RequestChannel& channel)
{
    auto result = std::make_shared<std::optional<hvnlink::LinkResult>>();
    runUpload (channel, { { 0x6F, {} } }, 0x6F, nullptr,
               [result] (hvnlink::LinkResult r, DeviceController::WavetableInfo) { *result = r; });
    return result->value_or (hvnlink::LinkResult::ok);
}

class DeviceTest : public ::testing::Test
{
protected:
    using DC = DeviceController;
    using R = DC::LinkResult;
    using Fault = SimulatedUnit::Fault;

    std::shared_ptr<VirtualMidiBus> bus = std::make_shared<VirtualMidiBus>();
    std::vector<std::unique_ptr<SimulatedUnit>> units;
    TestClock clock;
    std::unique_ptr<DC> controller;
    int nextNumber = 1;
    // The controller's ticks and the units' delays follow the test clock, and the waits move it
    // (see TestClock::drive). A test that needs real time (e.g. a real audio device's thread) sets
    // this to false before make().
    bool drivenTicks = true;

    SimulatedUnit& addUnit (const juce::String& model, SimulatedUnit::Options options = {})
    {
        options.model = model;
        units.push_back (std::make_unique<SimulatedUnit> (*bus, nextNumber++, options));
        return *units.back();
    }

    SimulatedUnit& addUnit (const juce::String& model, const juce::String& version, bool updateMode = false)
    {
        SimulatedUnit::Options options;
        options.firmwareVersion = version;
        options.updateMode = updateMode;
        return addUnit (model, options);
    }

    DC& make()
    {
        controller = std::make_unique<DC> (bus, clock.function(), ticks());
        return *controller;
    }

    void TearDown() override
    {
        controller.reset();
        pumpFor (5);
        units.clear();
        clock.detach();
    }

    // For a controller the test builds: the driven ticks, which from then on drive the bus too.
    hvnlink::TickScheduler* ticks()
    {
        if (!drivenTicks)
            return nullptr;

        clock.drive (*bus);
        return clock.ticks.get();
    }

    // Moves protocol time on in channel-tick steps until the condition holds, letting the units
    // answer and the message thread take their replies after each step. Returns the condition.
    bool runUntil (const std::function<bool()>& condition, int protocolMs, int stepMs = 50)
    {
        for (int elapsed = 0; !condition(); elapsed += stepMs)
        {
            if (elapsed >= protocolMs)
                return false;

            clock.advance (stepMs);
            settle (2);
        }

        return true;
    }

    void runFor (int protocolMs, int stepMs = 50)
    {
        runUntil ([] { return false; }, protocolMs, stepMs);
    }

    // Waits for the condition: in protocol time when the ticks are driven, else in real time.
    bool waitFor (const std::function<bool()>& condition, int ms = 2000)
    {
        return drivenTicks ? runUntil (condition, ms) : pumpUntil (condition, ms);
    }

    juce::ValueTree& state() { return controller->getDeviceState(); }
    int firmwareStatus() { return (int) state()["firmwareStatus"]; }
    juce::String selected() { return state()["inputIdentifier"].toString(); }
    const DeviceDefinition& model (const char* id) { return *controller->findDefinition (id); }

    // Waits until the condition holds, letting each silent request time out on the way.
    void drive (const std::function<bool()>& condition, int maxSteps = 24)
    {
        for (int i = 0; i < maxSteps && !condition(); ++i)
            if (!waitFor (condition, 150))
                expire();

        settle();
    }

    // Moves the clock past the reply deadline; the channel's next 50 ms tick resends.
    void expire() { clock.advance (301); }

    // Lets every reply the units owe arrive, then lets the message thread take them. On driven
    // ticks no time passes: what the units owe later comes as the clock moves.
    void settle (int ms = 30)
    {
        bus->flush();

        if (drivenTicks)
            drainMessages();
        else
            pumpFor (ms);
    }

    // Drives a probe to its end: waits for an answer, and lets each silent request time out.
    void driveProbe (int maxSteps = 6)
    {
        for (int i = 0; i < maxSteps; ++i)
        {
            if (waitFor ([this] { return firmwareStatus() != 0; }, 150))
                return;
            expire();
        }
    }
};
// A table no program here made: any 16-bit values, a DC offset, full-scale extremes.
inline std::vector<juce::uint8> foreignTable (unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<juce::uint8> bytes ((size_t) unitTableBytes);

    for (auto& b : bytes)
        b = (juce::uint8) random();

    return bytes;
}

// Puts tables into every level of the slots and sets the layout, as another program would have.
inline void fillZephra (SimulatedUnit& unit, int bankCount, std::array<int, 4> waveCounts, unsigned seed)
{
    unit.clearTables();
    unit.setWavetableLayout (bankCount, waveCounts);

    for (int bank = 0; bank < bankCount; ++bank)
        for (int wave = 0; wave < waveCounts[(size_t) bank]; ++wave)
            for (int level = 0; level < unitTableLevels; ++level)
                unit.setTable (UnitTransfer::tableIndex (bank, wave, level),
                               foreignTable (seed + (unsigned) UnitTransfer::tableIndex (bank, wave, level)));
}

// The level-0 table of every slot the unit holds a table for, keyed bank x 4 + wave.
inline std::map<int, std::vector<juce::uint8>> levelZeroOf (const SimulatedUnit& unit)
{
    std::map<int, std::vector<juce::uint8>> tables;

    for (int slot = 0; slot < UnitTransfer::slotCount; ++slot)
        if (auto table = unit.getTable (UnitTransfer::tableIndex (slot, 0)); !table.empty())
            tables[slot] = table;

    return tables;
}
} // namespace hvntest
