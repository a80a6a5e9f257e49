#pragma once

#include "device/DeviceController.h"

// Whether the wavetable page's unit can take transfers and previews: a Zephra is connected and not
// in update mode.
inline bool zephraReady (const DeviceController& controller)
{
    const auto& state = controller.getDeviceStateView();
    return state.isConnected() && !state.isInUpdateMode();
}

// Why the unit can't be used, as a sentence to append to a tooltip; empty when it is ready.
inline juce::String zephraReadinessSuffix (const DeviceController& controller)
{
    if (!controller.getDeviceStateView().isConnected())
        return " Connect a Zephra first.";

    return zephraReady (controller) ? juce::String()
                                    : juce::String (" The unit is in update mode: flash its firmware first.");
}
