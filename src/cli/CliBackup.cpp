#include "cli/CliCommands.h"

#include "io/SafeFile.h"
#include "wavetable/UnitBackup.h"

#include <cmath>

namespace hvncli
{
namespace
{
using WR = DeviceController::LinkResult;
using Info = DeviceController::WavetableInfo;
using TableMap = std::map<int, DeviceController::Bytes>;

// Results no unit gave: the backup can't be read or written, it is of another model, or what the
// unit holds after a restore is not what the backup holds.
const char* const invalidBackupResult = "invalidBackup";
const char* const wrongModelResult = "wrongModel";
const char* const mismatchResult = "mismatch";

constexpr int transferLimitMs = 10 * 60 * 1000;

const juce::String arrow{ juce::CharPointer_UTF8 (" \xe2\x86\x92 ") };

WR readTables (Session& session, Info& info, TableMap& tables)
{
    ProgressBar bar;
    bool finished = false;
    WR result = WR::noValidReply;

    session.getController().startWavetableRead ([&] (float p) { bar.show (p); },
                                                [&] (WR r, Info i, TableMap m)
                                                {
                                                    result = r;
                                                    info = i;
                                                    tables = std::move (m);
                                                    finished = true;
                                                });

    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();
    return finished ? result : WR::noValidReply;
}

WR uploadTables (Session& session, const WavetableSet& set, Info& info)
{
    std::vector<DeviceController::WavetableTable> tables;

    for (auto& [index, bytes] : tablesToRestore (set))
        tables.push_back ({ index, std::move (bytes) });

    ProgressBar bar;
    bool finished = false;
    WR result = WR::noValidReply;

    session.getController().startWavetableUpload (
        std::move (tables), set.bankCount, set.waveCounts, [&] (float p) { bar.show (p); },
        [&] (WR r, Info i)
        {
            result = r;
            info = i;
            finished = true;
        });

    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();
    return finished ? result : WR::noValidReply;
}

std::vector<UnitBackup::Setting> settingsOf (const SettingsCodec& codec, const SettingsRecord& record)
{
    std::vector<UnitBackup::Setting> settings;

    for (const auto& f : codec.getFields())
        settings.push_back ({ f.name, f.get (record) });

    return settings;
}

bool sameValue (const SettingsField& field, double a, double b)
{
    // The unit keeps a pitch slope in steps of 0.0001.
    return field.type == SettingsField::Type::real ? std::abs (a - b) < 0.00005 : a == b;
}

juce::String valueText (const SettingsField& field, double value)
{
    if (field.type == SettingsField::Type::boolean)
        return value != 0.0 ? "true" : "false";

    if (field.type == SettingsField::Type::integer)
        return juce::String ((int) value);

    return juce::String (value, 4);
}

// "a Zephra", "an Ulmira", "a Quorin".
juce::String withArticle (const juce::String& model)
{
    const auto name = model.substring (0, 1).toUpperCase() + model.substring (1);
    return (juce::String ("AEIOU").containsChar (name[0]) ? "an " : "a ") + name;
}

juce::String slotName (int slot)
{
    return "B" + juce::String (slot / 4 + 1) + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 W")) +
           juce::String (slot % 4);
}

juce::String jsonIntArray (const std::vector<int>& values)
{
    juce::StringArray parts;

    for (auto v : values)
        parts.add (juce::String (v));

    return "[" + parts.joinIntoString (",") + "]";
}

juce::String settingsJson (const SettingsCodec& codec, const std::vector<UnitBackup::Setting>& settings)
{
    JsonObject json;

    for (const auto& s : settings)
        if (const auto* f = codec.findField (s.name))
        {
            if (f->type == SettingsField::Type::real)
                json.add (s.name, s.value);
            else if (f->type == SettingsField::Type::boolean)
                json.add (s.name, s.value != 0.0);
            else
                json.add (s.name, (int) s.value);
        }

    return json.toString();
}

void explain (WR result)
{
    if (result == WR::updateMode)
        printError ("The unit waits in update mode; restart it or flash a firmware first.");
    else if (result != WR::ok)
        printError (juce::String ("The unit did not answer as it should: ") + DeviceController::toString (result) +
                    "; nothing more was sent.");
}

// What a restore changes: the writable fields whose values differ, and for a Zephra the slots
// whose level-0 table differs from what the unit holds, and whether the bank layout differs.
struct Plan
{
    struct Change
    {
        juce::String field;
        double from = 0, to = 0;
    };

    std::vector<Change> changes;
    SettingsRecord toWrite;
    std::vector<int> slots;
    bool layoutChanges = false;

