/*
 * Tests the find-cycle, import-cycle, unit-tables and set-info commands of the built halvane-cli,
 * along with its behaviour on full disks, pipes and devices, and file names in many scripts or not
 * in UTF-8. Each test builds its inputs in a temporary folder or takes recordings from the test
 * data folder, runs the program through runCli and checks the exit code, standard output, standard
 * error and JSON. Expected values come from the same library calls made in-process:
 * decodeFirstChannel with findCycle, importAudioIntoSlot, buildUnitTables with tableToBytes, and
 * writeWavetableSet. runCliInShell is used where argument bytes must come from the shell.
 */
#include "AudioTestUtil.h"
#include "CliTestUtil.h"
#include "TestUtil.h"

#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>

// These run the built halvane-cli, which sits beside the test program in the build folder.
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// The recordings live in the wavetable subfolder of the folder named by the HVN_TEST_DATA_DIR
// definition.
const juce::File dataFolder = juce::File (HVN_TEST_DATA_DIR).getChildFile ("wavetable");

using hvntest::CliRun;
using hvntest::jsonKeys;
using hvntest::runCli;
using hvntest::sine;

// 24 bits unless asked otherwise; one channel per inner vector.
bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits = 24)
{
    juce::WavAudioFormat wav;
    return hvntest::writeAudio (wav, file, channels, rate, bits);
}

// Decodes only the first channel, as the CLI's import does, so expected cycles come from the same
// samples.
std::vector<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    DecodedAudio decoded;
    decodeFirstChannel (formats, file, decoded);
    return decoded.samples;
}
} // namespace

