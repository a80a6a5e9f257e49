/*
 * Tests the wavetable pipeline with GoogleTest. It covers turning a float cycle into eight
 * 1024-entry 16-bit tables and their byte form, the numbering and acknowledgement bookkeeping used
 * when slots go to and from the unit, and reading a source window back as one cycle. It also
 * covers the slot model's counts, selection, morph, revisions and listener announcements, and the
 * cycle finder's period search and status reports. Helpers in the anonymous namespaces build
 * inputs (sines, seeded noise, tones, additive partial mixes) and measure tables (flatness,
 * Fourier harmonic level). The model tests fill slots with fillSlot, attach an Announcements
 * listener and then check the changes and reports it collected.
 */
#include "device/UnitTransfer.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// Shared by every generator below and by harmonicLevel, so all phases are computed in double
// before any rounding to float.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Holds harmonic whole sine periods in length samples, starting at zero phase. For example,
// harmonic 7 over 1024 samples repeats about every 146.3 samples. Each sample is computed in
// double and rounded to float once.
std::vector<float> sineCycle (int harmonic, float amplitude, int length = 1024)
{
    std::vector<float> cycle ((size_t) length);

    for (int i = 0; i < length; ++i)
        cycle[(size_t) i] = amplitude * (float) std::sin (twoPi * harmonic * i / length);

    return cycle;
}

// Uniform values in [-1, 1) from nextFloat's [0, 1), so the same seed always gives the same cycle
// and a failing case can be rerun exactly.
std::vector<float> randomCycle (int seed, int length)
{
    juce::Random random (seed);
    std::vector<float> cycle ((size_t) length);

    for (auto& s : cycle)
        s = random.nextFloat() * 2.0f - 1.0f;

    return cycle;
}

// The length truncates seconds x rate, so 2.0 s at 48000 gives 96000 samples. The 0.5 default
// amplitude is what the cycle search test expects a quarter of the way into its cycle.
std::vector<float> tone (double frequency, double seconds, double rate, double amplitude = 0.5)
{
    std::vector<float> samples ((size_t) (seconds * rate));

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (amplitude * std::sin (twoPi * frequency * (double) i / rate));

    return samples;
}

// Two seconds at 48 kHz of the partials k x f0 below the Nyquist frequency, partial k with
// amplitude level (k) and its sine shifted by phase (k), scaled to a peak of 0.8.
std::vector<float> partials (double f0, const std::function<double (int)>& level,
                             const std::function<double (int)>& phase = nullptr)
{
    // Precomputes the cosine and sine of a partial's phase offset once, so the sample loop needs
    // no trigonometry per partial.
    struct Partial
    {
        // sinPart weights sin (k angle) and holds cos (offset); cosPart weights cos (k angle) and
        // holds sin (offset). Their sum is sin (k angle + offset) by the angle-addition rule.
        double amplitude, sinPart, cosPart;
    };

    std::vector<Partial> parts;

    // Stops at the last partial below 24 kHz, so nothing folds back. With f0 1046.5 the loop ends
    // at k = 22, since 22 x 1046.5 = 23023 and 23 x 1046.5 = 24069.5.
    for (int k = 1; k * f0 < 24000.0; ++k)
    {
        // With no phase function every partial starts in sine phase.
        const double offset = phase != nullptr ? phase (k) : 0.0;
        parts.push_back ({ level (k), std::cos (offset), std::sin (offset) });
    }

    // 96000 samples is the two seconds at 48 kHz that the cycle finder cases search at that rate.
    std::vector<double> wave (96000);
    double peak = 0.0;

    for (size_t i = 0; i < wave.size(); ++i)
    {
        // Partial k's phasor (re, im) is the k-th power of the fundamental's.
        const double angle = twoPi * std::fmod (f0 * (double) i / 48000.0, 1.0);
        // The angle is first wrapped to under one turn, so cos and sin get small arguments even
        // near the end of the two seconds.
        const double c = std::cos (angle);
        const double s = std::sin (angle);
        // Starts at the fundamental's phasor. Each pass of the inner loop multiplies it by (c, s),
        // turning partial k's phasor into partial k + 1's.
        double re = c;
        double im = s;
        double sum = 0.0;

        for (const auto& part : parts)
        {
            sum += part.amplitude * (im * part.sinPart + re * part.cosPart);
            // The old real part is kept aside because the new imaginary part still needs it.
            const double nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;
        }

        wave[i] = sum;
        // The largest magnitude over both seconds sets the scale applied below, giving a peak of
        // exactly 0.8.
        peak = std::max (peak, std::abs (sum));
    }

    std::vector<float> samples (wave.size());

    for (size_t i = 0; i < wave.size(); ++i)
        samples[i] = (float) (0.8 * wave[i] / peak);

    return samples;
}

// A table counts as empty when every entry sits at 32768, the middle of the unsigned 16-bit range.
// The tests use this both for silent input and for a removed harmonic.
bool isFlat (const UnitTable& table)
{
    return std::all_of (table.begin(), table.end(), [] (uint16_t s) { return s == 32768; });
}

// Harmonic k's amplitude in a table, as a fraction of the full 0..65535 swing.
double harmonicLevel (const UnitTable& table, int k)
{
    // A single DFT bin over the 1024 entries. Twice its magnitude over 1024 is the harmonic's peak
    // amplitude in table units. A sine spanning 0..65535 has amplitude 32767.5 and so gives 0.5
    // here. The table's DC offset drops out because cos and sin sum to zero over whole periods.
    double re = 0.0;
    double im = 0.0;

    for (int i = 0; i < 1024; ++i)
    {
        re += table[(size_t) i] * std::cos (twoPi * k * i / 1024);
        im += table[(size_t) i] * std::sin (twoPi * k * i / 1024);
    }

    return 2.0 * std::sqrt (re * re + im * im) / 1024.0 / 65535.0;
}
} // namespace

//==============================================================================
TEST (UnitTables, ZerosGiveFlatTablesAtTheMiddle)
{
    // Both all-zero input and an empty vector are expected to give only flat tables, with no level
    // holding any content.
    for (const auto& table : buildUnitTables (std::vector<float> (1024, 0.0f)))
        EXPECT_TRUE (isFlat (table));

    for (const auto& table : buildUnitTables ({}))
        EXPECT_TRUE (isFlat (table));
}

TEST (UnitTables, QuietSineFillsTheWholeRangeAtLevelZero)
{
    // A sine peaking at 0.1 is still expected to reach both 0 and 65535 in level 0, so that table
    // is normalised to the full range rather than scaled with the input.
    const auto tables = buildUnitTables (sineCycle (1, 0.1f));
    const auto [lo, hi] = std::minmax_element (tables[0].begin(), tables[0].end());
    EXPECT_EQ (*lo, 0);
    EXPECT_EQ (*hi, 65535);
}

TEST (UnitTables, HarmonicSevenStopsAtLevelSeven)
{
    // Built in double and rounded to float once, as a cycle would be.
    const auto tables = buildUnitTables (sineCycle (7, 0.8f));

    // Harmonic 7 is expected at half the swing (a full-range sine) in levels 0 through 6, and
    // level 7 is expected to have removed it entirely.
    for (int level = 0; level <= 6; ++level)
    {
        EXPECT_FALSE (isFlat (tables[(size_t) level])) << "level " << level;
        EXPECT_NEAR (harmonicLevel (tables[(size_t) level], 7), 0.5, 0.01) << "level " << level;
    }

    EXPECT_TRUE (isFlat (tables[7]));
}

