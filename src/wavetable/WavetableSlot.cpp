/*
 * Builds a slot's one-cycle waveform from its source. SlotSource keeps the samples in one shared,
 * unchangeable buffer, or in no buffer at all when there are none. resampleWindow stretches a
 * fractional window of the source onto 1024 points by linear interpolation. buildSlotCycle takes
 * that path or the band-limited resampler, by the slot's rebuild method.
 */
#include "wavetable/WavetableSlot.h"

#include <cmath>

SlotSource::SlotSource (std::vector<float> samples)
{
    // An empty vector leaves shared null, so samples() returns the static empty vector and
    // sharesBufferWith is false even between two empty sources.
    if (!samples.empty())
        shared = std::make_shared<const std::vector<float>> (std::move (samples));
}

SlotSource& SlotSource::operator= (std::vector<float>&& samples)
{
    *this = SlotSource (std::move (samples));
    return *this;
}

SlotSource& SlotSource::operator= (const std::vector<float>& samples)
{
    *this = SlotSource (samples);
    return *this;
}

const std::vector<float>& SlotSource::none()
{
    static const std::vector<float> empty;
    return empty;
}

juce::String slotName (int bank, int wave)
{
    return "B" + juce::String (bank + 1) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 W")) + juce::String (wave);
}

std::vector<float> resampleWindow (const std::vector<float>& source, float windowStart, float windowEnd)
{
    std::vector<float> cycle ((size_t) wtCycleLength, 0.0f);
    const auto n = (int64_t) source.size();

    if (n == 0)
        return cycle;

    // The window fractions become sample positions: for 2048 samples and a window from 0.25 to
    // 0.75, start is 512 and length 1024, so each output point advances one source sample.
    const double start = (double) windowStart * (double) n;
    double length = (double) windowEnd * (double) n - start;

    // A window narrower than one sample, or reversed, is stretched to one sample so that the
    // output still steps forward through the source.
    if (length < 1.0)
        length = 1.0;

    // Reads the source at an integer position; positions at or past the end fold back by
    // one window so the cycle wraps onto its own beginning.
    auto valueAt = [&] (int64_t j) -> float
    {
        if (j < 0)
            j = 0;

        if (j < n)
            return source[(size_t) j];

        const double q = (double) j - length;

        if (q <= 0.0)
            return source[0];

        if (q >= (double) (n - 1))
            return source[(size_t) (n - 1)];

        const auto k = (int64_t) std::floor (q);
        const double f = q - (double) k;
        return (float) (source[(size_t) k] + f * (source[(size_t) k + 1] - source[(size_t) k]));
    };

    for (int i = 0; i < wtCycleLength; ++i)
    {
        const double p = start + (double) i * length / (double) wtCycleLength;
        const auto j = (int64_t) std::floor (p);
        const double f = p - (double) j;
        const auto v = valueAt (j);

        // When f is exactly 0 the point falls on a sample, so no neighbour is read.
        cycle[(size_t) i] = f > 0.0 ? (float) (v + f * (valueAt (j + 1) - v)) : v;
    }

    return cycle;
}

std::vector<float> buildSlotCycle (const WavetableSlot& slot)
{
    if (slot.rebuild == CycleRebuild::linear)
        return resampleWindow (slot.source, slot.windowStart, slot.windowEnd);

    return resampleWindowBandLimited (slot.source, slot.windowStart, slot.windowEnd, wtCycleLength);
}
