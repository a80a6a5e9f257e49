/*
 * Checks the command-line tool's upload-set and read-set commands end to end by launching the
 * built tool as a separate process against a simulated unit. Sets are built in memory, written as
 * set files, uploaded in one run and read back in a later run that shares the same state folder.
 * Samples are then compared with the level-0 table the unit would hold for each cycle. Other cases
 * check refusals, a lossy or slow link, a full disk while saving and the acknowledgement lists
 * left by failed uploads. Each refusal must leave no state folder behind and must not touch an
 * existing file.
 */
#include "CliTestUtil.h"
#include "TestUtil.h"

#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <numeric>

#include <cmath>

// upload-set and read-set run the built halvane-cli against a simulated Zephra whose memory is
// kept in a folder of the test's own, so one run can read what another wrote.
namespace
{
using hvntest::CliRun;

// The units string picks the simulated hardware ("zephra", "zephra:dfu", "ulmira", or empty for no
// unit). Passing the same stateFolder to several runs is what lets a later process see memory an
// earlier one wrote.
CliRun runCli (const juce::String& units, const juce::File& stateFolder, const juce::StringArray& arguments)
{
    return hvntest::runCli (arguments,
                            { "HVN_SIMULATED_UNITS=" + units, "HVN_SIMULATED_STATE=" + stateFolder.getFullPathName() });
}

juce::String keysOf (const juce::var& object)
{
    return hvntest::jsonKeys (object);
}

// Returns an empty vector when the value is not an array, including a missing key, so failure
// checks can test for size 0 whether or not the tool printed the field.
std::vector<int> intsOf (const juce::var& array)
{
    std::vector<int> values;

    if (auto* a = array.getArray())
        for (const auto& v : *a)
            values.push_back ((int) v);

    return values;
}

// A single 1024-sample cycle with a few harmonics, different for every slot.
std::vector<float> slotCycle (int slot)
{
    std::vector<float> cycle (1024);

    for (size_t i = 0; i < cycle.size(); ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * (double) i / 1024.0;
        // The second term's harmonic and phase offset depend on the slot, so cycles differ between
        // slots. Slot 0 adds 2*phase with offset 0, and slot 5 adds 7*phase offset by 5 radians.
        // The peak magnitude is at most 0.9.
        cycle[i] = (float) (0.6 * std::sin (phase) + 0.3 * std::sin ((slot + 2) * phase + slot));
    }

    return cycle;
}

// The expected JSON keys, in the order jsonKeys joins them. Successful uploads add
// acknowledgedTables,error, read-set adds out,error, and refusals are checked only with
// startsWith.
const char* const outcomeKeys = "result,format,bankCount,slotMask,setComplete,waveCounts,slots";

// Leaves the set's tables and layout in the memory the CLI's simulated Zephra keeps under
// `stateFolder`, as a whole upload-set would, without pacing 128 frames through a process.
void storeOnUnit (const WavetableSet& set, const juce::File& stateFolder)
{
    // Opens the simulated unit directly in this process and persists its memory in stateFolder, so
    // no CLI run is involved.
    SimulatedEnvironment units (parseSimulatedUnits ("zephra"), stateFolder);
    auto& unit = *units.getUnits().front();
    // The layout is stored before the tables, as the state a later read-set reads back.
    unit.setWavetableLayout (set.bankCount, set.waveCounts);

    for (int bank = 0; bank < set.bankCount; ++bank)
    {
        for (int wave = 0; wave < set.waveCounts[(size_t) bank]; ++wave)
        {
            const auto tables = buildUnitTables (set.slots[(size_t) bank][(size_t) wave].source);

            for (int level = 0; level < (int) tables.size(); ++level)
                unit.setTable (bank * 32 + wave * 8 + level, tableToBytes (tables[(size_t) level]));
        }
    }

    // The next process finds them there.
    SimulatedEnvironment again (parseSimulatedUnits ("zephra"), stateFolder);
    // A fresh environment on the same folder must see table 0, which proves the tables reached the
    // folder rather than staying in the first object.
    EXPECT_EQ (again.getUnits().front()->getTable (0), tableToBytes (buildUnitTables (set.slots[0][0].source)[0]));
}
} // namespace

