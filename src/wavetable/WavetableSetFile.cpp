#include "wavetable/WavetableSetFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
const juce::String setFormatName{"hvn-wavetable-set"};
constexpr int setFormatVersion = 2;
constexpr int audioBitDepth = 24;
constexpr double singleCycleRate = 48000.0;
constexpr int flacQuality = 5;
constexpr double maxFlacRate = 655350.0; // the FLAC header's limit; the manifest keeps the real rate
constexpr int writeBufferSize = 16384;
const juce::String manifestEntryName{"manifest.json"};

// Limits far above anything a set holds (a manifest of sixteen slots is a few kilobytes, a
// slot's audio at most 524,288 24-bit samples), so that an archive whose sizes lie, or whose
// entries inflate to gigabytes, is never read into memory whole.
constexpr ssize_t maxManifestBytes = 4 * 1024 * 1024;
constexpr ssize_t maxAudioEntryBytes = 64 * 1024 * 1024;

// The framework's JSON parser recurses once per nesting level; a manifest nests three deep.
constexpr int maxManifestNesting = 64;

bool nestsDeeperThan (const juce::String& json, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    for (auto p = json.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return false;
}

// At most limit bytes of a stream; false when it holds more.
bool readAtMost (juce::InputStream& stream, ssize_t limit, juce::MemoryBlock& data)
{
    stream.readIntoMemoryBlock (data, limit + 1);
    return (ssize_t)data.getSize() <= limit;
}

// Numbers from a file may be anything JSON allows; convert without overflowing.
int toInt (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = (double)value;

        if (!(d > (double)std::numeric_limits<int>::min() && d < (double)std::numeric_limits<int>::max()))
            return d > 0.0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();

        return (int)d;
    }

    if (value.isInt64())
        return (int)juce::jlimit ((juce::int64)std::numeric_limits<int>::min(),
                                  (juce::int64)std::numeric_limits<int>::max(), (juce::int64)value);

    return (int)value;
}

double toDouble (const juce::var& value, double fallback)
{
    const auto d = value.isVoid() || value.isUndefined() ? fallback : (double)value;
    return std::isfinite (d) ? d : fallback;
}

int clampCount (const juce::var& value)
{
    return juce::jlimit (1, 4, toInt (value));
}

bool encodeFlac (const std::vector<float>& audio, double rate, juce::MemoryBlock& encoded)
{
    juce::FlacAudioFormat flac;
    auto* stream = new juce::MemoryOutputStream (encoded, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream, rate > 0.0 ? juce::jlimit (1.0, maxFlacRate, rate) : singleCycleRate, 1,
                              audioBitDepth, {}, flacQuality));

    if (writer == nullptr)
    {
        delete stream;
        return false;
    }

    const float* channels[] = {audio.data()};
    const bool ok = writer->writeFromFloatArrays (channels, 1, (int)audio.size());
    writer.reset(); // finishes the stream and writes the header
    return ok && encoded.getSize() > 0;
}

std::vector<float> decodeFlac (juce::InputStream* entryStream)
{
    std::vector<float> audio;

    if (entryStream == nullptr)
        return audio;

    // Read the whole entry first: the FLAC reader seeks, which compressed entries can't do.
    juce::MemoryBlock data;
    {
        std::unique_ptr<juce::InputStream> owned (entryStream);

        if (!readAtMost (*owned, maxAudioEntryBytes, data))
            return audio;
    }

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (new juce::MemoryInputStream (data, false), true));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1)
        return audio;

    // No source made here is longer than an import keeps; a damaged header must not make us
    // allocate gigabytes.
    const auto length = (int)std::min (reader->lengthInSamples, (juce::int64)wtMaxSourceSamples);
    audio.resize ((size_t)length);
    float* channels[] = {audio.data()};

    if (!reader->read (channels, 1, 0, length))
        audio.clear();

    return audio;
}
} // namespace

juce::String slotAudioEntryName (int bank, int wave)
{
    return "slots/B" + juce::String (bank + 1) + "_W" + juce::String (wave) + ".flac";
}

