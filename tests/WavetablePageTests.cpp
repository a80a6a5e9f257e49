/*
 * Drives the wavetable page end to end against simulated units: the fixture builds a controller,
 * shows the page in a desktop window, and works it through direct calls, dialog answers and
 * synthetic mouse, wheel, key and file-drop events. A transfer is run to completion by flushing
 * the bus and pumping the message loop, and a save or open by pumping until the page reports no
 * file work. Most tests follow one order: add a unit, make the page, wait until the unit is ready,
 * act, then finish the transfer or answer the dialog before checking the model's slots, the status
 * line and the unit's tables. Table-driven tests call startAfresh between cases, so each case
 * starts with no page, controller or unit. Later groups cover the slot grid and editor gestures,
 * the peak summary and editor view on their own, and undo and redo, which compare a full snapshot
 * of page state before and after each step.
 */
#include "AudioTestUtil.h"
#include "DeviceTestSupport.h"
#include "UiTestUtil.h"
#include "device/UnitTransfer.h"

#include "pages/WavetablePage.h"
#include "settings/Settings.h"
#include "ui/HVNPalette.h"
#include "wavetable/FrameFile.h"
#include "wavetable/UnitTables.h"

#include <gtest/gtest.h>

namespace
{
using namespace hvntest;
using Zone = WavetableLayout::Zone;
using Result = DeviceController::LinkResult;

// The separator the page puts between the parts of its status texts; expected strings are built
// with it so a test fails on wording, not on that character.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Renders the page on the panel colour and writes it to the gallery; an ASSERT here ends only this
// helper, so the calling test goes on after a failed write.
void writeShot (WavetablePage& page, const juce::String& name)
{
    ASSERT_TRUE (uitest::writeGalleryPng (uitest::render (page, HVNPalette::panel), name));
}

// A press at a page point and what follows it. As with a real mouse, the component under the
// press (the grid, the editor, a button) reads the drags and the release too, each in its own
// coordinates.
class Press
{
public:
    // The target is fixed at the press from whatever component lies under the point, so later
    // drags and the release go to it even after the pointer has left it, as a captured mouse
    // would.
    Press (WavetablePage& p, juce::Point<float> at) : page (p), target (uitest::componentAt (p, at))
    {
        target.mouseDown (event (at));
    }

    // Each event is built relative to the pressed target, not to the component now under the
    // point.
    void dragTo (juce::Point<float> at) { target.mouseDrag (event (at)); }
    void releaseAt (juce::Point<float> at) { target.mouseUp (event (at)); }
    // Lets a test check which component took the press.
    juce::Component& getTarget() { return target; }

private:
    // Converts a page point into an event in the target's own coordinates.
    juce::MouseEvent event (juce::Point<float> at) { return uitest::mouseEventFor (target, page, at); }

    // Held by reference: the page and the target must live as long as the press does.
    WavetablePage& page;
    juce::Component& target;
};

// Press, drag through the points, release at the last one.
void drag (WavetablePage& page, juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
{
    // Built first so mouseDown reaches the component under from before any drag.
    Press press (page, from);
    // Tracks where to release; with an empty path it stays at from, which makes drag a plain
    // click.
    auto last = from;

    for (const auto& p : path)
    {
        press.dragTo (p);
        last = p;
    }

    // The release goes to the pressed component at the last point, so a drag that ends off that
    // component still ends on it.
    press.releaseAt (last);
}

// The wheel and a double-click at a page point, to the component under it.
void wheelAt (WavetablePage& page, juce::Point<float> p, const juce::MouseWheelDetails& wheel,
              juce::ModifierKeys mods = {})
{
    // As with Press, the target is found once from the page point; the modifiers ride on the
    // event, and shift turns the wheel into a pan in the wheel test.
    auto& target = uitest::componentAt (page, p);
    target.mouseWheelMove (uitest::mouseEventFor (target, page, p, false, mods), wheel);
}

void doubleClickAt (WavetablePage& page, juce::Point<float> p)
{
    // A double-click goes to the component under the page point, in that component's coordinates.
    auto& target = uitest::componentAt (page, p);
    target.mouseDoubleClick (uitest::mouseEventFor (target, page, p));
}

void click (WavetablePage& page, juce::Point<float> p)
{
    // An empty path: press and release at the same point.
    drag (page, p, {});
}

juce::Point<float> cellCentre (int bank, int wave)
{
    // The centre of the cell's bounds from the layout, a point that hits that slot's cell in the
    // grid tests.
    return WavetableLayout::cellBounds (bank, wave).getCentre();
}

// A page on a desktop window, wired to a controller that sees the simulated units.
class WavetablePageTest : public DeviceTest
{
protected:
    // Filled together with page by showPageInWindow.
    std::unique_ptr<uitest::DesktopWindow> window;
    // Replaced by each makePage; the tests hold references into it, so it must not be reset while
    // they are in use.
    std::unique_ptr<WavetablePage> page;
    // Holds the sets and audio files a test writes; each test's fixture has its own.
    TempFolder temp;

    // A simulated unit of the zephra model at firmware 1.0.0; with updateMode true it comes up in
    // update mode, which keeps the transfer buttons off.
    SimulatedUnit& addZephra (bool updateMode = false) { return addUnit ("zephra", "1.0.0", updateMode); }

    // The order matters: the controller must exist, have the zephra model selected, have polled
    // and settled before the page is shown, so the page sees the unit, or its absence, from the
    // start.
    WavetablePage& makePage()
    {
        // Reuses a controller a test already made; startAfresh clears it so each table case gets a
        // new one.
        if (controller == nullptr)
            make();

        controller->selectModel (model ("zephra"));
        controller->pollNow();
        settle();

        // The simulated unit ships tables of its own; the question UPLOAD ALL asks before it
        // replaces them has tests of its own.
        setAskBeforeReplacingUnitTables (false);
        // Shows a new page in the window, replacing any page and window the fixture held, and
        // returns it.
        return uitest::showPageInWindow (window, page, *controller);
    }

    // The page goes before the window that shows it, and both before the base fixture tears down.
    void TearDown() override
    {
        page.reset();
        window.reset();
        DeviceTest::TearDown();
    }

    // For a table of cases: no page, no controller and no units, as at the start of a test.
    void startAfresh()
    {
        // Same order as TearDown: page and window before the controller they were wired to, and
        // the units last.
        page.reset();
        window.reset();
        controller.reset();
        // The next case's addZephra then starts from no unit at all.
        units.clear();
    }

    // Lets the transfer finish; a silent unit is helped along by jumping past each reply deadline.
    bool finishTransfer (bool unitSilent = false, int limitMs = 20000)
    {
        // The deadline as a millisecond-counter value; with the default limit of 20000 a stuck
        // transfer ends the loop after 20 s and the helper returns false.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

        while (page->isBusy() && juce::Time::getMillisecondCounter() < end)
        {
            // Lets the simulated unit see what the page has queued, then pumps messages for 20 ms
            // so its replies are delivered.
            bus->flush();
            pumpFor (20);

            // A unit set not to reply would leave the page waiting out each reply deadline; expire
            // jumps past them so the failure path runs without real waiting.
            if (unitSilent)
                expire();
        }

        // True only when the page is no longer busy; callers ASSERT on it before checking any
        // result.
        return !page->isBusy();
    }

    // Waits until the sets being written or read in the background are done.
    bool waitForFiles()
    {
        // Saving and opening run in the background; this pumps for up to 20 s until the page
        // reports no file work.
        return pumpUntil ([this] { return !page->isFileBusy(); }, 20000);
    }

    // True when the set was written.
    bool saveAndWait (const juce::File& file)
    {
        // A false here means the page refused before starting, so there is nothing to wait for.
        if (!page->saveSetTo (file))
            return false;

        EXPECT_TRUE (waitForFiles());
        // The write finishes after saveSetTo returns, so success is read from the status line; a
        // failed write leaves a text starting with Not saved instead.
        return page->getStatusText().startsWith ("Saved");
    }

    void openAndWait (const juce::File& file)
    {
        // Unlike saveAndWait, the outcome is left for the caller to read from the status line and
        // the model.
        page->openSetNow (file);
        EXPECT_TRUE (waitForFiles());
    }

    bool waitForUnitReady()
    {
        // Waits up to 3 s for both the page's view of the unit and an idle controller, so a
        // transfer started next does not meet the controller's own exchange.
        return pumpUntil ([this] { return page->unitReady() && !controller->isBusy(); }, 3000);
    }

    // Every slot's cycle, in slot order.
    std::vector<std::vector<float>> cycles()
    {
        // Returns copies, so a snapshot taken before an action can be compared with one taken
        // after.
        std::vector<std::vector<float>> all;

        // Bank-major, index bank * 4 + wave, over all four banks of four waves whatever the bank
        // and wave counts are.
        for (int bank = 0; bank < 4; ++bank)
            for (int wave = 0; wave < 4; ++wave)
                all.push_back (page->getModel().slot (bank, wave).cycle);

        return all;
    }

    juce::File writeSine (const juce::String& name, int n, double cyclesPerSample = 1.0 / 100.0)
    {
        auto file = temp.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        // One channel of n samples at 48 kHz, 16-bit; the default of 1/100 cycle per sample gives
        // a period of 100 samples, so 4800 samples hold 48 periods.
        EXPECT_TRUE (writeAudio (wav, file, { sine (cyclesPerSample, n) }, 48000.0, 16));
        return file;
    }
};

//==============================================================================
TEST_F (WavetablePageTest, TransferButtonsFollowTheUnitAndTellWhy)
{
    // One row per unit situation: whether a unit is added, whether it is in update mode, whether
    // the three transfer buttons should be enabled, and the reason appended to each tooltip.
    struct Case
    {
        const char* name;
        bool unit;
        bool updateMode;
        bool enabled;
        juce::String suffix;
    };

    const Case cases[] = {
        { "no unit", false, false, false, " Connect a Zephra first." },
        { "update mode", true, true, false, " The unit is in update mode: flash its firmware first." },
        { "ready", true, false, true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case needs its own controller and units, since whether a unit exists is settled
        // when the page is made.
        startAfresh();

        if (c.unit)
            addZephra (c.updateMode);

        auto& p = makePage();

        // An update-mode unit never becomes ready, so the wait also ends once the tooltip names
        // update mode; with no unit there is nothing to wait for.
        if (c.unit)
            pumpUntil ([&p]
                       { return (bool) p.unitReady() || p.getUploadAllButton().getTooltip().contains ("update"); });

        EXPECT_EQ (p.getUploadAllButton().isEnabled(), c.enabled);
        EXPECT_EQ (p.getReadAllButton().isEnabled(), c.enabled);
        EXPECT_EQ (p.getUploadSlotButton().isEnabled(), c.enabled);
        // The reason is appended to each button's own text, so all three tooltips share the
        // suffix, and a ready unit adds none.
        EXPECT_EQ (p.getUploadAllButton().getTooltip(),
                   "Send every slot in use, up to BANK COUNT, to the unit." + c.suffix);
        EXPECT_EQ (p.getReadAllButton().getTooltip(), "Read the unit's wavetables into the slots." + c.suffix);
        EXPECT_EQ (p.getUploadSlotButton().getTooltip(), "Send the selected slot to the unit." + c.suffix);
    }
}

TEST_F (WavetablePageTest, UploadToSlotAndUploadAllReportAndLeaveTheSlotsOnTheUnit)
{
    auto& unit = addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());

    // onClick is called directly and the page starts the transfer at once, so the busy state is
    // checked before any pumping.
    p.getUploadSlotButton().onClick();
    EXPECT_EQ (p.getStatusText(), "Uploading slot...");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::amber);
    // While busy all three buttons are off, yet their tooltips keep the plain text with no reason
    // appended.
    EXPECT_FALSE (p.getUploadAllButton().isEnabled());
    EXPECT_FALSE (p.getReadAllButton().isEnabled());
    EXPECT_FALSE (p.getUploadSlotButton().isEnabled());
    EXPECT_TRUE (p.getUploadAllButton().getTooltip().endsWith ("to the unit."));
    ASSERT_TRUE (finishTransfer());
    // Only the selected slot is sent; the page starts with (1, 1) selected, so (1, 0) stays off
    // the unit.
    EXPECT_TRUE (p.getModel().slot (1, 1).onUnit);
    EXPECT_FALSE (p.getModel().slot (1, 0).onUnit);

    auto& m = p.getModel();
    // Two banks with three and one waves in use: 3 + 1 = 4 slots, the count the status reports;
    // the counts of banks 2 and 3 are not used.
    m.setBankCount (2);
    m.setWaveCounts ({ 3, 1, 4, 4 });
    p.getUploadAllButton().onClick();
    EXPECT_EQ (p.getStatusText(), "Uploading 4 slots...");
    ASSERT_TRUE (finishTransfer());

    EXPECT_EQ (p.getStatusText(), "Uploaded 4 slots" + dash + "the unit plays 2 banks");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::ledGreen);
    EXPECT_FLOAT_EQ (p.getProgress(), 1.0f);
    EXPECT_TRUE (p.getUploadAllButton().isEnabled());
    // The page records which unit its slots match, by that unit's identifier.
    EXPECT_EQ (p.getSyncedUnit(), unit.getNormalIdentifier());

