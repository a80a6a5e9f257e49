#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"
#include "device/UnitTransfer.h"

#include "device/DemoFirmware.h"
#include "device/FirmwareFile.h"
#include "pages/MorphPanel.h"
#include "pages/PreviewOutput.h"
#include "pages/WavetablePage.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitTables.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

using namespace hvntest;

namespace
{
// Counts the allocations through operator new of the thread that points it at a counter: the audio
// callback must make none.
thread_local int* allocationCounter = nullptr;
} // namespace

void* operator new (std::size_t size)
{
    if (allocationCounter != nullptr)
        ++*allocationCounter;

    if (auto* p = std::malloc (size != 0 ? size : 1))
        return p;

    throw std::bad_alloc();
}

// Kept out of line: inlined beside the standard library's own new, the compiler takes the pair for a mismatch.
[[gnu::noinline]] void operator delete (void* p) noexcept
{
    std::free (p);
}

[[gnu::noinline]] void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace
{
using PS = DeviceController::PreviewStatus;
using R = DeviceController::LinkResult;

constexpr juce::uint8 putPreviewTable = 0x74;
const juce::String emDash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// An output that reports at once whether it has a device, without touching a sound card; with
// `held` it stays "opening" until the flag is set.
PreviewOutput::Opener fakeOpener (bool hasOutput, std::shared_ptr<std::atomic<bool>> held = {})
{
    return [hasOutput, held] (juce::AudioDeviceManager&)
    {
        while (held != nullptr && !held->load())
            juce::Thread::sleep (2);

        return hasOutput;
    };
}

// The wavetable page on the (virtual) screen, so that it is showing, with an audio output of
// the test's choosing.
struct PageOnScreen
{
    PageOnScreen (DeviceController& c, PreviewOutput::Opener opener) : page (c, std::move (opener))
    {
        window.content.addAndMakeVisible (page);
        page.setBounds (window.content.getLocalBounds());
    }

    uitest::DesktopWindow window{ 1180, 648 };
    WavetablePage page;
};

// One block of the player's left channel, pulled as a device would pull it.
std::vector<float> pullBlock (juce::AudioSourcePlayer& player, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    player.audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, numSamples, {});
    EXPECT_EQ (buffer.getMagnitude (0, 0, numSamples), buffer.getMagnitude (1, 0, numSamples));
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + numSamples };
}

// A cycle read at a fractional position with four-point cubic interpolation: the waveform the
// oscillator should approximate, independent of its own linear reading.
float cubicAt (const std::vector<float>& cycle, double position)
{
    const auto n = (int) cycle.size();
    const auto i = (int) std::floor (position);
    const auto f = (float) (position - i);
    const auto at = [&] (int k) { return cycle[(size_t) (((k % n) + n) % n)]; };
    const float a = at (i - 1), b = at (i), c = at (i + 1), d = at (i + 2);
    return b + 0.5f * f * (c - a + f * (2.0f * a - 5.0f * b + 4.0f * c - d + f * (3.0f * (b - c) + d - a)));
}

// The largest step between neighbouring samples: linear reading can be off by about a quarter
// of the curvature, which never exceeds one step.
float largestStep (const std::vector<float>& cycle)
{
    float step = 0.0f;

    for (size_t i = 0; i < cycle.size(); ++i)
        step = std::max (step, std::abs (cycle[(i + 1) % cycle.size()] - cycle[i]));

    return step;
}

// Whether the strongest ink inside a rectangle (the pixel farthest from the background) is
// nearer one colour than another.
bool inkIs (const juce::Image& image, juce::Rectangle<int> area, juce::Colour expected, juce::Colour other)
{
    juce::Colour ink = HVNPalette::panel;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (uitest::colourDistance (image.getPixelAt (x, y), HVNPalette::panel) >
                uitest::colourDistance (ink, HVNPalette::panel))
                ink = image.getPixelAt (x, y);

    return uitest::colourDistance (ink, expected) < uitest::colourDistance (ink, other) &&
           uitest::colourDistance (ink, expected) < 60;
}

// Pixels near a colour inside a rectangle of an image.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (uitest::colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;

    return count;
}
} // namespace

class MorphPanelTest : public DeviceTest
{
protected:
    std::unique_ptr<PageOnScreen> host;
    int reportCount = 0;

    WavetablePage& page() { return host->page; }
    MorphPanel& panel() { return page().getMorphPanel(); }
    PreviewOutput& output() { return page().getPreviewOutput(); }
    WavetableOscSource& oscillator() { return output().getOscillator(); }
    WavetableModel& slots() { return page().getModel(); }
    GlowSlider& xFader() { return page().getXFader(); }
    GlowSlider& yFader() { return page().getYFader(); }
    HVNButton& previewButton() { return page().getPreviewButton(); }
    HVNButton& playMorphButton() { return page().getPlayMorphButton(); }
    SegmentedControl& target() { return page().getPreviewTarget(); }
    const juce::String& statusText() { return page().getStatusText(); }
    juce::Colour statusColour() { return page().getStatusColour(); }

