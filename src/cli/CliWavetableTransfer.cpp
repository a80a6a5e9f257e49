/*
 * Implements two Zephra commands: upload-set reads a wavetable set file, turns each slot in use
 * into unit table bytes and sends them, while read-set fetches every table from the unit, rebuilds
 * a set and writes it to a file. Both pick the unit through selectZephra and start an asynchronous
 * transfer on the session's controller. Its completion callback only copies the outcome into
 * locals and raises a flag, which pumpUntil polls. Every path ends by printing one JSON outcome
 * through printOutcome, and a refusal made before any transfer is printed with an all-zero info.
 */
#include "cli/CliCommands.h"

#include "device/UnitTransfer.h"
#include "io/SafeFile.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <iostream>
#include <unistd.h>

namespace hvncli
{
namespace
{
using WR = DeviceController::LinkResult;
using Info = DeviceController::WavetableInfo;

// Results of these commands that no unit gave: the set file could not be read, or the read set
// could not be saved, or the chosen unit holds no wavetables.
const char* const invalidSetResult = "invalidSet";
const char* const wrongModelResult = "wrongModel";

// A full upload or read takes well under a minute; this only stops a hung session.
constexpr int transferLimitMs = 10 * 60 * 1000;

// Joins the values as a JSON array text, so { 3, 5, 7 } gives "[3,5,7]" and an empty vector gives
// "[]".
juce::String jsonIntArray (const std::vector<int>& values)
{
    juce::StringArray parts;

    for (auto v : values)
        parts.add (juce::String (v));

    return "[" + parts.joinIntoString (",") + "]";
}

// Every outcome prints the same keys: the result, the unit's reported info (zero when the unit
// gave none), the slots sent or read, the tables the unit acknowledged (upload-set only), the file
// written (read-set only) and an error text.
void printOutcome (const juce::String& result, const Info& info, const std::vector<int>& slots, const juce::String* out,
                   const juce::String& error, const std::vector<int>* tables = nullptr)
{
    JsonObject json;
    json.add ("result", result)
        .add ("format", info.format)
        .add ("bankCount", info.bankCount)
        .add ("slotMask", info.slotMask)
        .add ("setComplete", info.setComplete)
        .addRaw ("waveCounts", jsonIntArray ({ info.waveCounts.begin(), info.waveCounts.end() }))
        .addRaw ("slots", jsonIntArray (slots));

    // A null pointer leaves the key out, while a pointer to an empty vector prints "[]";
    // upload-set passes an empty vector on refusal so the key is always present for it.
    if (tables != nullptr)
        json.addRaw ("acknowledgedTables", jsonIntArray (*tables));

    // Read-set passes an empty string when nothing was saved, so "out" appears as "" rather than
    // being left out.
    if (out != nullptr)
        json.add ("out", *out);

    printJson (json.add ("error", error).toString());
}

// Picks the unit of --unit and makes sure it is a Zephra; prints why not.
bool selectZephra (Session& session, const Options& options, UnitEntry& unit, const char*& refusal)
{
    // A unit that cannot be selected is reported with the notConnected result text.
    if (!session.selectChosenUnit (options, unit))
    {
        refusal = DeviceController::toString (WR::notConnected);
        return false;
    }

    // The check goes by the definition id; deviceName is only used in the message.
    if (unit.definitionId != "zephra")
    {
        printError ("Unit " + juce::String (options.unit) + " is " + unit.deviceName +
                    "; only a Zephra holds wavetables. Pick one with --unit N (see halvane-cli units).");
        refusal = wrongModelResult;
        return false;
    }

    return true;
}

// Prints the explanation only for a non-ok result.
void explain (WR result)
{
    if (result != WR::ok)
        printError (hvnlink::explanation (result));
}
} // namespace

// Returns exitUsage without a file argument, exitRefused when the file, the unit or the transfer
// fails, and exitOk only when the unit replied ok.
int runUploadSet (const Options& options)
{
    const auto argument = fileArgument (options, "usage: halvane-cli [--trace] [--unit N] upload-set SET.hvnwt");

    if (!argument)
        return exitUsage;

    const auto& file = *argument;
    WavetableSet set;
    // Failure is signalled by a non-empty error text, not by a return flag.
    const auto error = openWavetableSetFile (file, set);

    if (error.isNotEmpty())
    {
        printError ("Not uploaded" + dash + error);
        const std::vector<int> none;
        // The set never reached a unit, so info is all zero and no slots are listed.
        printOutcome (invalidSetResult, {}, {}, nullptr, error, &none);
        return exitRefused;
    }

    WavetableModel model;
    model.applySet (std::move (set));

    std::vector<DeviceController::WavetableTable> tables;
    std::vector<int> slots;

    // The tables are built before any session is opened, so a set that cannot be read is refused
    // without touching a unit; tables may outnumber slots, as the message below counts them apart.
    for (const auto& ref : model.slotsInUse())
    {
        UnitTransfer::addSlot (tables, ref.bank, ref.wave, buildUnitTableBytes (model.slot (ref.bank, ref.wave).cycle));
        slots.push_back (UnitTransfer::slotNumber (ref.bank, ref.wave));
    }

    Session session (options);
    UnitEntry unit;
    const char* refusal = nullptr;

    if (!selectZephra (session, options, unit, refusal))
    {
        const std::vector<int> none;
        printOutcome (refusal, {}, {}, nullptr, {}, &none);
        return exitRefused;
    }

    printError ("Uploading " + juce::String ((int) slots.size()) + " slots (" + juce::String ((int) tables.size()) +
                " tables, " + juce::String (model.getBankCount()) + " banks) to " + unit.deviceName + ".");

    ProgressBar bar;
    bool finished = false;
    // Starts as noValidReply so that a session that times out before the callback runs reports
    // that result.
    WR result = WR::noValidReply;
    Info info;
    // Taken before tables is moved into the upload call below.
    const auto tableCount = (int) tables.size();

    // The progress callback drives the bar; the completion callback copies the result and info and
    // sets finished, which pumpUntil polls.
    session.getController().startWavetableUpload (
        std::move (tables), model.getBankCount(), model.getWaveCounts(), [&] (float p) { bar.show (p); },
        [&] (WR r, Info i)
        {
            result = r;
            info = i;
            finished = true;
        });

    // Returns once finished is true or after transferLimitMs, ten minutes.
    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();
    explain (result);

    // An ok result with setComplete false still exits ok; only a warning is printed.
    if (result == WR::ok && !info.setComplete)
        printError ("The unit reports its set as incomplete.");

    // After a failure only the slots whose every table the unit acknowledged were sent.
    if (result != WR::ok)
    {
        slots = UnitTransfer::completeSlots (info.acknowledgedTables);

        // The count is printed only when at least one table was acknowledged; tableCount is the
        // total that was planned.
        if (!info.acknowledgedTables.empty())
            printError ("The unit acknowledged " + juce::String ((int) info.acknowledgedTables.size()) + " of " +
                        juce::String (tableCount) + " tables.");
    }

    // The acknowledged tables are printed on success as well, as the unit reported them.
    printOutcome (DeviceController::toString (result), info, slots, nullptr, {}, &info.acknowledgedTables);
    return result == WR::ok ? exitOk : exitRefused;
}

int runReadSet (const Options& options)
{
    const auto argument = fileArgument (options, "usage: halvane-cli [--trace] [--unit N] read-set OUT.hvnwt");

    if (!argument)
        return exitUsage;

    // The extension is forced, so "bank.txt" becomes "bank.hvnwt".
    const auto target = argument->withFileExtension (wavetableSetExtension);

    // The target is checked before a session is opened, so an unwritable path is refused with no
    // device traffic.
    if (const auto error = refuseUnwritableTarget (target); error.isNotEmpty())
    {
        const juce::String none;
        printOutcome (notSavedResult, {}, {}, &none, error);
        return exitRefused;
    }

    Session session (options);
    UnitEntry unit;
    const char* refusal = nullptr;

    if (!selectZephra (session, options, unit, refusal))
    {
        const juce::String none;
        printOutcome (refusal, {}, {}, &none, {});
        return exitRefused;
    }

    printError ("Reading the wavetables of " + unit.deviceName + ".");

    ProgressBar bar;
    bool finished = false;
    WR result = WR::noValidReply;
    Info info;
    std::map<int, DeviceController::Bytes> read;

    session.getController().startWavetableRead ([&] (float p) { bar.show (p); },
                                                [&] (WR r, Info i, std::map<int, DeviceController::Bytes> m)
                                                {
                                                    result = r;
                                                    info = i;
                                                    read = std::move (m);
                                                    finished = true;
                                                });

    session.pumpUntil ([&] { return finished; }, transferLimitMs);
    bar.end();
    explain (result);

    std::vector<int> slots;
    juce::String out, error;

    // A failed read leaves the file alone: a partial map is not the unit's set.
    if (result == WR::ok)
    {
        WavetableModel model;
        // The model is shaped by the bank count and wave counts the unit reported, then filled
        // from the tables read.
        model.applyUnitSlots (read, info.bankCount, info.waveCounts);
        auto set = model.toSet();

        // Just read, so nothing in it is changed here.
        for (auto& bank : set.slots)
            for (auto& slot : bank)
                slot.changedHere = false;

        // The map iterates its keys in ascending order, so slots lists the slot numbers sorted.
        for (const auto& entry : read)
            slots.push_back (entry.first);

        error = writeWavetableSet (set, target);

        if (error.isEmpty())
        {
            out = target.getFullPathName();
            printError ("Saved the set as " + target.getFileName() + " (" + juce::String ((int) slots.size()) +
                        " slots).");
        }
        else
        {
            printError ("Not saved" + dash + error);
        }
    }

    // The result is notSaved only when the read succeeded but writing failed; a failed read keeps
    // its link result. The exit is ok only when both succeeded.
    printOutcome (result == WR::ok && error.isNotEmpty() ? notSavedResult : DeviceController::toString (result), info,
                  slots, &out, error);
    return result == WR::ok && error.isEmpty() ? exitOk : exitRefused;
}
} // namespace hvncli
