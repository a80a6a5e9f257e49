/*
 * Tests the wavetable file paths end to end. They cover decoding imported audio (first channel
 * only, a sample cap, error texts), phase correction, normalising, zero-crossing snapping and
 * single-cycle WAV export. The set archive, a zip of per-slot FLAC entries plus a JSON manifest,
 * is written and read back with clamping, a version 1 upgrade and many kinds of damage. Also
 * tested are the built-in factory set and the preview oscillator's phase, gain and table swaps
 * while audio runs on another thread. Reads that could exhaust memory or the stack run in
 * death-test children, so a crash fails only that case; helpers build archives in memory with the
 * framework's zip builder and patch their bytes.
 */
#include "AudioTestUtil.h"
#include "TestUtil.h"

#include "ui/FactorySet.h"
#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableOscSource.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// HVN_TEST_DATA_DIR comes from the build; the wavetable folder holds the recorded instrument
// samples read below.
const juce::File dataFolder = juce::File (HVN_TEST_DATA_DIR).getChildFile ("wavetable");

using hvntest::sine;
using hvntest::writeAudio;

const juce::String dash{ juce::CharPointer_UTF8 (" \xe2\x80\x94 ") };
} // namespace

//==============================================================================
TEST (AudioImport, RegistersTheFiveFormats)
{
    juce::AudioFormatManager formats;
    registerImportFormats (formats);

    // AIFF answers to two extensions, so five formats cover these six.
    for (auto ext : { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (formats.findFormatForFileExtension (ext), nullptr) << ext;
}

TEST (AudioImport, DecodesEveryWritableFormatFirstChannelOnly)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);

    const auto left = sine (220.0 / 44100.0, 44100);
    // The right channel is a constant, so any mixing of channels would show as a large error
    // against the left sine.
    const auto right = std::vector<float> (44100, -0.75f);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int bits;
        float tolerance;
    };

    // Tolerances follow the format: the 24-bit lossless ones within 1e-6, 16-bit AIFF within about
    // one 16-bit step, and lossy Ogg within 0.05. Only Ogg gets 8 in writeAudio's last argument.
    for (const auto& c : { Case{ &wav, "a.wav", 24, 1e-6f }, Case{ &aiff, "a.aiff", 16, 1e-4f },
                           Case{ &flac, "a.flac", 24, 1e-6f }, Case{ &ogg, "a.ogg", 16, 0.05f } })
    {
        const auto file = temp.dir.getChildFile (c.name);
        ASSERT_TRUE (writeAudio (*c.format, file, { left, right }, 44100.0, c.bits, c.format == &ogg ? 8 : 0));

        DecodedAudio decoded;
        ASSERT_TRUE (decodeFirstChannel (formats, file, decoded)) << c.name;
        EXPECT_EQ (decoded.sampleRate, 44100.0);
        ASSERT_GE (decoded.samples.size(), 44100u) << c.name;

        float worst = 0.0f;

        // Only the middle stretch is compared; the first 2000 samples and the tail after 40000 are
        // left out.
        for (size_t i = 2000; i < 40000; ++i)
            worst = std::max (worst, std::abs (decoded.samples[i] - left[i]));

        EXPECT_LT (worst, c.tolerance) << c.name;
    }
}

TEST (AudioImport, DecodesMp3)
{
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    DecodedAudio decoded;
    ASSERT_TRUE (decodeFirstChannel (formats, dataFolder.getChildFile ("flute_a4.mp3"), decoded));
    EXPECT_EQ (decoded.sampleRate, 44100.0);
    EXPECT_GT (decoded.samples.size(), 38000u);

    // The MP3 must decode well enough for the cycle finder to lock onto the note.
    const auto r = findCycle (decoded.samples.data(), (int) decoded.samples.size(), decoded.sampleRate);
    ASSERT_EQ (r.status, CycleSearchResult::found);
    // Pitch is sample rate over cycle length: at 44100 Hz a cycle of about 100.2 samples gives 440
    // Hz, and 1% allows 435.6 to 444.4.
    EXPECT_NEAR (decoded.sampleRate / r.length, 440.0, 440.0 * 0.01);
}

TEST (AudioImport, KeepsAtMostTheCap)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    juce::WavAudioFormat wav;
    const auto file = temp.dir.getChildFile ("long.wav");
    // 600000 samples, longer than the cap, at 48 kHz.
    ASSERT_TRUE (writeAudio (wav, file, { sine (0.01, 600000) }, 48000.0, 16));

    DecodedAudio decoded;
    ASSERT_TRUE (decodeFirstChannel (formats, file, decoded));
    // Decoding stops at 524288 samples, which is 2^19 or about 10.9 s at 48 kHz.
    EXPECT_EQ (decoded.samples.size(), 524288u);
}

TEST (AudioImport, RefusesWhatItCannotDecode)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    const auto junk = temp.dir.getChildFile ("notes.wav");
    junk.replaceWithText ("not audio at all");

    WavetableModel model;
    const auto before = model.selectedSlot().cycle;
    // Undecodable and missing files give distinct messages naming the file, and the import returns
    // the text instead of throwing.
    EXPECT_EQ (importAudioIntoSlot (model, formats, junk, {}),
               "Can't decode notes.wav: it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio");
    EXPECT_EQ (importAudioIntoSlot (model, formats, temp.dir.getChildFile ("missing.flac"), {}),
               "Can't decode missing.flac: there is no such file");
    // A failed import leaves the selected slot's cycle and its changedHere flag as they were.
    EXPECT_EQ (model.selectedSlot().cycle, before);
    EXPECT_FALSE (model.selectedSlot().changedHere);

    // A WAV file with a header and no samples.
    juce::WavAudioFormat wav;
    const auto empty = temp.dir.getChildFile ("empty.wav");
    // A valid header with zero frames decodes to no samples, which the import refuses with its own
    // message.
    ASSERT_TRUE (writeAudio (wav, empty, { std::vector<float>() }, 48000.0, 16));
    EXPECT_EQ (importAudioIntoSlot (model, formats, empty, {}), "Can't decode empty.wav: it holds no samples");
}

TEST (AudioImport, PhaseCorrectionStartsASineAtItsRisingCrossing)
{
    // A single cycle starting at its positive peak moves by a quarter period.
    auto cycle = sine (1.0 / 1024.0, 1024, juce::MathConstants<double>::halfPi);
    const auto original = cycle;
    applyPhaseCorrection (cycle);
    // The rising zero crossing of the cosine sits at sample 768, a quarter period before the peak
    // counting backwards (1024 - 256); correction rotates it to the start.
    EXPECT_EQ (cycle[0], original[768]);
    EXPECT_NEAR (cycle[0], 0.0f, 1e-6f);
    EXPECT_GT (cycle[1], 0.0f);

    // When a higher harmonic is the strongest nothing moves.
    std::vector<float> octave (1024);

    // Weight 0.2 on the fundamental and 0.8 on the second harmonic, so the strongest component is
    // not the fundamental.
    for (int i = 0; i < 1024; ++i)
        octave[(size_t) i] = (float) (0.2 * std::cos (twoPi * i / 1024) + 0.8 * std::sin (twoPi * 2 * i / 1024));

    const auto octaveBefore = octave;
    applyPhaseCorrection (octave);
    EXPECT_EQ (octave, octaveBefore);

    // Three samples are too few to correct; they come back unchanged.
    std::vector<float> tiny{ 0.1f, 0.2f, 0.3f };
    applyPhaseCorrection (tiny);
    EXPECT_EQ (tiny, (std::vector<float>{ 0.1f, 0.2f, 0.3f }));
}

