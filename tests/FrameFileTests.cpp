/*
 * Tests reading wavetable frame files, spreading their frames over the model's slots, and
 * exporting cycles back to files. The helpers in the anonymous namespace build WAV and ".wt" files
 * byte by byte, and `writeFile` puts them in a temporary folder. `readFrameFile` then fills a
 * `FrameFile` through an `AudioFormatManager` that `Formats` prepares with
 * `registerImportFormats`. `planFrameSpread`, `spreadFrames` and `importAudioIntoSlot` carry
 * frames into a `WavetableModel`. The export test goes the other way, from `exportCycles` through
 * `framesFromCycles` to `writeFramesWav` and `writeFramesWt`, and reads the result back with
 * `readExportedWav` and `readFrameFile`.
 */
#include "AudioTestUtil.h"
#include "TestUtil.h"
#include "wavetable/AudioImport.h"
#include "wavetable/CycleResampler.h"
#include "wavetable/FrameFile.h"
#include "wavetable/FrameSpread.h"
#include "wavetable/WavetableModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Frames of a wavetable that morphs from a sine towards a brighter wave, each frame one cycle,
// quantised to 16 bits so that every sample format holds them exactly.
std::vector<float> morphingFrames (int frameSize, int count, double quantum = 32768.0)
{
    // Frame k occupies samples k*frameSize up to (k+1)*frameSize - 1 of one flat vector.
    std::vector<float> out ((size_t) frameSize * (size_t) count);

    for (int k = 0; k < count; ++k)
    {
        // The mix runs from 0 for the first frame to 1 for the last; a single frame gets 0, so
        // count - 1 is never a divisor of zero.
        const double mix = count > 1 ? (double) k / (count - 1) : 0.0;

        for (int i = 0; i < frameSize; ++i)
        {
            // t covers [0, 1) once per frame, so every frame holds exactly one period.
            const double t = (double) i / frameSize;
            // Amplitudes add to at most 0.6 + 0.25 + 0.1 = 0.95, so no sample reaches 1.0 and none
            // is clamped when written as 16 bits.
            const double v = 0.6 * std::sin (twoPi * t) + 0.25 * mix * std::sin (twoPi * 3 * t + 0.4) +
                             0.1 * mix * std::sin (twoPi * 7 * t);
            // Rounding to a multiple of 1/quantum makes the 16-bit writers reproduce the value
            // exactly: with 32768 a sample of 0.5 becomes 16384, and with 16384 the half-scale .wt
            // format holds it too.
            out[(size_t) k * (size_t) frameSize + (size_t) i] = (float) (std::round (v * quantum) / quantum);
        }
    }

    return out;
}

// OutputStream::writeInt writes little-endian; the cast keeps the bit pattern, so values above
// INT_MAX are written unchanged.
void putLe32 (juce::MemoryOutputStream& out, juce::uint32 v)
{
    out.writeInt ((int) v);
}