    void setShowing (bool showing)
    {
        page().setVisible (showing);
        pumpFor (5);
    }

    void TearDown() override
    {
        host.reset();
        pumpFor (5);
        DeviceTest::TearDown();
    }

    // The only Zephra, selected and probed, and the panel beside it.
    SimulatedUnit& readyUnit (PreviewOutput::Opener opener = fakeOpener (true))
    {
        auto& unit = addUnit ("zephra");
        make().pollNow();
        controller->selectModel (model ("zephra"));
        EXPECT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
        settle();
        makePanel (std::move (opener));
        unit.clearReceived();
        return unit;
    }

    void makePanel (PreviewOutput::Opener opener = fakeOpener (true))
    {
        host = std::make_unique<PageOnScreen> (*controller, std::move (opener));
        controller->onUnitControls = [this, inner = controller->onUnitControls] (DeviceController::UnitControls c)
        {
            inner (c);
            ++reportCount;
        };
        ASSERT_TRUE (pumpUntil ([this] { return output().getState() != PreviewOutput::State::opening; }));
    }

    // A click goes through the message loop, as a real one does.
    static void click (HVNButton& button)
    {
        button.triggerClick();
        pumpFor (10);
    }

    void expectCaptions (const juce::String& preview, const juce::String& playMorph)
    {
        EXPECT_EQ (previewButton().getButtonText(), preview);
        EXPECT_EQ (previewButton().getIcon(), preview == "STOP" ? HVNButton::stop : HVNButton::play);
        EXPECT_EQ (playMorphButton().getButtonText(), playMorph);
        EXPECT_EQ (playMorphButton().getIcon(), playMorph == "STOP" ? HVNButton::stop : HVNButton::play);
    }

    // Starts a PREVIEW on the unit and waits until the unit plays it.
    void previewOnUnit (SimulatedUnit& unit)
    {
        target().setSelected (MorphPanel::targetUnit, true);
        click (previewButton());
        ASSERT_TRUE (pumpUntil ([&] { return unit.isPreviewPlaying() && statusText() == "Previewing on Zephra"; }));
        EXPECT_EQ (statusColour(), HVNPalette::ledGreen);
        EXPECT_TRUE (panel().isPreviewingOnUnit());
        EXPECT_FALSE (oscillator().isPlaying());
    }

    // A click on the FOLLOW UNIT chip, hit zone 1 of the page, which the panel under it takes.
    void clickFollowChip()
    {
        const juce::Point<float> chip (66.0f, 60.0f);
        ASSERT_EQ (page().hitTest (chip).zone, WavetableLayout::followUnit);
        ASSERT_EQ (page().getComponentAt (chip.toInt()), &panel());
        const auto local = panel().getLocalPoint (&page(), chip);
        panel().mouseDown (uitest::mouseEventAt (panel(), local));
        panel().mouseUp (uitest::mouseEventAt (panel(), local));
    }

    // FOLLOW UNIT on, with the unit's controls at x, y, until a report of them has arrived.
    void follow (SimulatedUnit& unit, int x, int y)
    {
        unit.setControls (x, y, false);

        if (!panel().isFollowRequested())
            clickFollowChip();

        ASSERT_TRUE (panel().isWatching());
        // Two reports more: the second surely carries the new position.
        const int wanted = reportCount + 2;
        ASSERT_TRUE (pumpUntil ([&] { return reportCount >= wanted; }, 3000));
    }
};

TEST_F (MorphPanelTest, PreviewOnComputerWithOneBankGreysY)
{
    readyUnit();

    struct Case
    {
        int banks;
        bool yEnabled;
    };

    for (const auto c : { Case{ 1, false }, Case{ 2, true }, Case{ 4, true } })
    {
        SCOPED_TRACE (c.banks);
        slots().setBankCount (c.banks);
        click (previewButton());
        pumpFor (5);

        EXPECT_EQ (panel().getMode(), MorphPanel::previewSlot);
        EXPECT_TRUE (oscillator().isPlaying());
        EXPECT_EQ (yFader().isEnabled(), c.yEnabled);
        EXPECT_TRUE (xFader().isEnabled());

        const auto image = uitest::render (page(), HVNPalette::panel);
        const juce::Rectangle<int> xCaption (55, 508, 40, 22), yCaption (115, 508, 40, 22);
        const juce::Rectangle<int> yValue (111, 530, 48, 14);
        EXPECT_TRUE (inkIs (image, xCaption, HVNPalette::textPrimary, HVNPalette::textDisabled));
        EXPECT_TRUE (inkIs (image, yCaption, c.yEnabled ? HVNPalette::textPrimary : HVNPalette::textDisabled,
                            c.yEnabled ? HVNPalette::textDisabled : HVNPalette::textPrimary));
        EXPECT_TRUE (inkIs (image, yValue, c.yEnabled ? HVNPalette::textSecondary : HVNPalette::textDisabled,
                            c.yEnabled ? HVNPalette::textDisabled : HVNPalette::textSecondary));

        click (previewButton());
        pumpFor (5);
        EXPECT_EQ (panel().getMode(), MorphPanel::none);
        EXPECT_FALSE (oscillator().isPlaying());
    }
}

