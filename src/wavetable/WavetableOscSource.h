#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Loops one cycle at a fixed pitch for the local preview. The audio thread never allocates
// and never waits: the message thread builds each new table outside the lock and holds the
// lock only to swap it in (or to reset the phase); should the audio thread find the lock
// taken at that instant, it outputs silence for that one block instead of blocking.
class WavetableOscSource : public juce::AudioSource
{
public:
    static constexpr double previewFrequency = 130.8128; // C3
    static constexpr float previewGain = 0.25f;

    WavetableOscSource() = default;
    ~WavetableOscSource() override = default;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    // Message thread: replaces the table being played; the phase carries on.
    void setTable (const std::vector<float>& cycle);
    // Message thread: installs a table, restarts it from phase 0 and starts playing.
    void start (const std::vector<float>& cycle);
    void stop() { playing.store (false); }
    bool isPlaying() const { return playing.load(); }

    // For tests: the read position and the table length, read under the lock.
    double getPhase() const;
    size_t getTableSize() const;

private:
    std::vector<float> table;
    double sampleRate = 0.0;
    double phase = 0.0;
    const double frequency = previewFrequency;
    std::atomic<bool> playing{ false };
    const float gain = previewGain;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableOscSource)
};
