#pragma once

#include "wavetable/WavetableOscSource.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// The local preview's way to the speakers: the morph oscillator behind a source player on the
// default audio output (no inputs, two outputs).
//
// Opening an audio device can take long or hang (a busy sound server, a device that went away),
// so it never happens on the message thread: a background worker opens the device and reports
// back through a weak reference, and the device is closed on that worker too. Until the answer
// comes the output is "opening"; the oscillator can be started meanwhile and is heard as soon
// as the device runs.
class PreviewOutput
{
public:
    enum class State
    {
        opening,
        ready,      // a device with at least one output channel runs the player
        unavailable // no audio output: local previews can't be heard
    };

    // Opens a device on the given manager and tells whether it has an output to play on. Runs
    // on the background worker.
    using Opener = std::function<bool (juce::AudioDeviceManager&)>;

    // Opens the default output device.
    PreviewOutput();
    explicit PreviewOutput (Opener opener);
    ~PreviewOutput();

    static bool openDefaultOutput (juce::AudioDeviceManager& manager);

    WavetableOscSource& getOscillator();
    State getState() const { return state; }

    // Called on the message thread once the open has ended.
    std::function<void (State)> onStateChanged;

    // The callback a device runs; tests pull blocks through it without a sound card.
    juce::AudioSourcePlayer& getPlayer();

private:
    struct Engine;

    void openFinished (bool hasOutput);

    std::shared_ptr<Engine> engine;
    State state = State::opening;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PreviewOutput)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PreviewOutput)
};
