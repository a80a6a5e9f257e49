#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"

#include <benchmark/benchmark.h>

namespace
{
// One full repaint of the window's content, as after a model switch: the selection screen with
// its three tiles, or a model's header with the settings page.
void paintShell (benchmark::State& state, bool openModel)
{
    auto units = std::make_shared<SimulatedEnvironment> (parseSimulatedUnits ("zephra,ulmira:dfu"), juce::File());
    HVNShell shell (units);

    if (openModel)
    {
        shell.openUnit (*shell.getController().findDefinition ("zephra"));
        shell.showPage (HVNShell::configPage);
    }

    juce::Image image (juce::Image::ARGB, shell.getWidth(), shell.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        shell.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
}

void BM_PaintSelectionScreen (benchmark::State& state)
{
    paintShell (state, false);
}

void BM_PaintSettingsPage (benchmark::State& state)
{
    paintShell (state, true);
}
} // namespace

BENCHMARK (BM_PaintSelectionScreen)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PaintSettingsPage)->Unit (benchmark::kMillisecond);
