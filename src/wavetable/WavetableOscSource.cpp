/*
 * Loops one wavetable cycle with linear interpolation, writing the same sample to every output
 * channel. The table, phase and sample rate are shared with the message thread under one lock,
 * while the playing flag is atomic and read without it. setTable and start copy the new table
 * first, then swap it in under the lock.
 */
#include "wavetable/WavetableOscSource.h"

#include <cmath>

void WavetableOscSource::prepareToPlay (int, double newSampleRate)
{
    const juce::ScopedLock sl (lock);
    phase = 0.0;
    sampleRate = newSampleRate;
}

void WavetableOscSource::releaseResources()
{
    playing.store (false);
}

void WavetableOscSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (!playing.load())
    {
        info.clearActiveBufferRegion();
        return;
    }

    const juce::ScopedTryLock sl (lock);
    const auto n = table.size();

    if (!sl.isLocked() || n <= 1 || sampleRate <= 0.0)
    {
        info.clearActiveBufferRegion();
        return;
    }

    auto* buffer = info.buffer;
    const auto channels = buffer->getNumChannels();
    // Table samples advanced per output sample; for example, 130.8128 Hz with 2048 samples at
    // 48000 Hz gives about 5.58.
    const double increment = frequency * (double) n / sampleRate;
    const auto* t = table.data();
    const auto length = (double) n;

    // A shorter table may have come in since the last block.
    if (phase >= length)
        phase = std::fmod (phase, length);

    for (int i = 0; i < info.numSamples; ++i)
    {
        const auto k = (size_t) phase;
        const auto f = (float) (phase - (double) k);
        // The modulo wraps the last sample's partner back to index 0, so the cycle joins
        // seamlessly.
        const float v = (t[(k + 1) % n] * f + t[k] * (1.0f - f)) * gain;

        for (int ch = 0; ch < channels; ++ch)
            buffer->setSample (ch, info.startSample + i, v);

        phase += increment;

        if (phase >= length)
            phase -= length;

        if (phase >= length) // only when the pitch is above the sample rate
            phase = std::fmod (phase, length);
    }
}

void WavetableOscSource::setTable (const std::vector<float>& cycle)
{
    // The copy allocates before the lock is taken, keeping the locked section to a swap.
    auto copy = cycle;
    {
        const juce::ScopedLock sl (lock);
        table.swap (copy);
    }
    // copy now holds the old table and is freed here, outside the lock.
}

void WavetableOscSource::start (const std::vector<float>& cycle)
{
    auto copy = cycle;
    {
        const juce::ScopedLock sl (lock);
        table.swap (copy);
        phase = 0.0;
    }
    // Set after the swap, so playback never begins with the previous table or phase.
    playing.store (true);
}

double WavetableOscSource::getPhase() const
{
    const juce::ScopedLock sl (lock);
    return phase;
}

size_t WavetableOscSource::getTableSize() const
{
    const juce::ScopedLock sl (lock);
    return table.size();
}
