/*
 * Times the wavetable code against references measured in the same run: a slot's eight unit tables
 * against the direct sums, the cycle search on a long tone, saving and opening a set built by
 * FullSet, the factory set, a crafted archive whose manifest repeats one entry, the import steps
 * on a capped source, and large manifests read and then quoted as JSON. The signal helpers use
 * fixed Random seeds, so every run times the same input. Temporary files get unused names and are
 * deleted when a benchmark ends.
 */
#include "io/JsonText.h"
#include "ui/FactorySet.h"
#include "wavetable/AudioImport.h"
#include "wavetable/CycleFinder.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableSetFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// One sine period over 1024 samples plus seed-1 noise in [-0.15, 0.15), so the tables built from
// it carry energy across many harmonics.
std::vector<float> richCycle()
{
    juce::Random random (1);
    std::vector<float> cycle (1024);

    for (size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = (float) (0.6 * std::sin (twoPi * (double) i / 1024.0) + 0.3 * (random.nextDouble() - 0.5));

    return cycle;
}

// A bowed-string-like tone: a vibrato sawtooth of 60 harmonics with a little bow noise.
std::vector<float> realTone (int n, double rate)
{
    juce::Random random (2);
    std::vector<float> out ((size_t) n);
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Seconds since the start, used only by the 5.5 Hz vibrato below.
        const double t = i / rate;
        double sum = 0.0;

        // Harmonics k = 1 to 60 at amplitude 1/k of the running phase form the sawtooth.
        for (int k = 1; k <= 60; ++k)
            sum += std::sin (k * phase) / k;

        out[(size_t) i] = (float) (0.4 * sum + 0.01 * (random.nextDouble() - 0.5));
        // Advances the phase at 196 Hz with ±0.3 % vibrato: at 48 kHz one step is about
        // 2π·196/48000 ≈ 0.0257 rad. The fmod keeps the phase in [0, 2π), so sin(k·phase) keeps
        // its precision over half a million samples.
        phase = std::fmod (phase + twoPi * 196.0 * (1.0 + 0.003 * std::sin (twoPi * 5.5 * t)) / rate, twoPi);
    }

    return out;
}

// Mean wall seconds per call of work over repeats calls, timed outside the benchmark loop so the
// result can feed counters. repeats must be at least 1.
double secondsFor (const std::function<void()>& work, int repeats)
{
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < repeats; ++i)
        work();

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / repeats;
}

// One slot's eight tables, with the direct sums timed in the same run as the reference.
void BM_SlotTables (benchmark::State& state)
{
    const auto cycle = richCycle();
    // The direct build is timed only three times, before the loop, to keep set-up short.
    const double direct = secondsFor ([&] { benchmark::DoNotOptimize (buildUnitTablesDirect (cycle)); }, 3);

    for (auto _ : state)
        benchmark::DoNotOptimize (buildUnitTables (cycle));

    // The fast build is timed the same way as the direct one, so speedup compares like with like:
    // direct 30 ms over fast 0.3 ms gives 100.
    const double fast = secondsFor ([&] { benchmark::DoNotOptimize (buildUnitTables (cycle)); }, 50);
    state.counters["direct_ms"] = direct * 1000.0;
    state.counters["speedup"] = direct / fast;
}
BENCHMARK (BM_SlotTables)->Unit (benchmark::kMicrosecond);

void BM_SlotTablesDirectReference (benchmark::State& state)
{
    const auto cycle = richCycle();

    for (auto _ : state)
        benchmark::DoNotOptimize (buildUnitTablesDirect (cycle));
}
BENCHMARK (BM_SlotTablesDirectReference)->Unit (benchmark::kMillisecond);

