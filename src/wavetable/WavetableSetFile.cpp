#include "wavetable/WavetableSetFile.h"

#include "io/SafeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <map>
#include <zlib.h>

namespace
{
const juce::String setFormatName{ "hvn-wavetable-set" };
constexpr int setFormatVersion = 2;
constexpr int audioBitDepth = 24;
constexpr double singleCycleRate = 48000.0;
constexpr int flacQuality = 5;
constexpr double maxFlacRate = 655350.0; // the FLAC header's limit; the manifest keeps the real rate
const juce::String manifestEntryName{ "manifest.json" };
// The value of a slot's "cycle" member for the band-limited rebuild; readers that don't know
// the member ignore it and rebuild linearly.
const juce::String cycleBandLimited{ "band-limited" };

// Limits far above anything a set holds (a manifest of sixteen slots is a few kilobytes, a
// slot's audio at most 524,288 24-bit samples), so that an archive whose sizes lie, or whose
// entries inflate to gigabytes, is never read into memory whole.
constexpr ssize_t maxManifestBytes = 4 * 1024 * 1024;

// A slot's audio is at most 524,288 24-bit samples; FLAC never stores them in much more than
// their plain size, whatever the content.
constexpr ssize_t maxAudioEntryBytes = 2 * 1024 * 1024;

// So a whole set, sixteen full slots and the largest manifest, is never larger than this.
constexpr juce::int64 maxSetFileBytes = wtBanks * wtWaves * (juce::int64) maxAudioEntryBytes + maxManifestBytes;

// A manifest lists sixteen slots; a few more are skipped like any bad element, but a manifest
// that lists thousands (all pointing at one entry) must not cost more than a real one.
constexpr int maxSlotElements = 64;

// The framework's JSON parser recurses once per nesting level; a manifest nests three deep.
constexpr int maxManifestNesting = 64;

// The framework's JSON parser builds integers digit by digit in 64 bits and wraps silently past
// 18 digits, so a version of 2^63 would read as a negative number.
constexpr int maxIntegerDigits = 18;

enum class ManifestText
{
    readable,
    tooDeep,
    integerTooLong
};

ManifestText checkManifestText (const juce::String& json)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    int integerDigits = -1; // counting the integer part of a number; -1 outside one
    juce::juce_wchar previous = ' ';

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
        else if (c >= '0' && c <= '9')
        {
            if (integerDigits >= 0)
            {
                if (++integerDigits > maxIntegerDigits)
                    return ManifestText::integerTooLong;
            }
            else if (!(previous >= '0' && previous <= '9') && previous != '.' && previous != 'e' && previous != 'E' &&
                     previous != '+' && previous != '-')
            {
                integerDigits = 1;
            }
        }
        else
        {
            // A minus sign starts a number only where a value can start.
            integerDigits = (c == '-' && previous != 'e' && previous != 'E') ? 0 : -1;

            if (c == '"')
                inString = true;
            else if (c == '[' || c == '{')
            {
                if (++depth > maxManifestNesting)
                    return ManifestText::tooDeep;
            }
            else if ((c == ']' || c == '}') && depth > 0)
                --depth;
        }

        previous = c;
    }

    return ManifestText::readable;
}

// The CRC-32 of every entry, from the archive's central directory. An archive whose directory
// can't be walked gives an empty map: the framework then finds no entries either.
std::map<juce::String, juce::uint32> readEntryChecksums (const juce::uint8* data, size_t size)
{
    std::map<juce::String, juce::uint32> checksums;
    constexpr size_t endRecordSize = 22;

    if (data == nullptr || size < endRecordSize)
        return checksums;

    auto le16 = [data] (size_t at) { return (juce::uint32) data[at] | ((juce::uint32) data[at + 1] << 8); };
    auto le32 = [&le16] (size_t at) { return le16 (at) | (le16 (at + 2) << 16); };

    const size_t lowest = size > endRecordSize + 65535 ? size - endRecordSize - 65535 : 0;

    for (size_t end = size - endRecordSize + 1; end-- > lowest;)
    {
        if (le32 (end) != 0x06054b50)
            continue;

        const auto count = le16 (end + 10);
        size_t at = le32 (end + 16);

        for (juce::uint32 i = 0; i < count; ++i)
        {
            if (at + 46 > size || le32 (at) != 0x02014b50)
                return {};

            const size_t nameLength = le16 (at + 28);
            const size_t next = at + 46 + nameLength + le16 (at + 30) + le16 (at + 32);

            if (next > size)
                return {};

            checksums[juce::String::fromUTF8 ((const char*) data + at + 46, (int) nameLength)] = le32 (at + 16);
            at = next;
        }

        break;
    }

    return checksums;
}

// At most limit bytes of a stream; false when it holds more.
bool readAtMost (juce::InputStream& stream, ssize_t limit, juce::MemoryBlock& data)
{
    stream.readIntoMemoryBlock (data, limit + 1);
    return (ssize_t) data.getSize() <= limit;
}