TEST (AudioImport, NormalizeScalesToFullButLeavesNearSilence)
{
    // The peak is 0.25 in magnitude, so every sample is multiplied by 4: -0.25 becomes -1 and 0.1
    // becomes 0.4.
    std::vector<float> loud{ 0.1f, -0.25f, 0.2f };
    normalizeSource (loud);
    EXPECT_FLOAT_EQ (loud[1], -1.0f);
    EXPECT_FLOAT_EQ (loud[0], 0.4f);

    // A peak of 5e-7 counts as near silence; scaling it up would only amplify noise, so the values
    // stay as they are.
    std::vector<float> faint{ 5e-7f, -2e-7f };
    normalizeSource (faint);
    EXPECT_EQ (faint[0], 5e-7f);
}

TEST (AudioImport, ImportsIntoTheSelectedSlotWithOptions)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    juce::WavAudioFormat wav;
    const auto file = temp.dir.getChildFile ("cycle.wav");
    // One 1024-sample cosine cycle at amplitude 0.25, written as 24-bit WAV at 48 kHz.
    ASSERT_TRUE (
        writeAudio (wav, file, { sine (1.0 / 1024.0, 1024, juce::MathConstants<double>::halfPi, 0.25f) }, 48000.0, 24));

    WavetableModel model;
    std::vector<juce::String> reports;
    // Records status texts so the test can check the one report the import makes.
    struct Reports : WavetableModel::Listener
    {
        explicit Reports (std::vector<juce::String>& r) : texts (r) {}
        void wavetableChanged (const WavetableChange&) override {}
        void wavetableStatus (const juce::String& text, StatusKind) override { texts.push_back (text); }
        std::vector<juce::String>& texts;
    } listener (reports);
    model.addListener (&listener);
    // The import writes into the selected slot, here bank 2, wave 3.
    model.selectSlot (2, 3);

    ImportOptions options;
    options.phaseCorrection = true;
    options.normalize = true;
    EXPECT_TRUE (importAudioIntoSlot (model, formats, file, options).isEmpty());

    const auto& s = model.slot (2, 3);
    EXPECT_EQ (s.sourceTag, file.getFullPathName());
    EXPECT_EQ (s.sourceRate, 48000.0);
    ASSERT_EQ (s.source.size(), 1024u);
    // Phase correction moves the rising crossing to sample 0, and normalising lifts the peak from
    // 0.25 to 1.0, a quarter cycle later at sample 256.
    EXPECT_NEAR (s.source[0], 0.0f, 1e-5f);
    EXPECT_NEAR (s.source[256], 1.0f, 1e-5f);
    // A whole-file window: with exactly 1024 samples the cycle equals the source.
    EXPECT_EQ (s.windowStart, 0.0f);
    EXPECT_EQ (s.windowEnd, 1.0f);
    EXPECT_EQ (s.cycle, s.source);
    ASSERT_EQ (reports.size(), 1u);
    // A file of exactly one wavetable frame never goes through the cycle finder.
    EXPECT_EQ (reports[0], "The whole file is one cycle of 1024 samples");
}

TEST (AudioImport, StereoImportKeepsTheLeftChannel)
{
    hvntest::TempFolder temp;
    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    juce::FlacAudioFormat flac;
    const auto file = temp.dir.getChildFile ("stereo.flac");
    // 330 Hz on the left and 97 Hz on the right; the found cycle must match the left.
    const auto left = sine (330.0 / 48000.0, 48000);
    ASSERT_TRUE (writeAudio (flac, file, { left, sine (97.0 / 48000.0, 48000) }, 48000.0, 24));

    WavetableModel model;
    ASSERT_TRUE (importAudioIntoSlot (model, formats, file, {}).isEmpty());
    const auto& s = model.selectedSlot();
    ASSERT_EQ (s.source.size(), left.size());
    EXPECT_NEAR (s.source[1234], left[1234], 1e-6f);
    // The window length in samples must be one period of 330 Hz at 48 kHz, about 145.45 samples.
    EXPECT_NEAR ((s.windowEnd - s.windowStart) * 48000.0, 48000.0 / 330.0, 0.05);
}

TEST (AudioImport, RecordedInstrumentsFindTheirPitch)
{
    // Sampled notes rendered from a General MIDI SoundFont; see tests/data/wavetable/README.md.
    juce::AudioFormatManager formats;
    registerImportFormats (formats);

    struct Case
    {
        const char* file;
        double pitch;
    };

    for (const auto& c :
         { Case{ "violin_a3.wav", 220.0 }, Case{ "nylon_guitar_a2.wav", 110.0 }, Case{ "flute_a4.mp3", 440.0 } })
    {
        DecodedAudio decoded;
        ASSERT_TRUE (decodeFirstChannel (formats, dataFolder.getChildFile (c.file), decoded)) << c.file;
        const auto n = (int) decoded.samples.size();
        const auto r = findCycle (decoded.samples.data(), n, decoded.sampleRate);
        ASSERT_EQ (r.status, CycleSearchResult::found) << c.file;

        // Within a quarter of a semitone: the samples are tuned, but not perfectly.
        EXPECT_NEAR (std::log2 (decoded.sampleRate / r.length / c.pitch) * 12.0, 0.0, 0.25) << c.file;
        // Variation is what the finder reports for how much neighbouring cycles differ; a clean
        // note stays under 0.05.
        EXPECT_LT (r.variation, 0.05) << c.file;

        // The start sits on a rising crossing of the fundamental: the window's first sample
        // is close to the middle of the cycle's range.
        const auto cycle = resampleWindow (decoded.samples, (float) (r.start / n), (float) ((r.start + r.length) / n));
        const auto [lo, hi] = std::minmax_element (cycle.begin(), cycle.end());
        // cycle[0] must lie within half the cycle's range of its midpoint, which holds near a
        // crossing and not near a peak.
        EXPECT_LT (std::abs (cycle[0] - 0.5f * (*lo + *hi)), 0.5f * (*hi - *lo)) << c.file;
    }
}

//==============================================================================
TEST (ZeroCross, SnapsToTheNearestCrossingRisingOrFalling)
{
    // A falling crossing between samples 3 and 4 (at 3.5) and a rising one between 7 and 8 (7.5).
    const std::vector<float> s{ 1, 1, 1, 1, -1, -1, -1, -1, 1, 1, 1, 1 };
    // Positions are fractions of n = 12, so 3.5 / n means halfway between samples 3 and 4.
    const auto n = (float) s.size();

    // From 4 the crossing at 3.5 is 0.5 away and the one at 7.5 is 3.5 away.
    EXPECT_FLOAT_EQ (snapSourceToZeroCrossing (s, 4.0f / n), 3.5f / n);
    // From 6 the crossing at 7.5 is 1.5 away and the one at 3.5 is 2.5 away, so 7.5 wins.
    EXPECT_FLOAT_EQ (snapSourceToZeroCrossing (s, 6.0f / n), 7.5f / n);
    // Both ends of the range snap inward: from 0 the nearest is 3.5, and from 1.0 (position 12)
    // the nearest is 7.5.
    EXPECT_FLOAT_EQ (snapSourceToZeroCrossing (s, 0.0f), 3.5f / n);
    EXPECT_FLOAT_EQ (snapSourceToZeroCrossing (s, 1.0f), 7.5f / n);

    // The raw source counts, not its mean: no crossing leaves the pointer where it is.
    const std::vector<float> flat (10, 0.5f);
    EXPECT_EQ (snapSourceToZeroCrossing (flat, 0.3f), 0.3f);
    // A single sample has no pair to cross between, so the pointer stays.
    EXPECT_EQ (snapSourceToZeroCrossing ({ 0.2f }, 0.3f), 0.3f);
}

