#pragma once

#include "wavetable/CycleFinder.h"
#include "wavetable/WavetableSetFile.h"
#include "wavetable/WavetableSlot.h"

#include <array>
#include <bitset>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// What a status report says about its outcome; each view decides how to show it.
enum class StatusKind
{
    success,
    warning,
    note,
    failure
};

struct SlotRef
{
    int bank = 0;
    int wave = 0;

    bool operator== (const SlotRef& other) const { return bank == other.bank && wave == other.wave; }
    bool operator!= (const SlotRef& other) const { return !operator== (other); }
};

// A new source for one slot, with the window that forms its cycle.
struct SlotFill
{
    SlotRef slot;
    std::vector<float> source;
    juce::String sourceTag;
    double sourceRate = 0.0;
    float windowStart = 0.0f;
    float windowEnd = 1.0f;
};

struct SlotLayout
{
    int bankCount = 4;
    std::array<int, wtBanks> waveCounts{ 4, 4, 4, 4 };

    bool operator== (const SlotLayout& other) const
    {
        return bankCount == other.bankCount && waveCounts == other.waveCounts;
    }
    bool operator!= (const SlotLayout& other) const { return !operator== (other); }
};

// A slot and the revision of its content that a transfer sent.
struct SlotRevision
{
    SlotRef slot;
    uint64_t revision = 0;
};

// What a set file holds, by revision: each slot's revision (index bank x 4 + wave) and the layout.
struct SetRevisions
{
    std::array<uint64_t, wtSlotCount> revisions{};
    SlotLayout layout;
};

using SlotGrid = std::array<std::array<WavetableSlot, wtWaves>, wtBanks>;

// A set's slots with their cycles built, ready to take over: building them is the costly part of
// opening a set, and this may run on any thread.
struct PreparedSet
{
    SlotGrid slots;
    SlotLayout layout;
    bool wasVersion1 = false;
};

PreparedSet prepareSet (WavetableSet&& set);

// The slots and layout as a set to save (sources are shared with the slots until this copies them).
WavetableSet setFromSlots (const SlotGrid& slots, const SlotLayout& layout);

// What one operation on the model changed. Operations made of smaller ones (opening a set sets
// the counts, then the slots) announce once, with everything they changed.
struct WavetableChange
{
    // Slots whose source, window or cycle changed, by index bank x 4 + wave.
    std::bitset<wtSlotCount> slots;
    // Slots whose only change is whether the unit holds them.
    std::bitset<wtSlotCount> unitMarks;
    // The bank count or a bank's wave count.
    bool counts = false;
    bool selection = false;
    // X/Y or the morph cycle (also set whenever a slot or the counts change the mix).
    bool morph = false;

    bool slotChanged (SlotRef ref) const { return slots[(size_t) (ref.bank * wtWaves + ref.wave)]; }
    bool empty() const { return slots.none() && unitMarks.none() && !counts && !selection && !morph; }
};

// Slots as they were at some moment, with the counts and the selection: what an undo step
// puts back. Sources are shared with the slots, so keeping one costs little beyond the cycles.
struct ModelState
{
    std::vector<std::pair<SlotRef, WavetableSlot>> slots;
    SlotLayout layout;
    SlotRef selected;
};

// The set file the slots were last saved in or opened from (none at first) and what it holds.
struct SetDocument
{
    juce::File file;
    SetRevisions saved;
};