    // The four slots the counts put in use; each must be on the unit, with all eight level tables
    // equal to what buildUnitTableBytes makes from its cycle.
    for (const auto ref : std::vector<SlotRef>{ { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 0 } })
    {
        EXPECT_TRUE (m.slot (ref.bank, ref.wave).onUnit);
        const auto expected = buildUnitTableBytes (m.slot (ref.bank, ref.wave).cycle);

        for (int level = 0; level < 8; ++level)
            EXPECT_EQ (unit.getTable (UnitTransfer::tableIndex (ref.bank, ref.wave, level)), expected[(size_t) level]);
    }

    // The upload wrote the counts too, so the unit's status gives back 2 banks and waves 3 and 1.
    const auto status = unit.getWavetableStatus();
    EXPECT_EQ (status.bankCount, 2);
    EXPECT_EQ (status.waveCounts[0], 3);
    EXPECT_EQ (status.waveCounts[1], 1);
}

TEST_F (WavetablePageTest, RefusedOrUnansweredUploadReportsAndChangesNothing)
{
    // refused makes the unit answer with a refusal; unanswered silences it so its reply deadlines
    // expire.
    struct Case
    {
        const char* name;
        bool silent;
        juce::String text;
    };

    const Case cases[] = {
        { "refused", false, "Upload failed" + dash + "Device rejected the data" },
        { "unanswered", true,
          "Upload failed" + dash + "No valid reply" + dash + "the unit's firmware may not match this tool; update it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();

        auto& unit = addZephra();
        auto& p = makePage();
        ASSERT_TRUE (waitForUnitReady());

        // Snapshots of every slot and of one of the unit's tables, to show a failed upload changes
        // neither side.
        const auto before = cycles();
        const auto tableBefore = unit.getTable (UnitTransfer::tableIndex (1, 1, 0));

        // A silent unit needs finishTransfer (true) to skip its deadlines; a refusing one answers
        // on its own.
        if (c.silent)
            unit.setNoReply (true);
        else
            unit.setFault (0x70, { SimulatedUnit::Fault::Kind::refuse, -1, 0, 2, {} });

        p.uploadSlots ({ { 1, 1 } });
        ASSERT_TRUE (finishTransfer (c.silent));

        EXPECT_EQ (p.getStatusText(), c.text);
        // Danger is the status colour, but the line draws its text in errorSoft and the progress
        // bar takes danger.
        EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
        EXPECT_EQ (p.statusTextColour(), HVNPalette::errorSoft);
        EXPECT_EQ (p.getProgressBar().findColour (juce::ProgressBar::foregroundColourId), HVNPalette::danger);
        EXPECT_FALSE (p.getModel().slot (1, 1).onUnit);
        // A failed upload leaves no synced unit recorded and the slot not marked on the unit.
        EXPECT_TRUE (p.getSyncedUnit().isEmpty());
        EXPECT_EQ (cycles(), before);
        EXPECT_EQ (unit.getTable (UnitTransfer::tableIndex (1, 1, 0)), tableBefore);
    }
}

TEST_F (WavetablePageTest, ReadAllAppliesWhatTheUnitHoldsOrSaysItHoldsNone)
{
    auto& unit = addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());

    // Put two known slots on the unit, bank count 1, wave counts {2, ...}.
    const auto cycleA = sine (1.0 / 1024.0, 1024);
    const auto cycleB = sine (3.0 / 1024.0, 1024);
    // Each cycle becomes eight level tables, placed at the unit's table indices for slots (0, 0)
    // and (0, 1).
    const auto tablesA = buildUnitTableBytes (cycleA);
    const auto tablesB = buildUnitTableBytes (cycleB);

    for (int level = 0; level < 8; ++level)
    {
        unit.setTable (UnitTransfer::tableIndex (0, 0, level), tablesA[(size_t) level]);
        unit.setTable (UnitTransfer::tableIndex (0, 1, level), tablesB[(size_t) level]);
    }

    // One bank of two waves, so only those two slots are read, hence Read 2 slots below.
    unit.setWavetableLayout (1, { 2, 4, 4, 4 });

    // Zooms the editor first so the read can be seen to reset the view to the whole source, 0 to
    // 1.
    p.getViewForTests().zoomAbout (0.5, 0.1, 1024);
    p.readAllFromDevice();
    EXPECT_EQ (p.getStatusText(), "Reading from device...");
    ASSERT_TRUE (finishTransfer());

    auto& m = p.getModel();
    EXPECT_EQ (p.getStatusText(), "Read 2 slots from device");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::ledGreen);
    EXPECT_EQ (m.getBankCount(), 1);
    EXPECT_EQ (m.getWaveCount (0), 2);
    EXPECT_EQ (m.slot (0, 1).sourceTag, wtTagDevice);
    EXPECT_TRUE (m.slot (0, 1).onUnit);
    // The slot's source is the unit's first level table decoded by bytesToCycle, and its tag says
    // it came from the device.
    EXPECT_EQ (m.slot (0, 1).source, bytesToCycle (tablesB[0]));
    EXPECT_EQ (p.getView().start, 0.0);
    EXPECT_EQ (p.getView().end, 1.0);
    EXPECT_EQ (p.getSyncedUnit(), unit.getNormalIdentifier());
    // What was read matches the unit, so it is not unsaved work.
    EXPECT_FALSE (p.hasUnsavedWork());
    writeShot (p, "wavetable-page-read.png");

    // With no tables on the unit the read ends in secondary text, not danger, and leaves every
    // slot as it was.
    unit.clearTables();
    const auto before = cycles();
    p.readAllFromDevice();
    ASSERT_TRUE (finishTransfer());
    EXPECT_EQ (p.getStatusText(), "No wavetables on the device");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::textSecondary);
    EXPECT_FALSE (p.isBusy());
    EXPECT_EQ (cycles(), before);
}

TEST_F (WavetablePageTest, ReadAllAsksOnlyWhenAChangedSlotWouldBeReplaced)
{
    // before prepares the page; asks tells whether a question must appear, replace whether the
    // slots end up replaced (and the answer given when asked), and question is its exact text.
    struct Case
    {
        const char* name;
        std::function<void (WavetablePage&)> before;
        bool asks;
        bool replace;
        juce::String question;
    };

    // Builds a step that copies slot (2, 2) onto the given slot, which marks that slot changed
    // here without uploading it.
    const auto copyOnto = [] (int bank, int wave)
    { return [=] (WavetablePage& p) { p.moveSlot (2, 2, bank, wave, false); }; };
    // A changed slot only counts when the read would replace it and it is not already on the unit;
    // (3, 3) lies outside the one-bank, two-wave layout the unit reports, so copying onto it asks
    // nothing.
    const Case cases[] = {
        { "nothing changed", [] (WavetablePage&) {}, false, true, {} },
        { "a changed slot the unit doesn't send", copyOnto (3, 3), false, true, {} },
        { "a changed slot already uploaded",
          [this, copyOnto] (WavetablePage& p)
          {
              // Changed and then uploaded: the slot is on the unit, so the read has nothing unsent
              // to replace and does not ask.
              copyOnto (0, 1) (p);
              p.uploadSlots ({ { 0, 1 } });
              ASSERT_TRUE (finishTransfer());
          },
          false,
          true,
          {} },
        { "one changed slot, cancelled", copyOnto (0, 1), true, false,
          "Replace the changed slot " + slotName (0, 1) + " with what the unit holds?" },
        { "two changed slots, replaced",
          [=] (WavetablePage& p)
          {
              copyOnto (0, 0) (p);
              copyOnto (0, 1) (p);
          },
          true, true,
          "Replace 2 changed slots (" + slotName (0, 0) + ", " + slotName (0, 1) + ") with what the unit holds?" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();
        auto& unit = addZephra();
        auto& p = makePage();
        ASSERT_TRUE (waitForUnitReady());

        // The case's changes run first; then both waves of bank 0 on the unit get the same eight
        // tables, so a read puts that cycle into (0, 0) and (0, 1).
        c.before (p);
        const auto tables = buildUnitTableBytes (sine (3.0 / 1024.0, 1024));

        for (int wave = 0; wave < 2; ++wave)
            for (int level = 0; level < 8; ++level)
                unit.setTable (UnitTransfer::tableIndex (0, wave, level), tables[(size_t) level]);

        unit.setWavetableLayout (1, { 2, 4, 4, 4 });
        const auto before = cycles();
        // (3, 3) lies outside the unit's layout; a replacing read must leave it as it was.
        const auto changedElsewhere = p.getModel().slot (3, 3).cycle;

        p.readAllFromDevice();
        // When a question is due, the transfer ends at it with no slot changed yet.
        ASSERT_TRUE (finishTransfer());
        auto& m = p.getModel();

        if (c.asks)
        {
            ASSERT_NE (p.getReadAllDialog(), nullptr);
            EXPECT_EQ (p.getReadAllDialog()->getMessage(), c.question);
            EXPECT_EQ (cycles(), before);
            // The answer is applied through the message loop, hence the pump.
            p.getReadAllDialog()->finish (c.replace ? HVNDialog::confirm : HVNDialog::cancel);
            pumpFor (20);
        }
        else
        {
            EXPECT_EQ (p.getReadAllDialog(), nullptr);
        }

        if (c.replace)
        {
            EXPECT_EQ (p.getStatusText(), "Read 2 slots from device");
            EXPECT_EQ (m.slot (0, 1).source, bytesToCycle (tables[0]));
            EXPECT_TRUE (m.slot (0, 1).onUnit);
            EXPECT_EQ (m.getWaveCount (0), 2);
            EXPECT_EQ (m.slot (3, 3).cycle, changedElsewhere);
        }
        else
        {
            // A cancelled question leaves every slot and says nothing was read in.
            EXPECT_EQ (p.getStatusText(), "Not read in" + dash + "the slots are as they were");
            EXPECT_EQ (cycles(), before);
        }
    }
}

TEST_F (WavetablePageTest, MessagesAfterATransferLeaveItsProgressBarAsItWas)
{
    addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());
    p.uploadAll();
    ASSERT_TRUE (finishTransfer());
    const auto barColour = p.getProgressBar().findColour (juce::ProgressBar::foregroundColourId);
    ASSERT_EQ (barColour, HVNPalette::ledGreen);

    // A failed import and an edit's report change the text only.
    p.importAudioIntoSlot (temp.dir.getChildFile ("missing.wav"));
    EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
    // reportStatus is how the model reports an edit; the page shows its text but keeps the last
    // transfer's bar colour and its progress of 1.
    p.getModel().reportStatus ("The source is silent", StatusKind::warning);
    EXPECT_EQ (p.getStatusText(), "The source is silent");
    EXPECT_EQ (p.getProgressBar().findColour (juce::ProgressBar::foregroundColourId), barColour);
    EXPECT_FLOAT_EQ (p.getProgress(), 1.0f);
    EXPECT_FALSE (p.isBusy());
}

