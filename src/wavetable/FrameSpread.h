#pragma once

#include "wavetable/FrameFile.h"
#include "wavetable/WavetableModel.h"

// How the frames of a wavetable file go into the slots.
enum class FrameSpread
{
    allSlots,         // 16 evenly spaced frames into all sixteen slots, BANK COUNT 4, four waves each
    selectedBank,     // into the selected bank: its frames, or four evenly spaced ones of more
    fromSelectedSlot, // frame 0, 1, 2... into the selected slot and the slots after it
    oneFrame          // the chosen frame into the selected slot
};

struct FramePlacement
{
    SlotRef slot;
    int frame = 0;
};

struct FrameSpreadPlan
{
    std::vector<FramePlacement> placements;
    SlotLayout layout; // the counts afterwards: every filled slot in use
};

// Which frame goes where, and the counts that make every filled slot one the unit plays.
FrameSpreadPlan planFrameSpread (FrameSpread spread, int frameCount, SlotRef selected, int chosenFrame,
                                 const SlotLayout& current);

// Fills the slots as planned: each slot's source is its frame, window 0..1, tagged with the file's
// path. Returns the status text: what went where, and what the reader left out.
juce::String spreadFrames (WavetableModel& model, const FrameFile& frames, FrameSpread spread, int chosenFrame,
                           const juce::File& file);

// Cycles as frames of frameSize samples, each resampled through its spectrum (no aliasing), back to back.
std::vector<float> framesFromCycles (const std::vector<std::vector<float>>& cycles, int frameSize);

// The cycles an export writes: all sixteen slots in slot order, or the four waves of one bank.
std::vector<std::vector<float>> exportCycles (const WavetableModel& model, int bank = -1);