    bool changesSettings() const { return !changes.empty(); }
    bool changesTables() const { return !slots.empty() || layoutChanges; }
};

Plan planRestore (const SettingsCodec& codec, const UnitBackup& backup, const SettingsRecord& current,
                  const Info* unitInfo, const TableMap* unitTables)
{
    Plan plan;
    plan.toWrite = current;

    for (const auto& f : codec.getFields())
    {
        const auto* saved = backup.findSetting (f.name);

        if (!f.writable || saved == nullptr)
            continue;

        if (!sameValue (f, f.get (current), saved->value))
            plan.changes.push_back ({ f.name, f.get (current), saved->value });

        f.set (plan.toWrite, saved->value);
    }

    if (unitInfo != nullptr && unitTables != nullptr && backup.tables.has_value())
    {
        const auto& set = *backup.tables;
        plan.layoutChanges = unitInfo->bankCount != set.bankCount || unitInfo->waveCounts != set.waveCounts;

        for (const auto& [slot, bytes] : levelZeroTables (set))
        {
            const auto held = unitTables->find (slot);

            if (held == unitTables->end() || held->second != bytes)
                plan.slots.push_back (slot);
        }
    }

    return plan;
}

void printPlan (const SettingsCodec& codec, const Plan& plan, const Info* unitInfo, const UnitBackup& backup)
{
    for (const auto& c : plan.changes)
        printError ("  " + c.field + ": " + valueText (*codec.findField (c.field), c.from) + arrow +
                    valueText (*codec.findField (c.field), c.to));

    if (plan.layoutChanges && unitInfo != nullptr)
        printError ("  bank layout: " + juce::String (unitInfo->bankCount) + " banks" + arrow +
                    juce::String (backup.tables->bankCount) + " banks, waves " +
                    jsonIntArray ({ backup.tables->waveCounts.begin(), backup.tables->waveCounts.end() }));

    for (auto slot : plan.slots)
        printError ("  " + slotName (slot) + ": the backup's table");

    if (!plan.changesSettings() && !plan.changesTables())
        printError ("  nothing: the unit already holds what the backup holds");
}

juce::String planJson (const SettingsCodec& codec, const Plan& plan)
{
    juce::StringArray changes;

    for (const auto& c : plan.changes)
    {
        const auto& f = *codec.findField (c.field);
        JsonObject change;
        change.add ("field", c.field);

        if (f.type == SettingsField::Type::real)
            change.add ("from", c.from).add ("to", c.to);
        else if (f.type == SettingsField::Type::boolean)
            change.add ("from", c.from != 0.0).add ("to", c.to != 0.0);
        else
            change.add ("from", (int) c.from).add ("to", (int) c.to);

        changes.add (change.toString());
    }

    return "[" + changes.joinIntoString (",") + "]";
}

// The unit's state now, as a backup: its settings and, for a Zephra when asked, its tables.
UnitBackup describe (Session& session, const UnitEntry& unit, const SettingsCodec& codec, const SettingsRecord& record,
                     const Info* info, const TableMap* tables)
{
    const auto& state = session.getController().getDeviceStateView();
    UnitBackup backup;
    backup.model = unit.definitionId;
    backup.firmwareVersion = state.getFirmwareVersion();
    backup.unitName = session.unitName (unit);
    backup.portPath = session.portPath (unit);
    backup.date = juce::Time::getCurrentTime();
    backup.settings = settingsOf (codec, record);

    if (info != nullptr && tables != nullptr)
        backup.tables = tablesFromUnit (*tables, info->bankCount, info->waveCounts);

    return backup;
}
} // namespace

juce::File keepSettingsCopy (Session& session, const UnitEntry& unit, const SettingsRecord* known,
                             const juce::String& why)
{
    const auto* codec = findSettingsCodec (unit.definitionId);

    if (codec == nullptr || isUpdateModeName (unit.deviceName))
    {
        printError ("No copy of the settings was kept: the unit waits in update mode.");
        return {};
    }

    SettingsRecord record;

    if (known != nullptr)
        record = *known;
    else if (const auto result = session.transferSettings (*codec, nullptr, record); result != WR::ok)
    {
        printError (juce::String ("No copy of the settings was kept: the unit did not give them (") +
                    DeviceController::toString (result) + ").");
        return {};
    }

    juce::File copy;

    if (const auto error = keepAutomaticCopy (describe (session, unit, *codec, record, nullptr, nullptr), why, &copy);
        error.isNotEmpty())
    {
        printError ("No copy of the settings was kept" + dash + error);
        return {};
    }

    printError ("Kept the settings in " + copy.getFullPathName() + ".");
    return copy;
}

void compareSettingsAfterUpdate (Session& session, const UnitEntry& unit, const juce::File& copy)
{
    UnitBackup before;
    const auto* codec = findSettingsCodec (unit.definitionId);

    if (copy == juce::File() || codec == nullptr || readUnitBackup (copy, before).isNotEmpty())
        return;

    // The unit comes back on new ports; the same model in the same socket is the same unit.
    UnitEntry after;

    for (const auto& u : session.scanUnits())
        if (u.definitionId == unit.definitionId && !isUpdateModeName (u.deviceName) &&
            (session.portPath (u) == before.portPath || after.inputIdentifier.isEmpty()))
            after = u;

    if (after.inputIdentifier.isEmpty())
        return;

    session.selectAndProbe (after);
    SettingsRecord now;

    if (session.transferSettings (*codec, nullptr, now) != WR::ok)
        return;

    const auto plan = planRestore (*codec, before, now, nullptr, nullptr);

    if (!plan.changesSettings())
        return;

    printError ("The update changed the unit's settings:");
    printPlan (*codec, plan, nullptr, before);
    printError ("Put them back with: halvane-cli restore \"" + copy.getFullPathName() + "\" --settings-only");
}

int runBackup (const Options& options)
{
    const auto argument = fileArgument (options, "usage: halvane-cli [--trace] [--unit N] backup OUT.hvnbak");

    if (!argument)
        return exitUsage;

    const auto target = argument->withFileExtension (unitBackupExtension);

    auto outcome = [] (const juce::String& result, const juce::String& model, const juce::String& settings,
                       const std::vector<int>& slots, const juce::String& out, const juce::String& error)
    {
        printJson (JsonObject()
                       .add ("result", result)
                       .add ("model", model)
                       .addRaw ("settings", settings.isEmpty() ? "{}" : settings)
                       .addRaw ("slots", jsonIntArray (slots))
                       .add ("out", out)
                       .add ("error", error)
                       .toString());
    };

    if (const auto error = refuseUnwritableTarget (target); error.isNotEmpty())
    {
        outcome (notSavedResult, {}, {}, {}, {}, error);
        return exitRefused;
    }

    Session session (options);
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        outcome (DeviceController::toString (WR::notConnected), {}, {}, {}, {}, {});
        return exitRefused;
    }