TEST_F (WavetablePageTest, AnotherUnitOnThePortForgetsWhatIsOnTheUnitTheSameUnitBackDoesNot)
{
    auto& first = addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());

    p.uploadSlots ({ { 1, 1 } });
    ASSERT_TRUE (finishTransfer());
    ASSERT_TRUE (p.getModel().slot (1, 1).onUnit);

    // The same unit unplugged and back.
    first.unplug();
    // pollNow makes the controller notice at once that the unit is gone or back.
    controller->pollNow();
    pumpUntil ([&p] { return !p.unitReady(); });
    first.plug();
    controller->pollNow();
    ASSERT_TRUE (pumpUntil ([&p] { return p.unitReady(); }));
    pumpFor (30);
    // Same identifier, so the page keeps its record of what the unit holds.
    EXPECT_TRUE (p.getModel().slot (1, 1).onUnit);

    // Another Zephra takes its place.
    first.unplug();
    controller->pollNow();
    // A second simulated unit with its own identifier, checked below, so the page must treat every
    // slot as unknown on it.
    auto& second = addZephra();
    second.plug();
    controller->pollNow();
    ASSERT_TRUE (pumpUntil ([&p] { return p.unitReady(); }));
    // Guards the test itself: with equal identifiers the second half would check nothing new.
    ASSERT_NE (controller->getDeviceState()["inputIdentifier"].toString(), first.getNormalIdentifier());
    pumpFor (30);
    EXPECT_FALSE (p.getModel().slot (1, 1).onUnit);
    EXPECT_TRUE (p.getSyncedUnit().isEmpty());
}

TEST_F (WavetablePageTest, StatusLineDrawsDangerAsErrorSoftAndRoundsThePercentToEven)
{
    auto& p = makePage();
    // The first argument is whether a transfer is running and the last is the progress; 2.0 is
    // shown as 1.
    p.setStatus (false, "Not opened", HVNPalette::danger, 0.0f);
    EXPECT_EQ (p.statusTextColour(), HVNPalette::errorSoft);
    p.setStatus (false, "Saved", HVNPalette::ledGreen, 2.0f);
    EXPECT_EQ (p.statusTextColour(), HVNPalette::ledGreen);
    EXPECT_FLOAT_EQ (p.getProgress(), 1.0f);

    // Half-way cases go to the even percent: 12.5 gives 12 and 13.5 gives 14.
    EXPECT_EQ (WavetablePage::percentText (0.125f), "12%");
    EXPECT_EQ (WavetablePage::percentText (0.135f), "14%");
    EXPECT_EQ (WavetablePage::percentText (1.0f), "100%");

    // A report of an edit keeps a running transfer's status.
    p.setStatus (true, "Uploading slot...", HVNPalette::amber, 0.3f);
    p.getModel().reportStatus ("The source is silent", StatusKind::warning);
    EXPECT_EQ (p.getStatusText(), "Uploading slot...");
    EXPECT_TRUE (p.isBusy());
}

TEST_F (WavetablePageTest, StatusBarWrapsIntoTwoLinesBelowTheProgressBarAndGivesATruncatedTextAsTooltip)
{
    auto& p = makePage();
    auto& bar = p.getStatusBar();
    const auto& line = bar.getLine();
    // The text line sits exactly on the layout's status area in page coordinates, and the bar also
    // covers the percent area.
    EXPECT_EQ (p.getLocalArea (&line, line.getLocalBounds()), WavetableLayout::statusArea);
    EXPECT_TRUE (bar.getBounds().contains (WavetableLayout::percentArea));

    p.setStatus (false, "Read 2 slots from device", HVNPalette::danger, 1.0f);
    EXPECT_EQ (line.getText(), "Read 2 slots from device");
    EXPECT_EQ (line.findColour (juce::Label::textColourId), HVNPalette::errorSoft);
    // A short text fits on one line and needs no tooltip; danger is drawn as errorSoft here too.
    EXPECT_EQ (line.getLayout().lines.size(), 1);
    EXPECT_TRUE (const_cast<HVNStatusLine&> (line).getTooltip().isEmpty());

    juce::String longText;

    // Forty words, more than two lines of the status area can hold.
    for (int i = 0; i < 40; ++i)
        longText << "word" << i << " ";

    p.showMessage (longText.trim(), HVNPalette::amber);
    const auto layout = line.getLayout();
    // Wrapped to two lines and cut, so the full text becomes the tooltip; getTooltip is not const,
    // hence the casts.
    EXPECT_EQ (layout.lines.size(), 2);
    EXPECT_TRUE (layout.truncated);
    EXPECT_EQ (const_cast<HVNStatusLine&> (line).getTooltip(), longText.trim());
    EXPECT_EQ (line.findColour (juce::Label::textColourId), HVNPalette::amber);
}

//==============================================================================
TEST_F (WavetablePageTest, OpeningADamagedSetChangesNoSlot)
{
    auto& p = makePage();
    const auto before = cycles();
    // Plain text under a set's name; it is not an archive, so opening fails before any slot
    // changes.
    auto damaged = temp.dir.getChildFile ("Broken.hvnwt");
    damaged.replaceWithText ("PK this is not an archive");

    openAndWait (damaged);
    EXPECT_EQ (p.getStatusText(), "Not opened" + dash + "Broken.hvnwt is not a wavetable set");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
    EXPECT_EQ (cycles(), before);
    // Four banks is what the page starts with; an opened set would have changed it.
    EXPECT_EQ (p.getModel().getBankCount(), 4);

    // A slot whose audio is named but empty would open as silence: the set is refused instead.
    const auto silent = temp.dir.getChildFile ("Silent.hvnwt");
    {
        juce::ZipFile::Builder zip;
        // A version 2 manifest naming one slot, bank 1 wave 2, whose audio entry is empty; the
        // error names that slot B2 W2.
        const juce::String manifest = R"({"format":"hvn-wavetable-set","version":2,"bankCount":2,)"
                                      R"("slots":[{"bank":1,"wave":2,"audio":"slots/B2_W2.flac"}]})";
        // The empty audio entry is stored at compression level 0 and the manifest at level 9.
        zip.addEntry (new juce::MemoryInputStream (juce::MemoryBlock(), true), 0, "slots/B2_W2.flac",
                      juce::Time::getCurrentTime());
        zip.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
        juce::FileOutputStream out (silent);
        ASSERT_TRUE (zip.writeToStream (out, nullptr));
    }

    openAndWait (silent);
    EXPECT_EQ (p.getStatusText(), "Not opened" + dash + "Silent.hvnwt is damaged: the audio of B2 W2 is empty");

    // A set that is gone says so.
    openAndWait (temp.dir.getChildFile ("Gone.hvnwt"));
    EXPECT_EQ (p.getStatusText(), "Not opened" + dash + "Couldn't read Gone.hvnwt: there is no such file");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
    EXPECT_EQ (cycles(), before);
    EXPECT_EQ (p.getModel().getBankCount(), 4);
}

TEST_F (WavetablePageTest, SavedSetReopensWithItsNameAndVersionOneNote)
{
    auto& p = makePage();
    p.getModel().setBankCount (2);
    // Saving under another extension writes the set under the .hvnwt name, as the status and the
    // file check show.
    ASSERT_TRUE (saveAndWait (temp.dir.getChildFile ("Mine.aif")));
    EXPECT_EQ (p.getStatusText(), "Saved the set as Mine.hvnwt");
    EXPECT_TRUE (temp.dir.getChildFile ("Mine.hvnwt").existsAsFile());

    // The count is changed after saving, so reopening must bring 2 banks back from the file.
    p.getModel().setBankCount (4);
    openAndWait (temp.dir.getChildFile ("Mine.hvnwt"));
    EXPECT_EQ (p.getStatusText(), "Opened Mine.hvnwt");
    EXPECT_EQ (p.getModel().getBankCount(), 2);

    // A version-1 set: two waves per bank.
    auto v1 = temp.dir.getChildFile ("Old.hvnwt");
    {
        juce::ZipFile::Builder zip;
        // Version 1 with no slots; opening it gives bank 0 two waves and adds a note to the
        // status.
        const juce::String manifest = R"({"format": "hvn-wavetable-set", "version": 1, "bankCount": 3, "slots": []})";
        zip.addEntry (new juce::MemoryInputStream (manifest.toRawUTF8(), manifest.getNumBytesAsUTF8(), true), 9,
                      "manifest.json", juce::Time::getCurrentTime());
        juce::FileOutputStream out (v1);
        ASSERT_TRUE (zip.writeToStream (out, nullptr));
    }

    openAndWait (v1);
    EXPECT_EQ (p.getStatusText(), "Opened Old.hvnwt" + dash + "a 4" + juce::String::fromUTF8 ("\xc3\x97") +
                                      "2 set: two waves in each bank");
    EXPECT_EQ (p.getModel().getWaveCount (0), 2);

    // Saving where no file can be written says so.
    const auto blocker = temp.dir.getChildFile ("Blocked");
    // Blocked exists as a folder but nested/none inside it does not, and the save is expected to
    // fail there.
    blocker.createDirectory();
    EXPECT_FALSE (saveAndWait (blocker.getChildFile ("nested/none/x.hvnwt")));
    EXPECT_TRUE (p.getStatusText().startsWith ("Not saved" + dash));
    EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
}

