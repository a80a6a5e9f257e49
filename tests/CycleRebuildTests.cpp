#include "TestUtil.h"
#include "wavetable/CycleResampler.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Amplitude of harmonics 0..count-1 of a cycle, by the plain DFT sums.
std::vector<double> harmonicAmplitudes (const std::vector<float>& cycle, int count)
{
    const auto n = (int) cycle.size();
    std::vector<double> amplitudes ((size_t) count, 0.0);

    for (int k = 0; k < count; ++k)
    {
        std::complex<double> sum;

        for (int i = 0; i < n; ++i)
            sum += (double) cycle[(size_t) i] * std::polar (1.0, -twoPi * (double) ((k * i) % n) / n);

        amplitudes[(size_t) k] = std::abs (sum) * (k == 0 ? 1.0 : 2.0) / n;
    }

    return amplitudes;
}

double dB (double ratio)
{
    return 20.0 * std::log10 (std::max (ratio, 1e-30));
}

enum class Shape
{
    saw,
    square,
    pulse
};

const char* shapeName (Shape shape)
{
    return shape == Shape::saw ? "saw" : shape == Shape::square ? "square" : "pulse";
}

// The sine amplitude of harmonic k of each shape (the pulse is high a quarter of its cycle).
double shapeHarmonic (Shape shape, int k)
{
    switch (shape)
    {
    case Shape::saw:
        return 1.0 / k;
    case Shape::square:
        return k % 2 == 1 ? 1.0 / k : 0.0;
    default:
        return k % 4 == 0 ? 0.0 : std::abs (std::sin (juce::MathConstants<double>::pi * k * 0.25)) / k;
    }
}

constexpr double audioBand = 20000.0;

struct BandLimitedCase
{
    Shape shape;
    double frequency;
    double rate;
};
} // namespace

// Band-limited tones of every shape, pitch and rate, each through the window of exactly one of
// its cycles inside a longer recording: the cycle keeps every harmonic of the tone within
// ±0.1 dB, and nothing else reaches -90 dB below the fundamental: no images, no aliases.
TEST (CycleRebuild, BandLimitedTonesKeepTheirHarmonicsAndGainNothingElse)
{
    std::vector<BandLimitedCase> cases;

    for (auto shape : { Shape::saw, Shape::square, Shape::pulse })
        for (auto frequency : { 55.0, 110.0, 220.0, 440.0, 1000.0, 1760.0, 4000.0 })
            for (auto rate : { 44100.0, 48000.0, 96000.0 })
                cases.push_back ({ shape, frequency, rate });

    double worstInBand = 0.0;
    double worstOutOfBand = -1000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (shapeName (c.shape)) + " " + juce::String (c.frequency) + " Hz at " +
                      juce::String (c.rate) + " Hz");

        // The window as the slot stores it, float fractions of the source, and the tone's period
        // made exactly the length those fractions give.
        const double nominalPeriod = c.rate / c.frequency;
        const int n = (int) std::ceil (4.0 * nominalPeriod) + 600;
        const double startAt = 250.0;
        const auto windowStart = (float) (startAt / n);
        const auto windowEnd = (float) ((startAt + nominalPeriod) / n);
        const double start = (double) windowStart * n;
        const double period = (double) windowEnd * n - start;
        const int topHarmonic = (int) std::ceil (audioBand / (c.rate / period)) - 1;

        std::vector<float> source ((size_t) n);

        for (int j = 0; j < n; ++j)
        {
            double v = 0.0;

            for (int k = 1; k <= topHarmonic; ++k)
                v += shapeHarmonic (c.shape, k) * std::sin (twoPi * k * (j - start) / period + 0.3 * k);

            source[(size_t) j] = (float) (0.5 * v);
        }

        const auto cycle = resampleWindowBandLimited (source, windowStart, windowEnd);
        ASSERT_EQ (cycle.size(), 1024u);
        const auto amplitudes = harmonicAmplitudes (cycle, 512);
        const double reference = 0.5 * shapeHarmonic (c.shape, 1);

        for (int k = 0; k < 512; ++k)
        {
            const double expected = k >= 1 && k <= topHarmonic ? 0.5 * shapeHarmonic (c.shape, k) : 0.0;

            if (expected > 0.0)
            {
                const double error = dB (amplitudes[(size_t) k] / expected);
                worstInBand = std::max (worstInBand, std::abs (error));
                ASSERT_LE (std::abs (error), 0.1) << "harmonic " << k;
            }
            else
            {
                const double level = dB (amplitudes[(size_t) k] / reference);
                worstOutOfBand = std::max (worstOutOfBand, level);
                ASSERT_LE (level, -90.0) << "harmonic " << k;
            }
        }
    }

    RecordProperty ("worstInBandDb", juce::String (worstInBand, 6).toStdString());
    RecordProperty ("worstOutOfBandDb", juce::String (worstOutOfBand, 1).toStdString());
}

