#include "wavetable/WavetableModel.h"

#include "wavetable/AudioImport.h"
#include "wavetable/UnitTables.h"

#include <cmath>

namespace
{
int clampCount (int n)
{
    return juce::jlimit (1, 4, n);
}

const juce::String dash{ juce::CharPointer_UTF8 (" \xe2\x80\x94 ") };

// a x (1 - f) + b x f, sample by sample, with the length of a.
std::vector<float> blend (const std::vector<float>& a, const std::vector<float>& b, float f)
{
    std::vector<float> out (a.size());

    for (size_t i = 0; i < a.size(); ++i)
    {
        const float bv = i < b.size() ? b[i] : 0.0f;
        out[i] = a[i] * (1.0f - f) + bv * f;
    }

    return out;
}

// The two banks Y blends and the blend factor.
struct BankBlend
{
    int lower;
    int upper;
    float t;
};

BankBlend bankBlend (int bankCount, float y)
{
    const float e = (float) (bankCount - 1) * y;
    const auto h = (int) std::floor (e);
    return { h, std::min (bankCount - 1, h + 1), e - (float) h };
}

// The two waves X blends within a bank of `count` waves, and the blend factor.
struct WaveBlend
{
    int lower;
    float f;
};

WaveBlend waveBlend (int count, float x)
{
    if (count < 2)
        return { 0, 0.0f };

    const float v = (float) (count - 1) * x;
    const int a = std::min ((int) std::floor (v), count - 2);
    return { a, v - (float) a };
}
} // namespace

WavetableModel::WavetableModel()
{
    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            slot (bank, wave).cycle.assign ((size_t) wtCycleLength, 0.0f);

    computeMorphCycle();
}

bool WavetableModel::isInUse (int bank, int wave) const
{
    return bank >= 0 && bank < bankCount && wave >= 0 && wave < waveCounts[(size_t) bank];
}

void WavetableModel::notify (const std::function<void()>& callback) const
{
    if (callback)
        callback();
}

void WavetableModel::report (const juce::String& text, StatusTone tone) const
{
    if (onStatus)
        onStatus (text, tone);
}

void WavetableModel::selectSlot (int bank, int wave)
{
    selected = { juce::jlimit (0, wtBanks - 1, bank), juce::jlimit (0, wtWaves - 1, wave) };
    notify (onFrameWindow);
    notify (onRefreshOscillator);
    notify (onRepaint);
}

void WavetableModel::bumpRevision (WavetableSlot& s)
{
    s.revision = ++lastRevision;
    s.onUnit = false;
}

void WavetableModel::updateOnUnit (int bank, int wave)
{
    auto& s = slot (bank, wave);
    const auto held = unitRevisions[(size_t) (bank * wtWaves + wave)];
    s.onUnit = held != 0 && held == s.revision;
}

void WavetableModel::rebuildCycle (int bank, int wave)
{
    auto& s = slot (bank, wave);
    bumpRevision (s);
    s.changedHere = true;
    // A window or source changed here gets the band-limited rebuild, whatever the slot had.
    s.rebuild = CycleRebuild::bandLimited;
    s.cycle = buildSlotCycle (s);
}

void WavetableModel::setBankCount (int n)
{
    bankCount = clampCount (n);

    if (selected.bank >= bankCount)
    {
        selected.bank = bankCount - 1;
        selected.wave = std::min (selected.wave, waveCounts[(size_t) selected.bank] - 1);
        notify (onFrameWindow);
    }

    notify (onBankCountChanged);
    computeMorphCycle();
    notify (onRefreshOscillator);
    notify (onRepaint);
}

