/*
 * Keeps the working copy of the unit's slot grid, with the counts, the selection, the X/Y morph
 * and the revision bookkeeping that decides what is saved and what the unit holds. Most public
 * operations open a ChangeScope, write slots only through slotForChange and set flags in the
 * pending change, so listeners hear once, when the outermost scope closes. Content changes go
 * through rebuildCycle, which gives the slot a fresh revision. updateOnUnit and isSaved then
 * compare that revision with the unit's records and with the last saved set. Every operation that
 * can alter the mix ends by recomputing the morph cycle from bankBlend and waveBlend.
 */
#include "wavetable/WavetableModel.h"

#include "io/TextMarks.h"
#include "wavetable/AudioImport.h"
#include "wavetable/UnitTables.h"

#include <cmath>

namespace
{
// Counts stay in 1..4: 0 becomes 1, 7 becomes 4.
int clampCount (int n)
{
    return juce::jlimit (1, 4, n);
}

using hvntext::dash;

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

// With 4 banks and y 0.5: e 1.5, lower 1, upper 2, t 0.5. At y 1, e is 3, so lower and upper are
// both bank 3 with t 0; one bank gives lower = upper = 0.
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

// The lower wave is capped at count - 2, so lower + 1 always exists. With 4 waves and x 1: v 3,
// lower 2, f 1, giving all weight to wave 3. With 3 waves and x 0.25: v 0.5, lower 0, f 0.5.
WaveBlend waveBlend (int count, float x)
{
    if (count < 2)
        return { 0, 0.0f };

    const float v = (float) (count - 1) * x;
    const int a = std::min ((int) std::floor (v), count - 2);
    return { a, v - (float) a };
}
} // namespace

// Every slot starts as a silent cycle, and the morph cycle is built at once so getMorphCycle is
// never empty.
WavetableModel::WavetableModel()
{
    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            auto& s = slots[(size_t) bank][(size_t) wave];
            s.cycle.assign ((size_t) wtCycleLength, 0.0f);
            s.rebuild = CycleRebuild::bandLimited;
        }

    computeMorphCycle();
}

bool WavetableModel::isInUse (int bank, int wave) const
{
    // Slots outside the current counts keep their content but are left out of the mix and of
    // slotsInUse.
    return bank >= 0 && bank < bankCount && wave >= 0 && wave < waveCounts[(size_t) bank];
}