// A 2048-sample frame with every harmonic up to 1023 taken to 1024 points keeps harmonics
// 1..511 exactly and folds nothing back; the old linear rebuild (every other sample) folds it all.
TEST (CycleRebuild, FrameOfTwiceTheLengthFoldsNothingBack)
{
    constexpr int frame = 2048;
    std::mt19937 random (7);
    std::uniform_real_distribution<double> phase (0.0, twoPi);
    std::vector<double> phases (1024);

    for (auto& p : phases)
        p = phase (random);

    std::vector<float> source (frame);

    for (int j = 0; j < frame; ++j)
    {
        double v = 0.0;

        for (int k = 1; k < 1024; ++k)
            v += std::sin (twoPi * k * j / frame + phases[(size_t) k]) / 40.0;

        source[(size_t) j] = (float) v;
    }

    const auto cycle = resampleWindowBandLimited (source, 0.0f, 1.0f);
    const auto amplitudes = harmonicAmplitudes (cycle, 513);

    for (int k = 1; k < 512; ++k)
        ASSERT_NEAR (dB (amplitudes[(size_t) k] / (1.0 / 40.0)), 0.0, 0.001) << "harmonic " << k;

    EXPECT_LE (dB (amplitudes[0] * 40.0), -90.0);
    EXPECT_LE (dB (amplitudes[512] * 40.0), -90.0);

    // The same frame through the old rebuild: harmonics 513..1023 land on 511..1.
    const auto linear = harmonicAmplitudes (resampleWindow (source, 0.0f, 1.0f), 512);
    double folded = 0.0;

    for (int k = 1; k < 512; ++k)
        folded = std::max (folded, std::abs (dB (linear[(size_t) k] * 40.0)));

    EXPECT_GT (folded, 3.0);
}

TEST (CycleRebuild, SpectralPathMatchesTheDirectSumsAndKeepsExactCycles)
{
    // A 1024-sample cycle (read from the unit) comes back sample for sample.
    std::vector<float> unitCycle (1024);

    for (int i = 0; i < 1024; ++i)
        unitCycle[(size_t) i] = (float) std::sin (twoPi * 3 * i / 1024) * 0.7f + (i % 2 == 0 ? 0.01f : -0.01f);

    EXPECT_EQ (resampleWindowBandLimited (unitCycle, 0.0f, 1.0f), unitCycle);

    // Periods of whole samples that are no power of two (Bluestein) and short ones that the
    // cycle has room for: harmonic k of the period is harmonic k of the cycle.
    for (int period : { 600, 801, 1500, 3000, 37 })
    {
        SCOPED_TRACE (period);
        std::vector<float> source ((size_t) period * 3);

        for (size_t j = 0; j < source.size(); ++j)
            source[j] = (float) (0.4 * std::cos (twoPi * 5 * (double) j / period + 1.0) +
                                 0.2 * std::sin (twoPi * 17 * (double) j / period));

        const auto cycle = resampleWindowBandLimited (source, 1.0f / 3.0f, 2.0f / 3.0f);

        for (int i = 0; i < 1024; i += 7)
        {
            const double t = (double) i / 1024;
            const double expected = 0.4 * std::cos (twoPi * 5 * t + 1.0) + 0.2 * std::sin (twoPi * 17 * t);
            ASSERT_NEAR (cycle[(size_t) i], expected, 2e-5) << "sample " << i;
        }
    }

    // The spectral path on its own, for the other lengths the export writes.
    std::vector<float> period (1000);

    for (int j = 0; j < 1000; ++j)
        period[(size_t) j] = (float) std::sin (twoPi * 2 * j / 1000);

    const auto frame = resamplePeriod (period.data(), 1000, 2048);

    for (int i = 0; i < 2048; i += 13)
        ASSERT_NEAR (frame[(size_t) i], std::sin (twoPi * 2 * i / 2048), 1e-5);
}

