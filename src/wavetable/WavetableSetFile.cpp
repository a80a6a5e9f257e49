#include "wavetable/WavetableSetFile.h"

#include "io/SafeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#include <map>
#include <unordered_set>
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

static_assert (maxSetFileBytes == wtBanks * wtWaves * (juce::int64) maxAudioEntryBytes + maxManifestBytes);

// A manifest lists sixteen slots; a few more are skipped like any bad element, but a manifest
// that lists thousands (all pointing at one entry) must not cost more than a real one.
constexpr int maxSlotElements = 64;

// The framework's JSON parser recurses once per nesting level; a manifest nests three deep.
constexpr int maxManifestNesting = 64;

// The framework's JSON parser builds integers digit by digit in 64 bits and wraps silently past
// 18 digits, so a version of 2^63 would read as a negative number.
constexpr int maxIntegerDigits = 18;

// A manifest's objects have a few members each. The framework's parser looks each member's name up
// among those of its object before adding it, and keeps every distinct name in one sorted pool,
// so an object of a million members, or a million different names, would take minutes to parse;
// far more than any set needs is refused.
constexpr int maxObjectMembers = 256;
constexpr size_t maxMemberNames = 1024;

enum class ManifestText
{
    readable,
    tooDeep,
    tooManyMembers,
    integerTooLong
};

ManifestText checkManifestText (const juce::String& json)
{
    int depth = 0;
    std::vector<int> members (maxManifestNesting + 1, 0); // of the object or array open at each depth
    std::unordered_set<juce::String> names;
    auto stringStart = json.getCharPointer();
    auto lastString = std::make_pair (stringStart, stringStart);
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
            {
                inString = false;
                lastString = { stringStart, p };
            }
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
            {
                inString = true;
                stringStart = p + 1;
            }
            else if (c == ':')
            {
                // The string before a colon names a member of the innermost object.
                if (++members[(size_t) depth] > maxObjectMembers)
                    return ManifestText::tooManyMembers;

                names.insert (juce::String (lastString.first, lastString.second));

                if (names.size() > maxMemberNames)
                    return ManifestText::tooManyMembers;
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > maxManifestNesting)
                    return ManifestText::tooDeep;

                members[(size_t) depth] = 0;
            }
            else if ((c == ']' || c == '}') && depth > 0)
                --depth;
        }

        previous = c;
    }

    return ManifestText::readable;
}

// The archive's central directory as the reader checks it: every entry's name and CRC-32, in the
// order the framework lists them.
struct ArchiveDirectory
{
    enum Status
    {
        noArchive,  // no end record: not a ZIP archive
        consistent, // the end record, the directory and the local headers agree
        damaged     // counts, offsets, signatures or checksums disagree
    };

    Status status = noArchive;
    std::vector<std::pair<juce::String, juce::uint32>> entries;
};

// Walks the central directory named by the end record. The counts of the end record must be
// those of the directory, the directory must end where the end record starts, and each entry's
// local header must carry the directory's CRC-32; anything else is a damaged archive, never an
// archive whose checks are quietly skipped.
ArchiveDirectory readArchiveDirectory (const juce::uint8* data, size_t size)
{
    constexpr juce::uint32 endSignature = 0x06054b50;
    constexpr juce::uint32 directorySignature = 0x02014b50;
    constexpr juce::uint32 localSignature = 0x04034b50;
    constexpr size_t endRecordSize = 22;
    constexpr size_t directoryHeaderSize = 46;
    constexpr size_t localHeaderSize = 30;
    constexpr juce::uint32 dataDescriptorFlag = 1u << 3;

    ArchiveDirectory directory;

    if (data == nullptr || size < endRecordSize)
        return directory;

    auto le16 = [data] (size_t at) { return (juce::uint32) data[at] | ((juce::uint32) data[at + 1] << 8); };
    auto le32 = [&le16] (size_t at) { return le16 (at) | (le16 (at + 2) << 16); };

    // The end record sits within the largest comment of the archive's end.
    const size_t lowest = size > endRecordSize + 65535 ? size - endRecordSize - 65535 : 0;
    size_t endRecord = 0;
    bool found = false;

    for (size_t at = size - endRecordSize + 1; at-- > lowest;)
    {
        if (le32 (at) == endSignature)
        {
            endRecord = at;
            found = true;
            break;
        }
    }

    if (!found)
        return directory;

    directory.status = ArchiveDirectory::damaged;

    const auto diskEntries = le16 (endRecord + 8);
    const auto count = le16 (endRecord + 10);
    const size_t directorySize = le32 (endRecord + 12);
    const size_t directoryStart = le32 (endRecord + 16);

    if (le16 (endRecord + 4) != 0 || le16 (endRecord + 6) != 0 || diskEntries != count || directoryStart > endRecord ||
        directorySize != endRecord - directoryStart)
        return directory;

    size_t at = directoryStart;

    for (juce::uint32 i = 0; i < count; ++i)
    {
        if (at + directoryHeaderSize > endRecord || le32 (at) != directorySignature)
            return directory;

        const size_t nameLength = le16 (at + 28);
        const size_t next = at + directoryHeaderSize + nameLength + le16 (at + 30) + le16 (at + 32);

        if (next > endRecord)
            return directory;

        const auto crc = le32 (at + 16);
        const size_t local = le32 (at + 42);

        if (local + localHeaderSize > directoryStart || le32 (local) != localSignature)
            return directory;

        if ((le16 (local + 6) & dataDescriptorFlag) == 0 && le32 (local + 14) != crc)
            return directory;

        directory.entries.emplace_back (
            juce::String::fromUTF8 ((const char*) data + at + directoryHeaderSize, (int) nameLength), crc);
        at = next;
    }

    // Fewer entries counted than the directory holds leaves some of it unread.
    if (at != endRecord)
        return directory;

    directory.status = ArchiveDirectory::consistent;
    return directory;
}