// A WAV file written here byte by byte, independent of the program's writers: 16-bit PCM or
// 32-bit float, with an optional marker chunk before the samples.
juce::MemoryBlock wavBytes (const std::vector<float>& samples, bool asFloat, const juce::String& chunkId = {},
                            const juce::MemoryBlock& chunk = {})
{
    // The body is everything after "RIFF" and its size field, which is why its length becomes the
    // RIFF size below.
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body.write ("fmt ", 4);
    // The 16-byte fmt chunk holds format tag 3 (float) or 1 (PCM), one channel, 44100 Hz, a byte
    // rate of 44100 times the bytes per sample, the block align and the bits per sample.
    putLe32 (body, 16);
    body.writeShort (asFloat ? 3 : 1);
    body.writeShort (1);
    putLe32 (body, 44100);
    putLe32 (body, 44100 * (asFloat ? 4 : 2));
    body.writeShort (asFloat ? 4 : 2);
    body.writeShort (asFloat ? 32 : 16);

    // The marker chunk sits between fmt and data, where the reader must find it by walking the
    // chunks.
    if (chunkId.isNotEmpty())
    {
        body.write (chunkId.toRawUTF8(), 4);
        putLe32 (body, (juce::uint32) chunk.getSize());
        body.write (chunk.getData(), chunk.getSize());

        // RIFF chunks are padded to an even length; the pad byte is not counted in the chunk's
        // size field.
        if (chunk.getSize() % 2 == 1)
            body.writeByte (0);
    }

    body.write ("data", 4);
    putLe32 (body, (juce::uint32) (samples.size() * (asFloat ? 4 : 2)));

    for (auto s : samples)
    {
        if (asFloat)
            body.writeFloat (s);
        else
            body.writeShort ((short) juce::jlimit (-32768, 32767, (int) std::lround (s * 32768.0)));
    }

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts "WAVE" and every chunk after it, but not the first 8 bytes.
    putLe32 (out, (juce::uint32) body.getDataSize());
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

// A ".wt" file: float frames, or 16-bit ones at full range (flag 0x08) or at 0x4000 = 1.0.
enum class WtSamples
{
    float32,
    int16Full,
    int16Half
};

// Writes a 12-byte header ("vawt", a 32-bit frame size, a 16-bit frame count and 16-bit flags) and
// then the samples. int16Full sets 0x0C, which is int16Half's 0x04 plus the full-range bit 0x08.
juce::MemoryBlock wtBytes (const std::vector<float>& samples, int frameSize, int declaredFrames, WtSamples format)
{
    juce::MemoryOutputStream out;
    out.write ("vawt", 4);
    putLe32 (out, (juce::uint32) frameSize);
    // The declared count is written apart from the samples, so a file can claim more frames than
    // it holds, as cut.wt and the damaged cases do.
    out.writeShort ((short) declaredFrames);
    out.writeShort (format == WtSamples::float32 ? 0 : format == WtSamples::int16Full ? 0x0C : 0x04);

    for (auto s : samples)
    {
        if (format == WtSamples::float32)
            out.writeFloat (s);
        else
            out.writeShort ((short) juce::jlimit (
                -32768, 32767, (int) std::lround (s * (format == WtSamples::int16Full ? 32768.0 : 16384.0))));
    }

    return out.getMemoryBlock();
}

juce::MemoryBlock textChunk (const juce::String& text)
{
    // The chunk holds the UTF-8 bytes without a terminating zero.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// The chunk holds two little-endian 32-bit words, 1 and then the frame size.
juce::MemoryBlock srgeChunk (int frameSize)
{
    juce::MemoryOutputStream out;
    putLe32 (out, 1);
    putLe32 (out, (juce::uint32) frameSize);
    return out.getMemoryBlock();
}

juce::File writeFile (const juce::File& dir, const juce::String& name, const juce::MemoryBlock& bytes)
{
    auto file = dir.getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

struct Formats
{
    // The manager is only usable for imports once the program's formats are registered, so each
    // test builds its own `Formats` first.
    Formats() { registerImportFormats (manager); }
    juce::AudioFormatManager manager;
};

// An independent reader of what the export writes, as another synth would read it: the frame
// size from the "clm " chunk, the float samples from "data".
bool readExportedWav (const juce::File& file, int& frameSize, std::vector<float>& samples)
{
    juce::MemoryBlock data;

    // A file shorter than 12 bytes cannot even hold "RIFF", the size field and "WAVE".
    if (!file.loadFileAsData (data) || data.getSize() < 12)
        return false;

    const auto* b = static_cast<const juce::uint8*> (data.getData());
    frameSize = 0;
    int format = 0;

    // Chunks start after the 12-byte RIFF header; each one has an 8-byte id and size before its
    // data.
    for (size_t at = 12; at + 8 <= data.getSize();)
    {
        const juce::String id (juce::String::createStringFromData (b + at, 4));
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (b + at + 4);

        // The format tag is the first field of fmt; 3 means IEEE float.
        if (id == "fmt ")
            format = juce::ByteOrder::littleEndianShort (b + at + 8);
        else if (id == "clm ")
            frameSize = juce::String::createStringFromData (b + at + 8 + 3, (int) size - 3).getIntValue();
        else if (id == "data")
        {
            // The data chunk is taken as 32-bit floats, size / 4 of them.
            samples.resize (size / 4);
            std::memcpy (samples.data(), b + at + 8, size);
        }

        // Skips the header, the data and the pad byte that an odd size implies.
        at += 8 + size + (size & 1);
    }

    // The read counts as a success only for float samples together with a clm frame size.
    return format == 3 && frameSize > 0;
}
} // namespace

// Every marker and both .wt sample formats give back exactly the frames that were written.
TEST (FrameFile, EveryMarkerKindReadsItsFramesExactly)
{
    hvntest::TempFolder temp;
    Formats formats;

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        FrameMarker marker;
        int frameSize;
        int frames;
    };

    // f256b is quantised to 1/16384 so the half-scale .wt case holds it exactly; every other case
    // is compared against frames regenerated from its size and count.
    const auto f2048 = morphingFrames (2048, 8);
    const auto f2048b = morphingFrames (2048, 5);
    const auto f512 = morphingFrames (512, 12);
    const auto f1024 = morphingFrames (1024, 6);
    const auto f256 = morphingFrames (256, 10);
    const auto f256b = morphingFrames (256, 3, 16384.0);

    const std::vector<Case> cases{
        { "clm.wav", wavBytes (f2048, true, "clm ", textChunk ("<!>2048 10000000 wavetable (maker)")), FrameMarker::clm,
          2048, 8 },
        { "clm16.wav", wavBytes (f1024, false, "clm ", textChunk ("<!>1024 00000000 wavetable")), FrameMarker::clm,
          1024, 6 },
        { "uhwt.wav", wavBytes (f2048b, false, "uhWT", textChunk ("hive")), FrameMarker::uhWT, 2048, 5 },
        { "srge.wav", wavBytes (f512, true, "srge", srgeChunk (512)), FrameMarker::srge, 512, 12 },
        { "float.wt", wtBytes (f1024, 1024, 6, WtSamples::float32), FrameMarker::wtHeader, 1024, 6 },
        { "full16.wt", wtBytes (f256, 256, 10, WtSamples::int16Full), FrameMarker::wtHeader, 256, 10 },
        { "half16.wt", wtBytes (f256b, 256, 3, WtSamples::int16Half), FrameMarker::wtHeader, 256, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FrameFile frames;
        // The ASSERT stops the whole test at the first unreadable case.
        ASSERT_EQ (readFrameFile (formats.manager, writeFile (temp.dir, c.name, c.bytes), frames),
                   FrameReadResult::frames);
        EXPECT_EQ (frames.marker, c.marker);
        EXPECT_EQ (frames.frameSize, c.frameSize);
        EXPECT_EQ (frames.frameCount(), c.frames);
        EXPECT_TRUE (frames.note.isEmpty());
        EXPECT_EQ (frames.samples,
                   c.marker == FrameMarker::wtHeader && c.frames == 3 ? f256b : morphingFrames (c.frameSize, c.frames));
    }
}

TEST (FrameFile, FilesWithoutAMarkerAreOfferedWithTheLikeliestSize)
{
    hvntest::TempFolder temp;
    Formats formats;

    // A bank of 64 frames of 256 samples: every usual size divides it, 256 is the one.
    FrameFile bank;
    // 64 × 256 = 16384 samples, which 256, 512, 1024, 2048 and 4096 all divide.
    ASSERT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "bank.wav", wavBytes (morphingFrames (256, 64), false)), bank),
               FrameReadResult::frames);
    EXPECT_EQ (bank.marker, FrameMarker::none);
    EXPECT_EQ (bank.candidateSizes, (std::vector<int>{ 256, 512, 1024, 2048, 4096 }));
    EXPECT_EQ (bank.frameSize, 256);
    EXPECT_EQ (bank.frameCount(), 64);

    // Sixteen frames of 2048: the smaller sizes cut cycles into pieces that don't resemble
    // each other.
    FrameFile table;
    ASSERT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "table.wav", wavBytes (morphingFrames (2048, 16), true)), table),
               FrameReadResult::frames);
    EXPECT_EQ (table.frameSize, 2048);
    EXPECT_EQ (table.frameCount(), 16);

    // The same 32768 samples are split again: 16 × 2048 equals 8 × 4096.
    table.useFrameSize (4096);
    EXPECT_EQ (table.frameCount(), 8);

    // One frame of a usual size is one cycle; a recording of another length is no wavetable.
    FrameFile single;
    EXPECT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "one.wav", wavBytes (morphingFrames (2048, 1), true)), single),
               FrameReadResult::singleCycle);
    EXPECT_EQ (single.frameSize, 2048);

    FrameFile recording;
    EXPECT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "tone.wav", wavBytes (hvntest::sine (0.01, 44100), false)),
                              recording),
               FrameReadResult::notFrames);

    // A marker naming a size the file can't hold falls back to the whole-frame rule.
    FrameFile odd;
    // 999999 is far more than the 6144 samples the file holds, so the marker is dropped and the
    // size is guessed as for an unmarked file.
    EXPECT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "odd.wav",
                                         wavBytes (morphingFrames (1024, 6), true, "clm ", textChunk ("<!>999999"))),
                              odd),
               FrameReadResult::frames);
    EXPECT_EQ (odd.marker, FrameMarker::none);
    EXPECT_EQ (odd.frameSize, 1024);
}

