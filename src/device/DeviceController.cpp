#include "device/DeviceController.h"
#include "device/SysEx.h"

// Placeholder definitions while the device link is being written; they open nothing.

juce::int64 DeviceController::defaultClock()
{
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

DeviceController::DeviceController() : DeviceController (nullptr) {}

DeviceController::DeviceController (std::shared_ptr<MidiTransport> t, Clock c)
    : transport (std::move (t)), clock (c ? std::move (c) : Clock (&DeviceController::defaultClock)),
      definitions (makeDeviceDefinitions())
{
    state.setProperty ("connected", false, nullptr);
    state.setProperty ("deviceName", juce::String(), nullptr);
    state.setProperty ("inputIdentifier", juce::String(), nullptr);
    state.setProperty ("outputIdentifier", juce::String(), nullptr);
    state.setProperty ("firmwareStatus", 0, nullptr);
    state.setProperty ("firmwareVersion", juce::String(), nullptr);
}

DeviceController::~DeviceController() = default;
void DeviceController::timerCallback() {}
void DeviceController::startWatching() {}
void DeviceController::selectModel (const DeviceDefinition& d) { wantedModel = d.id; }
void DeviceController::selectUnit (const juce::String&) {}
void DeviceController::leaveModel() { wantedModel.clear(); }
bool DeviceController::isBusy() const { return false; }
std::vector<UnitEntry> DeviceController::getUnits() const { return {}; }
const DeviceDefinition* DeviceController::findDefinition (const juce::String& id) const
{
    for (auto& d : definitions)
        if (d.id == id)
            return &d;
    return nullptr;
}
void DeviceController::startConfigRead (ConfigDone done) { done (WavetableResult::notConnected, {}, false); }
void DeviceController::startConfigWrite (UserConfigParams, ConfigDone done) { done (WavetableResult::notConnected, {}, false); }
void DeviceController::startUlmiraConfigRead (ConfigDone done) { done (WavetableResult::notConnected, {}, false); }
void DeviceController::startUlmiraConfigWrite (UserConfigParams, ConfigDone done) { done (WavetableResult::notConnected, {}, false); }
void DeviceController::startQuorinConfigRead (QuorinConfigDone done) { done (WavetableResult::notConnected, {}); }
void DeviceController::startQuorinConfigWrite (QuorinConfigParams, QuorinConfigDone done) { done (WavetableResult::notConnected, {}); }
void DeviceController::startFirmwareUpdate (juce::File, ProgressCallback, FirmwareDone done, FirmwarePhaseCallback)
{
    done (FirmwareResult::notConnected);
}
void DeviceController::startWavetableUpload (std::vector<WavetableTable>, int, std::array<int, 4>, ProgressCallback, UploadDone done)
{
    done (WavetableResult::notConnected, {});
}
void DeviceController::startWavetableRead (ProgressCallback, ReadDone done) { done (WavetableResult::notConnected, {}, {}); }
void DeviceController::setDevicePreview (std::vector<Bytes>)
{
    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, WavetableResult::notConnected);
}
void DeviceController::stopDevicePreview() {}
void DeviceController::watchUnitControls (bool) {}
void DeviceController::pollNow() {}
const char* DeviceController::toString (WavetableResult) { return ""; }
const char* DeviceController::toString (FirmwareResult) { return ""; }
const char* DeviceController::toString (FirmwarePhase) { return ""; }
const char* DeviceController::toString (PreviewStatus) { return ""; }
