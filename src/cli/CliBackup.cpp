/*
 * Runs the backup and restore commands, and keeps the unit's settings before a firmware update so
 * they can be compared afterwards. Each command selects a unit through a Session. It reads the
 * unit's state with readState, which pumps the Session until the asynchronous callback fires or
 * the transfer limit passes. Human-readable lines go to standard error through printError, and one
 * JSON line through printJson. A restore goes in a fixed order: check the file, check the model,
 * read the unit, plan and print, stop on a dry run, keep the unit's present state, apply, and
 * compare.
 */
#include "cli/CliCommands.h"

#include "backup/UnitRestore.h"
#include "io/SafeFile.h"
#include "wavetable/UnitBackup.h"

#include <cmath>

namespace hvncli
{
namespace
{
using WR = DeviceController::LinkResult;
using unitrestore::Plan;
using unitrestore::UnitState;

// Results no unit gave: the backup can't be read or written, it is of another model, or what the
// unit holds after a restore is not what the backup holds.
const char* const invalidBackupResult = "invalidBackup";
const char* const wrongModelResult = "wrongModel";
const char* const mismatchResult = "mismatch";

// 10 × 60 × 1000 = 600000 ms, ten minutes, shared by reading state and applying a restore.
constexpr int transferLimitMs = 10 * 60 * 1000;

// Reads the selected unit's settings and, when asked, its tables, with a progress bar for the tables.
WR readState (Session& session, const SettingsCodec& codec, bool withTables, UnitState& state)
{
    ProgressBar bar;
    bool finished = false;
    WR result = WR::noValidReply;

    unitrestore::readUnitState (
        session.getController(), codec, withTables, [&] (float p) { bar.show (p); },
        [&] (WR r, UnitState s)
        {
            result = r;
            state = std::move (s);
            finished = true;
        });

    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();
    // When the limit passes without the callback, the result is noValidReply and state keeps
    // whatever it held before.
    return finished ? result : WR::noValidReply;
}

// {0, 1, 5} gives "[0,1,5]"; an empty vector gives "[]".
juce::String jsonIntArray (const std::vector<int>& values)
{
    juce::StringArray parts;

    for (auto v : values)
        parts.add (juce::String (v));

    return "[" + parts.joinIntoString (",") + "]";
}

// Each value is typed by its field: reals stay numbers, booleans become true/false, integers are
// truncated. A setting whose name the codec does not know is left out.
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

// Prints nothing for ok, a restart hint for update mode, and the result's name for any other
// failure.
void explain (WR result)
{
    if (result == WR::updateMode)
        printError ("The unit waits in update mode; restart it or flash a firmware first.");
    else if (result != WR::ok)
        printError (juce::String ("The unit did not answer as it should: ") + DeviceController::toString (result) +
                    "; nothing more was sent.");
}

void printPlan (const SettingsCodec& codec, const Plan& plan, const UnitState& unit, const UnitBackup& backup)
{
    const auto lines = unitrestore::describePlan (codec, plan, unit, backup);

    for (const auto& line : lines)
        printError ("  " + line);

    // An empty plan still prints one line, so standard error always says what would change.
    if (lines.isEmpty())
        printError ("  nothing: the unit already holds what the backup holds");
}

juce::String planJson (const SettingsCodec& codec, const Plan& plan)
{
    juce::StringArray changes;

    for (const auto& c : plan.changes)
    {
        // Dereferenced without a check: each change's field name comes from codec.getFields() in
        // planRestore, so the same codec finds it.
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
} // namespace

// Returns the copy, or an empty File after printing why. A unit without a codec, or one waiting in
// update mode, is refused. A known record is used as given; otherwise the unit's settings are read
// first.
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

    juce::String error;
    const auto copy = unitrestore::keepSettingsCopy (session.getController(), *codec, record, why, &error);

    if (error.isNotEmpty())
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

    // Returns silently when no copy was kept, the model has no codec, or the copy can't be read
    // back.
    if (copy == juce::File() || codec == nullptr || readUnitBackup (copy, before).isNotEmpty())
        return;

    // The unit comes back on new ports; the same model in the same socket is the same unit.
    UnitEntry after;

    // The first unit of the same model not in update mode is taken. A later one whose port path
    // equals the copy's replaces it, so with several units of the model the one in the same socket
    // wins.
    for (const auto& u : session.scanUnits())
        if (u.definitionId == unit.definitionId && !isUpdateModeName (u.deviceName) &&
            (session.portPath (u) == before.portPath || after.inputIdentifier.isEmpty()))
            after = u;

    if (after.inputIdentifier.isEmpty())
        return;

    session.selectAndProbe (after);
    UnitState now;

    if (session.transferSettings (*codec, nullptr, now.settings) != WR::ok)
        return;

    // now has no tables, so the plan compares settings only.
    const auto plan = unitrestore::planRestore (*codec, before, now);

    if (!plan.changesSettings())
        return;

    printError ("The update changed the unit's settings:");
    printPlan (*codec, plan, now, before);
    printError ("Put them back with: halvane-cli restore \"" + copy.getFullPathName() + "\" --settings-only");
}

int runBackup (const Options& options)
{
    const auto argument = fileArgument (options, "usage: halvane-cli [--trace] [--unit N] backup OUT.hvnbak");

    if (!argument)
        return exitUsage;

    // The extension is replaced, not appended: "out.bak" is saved as "out.hvnbak".
    const auto target = argument->withFileExtension (unitBackupExtension);

    // Every exit prints this one JSON line; empty settings print as {}.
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

    // The target is checked before any unit is touched, so an unwritable path costs no transfer.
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

    // Assumes every selectable unit's definitionId has a codec.
    const auto& codec = *findSettingsCodec (unit.definitionId);
    // Only the "zephra" model has tables to read.
    const bool hasTables = unit.definitionId == "zephra";

    if (hasTables)
        printError ("Reading the settings and wavetables of " + unit.deviceName + ".");

    UnitState state;
    const auto result = readState (session, codec, hasTables, state);

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, {}, {}, {}, {});
        return exitRefused;
    }

