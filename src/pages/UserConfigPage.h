#pragma once

#include "device/DeviceController.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The Zephra and Ulmira settings page. Its controls arrive with the settings page itself; until
// then it is an empty page that the shell can place and show.
class UserConfigPage : public juce::Component
{
public:
    explicit UserConfigPage (DeviceController& c) : controller (c) {}

    void setDefinition (const DeviceDefinition& definition) { currentModel = definition.id; }

    juce::String artName;

private:
    DeviceController& controller;
    juce::String currentModel;
};
