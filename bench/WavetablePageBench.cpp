#include "pages/WavetablePage.h"
#include "sim/DefaultTransport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// A page whose sixteen slots each hold 524,288 samples (a slowly changing tone with some noise),
// framed on one cycle, on a machine without a unit.
struct LongSourcePage
{
    LongSourcePage()
    {
        auto& model = page.getModel();
        juce::Random random (7);

        for (int bank = 0; bank < wtBanks; ++bank)
        {
            for (int wave = 0; wave < wtWaves; ++wave)
            {
                SlotFill fill;
                fill.slot = { bank, wave };
                fill.source.resize ((size_t) wtMaxSourceSamples);
                const auto period = 180.0 + 20.0 * (bank * 4 + wave);

                for (size_t i = 0; i < fill.source.size(); ++i)
                    fill.source[i] =
                        (float) (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * (double) i / period) *
                                 (0.5 + 0.5 * std::sin ((double) i / 90000.0))) +
                        0.05f * (random.nextFloat() - 0.5f);

                fill.sourceRate = 48000.0;
                fill.sourceTag = "/home/user/recordings/take" + juce::String (bank * 4 + wave) + ".wav";
                fill.windowStart = 0.40f;
                fill.windowEnd = (float) (0.40 + period / wtMaxSourceSamples);
                model.fillSlots ({ std::move (fill) }, model.getLayout());
            }
        }

        page.setSize (1180, 648);
        page.selectSlot (2, 1);
        page.setStatus (true, "Uploading 16 slots...", juce::Colour (0xffecc54a), 0.4f);
    }

    juce::MouseEvent mouseAt (juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &page, &page, now, p, now, 1, false);
    }

    void paint (juce::Rectangle<int> area)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (area);
        page.paintEntireComponent (g, true);
    }

    std::shared_ptr<SimulatedEnvironment> units =
        std::make_shared<SimulatedEnvironment> (std::vector<SimulatedUnitEntry>{}, juce::File());
    DeviceController controller{ units };
    WavetablePage page{ controller };
    juce::Image image{ juce::Image::ARGB, 1180, 648, true };
};

// The whole page as the user sees it while working: a cell hovered, a transfer running.
void BM_PaintWavetablePage (benchmark::State& state)
{
    LongSourcePage p;
    p.page.mouseMove (p.mouseAt (WavetableLayout::cellBounds (1, 2).getCentre()));

    for (auto _ : state)
    {
        p.paint (p.page.getLocalBounds());
        benchmark::DoNotOptimize (p.image.getPixelAt (900, 200));
    }
}

// Dragging START: one mouse move and the repaint of the editor area it asks for.
void BM_DragStartFrame (benchmark::State& state)
{
    LongSourcePage p;
    const bool zoomedOut = state.range (0) == 0;

    if (zoomedOut)
        p.page.getViewForTests() = EditorView{};

    const auto& s = p.page.getModel().selectedSlot();
    const auto startX = p.page.getView().xOf (s.windowStart);
    p.page.mouseDown (p.mouseAt ({ startX, 240.0f }));
    int step = 0;

    for (auto _ : state)
    {
        p.page.mouseDrag (p.mouseAt ({ startX - 3.0f + (float) (step++ % 6), 240.0f }));
        p.paint (WavetableLayout::editorRepaintArea);
        benchmark::DoNotOptimize (p.image.getPixelAt (900, 200));
    }

    p.page.mouseUp (p.mouseAt ({ startX, 240.0f }));
}

// Wheel-zooming: one wheel step about the pointer and the repaint of the editor area.
void BM_WheelZoomFrame (benchmark::State& state)
{
    LongSourcePage p;

    if (state.range (0) == 0)
        p.page.getViewForTests() = EditorView{};

    juce::MouseWheelDetails wheel{};
    int step = 0;

    for (auto _ : state)
    {
        // In and out by turns, so the view stays at the zoom being measured.
        wheel.deltaY = (step++ % 2 == 0) ? 0.05f : -0.05f;
        p.page.mouseWheelMove (p.mouseAt ({ 950.0f, 240.0f }), wheel);
        p.paint (WavetableLayout::editorRepaintArea);
        benchmark::DoNotOptimize (p.image.getPixelAt (900, 200));
    }
}
} // namespace

BENCHMARK (BM_PaintWavetablePage)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DragStartFrame)->Arg (0)->Arg (1)->ArgName ("zoomedIn")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_WheelZoomFrame)->Arg (0)->Arg (1)->ArgName ("zoomedIn")->Unit (benchmark::kMillisecond);

namespace
{
// Where a page frame goes: the morph column, the grid column, the editor column, and within the
// grid its cells, its heading row and its button row.
void BM_PaintPageRegion (benchmark::State& state)
{
    LongSourcePage p;
    p.page.mouseMove (p.mouseAt (WavetableLayout::cellBounds (1, 2).getCentre()));
    const juce::Rectangle<int> regions[] = { { 0, 0, 210, 648 },    { 210, 0, 525, 648 }, { 735, 0, 445, 648 },
                                             { 240, 90, 490, 440 }, { 210, 0, 525, 90 },  { 210, 560, 525, 88 } };

    for (auto _ : state)
    {
        p.paint (regions[state.range (0)]);
        benchmark::DoNotOptimize (p.image.getPixelAt (900, 200));
    }
}
} // namespace

BENCHMARK (BM_PaintPageRegion)->DenseRange (0, 5)->Unit (benchmark::kMillisecond);