TEST (UnitTables, FastBuildMatchesTheDirectSums)
{
    // Besides 1024-sample cycles this includes lengths 700 and 1500, a quiet fundamental and
    // harmonic 200. The fast and direct builds are therefore compared on inputs that are not
    // exactly one table long.
    std::vector<std::vector<float>> cycles{ randomCycle (1, 1024), randomCycle (2, 1024), randomCycle (3, 700),
                                            randomCycle (4, 1500), sineCycle (1, 0.3f),   sineCycle (200, 1.0f) };

    // A saw with a step, the hardest case for the rounding.
    std::vector<float> saw (1024);

    // Rises from -1 to just under 1, then jumps back at the wrap.
    for (int i = 0; i < 1024; ++i)
        saw[(size_t) i] = (float) i / 512.0f - 1.0f;

    cycles.push_back (saw);

    for (size_t c = 0; c < cycles.size(); ++c)
    {
        const auto fast = buildUnitTables (cycles[c]);
        const auto direct = buildUnitTablesDirect (cycles[c]);
        // The largest absolute entry difference across all 8 x 1024 values. The int casts let the
        // difference go negative before abs.
        int worst = 0;

        for (size_t level = 0; level < 8; ++level)
            for (size_t i = 0; i < 1024; ++i)
                worst = std::max (worst, std::abs ((int) fast[level][i] - (int) direct[level][i]));

        // The fast build may differ from the direct sums by at most one unit, a single rounding
        // step.
        EXPECT_LE (worst, 1) << "cycle " << c;
    }
}

TEST (UnitTables, IndicesOfASlot)
{
    // The expected index is (bank x 4 + wave) x 8 + level. Bank 2, wave 3 is slot 11, whose first
    // table is 88.
    for (int level = 0; level < 8; ++level)
        EXPECT_EQ (UnitTransfer::tableIndex (2, 3, level), 88 + level);

    EXPECT_EQ (UnitTransfer::tableIndex (0, 0, 0), 0);
    // Table 127 is the last of 4 x 4 x 8 = 128 tables.
    EXPECT_EQ (UnitTransfer::tableIndex (3, 3, 7), 127);

    // The engine numbers the unit's tables as the link does.
    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            for (int level = 0; level < 8; ++level)
                EXPECT_EQ (unitTableIndex (bank, wave, level), UnitTransfer::tableIndex (bank, wave, level));
}

// The slots a read fetches: held by the unit (its slot mask) and inside its layout.
TEST (UnitTransfer, HeldSlotsFollowTheMaskAndTheLayout)
{
    // Each mask bit stands for slot bank x 4 + wave. 0x0035 sets bits 0, 2, 4 and 5, and 0x8001
    // sets bits 0 and 15. The expected slots are the set bits that fall inside the bank count and
    // each bank's wave count, in ascending order.
    const struct
    {
        int bankCount, slotMask;
        std::array<int, 4> waveCounts;
        std::vector<int> slots;
    } cases[] = {
        { 1, 0xFFFF, { 4, 4, 4, 4 }, { 0, 1, 2, 3 } },
        { 2, 0x0035, { 2, 1, 4, 4 }, { 0, 4 } }, // slot 2 and 5 lie beyond their banks' wave counts
        { 0, 0xFFFF, { 4, 4, 4, 4 }, {} },
        { 4, 0x0000, { 4, 4, 4, 4 }, {} },
        { 9, 0x8001, { 4, 4, 4, 4 }, { 0, 15 } }, // a bank count beyond four still means sixteen slots
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (UnitTransfer::heldSlots (c.bankCount, c.slotMask, c.waveCounts), c.slots)
            << c.bankCount << " banks, mask " << c.slotMask;

        // Every slot a read returns must also pass inLayout under the same counts.
        for (auto slot : c.slots)
            EXPECT_TRUE (UnitTransfer::inLayout (slot, c.bankCount, c.waveCounts));
    }

    // Slot numbers below 0 or above 15 are outside any layout.
    EXPECT_FALSE (UnitTransfer::inLayout (-1, 4, { 4, 4, 4, 4 }));
    EXPECT_FALSE (UnitTransfer::inLayout (16, 4, { 4, 4, 4, 4 }));
}

