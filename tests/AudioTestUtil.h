#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace hvntest
{
// n samples of a sine of the given frequency in cycles per sample.
std::vector<float> sine (double cyclesPerSample, int n, double phase = 0.0, float amplitude = 0.5f);

// Writes channels of audio (all of the first channel's length) with one of the framework's writers.
bool writeAudio (juce::AudioFormat& format, const juce::File& file, const std::vector<std::vector<float>>& channels,
                 double rate, int bits, int quality = 0);

// The bytes of a mono 48 kHz 24-bit FLAC file of the samples, as a set file stores a slot's audio.
juce::MemoryBlock flacOf (const std::vector<float>& samples);
} // namespace hvntest
