#pragma once

#include "device/DeviceController.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The Zephra's wavetable page; an empty page until its editor arrives.
class WavetablePage : public juce::Component
{
public:
    explicit WavetablePage (DeviceController& c) : controller (c) {}

private:
    DeviceController& controller;
};