TEST_F (MorphPanelTest, PlayMorphTakesOverFromPreviewWithoutAStop)
{
    readyUnit();
    auto& player = output().getPlayer();
    player.prepareToPlay (48000.0, 64);

    click (previewButton());
    pumpFor (5);
    expectCaptions ("STOP", "PLAY MORPH");
    EXPECT_EQ (pullBlock (player, 64)[0], slots().selectedSlot().cycle[0] * WavetableOscSource::previewGain);

    // The oscillator keeps playing across the switch: it is restarted on the morph, never stopped.
    std::vector<bool> playingSeen;
    playMorphButton().onClick = [this, &playingSeen, click = playMorphButton().onClick]
    {
        playingSeen.push_back (oscillator().isPlaying());
        click();
        playingSeen.push_back (oscillator().isPlaying());
    };
    click (playMorphButton());
    pumpFor (5);

    EXPECT_EQ (playingSeen, (std::vector<bool>{ true, true }));
    EXPECT_EQ (panel().getMode(), MorphPanel::playMorph);
    expectCaptions ("PREVIEW", "STOP");
    EXPECT_EQ (pullBlock (player, 64)[0], slots().getMorphCycle()[0] * WavetableOscSource::previewGain);

    click (playMorphButton());
    pumpFor (5);
    expectCaptions ("PREVIEW", "PLAY MORPH");
    EXPECT_FALSE (oscillator().isPlaying());
    const auto silence = pullBlock (player, 64);
    EXPECT_EQ (*std::max_element (silence.begin(), silence.end()), 0.0f);
}

// What the player delivers is one period of the cycle the panel chose, at the oscillator's pitch
// and gain, whatever the faders and the selection.
TEST_F (MorphPanelTest, PlayerDeliversTheChosenCycle)
{
    readyUnit();
    constexpr double rate = 48000.0;
    auto& player = output().getPlayer();

    struct Case
    {
        MorphPanel::Mode mode;
        float x, y;
        SlotRef slot;
    };

    for (const auto c :
         { Case{ MorphPanel::playMorph, 0.5f, 0.5f, { 1, 1 } }, Case{ MorphPanel::playMorph, 0.2f, 0.9f, { 1, 1 } },
           Case{ MorphPanel::playMorph, 1.0f, 0.0f, { 1, 1 } }, Case{ MorphPanel::previewSlot, 0.3f, 0.3f, { 0, 2 } },
           Case{ MorphPanel::previewSlot, 0.3f, 0.3f, { 3, 0 } } })
    {
        SCOPED_TRACE (juce::String ((int) c.mode) + " " + juce::String (c.x) + "/" + juce::String (c.y) + " " +
                      slotName (c.slot.bank, c.slot.wave));
        xFader().setValue (c.x, juce::sendNotificationSync);
        yFader().setValue (c.y, juce::sendNotificationSync);
        slots().selectSlot (c.slot.bank, c.slot.wave);
        EXPECT_FLOAT_EQ (slots().getMorphX(), c.x);
        EXPECT_FLOAT_EQ (slots().getMorphY(), c.y);

        player.prepareToPlay (rate, 128);
        panel().startPreview (c.mode);

        const auto& cycle = c.mode == MorphPanel::playMorph ? slots().getMorphCycle() : slots().selectedSlot().cycle;
        ASSERT_EQ (cycle.size(), 1024u);
        const auto n = (double) cycle.size();
        const auto increment = WavetableOscSource::previewFrequency * n / rate;
        const auto period = (int) std::ceil (rate / WavetableOscSource::previewFrequency);
        const auto tolerance = WavetableOscSource::previewGain * largestStep (cycle) + 1.0e-5f;

        // Blocks of odd sizes, as devices ask for.
        std::vector<float> output;

        for (int size : { 1, 37, 128, 256 })
        {
            const auto block = pullBlock (player, size);
            output.insert (output.end(), block.begin(), block.end());
        }

        ASSERT_GE ((int) output.size(), period);
        float worst = 0.0f;
        double position = 0.0;

        for (int i = 0; i < period; ++i)
        {
            worst = std::max (
                worst, std::abs (output[(size_t) i] - WavetableOscSource::previewGain * cubicAt (cycle, position)));
            position = std::fmod (position + increment, n);
        }

        EXPECT_LE (worst, tolerance);
        panel().stopPreview();
    }

    // The cases differ from each other by far more than the tolerance, so a wrong cycle shows.
    EXPECT_GT (largestStep (slots().getMorphCycle()), 0.0f);
}