// The working copy of the Zephra's wavetables: sixteen slots [bank][wave], the bank count and
// each bank's wave count, the selected slot, the X/Y position and the morph cycle. It has no
// GUI: it tells its listeners what changed, and each view decides what that means for it.
// Every change to the slots, the counts and the selection goes through the operations below.
class WavetableModel
{
public:
    WavetableModel();

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Called once per operation, after the model is consistent again.
        virtual void wavetableChanged (const WavetableChange& change) = 0;
        // A report for the status line, in words and kind.
        virtual void wavetableStatus (const juce::String& text, StatusKind kind) { juce::ignoreUnused (text, kind); }
    };

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    //==============================================================================
    const WavetableSlot& slot (int bank, int wave) const { return slots[(size_t) bank][(size_t) wave]; }
    const WavetableSlot& selectedSlot() const { return slot (selected.bank, selected.wave); }

    int getBankCount() const { return bankCount; }
    int getWaveCount (int bank) const { return waveCounts[(size_t) bank]; }
    const std::array<int, wtBanks>& getWaveCounts() const { return waveCounts; }
    SlotRef getSelected() const { return selected; }
    bool isInUse (int bank, int wave) const;

    void selectSlot (int bank, int wave);

    //==============================================================================
    // Moves the slot's window (clamped to 0..1, end not before start) and rebuilds its cycle;
    // marks it changed here and no longer on the unit.
    void setSlotWindow (SlotRef ref, float windowStart, float windowEnd);

    void setBankCount (int n);
    void setWaveCount (int bank, int n);
    void setWaveCounts (const std::array<int, wtBanks>& counts);

    // Stores X and Y (each clamped to 0..1) and recomputes the morph cycle.
    void computeMorphCycle (float x, float y);
    // Recomputes the morph cycle at the stored X/Y.
    void computeMorphCycle();
    float getMorphX() const { return morphX; }
    float getMorphY() const { return morphY; }
    const std::vector<float>& getMorphCycle() const { return morphCycle; }

    // A slot's share in the current X/Y mix (0 for slots the mix doesn't touch).
    float morphWeight (int bank, int wave) const;

    //==============================================================================
    // Runs the cycle finder on the slot's source, sets the window from its result (the whole
    // source on failure), rebuilds and reports. Nothing happens when the source is empty.
    void applyCycleSearch (int bank, int wave);

    // Gives one slot a new source and lets the cycle finder place its window, as one change
    // (the fill's window is not used).
    void importSource (SlotFill fill);

    // The source fraction x moved to the nearest zero crossing of the slot's source.
    float snapToZeroCrossing (int bank, int wave, float x) const;

    // Gives several slots new sources and windows and rebuilds them, then takes over the layout:
    // the one place where imports of several slots at once change the model.
    void fillSlots (std::vector<SlotFill> fills, const SlotLayout& layout);
    SlotLayout getLayout() const { return { bankCount, waveCounts }; }

    // Swaps or copies cycle, source, tag, window and rate; selects the target.
    void moveSlot (SlotRef from, SlotRef to, bool swap);

    //==============================================================================
    // Every slot in use, bank-major: what UPLOAD ALL sends.
    std::vector<SlotRef> slotsInUse() const;

    // The slots with the revisions they hold now: what a transfer records before it starts.
    std::vector<SlotRevision> revisionsOf (const std::vector<SlotRef>& refs) const;
    // After a successful upload: the unit holds these revisions. Only slots still at the revision
    // sent are marked on the unit; a slot changed meanwhile stays changed here.
    void markOnUnit (const std::vector<SlotRevision>& uploaded);
    // After a successful upload: the unit plays this layout (every upload sends the counts).
    void markLayoutOnUnit (const SlotLayout& layout) { unitLayout = layout; }
    // A different unit is on the port: nothing here is known to be on it.
    void clearOnUnit();
    // Whether this program has sent or read what the unit holds in the slot (kept until another
    // unit is on the port), even if the slot has changed here since.
    bool knowsUnitSlot (int bank, int wave) const
    {
        return bank >= 0 && bank < wtBanks && wave >= 0 && wave < wtWaves &&
               unitRevisions[(size_t) (bank * wtWaves + wave)] != 0;
    }

    // A read from the unit: level-0 tables by slot index (bank x 4 + wave), and the unit's
    // counts, applied before the slots.
    void applyUnitSlots (const std::map<int, std::vector<uint8_t>>& levelZeroTables, int unitBankCount,
                         const std::array<int, wtBanks>& unitWaveCounts);

    // Replaces every slot and both counts with an opened set (the audio is moved out of it).
    void applySet (WavetableSet&& set);
    void applySet (PreparedSet&& set);
    // The model as a set to save; touched is each slot's changed here flag.
    WavetableSet toSet() const;
    // Every slot as it is now, sharing the sources: what a save in the background writes.
    const SlotGrid& getSlots() const { return slots; }

    // Every slot, the counts and the selection as they are now.
    ModelState captureState() const;
    // Puts the slots in `state` back as they were, with the counts and the selection. A slot put
    // back is on the unit or saved only where the unit or the set holds that very content.
    void restoreState (const ModelState& state);

    SetDocument getDocument() const { return { documentFile, saved }; }
    void setDocument (const SetDocument& document);
    const juce::File& getDocumentFile() const { return documentFile; }

    // Every slot's revision and the layout, as a set saved now would hold them.
    SetRevisions currentRevisions() const;
    // A set holding these revisions was saved or opened (to or from the file, when one is given).
    void markSaved (const SetRevisions& saved, const juce::File& file = {});
    // Whether the slot's content is the one last saved or opened.
    bool isSaved (int bank, int wave) const;
    // A slot or a count differs from the set last saved or opened.
    bool differsFromSaved() const;
    // A slot changed here that is neither in the set last saved or opened nor on the unit.
    bool isUnsaved (int bank, int wave) const;
    // The bank or wave counts differ from the set last saved or opened and from what the unit plays.
    bool isLayoutUnsaved() const;

    // Passes a report to the listeners.
    void reportStatus (const juce::String& text, StatusKind kind) const;

    // ": on the unit.", ": changed here, not uploaded." or ".".
    juce::String slotStateSuffix (int bank, int wave) const;

