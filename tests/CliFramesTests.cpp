/*
 * Tests the import-frames and export-frames commands by running the built halvane-cli through
 * hvntest::runCli and checking its exit code, standard error and JSON. tableFrames makes synthetic
 * frame tables, which are written as WAV or .wt files and imported into .hvnwt sets. The sets are
 * then reopened in-process with openWavetableSetFile or readFrameFile, and their samples are
 * compared with what was written. The export test loads the imported set into a WavetableModel, so
 * the CLI's frames can be checked against framesFromCycles(exportCycles(...)) computed here. It
 * then imports the export again to close the round trip.
 */
#include "AudioTestUtil.h"
#include "CliTestUtil.h"
#include "TestUtil.h"

#include "wavetable/AudioImport.h"
#include "wavetable/FrameFile.h"
#include "wavetable/FrameSpread.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <cmath>

// These run the built halvane-cli, which sits beside the test program in the build folder.
namespace
{
// Phases are computed in double and only the final sample is narrowed to float, so frames differ
// only by float rounding.
constexpr double twoPi = juce::MathConstants<double>::twoPi;

using hvntest::runCli;

// Frame k of a table: a sine with a k-dependent third and seventh harmonic; band-limited well
// below harmonic 512 so that frames of 2048 come back through 1024-sample cycles unchanged.
std::vector<float> tableFrames (int frameSize, int count)
{
    // The size is computed in size_t, so the product frameSize * count is never formed in int.
    std::vector<float> out ((size_t) frameSize * (size_t) count);

    for (int k = 0; k < count; ++k)
        for (int i = 0; i < frameSize; ++i)
        {
            // t runs over [0, 1), so each frame holds one whole period of the fundamental, and
            // harmonics 3 and 7 complete whole periods too: every frame is a seamless cycle.
            const double t = (double) i / frameSize;
            // The third harmonic grows linearly from 0 in frame 0 to 0.3 in the last frame;
            // std::max(1, count - 1) keeps a one-frame table from dividing by zero. The seventh
            // harmonic steps through 0, 0.01, ..., 0.04 with k % 5, e.g. frame 255 of 256 has 0.3
            // and 0.
            out[(size_t) k * (size_t) frameSize + (size_t) i] =
                (float) (0.5 * std::sin (twoPi * t) + 0.3 * k / std::max (1, count - 1) * std::sin (twoPi * 3 * t) +
                         0.01 * (k % 5) * std::sin (twoPi * 7 * t + 1.0));
        }

    return out;
}

// Gives an empty vector when the var is not an array, so a missing JSON key fails the comparison
// instead of crashing the test.
std::vector<int> intsOf (const juce::var& array)
{
    std::vector<int> values;

    if (const auto* a = array.getArray())
        for (const auto& v : *a)
            values.push_back ((int) v);

    return values;
}

// Writes the samples as a mono 32-bit WAV at 44100 Hz with hvntest::writeAudio and hands back the
// same samples.
std::vector<float> wavSamples (const std::vector<float>& samples, const juce::File& file)
{
    juce::WavAudioFormat wav;
    hvntest::writeAudio (wav, file, { samples }, 44100.0, 32);
    return samples;
}
} // namespace

