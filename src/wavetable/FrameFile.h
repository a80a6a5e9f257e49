#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Wavetable files made for software synths: one file of N frames, each frame one cycle. The
// frame size comes from a marker (a WAV file's "clm ", "uhWT" or "srge" chunk, or the "vawt"
// header of a .wt file); a file without one whose length is a whole number of frames of a
// usual size is offered with the likeliest of those sizes.

// More than any wavetable holds (256 frames of 4096 samples); frames past it are left out and
// the reader says so.
constexpr int maxFrameSamples = 256 * 4096;
constexpr int minMarkedFrameSize = 16;
constexpr int maxMarkedFrameSize = 65536;

// The frame sizes a file without a marker may have, smallest first.
inline const std::vector<int>& usualFrameSizes()
{
    static const std::vector<int> sizes{ 256, 512, 1024, 2048, 4096 };
    return sizes;
}

inline const juce::String wtFileExtension{ ".wt" };

enum class FrameMarker
{
    none,
    clm,
    uhWT,
    srge,
    wtHeader
};

struct FrameFile
{
    // The first channel as read, at most maxFrameSamples samples; frames lie back to back.
    std::vector<float> samples;
    double sampleRate = 0.0; // 0 for a .wt file, which names none
    FrameMarker marker = FrameMarker::none;
    int frameSize = 0;               // from the marker, or the likeliest usual size
    std::vector<int> candidateSizes; // without a marker: every usual size giving two frames or more
    juce::int64 framesInFile = 0;    // at frameSize, before anything is left out
    juce::String note;               // what was left out, for the status line; empty when nothing

    int frameCount() const { return frameSize > 0 ? (int) (samples.size() / (size_t) frameSize) : 0; }
    const float* frame (int index) const { return samples.data() + (size_t) index * (size_t) frameSize; }
    std::vector<float> frameCopy (int index) const;

    // Chooses another of the candidate sizes (a file without a marker); frames past the end of the
    // samples are dropped.
    void useFrameSize (int size);
};

enum class FrameReadResult
{
    frames,      // two frames or more
    singleCycle, // exactly one frame: one cycle as it stands, no cycle finder
    notFrames,   // a recording: import it as such
    unreadable   // no format reads it
};

// Reads a file as a wavetable. Without a marker, audio formats other than WAV are taken the same
// way (whole frames of a usual size). "singleCycle" leaves the one frame in samples.
FrameReadResult readFrameFile (juce::AudioFormatManager& formats, const juce::File& file, FrameFile& result);

// The likeliest frame size of samples without a marker among the candidates: the smallest whose
// neighbouring frames resemble each other, as the frames of one wavetable do.
int likeliestFrameSize (const std::vector<float>& samples, const std::vector<int>& candidates);

// The frames spread evenly over count slots: frame round(i x (N - 1) / (count - 1)) for i = 0..count-1.
std::vector<int> evenlySpacedFrames (int frameCount, int count);

// Writers of frames for other synths, each through the safe write; frames lie back to back, all of
// frameSize samples. An empty String on success, otherwise the error text.
//
// A WAV file of 32-bit float samples with a "clm " chunk "<!>" + frame size + " 01000000 wavetable
// (halvane)", which names the frame size to the readers that look for it.
juce::String writeFramesWav (const juce::File& file, const std::vector<float>& frames, int frameSize,
                             double sampleRate = 48000.0);
// A ".wt" file: "vawt", frame size, frame count, flags 0 (32-bit float frames).
juce::String writeFramesWt (const juce::File& file, const std::vector<float>& frames, int frameSize);

// The text of a "clm " chunk for frames of the given size.
juce::String clmMarkerText (int frameSize);
