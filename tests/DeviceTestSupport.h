#pragma once

#include "TestUtil.h"
#include "device/DeviceController.h"
#include "device/SysEx.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"

#include <gtest/gtest.h>

#include <atomic>

namespace hvntest
{
struct TestClock
{
    std::shared_ptr<std::atomic<juce::int64>> t = std::make_shared<std::atomic<juce::int64>> (1000000);

    DeviceController::Clock function() const
    {
        auto p = t;
        return [p] { return p->load(); };
    }

    void advance (int ms) { *t += ms; }
};

// Runs a foreground operation of the given requests on an open channel, as the wavetable side
// would run an upload.
inline void runUpload (RequestChannel& channel, std::vector<std::pair<juce::uint8, hvnlink::Bytes>> requests,
                       juce::uint8 expected, std::function<void (float)> progress,
                       std::function<void (hvnlink::WavetableResult, DeviceController::WavetableInfo)> done)
{
    for (auto& r : requests)
        channel.enqueue (r.first, r.second, expected);

    channel.run (RequestChannel::Op::upload, { nullptr, std::move (progress),
                                               [done = std::move (done)] (hvnlink::WavetableResult r)
                                               {
                                                   if (done)
                                                       done (r, {});
                                               } });
}

class DeviceTest : public ::testing::Test
{
protected:
    using DC = DeviceController;
    using R = DC::WavetableResult;
    using Fault = SimulatedUnit::Fault;

    std::shared_ptr<VirtualMidiBus> bus = std::make_shared<VirtualMidiBus>();
    std::vector<std::unique_ptr<SimulatedUnit>> units;
    TestClock clock;
    std::unique_ptr<DC> controller;
    int nextNumber = 1;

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
        controller = std::make_unique<DC> (bus, clock.function());
        return *controller;
    }

    void TearDown() override
    {
        controller.reset();
        pumpFor (5);
        units.clear();
    }

    juce::ValueTree& state() { return controller->getDeviceState(); }
    int firmwareStatus() { return (int) state()["firmwareStatus"]; }
    juce::String selected() { return state()["inputIdentifier"].toString(); }
    const DeviceDefinition& model (const char* id) { return *controller->findDefinition (id); }

    // Moves the clock past the reply deadline; the channel's next 50 ms tick resends.
    void expire() { clock.advance (301); }

    // Lets every reply the units owe arrive, then lets the message thread take them.
    void settle (int ms = 30)
    {
        bus->flush();
        pumpFor (ms);
    }

    // Drives a probe to its end: waits for an answer, and lets each silent request time out.
    void driveProbe (int maxSteps = 6)
    {
        for (int i = 0; i < maxSteps; ++i)
        {
            if (pumpUntil ([this] { return firmwareStatus() != 0; }, 150))
                return;
            expire();
        }
    }
};
} // namespace hvntest
