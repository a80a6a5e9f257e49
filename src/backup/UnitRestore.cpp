/*
 * Plans and carries out putting a unit backup back on a unit, and builds backups from a unit's
 * read state. planRestore compares the backup with a UnitState that readUnitState delivered.
 * applyRestore then hands the resulting Plan to a RestoreRun, which chains writeSettings,
 * compareSettings, uploadTables and readBack through DeviceController callbacks. Each callback
 * holds a shared pointer to the run, so the run lives until its last callback and reports through
 * done once. Differences found along the way collect in the run and are passed on only when every
 * step succeeded.
 */
#include "backup/UnitRestore.h"

#include "device/UnitNames.h"
#include "io/TextMarks.h"

#include <cmath>
#include <memory>

namespace unitrestore
{
namespace
{
using hvntext::arrow;

// Writes the wave counts as a bracketed list, such as "[4,4,2,1]", for the layout line of
// describePlan.
juce::String intList (const std::array<int, wtBanks>& values)
{
    juce::StringArray parts;

    for (auto v : values)
        parts.add (juce::String (v));

    return "[" + parts.joinIntoString (",") + "]";
}

// Adds one line when the bank count or wave counts differ, and one line per backup slot whose
// level-0 table the unit lacks or holds with other bytes. Slots the unit holds beyond the backup's
// are not reported.
void compareTables (const UnitBackup& backup, const DeviceController::WavetableInfo& info, const Tables& held,
                    juce::StringArray& differences)
{
    // Only reached from readBack, which runs only after uploadTables found backup.tables set.
    const auto& set = *backup.tables;

    if (info.bankCount != set.bankCount || info.waveCounts != set.waveCounts)
        differences.add ("the bank layout reads back otherwise");

    for (const auto& [slot, bytes] : levelZeroTables (set))
        if (const auto found = held.find (slot); found == held.end() || found->second != bytes)
            differences.add (slotName (slot) + " reads back otherwise");
}

// The steps of one restore, kept alive by the callbacks that continue it.
struct RestoreRun : std::enable_shared_from_this<RestoreRun>
{
    // The backup and plan are held as copies (see the members), so the caller's objects may go
    // away before the callbacks arrive.
    RestoreRun (DeviceController& c, const SettingsCodec& k, const UnitBackup& b, const Plan& p, Progress pr,
                RestoreDone d)
        : controller (c), codec (k), backup (b), plan (p), progress (std::move (pr)), done (std::move (d))
    {
    }

    void writeSettings()
    {
        // With no differing writable field, nothing is written and the run goes straight to the
        // tables.
        if (!plan.changesSettings())
        {
            uploadTables();
            return;
        }

        auto self = shared_from_this();
        controller.startSettingsWrite (codec, plan.toWrite,
                                       [self] (Result result, SettingsRecord readBack)
                                       {
                                           // A failed write ends the run without touching the
                                           // tables.
                                           if (result != Result::ok)
                                               return self->finish (result);

                                           self->compareSettings (readBack);
                                           self->uploadTables();
                                       });
    }

    void compareSettings (const SettingsRecord& readBack)
    {
        // Only writable fields that the backup holds are compared; a read-only field may differ
        // without being reported.
        for (const auto& f : codec.getFields())
            if (const auto* saved = backup.findSetting (f.name); f.writable && saved != nullptr)
                if (!sameValue (f, f.get (readBack), saved->value))
                    differences.add (juce::String (f.name) + " reads back as " + valueText (f, f.get (readBack)));
    }