// Large files read whole up to 256 frames of 4096; what is left out, or missing from a short
// file, is said; damaged headers are refused.
TEST (FrameFile, LimitsAndDamage)
{
    hvntest::TempFolder temp;
    Formats formats;

    FrameFile big;
    // 4096 frames of 256 make 1,048,576 samples, exactly 256 × 4096, so nothing is cut.
    ASSERT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "big.wt",
                                         wtBytes (morphingFrames (256, 4096), 256, 4096, WtSamples::int16Full)),
                              big),
               FrameReadResult::frames);
    EXPECT_EQ (big.frameCount(), 4096);
    EXPECT_TRUE (big.note.isEmpty());

    FrameFile tooMany;
    // 257 frames of 4096 exceed the 1,048,576-sample limit by one frame, so 256 are kept and the
    // note says so.
    ASSERT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "many.wt",
                                         wtBytes (morphingFrames (4096, 257), 4096, 257, WtSamples::int16Full)),
                              tooMany),
               FrameReadResult::frames);
    EXPECT_EQ (tooMany.frameCount(), 256);
    EXPECT_EQ (tooMany.note, "Read the first 256 of 257 frames");

    // 600 frames of 2048 make 1,228,800 samples; 512 frames of 2048 fill the limit of 1,048,576.
    FrameFile longWav;
    ASSERT_EQ (readFrameFile (formats.manager,
                              writeFile (temp.dir, "long.wav",
                                         wavBytes (morphingFrames (2048, 600), false, "clm ", textChunk ("<!>2048"))),
                              longWav),
               FrameReadResult::frames);
    EXPECT_EQ (longWav.frameCount(), 512);
    EXPECT_EQ (longWav.note, "Read the first 512 of 600 frames");

    // Declares ten frames, holds seven and a half.
    auto cut = wtBytes (morphingFrames (256, 10), 256, 10, WtSamples::float32);
    // The file keeps the 12-byte header, 7 float frames of 1024 bytes each and 500 bytes of the
    // eighth frame; the partial frame is dropped.
    cut.setSize (12 + 256 * 4 * 7 + 500);
    FrameFile shortFile;
    ASSERT_EQ (readFrameFile (formats.manager, writeFile (temp.dir, "cut.wt", cut), shortFile),
               FrameReadResult::frames);
    EXPECT_EQ (shortFile.frameCount(), 7);
    EXPECT_EQ (shortFile.note, "cut.wt ends after 7 of its 10 frames");

    // The cases are a zero frame size, zero declared frames, a header with no samples, and a RIFF
    // file whose only chunk is junk.
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, juce::MemoryBlock>>{
             { "zero-size.wt", wtBytes ({}, 0, 3, WtSamples::float32) },
             { "no-frames.wt", wtBytes ({}, 256, 0, WtSamples::float32) },
             { "header-only.wt", wtBytes ({}, 256, 4, WtSamples::float32) },
             { "junk.wav", textChunk ("RIFF----WAVEjunk") } })
    {
        FrameFile damaged;
        EXPECT_EQ (readFrameFile (formats.manager, writeFile (temp.dir, name, bytes), damaged),
                   FrameReadResult::unreadable)
            << name;
    }

    FrameFile folder;
    // A folder rather than a file is also unreadable.
    EXPECT_EQ (readFrameFile (formats.manager, temp.dir, folder), FrameReadResult::unreadable);
}

