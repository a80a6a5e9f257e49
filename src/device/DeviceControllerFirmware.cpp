#include "device/DeviceController.h"
#include "device/SysEx.h"

// Firmware update protocol (Part 2.4): not yet built; an update refuses at once.

void DeviceController::startFirmwareUpdate (juce::File, ProgressCallback, FirmwareDone done, FirmwarePhaseCallback)
{
    if (fwState != 0)
        return;

    if (done)
        done (FirmwareResult::invalidFile);
}