TEST (CliWavetableTransfer, UploadedSetComesBackFromTheUnitAsDeviceSlots)
{
    hvntest::TempFolder temp;
    const auto state = temp.dir.getChildFile ("state");

    WavetableSet set;
    set.bankCount = 2;
    // Only banks 0 and 1 are active, with 2 and 3 waves. The other two counts lie outside
    // bankCount.
    set.waveCounts = { 2, 3, 4, 4 };

    // All 16 slots get cycles, so the check below can show that slots outside the layout do not
    // come back.
    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            set.slots[(size_t) bank][(size_t) wave].source = slotCycle (bank * 4 + wave);

    const auto setFile = temp.dir.getChildFile ("mine.hvnwt");
    ASSERT_EQ (writeWavetableSet (set, setFile), "");

    auto run = runCli ("zephra", state, { "upload-set", setFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (keysOf (run.json), juce::String (outcomeKeys) + ",acknowledgedTables,error");
    EXPECT_EQ (run.json["result"].toString(), "ok");
    EXPECT_EQ ((int) run.json["format"], 3);
    EXPECT_EQ ((int) run.json["bankCount"], 2);
    EXPECT_EQ (intsOf (run.json["waveCounts"]), (std::vector<int>{ 2, 3, 4, 4 }));
    // Slots are numbered bank*4+wave. Bank 0 gives 0 and 1, and bank 1 with three waves gives 4, 5
    // and 6.
    EXPECT_EQ (intsOf (run.json["slots"]), (std::vector<int>{ 0, 1, 4, 5, 6 }));
    EXPECT_TRUE ((bool) run.json["setComplete"]);
    // Progress goes to stderr, while stdout carries only the JSON.
    EXPECT_TRUE (run.err.contains ("100%")) << run.err;

    // A second run finds the unit's memory as the first one left it.
    const auto readFile = temp.dir.getChildFile ("back");
    run = runCli ("zephra", state, { "read-set", readFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (keysOf (run.json), juce::String (outcomeKeys) + ",out,error");
    EXPECT_EQ (run.json["result"].toString(), "ok");
    EXPECT_EQ (intsOf (run.json["slots"]), (std::vector<int>{ 0, 1, 4, 5, 6 }));
    // read-set was given a name without an extension and saves under that name with .hvnwt added.
    EXPECT_EQ (run.json["out"].toString(), readFile.withFileExtension (".hvnwt").getFullPathName());
    EXPECT_EQ (run.json["error"].toString(), "");

    // The cycles as the set file holds them (24-bit) are what the tables were built from.
    WavetableSet stored;
    // The comparison uses the set as reopened from its file, not the in-memory cycles.
    ASSERT_EQ (openWavetableSetFile (setFile, stored), "");

    WavetableSet back;
    ASSERT_EQ (openWavetableSetFile (readFile.withFileExtension (".hvnwt"), back), "");
    EXPECT_EQ (back.bankCount, 2);
    EXPECT_EQ (back.waveCounts, (std::array<int, 4>{ 2, 3, 4, 4 }));

    for (int bank = 0; bank < 4; ++bank)
    {
        for (int wave = 0; wave < 4; ++wave)
        {
            SCOPED_TRACE ("B" + juce::String (bank + 1) + " W" + juce::String (wave));
            const auto& slot = back.slots[(size_t) bank][(size_t) wave];

            // Slots beyond bankCount, or beyond their bank's wave count, must come back empty and
            // untagged even though the set built in memory had cycles there.
            if (bank >= 2 || wave >= set.waveCounts[(size_t) bank])
            {
                EXPECT_TRUE (slot.source.empty());
                EXPECT_EQ (slot.sourceTag, "");
                continue;
            }

            // What the unit plays: the level-0 table of the uploaded cycle.
            const auto& cycle = stored.slots[(size_t) bank][(size_t) wave].source;
            // Sending the expected table through tableToBytes and bytesToCycle reproduces the
            // unit's byte quantisation, so a 1e-6 tolerance is enough.
            const auto expected = bytesToCycle (tableToBytes (buildUnitTables (cycle)[0]));
            ASSERT_EQ (slot.source.size(), expected.size());

            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR (slot.source[i], expected[i], 1.0e-6) << "sample " << i;

            // Slots read from the unit carry the device tag, no sample rate, a full window and no
            // local-change flag.
            EXPECT_EQ (slot.sourceTag, "@device");
            EXPECT_EQ (slot.sourceRate, 0.0);
            EXPECT_EQ (slot.windowStart, 0.0f);
            EXPECT_EQ (slot.windowEnd, 1.0f);
            EXPECT_FALSE (slot.changedHere);
        }
    }
}

TEST (CliWavetableTransfer, RefusalsSayWhyAndTouchNothing)
{
    hvntest::TempFolder temp;
    const auto state = temp.dir.getChildFile ("state");
    // The .hvnwt extension alone does not make it a set, because its content is plain text.
    const auto notASet = temp.dir.getChildFile ("notes.hvnwt");
    ASSERT_TRUE (notASet.replaceWithText ("not a zip archive"));
    const auto existing = temp.dir.getChildFile ("existing.hvnwt");
    // Serves as the read-set target in cases that must fail before saving, so its text proves
    // nothing was overwritten.
    ASSERT_TRUE (existing.replaceWithText ("keep me"));

    // Slot B1 W1 names audio the archive doesn't hold: uploaded, it would be silence.
    const auto damaged = temp.dir.getChildFile ("damaged.hvnwt");
    {
        juce::ZipFile::Builder zip;
        // The manifest names one audio entry, and only the manifest is added to the archive.
        const juce::String manifest = R"({"format":"hvn-wavetable-set","version":2,"slots":[)"
                                      R"({"bank":0,"wave":1,"audio":"slots/B1_W1.flac"}]})";
        zip.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
        juce::FileOutputStream out (damaged);
        ASSERT_TRUE (zip.writeToStream (out, nullptr));
    }

    struct Case
    {
        const char* what;
        juce::String units;
        juce::StringArray arguments;
        int exitCode;
        const char* result;
        const char* error;
    };

    // A null result marks a usage error (exit code 2) that prints no JSON. An empty error string
    // matches any message, because errors are compared by prefix.
    const Case cases[] = {
        { "a file that is no set",
          "zephra",
          { "upload-set", notASet.getFullPathName() },
          1,
          "invalidSet",
          "notes.hvnwt is not a wavetable set" },
        { "a set with a slot that can't be decoded",
          "zephra",
          { "upload-set", damaged.getFullPathName() },
          1,
          "invalidSet",
          "damaged.hvnwt is damaged: the audio of B1 W1 is missing from the archive" },
        { "a missing set",
          "zephra",
          { "upload-set", temp.dir.getChildFile ("none.hvnwt").getFullPathName() },
          1,
          "invalidSet",
          "Couldn't read none.hvnwt: there is no such file" },
        { "a folder that isn't there",
          "zephra",
          { "read-set", temp.dir.getChildFile ("no/such/folder/x.hvnwt").getFullPathName() },
          1,
          "notSaved",
          "Couldn't write x.hvnwt: the folder " },
        { "no Zephra", "ulmira", { "read-set", existing.getFullPathName() }, 1, "wrongModel", "" },
        { "no unit at all", "", { "upload-set", notASet.getFullPathName() }, 1, "invalidSet", "" },
        { "no unit at all", "", { "read-set", existing.getFullPathName() }, 1, "notConnected", "" },
        { "a unit in update mode", "zephra:dfu", { "read-set", existing.getFullPathName() }, 1, "updateMode", "" },
        { "no file named", "zephra", { "read-set" }, 2, nullptr, "" },
        { "two files named", "zephra", { "upload-set", "a.hvnwt", "b.hvnwt" }, 2, nullptr, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runCli (c.units, state, c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

        if (c.result != nullptr)
        {
            EXPECT_EQ (run.json["result"].toString(), c.result) << run.out;
            // The prefix check lets the folder case end with a path this table does not spell out.
            EXPECT_TRUE (run.json["error"].toString().startsWith (c.error)) << run.out;
            EXPECT_TRUE (keysOf (run.json).startsWith (outcomeKeys)) << run.out;
        }
        else
        {
            EXPECT_TRUE (run.out.isEmpty()) << run.out;
            EXPECT_TRUE (run.err.contains ("usage:")) << run.err;
        }

        // No unit memory was written, and the file that was there is untouched.
        EXPECT_FALSE (state.exists());
        EXPECT_EQ (existing.loadFileAsString(), "keep me");
    }
}

TEST (CliWavetableTransfer, UnitsBehindALossyOrSlowLinkEndWithEveryTableOrAFailure)
{
    struct Case
    {
        const char* unit;
        int bankCount;
        std::array<int, 4> waveCounts;
    };

    // The kernel drops events longer than its buffer: the whole set must still arrive. Status replies
    // 400 ms late: every request is sent again before its answer comes; the upload may succeed or
    // fail, but "ok" must mean the unit holds the new tables, not the old ones.
    for (const auto& c :
         { Case{ "zephra:maxevent=4096", 4, { 4, 4, 4, 4 } }, Case{ "zephra:replydelay=400", 1, { 1, 1, 1, 1 } } })
    {
        SCOPED_TRACE (c.unit);
        hvntest::TempFolder temp;
        const auto state = temp.dir.getChildFile ("state");

        // The unit already holds other tables in every slot.
        WavetableSet old;
        old.bankCount = 4;
        old.waveCounts = { 4, 4, 4, 4 };
        WavetableSet fresh;
        fresh.bankCount = c.bankCount;
        fresh.waveCounts = c.waveCounts;

        for (int bank = 0; bank < 4; ++bank)
        {
            for (int wave = 0; wave < 4; ++wave)
            {
                // An offset of 20 gives the old set cycles unlike any fresh cycle, so reading
                // stale tables would fail the comparison.
                old.slots[(size_t) bank][(size_t) wave].source = slotCycle (bank * 4 + wave + 20);
                fresh.slots[(size_t) bank][(size_t) wave].source = slotCycle (bank * 4 + wave);
            }
        }

        const auto freshFile = temp.dir.getChildFile ("fresh.hvnwt");
        ASSERT_EQ (writeWavetableSet (fresh, freshFile), "");
        storeOnUnit (old, state);

        const auto upload = runCli (c.unit, state, { "upload-set", freshFile.getFullPathName() });

        if (upload.json["result"].toString() != "ok")
        {
            EXPECT_EQ (upload.exitCode, 1) << upload.err;
            // Only the slow-reply unit may fail, and a failure skips the read-back for that case.
            EXPECT_STREQ (c.unit, "zephra:replydelay=400") << upload.err; // the lossy link must not fail
            continue;
        }

        ASSERT_EQ (upload.exitCode, 0) << upload.err;
        const auto readFile = temp.dir.getChildFile ("back.hvnwt");
        // The read-back uses a plain unit on the same state, so link faults cannot affect it.
        const auto read = runCli ("zephra", state, { "read-set", readFile.getFullPathName() });
        ASSERT_EQ (read.exitCode, 0) << read.err;

        WavetableSet stored, back;
        ASSERT_EQ (openWavetableSetFile (freshFile, stored), "");
        ASSERT_EQ (openWavetableSetFile (readFile, back), "");

        // Only slots inside the fresh layout are compared, because the old tables may remain
        // beyond it.
        for (int bank = 0; bank < c.bankCount; ++bank)
        {
            for (int wave = 0; wave < c.waveCounts[(size_t) bank]; ++wave)
            {
                SCOPED_TRACE ("B" + juce::String (bank + 1) + " W" + juce::String (wave));
                const auto& cycle = stored.slots[(size_t) bank][(size_t) wave].source;
                const auto expected = bytesToCycle (tableToBytes (buildUnitTables (cycle)[0]));
                const auto& got = back.slots[(size_t) bank][(size_t) wave].source;
                ASSERT_EQ (got.size(), expected.size());

                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_NEAR (got[i], expected[i], 1.0e-6) << "sample " << i;
            }
        }
    }
}

// A disk that fills while the set read from the unit is saved: the old file stays, the error
// says so, and the exit status is 1.
TEST (CliWavetableTransfer, ReadSetOnAFullDiskKeepsTheOldFile)
{
    hvntest::TempFolder temp;
    const auto target = temp.dir.getChildFile ("read.hvnwt");
    ASSERT_TRUE (target.replaceWithText ("the old set"));

    const auto run = hvntest::runCli (
        { "read-set", target.getFullPathName() },
        { "HVN_SIMULATED_UNITS=zephra", "HVN_SIMULATED_STATE=" + temp.dir.getChildFile ("unit").getFullPathName() },
        4); // room for 2048 bytes a file
    EXPECT_EQ (run.exitCode, 1) << run.err;
    EXPECT_EQ (run.json["result"].toString(), "notSaved");
    EXPECT_EQ (run.json["error"].toString(),
               "Couldn't write read.hvnwt: the file would be larger than the system allows");
    // No output path is reported when nothing was saved.
    EXPECT_EQ (run.json["out"].toString(), "");
    EXPECT_TRUE (run.err.contains ("Not saved")) << run.err;
    EXPECT_EQ (target.loadFileAsString(), "the old set");
    // The state folder is a directory and is not counted, so a count of 1 means no partial or
    // temporary file was left beside the target.
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// An upload that fails at once, or part-way, lists only the slots the unit acknowledged.
TEST (CliWavetableTransfer, AFailedUploadListsOnlyTheSlotsSent)
{
    hvntest::TempFolder temp;
    WavetableSet set;
    set.bankCount = 4;

    for (int slot = 0; slot < 16; ++slot)
        set.slots[(size_t) slot / 4][(size_t) slot % 4].source = slotCycle (slot);

    const auto file = temp.dir.getChildFile ("full.hvnwt");
    ASSERT_EQ (writeWavetableSet (set, file), "");

    // A unit in update mode and no unit at all both fail before any table is sent, so both lists
    // must be empty.
    for (const auto& units : { juce::String ("zephra:dfu"), juce::String() })
    {
        SCOPED_TRACE (units);
        const auto run = runCli (units, temp.dir.getChildFile ("state"), { "upload-set", file.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_NE (run.json["result"].toString(), "ok");
        EXPECT_EQ (intsOf (run.json["slots"]).size(), 0u) << run.out;
        EXPECT_EQ (intsOf (run.json["acknowledgedTables"]).size(), 0u) << run.out;
    }

    const auto run = runCli ("zephra", temp.dir.getChildFile ("state"), { "upload-set", file.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (intsOf (run.json["slots"]).size(), 16u) << run.out;
    // 16 slots of 8 levels give the 128 indices 0 to 127, the same bank*32+wave*8+level layout
    // storeOnUnit uses, and every one must be acknowledged in order.
    std::vector<int> everyTable (128);
    std::iota (everyTable.begin(), everyTable.end(), 0);
    EXPECT_EQ (intsOf (run.json["acknowledgedTables"]), everyTable);
}