TEST (FrameSpread, PicksAndPlacesFrames)
{
    // Picks follow round(i × (n - 1) / (k - 1)); for n = 256 and k = 16 the step is 17.
    const auto picks = evenlySpacedFrames (256, 16);
    ASSERT_EQ (picks.size(), 16u);

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (picks[(size_t) i], (int) std::lround (i * 255.0 / 15.0));

    // For 64 frames the step is 4.2, so pick 3 is round(12.6) = 13.
    EXPECT_EQ (evenlySpacedFrames (64, 16),
               (std::vector<int>{ 0, 4, 8, 13, 17, 21, 25, 29, 34, 38, 42, 46, 50, 55, 59, 63 }));
    EXPECT_EQ (evenlySpacedFrames (7, 4), (std::vector<int>{ 0, 2, 4, 6 }));

    // Starts from 2 banks whose wave counts are 2, 3, 1 and 1.
    const SlotLayout narrow{ 2, { 2, 3, 1, 1 } };

    // allSlots widens the layout to 4 banks of 4 waves. Placement 5 lands on bank 1, wave 1, and
    // takes frame round(5 × 99 / 15) = 33.
    auto all = planFrameSpread (FrameSpread::allSlots, 100, { 1, 1 }, 0, narrow);
    ASSERT_EQ (all.placements.size(), 16u);
    EXPECT_EQ (all.layout.bankCount, 4);
    EXPECT_EQ (all.layout.waveCounts, (std::array<int, 4>{ 4, 4, 4, 4 }));
    EXPECT_EQ (all.placements[5].slot, (SlotRef{ 1, 1 }));
    EXPECT_EQ (all.placements[5].frame, 33);

    // Three frames fill exactly the 3 waves of bank 1, and the layout is left as it was.
    auto bank = planFrameSpread (FrameSpread::selectedBank, 3, { 1, 2 }, 0, narrow);
    ASSERT_EQ (bank.placements.size(), 3u);
    EXPECT_EQ (bank.placements[2].slot, (SlotRef{ 1, 2 }));
    EXPECT_EQ (bank.layout.waveCounts, (std::array<int, 4>{ 2, 3, 1, 1 }));

    // From bank 1, wave 2 there are 2 slots in bank 1 plus 4 each in banks 2 and 3, 10 in all. The
    // banks from the selected one onward are widened to 4, while bank 0 keeps its 2.
    auto onwards = planFrameSpread (FrameSpread::fromSelectedSlot, 40, { 1, 2 }, 0, narrow);
    ASSERT_EQ (onwards.placements.size(), 10u); // B2 W2 .. B4 W3
    EXPECT_EQ (onwards.placements.back().slot, (SlotRef{ 3, 3 }));
    EXPECT_EQ (onwards.placements.back().frame, 9);
    EXPECT_EQ (onwards.layout.bankCount, 4);
    EXPECT_EQ (onwards.layout.waveCounts, (std::array<int, 4>{ 2, 4, 4, 4 }));

    // Frame 99 of a 40-frame file becomes the last frame, 39, and the bank count stays at 2.
    auto one = planFrameSpread (FrameSpread::oneFrame, 40, { 0, 1 }, 99, narrow);
    ASSERT_EQ (one.placements.size(), 1u);
    EXPECT_EQ (one.placements[0].frame, 39);
    EXPECT_EQ (one.layout.bankCount, 2);
}