    const auto& codec = *findSettingsCodec (unit.definitionId);
    SettingsRecord record;
    auto result = session.transferSettings (codec, nullptr, record);
    Info info;
    TableMap tables;
    const bool hasTables = unit.definitionId == "zephra";

    if (result == WR::ok && hasTables)
    {
        printError ("Reading the wavetables of " + unit.deviceName + ".");
        result = readTables (session, info, tables);
    }

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, {}, {}, {}, {});
        return exitRefused;
    }

    const auto backup =
        describe (session, unit, codec, record, hasTables ? &info : nullptr, hasTables ? &tables : nullptr);
    const auto error = writeUnitBackup (backup, target);
    std::vector<int> slots;

    for (const auto& entry : tables)
        slots.push_back (entry.first);

    if (error.isNotEmpty())
    {
        printError ("Not saved" + dash + error);
        outcome (notSavedResult, unit.definitionId, settingsJson (codec, backup.settings), slots, {}, error);
        return exitRefused;
    }

    printError ("Saved the backup of " + unit.deviceName + " as " + target.getFileName() +
                (hasTables ? " (settings and " + juce::String ((int) slots.size()) + " slots)." : " (settings)."));
    outcome ("ok", unit.definitionId, settingsJson (codec, backup.settings), slots, target.getFullPathName(), {});
    return exitOk;
}