void WavetableModel::setWaveCount (int bank, int n)
{
    if (bank < 0 || bank >= wtBanks)
        return;

    n = clampCount (n);
    const int old = waveCounts[(size_t) bank];

    if (n == old)
        return;

    if (n > old)
    {
        // A new wave starts as a copy of the one before it, so X sweeps into something
        // familiar; a wave that already has a source keeps it.
        for (int i = old; i < n; ++i)
        {
            auto& added = slot (bank, i);

            if (!added.source.empty())
                continue;

            const auto& previous = slot (bank, i - 1);
            added.source = previous.source;
            added.sourceTag = previous.sourceTag;
            added.windowStart = previous.windowStart;
            added.windowEnd = previous.windowEnd;
            added.sourceRate = previous.sourceRate;
            rebuildCycle (bank, i);
        }

        waveCounts[(size_t) bank] = n;
        selected = { bank, n - 1 };
        notify (onFrameWindow);
    }
    else
    {
        waveCounts[(size_t) bank] = n;

        if (selected.bank == bank && selected.wave >= n)
        {
            selected.wave = n - 1;
            notify (onFrameWindow);
        }
    }

    computeMorphCycle();
    notify (onRefreshOscillator);
    notify (onRepaint);
}

void WavetableModel::setWaveCounts (const std::array<int, wtBanks>& counts)
{
    for (size_t i = 0; i < counts.size(); ++i)
        waveCounts[i] = clampCount (counts[i]);

    if (selected.wave >= waveCounts[(size_t) selected.bank])
    {
        selected.wave = waveCounts[(size_t) selected.bank] - 1;
        notify (onFrameWindow);
    }

    computeMorphCycle();
    notify (onRefreshOscillator);
    notify (onRepaint);
}

std::vector<float> WavetableModel::bankMix (int bank, float x) const
{
    const auto blendX = waveBlend (waveCounts[(size_t) bank], x);

    if (waveCounts[(size_t) bank] < 2)
        return slot (bank, 0).cycle;

    return blend (slot (bank, blendX.lower).cycle, slot (bank, blendX.lower + 1).cycle, blendX.f);
}

void WavetableModel::computeMorphCycle (float x, float y)
{
    morphX = juce::jlimit (0.0f, 1.0f, x);
    morphY = juce::jlimit (0.0f, 1.0f, y);
    computeMorphCycle();
}

void WavetableModel::computeMorphCycle()
{
    const auto blendY = bankBlend (bankCount, morphY);
    morphCycle = blend (bankMix (blendY.lower, morphX), bankMix (blendY.upper, morphX), blendY.t);
}

float WavetableModel::morphWeight (int bank, int wave) const
{
    if (!isInUse (bank, wave))
        return 0.0f;

    const auto blendY = bankBlend (bankCount, morphY);

    auto weightInBank = [this, wave] (int b)
    {
        const auto blendX = waveBlend (waveCounts[(size_t) b], morphX);

        if (waveCounts[(size_t) b] < 2)
            return wave == 0 ? 1.0f : 0.0f;

        if (wave == blendX.lower)
            return 1.0f - blendX.f;

        return wave == blendX.lower + 1 ? blendX.f : 0.0f;
    };

    float weight = 0.0f;

    if (bank == blendY.lower)
        weight += (1.0f - blendY.t) * weightInBank (bank);

    if (bank == blendY.upper)
        weight += blendY.t * weightInBank (bank);

    return weight;
}

void WavetableModel::applyCycleSearch (int bank, int wave)
{
    auto& s = slot (bank, wave);

    if (s.source.empty())
        return;

    const auto n = (int) s.source.size();
    const auto result = findCycle (s.source.data(), n, s.sourceRate > 0.0 ? s.sourceRate : 48000.0);

    if (result.status == CycleSearchResult::found)
    {
        s.windowStart = (float) (result.start / n);
        s.windowEnd = (float) ((result.start + result.length) / n);
    }
    else
    {
        s.windowStart = 0.0f;
        s.windowEnd = 1.0f;
    }

    rebuildCycle (bank, wave);
    computeMorphCycle();
    notify (onRefreshOscillator);

    if (selected == SlotRef{ bank, wave })
        notify (onFrameWindow);

    notify (onRepaint);

    const auto [text, tone] = cycleSearchReport (result);
    report (text, tone);
}

