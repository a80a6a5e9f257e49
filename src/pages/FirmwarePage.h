#pragma once

#include "device/DeviceController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The firmware page; an empty page until its cards arrive. The shell already keeps it told
// which model and unit it serves.
class FirmwarePage : public juce::Component
{
public:
    explicit FirmwarePage (DeviceController& c) : controller (c) {}

    void setDefinition (const DeviceDefinition& definition) { modelId = definition.id; }
    void setUnitLabel (const juce::String& text) { unitLabel = text; }
    void setConnected (bool isConnected) { connected = isConnected; }

    const juce::String& getUnitLabel() const { return unitLabel; }
    bool isConnected() const { return connected; }

    std::function<void (bool)> onBusyChanged;

private:
    DeviceController& controller;
    juce::String modelId;
    juce::String unitLabel;
    bool connected = false;
};