TEST_F (WavetablePageTest, ImportThroughTheOptionsDialogAndCantDecode)
{
    auto& p = makePage();
    // 4800 samples at 48 kHz, 48 periods of 100 samples.
    const auto file = writeSine ("tone.wav", 4800);

    p.showImportOptions (file);
    ASSERT_NE (p.getImportDialog(), nullptr);
    EXPECT_EQ (p.getImportDialog()->fileName, "tone.wav");

    // Cancel: nothing imported, options unchanged.
    p.getImportDialog()->finish (HVNDialog::cancel);
    pumpFor (20);
    EXPECT_EQ (p.getImportDialog(), nullptr);
    // The selected slot, (1, 1) at start, must not take the file's path as its tag after a cancel.
    EXPECT_NE (p.getModel().slot (1, 1).sourceTag, file.getFullPathName());

    // OK with DON'T ASK AGAIN: imports and stops asking.
    p.showImportOptions (file);
    auto* dialog = p.getImportDialog();
    ASSERT_NE (dialog, nullptr);
    // Two row clicks, each reported as handled; once confirmed, asking is off and normalize is on.
    EXPECT_TRUE (dialog->contentMouseUp (dialog->getRowBounds (2).getCentre()));
    EXPECT_TRUE (dialog->contentMouseUp (dialog->getRowBounds (1).getCentre()));
    dialog->finish (HVNDialog::confirm);
    pumpFor (20);
    EXPECT_FALSE (p.getImportOptions().askOnEveryImport);
    EXPECT_TRUE (p.getImportOptions().normalize);
    EXPECT_EQ (p.getModel().slot (1, 1).sourceTag, file.getFullPathName());
    // The whole file becomes the source: all 4800 samples.
    EXPECT_EQ (p.getModel().slot (1, 1).source.size(), 4800u);

    // The gear still asks, and its OK imports nothing.
    p.showImportOptions ({});
    // With no file the dialog serves only the options: its file name is empty.
    ASSERT_NE (p.getImportDialog(), nullptr);
    EXPECT_TRUE (p.getImportDialog()->fileName.isEmpty());
    p.getImportDialog()->finish (HVNDialog::cancel);
    pumpFor (20);

    auto text = temp.dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    // Decoding fails at once, and the text lists the formats the page reads.
    p.importAudioIntoSlot (text);
    EXPECT_EQ (p.getStatusText(), "Can't decode notes.wav: it is not WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio");
    EXPECT_EQ (p.getStatusColour(), HVNPalette::danger);
}

TEST_F (WavetablePageTest, SaveWavWritesTheSelectedCycle)
{
    auto& p = makePage();
    // Choosing a name with another extension writes a .wav file and nothing under the chosen name.
    p.wavFileChosen (temp.dir.getChildFile ("cycle.aif"));
    const auto written = temp.dir.getChildFile ("cycle.wav");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (temp.dir.getChildFile ("cycle.aif").exists());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (written));
    ASSERT_NE (reader, nullptr);
    // One cycle of 1024 samples, mono, 16-bit at 48 kHz.
    EXPECT_EQ (reader->lengthInSamples, 1024);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
}

TEST_F (WavetablePageTest, ClosingAsksOnlyWithUnsavedWork)
{
    auto& p = makePage();
    // Counts calls of the close callback; the page closes only through it.
    int closes = 0;
    auto close = [&closes] { ++closes; };

    // With no unsaved work it closes at once and shows no dialog.
    p.askBeforeClosing (close);
    EXPECT_EQ (closes, 1);
    EXPECT_EQ (p.getCloseDialog(), nullptr);

    // An edit: asks; DON'T SAVE closes.
    p.moveSlot (0, 0, 0, 1, false);
    // Copying (0, 0) onto (0, 1) changed one slot.
    EXPECT_TRUE (p.hasUnsavedWork());
    p.askBeforeClosing (close);
    ASSERT_NE (p.getCloseDialog(), nullptr);
    EXPECT_EQ (p.getCloseDialog()->getMessage(),
               "One slot was changed here and is neither saved in a set nor on the unit.");
    EXPECT_EQ (closes, 1);
    // cancel keeps the page open: the callback is not run.
    p.getCloseDialog()->finish (HVNDialog::cancel);
    pumpFor (20);
    EXPECT_EQ (closes, 1);

    p.moveSlot (0, 0, 0, 2, false);
    p.askBeforeClosing (close);
    ASSERT_NE (p.getCloseDialog(), nullptr);
    EXPECT_EQ (p.getCloseDialog()->getMessage(),
               "2 slots were changed here and are neither saved in a set nor on the unit.");
    // A second copy, onto (0, 2), made two changed slots; alternate, DON'T SAVE, closes without
    // saving.
    p.getCloseDialog()->finish (HVNDialog::alternate);
    pumpFor (20);
    EXPECT_EQ (closes, 2);

    // SAVE SET: closes once the set is written, and then there is nothing left to ask about.
    p.askBeforeClosing (close);
    ASSERT_NE (p.getCloseDialog(), nullptr);
    // confirm, SAVE SET, with no set file yet opens the set chooser.
    p.getCloseDialog()->finish (HVNDialog::confirm);
    pumpFor (20);
    EXPECT_NE (p.getSetChooser(), nullptr);
    p.saveSetChosen (temp.dir.getChildFile ("Kept.hvnwt"));
    // Closing waits for the write to finish, not for the file choice.
    EXPECT_EQ (closes, 2);
    ASSERT_TRUE (waitForFiles());
    EXPECT_EQ (closes, 3);
    EXPECT_FALSE (p.hasUnsavedWork());
    p.askBeforeClosing (close);
    EXPECT_EQ (closes, 4);
    EXPECT_EQ (p.getCloseDialog(), nullptr);
}

// Counts are work too: a bank added or taken out without a slot edit is lost on quitting unless
// a set or the unit holds those counts.
TEST_F (WavetablePageTest, ChangedCountsAloneAskBeforeClosingUntilSavedOrOnTheUnit)
{
    addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());
    int closes = 0;
    auto& model = p.getModel();

    // Only the counts change: no slot is unsaved, yet there is unsaved work.
    model.setBankCount (2);
    EXPECT_EQ (p.countUnsavedSlots(), 0);
    EXPECT_TRUE (p.hasUnsavedWork());
    p.askBeforeClosing ([&closes] { ++closes; });
    ASSERT_NE (p.getCloseDialog(), nullptr);
    EXPECT_EQ (p.getCloseDialog()->getMessage(),
               "The bank and wave counts were changed here and are neither saved in a set nor on the unit.");
    p.getCloseDialog()->finish (HVNDialog::cancel);
    pumpFor (20);
    EXPECT_EQ (closes, 0);

    // Back to the counts last saved: nothing to lose.
    model.setBankCount (4);
    // Four banks is where the page started, so the counts match what was last held and nothing is
    // lost.
    EXPECT_FALSE (p.hasUnsavedWork());

    // Any upload sends the counts, so the unit holds them afterwards; another change is new work.
    model.setBankCount (2);
    // Uploading any one slot also sends the counts, so bank count 2 is then held by the unit.
    p.uploadSlots ({ { 0, 0 } });
    ASSERT_TRUE (finishTransfer());
    EXPECT_FALSE (p.hasUnsavedWork());
    p.askBeforeClosing ([&closes] { ++closes; });
    EXPECT_EQ (closes, 1);
    // Two waves in bank 1 differs from what the unit holds.
    model.setWaveCount (1, 2);
    EXPECT_TRUE (p.hasUnsavedWork());

    // A unit plugged in anew holds nothing known.
    model.setWaveCount (1, 4);
    // Back to four waves matches the unit again.
    EXPECT_FALSE (p.hasUnsavedWork());
    // Once the page forgets what the unit holds, the counts are unsaved again.
    model.clearOnUnit();
    EXPECT_TRUE (p.hasUnsavedWork());
}

TEST_F (WavetablePageTest, SaveWritesToTheCurrentSetAndTheTitleMarksUnsavedChanges)
{
    auto& p = makePage();
    // The page's own chooser, so getSetChooser returns an object the test can compare.
    p.setUseNativeChooser (false);
    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_EQ (p.documentTitle(), "Untitled set");

    // The first Save asks for a name.
    p.moveSlot (0, 0, 0, 1, false);
    // A leading star marks unsaved work in the title.
    EXPECT_EQ (p.documentTitle(), "*Untitled set");
    p.keyPressed (juce::KeyPress ('s', ctrl, 0));
    // The first Save has no set file, so it opens a chooser.
    auto* chooser = p.getSetChooser();
    ASSERT_NE (chooser, nullptr);
    const auto file = temp.dir.getChildFile ("Pads.hvnwt");
    p.saveSetChosen (file);
    ASSERT_TRUE (waitForFiles());
    EXPECT_EQ (p.getSetFile(), file);
    EXPECT_EQ (p.documentTitle(), "Pads");

    // Later ones write to it at once; the slots changed meanwhile stay unsaved.
    p.getModel().setBankCount (2);
    EXPECT_EQ (p.documentTitle(), "*Pads");
    p.keyPressed (juce::KeyPress ('s', ctrl, 0));
    // The same chooser as before: the save goes straight to Pads.hvnwt without asking.
    EXPECT_EQ (p.getSetChooser(), chooser);
    ASSERT_TRUE (p.isFileBusy());
    // A slot copied while the save runs is not in the file: (2, 2) stays unsaved while (0, 1),
    // saved earlier, does not.
    p.moveSlot (0, 0, 2, 2, false);
    ASSERT_TRUE (waitForFiles());
    EXPECT_EQ (p.getStatusText(), "Saved the set as Pads.hvnwt");
    EXPECT_EQ (p.documentTitle(), "*Pads");
    EXPECT_TRUE (p.getModel().isUnsaved (2, 2));
    EXPECT_FALSE (p.getModel().isUnsaved (0, 1));

    WavetableSet written;
    // Reads the file back; an empty error text means it opened.
    ASSERT_TRUE (openWavetableSetFile (file, written).isEmpty());
    EXPECT_EQ (written.bankCount, 2);
    EXPECT_NE (written.slots[2][2].source, p.getModel().slot (2, 2).source);

    // Save As always asks; Open asks for a file.
    p.keyPressed (juce::KeyPress ('S', ctrl | juce::ModifierKeys::shiftModifier, 0));
    // Command-shift-S opens a new chooser even though a set file exists.
    EXPECT_NE (p.getSetChooser(), chooser);
    chooser = p.getSetChooser();
    p.keyPressed (juce::KeyPress ('o', ctrl, 0));
    // Open opens yet another chooser and starts no file work.
    EXPECT_NE (p.getSetChooser(), chooser);
    EXPECT_FALSE (p.isFileBusy());
}

TEST_F (WavetablePageTest, SaveSetInTheClosingQuestionSavesInPlaceAndThenClosing)
{
    auto& p = makePage();
    const auto file = temp.dir.getChildFile ("Keys.hvnwt");
    // A set file exists, so SAVE SET in the question can write in place.
    ASSERT_TRUE (saveAndWait (file));
    p.moveSlot (0, 0, 0, 1, false);
    const auto chooser = p.getSetChooser();
    int closes = 0;

    p.askBeforeClosing ([&closes] { ++closes; });
    ASSERT_NE (p.getCloseDialog(), nullptr);
    p.getCloseDialog()->finish (HVNDialog::confirm);
    // confirm writes to Keys.hvnwt with no chooser, then closes.
    ASSERT_TRUE (pumpUntil ([&closes] { return closes == 1; }, 20000));
    EXPECT_EQ (p.getSetChooser(), chooser);
    EXPECT_FALSE (p.hasUnsavedWork());
    EXPECT_EQ (p.documentTitle(), "Keys");

    // Closing while a save runs waits for it, and then there is nothing to ask.
    p.moveSlot (0, 0, 0, 2, false);
    // saveSet starts a write in place; asking to close during it neither closes at once nor shows
    // a question, and closes once the write is done.
    p.saveSet();
    p.askBeforeClosing ([&closes] { ++closes; });
    EXPECT_EQ (closes, 1);
    ASSERT_TRUE (pumpUntil ([&closes] { return closes == 2; }, 20000));
    EXPECT_EQ (p.getCloseDialog(), nullptr);
}