TEST (FrameSpread, SlotsTakeTheirFramesAsSources)
{
    hvntest::TempFolder temp;
    Formats formats;
    const auto file =
        writeFile (temp.dir, "table.wt", wtBytes (morphingFrames (2048, 256), 2048, 256, WtSamples::float32));
    FrameFile frames;
    ASSERT_EQ (readFrameFile (formats.manager, file, frames), FrameReadResult::frames);

    WavetableModel model;
    model.setBankCount (2);
    // Spreading over all slots grows the model from 2 banks to 4, and the returned text describes
    // the range of slots and the file the frames came from.
    const auto text = spreadFrames (model, frames, FrameSpread::allSlots, 0, file);
    EXPECT_EQ (text,
               juce::String::fromUTF8 ("B1 \xc2\xb7 W0 \xe2\x80\x93 B4 \xc2\xb7 W3: 16 of 256 frames of 2048 samples "
                                       "from table.wt"));
    EXPECT_EQ (model.getBankCount(), 4);

    const auto picks = evenlySpacedFrames (256, 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto& s = model.slot (i / 4, i % 4);
        EXPECT_EQ (s.source, frames.frameCopy (picks[(size_t) i])) << i;
        EXPECT_EQ (s.windowStart, 0.0f);
        EXPECT_EQ (s.windowEnd, 1.0f);
        EXPECT_EQ (s.sourceTag, file.getFullPathName());
        EXPECT_TRUE (s.changedHere);
        EXPECT_EQ (s.rebuild, CycleRebuild::bandLimited);
        // Each slot's cycle is its 2048-sample frame resampled to 1024 samples.
        EXPECT_EQ (s.cycle, resamplePeriod (s.source.data(), 2048, 1024));
    }
}