TEST (CycleRebuild, OddWindowsStillGiveFiniteCycles)
{
    std::vector<float> source (5000);

    for (size_t j = 0; j < source.size(); ++j)
        source[j] = (float) std::sin (0.01 * (double) j * (double) j / 5000.0);

    // At the source's start and end (taps wrap), shorter than a sample, and the whole source.
    for (auto [from, to] : std::vector<std::pair<float, float>>{
             { 0.0f, 0.1234f }, { 0.9f, 1.0f }, { 0.5f, 0.5f }, { 0.3f, 0.30001f }, { 0.0f, 1.0f } })
    {
        const auto cycle = resampleWindowBandLimited (source, from, to);
        ASSERT_EQ (cycle.size(), 1024u);

        for (auto v : cycle)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 2.0f) << from << ".." << to;
    }

    EXPECT_EQ (resampleWindowBandLimited ({}, 0.0f, 1.0f), std::vector<float> (1024, 0.0f));
}

// Sets saved before the band-limited rebuild name no method: they rebuild linearly, sample for
// sample as before. A set saved now names it for the slots that use it, and a window changed
// here moves a slot to the band-limited rebuild.
TEST (CycleRebuild, OlderSetsRebuildAsBeforeAndNewOnesNameTheirMethod)
{
    hvntest::TempFolder temp;
    std::vector<float> recording (4000);

    for (size_t j = 0; j < recording.size(); ++j)
        recording[j] =
            (float) (0.5 * std::sin (twoPi * (double) j / 93.7) + 0.3 * std::sin (twoPi * (double) j / 11.3));

    WavetableSet set;
    set.bankCount = 2;
    auto& old = set.slots[0][1];
    old.source = recording;
    old.rebuild = CycleRebuild::linear;
    old.sourceRate = 48000.0;
    old.windowStart = 0.1f;
    old.windowEnd = 0.1234f;
    old.sourceTag = "/audio/old.wav";
    auto& fresh = set.slots[1][2];
    fresh = old;
    fresh.rebuild = CycleRebuild::bandLimited;

    const auto file = temp.dir.getChildFile ("mixed.hvnwt");
    ASSERT_EQ (writeWavetableSet (set, file), "");

    juce::ZipFile zip (file);
    std::unique_ptr<juce::InputStream> manifestStream (
        zip.createStreamForEntry (zip.getIndexOfFileName ("manifest.json")));
    const auto manifest = juce::JSON::parse (manifestStream->readEntireStreamAsString());
    const auto* slots = manifest["slots"].getArray();
    ASSERT_NE (slots, nullptr);
    EXPECT_FALSE (slots->getReference (1).hasProperty ("cycle"));            // B1 W1, as older files
    EXPECT_EQ (slots->getReference (6)["cycle"].toString(), "band-limited"); // B2 W2

    WavetableSet opened;
    ASSERT_EQ (openWavetableSetFile (file, opened), "");
    EXPECT_EQ (opened.slots[0][1].rebuild, CycleRebuild::linear);
    EXPECT_EQ (opened.slots[1][2].rebuild, CycleRebuild::bandLimited);

    const auto savedAudio = opened.slots[0][1].source;
    WavetableModel model;
    model.applySet (std::move (opened));

    const auto& legacy = model.slot (0, 1);
    EXPECT_EQ (legacy.cycle, resampleWindow (savedAudio, 0.1f, 0.1234f));
    EXPECT_EQ (model.slot (1, 2).cycle, resampleWindowBandLimited (savedAudio, 0.1f, 0.1234f));
    EXPECT_NE (legacy.cycle, model.slot (1, 2).cycle);

    // Saved again untouched, the old slot still names no method.
    EXPECT_EQ (model.toSet().slots[0][1].rebuild, CycleRebuild::linear);

    model.setSlotWindow ({ 0, 1 }, 0.1f, 0.125f);
    EXPECT_EQ (model.slot (0, 1).rebuild, CycleRebuild::bandLimited);
    EXPECT_EQ (model.slot (0, 1).cycle, resampleWindowBandLimited (savedAudio, 0.1f, 0.125f));
}