void WavetableModel::fillSlots (std::vector<SlotFill> fills, const SlotLayout& layout)
{
    for (auto& fill : fills)
    {
        if (fill.slot.bank < 0 || fill.slot.bank >= wtBanks || fill.slot.wave < 0 || fill.slot.wave >= wtWaves)
            continue;

        auto& s = slot (fill.slot.bank, fill.slot.wave);
        s.source = std::move (fill.source);
        s.sourceTag = fill.sourceTag;
        s.sourceRate = fill.sourceRate;
        s.windowStart = juce::jlimit (0.0f, 1.0f, fill.windowStart);
        s.windowEnd = juce::jlimit (s.windowStart, 1.0f, fill.windowEnd);
        rebuildCycle (fill.slot.bank, fill.slot.wave);
    }

    bankCount = clampCount (layout.bankCount);

    for (size_t i = 0; i < waveCounts.size(); ++i)
        waveCounts[i] = clampCount (layout.waveCounts[i]);

    selected.bank = std::min (selected.bank, bankCount - 1);
    selected.wave = std::min (selected.wave, waveCounts[(size_t) selected.bank] - 1);

    notify (onBankCountChanged);
    notify (onFrameWindow);
    computeMorphCycle();
    notify (onRefreshOscillator);
    notify (onRepaint);
}

float WavetableModel::snapToZeroCrossing (int bank, int wave, float x) const
{
    return snapSourceToZeroCrossing (slot (bank, wave).source, x);
}

void WavetableModel::moveSlot (SlotRef from, SlotRef to, bool swap)
{
    if (from == to)
        return;

    auto& a = slot (from.bank, from.wave);
    auto& b = slot (to.bank, to.wave);

    if (swap)
    {
        std::swap (a.cycle, b.cycle);
        std::swap (a.source, b.source);
        std::swap (a.sourceTag, b.sourceTag);
        std::swap (a.windowStart, b.windowStart);
        std::swap (a.windowEnd, b.windowEnd);
        std::swap (a.sourceRate, b.sourceRate);
        std::swap (a.rebuild, b.rebuild);
        std::swap (a.revision, b.revision);
        a.changedHere = true;
        updateOnUnit (from.bank, from.wave);
    }
    else
    {
        b.cycle = a.cycle;
        b.source = a.source;
        b.sourceTag = a.sourceTag;
        b.windowStart = a.windowStart;
        b.windowEnd = a.windowEnd;
        b.sourceRate = a.sourceRate;
        b.rebuild = a.rebuild;
        b.revision = a.revision;
    }

    b.changedHere = true;
    updateOnUnit (to.bank, to.wave);

    selected = to;
    notify (onFrameWindow);
    computeMorphCycle();
    notify (onRefreshOscillator);

    const auto fromName = slotName (from.bank, from.wave);
    const auto toName = slotName (to.bank, to.wave);
    report (swap ? "Swapped " + fromName + " and " + toName : "Copied " + fromName + " onto " + toName,
            StatusTone::ledGreen);
    notify (onRepaint);
}

std::vector<SlotRef> WavetableModel::slotsInUse() const
{
    std::vector<SlotRef> pairs;

    for (int bank = 0; bank < bankCount; ++bank)
        for (int wave = 0; wave < waveCounts[(size_t) bank]; ++wave)
            pairs.push_back ({ bank, wave });

    return pairs;
}

std::vector<SlotRevision> WavetableModel::revisionsOf (const std::vector<SlotRef>& refs) const
{
    std::vector<SlotRevision> result;
    result.reserve (refs.size());

    for (const auto& ref : refs)
        result.push_back ({ ref, slot (ref.bank, ref.wave).revision });

    return result;
}

void WavetableModel::markOnUnit (const std::vector<SlotRevision>& uploaded)
{
    for (const auto& sent : uploaded)
    {
        unitRevisions[(size_t) (sent.slot.bank * wtWaves + sent.slot.wave)] = sent.revision;
        updateOnUnit (sent.slot.bank, sent.slot.wave);
    }

    notify (onRepaint);
}

void WavetableModel::clearOnUnit()
{
    unitRevisions.fill (0);

    for (auto& bank : slots)
        for (auto& s : bank)
            s.onUnit = false;

    notify (onRepaint);
}