int runRestore (const Options& options)
{
    juce::StringArray files;
    bool settingsOnly = false, dryRun = false;

    for (const auto& arg : options.arguments)
    {
        if (arg == "--settings-only")
            settingsOnly = true;
        else if (arg == "--dry-run")
            dryRun = true;
        else if (arg.startsWith ("--"))
        {
            printError ("restore: unknown option " + arg);
            return exitUsage;
        }
        else
            files.add (arg);
    }

    if (files.size() != 1)
    {
        printError ("usage: halvane-cli [--trace] [--unit N] restore IN.hvnbak [--settings-only] [--dry-run]");
        return exitUsage;
    }

    auto outcome = [dryRun] (const juce::String& result, const juce::String& model, const juce::String& changes,
                             const std::vector<int>& slots, bool layout, const juce::String& error)
    {
        printJson (JsonObject()
                       .add ("result", result)
                       .add ("model", model)
                       .add ("dryRun", dryRun)
                       .addRaw ("changes", changes.isEmpty() ? "[]" : changes)
                       .addRaw ("slots", jsonIntArray (slots))
                       .add ("layoutChanges", layout)
                       .add ("error", error)
                       .toString());
    };

    // The file is checked whole before any unit is touched.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
    UnitBackup backup;

    if (const auto error = readUnitBackup (file, backup); error.isNotEmpty())
    {
        printError ("Not restored" + dash + error);
        outcome (invalidBackupResult, {}, {}, {}, false, error);
        return exitRefused;
    }

    Session session (options);
    UnitEntry unit;

    if (!session.selectChosenUnit (options, unit))
    {
        outcome (DeviceController::toString (WR::notConnected), backup.model, {}, {}, false, {});
        return exitRefused;
    }

    if (unit.definitionId != backup.model)
    {
        const auto error = file.getFileName() + " is the backup of " + withArticle (backup.model) + "; unit " +
                           juce::String (options.unit) + " is " + withArticle (unit.definitionId) + " (" +
                           unit.deviceName + ")";
        printError ("Not restored" + dash + error + ". Pick the unit with --unit N (see halvane-cli units).");
        outcome (wrongModelResult, unit.definitionId, {}, {}, false, error);
        return exitRefused;
    }

    const auto& codec = *findSettingsCodec (unit.definitionId);
    const bool withTables = backup.tables.has_value() && !settingsOnly;
    SettingsRecord current;
    Info unitInfo;
    TableMap unitTables;
    auto result = session.transferSettings (codec, nullptr, current);

    if (result == WR::ok && withTables)
    {
        printError ("Reading the wavetables of " + unit.deviceName + " to compare.");
        result = readTables (session, unitInfo, unitTables);
    }

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, {}, {}, false, {});
        return exitRefused;
    }

    const auto plan =
        planRestore (codec, backup, current, withTables ? &unitInfo : nullptr, withTables ? &unitTables : nullptr);
    printError ((dryRun ? "Restoring " : "Restoring ") + file.getFileName() + " to " + unit.deviceName +
                (dryRun ? " would change:" : " changes:"));
    printPlan (codec, plan, &unitInfo, backup);

    if (dryRun)
    {
        printError ("Dry run: nothing was sent.");
        outcome ("ok", unit.definitionId, planJson (codec, plan), plan.slots, plan.layoutChanges, {});
        return exitOk;
    }

    // What the unit held goes among the automatic copies first, so a restore can be undone.
    if (plan.changesSettings() || (withTables && plan.changesTables()))
    {
        const auto before = describe (session, unit, codec, current, withTables ? &unitInfo : nullptr,
                                      withTables ? &unitTables : nullptr);
        juce::File copy;

        if (const auto error = keepAutomaticCopy (before, "before restore", &copy); error.isNotEmpty())
        {
            printError ("Not restored" + dash + "the unit's present state could not be kept first: " + error);
            outcome (notSavedResult, unit.definitionId, planJson (codec, plan), {}, false, error);
            return exitRefused;
        }

        printError ("Kept what the unit held in " + copy.getFullPathName() + ".");
    }

    juce::StringArray differences;

    if (plan.changesSettings())
    {
        SettingsRecord readBack;
        result = session.transferSettings (codec, &plan.toWrite, readBack);

        if (result == WR::ok)
            for (const auto& f : codec.getFields())
                if (const auto* saved = backup.findSetting (f.name); f.writable && saved != nullptr)
                    if (!sameValue (f, f.get (readBack), saved->value))
                        differences.add (juce::String (f.name) + " reads back as " + valueText (f, f.get (readBack)));
    }

    if (result == WR::ok && withTables && plan.changesTables())
    {
        printError ("Uploading " + juce::String ((int) levelZeroTables (*backup.tables).size()) + " slots.");
        Info uploaded;
        result = uploadTables (session, *backup.tables, uploaded);

        if (result == WR::ok)
        {
            printError ("Reading the wavetables back to compare.");
            Info afterInfo;
            TableMap after;
            result = readTables (session, afterInfo, after);

            if (result == WR::ok)
            {
                if (afterInfo.bankCount != backup.tables->bankCount ||
                    afterInfo.waveCounts != backup.tables->waveCounts)
                    differences.add ("the bank layout reads back otherwise");

                for (const auto& [slot, bytes] : levelZeroTables (*backup.tables))
                    if (const auto held = after.find (slot); held == after.end() || held->second != bytes)
                        differences.add (slotName (slot) + " reads back otherwise");
            }
        }
    }

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, planJson (codec, plan), plan.slots,
                 plan.layoutChanges, {});
        return exitRefused;
    }

    if (!differences.isEmpty())
    {
        const auto error = differences.joinIntoString ("; ");
        printError ("Restored, but the unit does not hold what the backup holds: " + error);
        outcome (mismatchResult, unit.definitionId, planJson (codec, plan), plan.slots, plan.layoutChanges, error);
        return exitRefused;
    }

    printError ("Restored and read back: the unit holds what the backup holds.");
    outcome ("ok", unit.definitionId, planJson (codec, plan), plan.slots, plan.layoutChanges, {});
    return exitOk;
}
} // namespace hvncli