TEST (ZeroCross, PointerBetweenTwoCrossingsPrefersTheOneAhead)
{
    // Rising crossing at index 2 (between 2 and 3) and falling crossing at index 6: pointer at
    // index 4 is two from each.
    const std::vector<float> s{ -1, -1, -1, 1, 1, 1, 1, -1, -1, -1 };
    const auto n = (float) s.size();
    EXPECT_FLOAT_EQ (snapSourceToZeroCrossing (s, 4.0f / n), 6.5f / n);

    WavetableModel model;
    SlotFill fill;
    // The fill's slot is left as default, which the later call reads as bank 0, wave 0.
    fill.source = s;
    model.fillSlots ({ std::move (fill) }, model.getLayout());
    // The model's snap works on the slot's stored source and gives the same answer as the free
    // function.
    EXPECT_FLOAT_EQ (model.snapToZeroCrossing (0, 0, 4.0f / n), 6.5f / n);
}

TEST (WavExport, WritesOneCycleMono16Bit48k)
{
    hvntest::TempFolder temp;
    const auto cycle = sine (1.0 / 1024.0, 1024, 0.0, 0.9f);
    const auto chosen = temp.dir.getChildFile ("B2_W1.aif");
    // Whatever extension the user chose, the exported file gets a .wav extension.
    const auto file = cycleWavFileFor (chosen);
    EXPECT_EQ (file.getFileName(), "B2_W1.wav");
    // A large old file at the target: the reader's length check below shows the write replaced it
    // instead of leaving old bytes behind.
    file.replaceWithText (std::string (100000, 'x'));

    ASSERT_TRUE (writeCycleWav (file, cycle));

    juce::AudioFormatManager formats;
    registerImportFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "WAV file");
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // Exactly one cycle, mono, 16 bits, 48 kHz, as the test name states.
    EXPECT_EQ (reader->lengthInSamples, 1024);

    juce::AudioBuffer<float> back (1, 1024);
    reader->read (&back, 0, 1024, 0, true, false);
    // Sample 256 is the sine's peak a quarter cycle in, 0.9 within 16-bit rounding.
    EXPECT_NEAR (back.getSample (0, 256), 0.9f, 1e-4f);

    // A missing folder and an empty cycle both make the export return false.
    EXPECT_FALSE (writeCycleWav (temp.dir.getChildFile ("none/x.wav"), cycle));
    EXPECT_FALSE (writeCycleWav (temp.dir.getChildFile ("empty.wav"), {}));
}

//==============================================================================
namespace
{
// A set with content that round-trips in detail. bankCount is 3 and the wave counts are uneven,
// yet all sixteen slots but one get audio, so slots outside the counts must survive too. Each
// slot's length grows by 997 samples, so entries differ in size; a fixed random seed makes the
// windows reproducible.
WavetableSet sampleSet()
{
    WavetableSet set;
    set.bankCount = 3;
    set.waveCounts = { 4, 2, 3, 1 };
    juce::Random random (9);

    for (int bank = 0; bank < 4; ++bank)
    {
        for (int wave = 0; wave < 4; ++wave)
        {
            if (bank == 2 && wave == 3)
                continue; // one slot without audio

            auto& s = set.slots[(size_t) bank][(size_t) wave];
            auto audio = sine (0.003 * (bank * 4 + wave + 1), 1000 + 997 * (bank * 4 + wave), 0.3, 0.8f);
            // A value close to full scale checks that writing loses no more than 24-bit precision
            // near the top.
            audio[5] = 0.9999f;
            s.source = std::move (audio);
            // Wave 0 of each bank has rate 0 and the others 44100 plus the bank index, so each
            // slot's rate is distinct.
            s.sourceRate = wave == 0 ? 0.0 : 44100.0 + bank;
            s.windowStart = random.nextFloat() * 0.5f;
            s.windowEnd = s.windowStart + random.nextFloat() * 0.5f;
            // Wave 1 carries a non-ASCII path, the others the factory tag; changedHere alternates
            // like a chessboard.
            s.sourceTag = wave == 1 ? juce::String ("/home/someone/Sounds/\xc3\xa9t\xc3\xa9.wav") : wtTagFactory;
            s.changedHere = (bank + wave) % 2 == 0;
        }
    }

    return set;
}

// Returns an empty string when the archive has no manifest entry.
juce::String manifestText (const juce::File& file)
{
    juce::ZipFile zip (file);
    const auto index = zip.getIndexOfFileName ("manifest.json");

    if (index < 0)
        return {};

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    return stream->readEntireStreamAsString();
}

// A set file whose manifest is the given JSON, with no audio entries.
juce::File setWithManifest (const juce::File& folder, const juce::String& name, const juce::String& json)
{
    const auto file = folder.getChildFile (name);
    file.deleteFile(); // the framework's file streams append
    juce::ZipFile::Builder builder;
    // Level 9 deflates the manifest as the writer does; the stream owns a copy of the text (last
    // argument true).
    builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}
} // namespace

TEST (SetFile, RoundTrip)
{
    hvntest::TempFolder temp;
    const auto original = sampleSet();
    const auto file = temp.dir.getChildFile ("My set.hvnwt");
    // The writer returns an empty string on success and a message otherwise.
    ASSERT_EQ (writeWavetableSet (original, file), "");

    WavetableSet back;
    ASSERT_EQ (openWavetableSetFile (file, back), "");
    EXPECT_EQ (back.bankCount, 3);
    EXPECT_EQ (back.waveCounts, original.waveCounts);
    EXPECT_FALSE (back.wasVersion1);

    for (int bank = 0; bank < 4; ++bank)
    {
        for (int wave = 0; wave < 4; ++wave)
        {
            const auto& a = original.slots[(size_t) bank][(size_t) wave];
            const auto& b = back.slots[(size_t) bank][(size_t) wave];
            EXPECT_EQ (a.windowStart, b.windowStart);
            EXPECT_EQ (a.windowEnd, b.windowEnd);
            EXPECT_EQ (a.sourceRate, b.sourceRate);
            EXPECT_EQ (a.sourceTag, b.sourceTag);
            EXPECT_EQ (a.changedHere, b.changedHere);
            ASSERT_EQ (a.source.size(), b.source.size());

            for (size_t i = 0; i < a.source.size(); ++i)
                ASSERT_NEAR (a.source[i], b.source[i], 1.0 / 8388608.0) << bank << " " << wave << " " << i;
        }
    }

    // Entries: audio in bank-major order, stored, then the manifest, deflated.
    juce::ZipFile zip (file);
    // 15 audio entries, since slot (2, 3) has none, plus the manifest.
    ASSERT_EQ (zip.getNumEntries(), 16);
    // Entry names number banks from 1 and waves from 0: bank 0, wave 0 is B1_W0.
    EXPECT_EQ (zip.getEntry (0)->filename, "slots/B1_W0.flac");
    EXPECT_EQ (zip.getEntry (1)->filename, "slots/B1_W1.flac");
    // Entry 14 is the last audio; without B3_W3 the bank-major order skips one name.
    EXPECT_EQ (zip.getEntry (14)->filename, "slots/B4_W3.flac");
    EXPECT_EQ (zip.getEntry (15)->filename, "manifest.json");
    EXPECT_EQ (zip.getIndexOfFileName ("slots/B3_W3.flac"), -1);

    const auto json = juce::JSON::parse (manifestText (file));
    EXPECT_EQ (json["format"].toString(), "hvn-wavetable-set");
    EXPECT_EQ ((int) json["version"], 2);
    const auto* slots = json["slots"].getArray();
    ASSERT_NE (slots, nullptr);
    // The manifest lists all 16 slots, including the one without audio; index 11 is bank 2 × 4 +
    // wave 3.
    ASSERT_EQ (slots->size(), 16);
    EXPECT_FALSE (slots->getReference (11).hasProperty ("audio"));
    EXPECT_EQ (slots->getReference (10)["audio"].toString(), "slots/B3_W2.flac");
    EXPECT_EQ ((int) slots->getReference (11)["bank"], 2);
    EXPECT_EQ ((int) slots->getReference (11)["wave"], 3);

    // Members in order, one per line, two-space indentation.
    const auto text = manifestText (file);
    EXPECT_TRUE (text.startsWith ("{"));
    EXPECT_TRUE (text.contains ("\n  \"format\": \"hvn-wavetable-set\","));
    EXPECT_LT (text.indexOf ("\"format\""), text.indexOf ("\"version\""));
    EXPECT_LT (text.indexOf ("\"bankCount\""), text.indexOf ("\"waveCounts\""));
    EXPECT_LT (text.indexOf ("\"waveCounts\""), text.indexOf ("\"slots\""));
    EXPECT_LT (text.indexOf ("\"windowEnd\""), text.indexOf ("\"source\""));
}

