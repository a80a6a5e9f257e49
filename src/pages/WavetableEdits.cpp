/*
 * Holds the undo steps for the wavetable page and the history that keeps them. Each WavetableEdit
 * subclass stores the arguments of one model operation and applies it on its first perform. Around
 * that call the base class captures the model state, then cuts both captures down to the slots
 * whose content changed, and replays those captures on redo and undo. WavetableEdits performs each
 * new step itself before handing it to the UndoManager, wrapped in MadeStep so the manager's own
 * perform call does not apply it a second time. A step that changed nothing is deleted and never
 * reaches the history.
 */
#include "pages/WavetableEdits.h"

#include <memory>
#include <utility>

namespace
{
// The slots a step changed: content moved, copied or replaced takes a different revision, and
// the changed here flag is part of what a set saves.
bool sameContent (const WavetableSlot& a, const WavetableSlot& b)
{
    return a.revision == b.revision && a.changedHere == b.changedHere;
}

juce::String refName (SlotRef ref)
{
    return slotName (ref.bank, ref.wave);
}

class SlotWindowEdit : public WavetableEdit
{
public:
    // The name tells START from END by startMoved. The window's two values are kept as given and
    // reach setSlotWindow only on the first perform.
    SlotWindowEdit (WavetableModel& m, SlotRef r, float s, float e, bool startMoved)
        : WavetableEdit (m, juce::String (startMoved ? "Move START of " : "Move END of ") + refName (r)), ref (r),
          start (s), end (e)
    {
    }

    void apply (WavetableModel& m) override { m.setSlotWindow (ref, start, end); }

private:
    SlotRef ref;
    float start, end;
};

class CycleSearchEdit : public WavetableEdit
{
public:
    CycleSearchEdit (WavetableModel& m, SlotRef r) : WavetableEdit (m, "Find cycle in " + refName (r)), ref (r) {}

    void apply (WavetableModel& m) override { m.applyCycleSearch (ref.bank, ref.wave); }

private:
    SlotRef ref;
};

class MoveSlotEdit : public WavetableEdit
{
public:
    // swap picks both the wording ("Move A to B" or "Copy A onto B") and the mode passed to
    // moveSlot.
    MoveSlotEdit (WavetableModel& m, SlotRef f, SlotRef t, bool s)
        : WavetableEdit (m, (s ? "Move " + refName (f) + " to " : "Copy " + refName (f) + " onto ") + refName (t)),
          from (f), to (t), swap (s)
    {
    }

    void apply (WavetableModel& m) override { m.moveSlot (from, to, swap); }

private:
    SlotRef from, to;
    bool swap;
};

class BankCountEdit : public WavetableEdit
{
public:
    BankCountEdit (WavetableModel& m, int n) : WavetableEdit (m, "Set BANK COUNT to " + juce::String (n)), count (n) {}

    void apply (WavetableModel& m) override { m.setBankCount (count); }

private:
    int count;
};

class WaveCountEdit : public WavetableEdit
{
public:
    // The name compares the new count with the model's count when the step is made. For example, n
    // = 3 over a current 2 reads "Add" with wave 2 (n - 1), the new last one. n = 2 over a current
    // 3 reads "Take out" with wave 2 (index n), the first one dropped.
    WaveCountEdit (WavetableModel& m, int b, int n)
        : WavetableEdit (m,
                         n > m.getWaveCount (b) ? "Add " + refName ({ b, n - 1 }) : "Take out " + refName ({ b, n })),
          bank (b), count (n)
    {
    }

    void apply (WavetableModel& m) override { m.setWaveCount (bank, count); }

private:
    int bank, count;
};

// Imports and frame spreads read their files while they change the model, through the import
// code they share with the command line; the function reports to its caller itself.
class FunctionEdit : public WavetableEdit
{
public:
    FunctionEdit (WavetableModel& m, juce::String n, std::function<void (WavetableModel&)> f)
        : WavetableEdit (m, std::move (n)), function (std::move (f))
    {
    }

    // apply runs once per step, because later performs replay the captured state.
    void apply (WavetableModel& m) override
    {
        function (m);
        // Clearing the function frees whatever the lambda captured as soon as the import has run.
        function = nullptr;
    }

private:
    std::function<void (WavetableModel&)> function;
};

class ImportEdit : public FunctionEdit
{
public:
    using FunctionEdit::FunctionEdit;
};

class FrameSpreadEdit : public FunctionEdit
{
public:
    using FunctionEdit::FunctionEdit;
};

class FillSlotsEdit : public WavetableEdit
{
public:
    FillSlotsEdit (WavetableModel& m, std::vector<SlotFill> f, const SlotLayout& l, const juce::String& range)
        : WavetableEdit (m, "Fill " + range), fills (std::move (f)), layout (l)
    {
    }

    // The fills are moved out; this is safe only because apply never runs twice.
    void apply (WavetableModel& m) override { m.fillSlots (std::move (fills), layout); }

private:
    std::vector<SlotFill> fills;
    SlotLayout layout;
};

class ReadAllEdit : public WavetableEdit
{
public:
    ReadAllEdit (WavetableModel& m, std::map<int, std::vector<uint8_t>> t, int b, const std::array<int, wtBanks>& w)
        : WavetableEdit (m, "Read All"), tables (std::move (t)), bankCount (b), waveCounts (w)
    {
    }

