#include "CliTestUtil.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <thread>

// write-settings and read-settings run the built halvane-cli against simulated units.
namespace
{
using hvntest::CliRun;

const juce::String threeUnits{ "zephra,ulmira,quorin" };

CliRun runCli (const juce::StringArray& arguments, const juce::File& stateFolder = {})
{
    juce::StringArray environment{ "HVN_SIMULATED_UNITS=" + threeUnits };

    if (stateFolder != juce::File())
        environment.add ("HVN_SIMULATED_STATE=" + stateFolder.getFullPathName());

    return hvntest::runCli (arguments, environment);
}

// Frames sent to a unit, as --trace prints them.
bool sentAnything (const CliRun& run)
{
    return run.err.contains ("\n> ") || run.err.startsWith ("> ");
}
} // namespace

// Every value a unit or the program would refuse is refused before anything is sent, with the
// allowed range; numbers never wrap around and are never clamped.
TEST (CliSettings, RefusesWhatTheUnitWouldRefuseBeforeSendingAnything)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };

    const std::vector<Case> cases{
        { { "write-settings", "ccNumber=32" },
          "ccNumber=32 is out of range: ccNumber on a Quorin takes 1 to 119 except 6, 32, 38 and 96 to 101" },
        { { "write-settings", "ccNumber=0" }, "1 to 119 except" },
        { { "write-settings", "ccNumber=97" }, "1 to 119 except" },
        { { "write-settings", "pitchStandard=1e20" }, "\"1e20\" is not a whole number; pitchStandard takes 0 or 1" },
        { { "write-settings", "pitchStandard=2" },
          "pitchStandard=2 is out of range: pitchStandard on a Zephra takes 0 or 1" },
        { { "write-settings", "pitchSlope=2.5" }, "pitchSlope on a Zephra takes 0.5 to 1.9999" },
        { { "write-settings", "pitchSlope=0.3" }, "pitchSlope on a Zephra takes 0.5 to 1.9999" },
        { { "write-settings", "pitchSlope=inf" }, "\"inf\" is not a number" },
        { { "write-settings", "pitchSlope=0x1p0" }, "\"0x1p0\" is not a number" },
        { { "write-settings", "midiChannel=16" }, "midiChannel on an Ulmira takes 0 to 15" },
        { { "write-settings", "midiChannel=4294967297" }, "midiChannel=4294967297 is out of range" },
        { { "write-settings", "midiChannel=-1" }, "midiChannel=-1 is out of range" },
        { { "write-settings", "ccEnabled=2" }, "\"2\" is not true or false; ccEnabled takes true or false" },
        { { "write-settings", "volume=3" }, "is not FIELD=VALUE with a settings field" },
        { { "--unit", "4294967297", "read-settings" },
          "--unit needs a whole number from 1 to 128, not \"4294967297\"" },
        { { "--unit", "0", "read-settings" }, "--unit needs a whole number from 1 to 128" },
        { { "--unit=-1", "read-settings" }, "--unit needs a whole number from 1 to 128" },
        { { "--unit", "1.5", "read-settings" }, "--unit needs a whole number from 1 to 128" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        juce::StringArray arguments{ "--trace" };
        arguments.addArray (c.arguments);
        const auto run = runCli (arguments);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_FALSE (sentAnything (run)) << run.err;
        EXPECT_TRUE (run.out.isEmpty());
    }

    // A field the chosen unit's record lacks, or one given twice, is found after the unit is
    // known, still before any settings are sent.
    for (const auto& arguments : { juce::StringArray{ "--unit", "2", "write-settings", "midiChannel=3" },
                                   juce::StringArray{ "--unit", "3", "write-settings", "ccNumber=5", "ccNumber=7" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runCli (arguments);
        EXPECT_EQ (run.exitCode, 2) << run.err;
    }
}

// A Quorin holding controller number 32 (refused on every read) is set right by giving every
// field, which writes without reading first; the failed read says how.
TEST (CliSettings, AUnitHoldingARefusedValueIsRepairedByGivingEveryField)
{
    hvntest::TempFolder temp;

    auto run = runCli (juce::StringArray{ "--unit", "3", "write-settings", "ccNumber=7" }, temp.dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto state = temp.dir.getChildFile ("quorin-1.xml");
    ASSERT_TRUE (state.loadFileAsString().contains ("ccNumber=\"7\"")) << state.loadFileAsString();
    ASSERT_TRUE (state.replaceWithText (state.loadFileAsString().replace ("ccNumber=\"7\"", "ccNumber=\"32\"")));

    run = runCli ({ "--unit", "3", "read-settings" }, temp.dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.json["result"].toString(), "noValidReply");

    run = runCli ({ "--unit", "3", "write-settings", "ccNumber=74" }, temp.dir);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("write all of its fields at once; nothing is read first then: halvane-cli "
                                   "write-settings ccEnabled=true followsLevel=true midiChannel=VALUE ccNumber=VALUE"))
        << run.err;

    run = runCli (
        { "--unit", "3", "write-settings", "ccEnabled=true", "followsLevel=false", "midiChannel=2", "ccNumber=74" },
        temp.dir);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["ccNumber"], 74);
    EXPECT_FALSE ((bool) run.json["followsLevel"]);

    run = runCli ({ "--unit", "3", "read-settings" }, temp.dir);
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["midiChannel"], 2);
}

// Two runs at once against one state folder, each changing its own field of the same unit: both
// changes are kept, round after round.
TEST (CliSettings, TwoRunsAtOnceKeepBothChanges)
{
    hvntest::TempFolder temp;
    int lost = 0;

    for (int round = 0; round < 20; ++round)
    {
        const auto channel = round % 15 + 1;
        const auto cc = 10 + round;
        CliRun first, second;
        std::thread other (
            [&] {
                first = runCli ({ "--unit", "3", "write-settings", "midiChannel=" + juce::String (channel) }, temp.dir);
            });
        second = runCli ({ "--unit", "3", "write-settings", "ccNumber=" + juce::String (cc) }, temp.dir);
        other.join();
        ASSERT_EQ (first.exitCode, 0) << first.err;
        ASSERT_EQ (second.exitCode, 0) << second.err;

        const auto read = runCli ({ "--unit", "3", "read-settings" }, temp.dir);
        ASSERT_EQ (read.exitCode, 0) << read.err;
        lost += (int) read.json["midiChannel"] == channel && (int) read.json["ccNumber"] == cc ? 0 : 1;
    }

    EXPECT_EQ (lost, 0) << "rounds of 20 that lost a write";
}