TEST (SetFile, Version1ManifestOpensAsFourByTwo)
{
    hvntest::TempFolder temp;
    // A version 1 manifest. Its grid has two waves per bank, so the entry for wave 2 lies outside
    // it and is not read, while waves 0 and 1 keep their source and touched values.
    const auto file = setWithManifest (temp.dir, "old.hvnwt", R"({
  "format": "hvn-wavetable-set", "version": 1, "bankCount": 4, "waveCounts": [4, 4, 4, 4],
  "slots": [
    { "bank": 0, "wave": 0, "sampleRate": 0.0, "windowStart": 0.0, "windowEnd": 1.0, "source": "@device", "touched": true },
    { "bank": 3, "wave": 1, "sampleRate": 48000.0, "windowStart": 0.25, "windowEnd": 0.5, "source": "a.wav", "touched": false },
    { "bank": 1, "wave": 2, "sampleRate": 0.0, "windowStart": 0.5, "windowEnd": 0.7, "source": "ignored", "touched": true }
  ] })");

    WavetableSet set;
    ASSERT_EQ (openWavetableSetFile (file, set), "");
    EXPECT_TRUE (set.wasVersion1);
    // The stored counts of 4 are replaced by 2 in every bank.
    EXPECT_EQ (set.waveCounts, (std::array<int, 4>{ 2, 2, 2, 2 }));
    EXPECT_EQ (set.slots[0][0].sourceTag, "@device");
    EXPECT_TRUE (set.slots[0][0].changedHere);
    EXPECT_EQ (set.slots[3][1].windowStart, 0.25f);
    EXPECT_TRUE (set.slots[1][2].sourceTag.isEmpty());
    EXPECT_FALSE (set.slots[1][2].changedHere);
}

TEST (SetFile, ClampsCountsWindowsAndSkipsBadSlots)
{
    hvntest::TempFolder temp;
    // Each manifest becomes its own archive, which must open with no error; the clamping happens
    // silently.
    auto open = [&temp] (const juce::String& json)
    {
        WavetableSet set;
        const auto error = openWavetableSetFile (setWithManifest (temp.dir, "s.hvnwt", json), set);
        EXPECT_EQ (error, "");
        return set;
    };

    // bankCount is clamped to 1..4, and a missing one reads as 1. A huge number such as 1e30
    // becomes 4 instead of overflowing.
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"bankCount":9})").bankCount, 4);
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"bankCount":0})").bankCount, 1);
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2})").bankCount, 1);
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"bankCount":1e30})").bankCount, 4);
    // A short array is filled with 4s, extra entries are dropped and each count is clamped: 0 to
    // 1, 7 to 4. A non-array leaves all four at 4.
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"waveCounts":[3]})").waveCounts,
               (std::array<int, 4>{ 3, 4, 4, 4 }));
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"waveCounts":[0, 7, 2, 3, 1]})").waveCounts,
               (std::array<int, 4>{ 1, 4, 2, 3 }));
    EXPECT_EQ (open (R"({"format":"hvn-wavetable-set","version":2,"waveCounts":"many"})").waveCounts,
               (std::array<int, 4>{ 4, 4, 4, 4 }));

    // The first entry has its start after its end, and the second is out of range. The entries
    // tagged "skipped" have a bank or wave outside 0..3, no bank, or are not objects. The last
    // names an empty audio entry.
    const auto set = open (R"({"format":"hvn-wavetable-set","version":2,"slots":[
        {"bank":1,"wave":1,"windowStart":0.8,"windowEnd":0.2,"source":"x","touched":true},
        {"bank":2,"wave":2,"windowStart":-3,"windowEnd":7},
        {"bank":4,"wave":0,"source":"skipped"}, {"bank":-1,"wave":0,"source":"skipped"},
        {"bank":0,"wave":4,"source":"skipped"}, {"wave":1,"source":"skipped"}, 17, "text",
        {"bank":3,"wave":3,"audio":"","source":"no audio"}]})");
    EXPECT_EQ (set.slots[1][1].windowStart, 0.8f);
    // A start past the end pulls the end up to the start, giving an empty window at 0.8.
    EXPECT_EQ (set.slots[1][1].windowEnd, 0.8f);
    // Values outside 0..1 are clamped to the range.
    EXPECT_EQ (set.slots[2][2].windowStart, 0.0f);
    EXPECT_EQ (set.slots[2][2].windowEnd, 1.0f);
    EXPECT_TRUE (set.slots[3][3].source.empty());
    // An empty audio name leaves the slot without samples but keeps its tag.
    EXPECT_EQ (set.slots[3][3].sourceTag, "no audio");

    for (const auto& bank : set.slots)
        for (const auto& s : bank)
            EXPECT_NE (s.sourceTag, "skipped");
}

TEST (SetFile, SlotWithoutAudioOpensSilent)
{
    hvntest::TempFolder temp;
    auto original = sampleSet();
    const auto file = temp.dir.getChildFile ("s.hvnwt");
    ASSERT_EQ (writeWavetableSet (original, file), "");

    WavetableSet set;
    ASSERT_EQ (openWavetableSetFile (file, set), "");
    WavetableModel model;
    model.applySet (std::move (set));
    EXPECT_TRUE (model.slot (2, 3).source.empty());
    // A slot without source audio becomes 1024 samples of silence in the model.
    EXPECT_EQ (model.slot (2, 3).cycle, std::vector<float> (1024, 0.0f));
}

TEST (SetFile, RejectsWhatIsNotASet)
{
    hvntest::TempFolder temp;
    WavetableSet set;
    // A marker value: a failed read must not touch the set, as the last check shows.
    set.bankCount = 3;

    const auto text = temp.dir.getChildFile ("notes.hvnwt");
    text.replaceWithText ("hello");
    EXPECT_EQ (openWavetableSetFile (text, set), "notes.hvnwt is not a wavetable set");
    EXPECT_EQ (openWavetableSetFile (temp.dir.getChildFile ("gone.hvnwt"), set),
               "Couldn't read gone.hvnwt: there is no such file");

    const auto otherFormat = setWithManifest (temp.dir, "other.hvnwt", R"({"format":"something-else","version":2})");
    EXPECT_EQ (openWavetableSetFile (otherFormat, set), "other.hvnwt is not a wavetable set");

    const auto notJson = setWithManifest (temp.dir, "broken.hvnwt", "{ this is not json");
    EXPECT_EQ (openWavetableSetFile (notJson, set), "broken.hvnwt is not a wavetable set");

    const auto newer = setWithManifest (temp.dir, "future.hvnwt", R"({"format":"hvn-wavetable-set","version":3})");
    EXPECT_EQ (openWavetableSetFile (newer, set), "future.hvnwt needs a newer Tool");

    // A null pointer and a zero-length block are both refused, with the factory set named in the
    // message.
    EXPECT_EQ (readWavetableSetFromMemory (nullptr, 0, factorySetName, set), "The factory set is not a wavetable set");
    EXPECT_EQ (readWavetableSetFromMemory ("", 0, factorySetName, set), "The factory set is not a wavetable set");

    // A failed read leaves the set as it was.
    EXPECT_EQ (set.bankCount, 3);
}