// The audio callback neither allocates nor waits, while the message thread swaps tables under it.
TEST_F (MorphPanelTest, PlayerCallbackDoesNotAllocate)
{
    readyUnit();
    auto& player = output().getPlayer();
    player.prepareToPlay (48000.0, 512);
    click (playMorphButton());
    ASSERT_TRUE (oscillator().isPlaying());

    juce::AudioBuffer<float> buffer (2, 512);
    int allocations = 0;
    std::atomic<bool> running{ true };
    float loudest = 0.0f; // a block that meets a table swap is silent by design, so look at them all
    std::thread audio (
        [&]
        {
            allocationCounter = &allocations;

            do
            {
                player.audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, 512, {});
                loudest = juce::jmax (loudest, buffer.getMagnitude (0, 0, 512));
            } while (running.load());

            allocationCounter = nullptr;
        });

    for (int i = 0; i < 200; ++i)
        xFader().setValue ((i % 100) / 100.0, juce::sendNotificationSync);

    running.store (false);
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_GT (loudest, 0.0f);
}

TEST_F (MorphPanelTest, FaderMovesFollowPlayMorphLiveWithoutRestartingThePhase)
{
    readyUnit();
    auto& player = output().getPlayer();
    player.prepareToPlay (48000.0, 100);
    click (playMorphButton());
    pullBlock (player, 100);
    const auto phase = oscillator().getPhase();
    EXPECT_GT (phase, 0.0);

    xFader().setValue (0.9, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (slots().getMorphX(), 0.9f);
    EXPECT_DOUBLE_EQ (oscillator().getPhase(), phase);

    // The next sample continues from the same phase on the new morph cycle.
    const auto& cycle = slots().getMorphCycle();
    const auto k = (size_t) phase;
    const auto f = (float) (phase - (double) k);
    const auto expected = (cycle[(k + 1) % cycle.size()] * f + cycle[k] * (1.0f - f)) * WavetableOscSource::previewGain;
    EXPECT_NEAR (pullBlock (player, 1)[0], expected, 1.0e-6f);
}

TEST_F (MorphPanelTest, PreviewOnUnitSendsAChangedSlotOnceAndAnUnchangedOneNever)
{
    auto& unit = readyUnit();
    previewOnUnit (unit);
    expectCaptions ("STOP", "PLAY MORPH");
    EXPECT_EQ (unit.countReceived (putPreviewTable), unitTableLevels);

    const auto selected = slots().getSelected();
    auto expected = buildUnitTableBytes (slots().selectedSlot().cycle);
    EXPECT_EQ (unit.getPreviewTables(), expected);

    // START dragged and released: the window changes and the new cycle goes out, once.
    const auto startBefore = slots().selectedSlot().windowStart;
    const juce::Point<float> handle ((float) page().getView().xOf (startBefore), 240.0f);
    ASSERT_EQ (page().hitTest (handle).zone, WavetableLayout::startHandle);
    const auto countBefore = unit.countReceived (putPreviewTable);
    // Each event goes to the component under the press, as a real mouse's would.
    auto& editor = uitest::componentAt (page(), handle);
    ASSERT_EQ (&editor, &page().getCycleEditor());
    editor.mouseDown (uitest::mouseEventFor (editor, page(), handle));

    for (float dx : { 10.0f, 20.0f, 30.0f })
        editor.mouseDrag (uitest::mouseEventFor (editor, page(), handle.translated (dx, 0.0f), true));

    settle (60);
    EXPECT_EQ (unit.countReceived (putPreviewTable), countBefore); // nothing while dragging
    editor.mouseUp (uitest::mouseEventFor (editor, page(), handle.translated (30.0f, 0.0f), true));
    EXPECT_NE (slots().selectedSlot().windowStart, startBefore);

    expected = buildUnitTableBytes (slots().selectedSlot().cycle);
    ASSERT_TRUE (pumpUntil ([&] { return unit.getPreviewTables() == expected; }));
    settle (60);
    EXPECT_EQ (unit.countReceived (putPreviewTable), 2 * unitTableLevels);

    // The same slot clicked again: nothing new goes out.
    const auto cell = WavetableLayout::cellBounds (selected.bank, selected.wave).getCentre();
    auto& grid = uitest::componentAt (page(), cell);
    ASSERT_EQ (&grid, &page().getSlotGrid());
    grid.mouseDown (uitest::mouseEventFor (grid, page(), cell));
    grid.mouseUp (uitest::mouseEventFor (grid, page(), cell));
    settle (120);
    EXPECT_EQ (unit.countReceived (putPreviewTable), 2 * unitTableLevels);
    EXPECT_TRUE (unit.isPreviewPlaying());
    EXPECT_EQ (statusText(), "Previewing on Zephra");

    // Another slot clicked the same way goes out.
    const auto other = WavetableLayout::cellBounds (selected.bank, (selected.wave + 1) % 4).getCentre();
    grid.mouseDown (uitest::mouseEventFor (grid, page(), other));
    grid.mouseUp (uitest::mouseEventFor (grid, page(), other));
    ASSERT_TRUE (pumpUntil ([&] { return unit.countReceived (putPreviewTable) == 3 * unitTableLevels; }));

    click (previewButton());
    ASSERT_TRUE (pumpUntil ([&] { return !unit.isPreviewPlaying(); }));
    EXPECT_EQ (statusText(), "");
    expectCaptions ("PREVIEW", "PLAY MORPH");
}

TEST_F (MorphPanelTest, SwitchingFromAUnitPreviewToPlayMorphEndsThePreviewOnTheUnit)
{
    auto& unit = readyUnit();
    previewOnUnit (unit);

    click (playMorphButton());
    EXPECT_FALSE (panel().isPreviewingOnUnit());
    EXPECT_EQ (panel().getMode(), MorphPanel::playMorph);
    EXPECT_TRUE (oscillator().isPlaying());
    EXPECT_EQ (statusText(), "");
    expectCaptions ("PREVIEW", "STOP");
    ASSERT_TRUE (pumpUntil ([&] { return !unit.isPreviewPlaying(); }));
}

TEST_F (MorphPanelTest, TargetChangeStopsAPreviewAndTheUnitEndingItSaysWhy)
{
    auto& unit = readyUnit();

    click (previewButton());
    EXPECT_TRUE (oscillator().isPlaying());
    target().setSelected (MorphPanel::targetUnit, true);
    EXPECT_EQ (panel().getMode(), MorphPanel::none);
    EXPECT_FALSE (oscillator().isPlaying());
    expectCaptions ("PREVIEW", "PLAY MORPH");

    // The unit refuses the tables: the preview ends with the reason, in danger.
    SimulatedUnit::Fault refuse;
    refuse.kind = SimulatedUnit::Fault::Kind::refuse;
    unit.setFault (putPreviewTable, refuse);
    previewButton().onClick();
    EXPECT_EQ (statusText(), "Sending preview to Zephra...");
    EXPECT_EQ (statusColour(), HVNPalette::amber);
    ASSERT_TRUE (pumpUntil ([&] { return panel().getMode() == MorphPanel::none; }));
    EXPECT_EQ (statusText(), "Preview stopped" + emDash + "Device rejected the data");
    EXPECT_EQ (statusColour(), HVNPalette::danger);
    EXPECT_FALSE (panel().isPreviewingOnUnit());
    expectCaptions ("PREVIEW", "PLAY MORPH");
}

TEST_F (MorphPanelTest, UnplugDuringAUnitPreviewFallsBackToTheComputer)
{
    auto& unit = readyUnit();
    EXPECT_TRUE (target().isEnabled());
    EXPECT_EQ (target().getTooltip(), "Where PREVIEW plays");
    previewOnUnit (unit);

    int targetNotifications = 0;
    target().onChange = [&targetNotifications] (int) { ++targetNotifications; };
    unit.unplug();
    controller->pollNow();
    settle();

    EXPECT_EQ (target().getSelected(), MorphPanel::targetComputer);
    EXPECT_EQ (targetNotifications, 0);
    EXPECT_FALSE (target().isEnabled());
    EXPECT_EQ (target().getTooltip(), "Where PREVIEW plays: this computer. Connect a Zephra first.");
    EXPECT_FALSE (panel().isPreviewingOnUnit());
    EXPECT_EQ (panel().getMode(), MorphPanel::none);
    EXPECT_FALSE (oscillator().isPlaying());
    expectCaptions ("PREVIEW", "PLAY MORPH");

    // PREVIEW now plays here.
    click (previewButton());
    EXPECT_TRUE (oscillator().isPlaying());
    EXPECT_FALSE (panel().isPreviewingOnUnit());
}

TEST_F (MorphPanelTest, HidingThePageEndsAUnitPreviewButNotLocalPlayback)
{
    auto& unit = readyUnit();
    previewOnUnit (unit);
    setShowing (false);
    EXPECT_EQ (panel().getMode(), MorphPanel::none);
    ASSERT_TRUE (pumpUntil ([&] { return !unit.isPreviewPlaying(); }));

    setShowing (true);
    target().setSelected (MorphPanel::targetComputer, true);
    click (playMorphButton());
    setShowing (false);
    EXPECT_EQ (panel().getMode(), MorphPanel::playMorph);
    EXPECT_TRUE (oscillator().isPlaying());
}

TEST_F (MorphPanelTest, UnitReportCarriesBanksOverAndExplainsTheDifference)
{
    auto& unit = readyUnit();
    unit.setWavetableLayout (4, { 4, 4, 4, 4 });
    slots().setBankCount (2);

    follow (unit, 1024, 2048);
    EXPECT_TRUE (xFader().isDriven());
    EXPECT_TRUE (yFader().isDriven());
    EXPECT_DOUBLE_EQ (xFader().getValue(), 0.25);
    EXPECT_DOUBLE_EQ (yFader().getValue(), 1.0); // (4 - 1) x 0.5 / (2 - 1), clamped
    EXPECT_FLOAT_EQ (slots().getMorphY(), 1.0f);
    EXPECT_EQ (panel().getFollowNote(), "UNIT HOLDS 4 BANKS");

    // The note is drawn in amber under the faders while following.
    const auto image = uitest::render (page(), HVNPalette::panel);
    EXPECT_GT (countNear (image, { 15, 550, 180, 16 }, HVNPalette::amber), 10);

    // Bank count 4 here too: the position maps one to one, and there is nothing to explain.
    slots().setBankCount (4);
    EXPECT_DOUBLE_EQ (yFader().getValue(), 0.5);
    EXPECT_EQ (panel().getFollowNote(), "");

    // One bank here: Y stays at 0.
    slots().setBankCount (1);
    EXPECT_DOUBLE_EQ (yFader().getValue(), 0.0);
    EXPECT_EQ (panel().getFollowNote(), "UNIT HOLDS 4 BANKS");

    // FOLLOW UNIT off: the faders are the user's again and the note goes.
    clickFollowChip();
    EXPECT_FALSE (panel().isWatching());
    EXPECT_FALSE (xFader().isDriven());
    EXPECT_EQ (panel().getFollowNote(), "");
}

TEST_F (MorphPanelTest, UnitNotesForOneBankAndForNoWavetables)
{
    auto& unit = readyUnit();
    unit.setWavetableLayout (1, { 4, 0, 0, 0 });
    follow (unit, 2048, 4096);
    EXPECT_EQ (panel().getFollowNote(), "UNIT HOLDS 1 BANK");
    EXPECT_DOUBLE_EQ (yFader().getValue(), 0.0); // the unit has no bank to move across

    unit.clearTables();
    follow (unit, 2048, 4096);
    EXPECT_EQ (panel().getFollowNote(), "UNIT HAS NO WAVETABLES");
    EXPECT_DOUBLE_EQ (yFader().getValue(), 1.0); // taken as it comes
}

TEST_F (MorphPanelTest, ReportsInsideTheDeadBandLeaveTheFaders)
{
    auto& unit = readyUnit();
    follow (unit, 2048, 2048);
    ASSERT_DOUBLE_EQ (xFader().getValue(), 0.5);

    struct Case
    {
        int x;
        double expected;
    };

    // 1/512 is 8 steps of 4096.
    for (const auto c : { Case{ 2048 + 7, 0.5 }, Case{ 2048 - 8, 0.5 }, Case{ 2048 + 9, (2048 + 9) / 4096.0 },
                          Case{ 2048 + 12, (2048 + 9) / 4096.0 }, Case{ 0, 0.0 } })
    {
        SCOPED_TRACE (c.x);
        follow (unit, c.x, 2048);
        EXPECT_DOUBLE_EQ (xFader().getValue(), c.expected);
    }
}

TEST_F (MorphPanelTest, FollowingStopsWithTheUnitAndResumesWhenItIsBack)
{
    auto& unit = readyUnit();
    follow (unit, 1000, 2000);
    EXPECT_TRUE (panel().isWatching());

    unit.unplug();
    controller->pollNow();
    settle();
    EXPECT_TRUE (panel().isFollowRequested());
    EXPECT_FALSE (panel().isWatching());
    EXPECT_FALSE (xFader().isDriven());

    // A click while no unit is ready changes nothing.
    clickFollowChip();
    EXPECT_TRUE (panel().isFollowRequested());

    unit.plug();
    controller->pollNow();
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    settle();
    EXPECT_TRUE (panel().isWatching());
    follow (unit, 3000, 2048);
    EXPECT_DOUBLE_EQ (xFader().getValue(), 3000 / 4096.0);

    // Hidden, the page stops following; shown again, it resumes.
    setShowing (false);
    EXPECT_FALSE (panel().isWatching());
    setShowing (true);
    EXPECT_TRUE (panel().isWatching());
}

// FOLLOW UNIT switched off while a firmware update sends its blocks, by a click on the chip or by
// the page being hidden: the update keeps its ports and ends well.
TEST_F (MorphPanelTest, FollowUnitSwitchedOffDuringAFirmwareUpdateLeavesTheUpdateRunning)
{
    auto& unit = readyUnit();
    SimulatedUnit::UpdateSwitches switches;
    switches.reenumerateDelayMs = 15;
    unit.setUpdateSwitches (switches);
    TempFolder folder;

    struct Case
    {
        const char* version;
        bool byClick; // otherwise by hiding the page
    };

    for (const auto c : { Case{ "1.5.0", true }, Case{ "1.6.0", false } })
    {
        SCOPED_TRACE (c.version);
        follow (unit, 2048, 2048);

        const auto file = folder.dir.getChildFile (juce::String ("zephra-") + c.version + ".hvnfw");
        ASSERT_TRUE (writeDemoFirmware (file, "zephra", c.version));

        int doneCalls = 0, blocks = 0;
        auto result = DeviceController::FirmwareResult::success;
        controller->startFirmwareUpdate (
            file, [&blocks] (float) { ++blocks; },
            [&] (DeviceController::FirmwareResult r)
            {
                ++doneCalls;
                result = r;
            },
            [] (DeviceController::FirmwarePhase) {});

        ASSERT_TRUE (pumpUntil ([&] { return blocks > 0 || doneCalls > 0; }, 5000));
        ASSERT_EQ (doneCalls, 0);

        if (c.byClick)
            clickFollowChip();
        else
            setShowing (false);

        EXPECT_FALSE (panel().isWatching());

        ASSERT_TRUE (pumpUntil ([&] { return doneCalls > 0; }, 8000));
        EXPECT_EQ (doneCalls, 1);
        EXPECT_EQ (result, DeviceController::FirmwareResult::success) << DeviceController::toString (result);
        EXPECT_EQ (unit.getFirmwareVersion(), c.version);

        // Back in normal mode and shown: following resumes where it is still asked for.
        setShowing (true);
        controller->pollNow();
        ASSERT_TRUE (pumpUntil ([&] { return firmwareStatus() == 1; }, 5000));
        settle();
        EXPECT_EQ (panel().isWatching(), !c.byClick);
    }
}

// A user who follows the unit or previews on it while an upload runs: the upload keeps its ports
// and ends with every table in place.
TEST_F (MorphPanelTest, FollowingAndPreviewingLeaveARunningUploadAlone)
{
    auto& unit = readyUnit();

    struct Case
    {
        const char* name;
        std::function<void()> before, during;
    };

    const std::vector<Case> cases{
        { "follow switched off", [&] { follow (unit, 100, 200); }, [&] { clickFollowChip(); } },
        { "follow switched on", [] {}, [&] { clickFollowChip(); } },
        { "preview on the unit started", [&] { target().setSelected (MorphPanel::targetUnit, true); },
          [&] { previewButton().onClick(); } },
        { "preview on the unit stopped", [&] { previewOnUnit (unit); }, [&] { previewButton().onClick(); } },
    };

    int round = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.before();

        // Two slots, each with its own content this round.
        std::vector<DeviceController::WavetableTable> tables;

        for (int wave = 0; wave < 2; ++wave)
        {
            std::vector<float> cycle (1024);

            for (size_t i = 0; i < cycle.size(); ++i)
                cycle[i] = std::sin ((float) i * 0.0061359f * (float) (1 + wave + 2 * round));

            const auto levels = buildUnitTableBytes (cycle);

            for (int level = 0; level < unitTableLevels; ++level)
                tables.push_back ({ UnitTransfer::tableIndex (0, wave, level), levels[(size_t) level] });
        }

        ++round;
        int doneCalls = 0;
        bool started = false, acted = false;
        auto result = R::busy;
        controller->startWavetableUpload (
            tables, 1, { 2, 4, 4, 4 }, [&started] (float) { started = true; },
            [&] (R r, DeviceController::WavetableInfo)
            {
                ++doneCalls;
                result = r;
            });

        ASSERT_TRUE (pumpUntil (
            [&]
            {
                if (started && !acted)
                {
                    acted = true;
                    c.during();
                }

                return doneCalls > 0;
            },
            8000));
        settle();

        EXPECT_TRUE (acted);
        EXPECT_EQ (doneCalls, 1);
        EXPECT_EQ (result, R::ok) << DeviceController::toString (result);

        for (const auto& table : tables)
            EXPECT_EQ (unit.getTable (table.index), table.data) << table.index;

        // Whatever was asked meanwhile happens once the upload is done.
        if (panel().isPreviewingOnUnit())
        {
            EXPECT_TRUE (pumpUntil ([&] { return unit.isPreviewPlaying(); }));
        }

        if (panel().isFollowRequested())
        {
            EXPECT_TRUE (pumpUntil ([&, wanted = reportCount + 1] { return reportCount >= wanted; }));
        }

        panel().stopPreview();
        target().setSelected (MorphPanel::targetComputer, true);

        if (panel().isFollowRequested())
            clickFollowChip();

        settle();
    }
}

