#include "device/DeviceController.h"
#include "device/SysEx.h"

// Unit settings protocol (Part 2.3): not yet built; the operations refuse at once.

void DeviceController::startConfigRead (ConfigDone done)
{
    done (WavetableResult::rejected, gatheredUser, gatheredCalibrating);
}

void DeviceController::startConfigWrite (UserConfigParams, ConfigDone done)
{
    done (WavetableResult::rejected, gatheredUser, gatheredCalibrating);
}

void DeviceController::startUlmiraConfigRead (ConfigDone done)
{
    done (WavetableResult::rejected, gatheredUser, false);
}

void DeviceController::startUlmiraConfigWrite (UserConfigParams, ConfigDone done)
{
    done (WavetableResult::rejected, gatheredUser, false);
}

void DeviceController::startQuorinConfigRead (QuorinConfigDone done)
{
    done (WavetableResult::rejected, gatheredQuorin);
}

void DeviceController::startQuorinConfigWrite (QuorinConfigParams, QuorinConfigDone done)
{
    done (WavetableResult::rejected, gatheredQuorin);
}

DeviceController::PayloadVerdict DeviceController::handleSettingsReply (const Bytes&)
{
    return PayloadVerdict::invalid;
}

void DeviceController::finishSettings (WavetableResult) {}