// A file of exactly one 2048-sample frame becomes the slot's cycle as it stands: no cycle
// finder, the whole file as window, and the error against the ideal band-limited cycle at the
// resampler's floor.
TEST (FrameSpread, OneFrameFileImportsAsOneCycle)
{
    hvntest::TempFolder temp;
    Formats formats;

    // Harmonics 1 to 699 of a 2048-sample period; a 1024-sample cycle can hold only those below
    // 512, which the ideal sum keeps.
    std::vector<float> frame (2048);
    for (int i = 0; i < 2048; ++i)
    {
        double v = 0.0;

        for (int k = 1; k < 700; ++k)
            v += std::sin (twoPi * k * i / 2048.0 + 0.1 * k) / (k * 1.5);

        frame[(size_t) i] = (float) (0.4 * v);
    }

    const auto file = writeFile (temp.dir, "one.wav", wavBytes (frame, true));
    WavetableModel model;
    ASSERT_EQ (importAudioIntoSlot (model, formats.manager, file, {}), "");

    const auto& s = model.selectedSlot();
    EXPECT_EQ (s.source, frame);
    EXPECT_EQ (s.windowStart, 0.0f);
    EXPECT_EQ (s.windowEnd, 1.0f);

    double worst = 0.0;

    for (int i = 0; i < 1024; ++i)
    {
        double ideal = 0.0;

        for (int k = 1; k < 512; ++k)
            ideal += std::sin (twoPi * k * i / 1024.0 + 0.1 * k) / (k * 1.5);

        worst = std::max (worst, std::abs (s.cycle[(size_t) i] - 0.4 * ideal));
    }

    // The limit 2e-6 is the resampler's error floor.
    EXPECT_LT (worst, 2e-6);
}