TEST_F (MorphPanelTest, WithoutAnAudioOutputLocalPlaybackSaysSoAndStops)
{
    readyUnit (fakeOpener (false));
    ASSERT_EQ (output().getState(), PreviewOutput::State::unavailable);

    for (auto* button : { &playMorphButton(), &previewButton() })
    {
        page().showMessage ({}, HVNPalette::textSecondary);
        click (*button);
        EXPECT_EQ (panel().getMode(), MorphPanel::none);
        EXPECT_FALSE (oscillator().isPlaying());
        EXPECT_EQ (statusText(), MorphPanel::noAudioOutputText);
        EXPECT_EQ (statusColour(), HVNPalette::amber);
        expectCaptions ("PREVIEW", "PLAY MORPH");
    }

    // The unit still plays PREVIEW.
    auto& unit = *units.front();
    previewOnUnit (unit);
}

TEST_F (MorphPanelTest, AnOutputFoundMissingAfterPlayStartedStopsThePlayback)
{
    drivenTicks = false; // the output's opener runs on a real thread, in real time
    auto held = std::make_shared<std::atomic<bool>> (false);
    auto& unit = addUnit ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    host = std::make_unique<PageOnScreen> (*controller, fakeOpener (false, held));
    EXPECT_EQ (output().getState(), PreviewOutput::State::opening);

    click (playMorphButton());
    EXPECT_EQ (panel().getMode(), MorphPanel::playMorph);
    expectCaptions ("PREVIEW", "STOP");

    held->store (true);
    ASSERT_TRUE (pumpUntil ([this] { return output().getState() == PreviewOutput::State::unavailable; }));
    EXPECT_EQ (panel().getMode(), MorphPanel::none);
    EXPECT_FALSE (oscillator().isPlaying());
    EXPECT_EQ (statusText(), MorphPanel::noAudioOutputText);
    expectCaptions ("PREVIEW", "PLAY MORPH");
    (void) unit;
}

