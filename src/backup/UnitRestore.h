#pragma once

#include "device/DeviceController.h"
#include "wavetable/UnitBackup.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <vector>

// Reading a unit's whole state and putting a backup's state back on it, for the CONFIG pages and
// the command line alike. The steps run on the message thread through the DeviceController; each
// ends in its callback once.
namespace unitrestore
{
using Result = DeviceController::LinkResult;
using Tables = std::map<int, hvnlink::Bytes>;

// What a unit holds: its settings record and, for a Zephra when its tables were read, the bank
// layout and the level-0 table of each slot it holds (keyed bank x 4 + wave).
struct UnitState
{
    SettingsRecord settings;
    bool hasTables = false;
    DeviceController::WavetableInfo info;
    Tables tables;
};

// What a restore changes: the writable fields whose values differ, and, when tables are restored,
// the slots whose level-0 table differs from what the unit holds and whether the layout differs.
struct Plan
{
    struct Change
    {
        juce::String field;
        double from = 0, to = 0;
    };

    std::vector<Change> changes;
    SettingsRecord toWrite;
    bool withTables = false;
    std::vector<int> slots;
    bool layoutChanges = false;

    bool changesSettings() const { return !changes.empty(); }
    bool changesTables() const { return withTables && (!slots.empty() || layoutChanges); }
    bool changesAnything() const { return changesSettings() || changesTables(); }
};

// Whether two values of a field are the same to the unit (it keeps a pitch slope in steps of 0.0001).
bool sameValue (const SettingsField& field, double a, double b);
// "true", "12", "1.0321".
juce::String valueText (const SettingsField& field, double value);
// "B1 · W0" for slot 0.
juce::String slotName (int slot);
// "a Zephra", "an Ulmira".
juce::String withArticle (const juce::String& model);

// Compares the backup with what the unit holds. Tables are compared only when the unit's tables
// were read and the backup has some.
Plan planRestore (const SettingsCodec& codec, const UnitBackup& backup, const UnitState& unit);

// The plan in lines a person reads ("pitchSlope: 1.0 → 1.0321", "B1 · W2: the backup's table");
// empty when the restore changes nothing.
juce::StringArray describePlan (const SettingsCodec& codec, const Plan& plan, const UnitState& unit,
                                const UnitBackup& backup);

// The selected unit's state as a backup: model, firmware version, name, port path and the time now.
UnitBackup backupOf (const DeviceController& controller, const SettingsCodec& codec, const UnitState& unit);

// Keeps the selected unit's settings among the automatic copies; returns the copy, or a missing
// file when it could not be written (error, when given, then says why).
juce::File keepSettingsCopy (const DeviceController& controller, const SettingsCodec& codec, const SettingsRecord& held,
                             const juce::String& why, juce::String* error = nullptr);

using Progress = std::function<void (float)>;
using ReadDone = std::function<void (Result, UnitState)>;
// differences: what the unit reads back otherwise than the backup holds; empty when all matches.
using RestoreDone = std::function<void (Result, juce::StringArray differences)>;

// Reads the selected unit's settings and, when asked, its tables.
void readUnitState (DeviceController& controller, const SettingsCodec& codec, bool withTables, Progress progress,
                    ReadDone done);

// Writes the settings the plan changes, uploads the backup's tables when the plan changes them,
// and reads both back to compare with the backup. Nothing is sent when the plan changes nothing.
void applyRestore (DeviceController& controller, const SettingsCodec& codec, const UnitBackup& backup, const Plan& plan,
                   Progress progress, RestoreDone done);
} // namespace unitrestore