juce::String writeWavetableSet (const WavetableSet& set, const juce::File& file)
{
    const auto now = juce::Time::getCurrentTime();
    juce::ZipFile::Builder builder;
    juce::Array<juce::var> slotArray;

    for (int bank = 0; bank < wtBanks; ++bank)
    {
        for (int wave = 0; wave < wtWaves; ++wave)
        {
            const auto& slot = set.slots[(size_t)bank][(size_t)wave];
            auto* object = new juce::DynamicObject();
            object->setProperty ("bank", bank);
            object->setProperty ("wave", wave);
            object->setProperty ("sampleRate", slot.sourceRate);
            object->setProperty ("windowStart", (double)slot.windowStart);
            object->setProperty ("windowEnd", (double)slot.windowEnd);
            object->setProperty ("source", slot.sourceTag);
            object->setProperty ("touched", slot.touched);

            if (!slot.audio.empty())
            {
                juce::MemoryBlock encoded;

                if (!encodeFlac (slot.audio, slot.sourceRate, encoded))
                {
                    delete object;
                    return "Couldn't encode B" + juce::String (bank + 1) + " W" + juce::String (wave);
                }

                const auto entryName = slotAudioEntryName (bank, wave);
                object->setProperty ("audio", entryName);
                builder.addEntry (new juce::MemoryInputStream (std::move (encoded)), 0, entryName, now);
            }

            slotArray.add (juce::var (object));
        }
    }

    juce::Array<juce::var> counts;

    for (auto count : set.waveCounts)
        counts.add (count);

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("format", setFormatName);
    manifest->setProperty ("version", setFormatVersion);
    manifest->setProperty ("bankCount", set.bankCount);
    manifest->setProperty ("waveCounts", counts);
    manifest->setProperty ("slots", slotArray);

    const auto json = juce::JSON::toString (juce::var (manifest), false, 15);
    builder.addEntry (new juce::MemoryInputStream (json.toRawUTF8(), json.getNumBytesAsUTF8(), true), 9,
                      manifestEntryName, now);

    const auto failure = "Couldn't write " + file.getFileName();
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), writeBufferSize);

        if (!out.openedOk() || !builder.writeToStream (out, nullptr))
            return failure;

        out.flush();

        if (out.getStatus().failed())
            return failure;
    }

    return temp.overwriteTargetFileWithTemporary() ? juce::String() : failure;
}

juce::String readWavetableSet (juce::ZipFile& zip, const juce::String& name, WavetableSet& set)
{
    const auto notASet = name + " is not a wavetable set";
    const auto manifestIndex = zip.getIndexOfFileName (manifestEntryName);

    if (manifestIndex < 0)
        return notASet;

    juce::var manifest;
    {
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (manifestIndex));

        juce::MemoryBlock text;

        if (stream == nullptr || !readAtMost (*stream, maxManifestBytes, text))
            return notASet;

        // Not UTF-8 reads as Windows-1252, and either way the text is well formed to walk through.
        const auto json = juce::String::createStringFromData (text.getData(), (int)text.getSize());

        if (nestsDeeperThan (json, maxManifestNesting))
            return notASet;

        manifest = juce::JSON::parse (json);
    }

    if (manifest.getProperty ("format", {}).toString() != setFormatName || !manifest.isObject())
        return notASet;

    const auto version = toInt (manifest.getProperty ("version", 0));

    if (version > setFormatVersion)
        return name + " needs a newer Tool";

    WavetableSet result;
    result.wasVersion1 = version < 2;
    result.bankCount = clampCount (manifest.getProperty ("bankCount", 0));

    if (result.wasVersion1)
    {
        result.waveCounts = {2, 2, 2, 2};
    }
    else if (const auto* counts = manifest.getProperty ("waveCounts", {}).getArray())
    {
        for (int i = 0; i < wtBanks; ++i)
            result.waveCounts[(size_t)i] = i < counts->size() ? clampCount (counts->getReference (i)) : 4;
    }

    const int waveLimit = result.wasVersion1 ? 2 : wtWaves;

    if (const auto* slotArray = manifest.getProperty ("slots", {}).getArray())
    {
        for (const auto& element : *slotArray)
        {
            const auto bank = toInt (element.getProperty ("bank", -1));
            const auto wave = toInt (element.getProperty ("wave", -1));

            if (bank < 0 || bank >= wtBanks || wave < 0 || wave >= waveLimit)
                continue;

            auto& slot = result.slots[(size_t)bank][(size_t)wave];
            slot.sourceRate = toDouble (element.getProperty ("sampleRate", 0.0), 0.0);
            slot.windowStart = (float)juce::jlimit (0.0, 1.0, toDouble (element.getProperty ("windowStart", 0.0), 0.0));
            slot.windowEnd = (float)juce::jlimit ((double)slot.windowStart, 1.0,
                                                  toDouble (element.getProperty ("windowEnd", 1.0), 1.0));
            slot.sourceTag = element.getProperty ("source", {}).toString();
            slot.touched = (bool)element.getProperty ("touched", false);
            slot.audio.clear();

            const auto audioName = element.getProperty ("audio", {});

            if (audioName.isString() && audioName.toString().isNotEmpty())
            {
                const auto entryIndex = zip.getIndexOfFileName (audioName.toString());

                if (entryIndex >= 0)
                    slot.audio = decodeFlac (zip.createStreamForEntry (entryIndex));
            }
        }
    }

    set = std::move (result);
    return {};
}

juce::String openWavetableSetFile (const juce::File& file, WavetableSet& set)
{
    juce::ZipFile zip (file);
    return readWavetableSet (zip, file.getFileName(), set);
}

juce::String readWavetableSetFromMemory (const void* data, size_t size, const juce::String& name, WavetableSet& set)
{
    if (data == nullptr || size == 0)
        return name + " is not a wavetable set";

    juce::ZipFile zip (new juce::MemoryInputStream (data, size, false), true);
    return readWavetableSet (zip, name, set);
}
