#pragma once

#include "wavetable/WavetableModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

// The wavetable page's undo history: each kind of change to the slots and counts is an
// UndoableAction that makes its change through the model once and then keeps the slots it
// touched as they were before and after. Sources are shared with the slots, so a step holds
// pointers to them and copies only the touched slots' 1024-sample cycles.
class WavetableEdit : public juce::UndoableAction
{
public:
    // The step's name as the Edit menu shows it after "Undo " or "Redo ".
    const juce::String& getName() const { return name; }

    bool perform() override;
    bool undo() override;
    // Kilobytes this step keeps alive beyond the slots as they are.
    int getSizeInUnits() override;

protected:
    WavetableEdit (WavetableModel& model, juce::String name);

    // Makes the change through the model's operations; runs the first time the step is performed.
    virtual void apply (WavetableModel& model) = 0;

    // A step that changes which set file the slots belong to takes that back too.
    bool changesDocument = false;

private:
    WavetableModel& model;
    juce::String name;
    bool applied = false;
    ModelState before, after;
    SetDocument documentBefore, documentAfter;
};

// A change to the page's own switches (the window lock, auto zero cross): no slot changes, but
// a user expects Undo to take a click on them back like any other.
class PageSwitchEdit : public juce::UndoableAction
{
public:
    PageSwitchEdit (juce::String name, std::function<void (bool)> setSwitch, bool newValue);

    const juce::String& getName() const { return name; }
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 1; }

private:
    juce::String name;
    std::function<void (bool)> setSwitch;
    bool value;
};

// The page's edits, one operation per kind of change; each is one undo step named as the Edit
// menu names it. An edit that changes nothing leaves no step. True when a step was made.
class WavetableEdits
{
public:
    // At least this many steps are kept, whatever they hold.
    static constexpr int minimumSteps = 100;

    explicit WavetableEdits (WavetableModel& model);

    bool setWindow (SlotRef slot, float windowStart, float windowEnd, bool startMoved);
    bool findCycle (SlotRef slot);
    bool moveSlot (SlotRef from, SlotRef to, bool swap);
    bool setBankCount (int count);
    bool setWaveCount (int bank, int count);
    // An import of one file into a slot, made by `import`.
    bool importFile (const juce::String& fileName, SlotRef slot, std::function<void (WavetableModel&)> import);
    bool fillSlots (std::vector<SlotFill> fills, const SlotLayout& layout, const juce::String& range);
    // Frames of a wavetable file spread over slots by `spread`.
    bool spreadFrames (const juce::String& fileName, std::function<void (WavetableModel&)> spread);
    bool readFromUnit (std::map<int, std::vector<uint8_t>> levelZero, int bankCount,
                       const std::array<int, wtBanks>& waveCounts);
    // The set becomes the slots' document: saved as it is, Save writing to the file.
    bool openSet (const juce::File& file, PreparedSet&& set);
    bool setSwitch (const juce::String& name, std::function<void (bool)> setter, bool value);

    bool undo();
    bool redo();
    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }
    // "Undo " or "Redo " and the step's name, or just the word when there is no step.
    juce::String undoText() const;
    juce::String redoText() const;

    juce::UndoManager& getUndoManager() { return history; }

    // The step made last, for a caller that may withdraw it; none after an undo or redo.
    const juce::UndoableAction* latestStep() const;
    // Takes back a step that is still the last one made, as if it had never been made: Redo offers
    // again what it offered before. True when it was taken back.
    bool withdraw (const juce::UndoableAction* step, const juce::String& stepName);

private:
    bool perform (juce::UndoableAction* step, const juce::String& name);

    WavetableModel& model;
    // Trimmed by size only beyond the minimum number of steps: a megabyte of cycles holds
    // some 120 steps, and imports keep their replaced sources.
    mutable juce::UndoManager history{ 64 * 1024, minimumSteps };
};
