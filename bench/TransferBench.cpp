#include "device/DeviceController.h"
#include "device/SysEx.h"
#include "device/SysExPacing.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <ctime>

namespace
{
constexpr int fullUploadRequests = 16 * 8 + 2; // 128 tables, the layout, the status

// CPU time of the calling thread (the message thread here), in microseconds.
double threadCpuMicros()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
}

void pumpUntil (const std::function<bool()>& condition)
{
    auto* mm = juce::MessageManager::getInstance();

    while (!condition())
        mm->runDispatchLoopUntil (1);
}

std::vector<DeviceController::WavetableTable> fullSet()
{
    std::vector<DeviceController::WavetableTable> tables;

    for (int index = 0; index < 128; ++index)
    {
        DeviceController::Bytes data (2048);

        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (juce::uint8) ((i * 13 + (size_t) index * 7) & 0xFF);

        tables.push_back ({ index, std::move (data) });
    }

    return tables;
}

// The frames of a full upload, built once: what the wire carries, without the controller.
std::vector<juce::MidiMessage> fullUploadFrames (const std::vector<DeviceController::WavetableTable>& tables)
{
    std::vector<juce::MidiMessage> frames;

    for (const auto& t : tables)
    {
        DeviceController::Bytes payload (1 + t.data.size());
        payload[0] = (juce::uint8) t.index;
        std::copy (t.data.begin(), t.data.end(), payload.begin() + 1);
        const auto crc = hvnsysex::crc32Words (t.data);

        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back ((juce::uint8) (crc >> shift));

        frames.push_back (hvnsysex::buildRequest (hvnsysex::putTable, payload));
    }

    frames.push_back (hvnsysex::buildRequest (hvnsysex::setBankLayout, { 4, 4, 4, 4, 4 }));
    frames.push_back (hvnsysex::buildRequest (hvnsysex::getWavetableStatus));
    return frames;
}

// Reference: the same 130 frames sent one after the other through the same bus, receiver and
// message-thread hand-off, each waiting for its answer, with nothing of the controller. Returns
// the message thread's CPU time for the whole pass. The receiver goes with the pass, so that it
// takes no answers meant for the controller.
double barePassMicros (VirtualMidiBus& bus, SimulatedUnit& unit, const std::vector<juce::MidiMessage>& frames)
{
    SysExAckReceiver::ReplyFilter filter;
    filter.acceptAll = true;
    SysExAckReceiver receiver (bus, filter, nullptr, nullptr);
    int answers = 0;
    receiver.onData = [&answers] (const std::vector<juce::uint8>&) { ++answers; };
    receiver.open (unit.getIdentifier());
    auto output = bus.openOutput (unit.getIdentifier());
    const auto start = threadCpuMicros();

    for (const auto& frame : frames)
    {
        const int expected = answers + 1;
        output->sendMessageNow (frame);
        pumpUntil ([&] { return answers >= expected; });
    }

    return threadCpuMicros() - start;
}
} // namespace

// A full 16-slot upload (130 requests) through the request channel to a simulated Zephra that
// answers at once. Time is one whole upload; host_us_per_request is the message thread's own CPU
// time per request (payloads, checksums, framing, the channel), bare_us_per_request that of the
// reference above, run between the uploads so that both see the same machine, and ratio the first
// over the second: the controller's cost over the bare exchange. The unit's own work runs on the
// bus thread and is not counted. The frames go out paced as on real hardware (the bus shares the
// real output's pacing): paced_ms_per_upload is the wall time of one upload, pacing_ms the part of
// it that the 128 table frames spend waiting for their paced events, by the plan alone.
static void BM_Upload_Full16SlotsPerRequest (benchmark::State& state)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    SimulatedUnit unit (*bus, 1, {});
    const auto tables = fullSet();
    const auto frames = fullUploadFrames (tables);

    DeviceController controller (bus);
    controller.pollNow();
    controller.selectModel (*controller.findDefinition ("zephra"));
    pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] != 0; });

    int done = 0;
    bool ok = true;
    double hostMicros = 0.0;
    double bareMicros = 0.0;
    double wallMillis = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        bareMicros += barePassMicros (*bus, unit, frames);
        state.ResumeTiming();

        const int expected = done + 1;
        const auto start = threadCpuMicros();
        const auto wallStart = std::chrono::steady_clock::now();
        controller.startWavetableUpload (tables, 4, { 4, 4, 4, 4 }, nullptr,
                                         [&] (DeviceController::LinkResult r, DeviceController::WavetableInfo)
                                         {
                                             ok = ok && r == DeviceController::LinkResult::ok;
                                             ++done;
                                         });
        pumpUntil ([&] { return done >= expected; });
        hostMicros += threadCpuMicros() - start;
        wallMillis += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - wallStart).count();
    }

    if (!ok)
        state.SkipWithError ("an upload failed");

    const double requests = (double) state.iterations() * fullUploadRequests;
    state.counters["host_us_per_request"] = hostMicros / requests;
    state.counters["bare_us_per_request"] = bareMicros / requests;
    state.counters["ratio"] = bareMicros > 0.0 ? hostMicros / bareMicros : 0.0;
    state.counters["paced_ms_per_upload"] = wallMillis / (double) state.iterations();
    state.counters["pacing_ms"] =
        128.0 * hvnpacing::planEvents (frames.front().getRawDataSize(), hvnpacing::fastPace).back().sendAtMs;
    state.SetItemsProcessed (state.iterations() * fullUploadRequests);
}
BENCHMARK (BM_Upload_Full16SlotsPerRequest)->Unit (benchmark::kMillisecond)->Iterations (20);