TEST (SetFile, FailedWriteLeavesTheOldFileIntact)
{
    hvntest::TempFolder temp;
    const auto set = sampleSet();

    // The temporary file beside a target with a 240-character name has a name longer than
    // the file system allows, so the write fails even for root.
    const auto target = temp.dir.getChildFile (juce::String::repeatedString ("s", 240) + ".hvnwt");
    {
        // Opened directly so that the later count of files starts from this one file.
        juce::FileOutputStream out (target); // replaceWithText itself goes through a temporary file
        ASSERT_TRUE (out.openedOk());
        out << "the old set";
    }

    EXPECT_EQ (writeWavetableSet (set, target), "Couldn't write " + target.getFileName() + ": the name is too long");
    EXPECT_EQ (target.loadFileAsString(), "the old set");
    // The failed write leaves no temporary file beside the target.
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 1);

    const auto nowhere = temp.dir.getChildFile ("no such folder/set.hvnwt");
    EXPECT_EQ (writeWavetableSet (set, nowhere), "Couldn't write set.hvnwt: the folder " +
                                                     nowhere.getParentDirectory().getFullPathName() +
                                                     " does not exist");
    EXPECT_FALSE (nowhere.exists());

    // Replacing a good file works and leaves no temporary file behind.
    const auto good = temp.dir.getChildFile ("good.hvnwt");
    ASSERT_TRUE (good.replaceWithText ("the old set"));
    EXPECT_EQ (writeWavetableSet (set, good), "");
    // The same count with and without hidden files shows that no hidden temporary file is left
    // either.
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles), 2);
    EXPECT_EQ (temp.dir.getNumberOfChildFiles (juce::File::findFiles), 2);
    WavetableSet back;
    EXPECT_EQ (openWavetableSetFile (good, back), "");
}

//==============================================================================
namespace
{
// Builds an archive in memory with a fixed timestamp, so identical entries give identical bytes.
// Level 0 stores entries uncompressed, which lets tests find and patch their bytes.
juce::MemoryBlock zipInMemory (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries, int level = 0)
{
    juce::ZipFile::Builder builder;

    for (const auto& [name, data] : entries)
        builder.addEntry (new juce::MemoryInputStream (data, true), level, name, juce::Time (2024, 0, 1, 0, 0));

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

using hvntest::flacOf;
using hvntest::textBlock;

// The smallest manifest that names audio: slot (0, 0) and its FLAC entry.
const juce::String oneSlotManifest{
    R"({"format":"hvn-wavetable-set","version":2,"slots":[{"bank":0,"wave":0,"audio":"slots/B1_W0.flac"}]})"
};

// For a death test's child: reads the set, optionally with only 512 MB of address space to
// spare, and exits with 0 when the error is the expected one and slot B1 · W0 has audioLength
// samples (or audioLength is negative), else with 1.
[[noreturn]] void readInChild (const juce::MemoryBlock& data, const juce::String& name,
                               const juce::String& expectedError, int audioLength, bool littleMemory)
{
    if (littleMemory)
    {
        const auto statm = juce::File ("/proc/self/statm").loadFileAsString();
        // The first number in /proc/self/statm is the process's current size in pages; adding 512
        // MB caps the address space just above it. A multi-gigabyte reservation then fails in the
        // child.
        const auto room = (rlim_t) statm.getLargeIntValue() * (rlim_t) getpagesize() + ((rlim_t) 512 << 20);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = room;
        // The limit applies only to this child process, so the test runner keeps its own address
        // space.
        setrlimit (RLIMIT_AS, &limit);
    }

    WavetableSet set;
    const auto error = readWavetableSetFromMemory (data.getData(), data.getSize(), name, set);
    const bool audioOk = audioLength < 0 || (int) set.slots[0][0].source.size() == audioLength;
    if (error != expectedError || !audioOk)
        std::fprintf (stderr, "read: \"%s\", %d samples\n", error.toRawUTF8(), (int) set.slots[0][0].source.size());

    // _Exit ends the child at once with the result code, without running destructors or exit
    // handlers inherited from the test process.
    std::_Exit (error == expectedError && audioOk ? 0 : 1);
}
} // namespace

// A damaged archive may claim any size for an entry. The reader once reserved what an entry
// claimed before reading it: 4 GB for this one, which ends the program where memory is short.
// The child process below has little address space to spare, as such a machine would.
TEST (SetFileDeathTest, EntrySizeClaimedByTheArchiveIsNotReserved)
{
    // The threadsafe style re-runs the test binary for the child instead of forking this process
    // mid-run.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    auto data = zipInMemory (
        { { "slots/B1_W0.flac", flacOf (sine (0.01, 300)) }, { "manifest.json", textBlock (oneSlotManifest) } });

    // The central directory entry of the FLAC file: its compressed and uncompressed sizes.
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    bool patched = false;

    // The scan needs room for the 46-byte central directory header plus the 16-character name that
    // follows it.
    for (size_t i = 0; i + 46 + 16 <= data.getSize(); ++i)
    {
        // A central directory header whose file name, at offset 46, is the FLAC entry.
        if (std::memcmp (bytes + i, "PK\x01\x02", 4) == 0 && std::memcmp (bytes + i + 46, "slots/B1_W0.flac", 16) == 0)
        {
            // Bytes 20 to 27 of a central directory header hold the compressed and uncompressed
            // sizes. The pattern writes 0xFFFFFFF0 little-endian into each, claiming about 4 GB.
            for (size_t k = 20; k < 28; ++k)
                bytes[i + k] = k % 4 == 0 ? 0xF0 : 0xFF;

            patched = true;
        }
    }

    ASSERT_TRUE (patched);

    // What the entry then holds no longer matches its checksum: the set is damaged, and says so.
    EXPECT_EXIT (
        readInChild (data, "lying.hvnwt", "lying.hvnwt is damaged: the audio of B1 W0 fails its checksum", -1, true),
        ::testing::ExitedWithCode (0), "");
}

