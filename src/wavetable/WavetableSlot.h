#pragma once

#include "wavetable/CycleResampler.h"

#include <juce_core/juce_core.h>

#include <vector>

// Sizes the Zephra and the set file depend on.
constexpr int wtBanks = 4;
constexpr int wtWaves = 4;
constexpr int wtSlotCount = wtBanks * wtWaves;
constexpr int wtCycleLength = 1024;
constexpr int wtMaxSourceSamples = 524288;

// Source tags that are not file paths.
inline const juce::String wtTagDevice{ "@device" };
inline const juce::String wtTagFactory{ "@factory" };

// One of the sixteen slots: a source waveform, the window of it that forms one cycle,
// and that cycle resampled to 1024 points. The slot model and the set file share it.
struct WavetableSlot
{
    std::vector<float> cycle;
    std::vector<float> source;
    juce::String sourceTag;
    float windowStart = 0.0f;
    float windowEnd = 1.0f;
    double sourceRate = 0.0; // 0: the source is itself one cycle
    bool onUnit = false;
    bool changedHere = false;
    // A slot that names no method (as in sets saved before the band-limited rebuild) keeps the
    // linear one until its source or window changes here; the model's own slots start band-limited.
    CycleRebuild rebuild = CycleRebuild::linear;
};

// "B" + (bank + 1) + " · W" + wave: banks count from 1, waves from 0.
juce::String slotName (int bank, int wave);

// Resamples the window [windowStart, windowEnd) of source to 1024 points with linear
// interpolation; positions past the end wrap back by one window length. An empty source
// gives 1024 zeros.
std::vector<float> resampleWindow (const std::vector<float>& source, float windowStart, float windowEnd);

// The slot's 1024-sample cycle from its source and window, by the slot's rebuild method.
std::vector<float> buildSlotCycle (const WavetableSlot& slot);
