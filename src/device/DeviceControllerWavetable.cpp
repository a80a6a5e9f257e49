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

bool DeviceController::wtBuildPreviewWork()
{
    return false;
}

DeviceController::PayloadVerdict DeviceController::handleWavetableReply (juce::uint8, const Bytes&)
{
    return PayloadVerdict::invalid;
}

void DeviceController::finishPreview (WavetableResult) {}

void DeviceController::finishWatchControls (WavetableResult) {}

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

void DeviceController::sendPreviewOffOnDestruction() {}