    void apply (WavetableModel& m) override
    {
        m.applyUnitSlots (tables, bankCount, waveCounts);
        // The read bytes are no longer needed once applied, since redo restores the captured
        // slots.
        tables.clear();
    }

private:
    std::map<int, std::vector<uint8_t>> tables;
    int bankCount;
    std::array<int, wtBanks> waveCounts;
};

class OpenSetEdit : public WavetableEdit
{
public:
    OpenSetEdit (WavetableModel& m, const juce::File& f, PreparedSet&& s)
        : WavetableEdit (m, "Open " + f.getFileName()), file (f), set (std::move (s))
    {
        // Undo and redo of an open also switch which set file the slots belong to.
        changesDocument = true;
    }

    void apply (WavetableModel& m) override
    {
        m.applySet (std::move (set));
        // Runs after applySet, so the revisions marked as saved are those the opened set produced,
        // and the page reads as unchanged right after opening.
        m.markSaved (m.currentRevisions(), file);
    }

private:
    juce::File file;
    PreparedSet set;
};
} // namespace

//==============================================================================
WavetableEdit::WavetableEdit (WavetableModel& m, juce::String n) : model (m), name (std::move (n)) {}

bool WavetableEdit::perform()
{
    // A second or later perform is a redo: the captured after state is restored instead of running
    // apply again.
    if (applied)
    {
        model.restoreState (after);

        if (changesDocument)
            model.setDocument (documentAfter);

        return true;
    }

    // applied is set before apply, so even a step whose apply changes nothing is never applied
    // again.
    applied = true;
    before = model.captureState();
    documentBefore = model.getDocument();
    apply (model);
    after = model.captureState();
    documentAfter = model.getDocument();

    // Only the slots the change touched are kept, before and after.
    std::vector<std::pair<SlotRef, WavetableSlot>> was, is;

    // Slot i of before is compared with slot i of after, so both captures must list the same slots
    // in the same order.
    for (size_t i = 0; i < before.slots.size(); ++i)
    {
        if (!sameContent (before.slots[i].second, after.slots[i].second))
        {
            // Untouched slots are dropped from both captures. restoreState then sets only the
            // touched slots back and leaves every other slot as it is.
            was.push_back (std::move (before.slots[i]));
            is.push_back (std::move (after.slots[i]));
        }
    }

    before.slots = std::move (was);
    after.slots = std::move (is);

    // A change that changed nothing is no step.
    return !after.slots.empty() || before.layout != after.layout;
}

// Undo restores only the touched slots and the layout held in before, whatever other slots hold
// now.
bool WavetableEdit::undo()
{
    model.restoreState (before);

    if (changesDocument)
        model.setDocument (documentBefore);

    return true;
}

int WavetableEdit::getSizeInUnits()
{
    // Counts the step itself, each kept slot entry and its cycle's floats, in both captures.
    size_t bytes = sizeof (*this);

    for (const auto* state : { &before, &after })
        for (const auto& entry : state->slots)
            bytes += sizeof (entry) + entry.second.cycle.size() * sizeof (float);

    // A replaced source lives on only in this step; a moved one is shared with the slots.
    for (const auto& entry : before.slots)
    {
        const auto& source = entry.second.source;
        const bool kept =
            std::any_of (after.slots.begin(), after.slots.end(),
                         [&source] (const auto& other) { return other.second.source.sharesBufferWith (source); });

        if (!kept)
            bytes += source.size() * sizeof (float);
    }

    // Rounds down to kilobytes and adds one, so a step is never zero units. For example, 3000
    // bytes gives 2 + 1 = 3.
    return (int) (bytes / 1024 + 1);
}

//==============================================================================
PageSwitchEdit::PageSwitchEdit (juce::String n, std::function<void (bool)> s, bool v)
    : name (std::move (n)), setSwitch (std::move (s)), value (v)
{
}

// Undo sets the switch to the opposite of value, so the step is right only when the switch held
// !value before it.
bool PageSwitchEdit::perform()
{
    setSwitch (value);
    return true;
}

bool PageSwitchEdit::undo()
{
    setSwitch (!value);
    return true;
}

//==============================================================================
WavetableEdits::WavetableEdits (WavetableModel& m) : model (m) {}

namespace
{
// A step already made once, handed to the history to keep: the history's perform finds it done.
class MadeStep : public juce::UndoableAction
{
public:
    explicit MadeStep (std::unique_ptr<juce::UndoableAction> s) : step (std::move (s)) {}

    // The first call, from the history's own perform, only clears made and reports success. Later
    // calls, which are redos, reach the step's perform.
    bool perform() override { return std::exchange (made, false) || step->perform(); }
    bool undo() override { return step->undo(); }
    int getSizeInUnits() override { return step->getSizeInUnits(); }

private:
    std::unique_ptr<juce::UndoableAction> step;
    bool made = true;
};
} // namespace