// The export as other synths read it: the independent reader above gets back the frames the
// cycles make, and importing the export again gives back the cycles within 1 LSB of 16 bits.
TEST (FrameExport, WavAndWtRoundTrips)
{
    hvntest::TempFolder temp;
    Formats formats;
    WavetableModel model;

    std::vector<SlotFill> fills;

    // Cycle i has harmonics 1, 2 + i, 3 + 2i and so on below 511, at phase i, so each is
    // band-limited at 1024 samples and each slot differs from the others.
    for (int i = 0; i < 16; ++i)
    {
        std::vector<float> cycle (1024);

        for (int j = 0; j < 1024; ++j)
        {
            double v = 0.0;

            for (int k = 1; k < 511; k += 1 + i)
                v += std::sin (twoPi * k * j / 1024.0 + i) / k;

            cycle[(size_t) j] = (float) (0.3 * v);
        }

        // Cycle i goes to bank i / 4, wave i % 4.
        fills.push_back ({ { i / 4, i % 4 }, cycle, "@factory", 0.0, 0.0f, 1.0f });
    }

    model.fillSlots (std::move (fills), { 4, { 4, 4, 4, 4 } });
    const auto cycles = exportCycles (model);
    ASSERT_EQ (cycles.size(), 16u);
    // With a bank given, only that bank's four cycles come back, in wave order.
    ASSERT_EQ (exportCycles (model, 2).size(), 4u);
    EXPECT_EQ (exportCycles (model, 2)[1], model.slot (2, 1).cycle);

    for (int frameSize : { 1024, 2048 })
    {
        SCOPED_TRACE (frameSize);
        // At 2048 each 1024-sample cycle is resampled up; at 1024 it is taken as it stands.
        const auto frames = framesFromCycles (cycles, frameSize);
        ASSERT_EQ (frames.size(), (size_t) frameSize * 16);

        const auto wav = temp.dir.getChildFile ("set" + juce::String (frameSize) + ".wav");
        ASSERT_EQ (writeFramesWav (wav, frames, frameSize), "");

        int readSize = 0;
        std::vector<float> readBack;
        ASSERT_TRUE (readExportedWav (wav, readSize, readBack));
        EXPECT_EQ (readSize, frameSize);
        EXPECT_EQ (readBack, frames);

        const auto wt = temp.dir.getChildFile ("set" + juce::String (frameSize) + ".wt");
        ASSERT_EQ (writeFramesWt (wt, frames, frameSize), "");
        juce::MemoryBlock wtData;
        ASSERT_TRUE (wt.loadFileAsData (wtData));
        // The .wt export holds a 12-byte header with flags 16, followed by the float frames byte
        // for byte.
        ASSERT_EQ (wtData.getSize(), 12 + frames.size() * 4);
        EXPECT_EQ (std::memcmp (wtData.getData(), "vawt", 4), 0);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (wtData.getData()) + 4),
                   (juce::uint32) frameSize);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (static_cast<const char*> (wtData.getData()) + 8), 16);
        EXPECT_EQ (std::memcmp (static_cast<const char*> (wtData.getData()) + 12, frames.data(), frames.size() * 4), 0);

        for (const auto& file : { wav, wt })
        {
            FrameFile back;
            ASSERT_EQ (readFrameFile (formats.manager, file, back), FrameReadResult::frames);
            EXPECT_EQ (back.samples, frames);

            WavetableModel again;
            spreadFrames (again, back, FrameSpread::allSlots, 0, file);

            // The tolerance of 1/32768 is one LSB of a 16-bit sample.
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 1024; ++j)
                    ASSERT_NEAR (again.slot (i / 4, i % 4).cycle[(size_t) j], cycles[(size_t) i][(size_t) j],
                                 1.0 / 32768.0)
                        << "slot " << i << " sample " << j;
        }
    }
}
