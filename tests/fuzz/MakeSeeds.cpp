// hvn-fuzz-seeds: writes small starting corpora for the fuzz targets into
// OUT/set, OUT/firmware and OUT/import, from the program's own writers and tests/data.

#include "wavetable/WavetableSetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <iostream>

namespace
{
// The folder comes from the build's HVN_TEST_DATA_DIR; the MP3 and firmware seeds are read from
// it.
const juce::File testData{ HVN_TEST_DATA_DIR };

// A fundamental plus a third harmonic at 0.3 of its level, peaking at most at 1.3 times amplitude:
// 0.6 gives at most 0.78. At 0.02 cycles per sample a period is 50 samples, so 400 samples hold 8
// cycles.
std::vector<float> tone (int n, double cyclesPerSample, float amplitude = 0.6f)
{
    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] =
            amplitude * (float) (std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i) +
                                 0.3 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * cyclesPerSample * i));

    return out;
}

// Reports the path on failure and returns false; callers fold the result into their ok flag and
// keep writing the other seeds.
bool write (const juce::File& file, const void* data, size_t size)
{
    if (!file.replaceWithData (data, size))
    {
        std::cerr << "couldn't write " << file.getFullPathName() << "\n";
        return false;
    }

    return true;
}

// Returns an empty block when the format makes no writer for the rate, channel count or bit depth.
// The length of the first channel is used for all, so channels must be non-empty and equally long.
juce::MemoryBlock encode (juce::AudioFormat& format, const std::vector<std::vector<float>>& channels, double rate,
                          int bits, int quality = 0)
{
    juce::MemoryBlock encoded;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::MemoryOutputStream (encoded, false), rate, (unsigned) channels.size(), bits, {}, quality));

    if (writer == nullptr)
        return {};

    std::vector<const float*> pointers;

    for (const auto& c : channels)
        pointers.push_back (c.data());

    writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
    // The writer must be destroyed before the block is returned, since destroying it ends the
    // encoding into the stream it owns.
    writer.reset();
    return encoded;
}

// The import target's first byte: the extension index, then 8 for phase correction and 16
// for normalize.
bool writeImportSeed (const juce::File& folder, const juce::String& name, juce::uint8 selector,
                      const juce::MemoryBlock& file)
{
    // The selector byte goes first, then the file bytes unchanged.
    juce::MemoryBlock seed (&selector, 1);
    seed.append (file.getData(), file.getSize());
    return write (folder.getChildFile (name), seed.getData(), seed.getSize());
}

bool makeImportSeeds (const juce::File& folder)
{
    // Indices 0 to 4, in the order of the import target's extension table, so each fits the
    // selector's low three bits.
    enum
    {
        wav,
        aiff,
        flac,
        ogg,
        mp3
    };
    // Bits 3 and 4 sit above the extension index and never overlap it.
    const juce::uint8 phase = 8;
    const juce::uint8 normalize = 16;

    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;

    const auto mono = tone (400, 0.02);
    const auto other = tone (400, 0.05, 0.2f);

    bool ok = writeImportSeed (folder, "wav16", wav, encode (wavFormat, { mono }, 44100.0, 16));
    ok = writeImportSeed (folder, "wav24-stereo", wav | phase, encode (wavFormat, { mono, other }, 48000.0, 24)) && ok;
    ok = writeImportSeed (folder, "wav32", wav | normalize, encode (wavFormat, { mono }, 8000.0, 32)) && ok;
    ok = writeImportSeed (folder, "aiff16", aiff, encode (aiffFormat, { mono }, 44100.0, 16)) && ok;
    // 2 | 8 | 16 gives selector 26: FLAC with both options on.
    ok = writeImportSeed (folder, "flac24", flac | phase | normalize, encode (flacFormat, { mono }, 48000.0, 24)) && ok;
    ok = writeImportSeed (folder, "ogg", ogg, encode (oggFormat, { tone (300, 0.02) }, 22050.0, 16, 0)) && ok;

    // The start of a real MP3 recording: a few frames are enough for the decoder.
    juce::MemoryBlock mp3Data;

    if (testData.getChildFile ("wavetable/flute_a4.mp3").loadFileAsData (mp3Data))
    {
        // Keeps at most the first 3000 bytes.
        mp3Data.setSize (juce::jmin ((size_t) 3000, mp3Data.getSize()));
        ok = writeImportSeed (folder, "mp3", mp3, mp3Data) && ok;
    }
    else
    {
        // A missing recording fails the run, but the other seeds are still written.
        std::cerr << "tests/data/wavetable/flute_a4.mp3 is missing\n";
        ok = false;
    }

    return ok;
}

