#include "TestUtil.h"

#include "device/UnitTransfer.h"
#include "wavetable/UnitBackup.h"
#include "wavetable/UnitTables.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Level-0 tables as a unit gives them: every 16-bit value possible, extremes included.
std::map<int, std::vector<uint8_t>> randomTables (const std::vector<int>& slots, unsigned seed)
{
    std::mt19937 random (seed);
    std::map<int, std::vector<uint8_t>> tables;

    for (auto slot : slots)
    {
        std::vector<uint8_t> bytes ((size_t) unitTableBytes);

        for (auto& b : bytes)
            b = (uint8_t) random();

        bytes[0] = bytes[1] = 0x00; // 0
        bytes[2] = bytes[3] = 0xff; // 65535
        tables[slot] = bytes;
    }

    return tables;
}

UnitBackup zephraBackup()
{
    UnitBackup b;
    b.model = "zephra";
    b.firmwareVersion = "1.4.2";
    b.unitName = "Studio Zephra";
    b.portPath = "usb-0000:00:14.0-2";
    b.date = juce::Time (2026, 11, 13, 14, 5, 9);
    b.settings = { { "pitchStandard", 1 }, { "pitchSlope", 1.0123 }, { "calibrating", 0 } };
    b.tables = tablesFromUnit (randomTables ({ 0, 1, 5, 15 }, 7), 4, { 2, 2, 4, 4 });
    return b;
}

juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data;
}

// An archive of the given entries, as another program might write one.
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [name, text] : entries)
        builder.addEntry (new juce::MemoryInputStream (hvntest::textBlock (text), true), 9, name, {});

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}
} // namespace

// Everything a backup holds comes back from its file: the unit, the settings record and every
// 16-bit sample of every table the unit gave, and its tables open as a wavetable set.
TEST (UnitBackup, RoundTripKeepsTheUnitItsSettingsAndEveryTableSample)
{
    hvntest::TempFolder temp;
    const auto file = temp.dir.getChildFile ("unit.hvnbak");
    const auto original = zephraBackup();
    const auto unitTables = randomTables ({ 0, 1, 5, 15 }, 7);

    ASSERT_EQ (writeUnitBackup (original, file), "");

    UnitBackup read;
    ASSERT_EQ (readUnitBackup (file, read), "");
    EXPECT_EQ (read.model, "zephra");
    EXPECT_EQ (read.firmwareVersion, "1.4.2");
    EXPECT_EQ (read.unitName, "Studio Zephra");
    EXPECT_EQ (read.portPath, "usb-0000:00:14.0-2");
    EXPECT_EQ (read.date.toMilliseconds(), original.date.toMilliseconds());
    ASSERT_EQ (read.settings.size(), 3u);
    EXPECT_EQ (read.findSetting ("pitchStandard")->value, 1.0);
    EXPECT_EQ (read.findSetting ("pitchSlope")->value, 1.0123);
    EXPECT_EQ (read.findSetting ("calibrating")->value, 0.0);

    ASSERT_TRUE (read.tables.has_value());
    EXPECT_EQ (read.tables->bankCount, 4);
    EXPECT_EQ (read.tables->waveCounts, (std::array<int, 4>{ 2, 2, 4, 4 }));
    EXPECT_EQ (levelZeroTables (*read.tables), unitTables);

    // The restore sends level 0 exactly as read, and seven more levels for each slot.
    const auto restore = tablesToRestore (*read.tables);
    ASSERT_EQ (restore.size(), 4u * unitTableLevels);
    EXPECT_EQ (restore[0].first, UnitTransfer::tableIndex (0, 0, 0));
    EXPECT_EQ (restore[0].second, unitTables.at (0));
    EXPECT_EQ (restore[8].first, UnitTransfer::tableIndex (0, 1, 0));
    EXPECT_EQ (restore[16].first, UnitTransfer::tableIndex (1, 1, 0));
    EXPECT_EQ (restore[16].second, unitTables.at (5));

    WavetableSet asSet;
    ASSERT_EQ (openWavetableSetFile (file, asSet), "");
    EXPECT_EQ (asSet.slots[3][3].source.size(), (size_t) unitTableLength);
    EXPECT_EQ (asSet.slots[3][3].sourceTag, wtTagDevice);
    EXPECT_TRUE (asSet.slots[0][2].source.empty());
}

TEST (UnitBackup, SettingsOnlyBackupHasNoTablesAndIsNoSet)
{
    hvntest::TempFolder temp;
    const auto file = temp.dir.getChildFile ("q.hvnbak");
    UnitBackup quorin;
    quorin.model = "quorin";
    quorin.settings = { { "ccEnabled", 0 }, { "followsLevel", 1 }, { "midiChannel", 9 }, { "ccNumber", 71 } };
    ASSERT_EQ (writeUnitBackup (quorin, file), "");

    UnitBackup read;
    ASSERT_EQ (readUnitBackup (file, read), "");
    EXPECT_FALSE (read.tables.has_value());
    EXPECT_EQ (read.findSetting ("ccNumber")->value, 71.0);
    EXPECT_EQ (read.findSetting ("midiChannel")->value, 9.0);

    WavetableSet set;
    EXPECT_NE (openWavetableSetFile (file, set), "");
}

