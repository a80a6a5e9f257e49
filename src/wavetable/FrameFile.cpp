/*
 * Reads wavetable frame files and writes them back as float WAV or .wt files. readFrameFile sends
 * files that begin with the .wt magic to readWtFile; any other file goes through an audio reader.
 * For those, the frame size comes from a marker chunk found by findWavMarker, or from the file
 * being exactly one usual frame long. Failing both, likeliestFrameSize chooses among the usual
 * sizes that split the file into two or more frames, by comparing neighbouring frames. Samples are
 * capped at maxFrameSamples and non-finite values are zeroed. useFrameSize then trims the samples
 * to whole frames, and a note records any frames left unread.
 */
#include "wavetable/FrameFile.h"

#include "io/SafeFile.h"
#include "wavetable/AudioImport.h"

#include <cmath>
#include <cstring>

namespace
{
// The .wt header is the four-byte magic, a little-endian 32-bit frame size at offset 4, a 16-bit
// frame count at 8 and 16-bit flags at 10.
constexpr int wtHeaderBytes = 12;
constexpr juce::uint16 wtFlagInt16 = 0x04;
constexpr juce::uint16 wtFlagFullRange = 0x08;
// Sixteen-bit .wt frames not marked full-range hold 1.0 as 0x4000.
constexpr double wtHalfRangeScale = 16384.0;
// Full-range sixteen-bit frames map 32768 to 1.0, so 0x4000 reads as 0.5 instead of 1.0.
constexpr double wtFullRangeScale = 32768.0;
// Room for the metadata text some .wt files carry after their frames.
constexpr juce::int64 wtMetadataAllowance = 1 << 20;

// A WAV file's chunks are walked up to this many; a real file has a handful.
constexpr int maxRiffChunks = 256;
// Only this many bytes of a marker chunk are read, whatever size the chunk states.
constexpr juce::uint32 maxMarkerBytes = 4096;

// Neighbouring frames of one wavetable differ by less than this share of their energy; halves
// or pairs of cycles taken as frames differ by far more.
constexpr double similarFramesLimit = 0.25;
// At most this many neighbouring pairs are compared for each candidate size, however many frames
// the file holds.
constexpr int maxComparedPairs = 64;

juce::uint32 le32 (const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

juce::uint16 le16 (const juce::uint8* p)
{
    return (juce::uint16) (p[0] | (p[1] << 8));
}

struct Marker
{
    FrameMarker kind = FrameMarker::none;
    int frameSize = 0;
};

// The frame size of a "clm " chunk: the digits after "<!>".
int clmFrameSize (const juce::MemoryBlock& data)
{
    const auto text = juce::String::createStringFromData (data.getData(), (int) data.getSize());
    const auto at = text.indexOf ("<!>");

    if (at < 0)
        return 0;

    // For text "<!>2048 …" this gives 2048; no digits, or more than six, gives 0, which
    // validMarkedSize rejects.
    const auto digits = text.substring (at + 3).initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() || digits.length() > 6 ? 0 : digits.getIntValue();
}

// Looks through a RIFF/WAVE file's chunks for a wavetable marker.
Marker findWavMarker (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (!in.openedOk())
        return {};

    juce::uint8 header[12];

    if (in.read (header, 12) != 12 || std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        return {};

    for (int chunk = 0; chunk < maxRiffChunks; ++chunk)
    {
        juce::uint8 head[8];

        if (in.read (head, 8) != 8)
            break;

        const auto size = le32 (head + 4);
        // RIFF chunks are padded to an even length: a 7-byte body is followed by one pad byte, so
        // the next header starts 8 bytes on.
        const auto next = in.getPosition() + (juce::int64) size + (size & 1);
        const auto id = juce::String::createStringFromData (head, 4);

        if (id == "clm " || id == "uhWT" || id == "srge")
        {
            juce::MemoryBlock body;
            in.readIntoMemoryBlock (body, (ssize_t) std::min (size, maxMarkerBytes));

            if (id == "clm ")
                return { FrameMarker::clm, clmFrameSize (body) };

            // The frame size is the little-endian 32-bit value at offset 4 of the chunk body; a
            // body shorter than 8 bytes gives 0.
            if (id == "srge")
                return { FrameMarker::srge,
                         body.getSize() >= 8 ? (int) le32 (static_cast<const juce::uint8*> (body.getData()) + 4) : 0 };

            // The chunk of these files names no size: their frames are 2048 samples.
            return { FrameMarker::uhWT, 2048 };
        }

        // The walk stops on a chunk claiming to run past the end of the file, or on a failed seek.
        if (next > in.getTotalLength() || !in.setPosition (next))
            break;
    }

    return {};
}

bool validMarkedSize (int size)
{
    return size >= minMarkedFrameSize && size <= maxMarkedFrameSize;
}

juce::String framesNote (juce::int64 kept, juce::int64 inFile)
{
    return "Read the first " + juce::String (kept) + " of " + juce::String (inFile) + " frames";
}

FrameReadResult readWtFile (const juce::File& file, FrameFile& result)
{
    juce::MemoryBlock data;
    // Enough for the header, maxFrameSamples 32-bit samples and trailing metadata; anything past
    // this is never needed.
    const auto limit = wtHeaderBytes + (juce::int64) maxFrameSamples * 4 + wtMetadataAllowance;
    const auto read = readRegularFile (file, limit, data);

    // A file too large to take whole is read up to the frames kept.
    if (read == FileReadResult::tooLarge)
    {
        juce::FileInputStream in (file);

        if (!in.openedOk())
            return FrameReadResult::unreadable;

        in.readIntoMemoryBlock (data, (ssize_t) limit);
    }
    else if (read != FileReadResult::ok)
    {
        return FrameReadResult::unreadable;
    }

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());

    if (data.getSize() < (size_t) wtHeaderBytes || std::memcmp (bytes, "vawt", 4) != 0)
        return FrameReadResult::unreadable;

    const auto frameSize = le32 (bytes + 4);
    const auto count = (int) le16 (bytes + 8);
    const auto flags = le16 (bytes + 10);

    // count comes from a 16-bit field, so at most 65535 frames are ever declared.
    if (frameSize < 2 || frameSize > (juce::uint32) maxMarkedFrameSize || count < 1)
        return FrameReadResult::unreadable;

    const bool int16 = (flags & wtFlagInt16) != 0;
    const size_t bytesPerSample = int16 ? 2 : 4;
    // Only whole frames count. With 16-bit samples, frame size 2048 and 12 + 3 x 4096 + 100 bytes,
    // this gives 3; the trailing 100 bytes are ignored.
    const auto available = (data.getSize() - (size_t) wtHeaderBytes) / (bytesPerSample * frameSize);
    // Capping at the header's count keeps metadata after the frames from being read as samples.
    const auto wanted = (size_t) std::min ((juce::int64) count, (juce::int64) (maxFrameSamples / (int) frameSize));
    const auto kept = std::min (available, wanted);

    if (kept == 0)
        return FrameReadResult::unreadable;

    result.samples.resize (kept * frameSize);
    const auto* p = bytes + wtHeaderBytes;
    const double scale = (flags & wtFlagFullRange) != 0 ? wtFullRangeScale : wtHalfRangeScale;

    for (size_t i = 0; i < result.samples.size(); ++i)
    {
        if (int16)
        {
            // The sixteen-bit value is reinterpreted as signed before scaling: 0x4000 gives 1.0 at
            // half range, 0xC000 gives -1.0.
            result.samples[i] = (float) ((juce::int16) le16 (p + 2 * i) / scale);
        }
        else
        {
            const auto bits = le32 (p + 4 * i);
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            result.samples[i] = std::isfinite (value) ? value : 0.0f;
        }
    }

    // A .wt file states no sample rate, so 0 is reported.
    result.sampleRate = 0.0;
    result.marker = FrameMarker::wtHeader;
    result.frameSize = (int) frameSize;
    result.framesInFile = count;

    // The note tells a file that ends before its declared frames apart from one cut at
    // maxFrameSamples.
    if (kept < (size_t) count)
        result.note = available < wanted ? file.getFileName() + " ends after " + juce::String ((juce::int64) kept) +
                                               " of its " + juce::String (count) + " frames"
                                         : framesNote ((juce::int64) kept, count);

    return kept == 1 ? FrameReadResult::singleCycle : FrameReadResult::frames;
}

// Returns the squared difference over the pair's total energy, from 0 for identical frames to 2
// for frames of opposite sign. A near-silent pair counts as identical.
double frameDifference (const float* a, const float* b, int size)
{
    double difference = 0.0;
    double energy = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const double d = (double) a[i] - (double) b[i];
        difference += d * d;
        energy += (double) a[i] * a[i] + (double) b[i] * b[i];
    }

    return energy > 1e-12 ? difference / energy : 0.0;
}
} // namespace

