#include "pages/FilePoolPanel.h"
#include "settings/Settings.h"
#include "ui/HVNLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// A settings file in a folder of its own holding a file pool of the given length, as years of
// dropping whole sample folders onto the panel leave it; HOME points there while it lives.
class StoredPool
{
public:
    explicit StoredPool (int paths)
        : home (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("hvn-bench-" + juce::Uuid().toString())),
          oldHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        juce::StringArray lines;

        for (int i = 0; i < paths; ++i)
            lines.add ("/home/user/Samples/Library " + juce::String (i / 100) + "/take-" + juce::String (i) + ".wav");

        writeSetting (FilePoolPanel::settingsKey, lines.joinIntoString ("\n"));
    }

    ~StoredPool()
    {
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

private:
    juce::File home;
    juce::String oldHome;
};

// The wavetable page's pool made from the stored list, as at start-up.
void BM_LoadLongFilePool (benchmark::State& state)
{
    const StoredPool pool ((int) state.range (0));
    HVNLookAndFeel lookAndFeel;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (auto _ : state)
    {
        FilePoolPanel panel (lookAndFeel, formats);
        benchmark::DoNotOptimize (panel.getFiles().size());
    }

    state.counters["paths"] = (double) state.range (0);
}

// Reference: reading the file and splitting its lines, which any loader has to do.
void BM_LoadLongFilePoolReadOnlyReference (benchmark::State& state)
{
    const StoredPool pool ((int) state.range (0));

    for (auto _ : state)
    {
        const auto lines = juce::StringArray::fromLines (readSetting (FilePoolPanel::settingsKey, {}));
        benchmark::DoNotOptimize (lines.size());
    }
}
} // namespace

BENCHMARK (BM_LoadLongFilePool)->Arg (10000)->Arg (60000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_LoadLongFilePoolReadOnlyReference)
    ->Arg (10000)
    ->Arg (60000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2);
