#pragma once

#include <juce_core/juce_core.h>

// What the cycle finder reports: one steady period of a source, its start aligned with the
// rising zero crossing of the fundamental.
struct CycleSearchResult
{
    enum Status
    {
        found = 0,
        noRepeatingCycle = 1,
        noSteadyPitch = 2,
        silent = 3
    };

    Status status = noRepeatingCycle;
    double start = 0.0;     // in samples, fractional; 0 unless found
    double length = 0.0;    // the period when found, otherwise the whole source length
    double variation = 0.0; // normalised difference to the next cycle (0 = identical) when found
};

// Finds one steady cycle in n mono samples. A pure function: never throws, every dead end
// returns a failure status with start 0 and length n.
CycleSearchResult findCycle (const float* samples, int n, double sampleRate);

// Variation above this is reported as a sound that changes from cycle to cycle.
constexpr double cycleVariationLimit = 0.01;