std::vector<float> FrameFile::frameCopy (int index) const
{
    // An index outside the frames gives an empty vector rather than reading past the samples.
    if (index < 0 || index >= frameCount())
        return {};

    return { frame (index), frame (index) + frameSize };
}

void FrameFile::useFrameSize (int size)
{
    if (size <= 0)
        return;

    frameSize = size;
    // Drops a trailing partial frame: 5000 samples at size 2048 keep 4096. A non-positive size
    // leaves everything unchanged.
    samples.resize (samples.size() - samples.size() % (size_t) size);
}

int likeliestFrameSize (const std::vector<float>& samples, const std::vector<int>& candidates)
{
    if (candidates.empty())
        return 0;

    // If no candidate leaves two frames, every candidate is skipped and the first one is returned.
    int best = candidates.front();
    double bestScore = 1e300;

    for (auto size : candidates)
    {
        const auto count = (int) (samples.size() / (size_t) size);

        if (count < 2)
            continue;

        // Pairs spread over the whole file, so a long file costs no more than a short one.
        const int pairs = std::min (count - 1, maxComparedPairs);
        double score = 0.0;

        for (int p = 0; p < pairs; ++p)
        {
            // Spreads pairs (k, k + 1) across the file. With 201 frames, k runs 0, 3, 6 … up to
            // 196; with 65 frames or fewer, every neighbouring pair is compared.
            const auto k = (int) ((juce::int64) p * (count - 1) / pairs);
            score += frameDifference (samples.data() + (size_t) k * (size_t) size,
                                      samples.data() + (size_t) (k + 1) * (size_t) size, size);
        }

        score /= pairs;

        // The first candidate in list order whose mean is within the limit wins outright; if none
        // is, the lowest mean wins.
        if (score <= similarFramesLimit)
            return size;

        if (score < bestScore)
        {
            bestScore = score;
            best = size;
        }
    }

    return best;
}

