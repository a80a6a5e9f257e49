#include "device/DemoFirmware.h"
#include "device/DeviceController.h"
#include "device/FirmwareFile.h"
#include "device/SysEx.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// A firmware file of about 1 MiB: 2000 data blocks of 256 bytes, nibble-packed into SysEx.
const std::vector<juce::uint8>& firmwareFileBytes()
{
    static const auto bytes = []
    {
        const auto messages = hvndemofirmware::makeImageMessages ("1.0.0", 2000, true, 256);
        const auto file = hvnfirmware::buildFile ("zephra", "1.0.0", hvnfirmware::payloadOf (messages));
        auto* p = static_cast<const juce::uint8*> (file.getData());
        return std::vector<juce::uint8> (p, p + file.getSize());
    }();

    return bytes;
}

void pumpUntil (const std::function<bool()>& condition)
{
    auto* mm = juce::MessageManager::getInstance();

    while (!condition())
        mm->runDispatchLoopUntil (1);
}
} // namespace

// Reference: one SHA-256 pass over the file, the least any authenticated parse must do.
static void BM_FirmwareFile_Sha256Reference (benchmark::State& state)
{
    const auto& file = firmwareFileBytes();

    for (auto _ : state)
        benchmark::DoNotOptimize (hvnfirmware::sha256 (file.data(), file.size()));

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) file.size());
}
BENCHMARK (BM_FirmwareFile_Sha256Reference)->Unit (benchmark::kMillisecond);

// Authentication, decryption and message extraction; compare with the reference above.
static void BM_FirmwareFile_Parse (benchmark::State& state)
{
    const auto& file = firmwareFileBytes();

    for (auto _ : state)
    {
        auto image = parseFirmwareData (file.data(), file.size());
        benchmark::DoNotOptimize (image.messages.size());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) file.size());
    state.counters["fileBytes"] = (double) file.size();
}
BENCHMARK (BM_FirmwareFile_Parse)->Unit (benchmark::kMillisecond);

// Reference: a bare request and answer through the same bus, receiver and message-thread hand-off,
// without the controller. CPU time is the message thread's own time.
static void BM_Exchange_BareRoundTripReference (benchmark::State& state)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    SimulatedUnit unit (*bus, 1, {});
    SysExAckReceiver::ReplyFilter filter;
    filter.acceptAll = true;
    SysExAckReceiver receiver (*bus, filter, nullptr, nullptr);
    int answers = 0;
    receiver.onData = [&answers] (const std::vector<juce::uint8>&) { ++answers; };
    receiver.open (unit.getIdentifier());
    auto output = bus->openOutput (unit.getIdentifier());
    const auto request = hvnsysex::buildRequest (hvnsysex::getSettings);

    for (auto _ : state)
    {
        const int expected = answers + 1;
        output->sendMessageNow (request);
        pumpUntil ([&] { return answers >= expected; });
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_Exchange_BareRoundTripReference)->Unit (benchmark::kMicrosecond);

// A settings write (put, then read-back) through the request channel to a simulated unit that
// answers at once. Items are requests. Real time is dominated by the dispatch loop's 1 ms naps while
// the unit's thread answers; CPU time is the message thread's own work, so CPU time / 2 is the
// host's time per request, to be read against the bare round trip above.
static void BM_Exchange_SettingsWritePerRequest (benchmark::State& state)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    SimulatedUnit unit (*bus, 1, {});
    DeviceController controller (bus);
    controller.pollNow();
    controller.selectModel (*controller.findDefinition ("zephra"));
    pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] != 0; });

    int done = 0;
    bool ok = true;

    for (auto _ : state)
    {
        const int expected = done + 1;
        controller.startConfigWrite ({ 0, 1.0, 0 },
                                     [&] (DeviceController::LinkResult r, UserConfigParams, bool)
                                     {
                                         ok = ok && r == DeviceController::LinkResult::ok;
                                         ++done;
                                     });
        pumpUntil ([&] { return done >= expected; });
    }

    if (!ok)
        state.SkipWithError ("a settings write failed");

    state.SetItemsProcessed (state.iterations() * 2);
}
BENCHMARK (BM_Exchange_SettingsWritePerRequest)->Unit (benchmark::kMicrosecond);