// The framework's JSON parser recurses once per level, so a manifest of a million "[" (300
// bytes deflated) used to overflow the stack. Brackets inside strings don't nest anything.
TEST (SetFileDeathTest, DeeplyNestedManifestIsNotASet)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        juce::String manifest;
        juce::String error;
    };

    // The manifest's own object is one level of nesting before any bracket in x.
    const juce::String head{ R"({"format":"hvn-wavetable-set","version":2,"x":)" };
    // A million brackets must be refused without recursing. With the outer object, 62 arrays make
    // 63 levels and parse, while 64 arrays make 65 and are refused. The last case opens its string
    // with an escaped quote, so a scan that ignored escapes would count 1000 brackets as nesting.
    const std::vector<Case> cases{
        { head + juce::String::repeatedString ("[", 1000000), "deep.hvnwt is not a wavetable set" },
        { head + juce::String::repeatedString ("[", 62) + juce::String::repeatedString ("]", 62) + "}", "" },
        { head + juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64) + "}",
          "deep.hvnwt is not a wavetable set" },
        { R"({"format":"hvn-wavetable-set","version":2,"slots":[{"bank":0,"wave":0,"source":"\"[[)" +
              juce::String::repeatedString ("[{", 500) + "\"}]}",
          "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.manifest.substring (0, 120));
        // Level 9 deflation keeps a million brackets small in the archive.
        const auto data = zipInMemory ({ { "manifest.json", textBlock (c.manifest) } }, 9);

        EXPECT_EXIT (readInChild (data, "deep.hvnwt", c.error, -1, false), ::testing::ExitedWithCode (0), "");
    }

    WavetableSet set;
    // Read in this process to check that the bracket-filled text survives as the tag, escaped
    // quote included.
    const auto tagged = zipInMemory ({ { "manifest.json", textBlock (cases.back().manifest) } });
    ASSERT_EQ (readWavetableSetFromMemory (tagged.getData(), tagged.getSize(), "tag.hvnwt", set), "");
    EXPECT_EQ (set.slots[0][0].sourceTag, "\"[[" + juce::String::repeatedString ("[{", 500));
}

TEST (SetFile, ManifestThatIsNotUtf8ReadsAsWindows1252)
{
    // A path in Latin-1, and a byte at the very end that would start a three-byte sequence.
    const juce::String manifest{
        R"({"format":"hvn-wavetable-set","version":2,"slots":[{"bank":0,"wave":0,"source":"caf)"
    };
    auto text = textBlock (manifest);
    // The appended bytes are not valid UTF-8, including a lead byte at the very end with nothing
    // after it, so the whole manifest is read as Windows-1252.
    text.append ("\xe9\"}]}\xe8", 6);

    WavetableSet set;
    const auto data = zipInMemory ({ { "manifest.json", text } });
    ASSERT_EQ (readWavetableSetFromMemory (data.getData(), data.getSize(), "latin.hvnwt", set), "");
    EXPECT_EQ (set.slots[0][0].sourceTag, juce::String::fromUTF8 ("caf\xc3\xa9"));
}

TEST (SetFile, EntriesInflatingBeyondAnySetAreNotRead)
{
    // A manifest padded to more than 4 MB, and a FLAC entry that inflates to more than 64 MB.
    const auto padded = oneSlotManifest.replace (",", "," + juce::String::repeatedString (" ", 1100000));
    auto flac = flacOf (sine (0.01, 300));
    const auto goodFlac = flac;
    // 65 MB of zeros appended to the FLAC data; they deflate to little in the archive but inflate
    // beyond the audio limit.
    flac.append (std::vector<char> (65 * 1024 * 1024, 0).data(), 65 * 1024 * 1024);

    WavetableSet set;
    auto data = zipInMemory ({ { "slots/B1_W0.flac", goodFlac }, { "manifest.json", textBlock (padded) } }, 9);
    // The oversized manifest is refused before the audio is looked at, so its message is the plain
    // one.
    EXPECT_EQ (readWavetableSetFromMemory (data.getData(), data.getSize(), "big.hvnwt", set),
               "big.hvnwt is not a wavetable set");

    data = zipInMemory ({ { "slots/B1_W0.flac", flac }, { "manifest.json", textBlock (oneSlotManifest) } }, 9);
    EXPECT_EQ (readWavetableSetFromMemory (data.getData(), data.getSize(), "big.hvnwt", set),
               "big.hvnwt is damaged: the audio of B1 W0 is larger than 2 MB, more than any slot holds");
    // A refused set leaves the slot without samples.
    EXPECT_TRUE (set.slots[0][0].source.empty());

    // Without the padding both read as usual.
    data = zipInMemory ({ { "slots/B1_W0.flac", goodFlac }, { "manifest.json", textBlock (oneSlotManifest) } }, 9);
    ASSERT_EQ (readWavetableSetFromMemory (data.getData(), data.getSize(), "small.hvnwt", set), "");
    EXPECT_EQ (set.slots[0][0].source.size(), 300u);
}

namespace
{
// The offset of the archive's end record.
size_t endRecordOf (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    // Scans backwards from the last offset where a 22-byte end record fits; 0 is returned when no
    // record is found.
    for (size_t at = data.getSize() - 22 + 1; at-- > 0;)
        if (std::memcmp (bytes + at, "PK\x05\x06", 4) == 0)
            return at;

    return 0;
}

size_t find (const juce::MemoryBlock& data, const juce::String& text)
{
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto* found =
        std::search (bytes, bytes + data.getSize(), text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
    // Returns the block's size when the text is not found.
    return (size_t) (found - bytes);
}

juce::String readError (const juce::MemoryBlock& data, const juce::String& name = "s.hvnwt")
{
    WavetableSet set;
    // Marker value checked after a failed read.
    set.bankCount = 3;
    const auto error = readWavetableSetFromMemory (data.getData(), data.getSize(), name, set);

    // A failed read leaves the set as it was.
    if (error.isNotEmpty())
    {
        EXPECT_EQ (set.bankCount, 3);
    }

    return error;
}
} // namespace

// A slot that names audio which can't be decoded would go to the unit as silence: the whole set
// is damaged instead, and the message names the slot and what is wrong with its audio.
TEST (SetFile, SlotWhoseAudioCannotBeDecodedMakesTheSetDamaged)
{
    hvntest::TempFolder temp;
    const auto wavFile = temp.dir.getChildFile ("a.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudio (wav, wavFile, { sine (0.01, 300) }, 48000.0, 24));
    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (wavFile.loadFileAsData (wavBytes));

    auto tooLarge = flacOf (sine (0.01, 300));
    // 3 MB of nonzero bytes appended, stored at level 0, so the entry itself exceeds 2 MB in the
    // archive.
    tooLarge.append (std::vector<char> (3 * 1024 * 1024, 1).data(), 3 * 1024 * 1024);
    auto bomb = flacOf (sine (0.01, 300));
    bomb.append (std::vector<char> (65 * 1024 * 1024, 0).data(), 65 * 1024 * 1024);

    const juce::String manifest{ R"({"format":"hvn-wavetable-set","version":2,"slots":[)"
                                 R"({"bank":0,"wave":0,"audio":"slots/B1_W0.flac"},)"
                                 R"({"bank":2,"wave":3,"audio":"slots/B3_W3.flac"}]})" };

    struct Case
    {
        const char* what;
        juce::MemoryBlock entry;
        int level;
        juce::String error;
    };

    // Each case puts different bytes under B3_W3 while B1_W0 stays valid, so the message must name
    // the slot at fault.
    const std::vector<Case> cases{
        { "a WAV file", wavBytes, 0, "s.hvnwt is damaged: the audio of B3 W3 is not FLAC audio" },
        { "nothing", {}, 0, "s.hvnwt is damaged: the audio of B3 W3 is empty" },
        { "a FLAC header without frames", flacOf ({}), 0, "s.hvnwt is damaged: the audio of B3 W3 holds no samples" },
        { "FLAC over 2 MB", tooLarge, 0,
          "s.hvnwt is damaged: the audio of B3 W3 is larger than 2 MB, more than any slot holds" },
        { "a deflated 65 MB", bomb, 9,
          "s.hvnwt is damaged: the audio of B3 W3 is larger than 2 MB, more than any slot holds" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (flacOf (sine (0.01, 300)), true), 0, "slots/B1_W0.flac",
                          juce::Time (2024, 0, 1, 0, 0));
        builder.addEntry (new juce::MemoryInputStream (c.entry, true), c.level, "slots/B3_W3.flac",
                          juce::Time (2024, 0, 1, 0, 0));
        builder.addEntry (new juce::MemoryInputStream (textBlock (manifest), true), 9, "manifest.json",
                          juce::Time (2024, 0, 1, 0, 0));
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);

        EXPECT_EQ (readError (out.getMemoryBlock()), c.error);
    }

    // The manifest names B3_W3, but the archive holds no such entry.
    const auto missing =
        zipInMemory ({ { "slots/B1_W0.flac", flacOf (sine (0.01, 300)) }, { "manifest.json", textBlock (manifest) } });
    EXPECT_EQ (readError (missing), "s.hvnwt is damaged: the audio of B3 W3 is missing from the archive");

    // From a file on disk, as the page, the CLI and a file manager open it.
    const auto file = temp.dir.getChildFile ("s.hvnwt");
    ASSERT_TRUE (file.replaceWithData (missing.getData(), missing.getSize()));
    WavetableSet set;
    EXPECT_EQ (openWavetableSetFile (file, set), "s.hvnwt is damaged: the audio of B3 W3 is missing from the archive");
}

// Every CRC-32 of the archive is compared, the manifest's too, and an end record whose counts
// disagree with the directory can't switch the comparisons off.
TEST (SetFile, ChecksumsAndTheDirectoryAreChecked)
{
    // A known digit in the manifest, for the first case to change under its old CRC.
    const auto manifest = oneSlotManifest.replace ("\"version\":2", "\"version\":2,\"bankCount\":3");
    const auto good =
        zipInMemory ({ { "slots/B1_W0.flac", flacOf (sine (0.01, 300)) }, { "manifest.json", textBlock (manifest) } });
    ASSERT_EQ (readError (good), "");

    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> change;
        juce::String error;
    };