// Frame indices spread from the first frame to the last: 256 frames and 4 picks give 0, 85, 170
// and 255. Fewer than two frames or picks gives all zeros.
std::vector<int> evenlySpacedFrames (int frameCount, int count)
{
    std::vector<int> picks;

    for (int i = 0; i < count; ++i)
        picks.push_back (count < 2 || frameCount < 2
                             ? 0
                             : (int) std::lround ((double) i * (double) (frameCount - 1) / (double) (count - 1)));

    return picks;
}

FrameReadResult readFrameFile (juce::AudioFormatManager& formats, const juce::File& file, FrameFile& result)
{
    // Clears any earlier read, so a failure returns an empty result.
    result = {};

    if (checkRegularFile (file, std::numeric_limits<juce::int64>::max()) != FileReadResult::ok)
        return FrameReadResult::unreadable;

    {
        juce::FileInputStream in (file);
        char magic[4] = {};

        // A .wt file is recognised by its first four bytes, whatever its extension.
        if (in.openedOk() && in.read (magic, 4) == 4 && std::memcmp (magic, "vawt", 4) == 0)
            return readWtFile (file, result);
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || !plausibleReader (*reader))
        return FrameReadResult::unreadable;

    const auto length = reader->lengthInSamples;
    const auto marker = findWavMarker (file);
    int frameSize = 0;

    // A marker counts only when its size is in range and the file holds at least one whole frame
    // of it; otherwise the size is inferred.
    if (marker.kind != FrameMarker::none && validMarkedSize (marker.frameSize) && length >= marker.frameSize)
    {
        frameSize = marker.frameSize;
        result.marker = marker.kind;
    }
    else
    {
        const auto& sizes = usualFrameSizes();

        // Exactly one frame of a usual size is one cycle, even where smaller sizes divide it.
        if (std::find (sizes.begin(), sizes.end(), (int) length) != sizes.end())
        {
            frameSize = (int) length;
        }
        else
        {
            // A candidate must divide the length exactly into two or more frames.
            for (auto size : sizes)
                if (length % size == 0 && length / size >= 2)
                    result.candidateSizes.push_back (size);

            if (result.candidateSizes.empty())
                return FrameReadResult::notFrames;
        }
    }

    // Only the first channel is read, and at most maxFrameSamples samples.
    const auto toRead = (int) std::min (length, (juce::int64) maxFrameSamples);
    std::vector<float> samples ((size_t) toRead, 0.0f);
    float* channels[] = { samples.data() };
    reader->read (channels, 1, 0, toRead);

    for (auto& s : samples)
        if (!std::isfinite (s))
            s = 0.0f;

    result.samples = std::move (samples);
    result.sampleRate = reader->sampleRate;

    // Only the candidate path leaves frameSize at zero here.
    if (frameSize == 0)
        frameSize = likeliestFrameSize (result.samples, result.candidateSizes);

    result.useFrameSize (frameSize);
    // framesInFile counts frames in the whole file, not only those read, so a capped read shows up
    // as fewer frames kept.
    result.framesInFile = length / frameSize;

    if (result.frameCount() < result.framesInFile)
        result.note = framesNote (result.frameCount(), result.framesInFile);

    return result.framesInFile == 1 ? FrameReadResult::singleCycle : FrameReadResult::frames;
}

