#include "device/DeviceController.h"
#include "device/SysEx.h"
#include "sim/DefaultTransport.h"

juce::int64 DeviceController::defaultClock()
{
    return (juce::int64)juce::Time::getMillisecondCounterHiRes();
}

DeviceController::DeviceController() : DeviceController (makeDefaultTransport()) {}

DeviceController::DeviceController (std::shared_ptr<MidiTransport> t, Clock c)
    : transport (t != nullptr ? std::move (t) : std::shared_ptr<MidiTransport> (makeDefaultTransport())),
      clock (c ? std::move (c) : Clock (&DeviceController::defaultClock)), definitions (makeDeviceDefinitions())
{
    state.setProperty ("connected", false, nullptr);
    state.setProperty ("deviceName", juce::String(), nullptr);
    state.setProperty ("inputIdentifier", juce::String(), nullptr);
    state.setProperty ("outputIdentifier", juce::String(), nullptr);
    state.setProperty ("firmwareStatus", (int)unprobed, nullptr);
    state.setProperty ("firmwareVersion", juce::String(), nullptr);
}

DeviceController::~DeviceController()
{
    // A unit left playing a preview would keep doing so after the program is gone.
    if ((previewActive || stopPending) && (bool)state["connected"])
        sendPreviewOffOnDestruction();

    stopTimer();
    fwTick.stopTimer();
    previewKeepAlive.stopTimer();
    controlsPoll.stopTimer();
    channelTick.stopTimer();

    fwTick.callback = nullptr;
    previewKeepAlive.callback = nullptr;
    controlsPoll.callback = nullptr;
    channelTick.callback = nullptr;

    fwReceiver.reset();
    channelReceiver.reset();
    output.reset();
}

void DeviceController::timerCallback()
{
    pollNow();
}

void DeviceController::pollNow()
{
    if (fwState != 0)
        return;

    scanPorts();
    autoSelect();
    probeFirmware();
}

bool DeviceController::isBusy() const
{
    return fwState != 0 || channelHeldForeground() || deferred != nullptr || previewActive || stopPending;
}

std::vector<UnitEntry> DeviceController::getUnits() const
{
    std::vector<UnitEntry> units;

    for (const auto& child : state)
        units.push_back ({child["definitionId"].toString(), child["deviceName"].toString(),
                          child["inputIdentifier"].toString(), child["outputIdentifier"].toString(),
                          (int)child["slot"]});

    return units;
}

const DeviceDefinition* DeviceController::findDefinition (const juce::String& definitionId) const
{
    for (const auto& d : definitions)
        if (d.id == definitionId)
            return &d;

    return nullptr;
}

bool DeviceController::openOutput (const juce::String& identifier)
{
    output.reset();
    output = transport->openOutput (identifier);
    return output != nullptr;
}

void DeviceController::closeOutput()
{
    output.reset();
}

const char* DeviceController::toString (WavetableResult result)
{
    switch (result)
    {
    case WavetableResult::ok:
        return "ok";
    case WavetableResult::notConnected:
        return "notConnected";
    case WavetableResult::updateMode:
        return "updateMode";
    case WavetableResult::busy:
        return "busy";
    case WavetableResult::outputFailed:
        return "outputFailed";
    case WavetableResult::inputFailed:
        return "inputFailed";
    case WavetableResult::noValidReply:
        return "noValidReply";
    case WavetableResult::rejected:
        return "rejected";
    }

    return "unknown";
}

const char* DeviceController::toString (FirmwareResult result)
{
    switch (result)
    {
    case FirmwareResult::success:
        return "success";
    case FirmwareResult::notConnected:
        return "notConnected";
    case FirmwareResult::busy:
        return "busy";
    case FirmwareResult::invalidFile:
        return "invalidFile";
    case FirmwareResult::wrongModel:
        return "wrongModel";
    case FirmwareResult::outputFailed:
        return "outputFailed";
    case FirmwareResult::ackInputFailed:
        return "ackInputFailed";
    case FirmwareResult::noUpdateMode:
        return "noUpdateMode";
    case FirmwareResult::eraseFailed:
        return "eraseFailed";
    case FirmwareResult::badBlock:
        return "badBlock";
    case FirmwareResult::verifyFailed:
        return "verifyFailed";
    case FirmwareResult::flashedNoReturn:
        return "flashedNoReturn";
    }

    return "unknown";
}

const char* DeviceController::toString (FirmwarePhase phase)
{
    switch (phase)
    {
    case FirmwarePhase::rebooting:
        return "rebooting";
    case FirmwarePhase::erasing:
        return "erasing";
    case FirmwarePhase::uploading:
        return "uploading";
    case FirmwarePhase::verifying:
        return "verifying";
    case FirmwarePhase::restarting:
        return "restarting";
    }

    return "unknown";
}

const char* DeviceController::toString (PreviewStatus status)
{
    return status == PreviewStatus::playing ? "playing" : "off";
}