juce::uint32 crcOf (const juce::MemoryBlock& data)
{
    return (juce::uint32) crc32 (crc32 (0L, Z_NULL, 0), static_cast<const Bytef*> (data.getData()),
                                 (uInt) data.getSize());
}

// The framework writes a character beyond U+FFFF into JSON as two escaped UTF-16 surrogates, as
// JSON wants, but its parser reads each escape as a character of its own. Joins such pairs into
// the one character they stand for; a surrogate without its partner becomes U+FFFD.
juce::String joinSurrogates (const juce::String& text)
{
    auto isHigh = [] (juce::juce_wchar c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto isLow = [] (juce::juce_wchar c) { return c >= 0xDC00 && c <= 0xDFFF; };

    bool any = false;

    for (auto c : text)
        any = any || isHigh (c) || isLow (c);

    if (!any)
        return text;

    // Never longer than the text, so the one allocation keeps the appends linear.
    juce::String joined;
    joined.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (isHigh (c) && isLow (*p))
            joined += juce::String::charToString (0x10000 + ((c - 0xD800) << 10) + (p.getAndAdvance() - 0xDC00));
        else if (isHigh (c) || isLow (c))
            joined += juce::String::charToString (0xFFFD);
        else
            joined += juce::String::charToString (c);
    }

    return joined;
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

// Why a slot's named audio can't be its audio; every one of these makes the set damaged, so that
// a slot never turns silent on the way to the unit.
enum class DecodeResult
{
    ok,
    missing,  // no entry of that name
    tooLarge, // more than any slot's audio: the entry is not read further
    empty,
    notFlac,
    noSamples,    // a FLAC header without frames
    failsChecksum // the entry fails its CRC-32, or a frame its own checksum
};

juce::String describeProblem (DecodeResult result)
{
    switch (result)
    {
    case DecodeResult::missing:
        return "is missing from the archive";
    case DecodeResult::tooLarge:
        return "is larger than " + juce::String (maxAudioEntryBytes / (1024 * 1024)) + " MB, more than any slot holds";
    case DecodeResult::empty:
        return "is empty";
    case DecodeResult::notFlac:
        return "is not FLAC audio";
    case DecodeResult::noSamples:
        return "holds no samples";
    case DecodeResult::failsChecksum:
        return "fails its checksum";
    case DecodeResult::ok:
        break;
    }

    return {};
}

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
        return DecodeResult::empty;

    FlacDecoding decoding;
    decoding.data = static_cast<const juce::uint8*> (data.getData());
    decoding.size = data.getSize();

    std::unique_ptr<FLAC__StreamDecoder, void (*) (FLAC__StreamDecoder*)> decoder (FLAC__stream_decoder_new(),
                                                                                   FLAC__stream_decoder_delete);

    if (decoder == nullptr ||
        FLAC__stream_decoder_init_stream (decoder.get(), FlacDecoding::read, nullptr, nullptr, nullptr, nullptr,
                                          FlacDecoding::write, FlacDecoding::metadata, FlacDecoding::error,
                                          &decoding) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return DecodeResult::notFlac;

    const bool metadataRead =
        FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) && decoding.sawStreamInfo;

    if (!metadataRead)
        return decoding.damaged && decoding.sawStreamInfo ? DecodeResult::failsChecksum : DecodeResult::notFlac;

    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

    if (decoding.damaged)
        return DecodeResult::failsChecksum;

    if (decoding.audio.empty())
        return DecodeResult::noSamples;

    audio = std::move (decoding.audio);
    return DecodeResult::ok;
}