TEST_F (WavetablePageTest, UploadedEditsAreNotUnsavedWork)
{
    addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());
    // Swapping (1, 0) with (1, 1) changes both, so both count.
    p.moveSlot (1, 0, 1, 1, true);
    EXPECT_EQ (p.countUnsavedSlots(), 2);
    p.uploadSlots ({ { 1, 1 } });
    ASSERT_TRUE (finishTransfer());
    // Uploading (1, 1) leaves only (1, 0) unsaved.
    EXPECT_EQ (p.countUnsavedSlots(), 1);
}

TEST_F (WavetablePageTest, ScreenshotsIdleAndUploading)
{
    addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());
    writeShot (p, "wavetable-page-idle.png");

    p.uploadAll();
    // The shot is taken mid-transfer, once progress passes 0.3.
    ASSERT_TRUE (pumpUntil ([&p] { return p.getProgress() > 0.3f; }, 10000));
    writeShot (p, "wavetable-page-uploading.png");
    ASSERT_TRUE (finishTransfer());
}
} // namespace

//==============================================================================
// The grid and the editor, driven by mouse and key events.
namespace
{
// Adds helpers for the selected slot's editor: a source with a known window, and mapping a source
// fraction to page x through the current view.
class SlotGridTest : public WavetablePageTest
{
protected:
    // A selected slot with a plain source of n samples and the window at [start, end).
    void useSource (int n, float start, float end)
    {
        auto& m = page->getModel();
        SlotFill fill;
        // The fill targets the selected slot; windowStart and windowEnd are fractions of the
        // source.
        fill.slot = m.getSelected();
        // A sine of period 64 samples; a window of 0.25 to 0.5 of 4096 samples holds 1024 samples,
        // 16 periods.
        fill.source = sine (1.0 / 64.0, n);
        fill.sourceRate = 48000.0;
        fill.sourceTag = "/tmp/some.wav";
        fill.windowStart = start;
        fill.windowEnd = end;
        // Filled with the model's current layout, so the counts stay as they are.
        m.fillSlots ({ std::move (fill) }, m.getLayout());
        // The editor then shows the whole source, 0 to 1, which the view tests start from.
        page->showWholeSource();
    }