void WavetableModel::addListener (Listener* listener)
{
    // Null and already-registered listeners are ignored.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void WavetableModel::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

template <typename Function> void WavetableModel::callListeners (Function&& f) const
{
    // Iterating a copy keeps the loop valid when a callback adds or removes listeners; one added
    // during the call is not called this time.
    const auto current = listeners;

    for (auto* listener : current)
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            f (*listener);
}

WavetableModel::ChangeScope::~ChangeScope()
{
    // Only the outermost scope announces, so nested operations such as setBankCount inside
    // applySet add to the same pending change.
    if (--model.changeDepth > 0)
        return;

    // A listener may start another operation: it collects its own change.
    const auto change = std::exchange (model.pending, {});

    // An operation that changed nothing calls no listener.
    if (!change.empty())
        model.callListeners ([&change] (Listener& l) { l.wavetableChanged (change); });
}

void WavetableModel::reportStatus (const juce::String& text, StatusKind kind) const
{
    callListeners ([&] (Listener& l) { l.wavetableStatus (text, kind); });
}

// Any write through this reference is announced, since it flags the slot (index bank x wtWaves +
// wave) and the morph first. The ref is not range-checked, so callers check it.
WavetableSlot& WavetableModel::slotForChange (SlotRef ref)
{
    pending.slots.set ((size_t) (ref.bank * wtWaves + ref.wave));
    pending.morph = true;
    return slots[(size_t) ref.bank][(size_t) ref.wave];
}

void WavetableModel::setSelected (SlotRef ref)
{
    // Moving onto the same slot again still tells the views to show it afresh.
    selected = ref;
    pending.selection = true;
}

void WavetableModel::selectSlot (int bank, int wave)
{
    ChangeScope scope (*this);
    // Clamped to the whole grid, not to the counts in use, so a slot outside the current counts
    // can be selected.
    setSelected ({ juce::jlimit (0, wtBanks - 1, bank), juce::jlimit (0, wtWaves - 1, wave) });
}

void WavetableModel::bumpRevision (WavetableSlot& s)
{
    // The counter starts at 0 and is incremented first, so revisions start at 1; that leaves 0
    // free to mean "unknown" in unitRevisions.
    s.revision = ++lastRevision;
    s.onUnit = false;
}

void WavetableModel::updateOnUnit (SlotRef ref)
{
    auto& s = slots[(size_t) ref.bank][(size_t) ref.wave];
    const auto index = (size_t) (ref.bank * wtWaves + ref.wave);
    const auto held = unitRevisions[index];
    // The slot counts as on the unit if the unit's recorded revision is its current one, or the
    // alias applyUnitSlots recorded. An unknown record (0) never matches.
    s.onUnit = held != 0 && (held == s.revision || unitAliases[index] == s.revision);
}

// No scope of its own; callers hold one. The revision is bumped before the rebuild, so the slot is
// off the unit even if the build gives the same cycle.
void WavetableModel::rebuildCycle (SlotRef ref)
{
    auto& s = slotForChange (ref);
    bumpRevision (s);
    s.changedHere = true;
    // A window or source changed here gets the band-limited rebuild, whatever the slot had.
    s.rebuild = CycleRebuild::bandLimited;
    s.cycle = buildSlotCycle (s);
}

void WavetableModel::setSlotWindow (SlotRef ref, float windowStart, float windowEnd)
{
    // An out-of-range ref returns before a scope opens, so nothing is announced.
    if (ref.bank < 0 || ref.bank >= wtBanks || ref.wave < 0 || ref.wave >= wtWaves)
        return;

    ChangeScope scope (*this);
    auto& s = slotForChange (ref);
    s.windowStart = juce::jlimit (0.0f, 1.0f, windowStart);
    // An end before the start collapses the window onto the start: start 0.6 with end 0.4 gives
    // 0.6..0.6.
    s.windowEnd = juce::jlimit (s.windowStart, 1.0f, windowEnd);
    rebuildCycle (ref);
    computeMorphCycle();
}

void WavetableModel::setBankCount (int n)
{
    ChangeScope scope (*this);
    bankCount = clampCount (n);
    scope->counts = true;

    // Shrinking the banks moves the selection into the last bank remaining, with its wave clamped
    // to that bank's count; growing leaves it alone.
    if (selected.bank >= bankCount)
        setSelected ({ bankCount - 1, std::min (selected.wave, waveCounts[(size_t) (bankCount - 1)] - 1) });

    computeMorphCycle();
}

void WavetableModel::setWaveCount (int bank, int n)
{
    if (bank < 0 || bank >= wtBanks)
        return;

    n = clampCount (n);
    const int old = waveCounts[(size_t) bank];

    // An unchanged count returns before any scope, so nothing is announced.
    if (n == old)
        return;

    ChangeScope scope (*this);
    scope->counts = true;

    if (n > old)
    {
        // A new wave starts as a copy of the one before it, so X sweeps into something
        // familiar; a wave that already has a source keeps it.
        for (int i = old; i < n; ++i)
        {
            if (!slot (bank, i).source.empty())
                continue;

            // Counts are at least 1, so i - 1 is valid. Waves added in a row copy in a chain:
            // growing from 1 to 3 copies wave 0 into 1, then wave 1 into 2.
            const auto& previous = slot (bank, i - 1);
            auto& added = slotForChange ({ bank, i });
            added.source = previous.source;
            added.sourceTag = previous.sourceTag;
            added.windowStart = previous.windowStart;
            added.windowEnd = previous.windowEnd;
            added.sourceRate = previous.sourceRate;
            rebuildCycle ({ bank, i });
        }

        waveCounts[(size_t) bank] = n;
        // Growing always selects the last wave, even when the added waves kept their own sources.
        setSelected ({ bank, n - 1 });
    }
    else
    {
        waveCounts[(size_t) bank] = n;

        if (selected.bank == bank && selected.wave >= n)
            setSelected ({ bank, n - 1 });
    }

    computeMorphCycle();
}

void WavetableModel::setWaveCounts (const std::array<int, wtBanks>& counts)
{
    ChangeScope scope (*this);
    scope->counts = true;

    for (size_t i = 0; i < counts.size(); ++i)
        waveCounts[i] = clampCount (counts[i]);

    // The bank count is untouched here; the selected wave is clamped only within its own bank.
    if (selected.wave >= waveCounts[(size_t) selected.bank])
        setSelected ({ selected.bank, waveCounts[(size_t) selected.bank] - 1 });

    computeMorphCycle();
}

std::vector<float> WavetableModel::bankMix (int bank, float x) const
{
    const auto blendX = waveBlend (waveCounts[(size_t) bank], x);

    // A one-wave bank gives its wave 0 cycle unchanged.
    if (waveCounts[(size_t) bank] < 2)
        return slot (bank, 0).cycle;

    return blend (slot (bank, blendX.lower).cycle, slot (bank, blendX.lower + 1).cycle, blendX.f);
}

void WavetableModel::computeMorphCycle (float x, float y)
{
    // The scope makes storing X/Y and the recompute one announcement.
    ChangeScope scope (*this);
    morphX = juce::jlimit (0.0f, 1.0f, x);
    morphY = juce::jlimit (0.0f, 1.0f, y);
    computeMorphCycle();
}

void WavetableModel::computeMorphCycle()
{
    ChangeScope scope (*this);
    scope->morph = true;
    const auto blendY = bankBlend (bankCount, morphY);
    // With 4 banks of 4 waves at X = Y = 0.5, this blends waves 1 and 2 half and half in banks 1
    // and 2, then those two mixes half and half.
    morphCycle = blend (bankMix (blendY.lower, morphX), bankMix (blendY.upper, morphX), blendY.t);
}

// Repeats computeMorphCycle's arithmetic, so the weights of the slots in use sum to 1; in the
// 0.5/0.5 example, slots (1,1), (1,2), (2,1) and (2,2) get 0.25 each.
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

    // Both branches hit the same bank when lower equals upper; t is then 0, so the total stays 1.
    if (bank == blendY.lower)
        weight += (1.0f - blendY.t) * weightInBank (bank);

    if (bank == blendY.upper)
        weight += blendY.t * weightInBank (bank);

    return weight;
}

