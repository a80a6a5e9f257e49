#pragma once

#include "TestUtil.h"
#include "device/DeviceController.h"
#include "device/SysEx.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"

#include <gtest/gtest.h>

#include <atomic>

// Reaches into the controller's request channel, so the channel can be tested on its own.
struct DeviceControllerTestAccess
{
    using DC = DeviceController;

    explicit DeviceControllerTestAccess (DC& c) : controller (c) {}

    DC::WavetableResult begin() { return controller.wtBegin(); }
    bool channelBusy() const { return controller.channelBusy; }
    void setWatching (bool on) { controller.watching = on; }
    void setDeferred (std::function<void()> f) { controller.deferred = std::move (f); }
    int outputPace() const { return controller.output != nullptr ? controller.output->getPace() : 0; }

    // Runs a foreground "upload" made of the given requests, as the wavetable side would.
    void startUpload (std::vector<std::pair<juce::uint8, DC::Bytes>> requests, juce::uint8 expected,
                      DC::ProgressCallback progress, DC::UploadDone done)
    {
        controller.op = DC::ChannelOp::upload;
        controller.wtProgress = std::move (progress);
        controller.uploadDone = std::move (done);

        for (auto& r : requests)
            controller.enqueue (r.first, r.second, expected);

        controller.sendFirst();
    }

    DC& controller;
};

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