// Each check the reader makes refuses the file with its reason, and leaves the caller's backup
// as it was.
TEST (UnitBackup, DamagedTruncatedAndForeignFilesAreRefusedWithTheReason)
{
    hvntest::TempFolder temp;
    const auto good = temp.dir.getChildFile ("good.hvnbak");
    ASSERT_EQ (writeUnitBackup (zephraBackup(), good), "");
    const auto bytes = fileBytes (good);

    auto truncated = bytes;
    truncated.setSize (bytes.getSize() / 2);

    // A flipped byte inside the stored audio of the first slot fails its CRC.
    auto flipped = bytes;
    static_cast<uint8_t*> (flipped.getData())[200] ^= 0x5a;

    WavetableSet aSet;
    const auto setFile = temp.dir.getChildFile ("a.hvnwt");
    ASSERT_EQ (writeWavetableSet (aSet, setFile), "");

    const auto manifest = [] (const juce::String& body) { return zipOf ({ { "backup.json", body } }); };

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        const char* reason;
    };

    const std::vector<Case> cases{
        { "cut short", truncated, "x.hvnbak is damaged: it is cut short" },
        { "flipped byte", flipped, "x.hvnbak is damaged" },
        { "plain text", hvntest::textBlock ("hello"), "x.hvnbak is not a unit backup" },
        { "empty", {}, "x.hvnbak is not a unit backup" },
        { "a wavetable set", fileBytes (setFile), "x.hvnbak is not a unit backup" },
        { "other format", manifest (R"({"format":"something-else","version":1})"), "x.hvnbak is not a unit backup" },
        { "newer", manifest (R"({"format":"hvn-unit-backup","version":2,"model":"zephra","settings":{}})"),
          "x.hvnbak needs a newer Tool" },
        { "no version", manifest (R"({"format":"hvn-unit-backup","model":"zephra","settings":{}})"),
          "x.hvnbak is damaged: it has no version" },
        { "unknown model", manifest (R"({"format":"hvn-unit-backup","version":1,"model":"toaster","settings":{}})"),
          "it names no unit model this program knows" },
        { "no settings", manifest (R"({"format":"hvn-unit-backup","version":1,"model":"quorin"})"),
          "x.hvnbak is damaged: it holds no settings record" },
        { "text setting",
          manifest (R"({"format":"hvn-unit-backup","version":1,"model":"quorin","settings":{"ccNumber":"74"}})"),
          "the setting ccNumber is not a number" },
        { "tables missing",
          manifest (R"({"format":"hvn-unit-backup","version":1,"model":"zephra","settings":{},"wavetables":true})"),
          "x.hvnbak is damaged: its wavetables can't be read" },
        { "ulmira with tables",
          manifest (R"({"format":"hvn-unit-backup","version":1,"model":"ulmira","settings":{},"wavetables":true})"),
          "only a Zephra holds wavetables" },
        { "too deep", manifest ("{\"format\":\"hvn-unit-backup\",\"a\":" + juce::String::repeatedString ("[", 100000)),
          "x.hvnbak is damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.dir.getChildFile ("x.hvnbak");
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()) || c.data.isEmpty());

        if (c.data.isEmpty())
            file.replaceWithText ("");

        UnitBackup kept;
        kept.model = "kept";
        const auto error = readUnitBackup (file, kept);
        EXPECT_TRUE (error.contains (c.reason)) << error;
        EXPECT_EQ (kept.model, "kept");
    }

    UnitBackup none;
    EXPECT_TRUE (
        readUnitBackup (temp.dir.getChildFile ("missing.hvnbak"), none).startsWith ("Couldn't read missing.hvnbak"));
    EXPECT_TRUE (readUnitBackup (temp.dir, none).startsWith ("Couldn't read"));
}

// The automatic copies live in the data folder the desktop names, stay at the newest per unit,
// and a copy of one unit never pushes out another unit's copies.
TEST (UnitBackup, AutomaticCopiesKeepTheNewestPerUnitInTheUsersDataFolder)
{
    hvntest::PrivateHome home;
    ::unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (automaticBackupFolder(), home.dir.getChildFile (".local/share/Halvane/backups"));

    hvntest::TempFolder data;
    ::setenv ("XDG_DATA_HOME", data.dir.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (automaticBackupFolder(), data.dir.getChildFile ("Halvane/backups"));

    UnitBackup a;
    a.model = "ulmira";
    a.portPath = "usb-0000:00:14.0-3";
    a.settings = { { "pitchStandard", 0 }, { "midiChannel", 3 } };
    UnitBackup b = a;
    b.unitName = "Left rack";
    EXPECT_EQ (unitFileStem (a), "ulmira-usb-0000-00-14.0-3");
    EXPECT_EQ (unitFileStem (b), "Left-rack");

    juce::File first;
    ASSERT_EQ (keepAutomaticCopy (b, "before settings write", &first), "");
    EXPECT_TRUE (first.getFileName().startsWith ("Left-rack-"));
    EXPECT_TRUE (first.getFileName().endsWith ("-before-settings-write.hvnbak"));

    for (int i = 0; i < automaticCopiesPerUnit + 5; ++i)
    {
        a.settings[1].value = i % 16;
        juce::File written;
        ASSERT_EQ (keepAutomaticCopy (a, "before settings write", &written), "");
        ASSERT_TRUE (written.existsAsFile());
    }

    const auto copies = findAutomaticCopies (unitFileStem (a));
    ASSERT_EQ (copies.size(), automaticCopiesPerUnit);
    EXPECT_EQ (findAutomaticCopies ("Left-rack").size(), 1);
    EXPECT_TRUE (first.existsAsFile());

    // The newest is first and holds the last values.
    UnitBackup newest;
    ASSERT_EQ (readUnitBackup (copies[0], newest), "");
    EXPECT_EQ (newest.findSetting ("midiChannel")->value, (double) ((automaticCopiesPerUnit + 4) % 16));

    ::unsetenv ("XDG_DATA_HOME");
}
