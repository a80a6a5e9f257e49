#include "wavetable/AudioImport.h"
#include "wavetable/CycleResampler.h"
#include "wavetable/FrameSpread.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableSlot.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// A band-limited saw of the given period (in samples) over n samples.
std::vector<float> sawTone (int n, double period)
{
    std::vector<float> out ((size_t) n);
    const int top = (int) (period * 0.45);

    for (int j = 0; j < n; ++j)
    {
        double v = 0.0;

        for (int k = 1; k <= top; ++k)
            v += std::sin (twoPi * k * j / period) / k;

        out[(size_t) j] = (float) (0.4 * v);
    }

    return out;
}

// The windows a rebuild meets: one cycle of fractional length in a recording (220 Hz at
// 44.1 kHz), a 2048-sample frame, and a cycle of 600 whole samples.
struct RebuildCase
{
    std::vector<float> source;
    float windowStart;
    float windowEnd;
};

RebuildCase rebuildCase (int which)
{
    if (which == 0)
    {
        const double period = 44100.0 / 220.0;
        auto tone = sawTone (4096, period);
        return { std::move (tone), (float) (1000.0 / 4096.0), (float) ((1000.0 + period) / 4096.0) };
    }

    if (which == 1)
        return { sawTone (2048, 2048.0), 0.0f, 1.0f };

    return { sawTone (1800, 600.0), 1.0f / 3.0f, 2.0f / 3.0f };
}

const char* rebuildCaseName (int which)
{
    return which == 0   ? "fractional cycle of 200.45 samples"
           : which == 1 ? "2048-sample frame"
                        : "cycle of 600 samples";
}

// The old rebuild (linear interpolation) as the reference, measured in the same run.
void BM_RebuildCycleLinear (benchmark::State& state)
{
    const auto c = rebuildCase ((int) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (resampleWindow (c.source, c.windowStart, c.windowEnd));

    state.SetLabel (rebuildCaseName ((int) state.range (0)));
}
BENCHMARK (BM_RebuildCycleLinear)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

void BM_RebuildCycleBandLimited (benchmark::State& state)
{
    const auto c = rebuildCase ((int) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (resampleWindowBandLimited (c.source, c.windowStart, c.windowEnd));

    state.SetLabel (rebuildCaseName ((int) state.range (0)));
}
BENCHMARK (BM_RebuildCycleBandLimited)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);

// A wavetable of 256 frames of 2048 samples as other synths write it (32-bit float WAV with a
// "clm " chunk), made once for the run.
const juce::File& bigWavetableFile()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("halvane-bench-256x2048.wav");
        std::vector<float> frames ((size_t) 256 * 2048);

        for (int k = 0; k < 256; ++k)
            for (int i = 0; i < 2048; ++i)
                frames[(size_t) k * 2048 + (size_t) i] =
                    (float) (0.5 * std::sin (twoPi * i / 2048.0) + 0.3 * k / 255.0 * std::sin (twoPi * 5 * i / 2048.0));

        writeFramesWav (f, frames, 2048);
        return f;
    }();
    return file;
}

// What a user waits for after dropping a 256 x 2048 wavetable and choosing 16 evenly spaced frames:
// the file read, the frames placed and all sixteen cycles rebuilt; with range 1 also the unit's
// eight tables of every slot, as an upload builds them.
void BM_ReadAndSpread256x2048 (benchmark::State& state)
{
    const auto& file = bigWavetableFile();
    juce::AudioFormatManager formats;
    registerImportFormats (formats);

    for (auto _ : state)
    {
        FrameFile frames;
        readFrameFile (formats, file, frames);
        WavetableModel model;
        benchmark::DoNotOptimize (spreadFrames (model, frames, FrameSpread::allSlots, 0, file));

        if (state.range (0) == 1)
            for (int i = 0; i < 16; ++i)
                benchmark::DoNotOptimize (buildUnitTables (model.slot (i / 4, i % 4).cycle));
    }

    state.SetLabel (state.range (0) == 1 ? "with the unit tables" : "cycles built");
}
BENCHMARK (BM_ReadAndSpread256x2048)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);
} // namespace
