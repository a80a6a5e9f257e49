#pragma once

#include <vector>

// How a slot's cycle is made from its window. Sets saved before the band-limited rebuild
// existed name no method and keep the linear one, so that a cycle on the unit comes back
// sample for sample when such a set is opened again.
enum class CycleRebuild
{
    linear,
    bandLimited
};

// The window [windowStart, windowEnd) of source (fractions of its length) as a cycle of
// `length` points, without aliasing and without images: nothing above the lower of the
// source's and the cycle's Nyquist frequencies survives.
//
// A window of a whole number of samples starting on a sample is taken through its spectrum:
// its DFT is cut (or padded) to the cycle's harmonics and transformed back, which is exact
// for a window that holds one period. Any other window is read with a Kaiser-windowed sinc
// whose cut-off is the lower Nyquist; its taps read the source beyond the window where the
// source goes on, and wrap by one window length where it ends. An empty source gives zeros.
std::vector<float> resampleWindowBandLimited (const std::vector<float>& source, float windowStart, float windowEnd,
                                              int length = 1024);

// One period of whole samples (a frame, a cycle) resampled through its spectrum to `length`
// points: harmonics below both Nyquists are kept exactly, the rest dropped.
std::vector<float> resamplePeriod (const float* period, int periodLength, int length);