// Numbers from a file may be anything JSON allows; convert without overflowing.
int toInt (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto d = (double) value;

        if (!(d > (double) std::numeric_limits<int>::min() && d < (double) std::numeric_limits<int>::max()))
            return d > 0.0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();

        return (int) d;
    }

    if (value.isInt64())
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), (juce::int64) value);

    return (int) value;
}

double toDouble (const juce::var& value, double fallback)
{
    const auto d = value.isVoid() || value.isUndefined() ? fallback : (double) value;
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

    const float* channels[] = { audio.data() };
    const bool ok = writer->writeFromFloatArrays (channels, 1, (int) audio.size());
    writer.reset(); // finishes the stream and writes the header
    return ok && encoded.getSize() > 0;
}

enum class DecodeResult
{
    ok,
    undecodable, // not FLAC, or too large to be a slot's audio: the slot stays empty
    damaged      // a FLAC stream whose frames, or whose archive entry, fail their checksums
};

// Decodes the first channel of a FLAC stream in memory with the codec library itself, so that a
// frame whose checksum fails is reported rather than played as silence.
struct FlacDecoding
{
    const juce::uint8* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    std::vector<float> audio;
    bool sawStreamInfo = false;
    bool damaged = false;

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* client)
    {
        auto& d = *static_cast<FlacDecoding*> (client);
        const auto n = std::min (*bytes, d.size - d.position);

        if (n > 0)
            std::memcpy (buffer, d.data + d.position, n);
        d.position += n;
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client)
    {
        auto& d = *static_cast<FlacDecoding*> (client);
        const auto bits = (int) frame->header.bits_per_sample;
        const auto scale = std::ldexp (1.0, -(juce::jlimit (1, 32, bits) - 1));
        const auto wanted = std::min ((size_t) frame->header.blocksize, (size_t) wtMaxSourceSamples - d.audio.size());

        for (size_t i = 0; i < wanted; ++i)
            d.audio.push_back ((float) (buffer[0][i] * scale));

        // No source made here is longer than an import keeps.
        return d.audio.size() >= (size_t) wtMaxSourceSamples ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                                             : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            auto& d = *static_cast<FlacDecoding*> (client);
            d.sawStreamInfo = true;
            d.audio.reserve (
                (size_t) std::min (block->data.stream_info.total_samples, (FLAC__uint64) wtMaxSourceSamples));
        }
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        static_cast<FlacDecoding*> (client)->damaged = true;
    }
};

DecodeResult decodeFlac (const juce::MemoryBlock& data, std::vector<float>& audio)
{
    if (data.isEmpty())
        return DecodeResult::undecodable;

    FlacDecoding decoding;
    decoding.data = static_cast<const juce::uint8*> (data.getData());
    decoding.size = data.getSize();

    std::unique_ptr<FLAC__StreamDecoder, void (*) (FLAC__StreamDecoder*)> decoder (FLAC__stream_decoder_new(),
                                                                                   FLAC__stream_decoder_delete);

    if (decoder == nullptr ||
        FLAC__stream_decoder_init_stream (decoder.get(), FlacDecoding::read, nullptr, nullptr, nullptr, nullptr,
                                          FlacDecoding::write, FlacDecoding::metadata, FlacDecoding::error,
                                          &decoding) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return DecodeResult::undecodable;

    const bool metadataRead =
        FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) && decoding.sawStreamInfo;

    if (!metadataRead)
        return DecodeResult::undecodable;

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

    if (decoding.damaged)
        return DecodeResult::damaged;

    if (decoding.audio.empty())
        return DecodeResult::undecodable;

    audio = std::move (decoding.audio);
    return DecodeResult::ok;
}

// Reads and decodes one archive entry, checking it against its CRC-32 when the archive gave one.
DecodeResult decodeEntry (juce::ZipFile& zip, int index, const std::map<juce::String, juce::uint32>& checksums,
                          std::vector<float>& audio)
{
    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    juce::MemoryBlock data;

    if (stream == nullptr || !readAtMost (*stream, maxAudioEntryBytes, data))
        return DecodeResult::undecodable;

    const auto found = checksums.find (zip.getEntry (index)->filename);

    if (found != checksums.end())
    {
        const auto crc = (juce::uint32) crc32 (crc32 (0L, Z_NULL, 0), static_cast<const Bytef*> (data.getData()),
                                               (uInt) data.getSize());

        if (found->second != crc)
            return DecodeResult::damaged;
    }

    return decodeFlac (data, audio);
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
            const auto& slot = set.slots[(size_t) bank][(size_t) wave];
            auto* object = new juce::DynamicObject();
            object->setProperty ("bank", bank);
            object->setProperty ("wave", wave);
            object->setProperty ("sampleRate", slot.sourceRate);
            object->setProperty ("windowStart", (double) slot.windowStart);
            object->setProperty ("windowEnd", (double) slot.windowEnd);
            object->setProperty ("source", slot.sourceTag);
            object->setProperty ("touched", slot.touched);

            // Only the newer rebuild is named: a linear slot's element stays as it always was.
            if (slot.rebuild == CycleRebuild::bandLimited)
                object->setProperty ("cycle", cycleBandLimited);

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

    return writeFileSafely (file,
                            [&builder] (juce::OutputStream& out) { return builder.writeToStream (out, nullptr); });
}