    const juce::String directoryError{ "s.hvnwt is damaged: its list of entries disagrees with the entries it holds" };
    // Offset of the FLAC stream marker inside the stored entry; 200 bytes further lies audio data.
    const auto flacData = find (good, "fLaC");

    // End record offsets 8 and 10 hold the entry counts on this disk and in total; both change
    // together so they agree with each other but not with the directory.
    auto countBy = [] (int delta)
    {
        return [delta] (juce::MemoryBlock& data)
        {
            auto* bytes = static_cast<juce::uint8*> (data.getData());
            const auto end = endRecordOf (data);
            bytes[end + 8] = (juce::uint8) (bytes[end + 8] + delta);
            bytes[end + 10] = (juce::uint8) (bytes[end + 10] + delta);
        };
    };

    // Flipping one bit leaves the archive's structure intact, so only the CRC comparison can
    // notice.
    auto damageAudio = [flacData] (juce::MemoryBlock& data)
    { static_cast<char*> (data.getData())[flacData + 200] ^= 0x40; };

    const std::vector<Case> cases{
        { "the manifest changed under its old CRC",
          [] (juce::MemoryBlock& data)
          { static_cast<char*> (data.getData())[find (data, "\"bankCount\":3") + 12] = '2'; },
          "s.hvnwt is damaged: manifest.json fails its checksum" },
        { "one entry more in the end record", countBy (1), directoryError },
        { "one entry less in the end record", countBy (-1), directoryError },
        { "one entry more and damaged audio",
          [&] (juce::MemoryBlock& data)
          {
              countBy (1) (data);
              damageAudio (data);
          },
          directoryError },
        { "damaged audio", damageAudio, "s.hvnwt is damaged: the audio of B1 W0 fails its checksum" },
        { "a local header's CRC unlike the directory's",
          [] (juce::MemoryBlock& data) { static_cast<char*> (data.getData())[14] ^= 1; }, directoryError },
        { "the directory's size off by one",
          [] (juce::MemoryBlock& data) { static_cast<juce::uint8*> (data.getData())[endRecordOf (data) + 12] += 1; },
          directoryError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto data = good;
        c.change (data);
        EXPECT_EQ (readError (data), c.error);
    }
}

// The framework's JSON parser is quadratic in the members of one object and in the number of
// different member names: such manifests are refused before parsing, in time linear in their size.
TEST (SetFile, ManifestsThatWouldParseSlowlyAreNotSets)
{
    const juce::String head{ R"({"format":"hvn-wavetable-set","version":2,"slots":[{"bank":0,"wave":0)" };

    // count members after "bank" and "wave", either all distinct (m0, m1, ...) or all named x.
    auto members = [] (int count, bool sameName)
    {
        juce::String text;

        for (int i = 0; i < count; ++i)
            text << ",\"" << (sameName ? juce::String ("x") : "m" + juce::String (i)) << "\":0";

        return text;
    };

    // An array member of `objects` objects, each with perObject members, all with different names
    // across the array.
    auto spread = [] (int objects, int perObject)
    {
        juce::String text (",\"extra\":[");

        for (int o = 0; o < objects; ++o)
        {
            text << (o == 0 ? "{" : ",{");

            for (int i = 0; i < perObject; ++i)
                text << (i == 0 ? "" : ",") << "\"n" << o * perObject + i << "\":0";

            text << "}";
        }

        return text + "]";
    };

    // Members in the first slot's object, or objects in a member of the manifest's own.
    auto inSlot = [&head] (const juce::String& extra) { return head + extra + "}]}"; };
    auto beside = [&head] (const juce::String& extra) { return head + "}]" + extra + "}"; };

    struct Case
    {
        juce::String manifest;
        juce::String error;
    };

    // 240 distinct members in one object are accepted and 300 are refused, whether their names
    // differ or repeat. 4 × 250 = 1000 distinct names across objects are accepted and 5 × 250 =
    // 1250 are refused.
    const std::vector<Case> cases{
        { inSlot (members (240, false)), "" },
        { inSlot (members (300, false)), "slow.hvnwt is not a wavetable set" },
        { inSlot (members (300, true)), "slow.hvnwt is not a wavetable set" },
        { beside (spread (4, 250)), "" },
        { beside (spread (5, 250)), "slow.hvnwt is not a wavetable set" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.manifest.substring (0, 200));
        EXPECT_EQ (readError (zipInMemory ({ { "manifest.json", textBlock (c.manifest) } }), "slow.hvnwt"), c.error);
    }
}

// A path may hold characters beyond U+FFFF, which JSON writes as two escaped surrogates: the
// tag reads back as the path it was, not as six bytes of two separate surrogates.
TEST (SetFile, TagsBeyondTheFirstPlaneRoundTrip)
{
    hvntest::TempFolder temp;
    WavetableSet set;
    // A path with a character beyond U+FFFF, which the JSON writer escapes as a surrogate pair.
    const auto tag = juce::String::fromUTF8 ("/home/x/\xf0\x9f\x8e\xbb \xe9\x9f\xb3/take.wav");
    set.slots[1][2].sourceTag = tag;
    const auto file = temp.dir.getChildFile ("s.hvnwt");
    ASSERT_EQ (writeWavetableSet (set, file), "");

    WavetableSet back;
    ASSERT_EQ (openWavetableSetFile (file, back), "");
    EXPECT_EQ (back.slots[1][2].sourceTag, tag);
    // Compares the UTF-8 bytes too, so a tag that only compares equal as a string would still
    // fail.
    EXPECT_EQ (back.slots[1][2].sourceTag.toStdString(), tag.toStdString());

    // A surrogate without its partner is no character: it reads as U+FFFD.
    const auto lone =
        zipInMemory ({ { "manifest.json", textBlock (R"({"format":"hvn-wavetable-set","version":2,"slots":[)"
                                                     R"({"bank":0,"wave":0,"source":"a\ud83cb\udfbb"}]})") } });
    ASSERT_EQ (readError (lone), "");
    WavetableSet withLone;
    readWavetableSetFromMemory (lone.getData(), lone.getSize(), "lone.hvnwt", withLone);
    EXPECT_EQ (withLone.slots[0][0].sourceTag, juce::String::fromUTF8 ("a\xef\xbf\xbd"
                                                                       "b\xef\xbf\xbd"));
}

//==============================================================================
TEST (FactorySet, LoadsSixteenMusicalSlots)
{
    WavetableSet set;
    // The factory set is built into the program; an empty return means it parsed.
    ASSERT_EQ (loadFactorySet (set), "");
    EXPECT_EQ (set.bankCount, 4);
    EXPECT_EQ (set.waveCounts, (std::array<int, 4>{ 4, 4, 4, 4 }));
    EXPECT_FALSE (set.wasVersion1);

    int singles = 0;
    int tones = 0;

    for (const auto& bank : set.slots)
    {
        for (const auto& s : bank)
        {
            EXPECT_EQ (s.sourceTag, "@factory");
            EXPECT_FALSE (s.changedHere);
            ASSERT_FALSE (s.source.empty());

            // Rate 0 marks a single 1024-sample cycle whose window is the whole source; the others
            // are recordings of at least one second at 48 kHz.
            if (s.sourceRate == 0.0)
            {
                ++singles;
                EXPECT_EQ (s.source.size(), 1024u);
                EXPECT_EQ (s.windowStart, 0.0f);
                EXPECT_EQ (s.windowEnd, 1.0f);
            }
            else
            {
                ++tones;
                EXPECT_EQ (s.sourceRate, 48000.0);
                EXPECT_GE (s.source.size(), 48000u);

                // The window is the cycle the finder picks from exactly these samples.
                const auto n = (int) s.source.size();
                const auto r = findCycle (s.source.data(), n, s.sourceRate);
                ASSERT_EQ (r.status, CycleSearchResult::found);
                // Exact equality: the stored window is the finder's result on the same samples,
                // converted to float the same way.
                EXPECT_EQ (s.windowStart, (float) (r.start / n));
                EXPECT_EQ (s.windowEnd, (float) ((r.start + r.length) / n));
                EXPECT_LT (r.variation, 0.01);
            }

            // Every cycle is a real sound: not silent, not clipped.
            const auto cycle = resampleWindow (s.source, s.windowStart, s.windowEnd);
            float peak = 0.0f;

            for (auto v : cycle)
                peak = std::max (peak, std::abs (v));

            EXPECT_GT (peak, 0.05f);
            // Under 1.0 means the cycle does not reach full scale.
            EXPECT_LT (peak, 1.0f);
        }
    }

    // Eight single cycles and eight recordings make up the sixteen slots.
    EXPECT_EQ (singles, 8);
    EXPECT_EQ (tones, 8);

    WavetableModel model;
    model.applySet (std::move (set));
    EXPECT_EQ (model.getBankCount(), 4);
    EXPECT_FALSE (model.slot (1, 1).changedHere);
    // Factory slots that were not changed here read with the "." suffix.
    EXPECT_EQ (model.slotStateSuffix (1, 1), ".");
}

//==============================================================================
namespace
{
// Renders one block, checks that every channel equals channel 0 and returns channel 0.
std::vector<float> render (WavetableOscSource& osc, int numSamples, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    buffer.clear();
    osc.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numSamples));

