#pragma once

#include "wavetable/CycleResampler.h"

#include <juce_core/juce_core.h>

#include <memory>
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

// A slot's source samples. They never change once made, so copies of a slot (a move, an undo
// step, a set being saved in the background) share one buffer instead of copying up to
// 524,288 samples each. Assigning new samples makes a new buffer.
class SlotSource
{
public:
    using value_type = float;
    using const_iterator = std::vector<float>::const_iterator;
    using iterator = const_iterator;

    SlotSource() = default;
    SlotSource (std::vector<float> samples);
    SlotSource& operator= (std::vector<float>&& samples);
    SlotSource& operator= (const std::vector<float>& samples);

    const std::vector<float>& samples() const { return shared != nullptr ? *shared : none(); }
    operator const std::vector<float>&() const { return samples(); }

    size_t size() const { return samples().size(); }
    bool empty() const { return samples().empty(); }
    const float* data() const { return samples().data(); }
    float operator[] (size_t i) const { return samples()[i]; }
    const_iterator begin() const { return samples().begin(); }
    const_iterator end() const { return samples().end(); }

    // True when both hold the very same buffer (not merely equal samples).
    bool sharesBufferWith (const SlotSource& other) const { return shared != nullptr && shared == other.shared; }

    friend bool operator== (const SlotSource& a, const SlotSource& b) { return a.samples() == b.samples(); }
    friend bool operator== (const SlotSource& a, const std::vector<float>& b) { return a.samples() == b; }
    friend bool operator== (const std::vector<float>& a, const SlotSource& b) { return a == b.samples(); }
    friend bool operator!= (const SlotSource& a, const SlotSource& b) { return !(a == b); }

private:
    static const std::vector<float>& none();

    std::shared_ptr<const std::vector<float>> shared;
};

// One of the sixteen slots: a source waveform, the window of it that forms one cycle,
// and that cycle resampled to 1024 points. The slot model and the set file share it.
struct WavetableSlot
{
    std::vector<float> cycle;
    SlotSource source;
    juce::String sourceTag;
    float windowStart = 0.0f;
    float windowEnd = 1.0f;
    double sourceRate = 0.0; // 0: the source is itself one cycle
    bool onUnit = false;
    bool changedHere = false;
    // Names this content: every change gives the slot a new revision, and content moved or
    // copied to another slot takes its revision along. A transfer or a save records the
    // revisions it took, so a slot changed meanwhile is never mistaken for what was sent.
    uint64_t revision = 0;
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