// Reads and decodes one archive entry, checking it against the CRC-32 the directory gives it.
DecodeResult decodeEntry (juce::ZipFile& zip, int index, const ArchiveDirectory& directory, std::vector<float>& audio)
{
    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    juce::MemoryBlock data;

    if (stream == nullptr)
        return DecodeResult::notFlac;

    if (!readAtMost (*stream, maxAudioEntryBytes, data))
        return DecodeResult::tooLarge;

    if (crcOf (data) != directory.entries[(size_t) index].second)
        return DecodeResult::failsChecksum;

    return decodeFlac (data, audio);
}
} // namespace

juce::String slotAudioEntryName (int bank, int wave)
{
    return "slots/B" + juce::String (bank + 1) + "_W" + juce::String (wave) + ".flac";
}

juce::String writeWavetableSet (const WavetableSet& set, const juce::File& file, const SetFileProgress& progress)
{
    juce::ZipFile::Builder builder;

    if (const auto error = addWavetableSetEntries (set, builder, juce::Time::getCurrentTime(), progress);
        error.isNotEmpty())
        return error;

    return writeFileSafely (file,
                            [&builder] (juce::OutputStream& out) { return builder.writeToStream (out, nullptr); });
}

juce::String addWavetableSetEntries (const WavetableSet& set, juce::ZipFile::Builder& builder, juce::Time now,
                                     const SetFileProgress& progress)
{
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
            object->setProperty ("touched", slot.changedHere);

            // Only the newer rebuild is named: a linear slot's element stays as it always was.
            if (slot.rebuild == CycleRebuild::bandLimited)
                object->setProperty ("cycle", cycleBandLimited);

            if (!slot.source.empty())
            {
                juce::MemoryBlock encoded;

                if (!encodeFlac (slot.source, slot.sourceRate, encoded))
                {
                    delete object;
                    return "Couldn't encode B" + juce::String (bank + 1) + " W" + juce::String (wave);
                }

                const auto entryName = slotAudioEntryName (bank, wave);
                object->setProperty ("audio", entryName);
                builder.addEntry (new juce::MemoryInputStream (std::move (encoded)), 0, entryName, now);
            }

            slotArray.add (juce::var (object));

            // Encoding is most of the work; the write itself gets the last step.
            if (progress)
                progress ((float) (bank * wtWaves + wave + 1) / (float) (wtSlotCount + 1));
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
    return {};
}