juce::String clmMarkerText (int frameSize)
{
    return "<!>" + juce::String (frameSize) + " 01000000 wavetable (halvane)";
}

// Writes mono 32-bit float WAV with fmt, fact, clm and data chunks, assembled in memory and
// written in one go.
juce::String writeFramesWav (const juce::File& file, const std::vector<float>& frames, int frameSize, double sampleRate)
{
    if (frameSize <= 0 || frames.empty() || frames.size() % (size_t) frameSize != 0)
        return "Nothing to write";

    juce::MemoryOutputStream out;
    const auto marker = clmMarkerText (frameSize);
    const auto markerBytes = (juce::uint32) marker.getNumBytesAsUTF8();
    // The clm chunk's size field gives the unpadded text length; an odd length is followed by one
    // zero byte, as RIFF requires.
    const auto markerPadded = markerBytes + (markerBytes & 1);
    const auto dataBytes = (juce::uint32) (frames.size() * 4);
    constexpr juce::uint32 fmtBytes = 16;
    constexpr juce::uint32 factBytes = 4;
    // The RIFF size counts everything after its own field: "WAVE" plus each chunk's 8-byte header
    // and body.
    const auto riffBytes = 4 + (8 + fmtBytes) + (8 + factBytes) + (8 + markerPadded) + (8 + dataBytes);

    out.write ("RIFF", 4);
    out.writeInt ((int) riffBytes);
    out.write ("WAVE", 4);

    out.write ("fmt ", 4);
    out.writeInt ((int) fmtBytes);
    out.writeShort (3); // IEEE float
    out.writeShort (1);
    // The rate is truncated to an integer. The byte rate is rate x 4 and the block align is 4, for
    // one 4-byte channel.
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) sampleRate * 4);
    out.writeShort (4);
    out.writeShort (32);

    out.write ("fact", 4);
    out.writeInt ((int) factBytes);
    out.writeInt ((int) frames.size());

    out.write ("clm ", 4);
    out.writeInt ((int) markerBytes);
    out.write (marker.toRawUTF8(), markerBytes);

    if (markerPadded != markerBytes)
        out.writeByte (0);

    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (auto v : frames)
        out.writeFloat (v);

    return writeFileSafely (file, out.getData(), out.getDataSize());
}

juce::String writeFramesWt (const juce::File& file, const std::vector<float>& frames, int frameSize)
{
    // The frame count must fit the .wt header's 16-bit field, so at most 65535 frames are written.
    if (frameSize <= 0 || frames.empty() || frames.size() % (size_t) frameSize != 0 ||
        frames.size() / (size_t) frameSize > 65535)
        return "Nothing to write";

    juce::MemoryOutputStream out;
    out.write ("vawt", 4);
    out.writeInt (frameSize);
    // Written little-endian like the rest of the header, matching how readWtFile reads it.
    out.writeShort ((short) (frames.size() / (size_t) frameSize));
    out.writeShort (0); // 32-bit float frames, no metadata

    for (auto v : frames)
        out.writeFloat (v);

    return writeFileSafely (file, out.getData(), out.getDataSize());
}