    void uploadTables()
    {
        // A settings-only restore finishes here with whatever compareSettings found.
        if (!plan.changesTables() || !backup.tables.has_value())
            return finish (Result::ok);

        std::vector<DeviceController::WavetableTable> tables;

        for (auto& [index, bytes] : tablesToRestore (*backup.tables))
            tables.push_back ({ index, std::move (bytes) });

        // The upload is most of the time; reading back the rest.
        auto self = shared_from_this();
        controller.startWavetableUpload (
            std::move (tables), backup.tables->bankCount, backup.tables->waveCounts,
            [self] (float p)
            {
                // The upload fills the first 80 % of the bar: upload progress 0.5 shows as 0.4.
                if (self->progress)
                    self->progress (p * 0.8f);
            },
            [self] (Result result, DeviceController::WavetableInfo)
            {
                if (result != Result::ok)
                    return self->finish (result);

                self->readBack();
            });
    }

    void readBack()
    {
        auto self = shared_from_this();
        controller.startWavetableRead (
            [self] (float p)
            {
                // The read-back fills the rest: read progress 0.5 shows as 0.8 + 0.1 = 0.9.
                if (self->progress)
                    self->progress (0.8f + p * 0.2f);
            },
            [self] (Result result, DeviceController::WavetableInfo info, Tables held)
            {
                // On a failed read nothing is compared, and finish drops the differences for a
                // non-ok result.
                if (result == Result::ok)
                    compareTables (self->backup, info, held, self->differences);

                self->finish (result);
            });
    }

    // std::exchange clears done before calling it, so a second finish does nothing and done runs
    // at most once.
    void finish (Result result)
    {
        if (done)
            std::exchange (done, nullptr) (result, result == Result::ok ? differences : juce::StringArray());
    }

