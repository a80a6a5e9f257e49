#pragma once

#include "wavetable/WavetableSlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

class WavetableModel;

// Import options; the page keeps them until the program quits and never saves them.
struct ImportOptions
{
    bool phaseCorrection = false;
    bool normalize = false;
    bool askOnEveryImport = true;
    bool autoZeroCross = false;
};

// WAV, AIFF, FLAC, Ogg Vorbis and MP3.
void registerImportFormats (juce::AudioFormatManager& formats);

// False for a reader whose header can only come from a damaged file (no samples, absurd
// channel counts or sample sizes): reading through it could run past its buffers.
bool plausibleReader (const juce::AudioFormatReader& reader);

struct DecodedAudio
{
    std::vector<float> samples; // the first channel, at most 524,288 samples
    double sampleRate = 0.0;
};

// Decodes the first channel of a file, keeping at most 524,288 samples. False when no
// registered format reads the file or it holds no samples.
// When it returns false, reason (when given) receives why, in words that end a message.
bool decodeFirstChannel (juce::AudioFormatManager& formats, const juce::File& file, DecodedAudio& decoded,
                         juce::String* reason = nullptr);

// Rotates the source so that, when its fundamental is its strongest of the first sixteen
// harmonics, that fundamental starts with a rising zero crossing. Sources of 3 samples or
// fewer stay as they are.
void applyPhaseCorrection (std::vector<float>& source);

// Scales the source so its largest absolute sample is 1.0 (unless it is below 1e-6).
void normalizeSource (std::vector<float>& source);

// Decodes a file into the selected slot, applies the options, tags it with the file's path
// and lets the cycle finder frame one cycle. Returns "Can't decode " + file name + ": " + why when
// no format reads the file (the slot is then unchanged), else an empty String.
juce::String importAudioIntoSlot (WavetableModel& model, juce::AudioFormatManager& formats, const juce::File& file,
                                  const ImportOptions& options);

// The source fraction x moved to the nearest rising or falling zero crossing of the raw
// source, searching forward first at each distance. x itself when there is none.
float snapSourceToZeroCrossing (const std::vector<float>& source, float x);

// Writes a cycle as a mono 16-bit 48 kHz WAV file through the safe write: a file already there
// is replaced only by a complete one. False (the old file kept, and the reason in reason when
// given) when the file can't be written.
bool writeCycleWav (const juce::File& file, const std::vector<float>& cycle, juce::String* reason = nullptr);

// The file name SAVE WAV writes to: the chosen file with the extension ".wav".
inline juce::File cycleWavFileFor (const juce::File& chosen)
{
    return chosen.withFileExtension (".wav");
}