namespace
{
struct UploadRun
{
    double wallMs = 0.0;
    double hostMicros = 0.0;
    int frames = 0;
    bool ok = false;
};

// One full upload on a fresh bus to a fresh unit with the given faults, in real time.
UploadRun uploadTo (const SimulatedUnit::Options& options, const std::vector<DeviceController::WavetableTable>& tables)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    SimulatedUnit unit (*bus, 1, options);
    DeviceController controller (bus);
    controller.pollNow();
    controller.selectModel (*controller.findDefinition ("zephra"));
    pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] != 0; });

    UploadRun run;
    bool done = false;
    const int framesBefore = bus->getFramesSentTo (unit.getIdentifier());
    const auto start = threadCpuMicros();
    const auto wallStart = std::chrono::steady_clock::now();
    controller.startWavetableUpload (tables, 4, { 4, 4, 4, 4 }, nullptr,
                                     [&] (DeviceController::LinkResult r, DeviceController::WavetableInfo)
                                     {
                                         run.ok = r == DeviceController::LinkResult::ok;
                                         done = true;
                                     });
    pumpUntil ([&] { return done; });
    run.hostMicros = threadCpuMicros() - start;
    run.wallMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - wallStart).count();
    run.frames = bus->getFramesSentTo (unit.getIdentifier()) - framesBefore;
    return run;
}
} // namespace

// A full upload (130 requests) to a simulated Zephra that loses 1 table request in 100, and to one
// that answers every request 150 ms late, each against a clean upload in the same run, in real time
// with paced frames. lossy_ratio and late_ratio are wall times over the clean upload's: the lossy
// unit costs its lost request's deadline and resend; the late one 150 ms per request, since each
// request waits for its answer (status answers do not say which request they belong to, so requests
// cannot overlap). The *_host_ratio counters compare the message thread's own CPU time, and
// *_extra_sends count the sends beyond the 130 requests.
static void BM_Upload_FaultyUnitsAgainstClean (benchmark::State& state)
{
    const auto tables = fullSet();
    SimulatedUnit::Options lossy, late;
    lossy.dropEvery = 100;
    late.answerDelayMs = 150;
    UploadRun clean, lost, slow;
    bool ok = true;

    for (auto _ : state)
    {
        clean = uploadTo ({}, tables);
        lost = uploadTo (lossy, tables);
        slow = uploadTo (late, tables);
        ok = ok && clean.ok && lost.ok && slow.ok;
    }

    if (!ok)
        state.SkipWithError ("an upload failed");

    state.counters["clean_ms"] = clean.wallMs;
    state.counters["lossy_ms"] = lost.wallMs;
    state.counters["late150_ms"] = slow.wallMs;
    state.counters["lossy_ratio"] = lost.wallMs / clean.wallMs;
    state.counters["late_ratio"] = slow.wallMs / clean.wallMs;
    state.counters["lossy_host_ratio"] = lost.hostMicros / clean.hostMicros;
    state.counters["late_host_ratio"] = slow.hostMicros / clean.hostMicros;
    state.counters["lossy_extra_sends"] = lost.frames - fullUploadRequests;
    state.counters["late_extra_sends"] = slow.frames - fullUploadRequests;
}
BENCHMARK (BM_Upload_FaultyUnitsAgainstClean)->Unit (benchmark::kMillisecond)->Iterations (1);