    DeviceController& controller;
    const SettingsCodec& codec;
    const UnitBackup backup;
    const Plan plan;
    Progress progress;
    RestoreDone done;
    juce::StringArray differences;
};
} // namespace

// Real fields count as equal within 0.00005, half the unit's 0.0001 step: 1.03210 and 1.03212 are
// the same, 1.0321 and 1.0322 are not. Boolean and integer fields compare exactly.
bool sameValue (const SettingsField& field, double a, double b)
{
    return field.type == SettingsField::Type::real ? std::abs (a - b) < 0.00005 : a == b;
}

// A boolean is "true" for any non-zero value, an integer is truncated, and a real keeps four
// decimals: 1.03214 gives "1.0321".
juce::String valueText (const SettingsField& field, double value)
{
    if (field.type == SettingsField::Type::boolean)
        return value != 0.0 ? "true" : "false";

    if (field.type == SettingsField::Type::integer)
        return juce::String ((int) value);

    return juce::String (value, 4);
}

// Slot 6 gives bank 6 / 4 + 1 = 2 and wave 6 % 4 = 2, so "B2", the separator, then "2".
juce::String slotName (int slot)
{
    return "B" + juce::String (slot / 4 + 1) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 W")) +
           juce::String (slot % 4);
}

juce::String withArticle (const juce::String& model)
{
    const auto name = model.substring (0, 1).toUpperCase() + model.substring (1);
    // The vowel test runs on the capitalised name, so "ulmira" becomes "Ulmira" and takes "an".
    return (juce::String ("AEIOU").containsChar (name[0]) ? "an " : "a ") + name;
}

Plan planRestore (const SettingsCodec& codec, const UnitBackup& backup, const UnitState& unit)
{
    Plan plan;
    // toWrite starts as the unit's own record, so fields the backup lacks or that are not writable
    // keep the unit's values.
    plan.toWrite = unit.settings;

    for (const auto& f : codec.getFields())
    {
        const auto* saved = backup.findSetting (f.name);

        if (!f.writable || saved == nullptr)
            continue;

        if (!sameValue (f, f.get (unit.settings), saved->value))
            plan.changes.push_back ({ f.name, f.get (unit.settings), saved->value });

        // Set even when the values already match, so the record written carries the backup's exact
        // value.
        f.set (plan.toWrite, saved->value);
    }

    // Tables are planned only when the unit's tables were read and the backup has some; otherwise
    // withTables stays false and applyRestore never uploads.
    if (unit.hasTables && backup.tables.has_value())
    {
        const auto& set = *backup.tables;
        plan.withTables = true;
        plan.layoutChanges = unit.info.bankCount != set.bankCount || unit.info.waveCounts != set.waveCounts;

        for (const auto& [slot, bytes] : levelZeroTables (set))
            if (const auto held = unit.tables.find (slot); held == unit.tables.end() || held->second != bytes)
                plan.slots.push_back (slot);
    }

    return plan;
}

// Lists field changes first (skipping a field the codec no longer knows), then the layout line
// when the layout differs, then one line per differing slot.
juce::StringArray describePlan (const SettingsCodec& codec, const Plan& plan, const UnitState& unit,
                                const UnitBackup& backup)
{
    juce::StringArray lines;

    for (const auto& c : plan.changes)
        if (const auto* f = codec.findField (c.field))
            lines.add (c.field + ": " + valueText (*f, c.from) + arrow + valueText (*f, c.to));

    if (plan.withTables && plan.layoutChanges)
        lines.add ("bank layout: " + juce::String (unit.info.bankCount) + " banks" + arrow +
                   juce::String (backup.tables->bankCount) + " banks, waves " + intList (backup.tables->waveCounts));

    if (plan.withTables)
        for (auto slot : plan.slots)
            lines.add (slotName (slot) + ": the backup's table");

    return lines;
}

// Every field is stored, writable or not; tables are stored only when the unit's tables were read.
UnitBackup backupOf (const DeviceController& controller, const SettingsCodec& codec, const UnitState& unit)
{
    const auto& state = controller.getDeviceStateView();
    UnitBackup backup;
    backup.model = codec.getModel();
    backup.firmwareVersion = state.getFirmwareVersion();
    backup.portPath = controller.getPortPath (state.getInputIdentifier());
    backup.unitName = UnitNames().getName (backup.model, backup.portPath);
    backup.date = juce::Time::getCurrentTime();

    for (const auto& f : codec.getFields())
        backup.settings.push_back ({ f.name, f.get (unit.settings) });

    if (unit.hasTables)
        backup.tables = tablesFromUnit (unit.tables, unit.info.bankCount, unit.info.waveCounts);

    return backup;
}

juce::File keepSettingsCopy (const DeviceController& controller, const SettingsCodec& codec, const SettingsRecord& held,
                             const juce::String& why, juce::String* error)
{
    // A fresh UnitState has hasTables false, so the automatic copy holds settings only.
    UnitState state;
    state.settings = held;
    juce::File copy;
    const auto problem = keepAutomaticCopy (backupOf (controller, codec, state), why, &copy);

    if (error != nullptr)
        *error = problem;

    return problem.isEmpty() ? copy : juce::File();
}

// Settings are read first. A failed read, or a call without tables, ends there with the settings
// alone. Otherwise the wavetable read follows, and hasTables is set only when it succeeds. Either
// way done runs once. The controller is captured by reference and must outlive the read.
void readUnitState (DeviceController& controller, const SettingsCodec& codec, bool withTables, Progress progress,
                    ReadDone done)
{
    controller.startSettingsRead (
        codec,
        [&controller, withTables, progress, done] (Result result, SettingsRecord record)
        {
            UnitState state;
            state.settings = record;

            if (result != Result::ok || !withTables)
                return done (result, state);

            controller.startWavetableRead (
                progress,
                [state, done] (Result r, DeviceController::WavetableInfo info, Tables tables) mutable
                {
                    state.hasTables = r == Result::ok;
                    state.info = info;
                    state.tables = std::move (tables);
                    done (r, state);
                });
        });
}

void applyRestore (DeviceController& controller, const SettingsCodec& codec, const UnitBackup& backup, const Plan& plan,
                   Progress progress, RestoreDone done)
{
    // The run is only referenced by the callbacks it registers, which keep it alive after this
    // function returns.
    std::make_shared<RestoreRun> (controller, codec, backup, plan, std::move (progress), std::move (done))
        ->writeSettings();
}
} // namespace unitrestore