    const auto backup = unitrestore::backupOf (session.getController(), codec, state);
    const auto error = writeUnitBackup (backup, target);
    std::vector<int> slots;

    // Slot numbers are the keys of the tables read (bank x 4 + wave), such as 0 to 15 for a full
    // layout.
    for (const auto& entry : state.tables)
        slots.push_back (entry.first);

    if (error.isNotEmpty())
    {
        printError ("Not saved" + dash + error);
        // On a failed save the JSON still carries what was read, with out left empty.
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

    // Any other argument starting with "--" is a usage error; every other argument counts as a
    // file.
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

    // Exactly one file is accepted: none or two both give the usage line.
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

    // The backup's model must equal the unit's definitionId, such as a backup of "zephra" against
    // a "ulmira" unit, before anything is read from the unit.
    if (unit.definitionId != backup.model)
    {
        const auto error = file.getFileName() + " is the backup of " + unitrestore::withArticle (backup.model) +
                           "; unit " + juce::String (options.unit) + " is " +
                           unitrestore::withArticle (unit.definitionId) + " (" + unit.deviceName + ")";
        printError ("Not restored" + dash + error + ". Pick the unit with --unit N (see halvane-cli units).");
        outcome (wrongModelResult, unit.definitionId, {}, {}, false, error);
        return exitRefused;
    }

    const auto& codec = *findSettingsCodec (unit.definitionId);
    // With --settings-only, or a backup without tables, the unit's tables are not read, so the
    // plan leaves tables alone.
    const bool withTables = backup.tables.has_value() && !settingsOnly;

    if (withTables)
        printError ("Reading the settings and wavetables of " + unit.deviceName + " to compare.");

    UnitState current;
    auto result = readState (session, codec, withTables, current);

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, {}, {}, false, {});
        return exitRefused;
    }

    const auto plan = unitrestore::planRestore (codec, backup, current);
    printError ("Restoring " + file.getFileName() + " to " + unit.deviceName +
                (dryRun ? " would change:" : " changes:"));
    printPlan (codec, plan, current, backup);

    // A dry run prints the plan as JSON and exits 0 without keeping a copy or sending anything.
    if (dryRun)
    {
        printError ("Dry run: nothing was sent.");
        outcome ("ok", unit.definitionId, planJson (codec, plan), plan.slots, plan.layoutChanges, {});
        return exitOk;
    }

    // What the unit held goes among the automatic copies first, so a restore can be undone.
    if (plan.changesAnything())
    {
        juce::File copy;

        // The kept copy is built from current, so it includes the unit's tables whenever they were
        // read.
        if (const auto error = keepAutomaticCopy (unitrestore::backupOf (session.getController(), codec, current),
                                                  "before restore", &copy);
            error.isNotEmpty())
        {
            printError ("Not restored" + dash + "the unit's present state could not be kept first: " + error);
            outcome (notSavedResult, unit.definitionId, planJson (codec, plan), {}, false, error);
            return exitRefused;
        }

        printError ("Kept what the unit held in " + copy.getFullPathName() + ".");
    }

    // The count is of every level-0 table the backup holds, not only the slots the plan lists.
    if (plan.changesTables())
        printError ("Uploading " + juce::String ((int) levelZeroTables (*backup.tables).size()) +
                    " slots, then reading them back to compare.");

    juce::StringArray differences;
    bool finished = false;
    ProgressBar bar;
    unitrestore::applyRestore (
        session.getController(), codec, backup, plan, [&] (float p) { bar.show (p); },
        [&] (WR r, juce::StringArray d)
        {
            result = r;
            differences = d;
            finished = true;
        });
    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();

    // A restore that outlasts the limit is reported as noValidReply.
    if (!finished)
        result = WR::noValidReply;

    if (result != WR::ok)
    {
        explain (result);
        outcome (DeviceController::toString (result), unit.definitionId, planJson (codec, plan), plan.slots,
                 plan.layoutChanges, {});
        return exitRefused;
    }

    // Every step succeeded, but a differing read-back still exits refused, with the differences
    // joined by "; " as the error.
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