private:
    // Collects what an operation changes and announces it when the outermost operation ends.
    class ChangeScope
    {
    public:
        explicit ChangeScope (WavetableModel& m) : model (m) { ++model.changeDepth; }
        ~ChangeScope();

        WavetableChange& operator*() { return model.pending; }
        WavetableChange* operator->() { return &model.pending; }

    private:
        WavetableModel& model;
        JUCE_DECLARE_NON_COPYABLE (ChangeScope)
    };

    WavetableSlot& slotForChange (SlotRef ref);
    void rebuildCycle (SlotRef ref);
    void setSelected (SlotRef ref);
    void runCycleSearch (SlotRef ref);

    // The slot's content changed: it takes a new revision and is no longer what the unit holds.
    void bumpRevision (WavetableSlot& s);
    // Whether the unit holds the content now in the slot, by the revision last sent there.
    void updateOnUnit (SlotRef ref);

    std::vector<float> bankMix (int bank, float x) const;

    SlotGrid slots;
    int bankCount = 4;
    std::array<int, wtBanks> waveCounts{ 4, 4, 4, 4 };
    SlotRef selected{ 1, 1 };
    float morphX = 0.5f;
    float morphY = 0.5f;
    std::vector<float> morphCycle;

    // Calls f for each listener, skipping any removed by an earlier one.
    template <typename Function> void callListeners (Function&& f) const;

    std::vector<Listener*> listeners;
    WavetableChange pending;
    int changeDepth = 0;

    uint64_t lastRevision = 0;
    // The revision the unit holds in each slot (0: unknown), and the set last saved or opened.
    std::array<uint64_t, wtSlotCount> unitRevisions{};
    // A revision whose cycle gives the very tables a READ ALL found on the unit: what it replaced
    // there, which Undo may bring back and which the unit then still holds.
    std::array<uint64_t, wtSlotCount> unitAliases{};
    // The counts the unit plays, once an upload sent them or a read found them.
    std::optional<SlotLayout> unitLayout;
    SetRevisions saved;
    juce::File documentFile;
};

// The status report for a cycle search result.
std::pair<juce::String, StatusKind> cycleSearchReport (const CycleSearchResult& result);