    // The page x at which the editor shows that fraction of the source under the current view.
    float xOf (float fraction) { return page->getView().xOf (fraction); }
};

TEST_F (SlotGridTest, LockedWindowPansOnStartAndFindCycleRestsWithItsReason)
{
    auto& p = makePage();
    useSource (4096, 0.25f, 0.5f);
    // Page points of the find-cycle and lock buttons.
    const juce::Point<float> findCycle{ 1072.0f, 119.0f };
    const juce::Point<float> lock{ 1136.0f, 119.0f };

    EXPECT_EQ (p.tooltipAt (findCycle), "Find cycle: frame one steady cycle of the source");
    // Before locking, a press at START's position hits the start handle.
    EXPECT_EQ (p.hitTest ({ xOf (0.25f), 300.0f }).zone, Zone::startHandle);

    click (p, lock);
    ASSERT_TRUE (p.isWindowLocked());
    EXPECT_EQ (p.tooltipAt (findCycle), "Find cycle: unlock the window first");
    EXPECT_EQ (p.tooltipAt (lock), "Window locked: START/END stay put. Click to unlock.");

    // A press on START pans the view instead of moving START.
    p.zoomAbout (0.3, 0.25);
    const auto viewBefore = p.getView().start;
    const auto startX = xOf (0.25f);
    Press press (p, { startX, 300.0f });
    // Drag mode 3, where an unlocked START press gets 1 in the next test.
    EXPECT_EQ (p.getDragMode(), 3);
    press.dragTo ({ startX - 100.0f, 300.0f });
    press.releaseAt ({ startX - 100.0f, 300.0f });
    // START stays at 0.25 while the view moved: dragging left shows a later part of the source.
    EXPECT_FLOAT_EQ (p.getModel().selectedSlot().windowStart, 0.25f);
    EXPECT_GT (p.getView().start, viewBefore);

    // Find cycle does nothing while locked.
    click (p, findCycle);
    EXPECT_FLOAT_EQ (p.getModel().selectedSlot().windowStart, 0.25f);
    EXPECT_FLOAT_EQ (p.getModel().selectedSlot().windowEnd, 0.5f);

    click (p, lock);
    click (p, findCycle);
    // Unlocked, find cycle moves the window's end.
    EXPECT_NE (p.getModel().selectedSlot().windowEnd, 0.5f);
}

TEST_F (SlotGridTest, DraggingStartPastEndStopsFourSamplesBefore)
{
    auto& p = makePage();
    useSource (2048, 0.25f, 0.5f);
    const auto cycleBefore = p.getModel().selectedSlot().cycle;

    Press start (p, { xOf (0.25f), 300.0f });
    // Mode 1 for a START drag.
    ASSERT_EQ (p.getDragMode(), 1);
    // Far past END at 0.5.
    start.dragTo ({ xOf (0.9f), 300.0f });

    // Nothing is rebuilt while dragging.
    EXPECT_EQ (p.getModel().selectedSlot().cycle, cycleBefore);
    start.releaseAt ({ xOf (0.9f), 300.0f });

    const auto& s = p.getModel().selectedSlot();
    // Stopped four samples before END: 0.5 - 4 / 2048 = 0.498046875.
    EXPECT_FLOAT_EQ (s.windowStart, 0.5f - 4.0f / 2048.0f);
    EXPECT_FLOAT_EQ (s.windowEnd, 0.5f);
    EXPECT_NE (s.cycle, cycleBefore);
    EXPECT_TRUE (s.changedHere);

    // END dragged below START stops four samples after it.
    p.zoomAbout (0.5, 64.0 / 2048.0);
    // Zoomed to 64 samples about 0.5; a press one pixel right of START's old position is taken as
    // END, mode 2.
    Press end (p, { xOf (0.5f) + 1.0f, 300.0f });
    ASSERT_EQ (p.getDragMode(), 2);
    end.dragTo ({ xOf (0.1f), 300.0f });
    end.releaseAt ({ xOf (0.1f), 300.0f });
    // Stopped four samples after START.
    EXPECT_FLOAT_EQ (s.windowEnd, s.windowStart + 4.0f / 2048.0f);
}

TEST_F (SlotGridTest, ASlotChangedDuringAnUploadStaysChangedHere)
{
    struct Case
    {
        const char* name;
        std::function<void (WavetablePage&)> edit;
    };

    const Case cases[] = {
        { "START dragged",
          [this] (WavetablePage& p) {
              drag (p, { xOf (0.25f), 300.0f }, { { xOf (0.3f), 300.0f } });
          } },
        { "another slot copied onto it", [] (WavetablePage& p) { p.moveSlot (0, 0, 1, 1, false); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();
        auto& unit = addZephra();
        auto& p = makePage();
        ASSERT_TRUE (waitForUnitReady());
        // The edit works on (1, 1), which the START drag reaches through the selected slot's
        // editor.
        p.selectSlot (1, 1);
        useSource (4096, 0.25f, 0.5f);
        // The cycle that goes out; the edit happens while it is being sent.
        const auto sentCycle = p.getModel().slot (1, 1).cycle;

        p.uploadAll();
        ASSERT_TRUE (p.isBusy());
        c.edit (p);
        ASSERT_TRUE (finishTransfer());

        const auto& m = p.getModel();
        // The unit holds what was sent and the slot holds the edit, so the slot is not marked on
        // the unit.
        EXPECT_EQ (unit.getTable (UnitTransfer::tableIndex (1, 1, 0)), buildUnitTableBytes (sentCycle)[0]);
        EXPECT_NE (m.slot (1, 1).cycle, sentCycle);
        EXPECT_FALSE (m.slot (1, 1).onUnit);
        EXPECT_TRUE (m.slot (1, 1).changedHere);
        EXPECT_EQ (m.slotStateSuffix (1, 1), ": changed here, not uploaded.");
        // (1, 0), not edited, is on the unit after the upload.
        EXPECT_TRUE (m.slot (1, 0).onUnit);
        EXPECT_TRUE (p.hasUnsavedWork());

        // Sent again, it is on the unit.
        p.uploadSelected();
        ASSERT_TRUE (finishTransfer());
        EXPECT_TRUE (m.slot (1, 1).onUnit);
    }
}

TEST_F (SlotGridTest, ASlotDraggedOntoItselfAsksNothing)
{
    auto& p = makePage();
    const auto from = cellCentre (1, 1);
    // A path that ends back on the cell it started from starts no slot drag and asks nothing.
    drag (p, from, { from.translated (30.0f, 20.0f), from.translated (5.0f, 5.0f) });
    EXPECT_EQ (p.getMoveDialog(), nullptr);
    EXPECT_FALSE (p.isSlotDragStarted());

    // A drag that ends outside every cell asks nothing either.
    drag (p, from, { { 700.0f, 560.0f } });
    // A drag ending outside every cell shows no question either.
    EXPECT_EQ (p.getMoveDialog(), nullptr);
}

// READ ALL can land while MOVE SLOT waits for an answer and take the slot asked about out of the
// grid; the answer then moves nothing rather than selecting a slot the grid no longer shows.
TEST_F (SlotGridTest, AMoveAnsweredAfterItsSlotLeftTheGridMovesNothing)
{
    for (const auto choice : { HVNDialog::confirm, HVNDialog::alternate })
    {
        SCOPED_TRACE (choice == HVNDialog::confirm ? "swap" : "copy");
        page.reset();
        window.reset();
        auto& p = makePage();
        auto& m = p.getModel();
        const auto before = cycles();

        // Through (1, 1) to (2, 3), so the question is about moving (0, 0) onto (2, 3).
        drag (p, cellCentre (0, 0), { cellCentre (1, 1), cellCentre (2, 3) });
        ASSERT_NE (p.getMoveDialog(), nullptr);
        // Bank 2 keeps three waves, so (2, 3) leaves the grid while the question is open.
        m.setWaveCount (2, 3);

        p.getMoveDialog()->finish (choice);
        pumpFor (20);
        EXPECT_EQ (p.getMoveDialog(), nullptr);
        EXPECT_EQ (cycles(), before);
        // The selection is still a slot in use, and no undo step was made.
        EXPECT_TRUE (m.isInUse (m.getSelected().bank, m.getSelected().wave));
        EXPECT_FALSE (p.getEdits().canUndo());
    }
}

TEST_F (SlotGridTest, SwapAndCopyMoveTheNamedFieldsAndMarkTheChangedSlots)
{
    for (const bool swap : { true, false })
    {
        SCOPED_TRACE (swap ? "swap" : "copy");
        page.reset();
        window.reset();
        auto& p = makePage();
        auto& m = p.getModel();
        const auto& a = m.slot (0, 0);
        const auto& b = m.slot (2, 3);
        // Marks both slots on the unit as of their current revisions, so the test can see which
        // ones the move takes off it.
        m.markOnUnit (m.revisionsOf ({ { 0, 0 }, { 2, 3 } }));
        // The factory set's slots are not changed here.
        ASSERT_FALSE (a.changedHere || b.changedHere);
        // Copies of both slots as they were before the move.
        const auto before = std::make_pair (a, b);

        drag (p, cellCentre (0, 0), { cellCentre (1, 1), cellCentre (2, 3) });
        ASSERT_NE (p.getMoveDialog(), nullptr);
        // The drop highlight is cleared once the drag ends.
        EXPECT_EQ (p.getDropTarget().zone, Zone::none);
        p.getMoveDialog()->finish (swap ? HVNDialog::confirm : HVNDialog::alternate);
        pumpFor (20);
        ASSERT_EQ (p.getMoveDialog(), nullptr);

        // After a swap (0, 0) holds what (2, 3) held; after a copy it keeps its own.
        const auto& expectA = swap ? before.second : before.first;
        const auto& expectB = before.first;
        EXPECT_EQ (b.cycle, expectB.cycle);
        EXPECT_EQ (b.source, expectB.source);
        EXPECT_EQ (b.sourceTag, expectB.sourceTag);
        EXPECT_EQ (b.windowStart, expectB.windowStart);
        EXPECT_EQ (b.windowEnd, expectB.windowEnd);
        EXPECT_EQ (b.sourceRate, expectB.sourceRate);
        EXPECT_EQ (a.cycle, expectA.cycle);
        EXPECT_EQ (a.sourceTag, expectA.sourceTag);
        EXPECT_EQ (a.windowStart, expectA.windowStart);

        EXPECT_FALSE (b.onUnit);
        EXPECT_TRUE (b.changedHere);
        // A copy leaves (0, 0) as it was, still on the unit; a swap changes it.
        EXPECT_EQ (a.onUnit, !swap);
        EXPECT_EQ (a.changedHere, swap);
        // The selection follows the move to the target slot.
        EXPECT_EQ (m.getSelected(), (SlotRef{ 2, 3 }));
        // Slot names give the bank one-based and the wave as it is: (0, 0) is B1 W0.
        EXPECT_EQ (p.getStatusText(), swap ? juce::String::fromUTF8 ("Swapped B1 \xc2\xb7 W0 and B3 \xc2\xb7 W3")
                                           : juce::String::fromUTF8 ("Copied B1 \xc2\xb7 W0 onto B3 \xc2\xb7 W3"));
        EXPECT_EQ (p.getStatusColour(), HVNPalette::ledGreen);
    }
}

// A file dropped on a + adds that slot for the import. When the import is cancelled or fails, the
// slot goes again as if it had never been added: the bank plays as many waves as before, the
// selection is back and Undo and Redo offer what they offered before the drop.
TEST_F (SlotGridTest, ADropOnTheAddTileWhoseImportIsCancelledOrFailsAddsNothing)
{
    // How the drop's import ends: the options dialog cancelled or confirmed, a file that fails to
    // read, or the frames dialog of a multi-frame file cancelled.
    enum class Ending
    {
        optionsCancelled,
        optionsConfirmed,
        unreadable,
        framesCancelled
    };

    struct Case
    {
        const char* name;
        Ending ending;
        bool added;
    };

    const Case cases[] = {
        { "import options cancelled", Ending::optionsCancelled, false },
        { "import options confirmed", Ending::optionsConfirmed, true },
        { "a file that can't be read", Ending::unreadable, false },
        { "frames of a wavetable file cancelled", Ending::framesCancelled, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();
        addZephra();
        auto& p = makePage();
        auto& m = p.getModel();
        // Bank 2 plays two waves, so cell (2, 2) is its add tile.
        m.setWaveCount (2, 2);
        m.selectSlot (1, 1);
        // A step taken back before the drop: Redo offers it.
        ASSERT_TRUE (p.getEdits().setBankCount (3));
        ASSERT_TRUE (p.undo());
        const auto redoBefore = p.getEdits().redoText();

        auto file = writeSine ("drop.wav", 6000);
        // The unreadable file is meant to fail with no dialog at all, so asking is off for that
        // case only.
        p.getImportOptions().askOnEveryImport = c.ending != Ending::unreadable;

        if (c.ending == Ending::unreadable)
        {
            file = temp.dir.getChildFile ("damaged.wav");
            ASSERT_TRUE (file.replaceWithText ("RIFF and then nothing a wave file holds"));
        }
        else if (c.ending == Ending::framesCancelled)
        {
            file = temp.dir.getChildFile ("four.wt");
            // 4096 samples at 1024 per frame make four frames, which brings up the frames dialog.
            ASSERT_EQ (writeFramesWt (file, sine (1.0 / 256.0, 4096), 1024), "");
        }

        const auto tile = cellCentre (2, 2);
        // A drop on the add tile adds wave 2 to bank 2 before the import asks or reads anything.
        p.filesDropped ({ file.getFullPathName() }, (int) tile.x, (int) tile.y);
        pumpFor (20);

        if (c.ending == Ending::framesCancelled)
        {
            ASSERT_NE (p.getFrameDialog(), nullptr);
            p.getFrameDialog()->finish (HVNDialog::cancel);
        }
        else if (c.ending != Ending::unreadable)
        {
            ASSERT_NE (p.getImportDialog(), nullptr);
            p.getImportDialog()->finish (c.ending == Ending::optionsConfirmed ? HVNDialog::confirm : HVNDialog::cancel);
        }

        pumpFor (30);
        EXPECT_EQ (p.getImportDialog(), nullptr);
        EXPECT_EQ (p.getFrameDialog(), nullptr);

        if (c.added)
        {
            EXPECT_EQ (m.getWaveCount (2), 3);
            EXPECT_EQ (m.getSelected(), (SlotRef{ 2, 2 }));
            EXPECT_EQ (m.slot (2, 2).sourceTag, file.getFullPathName());
            EXPECT_TRUE (p.getEdits().undoText().startsWith ("Undo Import drop.wav"));
            continue;
        }

        // Not added: the count is back to 2, the selection back to (1, 1), no undo step and the
        // same redo text.
        EXPECT_EQ (m.getWaveCount (2), 2);
        EXPECT_EQ (m.getSelected(), (SlotRef{ 1, 1 }));
        EXPECT_FALSE (p.getEdits().canUndo());
        EXPECT_EQ (p.getEdits().redoText(), redoBefore);
    }
}

TEST_F (SlotGridTest, AnAudioFileDroppedOnTheAddTileAddsTheWaveAndImportsThere)
{
    auto& p = makePage();
    p.getImportOptions().askOnEveryImport = false;
    p.getModel().setWaveCount (2, 2);
    const auto file = writeSine ("drop.wav", 6000);
    const auto tile = cellCentre (2, 2);

    ASSERT_TRUE (p.isInterestedInFileDrag ({ file.getFullPathName() }));
    p.fileDragMove ({ file.getFullPathName() }, (int) tile.x, (int) tile.y);
    // Hovering over the add tile names it as the drop target.
    EXPECT_EQ (p.getDropTarget(), (WavetableLayout::Hit{ Zone::addWave, 2, 2 }));
    p.filesDropped ({ file.getFullPathName() }, (int) tile.x, (int) tile.y);

    auto& m = p.getModel();
    EXPECT_EQ (p.getDropTarget().zone, Zone::none);
    EXPECT_EQ (m.getWaveCount (2), 3);
    EXPECT_EQ (m.getSelected(), (SlotRef{ 2, 2 }));
    EXPECT_EQ (slotName (2, 2), juce::String::fromUTF8 ("B3 \xc2\xb7 W2"));
    EXPECT_EQ (m.slot (2, 2).sourceTag, file.getFullPathName());
    EXPECT_EQ (m.slot (2, 2).source.size(), 6000u);

    // Where no slot takes it (the morph panel), nothing changes and the status line says where it goes.
    const auto revision = m.slot (2, 2).revision;
    const auto undoText = p.getEdits().undoText();
    // (100, 400) falls on the morph panel, where no slot takes a file; the revision, undo text and
    // counts must stay.
    p.filesDropped ({ file.getFullPathName() }, 100, 400);
    EXPECT_EQ (m.getWaveCount (2), 3);
    EXPECT_EQ (m.getSelected(), (SlotRef{ 2, 2 }));
    EXPECT_EQ (m.slot (2, 2).revision, revision);
    EXPECT_EQ (p.getEdits().undoText(), undoText);
    EXPECT_EQ (p.getStatusText(),
               "Not imported" + juce::String::fromUTF8 (" \xe2\x80\x94 ") + "drop drop.wav on a slot or on the editor");

    // Text files and missing files are refused.
    auto text = temp.dir.getChildFile ("readme.txt");
    text.replaceWithText ("hello");
    // One refused file refuses the whole drag.
    EXPECT_FALSE (
        p.isInterestedInFileDrag ({ text.getFullPathName(), temp.dir.getChildFile ("gone.wav").getFullPathName() }));
}

TEST_F (SlotGridTest, ASetDroppedWithAudioFilesOpensOnlyTheSetAfterConfirmation)
{
    auto& p = makePage();
    p.getImportOptions().askOnEveryImport = false;
    const auto audio = writeSine ("a.wav", 3000);
    p.getModel().setBankCount (2);
    const auto setFile = temp.dir.getChildFile ("Two.hvnwt");
    // A saved set of two banks, then the page is back at four, so opening it shows.
    ASSERT_TRUE (saveAndWait (setFile));
    p.getModel().setBankCount (4);
    const auto before = cycles();

    // A mixed drop: the set asks first, and the audio file is imported nowhere.
    p.filesDropped ({ audio.getFullPathName(), setFile.getFullPathName() }, 900, 200);
    ASSERT_NE (p.getOpenSetDialog(), nullptr);
    EXPECT_EQ (cycles(), before);
    EXPECT_EQ (p.getModel().getBankCount(), 4);

    // While it asks, no further files are taken.
    EXPECT_FALSE (p.isInterestedInFileDrag ({ audio.getFullPathName() }));

    p.getOpenSetDialog()->finish (HVNDialog::confirm);
    ASSERT_TRUE (waitForFiles());
    EXPECT_EQ (p.getModel().getBankCount(), 2);
    EXPECT_EQ (p.getStatusText(), "Opened Two.hvnwt");

    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            EXPECT_NE (p.getModel().slot (bank, wave).sourceTag, audio.getFullPathName());
}

TEST_F (SlotGridTest, PoolItemsDropOnSlotsAndTheEditor)
{
    auto& p = makePage();
    p.getImportOptions().askOnEveryImport = false;
    const auto file = writeSine ("pool.wav", 5000);

    // A pool item arrives as hvn-pool: followed by a file path; this one points at cell (3, 0).
    juce::DragAndDropTarget::SourceDetails onCell ("hvn-pool:" + file.getFullPathName(), nullptr,
                                                   cellCentre (3, 0).toInt());
    EXPECT_TRUE (p.isInterestedInDragSource (onCell));
    // A pool item naming a missing file, and a bare path without the prefix, are both refused.
    EXPECT_FALSE (p.isInterestedInDragSource (
        { "hvn-pool:" + temp.dir.getChildFile ("no.wav").getFullPathName(), nullptr, { 0, 0 } }));
    EXPECT_FALSE (p.isInterestedInDragSource ({ file.getFullPathName(), nullptr, { 0, 0 } }));

    p.itemDragMove (onCell);
    EXPECT_EQ (p.getDropTarget(), (WavetableLayout::Hit{ Zone::slotCell, 3, 0 }));
    p.itemDropped (onCell);
    EXPECT_EQ (p.getDropTarget().zone, Zone::none);
    // The import ends through the message loop, so the test waits for the selection to reach (3,
    // 0).
    ASSERT_TRUE (pumpUntil ([&p] { return p.getModel().getSelected() == SlotRef{ 3, 0 }; }, 500));
    EXPECT_EQ (p.getModel().slot (3, 0).sourceTag, file.getFullPathName());

    // Onto the editor: into the slot already selected.
    p.selectSlot (0, 1);
    juce::DragAndDropTarget::SourceDetails onEditor ("hvn-pool:" + file.getFullPathName(), nullptr, { 900, 200 });
    p.itemDragMove (onEditor);
    EXPECT_EQ (p.getDropTarget().zone, Zone::editor);
    writeShot (p, "wavetable-page-drop.png");
    p.itemDropped (onEditor);
    ASSERT_TRUE (pumpUntil ([&p, &file] { return p.getModel().slot (0, 1).sourceTag == file.getFullPathName(); }, 500));
}

TEST_F (SlotGridTest, KeysZoomToAQuarterNeverBelowSixteenSamplesAndZeroShowsAll)
{
    auto& p = makePage();
    useSource (2048, 0.25f, 0.5f);

    // Both + and = zoom in; after the two the span is 0.25, centred on the middle of the view.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('+', 0, '+')));
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('=', 0, '=')));
    EXPECT_NEAR (p.getView().span(), 0.25, 1e-9);
    EXPECT_NEAR ((p.getView().start + p.getView().end) / 2.0, 0.5, 1e-9);

    // Enough further presses to reach the floor of 16 samples: 16 / 2048 = 0.0078125 of the
    // source.
    for (int i = 0; i < 12; ++i)
        p.keyPressed (juce::KeyPress ('+', 0, '+'));

    EXPECT_NEAR (p.getView().span(), 16.0 / 2048.0, 1e-9);

    // Arrow keys are handled, 0 shows the whole source, and an unbound key is not handled.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('0', 0, '0')));
    EXPECT_EQ (p.getView().start, 0.0);
    EXPECT_EQ (p.getView().end, 1.0);
    EXPECT_FALSE (p.keyPressed (juce::KeyPress ('q', 0, 'q')));
}

TEST_F (SlotGridTest, WheelZoomsAboutThePointerAndShiftWheelPans)
{
    auto& p = makePage();
    useSource (8192, 0.25f, 0.5f);
    const juce::Point<float> pointer{ 750.0f + 415.0f * 0.3f, 250.0f };
    // The source fraction under the pointer before zooming; the zoom must keep it there.
    const auto anchor = p.getView().editorFraction (pointer.x);

    juce::MouseWheelDetails wheel{};
    // A deltaY of 0.5 halves the span, 1 to 0.5.
    wheel.deltaY = 0.5f;
    wheelAt (p, pointer, wheel);
    EXPECT_NEAR (p.getView().span(), 0.5, 1e-9);
    EXPECT_NEAR (p.getView().editorFraction (pointer.x), anchor, 1e-9);

    // Shift turns the vertical motion into a pan (by -dy x 0.6 of the span).
    const auto before = p.getView();
    wheelAt (p, pointer, wheel, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (p.getView().span(), before.span(), 1e-12);
    // 0.6 x 0.5 = 0.3 of the span to the left, clamped at 0.
    EXPECT_NEAR (p.getView().start, juce::jmax (0.0, before.start - 0.3 * before.span()), 1e-9);

    // Horizontal motion pans; over the overview the anchor is the overview's fraction.
    wheel = {};
    wheel.deltaX = -0.5f;
    const auto beforePan = p.getView();
    wheelAt (p, pointer, wheel);
    // A deltaX of -0.5 pans 0.3 of the span to the right.
    EXPECT_NEAR (p.getView().start, beforePan.start + 0.3 * beforePan.span(), 1e-9);

    wheel = {};
    wheel.deltaY = -0.5f;
    // (900, 420) is over the overview; a deltaY of -0.5 there doubles the span back to 1.
    wheelAt (p, { 900.0f, 420.0f }, wheel);
    EXPECT_NEAR (p.getView().span(), 1.0, 1e-9);
}

TEST_F (SlotGridTest, OverviewPressCentresTheViewAndDoubleClickShowsAll)
{
    auto& p = makePage();
    useSource (8192, 0.25f, 0.5f);
    // A 0.1-wide view about 0.5; the click x below is built to sit at fraction 0.8 of the
    // overview, and the view centres there.
    p.zoomAbout (0.5, 0.1);
    click (p, { 753.0f + 409.0f * 0.8f, 420.0f });
    EXPECT_NEAR ((p.getView().start + p.getView().end) / 2.0, 0.8, 1e-6);

    // A double-click on the overview shows the whole source; on the editor it frames the slot's
    // window, 0.25 to 0.5.
    doubleClickAt (p, { 900.0f, 420.0f });
    EXPECT_EQ (p.getView().span(), 1.0);

    doubleClickAt (p, { 900.0f, 300.0f });
    EXPECT_NEAR (p.getView().start, 0.25, 1e-6);
    EXPECT_NEAR (p.getView().end, 0.5, 1e-6);
}

TEST_F (SlotGridTest, GridClicksChangeCountsAndSelection)
{
    auto& p = makePage();
    auto& m = p.getModel();

    // Page points of the bank-count controls for 3 and 4.
    click (p, { 652.0f, 65.0f });
    EXPECT_EQ (m.getBankCount(), 3);
    click (p, { 706.0f, 65.0f });
    EXPECT_EQ (m.getBankCount(), 4);

    click (p, cellCentre (0, 2));
    EXPECT_EQ (m.getSelected(), (SlotRef{ 0, 2 }));
    EXPECT_EQ (p.tooltipAt (cellCentre (0, 2)), juce::String::fromUTF8 ("B1 \xc2\xb7 W2. Click to edit."));

    // Take out the last wave of bank 0, then add it back.
    const auto cell = WavetableLayout::cellHitBounds (0, 3);
    // A point inside cell (0, 3)'s hit area that hits its take-out control.
    const juce::Point<float> takeOut{ (float) cell.getX() + 97.0f, (float) cell.getY() + 12.0f };
    EXPECT_EQ (p.hitTest (takeOut).zone, Zone::takeOut);
    click (p, takeOut);
    EXPECT_EQ (m.getWaveCount (0), 3);
    // With three waves, (0, 3) becomes the add tile; clicking it adds the wave back and selects
    // it.
    EXPECT_EQ (p.hitTest (cellCentre (0, 3)).zone, Zone::addWave);
    EXPECT_TRUE (p.tooltipAt (cellCentre (0, 3)).startsWith ("Add"));
    click (p, cellCentre (0, 3));
    EXPECT_EQ (m.getWaveCount (0), 4);
    EXPECT_EQ (m.getSelected(), (SlotRef{ 0, 3 }));
}

TEST_F (SlotGridTest, ScreenshotsOfASlotDragAndTheMoveDialogAndAZoomedCycle)
{
    auto& p = makePage();
    const auto from = cellCentre (0, 1);
    // The press is held while dragging, so the shot shows the slot drag in progress.
    Press press (p, from);
    press.dragTo (cellCentre (1, 2).translated (-20.0f, -10.0f));
    ASSERT_TRUE (p.isSlotDragStarted());
    writeShot (p, "wavetable-slot-drag.png");
    press.releaseAt (cellCentre (1, 2).translated (-20.0f, -10.0f));
    ASSERT_NE (p.getMoveDialog(), nullptr);

    // The dialog is drawn in the window's top component, so that snapshot is taken instead of the
    // page.
    auto& top = window->top;
    EXPECT_TRUE (
        uitest::writeGalleryPng (top.createComponentSnapshot (top.getLocalBounds()), "wavetable-move-dialog.png"));
    p.getMoveDialog()->finish (HVNDialog::cancel);
    pumpFor (20);

    p.selectSlot (2, 1);
    p.zoomAbout ((p.getModel().selectedSlot().windowStart + p.getModel().selectedSlot().windowEnd) / 2.0, 1.6);
    writeShot (p, "wavetable-editor-zoomed.png");
}

TEST (PeakSummary, MinMaxMatchesTheSamplesOverAnyRange)
{
    // A fixed seed, so the 70001 values and the 300 ranges are the same on each run.
    juce::Random random (3);
    std::vector<float> source (70001);

    for (auto& v : source)
        v = random.nextFloat() * 2.0f - 1.0f;

    PeakSummary summary;
    summary.update (source);

    for (int i = 0; i < 300; ++i)
    {
        const auto a = (int64_t) random.nextInt ((int) source.size());
        // b falls in [a + 1, size], so each range is non-empty and inside the buffer.
        const auto b = a + 1 + (int64_t) random.nextInt ((int) source.size() - (int) a);
        const auto [lo, hi] = std::minmax_element (source.begin() + a, source.begin() + b);
        const auto r = summary.minMax (a, b);
        ASSERT_EQ (r.min, *lo) << a << ".." << b;
        ASSERT_EQ (r.max, *hi) << a << ".." << b;
    }

    // A buffer refilled in place is noticed.
    std::fill (source.begin(), source.end(), 0.25f);
    // Same buffer, same size, new values: update must rebuild rather than keep the old summary.
    summary.update (source);
    EXPECT_EQ (summary.minMax (0, (int64_t) source.size()).max, 0.25f);
    EXPECT_EQ (summary.getWholePeak(), 0.25f);
}

TEST (EditorView, DragZoomsDownwardsAboutTheAnchorAndStaysInsideTheSource)
{
    EditorView press;
    EditorView v;

    // Dragging down 100 px halves the span about the anchor.
    v.dragFrom (press, 0.5, 0.0f, 100.0f, 4096);
    EXPECT_NEAR (v.span(), 0.5, 1e-12);
    EXPECT_NEAR (v.start, 0.25, 1e-12);

    // Pushed past the left edge, the view slides back inside.
    press.start = 0.0, press.end = 0.5;
    // From a press view of [0, 0.5], moved so it would start before 0; it is pushed back to start
    // at 0 with its span kept.
    v.dragFrom (press, 0.1, 400.0f, 0.0f, 4096);
    EXPECT_EQ (v.start, 0.0);
    EXPECT_NEAR (v.end, 0.5, 1e-12);

    // Never narrower than 16 samples.
    v.dragFrom (press, 0.1, 0.0f, 5000.0f, 4096);
    // 5000 px would shrink it far past the floor; it stops at 16 of 4096 samples.
    EXPECT_NEAR (v.span(), 16.0 / 4096.0, 1e-12);

    // A window narrower than 16 samples at the end of the source: 16 samples, ending at the end.
    EditorView f;
    // 0.99995 - 0.9999 of 100000 samples is 5 samples; framing widens it to 16, 0.00016, ending at
    // 1 and so starting at 0.99984.
    f.frame (0.9999, 0.99995, 100000);
    EXPECT_NEAR (f.span(), 16.0 / 100000.0, 1e-12);
    EXPECT_EQ (f.end, 1.0);
}
} // namespace

//==============================================================================
// Undo and redo on the page.
namespace
{
// The separator between bank and wave in slot names, used to build expected undo texts.
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");

// What an undo step must put back, as the page shows it.
struct PageState
{
    // Per-slot lists in bank-major order, 16 entries each, as stateOf fills them.
    std::vector<std::vector<float>> cycles, sources;
    std::vector<std::pair<float, float>> windows;
    std::vector<juce::String> tags;
    std::vector<bool> changedHere, onUnit, unsaved;
    // Bank and wave counts, compared field by field in expectSameState.
    SlotLayout layout;
    SlotRef selected;
    bool locked = false, zeroCross = false;
    juce::String title;
};

PageState stateOf (WavetablePage& p)
{
    PageState state;
    const auto& m = p.getModel();

    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
        {
            const auto& s = m.slot (bank, wave);
            state.cycles.push_back (s.cycle);
            // The source's samples, so sources are compared by content.
            state.sources.push_back (s.source.samples());
            state.windows.push_back ({ s.windowStart, s.windowEnd });
            state.tags.push_back (s.sourceTag);
            state.changedHere.push_back (s.changedHere);
            state.onUnit.push_back (s.onUnit);
            // isUnsaved is derived by the model, so undo must restore the derived state as well as
            // the stored fields.
            state.unsaved.push_back (m.isUnsaved (bank, wave));
        }

    state.layout = m.getLayout();
    state.selected = m.getSelected();
    state.locked = p.isWindowLocked();
    state.zeroCross = p.getImportOptions().autoZeroCross;
    state.title = p.documentTitle();
    return state;
}

// Checks every field on its own, so a failing step reports each part it did not restore.
void expectSameState (const PageState& a, const PageState& b)
{
    EXPECT_TRUE (a.cycles == b.cycles);
    EXPECT_TRUE (a.sources == b.sources);
    EXPECT_EQ (a.windows, b.windows);
    EXPECT_EQ (a.tags, b.tags);
    EXPECT_EQ (a.changedHere, b.changedHere);
    EXPECT_EQ (a.onUnit, b.onUnit);
    EXPECT_EQ (a.unsaved, b.unsaved);
    EXPECT_EQ (a.layout.bankCount, b.layout.bankCount);
    EXPECT_EQ (a.layout.waveCounts, b.layout.waveCounts);
    EXPECT_EQ (a.selected, b.selected);
    EXPECT_EQ (a.locked, b.locked);
    EXPECT_EQ (a.zeroCross, b.zeroCross);
    EXPECT_EQ (a.title, b.title);
}

TEST_F (SlotGridTest, EveryKindOfChangeIsUndoneAndRedoneExactly)
{
    const juce::Point<float> findCycle{ 1072.0f, 119.0f };
    const juce::Point<float> lock{ 1136.0f, 119.0f };
    // The take-out point in cell (0, 3), as in the grid clicks test.
    const auto takeOutCell = WavetableLayout::cellHitBounds (0, 3);
    const juce::Point<float> takeOut{ (float) takeOutCell.getX() + 97.0f, (float) takeOutCell.getY() + 12.0f };
    const auto b2w1 = "B2" + middleDot + "W1";

    struct Case
    {
        const char* name;
        juce::String undoText;
        std::function<void (WavetablePage&)> change;
    };

    // Each case makes one kind of change and names the undo text it must leave.
    const Case cases[] = {
        { "import one file", "Undo Import tone.wav into " + b2w1,
          [this] (WavetablePage& p) { p.importAudioIntoSlot (writeSine ("tone.wav", 4800)); } },
        { "import several files",
          "Undo Fill " + b2w1 + juce::String::fromUTF8 (" \xe2\x80\x93 ") + "B2" + middleDot + "W2",
          [this] (WavetablePage& p) {
              // Two files fill the selected slot and the next one, B2 W1 to B2 W2.
              p.fillSlotsNow ({ writeSine ("a.wav", 3000), writeSine ("b.wav", 3000, 1.0 / 50.0) });
          } },
        { "START drag", "Undo Move START of " + b2w1,
          [this] (WavetablePage& p) {
              drag (p, { xOf (0.25f), 300.0f }, { { xOf (0.3f), 300.0f } });
          } },
        { "END drag", "Undo Move END of " + b2w1,
          [this] (WavetablePage& p) {
              drag (p, { xOf (0.5f) - 1.0f, 300.0f }, { { xOf (0.6f), 300.0f } });
          } },
        { "find cycle", "Undo Find cycle in " + b2w1, [findCycle] (WavetablePage& p) { click (p, findCycle); } },
        { "lock", "Undo Lock the window", [lock] (WavetablePage& p) { click (p, lock); } },
        { "auto zero cross", "Undo Turn auto zero cross on", [] (WavetablePage& p) { p.setAutoZeroCross (true); } },
        { "swap", "Undo Move " + b2w1 + " to B3" + middleDot + "W0",
          [] (WavetablePage& p) { p.moveSlot (1, 1, 2, 0, true); } },
        { "copy", "Undo Copy B1" + middleDot + "W0 onto " + b2w1,
          [] (WavetablePage& p) { p.moveSlot (0, 0, 1, 1, false); } },
        { "take out", "Undo Take out B1" + middleDot + "W3", [takeOut] (WavetablePage& p) { click (p, takeOut); } },
        { "add", "Undo Add B1" + middleDot + "W3", [] (WavetablePage& p) { click (p, cellCentre (0, 3)); } },
        { "bank count", "Undo Set BANK COUNT to 3",
          [] (WavetablePage& p) {
              click (p, { 652.0f, 65.0f });
          } },
        { "frame spread", "Undo Import frames of one.wt",
          [this] (WavetablePage& p)
          {
              const auto file = temp.dir.getChildFile ("one.wt");
              // One frame of 1024 samples, which offerFrames must accept.
              ASSERT_EQ (writeFramesWt (file, sine (1.0 / 1024.0, 1024), 1024), "");
              ASSERT_TRUE (p.offerFrames (file));
          } },
        { "open set", "Undo Open Other.hvnwt",
          [this] (WavetablePage&)
          {
              const auto file = temp.dir.getChildFile ("Other.hvnwt");
              WavetableSet other;
              other.bankCount = 2;
              // A set whose slot (1, 1) differs from the page's, so opening it changes state.
              other.slots[1][1].source = sine (1.0 / 300.0, 9000);
              other.slots[1][1].windowEnd = 0.5f;
              ASSERT_EQ (writeWavetableSet (other, file), "");
              openAndWait (file);
          } },
        { "read all", "Undo Read All",
          [this] (WavetablePage& p)
          {
              for (int level = 0; level < 8; ++level)
                  units.front()->setTable (UnitTransfer::tableIndex (1, 1, level),
                                           buildUnitTableBytes (sine (3.0 / 1024.0, 1024))[(size_t) level]);

              // Two banks, bank 1 with two waves, so (1, 1) is read; the selected slot was
              // changed, so the read asks and is confirmed.
              units.front()->setWavetableLayout (2, { 4, 2, 4, 4 });
              p.readAllFromDevice();
              ASSERT_TRUE (finishTransfer());
              ASSERT_NE (p.getReadAllDialog(), nullptr);
              p.getReadAllDialog()->finish (HVNDialog::confirm);
              pumpFor (20);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();
        addZephra();
        auto& p = makePage();
        ASSERT_TRUE (waitForUnitReady());
        p.getImportOptions().askOnEveryImport = false;

        // Some slots on the unit, one saved, the selected one changed since.
        p.uploadAll();
        ASSERT_TRUE (finishTransfer());
        ASSERT_TRUE (saveAndWait (temp.dir.getChildFile ("Start.hvnwt")));
        p.selectSlot (1, 1);
        useSource (4096, 0.25f, 0.5f);

        // A wave to add back.
        if (juce::String (c.name) == "add")
            click (p, takeOut);

        // For add, a wave was taken out first so there is one to add back; the snapshot is taken
        // after that.
        const auto before = stateOf (p);

        c.change (p);
        const auto after = stateOf (p);
        ASSERT_TRUE (p.getEdits().canUndo());
        EXPECT_EQ (p.getEdits().undoText(), c.undoText);

        ASSERT_TRUE (p.undo());
        expectSameState (stateOf (p), before);
        // The redo text is the undo text with Undo replaced by Redo.
        EXPECT_EQ (p.getEdits().redoText(), "Redo" + c.undoText.fromFirstOccurrenceOf ("Undo", false, false));

        // Redo and then undo again must reach exactly the same two states.
        ASSERT_TRUE (p.redo());
        expectSameState (stateOf (p), after);
        ASSERT_TRUE (p.undo());
        expectSameState (stateOf (p), before);
    }
}

TEST_F (SlotGridTest, UndoPastASaveAndBackMarksSavedAndOnTheUnitByContent)
{
    addZephra();
    auto& p = makePage();
    ASSERT_TRUE (waitForUnitReady());
    auto& m = p.getModel();
    const auto ctrl = juce::ModifierKeys::commandModifier;

    // Copy (0, 0) onto (1, 1), then save and upload the selected slot, then copy (0, 1) over it.
    p.moveSlot (0, 0, 1, 1, false);
    ASSERT_TRUE (saveAndWait (temp.dir.getChildFile ("Saved.hvnwt")));
    p.uploadSelected();
    ASSERT_TRUE (finishTransfer());
    p.moveSlot (0, 1, 1, 1, false);
    EXPECT_EQ (p.documentTitle(), "*Saved");
    EXPECT_TRUE (m.isUnsaved (1, 1));

    // Back to what was saved and uploaded.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('z', ctrl, 0)));
    // The saved and on-unit marks come back by content: undoing to the saved content restores
    // both.
    EXPECT_EQ (p.documentTitle(), "Saved");
    EXPECT_TRUE (m.slot (1, 1).onUnit);
    EXPECT_FALSE (p.hasUnsavedWork());

    // Past the save: neither saved nor on the unit.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('z', ctrl, 0)));
    EXPECT_EQ (p.documentTitle(), "*Saved");
    EXPECT_FALSE (m.slot (1, 1).onUnit);
    EXPECT_FALSE (m.isSaved (1, 1));

    // And forward again with either redo key.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('Z', ctrl | juce::ModifierKeys::shiftModifier, 0)));
    // Command-shift-Z redoes.
    EXPECT_EQ (p.documentTitle(), "Saved");
    EXPECT_TRUE (m.slot (1, 1).onUnit);
    // Command-Y redoes too, to the last edit, after which nothing is left to redo.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress ('y', ctrl, 0)));
    EXPECT_EQ (p.documentTitle(), "*Saved");
    EXPECT_FALSE (m.slot (1, 1).onUnit);
    EXPECT_FALSE (p.getEdits().canRedo());
}

TEST_F (SlotGridTest, AHundredStepsAreKeptAndSourcesAreSharedNotCopied)
{
    auto& p = makePage();
    // The selected slot (1, 1) gets a 65536-sample source.
    useSource (65536, 0.25f, 0.5f);
    const auto before = stateOf (p);
    const auto original = p.getModel().slot (1, 1).source;

    // 120 swaps of (1, 1), alternately with (2, 2) and (3, 2); each must be undone.
    for (int i = 0; i < 120; ++i)
        p.moveSlot (1, 1, i % 2 == 0 ? 2 : 3, 2, true);

    int undone = 0;

    while (p.undo())
        ++undone;

    EXPECT_EQ (undone, 120);
    expectSameState (stateOf (p), before);
    // The very buffer came back: the steps held it, not copies of it.
    EXPECT_TRUE (p.getModel().slot (1, 1).source.sharesBufferWith (original));
}
} // namespace
