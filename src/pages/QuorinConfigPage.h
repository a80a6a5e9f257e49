#pragma once

#include "device/DeviceController.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The Quorin settings page; an empty page until its controls arrive.
class QuorinConfigPage : public juce::Component
{
public:
    explicit QuorinConfigPage (DeviceController& c) : controller (c) {}

    juce::String artName;

private:
    DeviceController& controller;
};