// A slot counts as sent only when all eight of its tables were acknowledged.
TEST (UnitTransfer, CompleteSlotsNeedEveryLevel)
{
    // Half-open, so range (0, 8) gives the eight table indices 0..7 of slot 0.
    auto range = [] (int from, int to)
    {
        std::vector<int> v;

        for (int i = from; i < to; ++i)
            v.push_back (i);

        return v;
    };

    // Takes a by value so it can append b and return the result without touching the caller's
    // vector.
    auto join = [] (std::vector<int> a, const std::vector<int>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // A slot s counts as complete only when all of tables 8s..8s+7 appear. The expected output is
    // ascending whatever order the acknowledgements came in, indices outside 0..127 are ignored,
    // and a repeated index counts once.
    const struct
    {
        std::vector<int> acknowledged;
        std::vector<int> slots;
    } cases[] = {
        { range (0, 8), { 0 } },
        { range (0, 15), { 0 } }, // slot 1 lacks its last level
        { join (range (24, 32), range (0, 8)), { 0, 3 } },
        { std::vector<int> (8, 5), {} }, // one table acknowledged eight times is not a slot
        { join (range (120, 128), { 128, -1 }), { 15 } },
        { {}, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UnitTransfer::completeSlots (c.acknowledged), c.slots);

    // Bank 1, wave 2 is slot 6, so the eight appended tables are expected to carry indices 48..55,
    // one per level in order.
    std::vector<UnitTransfer::Table> tables;
    UnitTransfer::addSlot (tables, 1, 2, std::vector<UnitTransfer::Bytes> (8, UnitTransfer::Bytes{ 7 }));
    ASSERT_EQ (tables.size(), 8u);

    for (int level = 0; level < 8; ++level)
        EXPECT_EQ (tables[(size_t) level].index, 48 + level);
}

TEST (UnitTables, ByteDecodings)
{
    struct Case
    {
        uint8_t lo, hi;
        double expected;
    };

    // Each sample is two bytes, low byte first. The decoding maps 0 to -1 and 65535 to 1 through v
    // / 32767.5 - 1, so 0x8000 lands just above zero.
    for (const auto& c :
         { Case{ 0x00, 0x00, -1.0 }, Case{ 0xff, 0xff, 1.0 }, Case{ 0x00, 0x80, 32768.0 / 32767.5 - 1.0 } })
    {
        // 2048 bytes is one 1024-sample cycle. Only the first sample is set, and only the first
        // decoded value is checked.
        std::vector<uint8_t> bytes (2048, 0);
        bytes[0] = c.lo;
        bytes[1] = c.hi;
        EXPECT_FLOAT_EQ (bytesToCycle (bytes)[0], (float) c.expected);
    }

    // tableToBytes is expected to write low byte then high byte. The last entry, 0xfffe, fills
    // bytes 2046 and 2047.
    UnitTable table{};
    table[0] = 0x1234;
    table[1023] = 0xfffe;
    const auto bytes = tableToBytes (table);
    ASSERT_EQ (bytes.size(), 2048u);
    EXPECT_EQ (bytes[0], 0x34);
    EXPECT_EQ (bytes[1], 0x12);
    EXPECT_EQ (bytes[2046], 0xfe);
    EXPECT_EQ (bytes[2047], 0xff);

    // Eight levels are expected, each 2048 bytes long.
    const auto levels = buildUnitTableBytes (sineCycle (1, 0.5f));
    ASSERT_EQ (levels.size(), 8u);

    for (const auto& level : levels)
        EXPECT_EQ (level.size(), 2048u);
}

//==============================================================================
TEST (SlotCycle, NamesCountBanksFromOneAndWavesFromZero)
{
    EXPECT_EQ (slotName (0, 0), juce::String (juce::CharPointer_UTF8 ("B1 \xc2\xb7 W0")));
    EXPECT_EQ (slotName (3, 3), juce::String (juce::CharPointer_UTF8 ("B4 \xc2\xb7 W3")));
}

TEST (SlotCycle, WholeWindowOfOneCycleReproducesIt)
{
    const auto source = randomCycle (7, 1024);
    // Exact float equality: the whole window of a 1024-sample source returns it unchanged. An
    // empty source gives a silent 1024-sample cycle.
    EXPECT_EQ (resampleWindow (source, 0.0f, 1.0f), source);
    EXPECT_EQ (resampleWindow ({}, 0.0f, 1.0f), std::vector<float> (1024, 0.0f));
}

TEST (SlotCycle, WindowShorterThanOneSampleStillGivesACycle)
{
    // Each value equals its index, so a resampled value reads directly as the source position it
    // came from.
    std::vector<float> source (100);

    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (float) i;

    // The window is 0.0001 of 100 samples, only 0.01 samples long. The test expects a full
    // 1024-sample cycle rather than an empty or degenerate one.
    const auto cycle = resampleWindow (source, 0.5f, 0.5001f);
    ASSERT_EQ (cycle.size(), 1024u);
    // Length taken as one sample: a ramp from sample 50 towards 51.
    EXPECT_FLOAT_EQ (cycle[0], 50.0f);
    // Halfway through the cycle is halfway between samples 50 and 51.
    EXPECT_NEAR (cycle[512], 50.5f, 1e-4);
    EXPECT_LT (cycle[1023], 51.0f);
}

TEST (SlotCycle, WindowRunningPastTheEndWrapsOntoItsStart)
{
    std::vector<float> source (1000);

    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (float) i;

    // Start 900, length 200: positions 1000.. read back at position - 200.
    const auto cycle = resampleWindow (source, 0.9f, 1.1f);
    // The cycle starts at position 900. Entry 1023 sits at 900 + 200 x 1023 / 1024, about 1099.8,
    // and reads back 200 earlier, at about 899.8.
    EXPECT_NEAR (cycle[0], 900.0f, 1e-3);
    EXPECT_NEAR (cycle[1023], 899.8f, 1e-2);
}

//==============================================================================
namespace
{
// What the model announces while it is heard.
struct Announcements : WavetableModel::Listener
{
    // Registers on construction and removes itself on destruction, so it records only what the
    // model announces while it is in scope. Tests create it after their setup so earlier fills are
    // not counted.
    explicit Announcements (WavetableModel& m) : model (m) { model.addListener (this); }
    ~Announcements() override { model.removeListener (this); }

    // Keeps every change in order, so tests can inspect the latest one with changes.back().
    void wavetableChanged (const WavetableChange& change) override { changes.push_back (change); }
    // Keeps each status text with its kind, in the order reported.
    void wavetableStatus (const juce::String& text, StatusKind kind) override { reports.emplace_back (text, kind); }

    // Counts the announcements that flagged a selection change.
    int selections() const
    {
        return (int) std::count_if (changes.begin(), changes.end(), [] (const auto& c) { return c.selection; });
    }

    // Counts the announcements that flagged a change of bank or wave counts.
    int countChanges() const
    {
        return (int) std::count_if (changes.begin(), changes.end(), [] (const auto& c) { return c.counts; });
    }

    WavetableModel& model;
    std::vector<WavetableChange> changes;
    std::vector<std::pair<juce::String, StatusKind>> reports;
};

// Wraps one source in a SlotFill with a fixed tag and the given rate (0 by default), then applies
// it under the model's current layout.
void fillSlot (WavetableModel& model, int bank, int wave, std::vector<float> source, double rate = 0.0)
{
    SlotFill fill;
    fill.slot = { bank, wave };
    fill.source = std::move (source);
    fill.sourceRate = rate;
    fill.sourceTag = "/tmp/x.wav";
    model.fillSlots ({ std::move (fill) }, model.getLayout());
}

// A constant cycle makes a morph result checkable from one sample, as the weighted sum of the
// constants.
std::vector<float> constantCycle (float value)
{
    return std::vector<float> (1024, value);
}

// The separator that the expected report texts put between a finding and its advice.
const juce::String dash{ juce::CharPointer_UTF8 (" \xe2\x80\x94 ") };
} // namespace

TEST (SlotModel, Defaults)
{
    WavetableModel model;
    // The expected defaults are four banks of four waves, bank 1 wave 1 selected, and 1024-sample
    // cycles for the morph and for every slot.
    EXPECT_EQ (model.getBankCount(), 4);
    EXPECT_EQ (model.getWaveCounts(), (std::array<int, 4>{ 4, 4, 4, 4 }));
    EXPECT_EQ (model.getSelected(), (SlotRef{ 1, 1 }));
    EXPECT_EQ (model.getMorphCycle().size(), 1024u);
    EXPECT_EQ (model.slot (3, 3).cycle.size(), 1024u);
    EXPECT_FALSE (model.slot (0, 0).changedHere);
    // An untouched slot's state suffix is a bare full stop.
    EXPECT_EQ (model.slotStateSuffix (0, 0), ".");
}

TEST (SlotModel, RebuildMarksChangedAndNotOnTheUnit)
{
    WavetableModel model;
    fillSlot (model, 0, 0, randomCycle (2, 1024));
    // revisionsOf takes a snapshot of the listed slots' current revisions. markOnUnit then marks
    // only the slots whose revision still matches it.
    model.markOnUnit (model.revisionsOf ({ { 0, 0 } }));
    EXPECT_TRUE (model.slot (0, 0).onUnit);
    // Refilling a slot the unit already holds should make it changed here and no longer on the
    // unit.
    fillSlot (model, 0, 0, randomCycle (1, 1024));
    EXPECT_TRUE (model.slot (0, 0).changedHere);
    EXPECT_FALSE (model.slot (0, 0).onUnit);
    EXPECT_EQ (model.slotStateSuffix (0, 0), ": changed here, not uploaded.");
    model.markOnUnit (model.revisionsOf ({ { 0, 0 } }));
    EXPECT_EQ (model.slotStateSuffix (0, 0), ": on the unit.");
    // clearOnUnit drops the on-unit flag without refilling anything.
    model.clearOnUnit();
    EXPECT_FALSE (model.slot (0, 0).onUnit);
}

TEST (SlotModel, BankCountOneWithYAtTheTopMixesBankZeroOnly)
{
    WavetableModel model;

    // Slot (bank, wave) holds the constant bank x 4 + wave, so any morph result reveals which
    // slots were mixed and how strongly.
    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            fillSlot (model, bank, wave, constantCycle ((float) (bank * 4 + wave)));

    model.setWaveCounts ({ 2, 4, 4, 4 });
    model.setBankCount (1);
    // The arguments are X then Y. With one bank, Y = 1.0 still draws on bank 0 alone.
    model.computeMorphCycle (0.25f, 1.0f);

    // Bank 0 with two waves: X 0.25 gives wave 0 x 0.75 + wave 1 x 0.25.
    for (auto v : model.getMorphCycle())
        ASSERT_FLOAT_EQ (v, 0.25f);

    EXPECT_FLOAT_EQ (model.morphWeight (0, 0), 0.75f);
    EXPECT_FLOAT_EQ (model.morphWeight (0, 1), 0.25f);
    // A bank outside the bank count gets no weight.
    EXPECT_FLOAT_EQ (model.morphWeight (1, 0), 0.0f);
}

TEST (SlotModel, MorphBlendsBanksAndWaves)
{
    WavetableModel model;

    // Slot (bank, wave) holds the constant bank x 10 + wave.
    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            fillSlot (model, bank, wave, constantCycle ((float) (bank * 10 + wave)));

    // Y 0.5 over 4 banks: e = 1.5, banks 1 and 2 half each; X 0.5 over 4 waves: waves 1 and 2.
    model.computeMorphCycle (0.5f, 0.5f);
    // The four slots (1,1), (1,2), (2,1) and (2,2) each weigh 0.25, so the result is (11 + 12 + 21
    // + 22) / 4 = 16.5.
    EXPECT_FLOAT_EQ (model.getMorphCycle()[0], 16.5f);

    float total = 0.0f;

    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            total += model.morphWeight (bank, wave);

    // The weights over all sixteen slots are expected to sum to one.
    EXPECT_FLOAT_EQ (total, 1.0f);
    EXPECT_FLOAT_EQ (model.morphWeight (1, 1), 0.25f);
    EXPECT_FLOAT_EQ (model.morphWeight (2, 2), 0.25f);

    // A bank of one wave contributes its wave 0 whatever X is.
    model.setWaveCounts ({ 4, 1, 1, 4 });
    // Y = 0.5 again splits banks 1 and 2 evenly. Each has one wave, so the result is (10 + 20) / 2
    // = 15 whatever X is.
    model.computeMorphCycle (1.0f, 0.5f);
    EXPECT_FLOAT_EQ (model.getMorphCycle()[0], 15.0f);

    // X at 1.0 picks the last wave exactly.
    model.setWaveCounts ({ 4, 4, 4, 4 });
    // X = 1.0 and Y = 0.0 give bank 0, wave 3, whose constant is 3.
    model.computeMorphCycle (1.0f, 0.0f);
    EXPECT_FLOAT_EQ (model.getMorphCycle()[0], 3.0f);
}

TEST (SlotModel, GrowingAWaveCountCopiesIntoEmptyWavesAndSelectsTheLast)
{
    WavetableModel model;
    model.setWaveCounts ({ 4, 2, 4, 4 });
    // A 4096-sample source at 44100 Hz with window 0.25..0.5 gives the copied waves several
    // distinct fields to check.
    fillSlot (model, 1, 1, randomCycle (3, 4096), 44100.0);
    model.setSlotWindow ({ 1, 1 }, 0.25f, 0.5f);
    Announcements heard (model);

    // Growing bank 1 from two waves to four should fill waves 2 and 3 from wave 1 and select wave
    // 3, all in one announcement.
    model.setWaveCount (1, 4);

    EXPECT_EQ (model.getWaveCount (1), 4);
    EXPECT_EQ (model.getSelected(), (SlotRef{ 1, 3 }));
    // One announcement: the counts, the selection and the two new waves.
    ASSERT_EQ (heard.changes.size(), 1u);
    EXPECT_TRUE (heard.changes[0].counts);
    EXPECT_TRUE (heard.changes[0].selection);
    EXPECT_TRUE (heard.changes[0].slotChanged ({ 1, 2 }));
    EXPECT_TRUE (heard.changes[0].slotChanged ({ 1, 3 }));
    // The wave that was copied from is not reported as changed.
    EXPECT_FALSE (heard.changes[0].slotChanged ({ 1, 1 }));

    for (int wave : { 2, 3 })
    {
        const auto& s = model.slot (1, wave);
        EXPECT_EQ (s.source, model.slot (1, 1).source);
        EXPECT_EQ (s.sourceTag, "/tmp/x.wav");
        EXPECT_EQ (s.windowStart, 0.25f);
        EXPECT_EQ (s.windowEnd, 0.5f);
        EXPECT_EQ (s.sourceRate, 44100.0);
        EXPECT_EQ (s.cycle, model.slot (1, 1).cycle);
        // The copies count as changed here, since the unit has not received them.
        EXPECT_TRUE (s.changedHere);
    }

    // A wave with its own source keeps it when it comes back.
    model.setWaveCount (2, 1);
    // This fills wave 1 while it lies outside bank 2's count. When the count grows back, the test
    // expects this source to be kept rather than replaced by a copy.
    fillSlot (model, 2, 1, constantCycle (0.5f));
    model.setWaveCount (2, 2);
    EXPECT_EQ (model.slot (2, 1).source, constantCycle (0.5f));
}

TEST (SlotModel, ShrinkingAWaveCountMovesTheSelectionOnlyWhenItDropsOut)
{
    WavetableModel model;
    // The selection is placed on a wave that the next shrink removes.
    model.selectSlot (2, 3);
    Announcements heard (model);

    model.setWaveCount (2, 2);
    // Shrinking bank 2 to two waves pulls the selection down to its last remaining wave.
    EXPECT_EQ (model.getSelected(), (SlotRef{ 2, 1 }));
    EXPECT_EQ (heard.selections(), 1);

    // Shrinking a bank that does not hold the selection leaves the selection alone. It still
    // counts as one more count change.
    model.setWaveCount (0, 1);
    EXPECT_EQ (model.getSelected(), (SlotRef{ 2, 1 }));
    EXPECT_EQ (heard.selections(), 1);
    EXPECT_EQ (heard.countChanges(), 2);

    // Wave counts are expected to clamp to 1..4, whether the request is 9 or -3.
    model.setWaveCount (0, 9);
    EXPECT_EQ (model.getWaveCount (0), 4);
    model.setWaveCount (0, -3);
    EXPECT_EQ (model.getWaveCount (0), 1);
}

TEST (SlotModel, BankCountClampsAndPullsTheSelectionIn)
{
    WavetableModel model;
    model.setWaveCounts ({ 4, 2, 4, 4 });
    model.selectSlot (3, 3);
    Announcements heard (model);

    // Dropping to two banks moves the selection from bank 3 into bank 1. The wave is also clamped,
    // because bank 1 has only two waves.
    model.setBankCount (2);
    EXPECT_EQ (model.getSelected(), (SlotRef{ 1, 1 }));
    EXPECT_EQ (heard.selections(), 1);
    EXPECT_EQ (heard.countChanges(), 1);

    // Bank counts clamp to 1..4 as well. Each of the three calls counts as a count change.
    model.setBankCount (0);
    EXPECT_EQ (model.getBankCount(), 1);
    EXPECT_EQ (model.getSelected(), (SlotRef{ 0, 1 }));
    model.setBankCount (7);
    EXPECT_EQ (model.getBankCount(), 4);
    EXPECT_EQ (heard.countChanges(), 3);

    // The wave counts clamp to {1, 4, 2, 3}, so the selected wave 1 of bank 0 falls back to wave
    // 0.
    model.setWaveCounts ({ 0, 9, 2, 3 });
    EXPECT_EQ (model.getWaveCounts(), (std::array<int, 4>{ 1, 4, 2, 3 }));
    EXPECT_EQ (model.getSelected(), (SlotRef{ 0, 0 }));

    const auto inUse = model.slotsInUse();
    // 1 + 4 + 2 + 3 = 10 slots in use, listed bank by bank and wave by wave, ending at bank 3,
    // wave 2.
    EXPECT_EQ (inUse.size(), 10u);
    EXPECT_EQ (inUse.front(), (SlotRef{ 0, 0 }));
    EXPECT_EQ (inUse.back(), (SlotRef{ 3, 2 }));
}

TEST (SlotModel, MoveSlotSwapsOrCopiesAndReports)
{
    WavetableModel model;
    Announcements counts (model);
    fillSlot (model, 0, 0, constantCycle (0.25f));
    fillSlot (model, 3, 2, constantCycle (-0.5f));
    // Both slots start out marked as held by the unit, so the test can see what a move does to
    // that flag.
    model.markOnUnit (model.revisionsOf ({ { 0, 0 }, { 3, 2 } }));

    // The third argument true swaps the two slots. Each slot's content now sits where the unit
    // holds something else, so neither is on the unit. The selection follows to the target.
    model.moveSlot ({ 0, 0 }, { 3, 2 }, true);
    EXPECT_EQ (model.slot (0, 0).source, constantCycle (-0.5f));
    EXPECT_EQ (model.slot (3, 2).cycle, constantCycle (0.25f));
    EXPECT_FALSE (model.slot (0, 0).onUnit);
    EXPECT_FALSE (model.slot (3, 2).onUnit);
    EXPECT_EQ (model.getSelected(), (SlotRef{ 3, 2 }));
    ASSERT_EQ (counts.reports.size(), 1u);
    EXPECT_EQ (counts.reports[0].first, "Swapped " + slotName (0, 0) + " and " + slotName (3, 2));
    EXPECT_EQ (counts.reports[0].second, StatusKind::success);
    EXPECT_TRUE (counts.changes.back().slotChanged ({ 0, 0 }));
    EXPECT_TRUE (counts.changes.back().slotChanged ({ 3, 2 }));
    EXPECT_TRUE (counts.changes.back().selection);

    model.markOnUnit (model.revisionsOf ({ { 0, 0 } }));
    // The third argument false copies source onto target. The source slot keeps its content, and
    // the untouched slot (0,0) stays on the unit.
    model.moveSlot ({ 3, 2 }, { 1, 0 }, false);
    EXPECT_EQ (model.slot (1, 0).source, constantCycle (0.25f));
    EXPECT_EQ (model.slot (3, 2).source, constantCycle (0.25f));
    EXPECT_TRUE (model.slot (0, 0).onUnit);
    EXPECT_EQ (counts.reports.back().first, "Copied " + slotName (3, 2) + " onto " + slotName (1, 0));
    // A copy changes only its target.
    EXPECT_TRUE (counts.changes.back().slotChanged ({ 1, 0 }));
    EXPECT_FALSE (counts.changes.back().slotChanged ({ 3, 2 }));

    // Moving a slot onto itself is expected to report nothing.
    model.moveSlot ({ 1, 0 }, { 1, 0 }, false);
    EXPECT_EQ (counts.reports.size(), 2u);
}

TEST (SlotModel, OnTheUnitFollowsTheRevisionSentNotThePosition)
{
    WavetableModel model;
    fillSlot (model, 0, 0, constantCycle (0.25f));
    fillSlot (model, 3, 2, constantCycle (-0.5f));
    // This snapshot is taken before (3,2) is refilled, as a transfer would take it.
    const auto sent = model.revisionsOf ({ { 0, 0 }, { 3, 2 } });

    // Changed after the transfer took it: the completion leaves it changed here.
    fillSlot (model, 3, 2, constantCycle (0.75f));
    // Only (0,0) still matches the snapshot, so only it becomes on the unit.
    model.markOnUnit (sent);
    EXPECT_TRUE (model.slot (0, 0).onUnit);
    EXPECT_FALSE (model.slot (3, 2).onUnit);

    // Content moved away and back is what the unit holds again; content copied over is not.
    model.markOnUnit (model.revisionsOf ({ { 3, 2 } }));
    // After the first swap each position holds the other's content, so neither matches the unit.
    // Swapping back restores the matching revisions and both flags return.
    model.moveSlot ({ 0, 0 }, { 3, 2 }, true);
    EXPECT_FALSE (model.slot (0, 0).onUnit);
    EXPECT_FALSE (model.slot (3, 2).onUnit);
    model.moveSlot ({ 0, 0 }, { 3, 2 }, true);
    EXPECT_TRUE (model.slot (0, 0).onUnit);
    EXPECT_TRUE (model.slot (3, 2).onUnit);
    // The copy puts (0,0)'s content on (3,2), which the unit does not hold there.
    model.moveSlot ({ 0, 0 }, { 3, 2 }, false);
    EXPECT_FALSE (model.slot (3, 2).onUnit);

    // Saved state follows the revisions the same way.
    model.markSaved (model.currentRevisions());
    // Right after markSaved with the current revisions, nothing differs from the saved state.
    EXPECT_FALSE (model.differsFromSaved());
    fillSlot (model, 1, 1, constantCycle (0.1f));
    EXPECT_FALSE (model.isSaved (1, 1));
    EXPECT_TRUE (model.isUnsaved (1, 1));
    EXPECT_TRUE (model.differsFromSaved());
    model.markSaved (model.currentRevisions());
    // This picks a bank count different from the current one, so a count change alone must make
    // the model differ from what was saved.
    model.setBankCount (model.getBankCount() == 1 ? 2 : 1);
    EXPECT_TRUE (model.differsFromSaved());
}

TEST (SlotModel, SlotsReadFromTheUnit)
{
    WavetableModel model;
    UnitTable ramp{};

    // Entry i is i x 64, so entry 0 is 0 and should decode to -1.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (uint16_t) (i * 64);

    // The map keys are slot numbers: 0 is bank 0 wave 0, and 4 is bank 1 wave 0.
    std::map<int, std::vector<uint8_t>> read{ { 4, tableToBytes (ramp) }, { 0, tableToBytes (ramp) } };
    // The wave counts given are {1, 3, 9, 0}, and the model is expected to clamp them to {1, 3, 4,
    // 1}.
    model.applyUnitSlots (read, 2, { 1, 3, 9, 0 });

    EXPECT_EQ (model.getBankCount(), 2);
    EXPECT_EQ (model.getWaveCounts(), (std::array<int, 4>{ 1, 3, 4, 1 }));

    for (const auto ref : { SlotRef{ 0, 0 }, SlotRef{ 1, 0 } })
    {
        const auto& s = model.slot (ref.bank, ref.wave);
        // Slots read from the unit carry the "@device" tag and no sample rate, are on the unit,
        // and use their decoded 1024 samples as both source and cycle.
        EXPECT_EQ (s.sourceTag, "@device");
        EXPECT_EQ (s.sourceRate, 0.0);
        EXPECT_TRUE (s.onUnit);
        EXPECT_EQ (s.cycle, s.source);
        EXPECT_FLOAT_EQ (s.cycle[0], -1.0f);
    }

    // A slot that was not read keeps an empty tag.
    EXPECT_TRUE (model.slot (0, 1).sourceTag.isEmpty());
}

TEST (SlotModel, AnOperationMadeOfOthersAnnouncesOnceAndListenersMayLeave)
{
    WavetableModel model;
    Announcements heard (model);
    WavetableSet set;
    set.bankCount = 2;
    set.waveCounts = { 1, 3, 4, 4 };
    // applySet changes the counts, all sixteen slots and the morph, but listeners should hear it
    // all as one combined change.
    model.applySet (std::move (set));

    // Counts, then sixteen slots, then the morph: one announcement naming all of it.
    ASSERT_EQ (heard.changes.size(), 1u);
    EXPECT_TRUE (heard.changes[0].slots.all());
    EXPECT_TRUE (heard.changes[0].counts);
    EXPECT_FALSE (heard.changes[0].selection); // B2 W1 is still in use: the selection stays
    EXPECT_TRUE (heard.changes[0].morph);

    // A listener that removes another while hearing a change: the removed one hears nothing more.
    struct Remover : WavetableModel::Listener
    {
        // Non-owning pointers, set before the remover is added as a listener.
        WavetableModel* model = nullptr;
        WavetableModel::Listener* other = nullptr;
        int heard = 0;

        // Removes other from inside the notification, so the test can check that a listener
        // removed mid-announcement is not called afterwards.
        void wavetableChanged (const WavetableChange&) override
        {
            ++heard;
            model->removeListener (other);
        }
    };

    Announcements second (model);
    Remover remover;
    remover.model = &model;
    remover.other = &second;
    // Removing and re-adding second puts its registration after the remover's. The test expects
    // second to hear nothing once the remover has taken it out.
    model.removeListener (&second);
    model.addListener (&remover);
    model.addListener (&second);

    model.selectSlot (0, 0);
    EXPECT_EQ (remover.heard, 1);
    EXPECT_TRUE (second.changes.empty());
    // Remover does not remove itself on destruction, so it is taken out here.
    model.removeListener (&remover);

    // X/Y alone is a morph change and nothing else.
    const auto before = heard.changes.size();
    // The X/Y arguments are (0.1, 0.9).
    model.computeMorphCycle (0.1f, 0.9f);
    ASSERT_EQ (heard.changes.size(), before + 1);
    const auto& xy = heard.changes.back();
    EXPECT_TRUE (xy.morph);
    // No slot bit, counts flag or selection flag is set.
    EXPECT_TRUE (xy.slots.none() && !xy.counts && !xy.selection);
}

TEST (SlotModel, SetsComeAndGo)
{
    WavetableModel model;
    WavetableSet set;
    set.bankCount = 3;
    set.waveCounts = { 2, 3, 4, 1 };
    // This slot is given its own source, rate, window, tag and changed flag, so each can be
    // checked after applySet and after toSet.
    set.slots[2][1].source = randomCycle (5, 3000);
    set.slots[2][1].sourceRate = 22050.0;
    set.slots[2][1].windowStart = 0.1f;
    set.slots[2][1].windowEnd = 0.3f;
    set.slots[2][1].sourceTag = "@factory";
    set.slots[2][1].changedHere = true;
    // The audio is copied before the set is moved into the model.
    const auto audio = set.slots[2][1].source;

    // (0,0) is marked as on the unit first, to check that applying a set clears that flag.
    model.markOnUnit (model.revisionsOf ({ { 0, 0 } }));
    model.applySet (std::move (set));

    EXPECT_EQ (model.getBankCount(), 3);
    EXPECT_EQ (model.getWaveCounts(), (std::array<int, 4>{ 2, 3, 4, 1 }));
    EXPECT_EQ (model.slot (2, 1).source, audio);
    // The slot's cycle is expected to match resampling its source over the window, so applySet
    // rebuilds cycles from the stored sources.
    EXPECT_EQ (model.slot (2, 1).cycle, resampleWindow (audio, 0.1f, 0.3f));
    EXPECT_TRUE (model.slot (2, 1).changedHere);
    EXPECT_FALSE (model.slot (0, 0).changedHere);
    EXPECT_FALSE (model.slot (0, 0).onUnit);
    // A slot with no source in the set gets a silent cycle.
    EXPECT_EQ (model.slot (0, 0).cycle, constantCycle (0.0f));

    // The round trip back through toSet keeps the counts, the source, the tag and the changed
    // flags.
    const auto back = model.toSet();
    EXPECT_EQ (back.bankCount, 3);
    EXPECT_EQ (back.slots[2][1].source, audio);
    EXPECT_EQ (back.slots[2][1].sourceTag, "@factory");
    EXPECT_TRUE (back.slots[2][1].changedHere);
    EXPECT_FALSE (back.slots[0][0].changedHere);
}

//==============================================================================
TEST (CycleFinder, SteadySine)
{
    // 440 Hz at 48 kHz has a period of about 109.09 samples. The 0.01-sample tolerance requires a
    // fractional period, not just a whole lag.
    const auto samples = tone (440.0, 2.0, 48000.0);
    const auto r = findCycle (samples.data(), (int) samples.size(), 48000.0);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    EXPECT_NEAR (r.length, 48000.0 / 440.0, 0.01);
    EXPECT_LT (r.variation, 1e-4);

    // On a rising zero crossing.
    const auto i = (size_t) r.start;
    // The truncated start is taken as an index. The crossing lies between samples i and i + 1,
    // going from not positive to positive.
    EXPECT_LE (samples[i], 0.0f);
    EXPECT_GT (samples[i + 1], 0.0f);
    // A sine phase near zero with a cosine above 0.99 means the rising crossing, not the falling
    // one.
    EXPECT_NEAR (std::sin (twoPi * 440.0 * r.start / 48000.0), 0.0, 1e-3);
    EXPECT_GT (std::cos (twoPi * 440.0 * r.start / 48000.0), 0.99);
    // The found cycle must fit inside the source.
    EXPECT_LE (r.start + r.length, (double) samples.size());

    const auto [text, toneName] = cycleSearchReport (r);
    // A clean find reports no text.
    EXPECT_TRUE (text.isEmpty());
    EXPECT_EQ (toneName, StatusKind::success);
}

TEST (CycleFinder, TinyAndEmptyInputs)
{
    const std::vector<float> fifteen (15, 0.3f);
    // Fifteen samples are expected to be too short to repeat, and the whole input is returned as
    // the window.
    auto r = findCycle (fifteen.data(), 15, 48000.0);
    EXPECT_EQ (r.status, CycleSearchResult::noRepeatingCycle);
    EXPECT_EQ (r.start, 0.0);
    EXPECT_EQ (r.length, 15.0);

    // A null pointer with zero length counts as silent.
    r = findCycle (nullptr, 0, 48000.0);
    EXPECT_EQ (r.status, CycleSearchResult::silent);

    // No usable sample rate: no repeating cycle, whatever the length.
    const auto samples = tone (440.0, 0.5, 48000.0);
    // Rates of 0 and -1 both give no repeating cycle, even for a half-second tone.
    EXPECT_EQ (findCycle (samples.data(), (int) samples.size(), 0.0).status, CycleSearchResult::noRepeatingCycle);
    EXPECT_EQ (findCycle (samples.data(), (int) samples.size(), -1.0).status, CycleSearchResult::noRepeatingCycle);

    // Absurd rates (from a damaged set file) end in a failure, not an overflow.
    EXPECT_NE (findCycle (samples.data(), (int) samples.size(), 1e300).status, CycleSearchResult::found);
}

TEST (CycleFinder, Silence)
{
    // Two seconds of zeros are silent, and the reported window covers all 96000 samples.
    std::vector<float> zeros (96000, 0.0f);
    auto r = findCycle (zeros.data(), (int) zeros.size(), 48000.0);
    EXPECT_EQ (r.status, CycleSearchResult::silent);
    EXPECT_EQ (r.length, 96000.0);

    // Quieter than the 1e-5 RMS floor, on a DC offset that the mean removal takes away.
    auto whisper = tone (440.0, 1.0, 48000.0, 1e-5);

    // A sine of amplitude 1e-5 has an RMS of about 7.1e-6, below the floor, once its 0.3 offset is
    // taken away.
    for (auto& s : whisper)
        s += 0.3f;

    r = findCycle (whisper.data(), (int) whisper.size(), 48000.0);
    EXPECT_EQ (r.status, CycleSearchResult::silent);
    // Silence is reported as a warning.
    EXPECT_EQ (cycleSearchReport (r).first, "The source is silent");
    EXPECT_EQ (cycleSearchReport (r).second, StatusKind::warning);
}

TEST (CycleFinder, NoiseHasNoSteadyPitch)
{
    // A fixed seed keeps the noise the same from run to run.
    juce::Random random (42);
    std::vector<float> noise (96000);

    for (auto& s : noise)
        s = random.nextFloat() * 2.0f - 1.0f;

    const auto r = findCycle (noise.data(), (int) noise.size(), 48000.0);
    // For noise the window falls back to the whole source, from 0 over all 96000 samples.
    EXPECT_EQ (r.status, CycleSearchResult::noSteadyPitch);
    EXPECT_EQ (r.start, 0.0);
    EXPECT_EQ (r.length, 96000.0);
    EXPECT_EQ (cycleSearchReport (r).first, "No steady pitch found" + dash + "set START/END by hand");
}

TEST (CycleFinder, SweepHasNoSteadyPitch)
{
    std::vector<float> sweep (96000);
    double phase = 0.0;

    for (size_t i = 0; i < sweep.size(); ++i)
    {
        // An exponential sweep from 50 Hz to 50 x 200 = 10 kHz over two seconds. The phase is
        // accumulated sample by sample, so the frequency changes smoothly with no phase jumps.
        const double f = 50.0 * std::pow (200.0, (double) i / (double) sweep.size());
        phase += twoPi * f / 48000.0;
        sweep[i] = (float) (0.5 * std::sin (phase));
    }

    EXPECT_EQ (findCycle (sweep.data(), (int) sweep.size(), 48000.0).status, CycleSearchResult::noSteadyPitch);
}

TEST (CycleFinder, OneSawCycleIsNotARepeatingOne)
{
    std::vector<float> saw (1024);

    for (size_t i = 0; i < saw.size(); ++i)
        saw[i] = (float) i / 512.0f - 1.0f;

    // Exactly one saw period with nothing after it is expected to give no repeating cycle,
    // reported as a note.
    const auto r = findCycle (saw.data(), 1024, 48000.0);
    EXPECT_EQ (r.status, CycleSearchResult::noRepeatingCycle);
    EXPECT_EQ (r.length, 1024.0);
    EXPECT_EQ (cycleSearchReport (r).first, "No repeating cycle" + dash + "the whole source is one cycle");
    EXPECT_EQ (cycleSearchReport (r).second, StatusKind::note);
}

TEST (CycleFinder, GrowingToneIsFoundWithAWarning)
{
    // The variation compares a cycle with the next: a level growing by g per cycle gives
    // about g^2 / (1 + (1 + g)^2), so it passes 0.01 from about 15 % per cycle.
    const double rate = 48000.0;
    const double f = 100.0;
    // 0.4 s at 100 Hz is 40 cycles of 480 samples each. The level reaches 0.9 exactly at the last
    // cycle, so it never clips.
    std::vector<float> samples ((size_t) (0.4 * rate));

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double cycles = f * (double) i / rate;
        samples[i] = (float) (0.9 * std::pow (1.2, cycles - 40.0) * std::sin (twoPi * cycles));
    }

    // With growth g = 0.2 per cycle the estimate is 0.04 / (1 + 1.44), about 0.016. That is above
    // 0.01, so the cycle is found but a warning is given.
    const auto r = findCycle (samples.data(), (int) samples.size(), rate);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    EXPECT_NEAR (r.length, 480.0, 0.5);
    EXPECT_GT (r.variation, 0.01);
    EXPECT_EQ (cycleSearchReport (r).first, "The sound changes from cycle to cycle" + dash + "check the loop");
    EXPECT_EQ (cycleSearchReport (r).second, StatusKind::warning);

    // A few percent per cycle stays below the warning.
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double cycles = f * (double) i / rate;
        // With g = 0.03 the estimate is 0.0009 / (1 + 1.0609), about 0.00044. That lies between
        // the two bounds checked below.
        samples[i] = (float) (0.9 * std::pow (1.03, cycles - 40.0) * std::sin (twoPi * cycles));
    }

    const auto gentle = findCycle (samples.data(), (int) samples.size(), rate);
    ASSERT_EQ (gentle.status, CycleSearchResult::found);
    EXPECT_GT (gentle.variation, 1e-4);
    EXPECT_LT (gentle.variation, 0.01);
}

