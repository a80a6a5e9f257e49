#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <functional>

namespace hvntest
{
// Runs the message loop until the condition holds or the time limit passes.
// Returns the condition's final value.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000);

// Runs the message loop for a fixed short time (for "nothing else happens" checks).
void pumpFor (int milliseconds);

// Takes every message waiting on the message thread, without waiting for more.
void drainMessages();

// While set, the two waits above run on a test's clock instead of real time: they take what is
// waiting, then move the clock on by `advance (ms)` in small steps, so protocol time passes at once.
void setTestTime (std::function<void (int ms)> advance);

// The text's UTF-8 bytes, e.g. for an archive entry.
inline juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Runs the function in a child process as an ordinary user (root skips every permission check,
// so a test of a refusal runs as "nobody" there) and returns what it returned.
juce::String asOrdinaryUser (const std::function<juce::String()>& function);

// A fresh empty folder under the system temp folder, removed when the object goes.
struct TempFolder
{
    TempFolder();

    // Under within instead, when that is a writable folder.
    explicit TempFolder (const juce::File& within);
    ~TempFolder();
    juce::File dir;
};

// A fresh home folder (dir) that HOME, and so the settings file, points at while it lives.
struct PrivateHome : public TempFolder
{
    PrivateHome() : oldHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        ::setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome() { ::setenv ("HOME", oldHome.toRawUTF8(), 1); }

    juce::String oldHome;
};
} // namespace hvntest
