#include "pages/WavetablePage.h"
#include "sim/DefaultTransport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <malloc.h>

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

    // A mouse event at a page point, in the coordinates of the child c that reads it.
    static juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pagePoint, juce::ModifierKeys mods = {})
    {
        const auto p = pagePoint - c.getPosition().toFloat();
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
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
    auto& grid = p.page.getSlotGrid();
    grid.mouseMove (p.mouseAt (grid, WavetableLayout::cellBounds (1, 2).getCentre()));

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
    auto& editor = p.page.getCycleEditor();
    editor.mouseDown (p.mouseAt (editor, { startX, 240.0f }));
    int step = 0;

    for (auto _ : state)
    {
        editor.mouseDrag (p.mouseAt (editor, { startX - 3.0f + (float) (step++ % 6), 240.0f }));
        p.paint (WavetableLayout::editorRepaintArea);
        benchmark::DoNotOptimize (p.image.getPixelAt (900, 200));
    }

    editor.mouseUp (p.mouseAt (editor, { startX, 240.0f }));
}

// Wheel-zooming: one wheel step about the pointer and the repaint of the editor area.
void BM_WheelZoomFrame (benchmark::State& state)
{
    LongSourcePage p;

    if (state.range (0) == 0)
        p.page.getViewForTests() = EditorView{};

    auto& editor = p.page.getCycleEditor();
    juce::MouseWheelDetails wheel{};
    int step = 0;

    for (auto _ : state)
    {
        // In and out by turns, so the view stays at the zoom being measured.
        wheel.deltaY = (step++ % 2 == 0) ? 0.05f : -0.05f;
        editor.mouseWheelMove (p.mouseAt (editor, { 950.0f, 240.0f }), wheel);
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
    auto& grid = p.page.getSlotGrid();
    grid.mouseMove (p.mouseAt (grid, WavetableLayout::cellBounds (1, 2).getCentre()));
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

namespace
{
double millisecondsSince (double start)
{
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// The longest the message thread is held while the page saves or opens a set in the background:
// the call that starts it, then every turn of the message loop until it is done. A turn runs for
// at least a millisecond of waiting, which is taken off.
double longestBlockWhile (WavetablePage& page, const std::function<void()>& start)
{
    auto began = juce::Time::getMillisecondCounterHiRes();
    start();
    auto longest = millisecondsSince (began);

    while (page.isFileBusy())
    {
        began = juce::Time::getMillisecondCounterHiRes();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        longest = std::max (longest, millisecondsSince (began) - 1.0);
    }

    // The completion message is the last block.
    began = juce::Time::getMillisecondCounterHiRes();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return std::max (longest, millisecondsSince (began) - 1.0);
}

// Saving a full set (16 x 524,288 samples): the page must stay responsive while it encodes.
void BM_SaveFullSetMessageBlock (benchmark::State& state)
{
    LongSourcePage p;
    const juce::TemporaryFile file (wavetableSetExtension);
    double longest = 0.0;

    for (auto _ : state)
        longest = std::max (longest, longestBlockWhile (p.page, [&] { p.page.saveSetTo (file.getFile()); }));

    state.counters["longest_block_ms"] = longest;
}

// Opening the same full set: reading, decoding and building the cycles stay off the message thread.
void BM_OpenFullSetMessageBlock (benchmark::State& state)
{
    LongSourcePage p;
    const juce::TemporaryFile file (wavetableSetExtension);
    longestBlockWhile (p.page, [&] { p.page.saveSetTo (file.getFile()); });
    double longest = 0.0;

    for (auto _ : state)
        longest = std::max (longest, longestBlockWhile (p.page, [&] { p.page.openSetNow (file.getFile()); }));

    state.counters["longest_block_ms"] = longest;
}

// The heap that 100 undo steps over a full set keep beyond the slots: moves, swaps, START/END
// changes and count changes, the steps a session is made of.
void BM_UndoHundredStepsMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = std::make_unique<LongSourcePage>();
        auto& edits = p->page.getEdits();
        const auto heapBefore = mallinfo2().uordblks;
        state.ResumeTiming();

        for (int i = 0; i < 100; ++i)
        {
            const SlotRef a{ i % 4, (i / 4) % 4 };
            const SlotRef b{ (i + 1) % 4, (i / 2) % 4 };

            switch (i % 4)
            {
            case 0:
                edits.moveSlot (a, b, true);
                break;
            case 1:
                edits.moveSlot (a, b, false);
                break;
            case 2:
            {
                const auto& s = p->page.getModel().slot (a.bank, a.wave);
                edits.setWindow (a, s.windowStart * 0.99f, s.windowEnd, true);
                break;
            }
            default:
                edits.setBankCount (p->page.getModel().getBankCount() == 4 ? 3 : 4);
                break;
            }
        }

        state.PauseTiming();
        state.counters["undo_steps"] = (double) edits.getUndoManager().getUndoDescriptions().size();
        state.counters["undo_heap_MB"] = (double) (mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        state.counters["slots_MB"] = (double) wtSlotCount * wtMaxSourceSamples * sizeof (float) / (1024.0 * 1024.0);
        p.reset();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (BM_SaveFullSetMessageBlock)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_OpenFullSetMessageBlock)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_UndoHundredStepsMemory)->Unit (benchmark::kMillisecond)->Iterations (1);
