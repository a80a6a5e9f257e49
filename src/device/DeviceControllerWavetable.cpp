#include "device/DeviceController.h"
#include "device/SysEx.h"

// The wavetable transfer protocol is not built yet. Until it is, its operations refuse at
// once and honestly, and the channel's hooks for it do nothing. This file alone is to be replaced.

void DeviceController::startWavetableUpload (std::vector<WavetableTable>, int, std::array<int, 4>, ProgressCallback,
                                             UploadDone done)
{
    if (done)
        done (WavetableResult::rejected, WavetableInfo{});
}

void DeviceController::startWavetableRead (ProgressCallback, ReadDone done)
{
    if (done)
        done (WavetableResult::rejected, WavetableInfo{}, {});
}

void DeviceController::setDevicePreview (std::vector<Bytes>)
{
    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, WavetableResult::rejected);
}

void DeviceController::stopDevicePreview() {}

void DeviceController::watchUnitControls (bool) {}

// Called by serviceChannel while the channel is free: start pending preview work (tables and
// preview-on, keep-alive, or preview-off) and return true when that took the channel or was
// handled otherwise; false lets the deferred request and the probe run.
bool DeviceController::wtBuildPreviewWork()
{
    return false;
}

// An echoed answer to 0x71, 0x73 or 0x76 with its decoded payload: accepted advances the
// channel, invalid resends the request in flight.
DeviceController::PayloadVerdict DeviceController::handleWavetableReply (juce::uint8, const Bytes&)
{
    return PayloadVerdict::invalid;
}

// The channel's completions of the two background operations of the wavetable side.
void DeviceController::finishPreview (WavetableResult) {}

void DeviceController::finishWatchControls (WavetableResult) {}

// A firmware update starts: the channel is already closed; the preview gives way.
void DeviceController::stopWavetableForFirmware()
{
    previewKeepAlive.stopTimer();
    stopPending = false;

    if (previewActive)
    {
        previewActive = previewConfirmed = tablesPending = keepAlivePending = false;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::off, WavetableResult::ok);
    }
}

// The controller goes while a preview plays or its stop is pending: switch the unit's preview off.
void DeviceController::sendPreviewOffOnDestruction() {}