TEST (CycleFinder, LowRateTone)
{
    // 8 kHz: the decimation factor truncates to 0 and is raised to 1.
    const auto samples = tone (100.0, 2.0, 8000.0);
    // At 8 kHz a 100 Hz tone has a period of 80 samples.
    const auto r = findCycle (samples.data(), (int) samples.size(), 8000.0);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    EXPECT_NEAR (r.length, 80.0, 0.01);
}

TEST (CycleFinder, LeadingSilenceIsSkipped)
{
    auto samples = tone (220.0, 2.0, 48000.0);
    // The first 30000 samples, 0.625 s, are zeroed.
    std::fill (samples.begin(), samples.begin() + 30000, 0.0f);
    const auto r = findCycle (samples.data(), (int) samples.size(), 48000.0);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    // The start is expected no more than 10 samples before the tone begins, so the search does not
    // lock onto the silence.
    EXPECT_GE (r.start, 29990.0);
    EXPECT_NEAR (r.length, 48000.0 / 220.0, 0.01);
}

TEST (CycleFinder, HarmonicToneFindsItsFundamental)
{
    // A strong octave above a weaker fundamental must not halve the period.
    std::vector<float> samples (96000);

    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = (double) i / 48000.0;
        // The 220 Hz partial has twice the fundamental's amplitude. The expected period is still
        // 48000 / 110, about 436.36 samples.
        samples[i] = (float) (0.3 * std::sin (twoPi * 110.0 * t) + 0.6 * std::sin (twoPi * 220.0 * t + 1.0) +
                              0.2 * std::sin (twoPi * 330.0 * t + 2.0));
    }

    const auto r = findCycle (samples.data(), (int) samples.size(), 48000.0);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    EXPECT_NEAR (r.length, 48000.0 / 110.0, 0.02);
}

