/*
 * Tests how units get and keep their names. A card's long name yields the USB path the unit sits
 * on, and names are stored per model and path in a JSON file that a second store reads back. Units
 * without a path are numbered by socket order. The CLI, run against simulated units, keeps a name
 * across runs and across unplugging, and puts it into automatic copy file names.
 */
#include "CliTestUtil.h"
#include "DeviceTestSupport.h"
#include "TestUtil.h"

#include "device/UnitNames.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"

#include <gtest/gtest.h>

TEST (UnitNames, UsbPathComesFromTheCardsLongName)
{
    // One card long name and the path expected from it; an empty path stands for a card whose name
    // holds no USB location.
    struct Case
    {
        const char* longName;
        const char* path;
    };

    // The path is the text after the last " at usb-" up to the comma. A hub chain such as 2.4.1
    // stays whole, and an earlier "at" in the name ("Maker at work") does not end the search
    // early.
    const std::vector<Case> cases{
        { "Halvane Zephra at usb-0000:00:14.0-2, full speed", "usb-0000:00:14.0-2" },
        { "Halvane Zephra at usb-0000:00:14.0-2.4.1, high speed", "usb-0000:00:14.0-2.4.1" },
        { "Maker at work at usb-dummy_hcd.0-1, full speed", "usb-dummy_hcd.0-1" },
        { "Virtual MIDI Card 1", "" },
        { "HDA Intel PCH at 0xf7f10000 irq 33", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (usbPathFromCardName (c.longName), c.path) << c.longName;
}

// Names are kept by model and socket, survive a new store reading the file (a restart), are
// cleaned to one short line, and an empty name removes one; a damaged file reads as no names.
TEST (UnitNames, KeptByModelAndSocketAcrossARestart)
{
    hvntest::TempFolder temp;
    const auto file = temp.dir.getChildFile ("names/unit-names.json");

    {
        UnitNames names (file);
        // An empty return means success; the outer spaces go and the newline becomes one space,
        // which the reload below checks as "Left rack".
        EXPECT_EQ (names.setName ("zephra", "usb-1", "  Left\nrack  "), "");
        // A 100-character name is kept, cut to UnitNames::maxNameLength rather than refused.
        EXPECT_EQ (names.setName ("zephra", "usb-2", juce::String::repeatedString ("x", 100)), "");
        EXPECT_EQ (names.setName ("quorin", "usb-1", "Bass"), "");
        // A unit with no path cannot be named, so the setter returns an error text instead of an
        // empty string.
        EXPECT_NE (names.setName ("quorin", "", "Nowhere"), "");
    }

    // A new store over the same file stands for the program starting again.
    UnitNames again (file);
    EXPECT_EQ (again.getName ("zephra", "usb-1"), "Left rack");
    EXPECT_EQ (again.getName ("zephra", "usb-2").length(), UnitNames::maxNameLength);
    EXPECT_EQ (again.getName ("quorin", "usb-1"), "Bass");
    EXPECT_EQ (again.getName ("ulmira", "usb-1"), "");
    EXPECT_EQ (again.getName ("zephra", ""), "");

    // Setting an empty name removes the entry and still counts as success; the other model's entry
    // on the same path survives, as the next two reads show.
    EXPECT_EQ (again.setName ("zephra", "usb-1", ""), "");
    EXPECT_EQ (UnitNames (file).getName ("zephra", "usb-1"), "");
    EXPECT_EQ (UnitNames (file).getName ("quorin", "usb-1"), "Bass");

    // A truncated JSON file reads as no entries, with no error or exception reaching the test.
    file.replaceWithText ("{\"units\": [");
    EXPECT_TRUE (UnitNames (file).getEntries().empty());
}

TEST (UnitNames, UnnamedUnitsAreNumberedByTheirSocket)
{
    // Pairs of USB path and the port key looked up below; one unit has no path at all.
    const std::vector<std::pair<juce::String, juce::String>> units{ { "usb-0000:00:14.0-10", "24-0" },
                                                                    { "usb-0000:00:14.0-2", "28-0" },
                                                                    { "", "20-0" },
                                                                    { "usb-0000:00:14.0-3", "30-0" } };

    // Paths sort naturally, so ...-2 is first, ...-3 second and ...-10 third, although as text
    // "-10" sorts before "-2".
    EXPECT_EQ (unitNumberByPath (units, "28-0"), 1);
    EXPECT_EQ (unitNumberByPath (units, "30-0"), 2);
    EXPECT_EQ (unitNumberByPath (units, "24-0"), 3); // natural order: 2, 3, 10
    EXPECT_EQ (unitNumberByPath (units, "20-0"), 4); // an unknown socket comes last
    // A key not in the list gets 0, which is outside the numbering that starts at 1.
    EXPECT_EQ (unitNumberByPath (units, "99-0"), 0);
}

// A simulated unit keeps its socket through an unplug and a re-plug, and in update mode; the CLI
// lists a name given to it, also in a later run (a restart).
TEST (UnitNames, NameSurvivesARestartAndAReplugIntoTheSameSocket)
{
    {
        VirtualMidiBus bus;
        SimulatedUnit::Options options;
        // Simulated unit number 1 lives on a bus port whose path is "sim-1".
        SimulatedUnit unit (bus, 1, options);
        const auto path = bus.getPortPath (unit.getNormalIdentifier());
        EXPECT_EQ (path, "sim-1");
        unit.unplug();
        unit.plug();
        // Re-plugging and the update-mode identifier both resolve to the same path, so a name
        // stored under it still applies.
        EXPECT_EQ (bus.getPortPath (unit.getIdentifier()), path);
        EXPECT_EQ (bus.getPortPath (unit.getUpdateIdentifier()), path);
    }

    // Two simulated units of the same model, so "--unit 2" picks the one on path sim-2.
    const juce::StringArray environment{ "HVN_SIMULATED_UNITS=zephra,zephra" };
    auto run = hvntest::runCli ({ "--unit", "2", "name", "Right rack" }, environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["path"].toString(), "sim-2");

    run = hvntest::runCli ({ "units" }, environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_EQ (run.json["units"].size(), 2);
    EXPECT_EQ (run.json["units"][0]["path"].toString(), "sim-1");
    EXPECT_EQ (run.json["units"][0]["name"].toString(), "");
    EXPECT_EQ (run.json["units"][1]["name"].toString(), "Right rack");

    // The automatic copies are named after it.
    run = hvntest::runCli ({ "--unit", "2", "write-settings", "pitchStandard=1" }, environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The CLI reports the automatic copy's file path on stderr; the space in the name shows as a
    // dash there.
    EXPECT_TRUE (run.err.contains ("/Right-rack-")) << run.err;

    // An empty name clears it; the reply carries the name now stored.
    run = hvntest::runCli ({ "--unit", "2", "name", "" }, environment);
    EXPECT_EQ (run.json["name"].toString(), "");
}