TEST (CliImportFrames, SpreadsBanksAndSingleFramesIntoANewSet)
{
    hvntest::TempFolder temp;
    const auto frames = tableFrames (2048, 256);
    const auto source = temp.dir.getChildFile ("table.wav");
    // The comparison with "" is how success of writeFramesWav is checked throughout this file.
    ASSERT_EQ (writeFramesWav (source, frames, 2048), "");

    const auto setFile = temp.dir.getChildFile ("spread.hvnwt");
    auto run = runCli (
        { "import-frames", source.getFullPathName(), "--spread", "16", "--out", setFile.getFullPathName(), "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["marker"].toString(), "clm");
    EXPECT_EQ ((int) run.json["frameSize"], 2048);
    EXPECT_EQ ((int) run.json["frames"], 256);
    // 16 slots spread over 4 banks of 4 waves, so all four banks are used and each holds four
    // waves.
    EXPECT_EQ ((int) run.json["bankCount"], 4);
    EXPECT_EQ (intsOf (run.json["waveCounts"]), (std::vector<int>{ 4, 4, 4, 4 }));

    const auto* placed = run.json["placed"].getArray();
    ASSERT_NE (placed, nullptr);
    ASSERT_EQ (placed->size(), 16);

    WavetableSet set;
    ASSERT_EQ (openWavetableSetFile (setFile, set), "");
    EXPECT_EQ (set.bankCount, 4);

    for (int i = 0; i < 16; ++i)
    {
        // The spread picks 16 frames evenly over 0..255 and rounds: slot i takes lround(i * 255 /
        // 15) = 17 * i, so slot 1 takes frame 17 and slot 15 takes frame 255.
        const auto frame = (int) std::lround (i * 255.0 / 15.0);
        EXPECT_EQ ((int) placed->getReference (i)["slot"], i);
        EXPECT_EQ ((int) placed->getReference (i)["frame"], frame);

        // Slots are numbered bank-major: slot i sits in bank i / 4, wave i % 4.
        const auto& slot = set.slots[(size_t) i / 4][(size_t) i % 4];
        ASSERT_EQ (slot.source.size(), 2048u);
        EXPECT_EQ (slot.windowStart, 0.0f);
        EXPECT_EQ (slot.windowEnd, 1.0f);
        EXPECT_EQ (slot.rebuild, CycleRebuild::bandLimited);
        EXPECT_EQ (slot.sourceTag, source.getFullPathName());

        // The set stores 24-bit audio.
        for (int j = 0; j < 2048; j += 31)
            ASSERT_NEAR (slot.source[(size_t) j], frames[(size_t) frame * 2048 + (size_t) j], 1.0 / (1 << 23));
    }

    // Seven frames of a .wt file into bank 3: four evenly spaced ones.
    const auto wt = temp.dir.getChildFile ("seven.wt");
    // Seven frames of 1024 go to bank 3 only. Four picks over frames 0..6 land at 0, 2, 4 and 6,
    // e.g. lround(1 * 6 / 3) = 2 for placed[1]. Bank 3 becomes slots 8 to 11, so placed[3] is slot
    // 11.
    ASSERT_EQ (writeFramesWt (wt, tableFrames (1024, 7), 1024), "");
    run = runCli ({ "import-frames", wt.getFullPathName(), "--bank", "3", "--out",
                    temp.dir.getChildFile ("bank").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["marker"].toString(), "wt");
    EXPECT_EQ ((int) run.json["bankCount"], 3);
    // Banks other than the one asked for keep a single wave, and bankCount reports the highest
    // bank used.
    EXPECT_EQ (intsOf (run.json["waveCounts"]), (std::vector<int>{ 1, 1, 4, 1 }));
    ASSERT_EQ (run.json["placed"].size(), 4);
    EXPECT_EQ ((int) run.json["placed"][3]["slot"], 11);
    EXPECT_EQ ((int) run.json["placed"][1]["frame"], 2);
    // The output name was given without an extension; the command adds .hvnwt.
    EXPECT_TRUE (temp.dir.getChildFile ("bank.hvnwt").existsAsFile());

    // A bank of 64 x 256 without a marker: 256 is preselected, another size may be asked for.
    const auto bank = temp.dir.getChildFile ("bank.wav");
    // 64 frames of 256 make 16384 samples with no frame-size marker, so the size has to be guessed
    // and is reported with the other candidates.
    wavSamples (tableFrames (256, 64), bank);
    run = runCli ({ "import-frames", bank.getFullPathName(), "--frame", "5", "--out",
                    temp.dir.getChildFile ("one.hvnwt").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.json["marker"].toString(), "none");
    EXPECT_EQ ((int) run.json["frameSize"], 256);
    EXPECT_EQ (intsOf (run.json["candidateSizes"]), (std::vector<int>{ 256, 512, 1024, 2048, 4096 }));
    EXPECT_EQ ((int) run.json["placed"][0]["slot"], 0);
    EXPECT_EQ ((int) run.json["placed"][0]["frame"], 5);

    // The same 16384 samples read at 512 make 32 frames, so frame 31 is the last one that can be
    // asked for.
    run = runCli ({ "import-frames", bank.getFullPathName(), "--frame-size", "512", "--frame", "31", "--out",
                    temp.dir.getChildFile ("two.hvnwt").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["frames"], 32);
}

TEST (CliImportFrames, RefusesWhatIsNoWavetableAndBadArguments)
{
    hvntest::TempFolder temp;
    const auto tone = temp.dir.getChildFile ("tone.wav");
    // A plain tone with no frame marker, which import-frames has to refuse as no wavetable.
    wavSamples (hvntest::sine (0.01, 44100), tone);
    const auto table = temp.dir.getChildFile ("table.wt");
    ASSERT_EQ (writeFramesWt (table, tableFrames (256, 8), 256), "");
    const auto out = temp.dir.getChildFile ("out.hvnwt").getFullPathName();

    auto run = runCli ({ "import-frames", tone.getFullPathName(), "--spread", "16", "--out", out });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("tone.wav is no wavetable")) << run.err;

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    // Exit code 2 marks usage errors, found from the arguments alone; 1 marks arguments that clash
    // with the file. Here the .wt table holds 8 frames of 256, so --frame 8 and --frame-size 512
    // fail against its contents.
    const std::vector<Case> cases{
        { { "--out", out }, 2, "usage" },
        { { "--spread", "16", "--frame", "2", "--out", out }, 2, "usage" },
        { { "--spread", "8", "--out", out }, 2, "--spread takes 16" },
        { { "--bank", "5", "--out", out }, 2, "--bank 1 to 4" },
        { { "--frame", "8", "--out", out }, 1, "has frames 0 to 7" },
        { { "--frame-size", "512", "--frame", "0", "--out", out }, 1, "has frames of 256 samples" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray arguments{ "import-frames", table.getFullPathName() };
        arguments.addArray (c.arguments);
        run = runCli (arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << arguments.joinIntoString (" ");
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    // None of the runs, whichever way it failed, left an output file behind.
    EXPECT_FALSE (juce::File (out).exists());
}

// A set out as WAV and .wt, for all slots or one bank; what comes back in is the set's cycles.
TEST (CliExportFrames, WritesTheSetsCyclesAsFramesThatComeBackIn)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    // The formats are needed later to read the exported WAV and .wt files back in.
    registerImportFormats (formats);

    const auto table = temp.dir.getChildFile ("table.wt");
    ASSERT_EQ (writeFramesWt (table, tableFrames (2048, 16), 2048), "");
    const auto setFile = temp.dir.getChildFile ("set.hvnwt");
    // 16 frames spread over 16 slots, so each frame lands in its own slot.
    ASSERT_EQ (
        runCli ({ "import-frames", table.getFullPathName(), "--spread", "16", "--out", setFile.getFullPathName() })
            .exitCode,
        0);

    WavetableSet set;
    ASSERT_EQ (openWavetableSetFile (setFile, set), "");
    WavetableModel model;
    // The model's cycles are what export-frames is expected to write, so the expected frames come
    // from this model.
    model.applySet (std::move (set));

    struct Case
    {
        const char* name;
        juce::StringArray extra;
        int frameSize;
        int bank;
    };

    // With no --frame-size the export uses 2048. --bank 2 limits the export to that bank's 4 slots
    // instead of all 16.
    for (const auto& c : { Case{ "all.wav", {}, 2048, 0 }, Case{ "all.wt", { "--frame-size", "1024" }, 1024, 0 },
                           Case{ "bank2.wav", { "--bank", "2", "--frame-size", "4096" }, 4096, 2 } })
    {
        SCOPED_TRACE (c.name);
        const auto out = temp.dir.getChildFile (c.name);
        juce::StringArray arguments{ "export-frames", setFile.getFullPathName(), out.getFullPathName(), "--json" };
        arguments.addArray (c.extra);
        const auto run = runCli (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ ((int) run.json["frameSize"], c.frameSize);
        EXPECT_EQ ((int) run.json["frames"], c.bank > 0 ? 4 : 16);

        FrameFile back;
        ASSERT_EQ (readFrameFile (formats, out, back), FrameReadResult::frames);
        EXPECT_EQ (back.frameSize, c.frameSize);
        // c.bank - 1 turns the case's 0 into -1, for every slot, and the 1-based bank 2 into index
        // 1.
        EXPECT_EQ (back.samples, framesFromCycles (exportCycles (model, c.bank - 1), c.frameSize));
    }

    // Export, then import again: the cycles come back within one 16-bit step.
    const auto again = temp.dir.getChildFile ("again.hvnwt");
    ASSERT_EQ (runCli ({ "import-frames", temp.dir.getChildFile ("all.wav").getFullPathName(), "--spread", "16",
                         "--out", again.getFullPathName() })
                   .exitCode,
               0);
    WavetableSet reopened;
    ASSERT_EQ (openWavetableSetFile (again, reopened), "");
    WavetableModel second;
    second.applySet (std::move (reopened));

    // Each cycle holds 1024 samples; slot i is read at bank i / 4, wave i % 4, as in the set.
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 1024; ++j)
            ASSERT_NEAR (second.slot (i / 4, i % 4).cycle[(size_t) j], model.slot (i / 4, i % 4).cycle[(size_t) j],
                         1.0 / 32768.0);

    // A .flac output, a frame size of 1000 and bank 0 are each refused as usage errors.
    for (const auto& bad : { juce::StringArray{ "out.flac" }, juce::StringArray{ "out.wav", "--frame-size", "1000" },
                             juce::StringArray{ "out.wav", "--bank", "0" } })
    {
        juce::StringArray arguments{ "export-frames", setFile.getFullPathName() };
        arguments.add (temp.dir.getChildFile (bad[0]).getFullPathName());
        // The options after the file name are appended behind the output path, starting at index 1
        // of the case.
        arguments.addArray (bad, 1);
        EXPECT_EQ (runCli (arguments).exitCode, 2) << arguments.joinIntoString (" ");
    }

    const auto missing = runCli ({ "export-frames", temp.dir.getChildFile ("none.hvnwt").getFullPathName(),
                                   temp.dir.getChildFile ("x.wav").getFullPathName() });
    EXPECT_EQ (missing.exitCode, 1);
    // A missing set exits 1 and names only the file, not its folder.
    EXPECT_TRUE (missing.err.contains ("Couldn't read none.hvnwt: there is no such file")) << missing.err;
}
