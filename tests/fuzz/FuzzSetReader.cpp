#include "FuzzCheck.h"

#include "wavetable/WavetableModel.h"
#include "wavetable/WavetableSetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

// Each input is read three ways: as a whole set file, as the manifest of an archive that
// also holds a small valid FLAC entry, and as a FLAC entry under a valid manifest. The last
// two reach the JSON and FLAC handling without the fuzzer having to get a ZIP archive right.
namespace
{
const juce::String entryName{ "slots/B1_W0.flac" };

juce::MemoryBlock validFlac()
{
    juce::MemoryBlock encoded;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (new juce::MemoryOutputStream (encoded, false), 48000.0, 1, 24, {}, 0));
    std::vector<float> samples (300);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) std::sin ((double) i * 0.2);

    const float* channels[] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    writer.reset();
    return encoded;
}

juce::MemoryBlock archive (const void* manifest, size_t manifestSize, const void* flac, size_t flacSize)
{
    juce::ZipFile::Builder builder;
    const auto time = juce::Time (2024, 0, 1, 0, 0);
    builder.addEntry (new juce::MemoryInputStream (flac, flacSize, true), 0, entryName, time);
    builder.addEntry (new juce::MemoryInputStream (manifest, manifestSize, true), 0, "manifest.json", time);
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// The texts of a damaged set: a slot's audio that can't be its audio, a checksum, the directory.
bool isDamagedText (const juce::String& error)
{
    static const juce::StringArray audioProblems{ "is missing from the archive",
                                                  "is larger than 2 MB, more than any slot holds",
                                                  "is empty",
                                                  "is not FLAC audio",
                                                  "holds no samples",
                                                  "fails its checksum" };

    if (error == "fuzz is damaged: manifest.json fails its checksum" ||
        error == "fuzz is damaged: its list of entries disagrees with the entries it holds")
        return true;

    const auto slotProblem = error.fromFirstOccurrenceOf ("fuzz is damaged: the audio of B", false, false);
    return slotProblem.length() > 4 && audioProblems.contains (slotProblem.substring (4).trimStart());
}

// Returns the set read, so that a caller can check what it knows of the archive.
WavetableSet checkAndApply (const void* data, size_t size)
{
    // A failed read must leave the set exactly as it was.
    WavetableSet set;
    set.bankCount = 3;
    set.slots[2][1].sourceTag = "untouched";
    const auto error = readWavetableSetFromMemory (data, size, "fuzz", set);

    if (error.isNotEmpty())
    {
        HVN_FUZZ_CHECK (error == "fuzz is not a wavetable set" || error == "fuzz needs a newer Tool" ||
                        error == "fuzz is damaged" || isDamagedText (error));
        HVN_FUZZ_CHECK (set.bankCount == 3 && set.slots[2][1].sourceTag == "untouched");
        return set;
    }

    HVN_FUZZ_CHECK (set.bankCount >= 1 && set.bankCount <= wtBanks);

    for (auto count : set.waveCounts)
        HVN_FUZZ_CHECK (count >= 1 && count <= wtWaves);

    for (const auto& bank : set.slots)
    {
        for (const auto& slot : bank)
        {
            HVN_FUZZ_CHECK (slot.windowStart >= 0.0f && slot.windowStart <= slot.windowEnd && slot.windowEnd <= 1.0f);
            HVN_FUZZ_CHECK (std::isfinite (slot.sourceRate));
            HVN_FUZZ_CHECK (slot.source.size() <= (size_t) wtMaxSourceSamples);

            for (auto s : slot.source)
                HVN_FUZZ_CHECK (std::isfinite (s));
        }
    }

    // What the page does with an opened set, and what the user may do next: find a cycle in
    // any slot that has audio.
    const auto read = set;
    WavetableModel model;
    model.applySet (std::move (set));

    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            model.applyCycleSearch (bank, wave);

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            const auto& slot = model.slot (bank, wave);
            HVN_FUZZ_CHECK (slot.cycle.size() == (size_t) wtCycleLength);

            for (auto s : slot.cycle)
                HVN_FUZZ_CHECK (std::isfinite (s));
        }
    }

    for (auto s : model.getMorphCycle())
        HVN_FUZZ_CHECK (std::isfinite (s));

    return read;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto flac = validFlac();
    static const juce::String manifest =
        R"({"format":"hvn-wavetable-set","version":2,"bankCount":2,"waveCounts":[2,1],)"
        R"("slots":[{"bank":0,"wave":0,"sampleRate":44100.0,"windowStart":0.1,"windowEnd":0.2,)"
        R"("source":"x","touched":true,"audio":"slots/B1_W0.flac"}]})";

    checkAndApply (data, size);

    // Opened from disk, the same bytes read the same way under the file's name.
    static const auto scratch = juce::File::createTempFile (".hvnwt");
    scratch.replaceWithData (data, size);

    if (size == 0)
        scratch.create(); // the framework deletes a file replaced by nothing
    WavetableSet fromDisk, fromMemory;
    const auto diskError = openWavetableSetFile (scratch, fromDisk);
    const auto memoryError = readWavetableSetFromMemory (data, size, scratch.getFileName(), fromMemory);
    HVN_FUZZ_CHECK (diskError == memoryError);
    HVN_FUZZ_CHECK (fromDisk.bankCount == fromMemory.bankCount && fromDisk.waveCounts == fromMemory.waveCounts);

    const auto withManifest = archive (data, size, flac.getData(), flac.getSize());
    checkAndApply (withManifest.getData(), withManifest.getSize());

    // The manifest names the input as B1 W0's audio: a set that reads has that audio, never silence.
    const auto withFlac = archive (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), data, size);
    const auto read = checkAndApply (withFlac.getData(), withFlac.getSize());
    HVN_FUZZ_CHECK (read.slots[2][1].sourceTag == "untouched" || !read.slots[0][0].source.empty());
    return 0;
}