// No scope of its own; callers hold one. An unknown rate (0) falls back to 48000.
void WavetableModel::runCycleSearch (SlotRef ref)
{
    auto& s = slotForChange (ref);
    const auto n = (int) s.source.size();
    const auto result = findCycle (s.source.data(), n, s.sourceRate > 0.0 ? s.sourceRate : 48000.0);

    // The found span becomes the window as fractions of the source length; any other result takes
    // the whole source.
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

    rebuildCycle (ref);
    computeMorphCycle();

    const auto [text, kind] = cycleSearchReport (result);
    // The report goes to listeners at once, before the change is announced when the caller's scope
    // closes; a clean find reports empty text as success.
    reportStatus (text, kind);
}

void WavetableModel::applyCycleSearch (int bank, int wave)
{
    if (bank < 0 || bank >= wtBanks || wave < 0 || wave >= wtWaves || slot (bank, wave).source.empty())
        return;

    ChangeScope scope (*this);
    runCycleSearch ({ bank, wave });
}

void WavetableModel::importSource (SlotFill fill)
{
    const auto ref = fill.slot;

    if (ref.bank < 0 || ref.bank >= wtBanks || ref.wave < 0 || ref.wave >= wtWaves)
        return;

    ChangeScope scope (*this);
    auto& s = slotForChange (ref);
    s.source = std::move (fill.source);
    s.sourceTag = fill.sourceTag;
    s.sourceRate = fill.sourceRate;

    // An empty source gets the whole window and no search.
    if (s.source.empty())
    {
        s.windowStart = 0.0f;
        s.windowEnd = 1.0f;
        rebuildCycle (ref);
        computeMorphCycle();
        return;
    }

    runCycleSearch (ref);
}

void WavetableModel::fillSlots (std::vector<SlotFill> fills, const SlotLayout& layout)
{
    ChangeScope scope (*this);

    for (auto& fill : fills)
    {
        // Invalid fills are skipped, but the layout is taken even if no fill was valid.
        if (fill.slot.bank < 0 || fill.slot.bank >= wtBanks || fill.slot.wave < 0 || fill.slot.wave >= wtWaves)
            continue;

        auto& s = slotForChange (fill.slot);
        s.source = std::move (fill.source);
        s.sourceTag = fill.sourceTag;
        s.sourceRate = fill.sourceRate;
        s.windowStart = juce::jlimit (0.0f, 1.0f, fill.windowStart);
        s.windowEnd = juce::jlimit (s.windowStart, 1.0f, fill.windowEnd);
        rebuildCycle (fill.slot);
    }

    bankCount = clampCount (layout.bankCount);

    for (size_t i = 0; i < waveCounts.size(); ++i)
        waveCounts[i] = clampCount (layout.waveCounts[i]);

    scope->counts = true;
    // The bank is clamped first and the wave against the clamped bank's count.
    const SlotRef clamped{ std::min (selected.bank, bankCount - 1),
                           std::min (selected.wave, waveCounts[(size_t) std::min (selected.bank, bankCount - 1)] - 1) };

    // Selection is flagged only if clamping moved it.
    if (clamped != selected)
        setSelected (clamped);

    computeMorphCycle();
}