bool makeSetSeeds (const juce::File& folder)
{
    // A set with two short slots, written by the program's own writer.
    WavetableSet set;
    set.bankCount = 2;
    set.waveCounts = { 2, 1, 4, 4 };
    set.slots[0][0].source = tone (200, 0.05);
    // A rate of 0 and the factory tag on one slot, a real rate, window, changed flag and path tag
    // on the other, so the seeds cover both kinds of slot record.
    set.slots[0][0].sourceRate = 0.0;
    set.slots[0][0].sourceTag = wtTagFactory;
    set.slots[1][0].source = tone (120, 0.1);
    set.slots[1][0].sourceRate = 44100.0;
    set.slots[1][0].windowStart = 0.25f;
    set.slots[1][0].windowEnd = 0.5f;
    set.slots[1][0].changedHere = true;
    set.slots[1][0].sourceTag = "/home/someone/a.wav";

    const auto written = folder.getChildFile ("two-slots.hvnwt");

    if (writeWavetableSet (set, written).isNotEmpty())
    {
        std::cerr << "couldn't write " << written.getFullPathName() << "\n";
        return false;
    }

    // The file of a default set is written too.
    bool ok = writeWavetableSet (WavetableSet(), folder.getChildFile ("empty.hvnwt")).isEmpty();

    // Manifests on their own: the target also reads its input as a manifest.
    const char* manifests[] = {
        R"({"format":"hvn-wavetable-set","version":2,"bankCount":4,"waveCounts":[4,3,2,1],"slots":[)"
        R"({"bank":0,"wave":0,"sampleRate":48000.0,"windowStart":0.25,"windowEnd":0.75,"source":"@factory",)"
        R"("touched":false,"audio":"slots/B1_W0.flac"},{"bank":3,"wave":3,"sampleRate":0.0,"windowStart":0.0,)"
        R"("windowEnd":1.0,"source":"@device","touched":true}]})",
        R"({"format":"hvn-wavetable-set","version":1,"bankCount":9,"slots":[{"bank":1,"wave":1,"audio":"slots/B1_W0.flac"}]})",
        R"({"format":"hvn-wavetable-set","version":3})",
    };

    // The three manifests span a full set with two slot records, a version 1 manifest with a bank
    // count of 9, and a version 3 header with nothing else.
    for (int i = 0; i < (int) (sizeof (manifests) / sizeof (manifests[0])); ++i)
        ok = write (folder.getChildFile ("manifest" + juce::String (i) + ".json"), manifests[i],
                    std::strlen (manifests[i])) &&
             ok;

    // And a FLAC entry on its own.
    juce::FlacAudioFormat flac;
    // 150 samples, at 0.03 cycles per sample about four and a half cycles.
    const auto entry = encode (flac, { tone (150, 0.03) }, 48000.0, 24);
    ok = write (folder.getChildFile ("entry.flac"), entry.getData(), entry.getSize()) && ok;
    return ok;
}

bool makeFirmwareSeeds (const juce::File& folder)
{
    // Copies every .hvnfw file found directly in the firmware test folder.
    bool ok = true;

    // Whole files made by the firmware packer.
    for (const auto& f : testData.getChildFile ("firmware").findChildFiles (juce::File::findFiles, false, "*.hvnfw"))
        ok = f.copyFileTo (folder.getChildFile (f.getFileName())) && ok;

    // Plaintext payloads: the target also wraps its input in a valid file.
    const juce::uint8 payloads[][16] = {
        { 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x7E, 0x00, 0x01, 0x02, 0xF7, 0xF0, 0x48, 0x56, 0x4E, 0xF7 },
        { 0x00, 0xF0, 0x01, 0x02, 0xF7, 0x00, 0xF0, 0x03, 0xF0, 0xF7, 0xF7, 0xF0, 0xF0, 0x7F, 0x00, 0x00 },
    };

    // Two rows of 16 bytes: the first holds two complete F0 to F7 frames, the second stray bytes,
    // an F0 inside a frame, a doubled F7 and an unterminated run at the end.
    for (int i = 0; i < 2; ++i)
        ok = write (folder.getChildFile ("payload" + juce::String (i)), payloads[i], sizeof (payloads[i])) && ok;

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: hvn-fuzz-seeds OUT_FOLDER\n";
        return 2;
    }

    // A relative argument is resolved against the current working directory.
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto setFolder = out.getChildFile ("set");
    const auto firmwareFolder = out.getChildFile ("firmware");
    const auto importFolder = out.getChildFile ("import");

    for (const auto& folder : { setFolder, firmwareFolder, importFolder })
    {
        // Stopping here, before any seed is written, leaves no corpus half made.
        if (!folder.createDirectory())
        {
            std::cerr << "couldn't make " << folder.getFullPathName() << "\n";
            return 1;
        }
    }

    // Every corpus is made even when one of them fails.
    const bool sets = makeSetSeeds (setFolder);
    const bool firmware = makeFirmwareSeeds (firmwareFolder);
    const bool imports = makeImportSeeds (importFolder);
    // Exits with 1 if any corpus reported a failure, 0 otherwise.
    return sets && firmware && imports ? 0 : 1;
}