TEST (CycleFinder, BrightAndWeakFundamentalTonesGiveOnePeriod)
{
    // Periods falling between two whole lags of the coarse search, where twice the period
    // looks the better repeat there, and tones whose fundamental is weak or missing.
    const auto saw = [] (int k) { return 1.0 / k; };
    // Odd harmonics only, at 1/k: a square wave.
    const auto square = [] (int k) { return k % 2 == 1 ? 1.0 / k : 0.0; };
    // The Fourier levels of a pulse lasting a tenth of the period.
    const auto pulse = [] (int k) { return std::sin (juce::MathConstants<double>::pi * k * 0.1) / k; };
    // A quarter-turn offset turns each sine into a cosine, so the partials line up into a narrow
    // pulse.
    const auto cosine = [] (int) { return juce::MathConstants<double>::halfPi; };

    struct Case
    {
        const char* name;
        double f0;
        std::function<double (int)> level;
        std::function<double (int)> phase;
        double period;
        // The tolerance is in cents. For example, 1.5 cents is a ratio of about 1.00087, which is
        // roughly 0.04 samples on a 45.87-sample period.
        double toleranceCents;
    };

    // The case for harmonics 2 to 8 has no fundamental, yet 109.09 samples (one 440 Hz period) is
    // still expected.
    const Case cases[] = {
        { "saw 1046.5 Hz", 1046.5, saw, nullptr, 45.87, 1.5 },
        { "harmonics 2 to 8 of 440 Hz", 440.0, [] (int k) { return k >= 2 && k <= 8 ? 1.0 : 0.0; }, nullptr, 109.09,
          0.5 },
        { "220 Hz under a second harmonic three times as strong", 220.0,
          [] (int k) { return k == 1   ? 1.0
                              : k == 2 ? 3.0
                                       : 0.0; }, nullptr, 218.18, 0.5 },
        { "saw 80 Hz", 80.0, saw, nullptr, 600.0, 3.0 },
        { "saw 311.13 Hz", 311.13, saw, nullptr, 48000.0 / 311.13, 3.0 },
        { "saw 783.99 Hz", 783.99, saw, nullptr, 48000.0 / 783.99, 3.0 },
        { "saw 1396.9 Hz", 1396.9, saw, nullptr, 48000.0 / 1396.9, 5.0 },
        { "square 123.47 Hz", 123.47, square, nullptr, 48000.0 / 123.47, 3.0 },
        { "square 880 Hz", 880.0, square, nullptr, 48000.0 / 880.0, 3.0 },
        { "square 1760 Hz", 1760.0, square, nullptr, 48000.0 / 1760.0, 5.0 },
        { "10 % pulse 440 Hz", 440.0, pulse, cosine, 48000.0 / 440.0, 3.0 },
        { "10 % pulse 659.26 Hz", 659.26, pulse, cosine, 48000.0 / 659.26, 3.0 },
        { "10 % pulse 1396.9 Hz", 1396.9, pulse, cosine, 48000.0 / 1396.9, 5.0 },
        { "10 % pulse 2000 Hz", 2000.0, pulse, cosine, 24.0, 3.0 },
        // A partial at 1.5 x 220 Hz: the wave repeats only every two periods of 220 Hz, and
        // that longer loop is the one a table needs, even when the partial is faint.
        { "220 Hz with a partial at 330 Hz", 110.0, [] (int k) { return k == 2   ? 1.0
                                                                        : k == 3 ? 0.5
                                                                                 : 0.0; }, nullptr,
          48000.0 / 110.0, 0.5 },
        { "220 Hz with a faint partial at 330 Hz", 110.0,
          [] (int k) { return k == 2   ? 1.0
                              : k == 3 ? 0.12
                              : k == 4 ? 0.3
                                       : 0.0; }, nullptr, 48000.0 / 110.0, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case is two seconds at 48 kHz, scaled to a peak of 0.8.
        const auto samples = partials (c.f0, c.level, c.phase);
        const auto r = findCycle (samples.data(), (int) samples.size(), 48000.0);
        ASSERT_EQ (r.status, CycleSearchResult::found);
        // The error in cents is 1200 x log2 (found / expected). Zero means an exact match.
        EXPECT_NEAR (1200.0 * std::log2 (r.length / c.period), 0.0, c.toleranceCents) << "length " << r.length;
        // Every case should also count as steady, below the variation limit.
        EXPECT_LT (r.variation, cycleVariationLimit);
    }
}

//==============================================================================
TEST (CycleSearch, AppliesTheWindowAndReports)
{
    WavetableModel model;
    WavetableSet set;
    set.bankCount = 4;
    // One second of 440 Hz at 44100 Hz in slot (1,1), which is the default selection.
    set.slots[1][1].source = tone (440.0, 1.0, 44100.0);
    set.slots[1][1].sourceRate = 44100.0;
    // A silent source in slot (0,2), with a start already away from zero and no rate set.
    set.slots[0][2].source = std::vector<float> (5000, 0.0f);
    set.slots[0][2].windowStart = 0.2f;
    model.applySet (std::move (set));
    Announcements counts (model);

    const auto& s = model.slot (1, 1);
    // The search writes the found window back as fractions of the source length, and that window
    // is expected to match a direct findCycle call on the same source.
    model.applyCycleSearch (1, 1);

    const auto n = (double) s.source.size();
    const auto r = findCycle (s.source.data(), (int) n, 44100.0);
    EXPECT_EQ (s.windowStart, (float) (r.start / n));
    EXPECT_EQ (s.windowEnd, (float) ((r.start + r.length) / n));
    EXPECT_TRUE (s.changedHere);
    ASSERT_EQ (counts.changes.size(), 1u);
    // The change names slot (1,1), which is the selected slot, and also flags the morph.
    EXPECT_TRUE (counts.changes[0].slotChanged (model.getSelected())); // the selected slot
    EXPECT_TRUE (counts.changes[0].morph);
    ASSERT_EQ (counts.reports.size(), 1u);
    EXPECT_TRUE (counts.reports[0].first.isEmpty());

    // The cycle is one period of the sine, starting at its rising crossing.
    EXPECT_NEAR (s.cycle[0], 0.0f, 0.01f);
    // Entry 256 is a quarter of the way through a 1024-sample cycle, where a sine with the tone's
    // 0.5 amplitude peaks.
    EXPECT_NEAR (s.cycle[256], 0.5f, 0.01f);

    // A failure uses the whole source; rate 0 searches at 48 kHz.
    const auto& other = model.slot (0, 2);
    EXPECT_EQ (other.windowStart, 0.2f);
    // The failed search resets the window to the whole source, 0..1, and reports why.
    model.applyCycleSearch (0, 2);
    EXPECT_EQ (other.windowStart, 0.0f);
    EXPECT_EQ (other.windowEnd, 1.0f);
    // The change names (0,2), which is not the selected slot.
    EXPECT_FALSE (counts.changes.back().slotChanged (model.getSelected()));
    EXPECT_TRUE (counts.changes.back().slotChanged ({ 0, 2 }));
    EXPECT_EQ (counts.reports.back().first, "The source is silent");

    // An empty source is left alone.
    model.applyCycleSearch (3, 3);
    // A slot with no source gives no report and no change, and stays unchanged here.
    EXPECT_EQ (counts.reports.size(), 2u);
    EXPECT_EQ (counts.changes.size(), 2u);
    EXPECT_FALSE (model.slot (3, 3).changedHere);
}
