#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace hvntest
{
// Runs the message loop until the condition holds or the real-time limit passes.
// Returns the condition's final value.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000);

// Runs the message loop for a fixed short time (for "nothing else happens" checks).
void pumpFor (int milliseconds);

// A fresh empty folder under the system temp folder, removed when the object goes.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File dir;
};
} // namespace hvntest