bool WavetableEdits::perform (juce::UndoableAction* newStep, const juce::String& stepName)
{
    // The step is made before the history hears of it: one that changes nothing leaves the history
    // as it was, so the last step made is still the one to undo or withdraw.
    std::unique_ptr<juce::UndoableAction> step (newStep);

    // A step that changes nothing is deleted here by the unique_ptr, and no transaction is opened
    // for it.
    if (!step->perform())
        return false;

    // A new transaction for each step makes every edit its own undo unit, named for the Edit menu.
    history.beginNewTransaction (stepName);
    return history.perform (new MadeStep (std::move (step)), stepName);
}

bool WavetableEdits::setWindow (SlotRef slot, float windowStart, float windowEnd, bool startMoved)
{
    auto* step = new SlotWindowEdit (model, slot, windowStart, windowEnd, startMoved);
    return perform (step, step->getName());
}

bool WavetableEdits::findCycle (SlotRef slot)
{
    auto* step = new CycleSearchEdit (model, slot);
    return perform (step, step->getName());
}

bool WavetableEdits::moveSlot (SlotRef from, SlotRef to, bool swap)
{
    // Moving a slot onto itself makes no step.
    if (from == to)
        return false;

    auto* step = new MoveSlotEdit (model, from, to, swap);
    return perform (step, step->getName());
}

bool WavetableEdits::setBankCount (int count)
{
    // Counts outside 1 to wtBanks are clamped first; for example, 0 becomes 1, which is then
    // compared with the current count.
    count = juce::jlimit (1, wtBanks, count);

    if (count == model.getBankCount())
        return false;

    auto* step = new BankCountEdit (model, count);
    return perform (step, step->getName());
}

bool WavetableEdits::setWaveCount (int bank, int count)
{
    // An out-of-range bank is rejected before its count is clamped or read.
    if (bank < 0 || bank >= wtBanks)
        return false;

    count = juce::jlimit (1, wtWaves, count);

    if (count == model.getWaveCount (bank))
        return false;

    auto* step = new WaveCountEdit (model, bank, count);
    return perform (step, step->getName());
}

bool WavetableEdits::importFile (const juce::String& fileName, SlotRef slot,
                                 std::function<void (WavetableModel&)> import)
{
    auto* step = new ImportEdit (model, "Import " + fileName + " into " + refName (slot), std::move (import));
    return perform (step, step->getName());
}

bool WavetableEdits::fillSlots (std::vector<SlotFill> fills, const SlotLayout& layout, const juce::String& range)
{
    auto* step = new FillSlotsEdit (model, std::move (fills), layout, range);
    return perform (step, step->getName());
}

bool WavetableEdits::spreadFrames (const juce::String& fileName, std::function<void (WavetableModel&)> spread)
{
    auto* step = new FrameSpreadEdit (model, "Import frames of " + fileName, std::move (spread));
    return perform (step, step->getName());
}

bool WavetableEdits::readFromUnit (std::map<int, std::vector<uint8_t>> levelZero, int bankCount,
                                   const std::array<int, wtBanks>& waveCounts)
{
    auto* step = new ReadAllEdit (model, std::move (levelZero), bankCount, waveCounts);
    return perform (step, "Read All");
}

bool WavetableEdits::openSet (const juce::File& file, PreparedSet&& set)
{
    auto* step = new OpenSetEdit (model, file, std::move (set));
    return perform (step, step->getName());
}

bool WavetableEdits::setSwitch (const juce::String& stepName, std::function<void (bool)> setter, bool value)
{
    // The setter runs at once with value. Because PageSwitchEdit always reports success, a switch
    // click always leaves a step.
    return perform (new PageSwitchEdit (stepName, std::move (setter), value), stepName);
}

bool WavetableEdits::undo()
{
    return history.undo();
}

bool WavetableEdits::redo()
{
    return history.redo();
}

const juce::UndoableAction* WavetableEdits::latestStep() const
{
    juce::Array<const juce::UndoableAction*> actions;
    history.getActionsInCurrentTransaction (actions);
    // The pointer is the MadeStep wrapper the history holds, so only a pointer taken from
    // latestStep can later match in withdraw.
    return actions.size() == 1 ? actions.getFirst() : nullptr;
}

bool WavetableEdits::withdraw (const juce::UndoableAction* step, const juce::String& stepName)
{
    // The step must still be the one Undo would take back, under the same name.
    if (step == nullptr || !history.canUndo() || history.getUndoDescription() != stepName)
        return false;

    // undoCurrentTransactionOnly takes the transaction back without keeping it for redo.
    return latestStep() == step && history.undoCurrentTransactionOnly();
}

juce::String WavetableEdits::undoText() const
{
    // The bare word is shown when the history has nothing to undo.
    return history.canUndo() ? "Undo " + history.getUndoDescription() : juce::String ("Undo");
}

juce::String WavetableEdits::redoText() const
{
    return history.canRedo() ? "Redo " + history.getRedoDescription() : juce::String ("Redo");
}