void BM_FindCycleLongTone (benchmark::State& state)
{
    // The longest source the import accepts, at 48 kHz.
    const auto samples = realTone (wtMaxSourceSamples, 48000.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (findCycle (samples.data(), (int) samples.size(), 48000.0));

    // One untimed extra search: the counter is 1 when the status is 0 and 0 otherwise.
    state.counters["found"] = findCycle (samples.data(), (int) samples.size(), 48000.0).status == 0;
}
BENCHMARK (BM_FindCycleLongTone)->Unit (benchmark::kMillisecond);

// A full set: sixteen slots of 524,288 samples, saved and opened again.
struct FullSet
{
    FullSet()
    {
        // Built once and copied into every slot, so set-up pays for one synthesis only.
        const auto tone = realTone (wtMaxSourceSamples, 48000.0);

        for (auto& bank : set.slots)
        {
            for (auto& slot : bank)
            {
                slot.source = tone;
                slot.sourceRate = 48000.0;
                // The window spans 0.0004 of the source, about 210 samples of 524,288.
                slot.windowStart = 0.25f;
                slot.windowEnd = 0.2504f;
                slot.sourceTag = "/home/someone/Sounds/cello.wav";
            }
        }

        set.bankCount = 4;
        // An unused name keeps the file clear of leftovers and other runs; the destructor deletes
        // it.
        file =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("hvn-bench", ".hvnwt");
    }

    ~FullSet() { file.deleteFile(); }

    WavetableSet set;
    juce::File file;
};

void BM_SaveFullSet (benchmark::State& state)
{
    FullSet full;

    // Each pass overwrites the same file. A non-empty returned string means the write failed.
    for (auto _ : state)
        if (writeWavetableSet (full.set, full.file).isNotEmpty())
            state.SkipWithError ("write failed");

    // Read after the loop, so this is the size of the last write.
    state.counters["MiB"] = (double) full.file.getSize() / (1024.0 * 1024.0);
}
BENCHMARK (BM_SaveFullSet)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_OpenFullSet (benchmark::State& state)
{
    FullSet full;

    // Written once before timing, so the loop measures opening alone.
    if (writeWavetableSet (full.set, full.file).isNotEmpty())
    {
        state.SkipWithError ("write failed");
        return;
    }

    for (auto _ : state)
    {
        WavetableSet back;

        // A failure only marks the run. The loop keeps going.
        if (openWavetableSetFile (full.file, back).isNotEmpty())
            state.SkipWithError ("open failed");
    }
}
BENCHMARK (BM_OpenFullSet)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_LoadFactorySet (benchmark::State& state)
{
    for (auto _ : state)
    {
        WavetableSet set;

        if (loadFactorySet (set).isNotEmpty())
            state.SkipWithError ("no factory set");
    }
}
BENCHMARK (BM_LoadFactorySet)->Unit (benchmark::kMillisecond);

// A small set whose manifest names one full-length entry 131,065 times: each entry is decoded
// once and only the first elements are looked at, so it opens about as fast as one slot.
void BM_OpenSetNamingOneEntryManyTimes (benchmark::State& state)
{
    WavetableSet one;
    one.slots[0][0].source = realTone (wtMaxSourceSamples, 48000.0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto plain = folder.getNonexistentChildFile ("hvn-bench-one", ".hvnwt");
    const auto hostile = folder.getNonexistentChildFile ("hvn-bench-many", ".hvnwt");

    if (writeWavetableSet (one, plain).isNotEmpty())
    {
        state.SkipWithError ("write failed");
        return;
    }

    // Copies the single slot's audio entry out of the plain set, so the crafted archive holds one
    // real entry.
    juce::MemoryBlock flac;
    {
        juce::ZipFile zip (plain);
        std::unique_ptr<juce::InputStream> entry (
            zip.createStreamForEntry (zip.getIndexOfFileName (slotAudioEntryName (0, 0))));
        entry->readIntoMemoryBlock (flac);
    }

    // 131,064 repeated objects plus the closing one make 131,065 slot entries, all for bank 0,
    // wave 0 and audio entry "x".
    const auto manifest = R"({"format":"hvn-wavetable-set","version":2,"slots":[)" +
                          juce::String::repeatedString (R"({"bank":0,"wave":0,"audio":"x"},)", 131064) +
                          R"({"bank":0,"wave":0,"audio":"x"}]})";
    juce::ZipFile::Builder builder;
    // The audio is stored at level 0; the manifest is compressed at level 9.
    builder.addEntry (new juce::MemoryInputStream (flac, true), 0, "x", juce::Time::getCurrentTime());
    builder.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
    {
        juce::FileOutputStream out (hostile);
        builder.writeToStream (out, nullptr);
    }

    for (auto _ : state)
    {
        WavetableSet back;

        // Success also needs slot 0,0 to have been filled from the shared entry.
        if (openWavetableSetFile (hostile, back).isNotEmpty() || back.slots[0][0].source.empty())
            state.SkipWithError ("open failed");
    }

    state.counters["KiB"] = (double) hostile.getSize() / 1024.0;
    plain.deleteFile();
    hostile.deleteFile();
}
BENCHMARK (BM_OpenSetNamingOneEntryManyTimes)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

namespace
{
// The import's own work on a capped source: phase correction, normalize and the cycle search.
void BM_ImportLongSource (benchmark::State& state)
{
    const auto tone = realTone (wtMaxSourceSamples, 48000.0);

    for (auto _ : state)
    {
        auto source = tone;
        applyPhaseCorrection (source);
        normalizeSource (source);
        benchmark::DoNotOptimize (findCycle (source.data(), (int) source.size(), 48000.0));
    }
}
BENCHMARK (BM_ImportLongSource)->Unit (benchmark::kMillisecond);
} // namespace

namespace
{
// Manifests as large as a set may hold (4 MB) in the shapes that once cost time quadratic in
// their size: one long source tag (escaped again for set-info's JSON), an object of very many
// members, very many different member names, a long array, and a tag of escapes. Each reads, or
// is refused, in time linear in its size; compare with BM_QuoteReference, a copy of the same bytes.
juce::String largeManifest (int shape)
{
    // 4,194,304 − 4096 = 4,190,208 bytes. Each loop below stops at the first piece that reaches
    // this, so the text can run over by one piece.
    constexpr int size = 4 * 1024 * 1024 - 4096;
    // The head ends inside a slot's source string, and each shape continues from there.
    const std::string head{ R"({"format":"hvn-wavetable-set","version":2,"slots":[{"bank":0,"wave":0,"source":")" };
    std::string text;

    switch (shape)
    {
    case 0:
        // Shape 0: one source tag of size letters.
        text = head + std::string ((size_t) size, 'a') + "\"}]}";
        break;
    case 1:
        // Shape 1: an empty tag, then members m0, m1, … added to that same slot object.
        text = head + "\"";
        for (int i = 0; (int) text.size() < size; ++i)
            text += ",\"m" + std::to_string (i) + "\":0";
        text += "}]}";
        break;
    case 2:
        // Shape 2: closes the slots array and opens an array x of one-member objects, each with a
        // new name.
        text = head + "\"}],\"x\":[";
        for (int i = 0; (int) text.size() < size; ++i)
            text += (i == 0 ? "{\"n" : ",{\"n") + std::to_string (i) + "\":0}";
        text += "]}";
        break;
    case 3:
        // Shape 3: the same x array filled with zeros.
        text = head + "\"}],\"x\":[";
        for (int i = 0; (int) text.size() < size; ++i)
            text += "0,";
        text += "0]}";
        break;
    default:
        text = head;
        for (int i = 0; (int) text.size() < size; ++i)
            text += "\\u00e9\\\"";
        text += "\"}]}";
        break;
    }

    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

void BM_ReadLargeManifest (benchmark::State& state)
{
    const auto manifest = largeManifest ((int) state.range (0));
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
    // The archive is built in memory once, so the loop times only the read and the quoting.
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    const auto archive = out.getMemoryBlock();

    for (auto _ : state)
    {
        WavetableSet set;
        // The error is empty on success. Appending it to the tag means a refused manifest is
        // quoted too.
        const auto error = readWavetableSetFromMemory (archive.getData(), archive.getSize(), "large.hvnwt", set);
        // What set-info prints of the slot: its tag as a JSON string.
        benchmark::DoNotOptimize (quoteJsonString (set.slots[0][0].sourceTag + error));
    }

    state.counters["MiB"] = (double) manifest.getNumBytesAsUTF8() / (1024.0 * 1024.0);
}
BENCHMARK (BM_ReadLargeManifest)->DenseRange (0, 4)->Unit (benchmark::kMillisecond)->Iterations (2);

void BM_QuoteLongText (benchmark::State& state)
{
    // 4 MiB / 6 gives 699,050 copies of a six-character piece in which the quote, backslash and
    // newline all need escaping.
    const auto text = juce::String::repeatedString ("a\"b\\c\n", 4 * 1024 * 1024 / 6);

    for (auto _ : state)
        benchmark::DoNotOptimize (quoteJsonString (text));
}
BENCHMARK (BM_QuoteLongText)->Unit (benchmark::kMillisecond);

void BM_QuoteReference (benchmark::State& state)
{
    const auto text = juce::String::repeatedString ("a\"b\\c\n", 4 * 1024 * 1024 / 6);

    // The reference copies the same bytes through UTF-8 into a std::string, with no escaping.
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::String (text.toRawUTF8()).toStdString());
}
BENCHMARK (BM_QuoteReference)->Unit (benchmark::kMillisecond);
} // namespace