//==============================================================================
TEST (CliFindCycle, RecordingsGiveTheFindersResultInOrder)
{
    struct Case
    {
        const char* file;
        double pitch;
    };

    // Three recordings with known pitches, in WAV and MP3, covering both decoders.
    for (const auto& c :
         { Case{ "violin_a3.wav", 220.0 }, Case{ "nylon_guitar_a2.wav", 110.0 }, Case{ "flute_a4.mp3", 440.0 } })
    {
        SCOPED_TRACE (c.file);
        const auto file = dataFolder.getChildFile (c.file);
        const auto run = runCli ({ "find-cycle", file.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // The keys and their order are part of the output that scripts rely on.
        EXPECT_EQ (jsonKeys (run.json), "status,start,length,variation,samples,sampleRate");

        // Exactly what the import's decoding and the finder give in-process.
        juce::AudioFormatManager formats;
        registerImportFormats (formats);
        DecodedAudio decoded;
        ASSERT_TRUE (decodeFirstChannel (formats, file, decoded));
        // The expected result runs the finder on exactly the samples the import's decoding gives.
        const auto expected = findCycle (decoded.samples.data(), (int) decoded.samples.size(), decoded.sampleRate);

        EXPECT_EQ ((int) run.json["status"], CycleSearchResult::found);
        EXPECT_NEAR ((double) run.json["start"], expected.start, 1e-6);
        EXPECT_NEAR ((double) run.json["length"], expected.length, 1e-9);
        EXPECT_NEAR ((double) run.json["variation"], expected.variation, 1e-12);
        EXPECT_EQ ((int) run.json["samples"], (int) decoded.samples.size());
        EXPECT_EQ ((double) run.json["sampleRate"], 44100.0);
        // The cycle length gives the pitch: the violin's 220 Hz means about 44100 / 220 ≈ 200.5
        // samples, allowed within 2%.
        EXPECT_NEAR (44100.0 / (double) run.json["length"], c.pitch, c.pitch * 0.02);
        EXPECT_TRUE (run.err.contains ("One cycle of")) << run.err;
    }
}

TEST (CliFindCycle, ReadsTheFirstChannelCappedAndReportsFailuresAsStatus)
{
    hvntest::TempFolder temp;

    // Left a steady 440 Hz tone, right silence: the left one is analysed.
    const auto stereo = temp.dir.getChildFile ("stereo.wav");
    // 440 Hz at 48000 Hz repeats every 48000 / 440 ≈ 109.09 samples, which the left channel must
    // give.
    ASSERT_TRUE (writeWav (stereo, { sine (440.0 / 48000.0, 96000), std::vector<float> (96000, 0.0f) }, 48000.0));
    auto run = runCli ({ "find-cycle", stereo.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["status"], CycleSearchResult::found);
    EXPECT_NEAR ((double) run.json["length"], 48000.0 / 440.0, 0.01);

    // Left silent, right a tone.
    const auto rightOnly = temp.dir.getChildFile ("right.wav");
    ASSERT_TRUE (writeWav (rightOnly, { std::vector<float> (20000, 0.0f), sine (0.01, 20000) }, 48000.0));
    run = runCli ({ "find-cycle", rightOnly.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // A silent result spans the whole file, start 0 and length 20000, even though the right
    // channel holds a tone.
    EXPECT_EQ ((int) run.json["status"], CycleSearchResult::silent);
    EXPECT_EQ ((double) run.json["start"], 0.0);
    EXPECT_EQ ((double) run.json["length"], 20000.0);
    EXPECT_TRUE (run.err.contains ("The source is silent")) << run.err;

    const auto longFile = temp.dir.getChildFile ("long.wav");
    // 600000 samples go in, but only the first 524288 are read, as the samples count shows.
    ASSERT_TRUE (writeWav (longFile, { sine (0.005, 600000) }, 44100.0, 16));
    run = runCli ({ "find-cycle", longFile.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["samples"], 524288);

    const auto oneCycle = temp.dir.getChildFile ("cycle.wav");
    // A single cycle has nothing to repeat against, so the finder can only report
    // noRepeatingCycle.
    ASSERT_TRUE (writeWav (oneCycle, { sine (1.0 / 1024.0, 1024) }, 48000.0));
    run = runCli ({ "find-cycle", oneCycle.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((int) run.json["status"], CycleSearchResult::noRepeatingCycle);
    EXPECT_TRUE (run.err.contains ("No repeating cycle")) << run.err;
}

TEST (CliWavetable, RefusesBadInputAndUsage)
{
    hvntest::TempFolder temp;
    const auto text = temp.dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    const auto missing = temp.dir.getChildFile ("missing.wav").getFullPathName();
    const auto out = temp.dir.getChildFile ("out").getFullPathName();
    const auto cycle = dataFolder.getChildFile ("violin_a3.wav").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String message;
    };

    // Exit code 1 marks a file that can't be decoded or found; 2 marks usage errors found from the
    // arguments alone.
    const std::vector<Case> cases{
        { { "find-cycle", text.getFullPathName() },
          1,
          "Can't decode notes.wav: it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio" },
        { { "find-cycle", temp.dir.getFullPathName() }, 1, ": it is a folder" },
        { { "find-cycle", missing }, 1, "Can't decode missing.wav: there is no such file" },
        { { "import-cycle", missing, "--out", out }, 1, "Can't decode missing.wav: there is no such file" },
        { { "find-cycle" }, 2, "usage: halvane-cli find-cycle AUDIO" },
        { { "find-cycle", cycle, cycle }, 2, "usage:" },
        { { "find-cycle", cycle, "--out", out }, 2, "unknown option --out for find-cycle" },
        { { "import-cycle", text.getFullPathName(), "--out", out },
          1,
          "Can't decode notes.wav: it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio" },
        { { "import-cycle", cycle }, 2, "usage: halvane-cli import-cycle" },
        { { "import-cycle", cycle, "--out" }, 2, "--out needs a value" },
        { { "import-cycle", cycle, "--out", out, "--out", out }, 2, "--out is given twice" },
        { { "import-cycle", cycle, "--out", out, "--normalise" }, 2, "unknown option --normalise" },
        { { "unit-tables", cycle }, 2, "usage: halvane-cli unit-tables" },
        { { "unit-tables", cycle, "--f32", cycle, "--out", out }, 2, "usage:" },
        { { "unit-tables", "--f32", missing, "--out", out },
          1,
          "Couldn't read " + missing + ": there is no such file" },
        { { "set-info" }, 2, "usage: halvane-cli set-info SET.hvnwt" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runCli (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode);
        // On any failure nothing reaches standard output, so a script reading the JSON gets none.
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    // No case, including those with a valid --out, created the output folder.
    EXPECT_FALSE (juce::File (out).exists());

    // --help prints the usage to standard output and exits 0, unlike a usage error.
    for (auto command : { "find-cycle", "import-cycle", "unit-tables", "set-info" })
    {
        const auto run = runCli ({ command, "--help" });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.out.startsWith ("usage: halvane-cli " + juce::String (command))) << run.out;
    }
}

//==============================================================================
TEST (CliImportCycle, WritesTheSlotsCycleAsSaveWavDoes)
{
    hvntest::TempFolder temp;
    const auto source = dataFolder.getChildFile ("violin_a3.wav");
    const auto run = runCli (
        { "import-cycle", source.getFullPathName(), "--out", temp.dir.getChildFile ("violin.aif").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (jsonKeys (run.json), "status,windowStart,windowEnd,samples,sampleRate,out");

    // SAVE WAV always writes .wav.
    const auto written = temp.dir.getChildFile ("violin.wav");
    // The .aif name given is turned into a .wav name, which the JSON reports.
    EXPECT_EQ (run.json["out"].toString(), written.getFullPathName());
    EXPECT_FALSE (temp.dir.getChildFile ("violin.aif").exists());
    // Only the .wav file exists; nothing was written under the .aif name.
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 1);

    WavetableModel model;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    // The same import done in-process, with default options, supplies the window and cycle to
    // compare against.
    ASSERT_EQ (importAudioIntoSlot (model, formats, source, {}), "");
    const auto& slot = model.selectedSlot();
    EXPECT_EQ ((int) run.json["status"], CycleSearchResult::found);
    // The JSON carries the window as a double; narrowing it back to float must give the slot's
    // value exactly.
    EXPECT_EQ ((float) (double) run.json["windowStart"], slot.windowStart);
    EXPECT_EQ ((float) (double) run.json["windowEnd"], slot.windowEnd);
    EXPECT_EQ ((int) run.json["samples"], (int) slot.source.size());

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (written));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // The written cycle is mono, 16-bit, 48 kHz and 1024 samples long, whatever the source's rate.
    ASSERT_EQ (reader->lengthInSamples, 1024);

    juce::AudioBuffer<float> back (1, 1024);
    reader->read (&back, 0, 1024, 0, true, false);

    // 16-bit output is allowed one step of difference from the float cycle.
    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (back.getSample (0, i), slot.cycle[(size_t) i], 1.0f / 32768.0f) << i;
}

TEST (CliImportCycle, PhaseCorrectionAndNormalize)
{
    hvntest::TempFolder temp;
    // One cycle starting at its positive peak, in the left channel of a stereo file.
    const auto source = temp.dir.getChildFile ("peak.wav");
    // The left channel is one 1024-sample cycle at amplitude 0.5 starting at its peak, so sample 0
    // is 0.5 and sample 256 is 0. The right channel holds another tone that must not be read.
    ASSERT_TRUE (writeWav (source, { sine (1.0 / 1024.0, 1024, twoPi / 4.0, 0.5f), sine (0.1, 1024) }, 48000.0));

    struct Case
    {
        juce::StringArray options;
        float first;   // the cycle's first sample
        float quarter; // and the one a quarter further
    };

    // --phase-correction moves the start to the rising zero crossing, giving 0 then 0.5;
    // --normalize scales the peak from 0.5 to 1. Both together give 0 then 1.
    for (const auto& c :
         { Case{ {}, 0.5f, 0.0f }, Case{ { "--phase-correction" }, 0.0f, 0.5f }, Case{ { "--normalize" }, 1.0f, 0.0f },
           Case{ { "--normalize", "--phase-correction" }, 0.0f, 1.0f } })
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        const auto out = temp.dir.getChildFile ("cycle.wav");
        juce::StringArray arguments{ "import-cycle", source.getFullPathName(), "--out", out.getFullPathName() };
        arguments.addArray (c.options);
        const auto run = runCli (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        // The file is one cycle long, so nothing repeats and the window covers the whole source, 0
        // to 1.
        EXPECT_EQ ((int) run.json["status"], CycleSearchResult::noRepeatingCycle);
        EXPECT_EQ ((double) run.json["windowStart"], 0.0);
        EXPECT_EQ ((double) run.json["windowEnd"], 1.0);

        const auto cycle = readAudio (out);
        ASSERT_EQ (cycle.size(), 1024u);
        EXPECT_NEAR (cycle[0], c.first, 1e-3f);
        EXPECT_NEAR (cycle[256], c.quarter, 1e-3f);
    }

    const auto nowhere = temp.dir.getChildFile ("no such folder/cycle.wav");
    const auto run = runCli ({ "import-cycle", source.getFullPathName(), "--out", nowhere.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    // The error names the full output path and the folder that is missing.
    EXPECT_TRUE (run.err.contains ("Couldn't write " + nowhere.getFullPathName() + ": the folder " +
                                   nowhere.getParentDirectory().getFullPathName() + " does not exist"))
        << run.err;
    EXPECT_TRUE (run.out.isEmpty());
}

//==============================================================================
TEST (CliUnitTables, MatchTheEngineForFloatAndWavCycles)
{
    hvntest::TempFolder temp;

    // Harmonics 1 and 7: level 7 keeps only up to harmonic 6.
    std::vector<float> cycle (1024);

    // 0.6 of harmonic 1 plus 0.3 of harmonic 7, so a level that cuts harmonic 7 leaves a pure
    // sine.
    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = 0.6f * (float) std::sin (twoPi * (double) i / 1024.0) +
                   0.3f * (float) std::sin (twoPi * 7.0 * (double) i / 1024.0);

    juce::MemoryOutputStream f32;

    for (auto v : cycle)
        f32.writeFloat (v); // little-endian

    const auto f32File = temp.dir.getChildFile ("cycle.f32");
    ASSERT_TRUE (f32File.replaceWithData (f32.getData(), f32.getDataSize()));

    // A WAV file longer than a cycle: its first 1024 samples count.
    auto longer = cycle;
    // Padding with 0.9 means any sample past 1024 used by mistake would change the tables.
    longer.resize (1500, 0.9f);
    const auto wavFile = temp.dir.getChildFile ("cycle.wav");
    ASSERT_TRUE (writeWav (wavFile, { longer }, 48000.0, 16));
    // The WAV is read back, so its cycle carries the 16-bit rounding the CLI will see; only its
    // first 1024 samples are kept.
    auto wavCycle = readAudio (wavFile);
    wavCycle.resize (1024);

    struct Case
    {
        juce::StringArray input;
        std::vector<float> cycle;
        const char* folder;
    };

    for (const auto& c : { Case{ { "--f32", f32File.getFullPathName() }, cycle, "from f32" },
                           Case{ { wavFile.getFullPathName() }, wavCycle, "from wav" } })
    {
        SCOPED_TRACE (c.folder);
        const auto folder = temp.dir.getChildFile (c.folder);
        juce::StringArray arguments{ "unit-tables" };
        arguments.addArray (c.input);
        arguments.addArray ({ "--out", folder.getFullPathName() });
        const auto run = runCli (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (jsonKeys (run.json), "out,files");
        EXPECT_EQ (run.json["out"].toString(), folder.getFullPathName());
        // One file per level; each is compared against buildUnitTables below.
        EXPECT_EQ (run.json["files"].size(), 8);

        const auto tables = buildUnitTables (c.cycle);

        for (int level = 0; level < unitTableLevels; ++level)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (folder.getChildFile ("level" + juce::String (level) + ".bin").loadFileAsData (bytes));
            // 2048 bytes hold 1024 values of two bytes each.
            ASSERT_EQ (bytes.getSize(), 2048u);
            EXPECT_EQ (std::vector<uint8_t> ((const uint8_t*) bytes.getData(), (const uint8_t*) bytes.getData() + 2048),
                       tableToBytes (tables[(size_t) level]))
                << "level " << level;
        }
    }

    // Level 7 of the float cycle holds the fundamental only: a sine spanning 0..65535.
    juce::MemoryBlock level7;
    ASSERT_TRUE (temp.dir.getChildFile ("from f32/level7.bin").loadFileAsData (level7));
    const auto* b = (const uint8_t*) level7.getData();
    // Values are stored low byte first. Index 256 is a quarter into the cycle, where the sine
    // peaks at 65535; index 768 is its trough at 0.
    EXPECT_EQ (b[2 * 256] | (b[2 * 256 + 1] << 8), 65535);
    EXPECT_EQ (b[2 * 768] | (b[2 * 768 + 1] << 8), 0);
}

TEST (CliUnitTables, RefusesUnusableCyclesAndReplacesNothingOnFailure)
{
    hvntest::TempFolder temp;
    const auto out = temp.dir.getChildFile ("tables");

    const auto shortWav = temp.dir.getChildFile ("short.wav");
    // 1000 samples are fewer than the 1024 a cycle needs.
    ASSERT_TRUE (writeWav (shortWav, { sine (0.01, 1000) }, 48000.0));

    const auto odd = temp.dir.getChildFile ("odd.f32");
    // A raw float cycle must be exactly 4096 bytes, 1024 floats; 4095 is refused.
    odd.replaceWithData (std::vector<char> (4095, 0).data(), 4095);

    std::vector<float> withNan (1024, 0.0f);
    // The NaN at index 7 must be reported by that index.
    withNan[7] = std::nanf ("");
    const auto nan = temp.dir.getChildFile ("nan.f32");
    nan.replaceWithData (withNan.data(), 4096);

    struct Case
    {
        juce::StringArray input;
        const char* message;
    };

    for (const auto& c : { Case{ { shortWav.getFullPathName() }, "short.wav holds 1000 samples; a cycle needs 1024" },
                           Case{ { "--f32", odd.getFullPathName() }, "odd.f32 holds 4095 bytes, not 4096" },
                           Case{ { "--f32", nan.getFullPathName() }, "Value 7 of nan.f32 is not a finite number" } })
    {
        SCOPED_TRACE (c.message);
        juce::StringArray arguments{ "unit-tables" };
        arguments.addArray (c.input);
        arguments.addArray ({ "--out", out.getFullPathName() });
        const auto run = runCli (arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_TRUE (run.out.isEmpty());
    }

    // A refused input leaves no output folder behind.
    EXPECT_FALSE (out.exists());

    // A folder where level3.bin belongs: none of the old tables is replaced.
    ASSERT_TRUE (out.getChildFile ("level3.bin/keep").create());
    ASSERT_TRUE (out.getChildFile ("level0.bin").replaceWithText ("old"));
    std::vector<float> zeros (1024, 0.0f);
    const auto f32 = temp.dir.getChildFile ("zeros.f32");
    f32.replaceWithData (zeros.data(), 4096);
    const auto run = runCli ({ "unit-tables", "--f32", f32.getFullPathName(), "--out", out.getFullPathName() });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.err.contains ("level3.bin")) << run.err;
    EXPECT_EQ (out.getChildFile ("level0.bin").loadFileAsString(), "old");
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

//==============================================================================
TEST (CliSetInfo, ListsAllSixteenSlotsBankMajor)
{
    hvntest::TempFolder temp;
    WavetableSet set;
    // Banks 0 to 3 hold differing wave counts, and the slot at bank 2, wave 3 stays empty, so 15
    // of the 16 slots carry audio.
    set.bankCount = 3;
    set.waveCounts = { 4, 2, 3, 1 };

    for (int bank = 0; bank < 4; ++bank)
    {
        for (int wave = 0; wave < 4; ++wave)
        {
            if (bank == 2 && wave == 3)
                continue; // no audio

            auto& s = set.slots[(size_t) bank][(size_t) wave];
            // Each slot's length, 100 + bank * 4 + wave, is unique, so "samples" shows which slot
            // a JSON entry came from.
            s.source = sine (0.01, 100 + bank * 4 + wave);
            // Wave 0 of each bank keeps a rate of 0, so the output must print it as stored rather
            // than fill one in.
            s.sourceRate = wave == 0 ? 0.0 : 44100.0;
            s.windowStart = 0.125f * (float) wave;
            s.windowEnd = 0.55f + 0.1f * (float) bank;
            // Bank 1's tag holds quotes and non-ASCII UTF-8, which the JSON must escape and carry
            // back unchanged.
            s.sourceTag = bank == 1 ? juce::String::fromUTF8 ("/home/x/\"\xc3\xa9t\xc3\xa9\".wav") : wtTagFactory;
            s.changedHere = (bank + wave) % 2 == 1;
        }
    }

    const auto file = temp.dir.getChildFile ("my set.hvnwt");
    ASSERT_EQ (writeWavetableSet (set, file), "");

    const auto run = runCli ({ "set-info", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The start of the output is checked byte for byte; the float 0.55 is printed as its double
    // value, 0.550000011920929.
    EXPECT_TRUE (run.out.startsWith (
        R"({"error":"","version1":false,"bankCount":3,"waveCounts":[4,2,3,1],"slots":[{"bank":0,"wave":0,"sampleRate":0.0,"windowStart":0.0,"windowEnd":0.550000011920929,)"))
        << run.out;

    const auto* slots = run.json["slots"].getArray();
    ASSERT_NE (slots, nullptr);
    ASSERT_EQ (slots->size(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto& o = slots->getReference (i);
        const auto& s = set.slots[(size_t) (i / 4)][(size_t) (i % 4)];
        SCOPED_TRACE (i);
        EXPECT_EQ (jsonKeys (o), "bank,wave,sampleRate,windowStart,windowEnd,source,touched,samples");
        EXPECT_EQ ((int) o["bank"], i / 4);
        EXPECT_EQ ((int) o["wave"], i % 4);
        EXPECT_EQ ((double) o["sampleRate"], s.sourceRate);
        EXPECT_EQ ((float) (double) o["windowStart"], s.windowStart);
        EXPECT_EQ ((float) (double) o["windowEnd"], s.windowEnd);
        EXPECT_EQ (o["source"].toString(), s.sourceTag);
        EXPECT_EQ ((bool) o["touched"], s.changedHere);
        EXPECT_EQ ((int) o["samples"], (int) s.source.size());
    }

    EXPECT_TRUE (run.err.contains ("15 of 16 slots with audio")) << run.err;
}

TEST (CliSetInfo, Version1AndErrors)
{
    hvntest::TempFolder temp;

    // Builds a .hvnwt zip holding only manifest.json with the given text, to feed set-info
    // manifests the writer can't make.
    auto setWithManifest = [&temp] (const juce::String& name, const juce::String& json)
    {
        const auto file = temp.dir.getChildFile (name);
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 9,
                          "manifest.json", juce::Time::getCurrentTime());
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    };

    // A version 1 manifest with bankCount 9 and two slots in bank 1. It is reported as 4 banks of
    // 2 waves, and slots[5] is bank 1, wave 1 (1 * 4 + 1).
    const auto old = setWithManifest (
        "old.hvnwt",
        R"({"format":"hvn-wavetable-set","version":1,"bankCount":9,"slots":[{"bank":1,"wave":1,"source":"@device"},{"bank":1,"wave":2}]})");
    auto run = runCli ({ "set-info", old.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ ((bool) run.json["version1"], true);
    EXPECT_EQ ((int) run.json["bankCount"], 4);
    EXPECT_EQ (juce::JSON::toString (run.json["waveCounts"], true), "[2, 2, 2, 2]");
    EXPECT_EQ (run.json["slots"][5]["source"].toString(), "@device");
    EXPECT_EQ (run.json["slots"][6]["source"].toString(), "");

    struct Case
    {
        juce::File file;
        juce::String error;
    };

    const auto text = temp.dir.getChildFile ("notes.hvnwt");
    text.replaceWithText ("hello");

    // Unreadable sets still print JSON, with the error and all 16 slots, besides naming the error
    // on standard error.
    for (const auto& c :
         { Case{ text, "notes.hvnwt is not a wavetable set" },
           Case{ temp.dir.getChildFile ("gone.hvnwt"), "Couldn't read gone.hvnwt: there is no such file" },
           Case{ setWithManifest ("new.hvnwt", R"({"format":"hvn-wavetable-set","version":3})"),
                 "new.hvnwt needs a newer Tool" } })
    {
        SCOPED_TRACE (c.error);
        run = runCli ({ "set-info", c.file.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.json["error"].toString(), c.error);
        EXPECT_EQ (run.json["slots"].size(), 16);
        EXPECT_TRUE (run.err.contains (c.error)) << run.err;
    }
}

//==============================================================================
// A disk that fills after the output opened: each writer exits 1 with "Couldn't write", and
// the files already there are as they were.
TEST (CliWrites, AFullDiskKeepsTheOldFilesAndExitsOne)
{
    hvntest::TempFolder temp;
    const auto cycleWav = temp.dir.getChildFile ("cycle.wav");
    ASSERT_TRUE (cycleWav.replaceWithText ("the old cycle"));
    const auto tables = temp.dir.getChildFile ("tables");
    ASSERT_TRUE (tables.createDirectory());

    // Eight old tables that a failed run must leave as they are.
    for (int level = 0; level < 8; ++level)
        ASSERT_TRUE (tables.getChildFile ("level" + juce::String (level) + ".bin")
                         .replaceWithText ("old " + juce::String (level)));

    std::vector<float> ramp (1024);

    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i / 1024.0f - 0.5f;

    const auto f32 = temp.dir.getChildFile ("ramp.f32");
    ASSERT_TRUE (f32.replaceWithData (ramp.data(), 4096));
    const auto source = dataFolder.getChildFile ("violin_a3.wav");

    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
    };

    // The message the CLI gives when writing past the file-size limit fails.
    const juce::String tooLarge (": the file would be larger than the system allows");

    for (const auto& c : { Case{ { "import-cycle", source.getFullPathName(), "--out", cycleWav.getFullPathName() },
                                 "Couldn't write " + cycleWav.getFullPathName() + tooLarge },
                           Case{ { "unit-tables", "--f32", f32.getFullPathName(), "--out", tables.getFullPathName() },
                                 "Couldn't write level0.bin" + tooLarge } })
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runCli (c.arguments, {}, 2); // room for 1024 bytes a file
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
        EXPECT_FALSE (run.err.contains ("Wrote")) << run.err;
        EXPECT_TRUE (run.out.isEmpty());
    }

    // The old cycle survives, and the folder holds only cycle.wav and ramp.f32, with no partial
    // file left.
    EXPECT_EQ (cycleWav.loadFileAsString(), "the old cycle");
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 2);

    for (int level = 0; level < 8; ++level)
        EXPECT_EQ (tables.getChildFile ("level" + juce::String (level) + ".bin").loadFileAsString(),
                   "old " + juce::String (level));

    EXPECT_EQ (tables.getNumberOfChildFiles (juce::File::findFiles), 8);
}

// Pipes and devices are refused at once rather than waited on or read for ever.
TEST (CliWavetable, PipesAndDevicesAreRefusedAtOnce)
{
    hvntest::TempFolder temp;
    const auto pipe = temp.dir.getChildFile ("pipe.hvnfw");
    // A named pipe would block a reader until something writes to it, so it must be refused before
    // opening.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto out = temp.dir.getChildFile ("out").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
    };

    // fw-info, set-info and find-cycle name the file by its name alone; unit-tables --f32 gives
    // the full path.
    for (const auto& c :
         { Case{ { "fw-info", pipe.getFullPathName() }, "Couldn't read pipe.hvnfw: it is a pipe." },
           Case{ { "fw-info", "/dev/zero" }, "Couldn't read zero: it is a device." },
           Case{ { "set-info", pipe.getFullPathName() }, "Couldn't read pipe.hvnfw: it is a pipe" },
           Case{ { "set-info", "/dev/zero" }, "Couldn't read zero: it is a device" },
           Case{ { "find-cycle", pipe.getFullPathName() }, "Can't decode pipe.hvnfw: it is a pipe" },
           Case{ { "find-cycle", "/dev/zero" }, "Can't decode zero: it is a device" },
           Case{ { "unit-tables", "--f32", "/dev/zero", "--out", out }, "Couldn't read /dev/zero: it is a device" },
           Case{ { "unit-tables", "--f32", pipe.getFullPathName(), "--out", out },
                 "Couldn't read " + pipe.getFullPathName() + ": it is a pipe" } })
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runCli (c.arguments);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    // The refused unit-tables runs made no output folder.
    EXPECT_FALSE (juce::File (out).exists());
}

//==============================================================================
namespace
{
// Names in several scripts, written as UTF-8 bytes: Latin with diacritics, Cyrillic, Greek, CJK,
// Arabic, an emoji beyond the first plane, and a decomposed accent (e + combining acute).
const char* const scriptNames[] = { "M\xc3\xbcll Gr\xc3\xbc\xc3\x9f"
                                    "e",
                                    "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba",
                                    "\xce\xa6\xce\xbb\xce\xac\xce\xbf\xcf\x85\xcf\x84\xce\xbf",
                                    "\xe9\x9f\xb3\xe8\x89\xb2",
                                    "\xd8\xb5\xd9\x88\xd8\xaa",
                                    "\xf0\x9f\x8e\xbb take",
                                    "e\xcc\x81t\xc3\xa9" };

// The names of a folder's entries, as the file system holds them.
juce::StringArray namesIn (const juce::File& folder)
{
    // Sorted case-sensitively, so listings compare regardless of the order the file system
    // returns.
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
} // namespace

// Arguments are UTF-8: a file is found under its name, and a file written is written under
// exactly the name given, whatever the script.
TEST (CliFileNames, NamesInEveryScriptNameTheFileGiven)
{
    hvntest::TempFolder temp;
    const auto state = temp.dir.getChildFile ("state");
    state.createDirectory();

    for (const auto* bytes : scriptNames)
    {
        const auto name = juce::String::fromUTF8 (bytes);
        SCOPED_TRACE (bytes);
        // Each script gets a fresh folder named after the entries already there: the first gets
        // f1, since state is there already.
        const auto folder = temp.dir.getChildFile ("f" + juce::String (namesIn (temp.dir).size()));
        ASSERT_TRUE (folder.createDirectory());
        const auto source = folder.getChildFile (name + ".wav");
        ASSERT_TRUE (writeWav (source, { sine (440.0 / 48000.0, 48000) }, 48000.0));

        auto run = runCli ({ "find-cycle", source.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        run = runCli ({ "import-cycle", source.getFullPathName(), "--out",
                        folder.getChildFile (name + " cycle.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.json["out"].toString(), folder.getChildFile (name + " cycle.wav").getFullPathName());

        run = runCli ({ "unit-tables", folder.getChildFile (name + " cycle.wav").getFullPathName(), "--out",
                        folder.getChildFile (name + " tables").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        WavetableSet set;
        set.slots[0][0].source = sine (0.01, 1024);
        set.slots[0][0].sourceTag = source.getFullPathName();
        ASSERT_EQ (writeWavetableSet (set, folder.getChildFile (name + ".hvnwt")), "");
        run = runCli ({ "set-info", folder.getChildFile (name + ".hvnwt").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.json["slots"][0]["source"].toString(), source.getFullPathName());
        EXPECT_TRUE (run.err.startsWith (name + ".hvnwt: ")) << run.err;

        // read-set reads a simulated Zephra and writes the set under the given name, with .hvnwt
        // added.
        run = hvntest::runCli ({ "read-set", folder.getChildFile (name + " read").getFullPathName() },
                               { "HVN_SIMULATED_UNITS=zephra", "HVN_SIMULATED_STATE=" + state.getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.err;

        juce::StringArray expected;
        // Exactly these five entries, and no copy under any other spelling of the name.
        expected.addArray (juce::StringArray{ name + " cycle.wav", name + " read.hvnwt", name + " tables",
                                              name + ".hvnwt", name + ".wav" });
        expected.sort (false);
        EXPECT_EQ (namesIn (folder), expected);
    }
}

namespace
{
// Runs halvane-cli in folder through the shell, whose printf makes argument bytes that no
// juce::String holds. Standard error and output come together.
CliRun runCliInShell (const juce::File& folder, const juce::String& arguments)
{
    CliRun run;
    const auto program =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("halvane-cli");
    juce::ChildProcess process;

    // The program path is $0 and the folder $1. The argument text is pasted into the script, so
    // its printf calls produce raw bytes, and 2>&1 merges both streams.
    if (!process.start ({ "/bin/sh", "-c", "cd \"$1\" && exec \"$0\" " + arguments + " 2>&1", program.getFullPathName(),
                          folder.getFullPathName() },
                        juce::ChildProcess::wantStdOut))
        return run;

    // Both streams come back together in err; out stays empty.
    run.err = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}
} // namespace

// Bytes that are not UTF-8 name no file the program can open or write: they are refused, never
// read as Latin-1 (which names another file).
TEST (CliFileNames, ArgumentsThatAreNotUtf8AreRefused)
{
    hvntest::TempFolder temp;
    const auto source = temp.dir.getChildFile ("a.wav");
    ASSERT_TRUE (writeWav (source, { sine (440.0 / 48000.0, 48000) }, 48000.0));

    struct Case
    {
        const char* arguments;
        const char* message;
    };

    // Latin-1, a lone continuation byte, an overlong slash, a surrogate, past U+10FFFF, cut short.
    const Case cases[] = {
        { "find-cycle \"$(printf 'M\\374ll.wav')\"", "Argument 2 is not valid UTF-8: \"M\\xFCll.wav\"" },
        { "import-cycle a.wav --out \"$(printf 'Gr\\374\\337e.wav')\"",
          "Argument 4 is not valid UTF-8: \"Gr\\xFC\\xDFe.wav\"" },
        { "set-info \"$(printf '\\200.hvnwt')\"", "Argument 2 is not valid UTF-8: \"\\x80.hvnwt\"" },
        { "find-cycle \"$(printf '..\\300\\257a.wav')\"", "Argument 2 is not valid UTF-8" },
        { "find-cycle \"$(printf '\\355\\240\\200.wav')\"", "Argument 2 is not valid UTF-8" },
        { "find-cycle \"$(printf '\\364\\220\\200\\200.wav')\"", "Argument 2 is not valid UTF-8" },
        { "unit-tables a.wav --out \"$(printf 'x\\342\\202')\"", "Argument 4 is not valid UTF-8" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto run = runCliInShell (temp.dir, c.arguments);
        EXPECT_EQ (run.exitCode, 2) << run.err;
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;
    }

    // Nothing was written under any name.
    EXPECT_EQ (namesIn (temp.dir), juce::StringArray ("a.wav"));

    // The same bytes in UTF-8 work.
    const auto run = runCliInShell (temp.dir, "import-cycle a.wav --out \"$(printf 'Gr\\303\\274\\303\\237e.wav')\"");
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (temp.dir
                     .getChildFile (juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                            "e.wav"))
                     .existsAsFile());
}

// A file that is missing says so, and every file that can't be read or made names itself and the
// reason.
TEST (CliFileNames, FilesThatCantBeReadOrMadeSayWhichAndWhy)
{
    hvntest::TempFolder temp;
    const auto missingSet = temp.dir.getChildFile ("no such.hvnwt").getFullPathName();
    const auto missingFirmware = temp.dir.getChildFile ("no such.hvnfw").getFullPathName();
    const auto folder = temp.dir.getChildFile ("folder.hvnfw");
    ASSERT_TRUE (folder.createDirectory());
    const auto notes = temp.dir.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("a file, not a folder"));
    const auto f32 = temp.dir.getChildFile ("zeros.f32");
    ASSERT_TRUE (f32.replaceWithData (std::vector<char> (4096, 0).data(), 4096));

    struct Case
    {
        juce::StringArray arguments;
        juce::String message;
        const char* result; // the JSON's "result", for the commands that print one
    };

    // upload-set and flash also print JSON whose "result" names the failure.
    const Case cases[] = {
        { { "set-info", missingSet }, "Couldn't read no such.hvnwt: there is no such file.", nullptr },
        { { "upload-set", missingSet }, "Couldn't read no such.hvnwt: there is no such file", "invalidSet" },
        { { "fw-info", missingFirmware }, "Couldn't read no such.hvnfw: there is no such file.", nullptr },
        { { "fw-info", folder.getFullPathName() }, "Couldn't read folder.hvnfw: it is a folder.", nullptr },
        { { "flash", missingFirmware }, "Couldn't read no such.hvnfw: there is no such file.", "invalidFile" },
        { { "flash", folder.getFullPathName() }, "Couldn't read folder.hvnfw: it is a folder.", "invalidFile" },
        { { "unit-tables", "--f32", f32.getFullPathName(), "--out", notes.getFullPathName() },
          "Can't make the folder " + notes.getFullPathName() + ": a file of that name is there",
          nullptr },
        { { "unit-tables", "--f32", f32.getFullPathName(), "--out", notes.getChildFile ("a/tables").getFullPathName() },
          "Can't make the folder " + notes.getChildFile ("a/tables").getFullPathName() + ": " +
              notes.getFullPathName() + " is a file, not a folder",
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        // A simulated Zephra gives upload-set and flash a unit to talk to, so only the file error
        // can stop them.
        const auto run = runCli (c.arguments, { "HVN_SIMULATED_UNITS=zephra" });
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.err.contains (c.message)) << run.err;

        if (c.result != nullptr)
        {
            EXPECT_EQ (run.json["result"].toString(), c.result) << run.out;
        }
    }
}