namespace
{
// Reads a set from an open archive whose entries' CRC-32s are given; name is used in error texts.
juce::String readSet (juce::ZipFile& zip, const juce::String& name, WavetableSet& set,
                      const std::map<juce::String, juce::uint32>& checksums)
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
        const auto json = juce::String::createStringFromData (text.getData(), (int) text.getSize());

        const auto check = checkManifestText (json);

        if (check == ManifestText::tooDeep)
            return notASet;

        if (check == ManifestText::integerTooLong)
            return name + " is damaged";

        manifest = juce::JSON::parse (json);
    }

    if (manifest.getProperty ("format", {}).toString() != setFormatName || !manifest.isObject())
        return notASet;

    const auto versionValue = manifest.getProperty ("version", 0);
    const auto versionNumber = (double) versionValue;

    // A version that is no integer of the usual range is no version this program ever wrote.
    if (!std::isfinite (versionNumber) || versionNumber < (double) std::numeric_limits<int>::min() ||
        versionNumber > (double) std::numeric_limits<int>::max())
        return name + " is damaged";

    const auto version = toInt (versionValue);

    if (version > setFormatVersion)
        return name + " needs a newer Tool";

    WavetableSet result;
    result.wasVersion1 = version < 2;
    result.bankCount = clampCount (manifest.getProperty ("bankCount", 0));

    if (result.wasVersion1)
    {
        result.waveCounts = { 2, 2, 2, 2 };
    }
    else if (const auto* counts = manifest.getProperty ("waveCounts", {}).getArray())
    {
        for (int i = 0; i < wtBanks; ++i)
            result.waveCounts[(size_t) i] = i < counts->size() ? clampCount (counts->getReference (i)) : 4;
    }

    const int waveLimit = result.wasVersion1 ? 2 : wtWaves;

    // Each entry is decoded once, however many slot elements name it.
    std::map<int, std::vector<float>> decoded;

    if (const auto* slotArray = manifest.getProperty ("slots", {}).getArray())
    {
        for (int e = 0; e < std::min (slotArray->size(), maxSlotElements); ++e)
        {
            const auto& element = slotArray->getReference (e);
            const auto bank = toInt (element.getProperty ("bank", -1));
            const auto wave = toInt (element.getProperty ("wave", -1));

            if (bank < 0 || bank >= wtBanks || wave < 0 || wave >= waveLimit)
                continue;

            auto& slot = result.slots[(size_t) bank][(size_t) wave];
            slot.sourceRate = toDouble (element.getProperty ("sampleRate", 0.0), 0.0);
            slot.windowStart =
                (float) juce::jlimit (0.0, 1.0, toDouble (element.getProperty ("windowStart", 0.0), 0.0));
            slot.windowEnd = (float) juce::jlimit ((double) slot.windowStart, 1.0,
                                                   toDouble (element.getProperty ("windowEnd", 1.0), 1.0));
            slot.sourceTag = element.getProperty ("source", {}).toString();
            slot.touched = (bool) element.getProperty ("touched", false);
            slot.rebuild = element.getProperty ("cycle", {}).toString() == cycleBandLimited ? CycleRebuild::bandLimited
                                                                                            : CycleRebuild::linear;
            slot.audio.clear();

            const auto audioName = element.getProperty ("audio", {});

            if (audioName.isString() && audioName.toString().isNotEmpty())
            {
                const auto entryIndex = zip.getIndexOfFileName (audioName.toString());

                if (entryIndex >= 0)
                {
                    auto known = decoded.find (entryIndex);

                    if (known == decoded.end())
                    {
                        std::vector<float> audio;

                        if (decodeEntry (zip, entryIndex, checksums, audio) == DecodeResult::damaged)
                            return name + " is damaged: the audio of B" + juce::String (bank + 1) + " W" +
                                   juce::String (wave) + " fails its checksum";

                        known = decoded.emplace (entryIndex, std::move (audio)).first;
                    }

                    slot.audio = known->second;
                }
            }
        }
    }

    set = std::move (result);
    return {};
}
} // namespace

juce::String openWavetableSetFile (const juce::File& file, WavetableSet& set)
{
    // Read whole, within what sixteen full slots can take: never a pipe or a device, never a
    // file larger than any set.
    juce::MemoryBlock data;

    if (readRegularFile (file, maxSetFileBytes, data) != FileReadResult::ok)
        return file.getFileName() + " is not a wavetable set";

    return readWavetableSetFromMemory (data.getData(), data.getSize(), file.getFileName(), set);
}

juce::String readWavetableSetFromMemory (const void* data, size_t size, const juce::String& name, WavetableSet& set)
{
    if (data == nullptr || size == 0)
        return name + " is not a wavetable set";

    const auto checksums = readEntryChecksums (static_cast<const juce::uint8*> (data), size);
    juce::ZipFile zip (new juce::MemoryInputStream (data, size, false), true);
    return readSet (zip, name, set, checksums);
}