float WavetableModel::snapToZeroCrossing (int bank, int wave, float x) const
{
    return snapSourceToZeroCrossing (slot (bank, wave).source, x);
}

void WavetableModel::moveSlot (SlotRef from, SlotRef to, bool swap)
{
    // Equal refs return early, so a and b below are always distinct slots.
    if (from == to)
        return;

    ChangeScope scope (*this);
    auto& a = slotForChange (from);
    auto& b = slotForChange (to);

    if (swap)
    {
        // The whole slot moves, revision included, so each position is rechecked against the
        // unit's record for that position; the copy below shares the source's revision.
        std::swap (a, b);
        a.changedHere = true;
        updateOnUnit (from);
    }
    else
    {
        b = a;
        // A copy changes only the target: the source slot is announced for nothing.
        scope->slots.reset ((size_t) (from.bank * wtWaves + from.wave));
    }

    b.changedHere = true;
    updateOnUnit (to);

    setSelected (to);
    computeMorphCycle();

    // The status report reaches listeners before the change, which is announced when the scope
    // closes at return.
    const auto fromName = slotName (from.bank, from.wave);
    const auto toName = slotName (to.bank, to.wave);
    reportStatus (swap ? "Swapped " + fromName + " and " + toName : "Copied " + fromName + " onto " + toName,
                  StatusKind::success);
}

std::vector<SlotRef> WavetableModel::slotsInUse() const
{
    std::vector<SlotRef> pairs;

    // Bank-major: bank 0's waves first.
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
    ChangeScope scope (*this);

    for (const auto& sent : uploaded)
    {
        const auto ref = sent.slot;

        if (ref.bank < 0 || ref.bank >= wtBanks || ref.wave < 0 || ref.wave >= wtWaves)
            continue;

        // The revision sent is stored, not the current one, and each valid slot is flagged in
        // unitMarks even if its mark did not change.
        unitRevisions[(size_t) (ref.bank * wtWaves + ref.wave)] = sent.revision;
        updateOnUnit (ref);
        scope->unitMarks.set ((size_t) (ref.bank * wtWaves + ref.wave));
    }
}

// Only slots that were on the unit are reported.
void WavetableModel::clearOnUnit()
{
    ChangeScope scope (*this);
    unitRevisions.fill (0);
    unitAliases.fill (0);
    unitLayout.reset();

    for (size_t i = 0; i < (size_t) wtSlotCount; ++i)
    {
        // The index decodes as bank x wtWaves + wave.
        auto& s = slots[i / wtWaves][i % wtWaves];

        if (s.onUnit)
            scope->unitMarks.set (i);

        s.onUnit = false;
    }
}

ModelState WavetableModel::captureState() const
{
    ModelState state;
    state.layout = getLayout();
    state.selected = selected;
    state.slots.reserve ((size_t) wtSlotCount);

    // Every slot in the grid is kept, including those beyond the counts, so undo brings those back
    // too.
    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            state.slots.emplace_back (SlotRef{ bank, wave }, slot (bank, wave));

    return state;
}