// The default output, whatever this machine has: opening it never holds up the message thread,
// and a page that goes before the open has ended is no problem.
TEST (PreviewOutputTest, DefaultOutputOpensInTheBackground)
{
    {
        PreviewOutput goneEarly;
    }

    auto calls = std::make_shared<int> (0);
    PreviewOutput output;
    output.onStateChanged = [calls] (PreviewOutput::State) { ++*calls; };
    EXPECT_TRUE (pumpUntil ([&] { return output.getState() != PreviewOutput::State::opening; }, 20000));
    pumpFor (20);
    EXPECT_EQ (*calls, 1);
}

TEST (PreviewOutputTest, AnOpenThatHangsDoesNotHoldTheMessageThread)
{
    auto held = std::make_shared<std::atomic<bool>> (false);
    auto output = std::make_unique<PreviewOutput> (fakeOpener (true, held));

    // The message thread carries on while the open hangs, and the page may go meanwhile.
    pumpFor (30);
    EXPECT_EQ (output->getState(), PreviewOutput::State::opening);
    output->getOscillator().start (std::vector<float> (1024, 0.5f));
    output.reset();
    held->store (true);
    pumpFor (30);
}

// The two screens of the panel at work, rendered under the build folder (gallery/) for the
// README: PLAY MORPH playing, and FOLLOW UNIT on with the unit holding more banks than the page.
TEST_F (MorphPanelTest, ScreensOfThePanelAtWork)
{
    auto& unit = readyUnit();
    ASSERT_TRUE (uitest::galleryFolder().createDirectory());
    // The virtual screen's pointer starts in its middle, over PREVIEW.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 1, 1 });

    const auto shoot = [&] (const juce::String& name)
    {
        const auto image = uitest::render (page(), HVNPalette::panel);
        EXPECT_TRUE (uitest::writeGalleryPng (image, name));
        return image;
    };

    xFader().setValue (0.3, juce::sendNotificationSync);
    yFader().setValue (0.7, juce::sendNotificationSync);
    click (playMorphButton());
    ASSERT_EQ (panel().getMode(), MorphPanel::playMorph);
    shoot ("wavetable-play-morph.png");
    click (playMorphButton());

    unit.setWavetableLayout (4, { 4, 4, 4, 4 });
    slots().setBankCount (2);
    follow (unit, 2900, 1500);
    ASSERT_EQ (panel().getFollowNote(), "UNIT HOLDS 4 BANKS");
    const auto image = shoot ("wavetable-follow-unit.png");
    EXPECT_GT (countNear (image, { 15, 550, 180, 16 }, HVNPalette::amber), 10);
}
