/*
 * Runs the command-line program end to end against simulated units to test backup, restore,
 * write-settings and flash. Each test builds a Units fixture and sets up unit state through
 * open(), whose changes are kept in the state folder for the next run. It then runs the program
 * with --trace and checks the JSON result, the trace on stderr and the unit state read back.
 * writesSent counts traced frames that change a unit, so a test can show that a refused or idle
 * run sent nothing, and automaticCopies lists the backups the program made on its own.
 */
#include "CliTestUtil.h"
#include "DeviceTestSupport.h"
#include "TestUtil.h"

#include "device/UnitTransfer.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "wavetable/UnitBackup.h"
#include "wavetable/UnitTables.h"

#include <gtest/gtest.h>

// backup and restore run the built halvane-cli against simulated units whose memory is kept in a
// folder of the test's own, so a test can set a unit's state, run the program, and look again.
namespace
{
using hvntest::CliRun;
using Bytes = std::vector<juce::uint8>;
using hvntest::fillZephra;
using hvntest::foreignTable;

struct Units
{
    // The unit list string is passed to the program unchanged and parsed again by open(); the
    // constructor only creates the two folders.
    Units (const juce::String& list) : units (list)
    {
        state.createDirectory();
        data.createDirectory();
    }

    CliRun run (const juce::StringArray& arguments) const
    {
        // --trace goes first so every run logs its frames to stderr, which writesSent and the
        // message checks read.
        juce::StringArray withTrace{ "--trace" };
        withTrace.addArray (arguments);
        return hvntest::runCli (withTrace,
                                { "HVN_SIMULATED_UNITS=" + units, "HVN_SIMULATED_STATE=" + state.getFullPathName(),
                                  "XDG_DATA_HOME=" + data.getFullPathName() });
    }

    // The units as the next run finds them; changes are kept for it.
    SimulatedEnvironment open() const { return SimulatedEnvironment (parseSimulatedUnits (units), state); }

    juce::Array<juce::File> automaticCopies() const
    {
        // The search looks only at the backups folder itself, not its subfolders, and comes back
        // empty when the program made no copy.
        return data.getChildFile ("Halvane/backups").findChildFiles (juce::File::findFiles, false, "*.hvnbak");
    }

    // temp is declared before state and data, so its dir exists when their initializers run.
    hvntest::TempFolder temp;
    juce::String units;
    juce::File state = temp.dir.getChildFile ("state");
    juce::File data = temp.dir.getChildFile ("data");
};

// Frames the host sent that change a unit: put settings (0x78), a table (0x70), the bank layout (0x72).
int writesSent (const CliRun& run)
{
    int count = 0;

    // Every traced line is tested against each of the three commands; a line starting with the
    // frame prefix followed by 70 counts once.
    for (const auto& line : juce::StringArray::fromLines (run.err))
        for (auto command : { "78", "70", "72" })
            if (line.startsWith ("> F0 48 56 4E 00 02 " + juce::String (command)))
                ++count;

    return count;
}

std::vector<int> intsOf (const juce::var& array)
{
    std::vector<int> values;

    // A var that is not an array gives an empty vector, so a missing field never equals a
    // non-empty expected list.
    if (auto* a = array.getArray())
        for (const auto& v : *a)
            values.push_back ((int) v);

    return values;
}
} // namespace

