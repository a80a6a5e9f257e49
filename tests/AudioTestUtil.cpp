/*
 * Builds audio for tests: a sampled sine wave, an audio file written from float channels by one of
 * the framework's writers, and the raw bytes of a mono FLAC file made in a temporary folder by way
 * of writeAudio.
 */
#include "AudioTestUtil.h"
#include "TestUtil.h"

#include <cmath>

namespace hvntest
{
std::vector<float> sine (double cyclesPerSample, int n, double phase, float amplitude)
{
    std::vector<float> out ((size_t) n);

    // Sample i is amplitude·sin(2π·cyclesPerSample·i + phase); e.g. cyclesPerSample 0.25, phase 0
    // and amplitude 0.5 give 0, 0.5, about 0, −0.5, and then the pattern repeats.
    for (int i = 0; i < n; ++i)
        out[(size_t) i] =
            amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i + phase);

    return out;
}

bool writeAudio (juce::AudioFormat& format, const juce::File& file, const std::vector<std::vector<float>>& channels,
                 double rate, int bits, int quality)
{
    // Deleting first means the file holds only what this writer writes, with nothing left over
    // from an earlier file.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (!stream->openedOk())
        return false;

    // The stream stays owned here until a writer exists, so each early return frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) channels.size(), bits, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    std::vector<const float*> pointers;

    for (const auto& c : channels)
        pointers.push_back (c.data());

    // The frame count is taken from channels[0], so there must be at least one channel and none
    // may be shorter than the first.
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
}

juce::MemoryBlock flacOf (const std::vector<float>& samples)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile ("a.flac");
    juce::FlacAudioFormat flac;
    writeAudio (flac, file, { samples }, 48000.0, 24);
    juce::MemoryBlock data;
    // The bytes are read while temp is still in scope.
    file.loadFileAsData (data);
    return data;
}
} // namespace hvntest