void WavetableModel::restoreState (const ModelState& state)
{
    ChangeScope scope (*this);

    for (const auto& [ref, content] : state.slots)
    {
        if (ref.bank < 0 || ref.bank >= wtBanks || ref.wave < 0 || ref.wave >= wtWaves)
            continue;

        // The restored slot keeps its old revision, so it counts as saved or on the unit only
        // where the saved set, the unit's record or an alias names that revision.
        slotForChange (ref) = content;
        updateOnUnit (ref);
    }

    // Counts are only reassigned and flagged when the layout differs; the selection is always set
    // again.
    if (state.layout != getLayout())
    {
        bankCount = clampCount (state.layout.bankCount);

        for (size_t i = 0; i < waveCounts.size(); ++i)
            waveCounts[i] = clampCount (state.layout.waveCounts[i]);

        scope->counts = true;
    }

    setSelected (state.selected);
    computeMorphCycle();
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

void WavetableModel::markSaved (const SetRevisions& revisions, const juce::File& file)
{
    saved = revisions;

    // An empty File leaves the document file as it was.
    if (file != juce::File())
        documentFile = file;
}

void WavetableModel::setDocument (const SetDocument& document)
{
    documentFile = document.file;
    saved = document.saved;
}

bool WavetableModel::isSaved (int bank, int wave) const
{
    // Revisions are unique, so an equal revision means the very content saved.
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

bool WavetableModel::isLayoutUnsaved() const
{
    const auto layout = getLayout();
    // An unknown unit layout never equals the current one, so only the saved layout can then clear
    // the flag.
    return layout != saved.layout && unitLayout != layout;
}

bool WavetableModel::isUnsaved (int bank, int wave) const
{
    const auto& s = slot (bank, wave);
    // Untouched content that was opened or read is never unsaved.
    return s.changedHere && !s.onUnit && !isSaved (bank, wave);
}

void WavetableModel::applyUnitSlots (const std::map<int, std::vector<uint8_t>>& levelZeroTables, int unitBankCount,
                                     const std::array<int, wtBanks>& unitWaveCounts)
{
    ChangeScope scope (*this);
    // Counts come first, so the selection is clamped to the unit's layout before the slots change.
    setBankCount (unitBankCount);
    setWaveCounts (unitWaveCounts);
    unitLayout = getLayout();

    for (const auto& [key, bytes] : levelZeroTables)
    {
        if (key < 0 || key >= wtSlotCount)
            continue;

        const SlotRef ref{ key / wtWaves, key % wtWaves };
        auto& s = slotForChange (ref);
        // The unit may hold just what this slot's cycle makes: then the slot as it was is on the
        // unit too, should Undo bring it back.
        const auto sameOnUnit = s.onUnit && tableToBytes (buildUnitTables (s.cycle)[0]) == bytes;
        const auto before = s.revision;
        s.source = bytesToCycle (bytes);
        s.sourceTag = wtTagDevice;
        s.windowStart = 0.0f;
        s.windowEnd = 1.0f;
        // A rate of 0 means none; a later cycle search falls back to 48000.
        s.sourceRate = 0.0;
        rebuildCycle (ref);
        unitRevisions[(size_t) key] = s.revision;
        // Without a match the alias is cleared, so no older revision stays on the unit.
        unitAliases[(size_t) key] = sameOnUnit ? before : 0;
        s.onUnit = true;
    }

    computeMorphCycle();
}

// Touches no model state, so it can run on any thread; the layout is copied as is, and applySet
// clamps it later.
PreparedSet prepareSet (WavetableSet&& set)
{
    PreparedSet prepared;
    prepared.layout = { set.bankCount, set.waveCounts };
    prepared.wasVersion1 = set.wasVersion1;

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            auto& s = prepared.slots[(size_t) bank][(size_t) wave];
            s = std::move (set.slots[(size_t) bank][(size_t) wave]);
            s.cycle = buildSlotCycle (s);
        }
    }

    return prepared;
}

WavetableSet setFromSlots (const SlotGrid& slots, const SlotLayout& layout)
{
    WavetableSet set;
    set.bankCount = layout.bankCount;
    set.waveCounts = layout.waveCounts;
    set.slots = slots;
    return set;
}

void WavetableModel::applySet (WavetableSet&& set)
{
    applySet (prepareSet (std::move (set)));
}

void WavetableModel::applySet (PreparedSet&& set)
{
    // Each slot takes a fresh revision, so none matches an earlier unit record or saved revision.
    // The counts then pass through the nested setters, which clamp them and the selection.
    ChangeScope scope (*this);

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            auto& s = slotForChange ({ bank, wave });
            s = std::move (set.slots[(size_t) bank][(size_t) wave]);
            bumpRevision (s);
        }
    }

    setBankCount (set.layout.bankCount);
    setWaveCounts (set.layout.waveCounts);
    computeMorphCycle();
}

WavetableSet WavetableModel::toSet() const
{
    return setFromSlots (slots, getLayout());
}

juce::String WavetableModel::slotStateSuffix (int bank, int wave) const
{
    const auto& s = slot (bank, wave);

    // On the unit is checked first, so a slot changed here but since uploaded reads as on the
    // unit.
    if (s.onUnit)
        return ": on the unit.";

    return s.changedHere ? ": changed here, not uploaded." : ".";
}

std::pair<juce::String, StatusKind> cycleSearchReport (const CycleSearchResult& result)
{
    switch (result.status)
    {
    case CycleSearchResult::found:
        // A cycle found with too much variation is a warning; otherwise empty text with success.
        if (result.variation > cycleVariationLimit)
            return { "The sound changes from cycle to cycle" + dash + "check the loop", StatusKind::warning };

        return { {}, StatusKind::success };

    case CycleSearchResult::noRepeatingCycle:
        return { "No repeating cycle" + dash + "the whole source is one cycle", StatusKind::note };

    case CycleSearchResult::noSteadyPitch:
        return { "No steady pitch found" + dash + "set START/END by hand", StatusKind::warning };

    // Any other status is reported as silence.
    default:
        return { "The source is silent", StatusKind::warning };
    }
}