SetRevisions WavetableModel::currentRevisions() const
{
    SetRevisions now;
    now.layout = getLayout();

    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            now.revisions[(size_t) (bank * wtWaves + wave)] = slot (bank, wave).revision;

    return now;
}

void WavetableModel::markSaved (const SetRevisions& revisions)
{
    saved = revisions;
}

bool WavetableModel::isSaved (int bank, int wave) const
{
    return slot (bank, wave).revision == saved.revisions[(size_t) (bank * wtWaves + wave)];
}

bool WavetableModel::differsFromSaved() const
{
    if (getLayout() != saved.layout)
        return true;

    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            if (!isSaved (bank, wave))
                return true;

    return false;
}

bool WavetableModel::isUnsaved (int bank, int wave) const
{
    const auto& s = slot (bank, wave);
    return s.changedHere && !s.onUnit && !isSaved (bank, wave);
}

void WavetableModel::applyUnitSlots (const std::map<int, std::vector<uint8_t>>& levelZeroTables, int unitBankCount,
                                     const std::array<int, wtBanks>& unitWaveCounts)
{
    setBankCount (unitBankCount);
    setWaveCounts (unitWaveCounts);

    for (const auto& [key, bytes] : levelZeroTables)
    {
        if (key < 0 || key >= wtSlotCount)
            continue;

        const int bank = key / wtWaves;
        const int wave = key % wtWaves;
        auto& s = slot (bank, wave);
        s.source = bytesToCycle (bytes);
        s.sourceTag = wtTagDevice;
        s.windowStart = 0.0f;
        s.windowEnd = 1.0f;
        s.sourceRate = 0.0;
        rebuildCycle (bank, wave);
        unitRevisions[(size_t) key] = s.revision;
        s.onUnit = true;
    }

    computeMorphCycle();
    notify (onRefreshOscillator);
    notify (onRepaint);
}

void WavetableModel::applySet (WavetableSet&& set)
{
    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            auto& from = set.slots[(size_t) bank][(size_t) wave];
            auto& s = slot (bank, wave);
            s.source = std::move (from.audio);
            s.sourceRate = from.sourceRate;
            s.windowStart = from.windowStart;
            s.windowEnd = from.windowEnd;
            s.sourceTag = from.sourceTag;
            s.rebuild = from.rebuild;
            s.cycle = buildSlotCycle (s);
            bumpRevision (s);
            s.changedHere = from.touched;
        }
    }

    setBankCount (set.bankCount);
    setWaveCounts (set.waveCounts);
    notify (onFrameWindow);
    computeMorphCycle();
    notify (onRefreshOscillator);
}

WavetableSet WavetableModel::toSet() const
{
    WavetableSet set;
    set.bankCount = bankCount;
    set.waveCounts = waveCounts;

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            const auto& s = slot (bank, wave);
            auto& to = set.slots[(size_t) bank][(size_t) wave];
            to.audio = s.source;
            to.sourceRate = s.sourceRate;
            to.windowStart = s.windowStart;
            to.windowEnd = s.windowEnd;
            to.sourceTag = s.sourceTag;
            to.touched = s.changedHere;
            to.rebuild = s.rebuild;
        }
    }

    return set;
}

juce::String WavetableModel::slotStateSuffix (int bank, int wave) const
{
    const auto& s = slot (bank, wave);

    if (s.onUnit)
        return ": on the unit.";

    return s.changedHere ? ": changed here, not uploaded." : ".";
}

std::pair<juce::String, StatusTone> cycleSearchReport (const CycleSearchResult& result)
{
    switch (result.status)
    {
    case CycleSearchResult::found:
        if (result.variation > cycleVariationLimit)
            return { "The sound changes from cycle to cycle" + dash + "check the loop", StatusTone::amber };

        return { {}, StatusTone::ledGreen };

    case CycleSearchResult::noRepeatingCycle:
        return { "No repeating cycle" + dash + "the whole source is one cycle", StatusTone::textSecondary };

    case CycleSearchResult::noSteadyPitch:
        return { "No steady pitch found" + dash + "set START/END by hand", StatusTone::amber };

    default:
        return { "The source is silent", StatusTone::amber };
    }
}