    for (int ch = 1; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), buffer.getSample (0, i));

    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples);
}
} // namespace

TEST (MorphOscillator, SilentWhenStopped)
{
    WavetableOscSource osc;
    osc.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.7f);

    osc.setTable (std::vector<float> (1024, 0.5f));
    osc.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256));
    // A stopped oscillator clears the buffer even though it held 0.7 and a table was set.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    // A one-sample table is silent even while playing.
    osc.start ({ 0.9f });
    EXPECT_TRUE (osc.isPlaying());
    EXPECT_EQ (render (osc, 128), std::vector<float> (128, 0.0f));
}

TEST (MorphOscillator, FirstSampleAndPhase)
{
    std::vector<float> table (1024);

    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (float) std::sin (twoPi * (double) i / 1024.0 + 0.5);

    WavetableOscSource osc;
    osc.prepareToPlay (512, 44100.0);
    osc.start (table);
    const auto out = render (osc, 300);
    // The first output is table[0] at gain 0.25.
    EXPECT_FLOAT_EQ (out[0], table[0] * 0.25f);
    // The phase advances 1024 × 130.8128 / 44100, about 3.037 table samples per output sample; 300
    // samples give about 911.2, inside the table.
    EXPECT_NEAR (osc.getPhase(), std::fmod (300 * 1024 * 130.8128 / 44100.0, 1024.0), 1e-6);

    // Any block size keeps the phase inside the table.
    for (int block : { 1, 7, 64, 333, 4096 })
    {
        // Block sizes from 1 to 4096 all leave the phase in [0, 1024).
        render (osc, block);
        EXPECT_GE (osc.getPhase(), 0.0);
        EXPECT_LT (osc.getPhase(), 1024.0);
    }

    // A new table carries on from the same phase; a restart begins again at 0.
    const auto phase = osc.getPhase();
    osc.setTable (std::vector<float> (1024, 0.4f));
    EXPECT_EQ (osc.getPhase(), phase);
    // The new table's 0.4 times gain 0.25 gives 0.1.
    EXPECT_FLOAT_EQ (render (osc, 1)[0], 0.1f);
    osc.start (table);
    EXPECT_EQ (osc.getPhase(), 0.0);

    // A shorter table while the phase is beyond its end.
    osc.setTable (std::vector<float> (1024, 0.0f));
    render (osc, 200);
    osc.setTable ({ 1.0f, -1.0f });
    render (osc, 10);
    // A two-sample table pulls a phase left beyond its end back inside [0, 2).
    EXPECT_LT (osc.getPhase(), 2.0);

    osc.stop();
    EXPECT_EQ (render (osc, 16), std::vector<float> (16, 0.0f));
    osc.start (table);
    // releaseResources also stops playback.
    osc.releaseResources();
    EXPECT_FALSE (osc.isPlaying());
}

TEST (MorphOscillator, TablesSwapWhileTheAudioThreadPlays)
{
    WavetableOscSource osc;
    osc.prepareToPlay (256, 48000.0);
    osc.start (std::vector<float> (1024, 0.5f));

    std::atomic<bool> done{ false };
    std::atomic<int> blocks{ 0 };
    std::atomic<bool> outOfRange{ false };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);

            while (!done.load())
            {
                osc.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 256));

                // Every value is one of the tables' (0.5 or -0.5 before gain) or silence.
                for (int i = 0; i < 256; ++i)
                {
                    const auto v = std::abs (buffer.getSample (0, i));

                    // Both tables hold ±0.5, which at gain 0.25 is 0.125; the tiny margin absorbs
                    // float rounding. Anything larger means a sample came from neither table.
                    if (v > 0.1250001f)
                        outOfRange = true;
                }

                ++blocks;
            }
        });

    // Alternating lengths of 1024 and 700 make the phase often lie beyond the end of the table
    // that replaces the current one.
    for (int i = 0; i < 2000; ++i)
        osc.setTable (std::vector<float> ((size_t) (i % 2 == 0 ? 1024 : 700), i % 2 == 0 ? -0.5f : 0.5f));

    // Waits until the audio thread has rendered over 50 blocks while the swaps ran, or 2 s at
    // most.
    hvntest::pumpUntil ([&] { return blocks.load() > 50; }, 2000);
    done = true;
    audio.join();
    EXPECT_FALSE (outOfRange.load());
    EXPECT_GT (blocks.load(), 0);
}