namespace
{
// Reads a set from an open archive whose directory has been walked; name is used in error texts.
juce::String readSet (juce::ZipFile& zip, const juce::String& name, WavetableSet& set,
                      const ArchiveDirectory& directory, const SetFileProgress& progress)
{
    const auto notASet = name + " is not a wavetable set";

    if (directory.status == ArchiveDirectory::noArchive)
        return notASet;

    // The checks below take the directory's CRC-32 of each entry by its index: the framework must
    // list exactly the entries walked here.
    bool sameEntries =
        directory.status == ArchiveDirectory::consistent && (int) directory.entries.size() == zip.getNumEntries();

    for (int i = 0; sameEntries && i < zip.getNumEntries(); ++i)
        sameEntries = zip.getEntry (i)->filename == directory.entries[(size_t) i].first;

    if (!sameEntries)
        return name + " is damaged: its list of entries disagrees with the entries it holds";

    const auto manifestIndex = zip.getIndexOfFileName (manifestEntryName);

    if (manifestIndex < 0)
        return notASet;

    juce::var manifest;
    {
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (manifestIndex));

        juce::MemoryBlock text;

        if (stream == nullptr || !readAtMost (*stream, maxManifestBytes, text))
            return notASet;

        if (crcOf (text) != directory.entries[(size_t) manifestIndex].second)
            return name + " is damaged: " + manifestEntryName + " fails its checksum";

        // Not UTF-8 reads as Windows-1252, and either way the text is well formed to walk through.
        const auto json = juce::String::createStringFromData (text.getData(), (int) text.getSize());

        const auto check = checkManifestText (json);

        if (check == ManifestText::tooDeep || check == ManifestText::tooManyMembers)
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
    std::map<int, SlotSource> decoded;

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
            slot.sourceTag = joinSurrogates (element.getProperty ("source", {}).toString());
            slot.changedHere = (bool) element.getProperty ("touched", false);
            slot.rebuild = element.getProperty ("cycle", {}).toString() == cycleBandLimited ? CycleRebuild::bandLimited
                                                                                            : CycleRebuild::linear;
            slot.source = SlotSource();

            const auto audioName = element.getProperty ("audio", {});

            if (audioName.isString() && audioName.toString().isNotEmpty())
            {
                const auto entryIndex = zip.getIndexOfFileName (audioName.toString());
                auto known = decoded.find (entryIndex);

                if (known == decoded.end())
                {
                    std::vector<float> audio;
                    const auto decodeResult =
                        entryIndex < 0 ? DecodeResult::missing : decodeEntry (zip, entryIndex, directory, audio);

                    if (decodeResult != DecodeResult::ok)
                        return name + " is damaged: the audio of B" + juce::String (bank + 1) + " W" +
                               juce::String (wave) + " " + describeProblem (decodeResult);

                    known = decoded.emplace (entryIndex, SlotSource (std::move (audio))).first;
                }

                slot.source = known->second;
            }

            if (progress)
                progress ((float) (e + 1) / (float) std::min (slotArray->size(), maxSlotElements));
        }
    }

    set = std::move (result);
    return {};
}
} // namespace

juce::String openWavetableSetFile (const juce::File& file, WavetableSet& set, const SetFileProgress& progress)
{
    // Read whole, within what sixteen full slots can take: never a pipe or a device, never a
    // file larger than any set.
    juce::MemoryBlock data;
    juce::String reason;
    const auto read = readRegularFile (file, maxSetFileBytes, data, &reason);

    if (read == FileReadResult::tooLarge)
        return file.getFileName() + " is not a wavetable set: " + reason;

    if (read != FileReadResult::ok)
        return "Couldn't read " + file.getFileName() + ": " + reason;

    return readWavetableSetFromMemory (data.getData(), data.getSize(), file.getFileName(), set, progress);
}

juce::String readWavetableSetFromMemory (const void* data, size_t size, const juce::String& name, WavetableSet& set,
                                         const SetFileProgress& progress)
{
    if (data == nullptr || size == 0)
        return name + " is not a wavetable set";

    const auto directory = readArchiveDirectory (static_cast<const juce::uint8*> (data), size);
    juce::ZipFile zip (new juce::MemoryInputStream (data, size, false), true);
    return readSet (zip, name, set, directory, progress);
}

bool isReadableJsonText (const juce::String& json)
{
    return checkManifestText (json) == ManifestText::readable;
}

ArchiveEntryRead readArchiveEntry (const void* data, size_t size, const juce::String& entryName, size_t maxBytes,
                                   juce::MemoryBlock& content)
{
    const auto directory = readArchiveDirectory (static_cast<const juce::uint8*> (data), size);

    if (directory.status == ArchiveDirectory::noArchive)
        return ArchiveEntryRead::notAnArchive;

    if (directory.status == ArchiveDirectory::damaged)
        return ArchiveEntryRead::damaged;

    juce::ZipFile zip (new juce::MemoryInputStream (data, size, false), true);

    if ((int) directory.entries.size() != zip.getNumEntries())
        return ArchiveEntryRead::damaged;

    const auto index = zip.getIndexOfFileName (entryName);

    if (index < 0)
        return ArchiveEntryRead::missing;

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));
    juce::MemoryBlock text;

    if (stream == nullptr)
        return ArchiveEntryRead::damaged;

    if (!readAtMost (*stream, (ssize_t) maxBytes, text))
        return ArchiveEntryRead::tooLarge;

    if (crcOf (text) != directory.entries[(size_t) index].second)
        return ArchiveEntryRead::damaged;

    content = std::move (text);
    return ArchiveEntryRead::ok;
}