// A Zephra holding tables made elsewhere: its backup keeps them, and after its settings, tables
// and layout are all changed, restore brings back every setting and every level-0 table byte for
// byte, and keeps what it replaced among the automatic copies.
TEST (CliBackup, ZephraBackupThenChangeEverythingThenRestoreBringsItAllBack)
{
    Units units ("zephra");
    const Bytes settings{ 2, 1, 0x27, 0x74, 0 }; // 1.2V/Oct, slope 1.0100

    {
        auto env = units.open();
        auto& unit = *env.getUnits().front();
        // Two banks with wave counts 2 and 3 give the slots bank*4 + wave that the backup reports,
        // {0, 1} and {4, 5, 6}; the last two counts belong to banks that are not in use.
        fillZephra (unit, 2, { 2, 3, 4, 4 }, 100);
        unit.setSettingsRecord (settings);
    }

    const auto file = units.temp.dir.getChildFile ("studio.hvnbak");
    // The path is given without an extension, and the expected out shows the program adds .hvnbak.
    auto run = units.run ({ "backup", units.temp.dir.getChildFile ("studio").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["result"].toString(), "ok");
    EXPECT_EQ (run.json["out"].toString(), file.getFullPathName());
    EXPECT_EQ (intsOf (run.json["slots"]), (std::vector<int>{ 0, 1, 4, 5, 6 }));
    EXPECT_EQ ((int) run.json["settings"]["pitchStandard"], 1);
    EXPECT_EQ ((double) run.json["settings"]["pitchSlope"], 1.01);
    // Making a backup only reads the unit.
    EXPECT_EQ (writesSent (run), 0);

    UnitBackup backup;
    ASSERT_EQ (readUnitBackup (file, backup), "");
    EXPECT_EQ (backup.model, "zephra");
    EXPECT_EQ (backup.firmwareVersion, "1.0.0");
    EXPECT_EQ (backup.portPath, "sim-1");

    // Everything changes: settings, layout, every table.
    {
        auto env = units.open();
        auto& unit = *env.getUnits().front();
        // Four full banks give the sixteen tables that the copy made before the restore must hold.
        fillZephra (unit, 4, { 4, 4, 4, 4 }, 900);
        unit.setSettingsRecord ({ 2, 0, 0x2e, 0xe0, 0 }); // slope 1.2000
    }

    run = units.run ({ "restore", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["result"].toString(), "ok") << run.err;
    EXPECT_EQ (intsOf (run.json["slots"]), (std::vector<int>{ 0, 1, 4, 5, 6 }));
    EXPECT_TRUE ((bool) run.json["layoutChanges"]);
    // Two settings differ between the two records: pitchStandard, as reported at backup, and
    // pitchSlope, shown in the trace.
    EXPECT_EQ (run.json["changes"].size(), 2);
    EXPECT_TRUE (run.err.contains (juce::String (juce::CharPointer_UTF8 ("pitchSlope: 1.2000 \xe2\x86\x92 1.0100"))))
        << run.err;
    EXPECT_TRUE (run.err.contains ("Restored and read back")) << run.err;

    {
        auto env = units.open();
        auto& unit = *env.getUnits().front();
        EXPECT_EQ (unit.getSettingsRecord(), settings);
        EXPECT_EQ (unit.getWavetableStatus().bankCount, 2);
        EXPECT_EQ (unit.getWavetableStatus().waveCounts, (std::array<int, 4>{ 2, 3, 4, 4 }));

        // Slot 6 maps to tableIndex(1, 2, 0), and its level-0 table must match the foreign table
        // seeded for that index.
        for (int slot : { 0, 1, 4, 5, 6 })
            EXPECT_EQ (unit.getTable (UnitTransfer::tableIndex (slot / 4, slot % 4, 0)),
                       foreignTable (100 + (unsigned) UnitTransfer::tableIndex (slot / 4, slot % 4, 0)))
                << "slot " << slot;
    }

    // What the restore replaced is kept: the settings and all sixteen tables.
    const auto copies = units.automaticCopies();
    // There is exactly one copy: the backup command itself made none.
    ASSERT_EQ (copies.size(), 1);
    EXPECT_TRUE (copies[0].getFileName().contains ("before-restore"));
    UnitBackup replaced;
    ASSERT_EQ (readUnitBackup (copies[0], replaced), "");
    ASSERT_TRUE (replaced.tables.has_value());
    EXPECT_EQ (levelZeroTables (*replaced.tables).size(), 16u);
    EXPECT_NEAR (replaced.findSetting ("pitchSlope")->value, 1.2, 1e-9);

    // A second restore finds nothing to change and sends nothing.
    run = units.run ({ "restore", file.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (writesSent (run), 0);
    EXPECT_TRUE (run.err.contains ("nothing: the unit already holds what the backup holds")) << run.err;
}

// Every settings field of each model comes back; --settings-only leaves a Zephra's tables alone.
TEST (CliBackup, RestoreBringsBackEverySettingOfEachModel)
{
    // saved is the record taken into the backup, changed is the record set before the restore, and
    // extra holds more restore arguments.
    struct Case
    {
        const char* model;
        Bytes saved;
        Bytes changed;
        juce::StringArray extra;
    };

    const std::vector<Case> cases{
        { "ulmira", { 1, 1, 9 }, { 1, 0, 2 }, {} },
        { "quorin", { 1, 0b10, 11, 71 }, { 1, 0b01, 0, 74 }, {} },
        { "zephra", { 2, 1, 0x22, 0x60, 0 }, { 2, 0, 0x27, 0x10, 0 }, { "--settings-only" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.model);
        Units units (c.model);
        // table stays empty for every model but zephra, so the check at the end runs only in that
        // case.
        Bytes table;

        {
            auto env = units.open();
            env.getUnits().front()->setSettingsRecord (c.saved);
        }

        const auto file = units.temp.dir.getChildFile ("b.hvnbak");
        auto run = units.run ({ "backup", file.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        {
            auto env = units.open();
            auto& unit = *env.getUnits().front();
            unit.setSettingsRecord (c.changed);

            if (juce::String (c.model) == "zephra")
            {
                // This is done after the backup, so the backup's layout differs from one bank;
                // with --settings-only, table 0 and the bank count must still survive.
                fillZephra (unit, 1, { 1, 4, 4, 4 }, 5);
                table = unit.getTable (0);
            }
        }

        juce::StringArray arguments{ "restore", file.getFullPathName() };
        arguments.addArray (c.extra);
        run = units.run (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.json["result"].toString(), "ok");

        auto env = units.open();
        auto& unit = *env.getUnits().front();
        EXPECT_EQ (unit.getSettingsRecord(), c.saved);

        if (!table.empty())
        {
            EXPECT_EQ (unit.getTable (0), table);
            EXPECT_EQ (unit.getWavetableStatus().bankCount, 1);
            // Only one settings frame goes out, and no table or layout frames.
            EXPECT_EQ (writesSent (run), 1); // the settings alone
        }
    }
}

// A damaged, cut short, foreign or other model's backup, and a dry run, change nothing on the unit;
// each says why.
TEST (CliBackup, RefusedRestoresAndDryRunsChangeNothing)
{
    // Units are numbered in list order from 1, so --unit 2 chooses the quorin.
    Units units ("zephra,quorin");
    const auto good = units.temp.dir.getChildFile ("z.hvnbak");
    ASSERT_EQ (units.run ({ "backup", good.getFullPathName() }).exitCode, 0);
    const auto quorinBackup = units.temp.dir.getChildFile ("q.hvnbak");
    ASSERT_EQ (units.run ({ "--unit", "2", "backup", quorinBackup.getFullPathName() }).exitCode, 0);

    juce::MemoryBlock bytes;
    good.loadFileAsData (bytes);
    const auto cut = units.temp.dir.getChildFile ("cut.hvnbak");
    // The cut file drops the last 40 bytes of the good backup.
    cut.replaceWithData (bytes.getData(), bytes.getSize() - 40);
    const auto flipped = units.temp.dir.getChildFile ("flipped.hvnbak");
    // The cut file is already written, so only flipped carries the inverted byte; it keeps its
    // full length.
    static_cast<juce::uint8*> (bytes.getData())[120] ^= 0xff;
    flipped.replaceWithData (bytes.getData(), bytes.getSize());
    const auto text = units.temp.dir.getChildFile ("notes.hvnbak");
    text.replaceWithText ("my settings");

    Bytes changed{ 2, 1, 0x2e, 0xe0, 0 };

    {
        auto env = units.open();
        env.getUnits().front()->setSettingsRecord (changed);
        // This happens after both backups, so restoring z.hvnbak would change settings and layout,
        // which the dry run below reports.
        fillZephra (*env.getUnits().front(), 1, { 2, 4, 4, 4 }, 77);
    }

    struct Case
    {
        juce::StringArray arguments;
        const char* result;
        const char* message;
        int exitCode;
    };

    // A refused restore exits with 1, a dry run with 0, and an unknown option with 2 and no result
    // field.
    const std::vector<Case> cases{
        { { "restore", cut.getFullPathName() }, "invalidBackup", "cut.hvnbak is damaged: it is cut short", 1 },
        { { "restore", flipped.getFullPathName() }, "invalidBackup", "flipped.hvnbak is damaged", 1 },
        { { "restore", text.getFullPathName() }, "invalidBackup", "notes.hvnbak is not a unit backup", 1 },
        { { "restore", quorinBackup.getFullPathName() },
          "wrongModel",
          "q.hvnbak is the backup of a Quorin; unit 1 is a Zephra (Zephra MIDI 1)",
          1 },
        { { "--unit", "2", "restore", good.getFullPathName() }, "wrongModel", "is the backup of a Zephra", 1 },
        { { "restore", good.getFullPathName(), "--dry-run" }, "ok", "Dry run: nothing was sent.", 0 },
        { { "restore", good.getFullPathName(), "--bogus" }, "", "restore: unknown option --bogus", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = units.run (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.json["result"].toString(), c.result);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        // Each case, refused or dry, must send nothing that changes the unit.
        EXPECT_EQ (writesSent (run), 0) << run.err;
    }

    // The dry run lists the change it would make.
    const auto dry = units.run ({ "restore", good.getFullPathName(), "--dry-run" });
    EXPECT_TRUE ((bool) dry.json["dryRun"]);
    EXPECT_EQ (dry.json["changes"][0]["field"].toString(), "pitchStandard");
    EXPECT_TRUE ((bool) dry.json["layoutChanges"]);
    EXPECT_EQ (intsOf (dry.json["slots"]), (std::vector<int>{ 0, 1, 2, 3 }));

    auto env = units.open();
    EXPECT_EQ (env.getUnits().front()->getSettingsRecord(), changed);
    EXPECT_EQ (env.getUnits().front()->getTable (0), foreignTable (77));
    // No copy is made because no restore changed the unit.
    EXPECT_TRUE (units.automaticCopies().isEmpty());
}

// The settings are kept among the automatic copies before write-settings changes them and before
// a firmware update; a flash that changed them says how to put them back.
TEST (CliBackup, AutomaticCopyBeforeASettingsWriteAndBeforeAFlash)
{
    Units units ("quorin");
    auto run = units.run ({ "write-settings", "midiChannel=5" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    auto copies = units.automaticCopies();
    ASSERT_EQ (copies.size(), 1);
    // The name begins with the model and the port path.
    EXPECT_TRUE (copies[0].getFileName().startsWith ("quorin-sim-1-"));
    EXPECT_TRUE (copies[0].getFileName().endsWith ("-before-settings-write.hvnbak"));
    UnitBackup before;
    ASSERT_EQ (readUnitBackup (copies[0], before), "");
    EXPECT_EQ (before.findSetting ("midiChannel")->value, 0.0);

    const auto firmware = juce::File (HVN_TEST_DATA_DIR).getChildFile ("firmware/quorin-2.0.0-3blocks.hvnfw");
    run = units.run ({ "flash", firmware.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    copies = units.automaticCopies();
    ASSERT_EQ (copies.size(), 2);
    // findChildFiles gives no fixed order, so the flash copy is picked by name.
    const auto flashCopy = copies[0].getFileName().contains ("firmware") ? copies[0] : copies[1];
    EXPECT_TRUE (flashCopy.getFileName().endsWith ("-before-firmware-update.hvnbak"));
    ASSERT_EQ (readUnitBackup (flashCopy, before), "");
    // The flash copy is made after the settings write, so it holds channel 5 and the version that
    // was running before the flash.
    EXPECT_EQ (before.findSetting ("midiChannel")->value, 5.0);
    EXPECT_EQ (before.firmwareVersion, "1.0.0");
}
