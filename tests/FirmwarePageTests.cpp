/*
 * Tests FirmwarePage at three levels: its static text builders alone, the page bound to a
 * DeviceController with simulated units and an injected clock, and the page inside HVNShell as a
 * user meets it. The fixture builds the page on the test's controller and records every
 * onBusyChanged call. Its connect, confirm and runClockUntilResult helpers drive an update the way
 * a user would: choose a file, answer the FLASH dialog, then let the controller's phases run.
 * followUpdate polls the status and percent labels during an update and keeps each distinct text
 * in order, so a test can compare the whole phase sequence and the percent steps at once.
 * Simulated units are given late answers, refusals and update-mode switches to reach each result.
 */
#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "device/DemoFirmware.h"
#include "device/FirmwareFile.h"
#include "pages/FirmwarePage.h"
#include "settings/Settings.h"
#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "ui/HVNPalette.h"

#include "wavetable/UnitBackup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
using Result = DeviceController::FirmwareResult;
using Phase = DeviceController::FirmwarePhase;
using Fault = SimulatedUnit::Fault;

// Typographic characters built from UTF-8, so that expected texts match the page's strings
// character for character.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

// Writes a demo firmware file with the given model and version into folder; the default of ten
// blocks is what the percent checks assume.
juce::File writeFirmware (const juce::File& folder, const juce::String& name, const juce::String& model,
                          const juce::String& version, int blocks = 10)
{
    auto file = folder.getChildFile (name);
    hvntest::writeDemoFirmware (file, model, version, blocks);
    return file;
}

using hvntest::PrivateHome;

// What the page showed while an update ran: every distinct status and percent text, in order.
struct Trace
{
    juce::StringArray statuses;
    juce::StringArray percents;
};

// Samples both labels every 5 ms of pumped message loop until a result shows and the page is no
// longer busy, or until limitMs of wall time pass. On a timeout the partial trace is returned, so
// the caller's comparisons fail instead of hanging. eachStep runs once per sample, before the
// pump, so a test can act on the unit or check the page during the update.
Trace followUpdate (FirmwarePage& page, const std::function<void()>& eachStep = {}, int limitMs = 15000)
{
    Trace trace;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    // Adds text only when it differs from the last entry, so many samples of one phase leave a
    // single entry.
    auto note = [] (juce::StringArray& list, const juce::String& text)
    {
        if (list.isEmpty() || list[list.size() - 1] != text)
            list.add (text);
    };

    while (juce::Time::getMillisecondCounter() < end)
    {
        note (trace.statuses, page.getStatusLabel().getText());
        note (trace.percents, page.getPercentLabel().getText());

        // Both labels were already sampled in this round, so the final result texts are in the
        // trace before the loop ends.
        if (page.isResultShown() && !page.isBusy())
            break;

        if (eachStep)
            eachStep();

        hvntest::pumpFor (5);
    }

    return trace;
}

// The phase texts, then the result, as one line so that a failure shows what happened.
juce::String phasesThen (const juce::String& result)
{
    juce::StringArray list;

    // Each phase text ends in the ellipsis, as FirmwarePage::phaseText gives it, in the order the
    // update passes through the phases.
    for (auto* name : { "Rebooting into update mode", "Erasing", "Uploading", "Verifying", "Restarting" })
        list.add (juce::String (name) + ellipsis);

    list.add (result);
    return list.joinIntoString (" | ");
}

// The percent texts seen while ten blocks went out: whole tens rising from 0% to 100%. A loaded
// machine may let one step pass between two looks, so only the order and the steps are strict.
void expectRisingTens (const juce::StringArray& percents)
{
    // Six distinct texts at least means 0%, 100% and four steps between, so up to five of the nine
    // intermediate tens may go unseen; for example, 0% 10% 30% 40% 70% 100% passes, while 0% 20%
    // 10% fails on the fall.
    ASSERT_GE (percents.size(), 6) << percents.joinIntoString (" ");
    EXPECT_EQ (percents[0], "0%");
    EXPECT_EQ (percents[percents.size() - 1], "100%");
    int last = -1;

    for (const auto& text : percents)
    {
        const int value = text.getIntValue();
        // getIntValue reads only the leading number, so comparing the text rebuilt from it rejects
        // texts such as "40.5%" that would still read as 40.
        EXPECT_EQ (text, juce::String (value) + "%");
        EXPECT_EQ (value % 10, 0) << text;
        EXPECT_GT (value, last) << percents.joinIntoString (" ");
        last = value;
    }
}

// Each test gets its own page on the DeviceTest base's controller; busyCalls records every busy
// change the page reports, so tests can require exactly one true followed by one false.
class FirmwarePageTest : public hvntest::DeviceTest
{
protected:
    // Destroys the page first, while the controller it was constructed with still exists.
    void TearDown() override
    {
        page.reset();
        DeviceTest::TearDown();
    }

    FirmwarePage& makePage()
    {
        page = std::make_unique<FirmwarePage> (*controller);
        // With the native chooser off, browseForFile opens the framework's own modal dialog, which
        // a test can find and click.
        page->setUseNativeChooser (false);
        // The layout bounds checked in the tests assume this size.
        page->setSize (1180, 648);
        // Appends each busy change; the lambda lives in the page, so after page.reset() nothing
        // more can be recorded.
        page->onBusyChanged = [this] (bool b) { busyCalls.push_back (b); };
        return *page;
    }

    // A controller with the model selected and its unit probed, and a page told about it as the
    // shell would.
    FirmwarePage& connect (const char* modelId)
    {
        // The controller must see the unit before the page is built, so the page's first view
        // already reflects the probe; the wait fails the test if firmwareStatus() never reaches 1.
        make().selectModel (model (modelId));
        controller->pollNow();
        EXPECT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
        makePage().setDefinition (model (modelId));
        page->setUnitLabel (model (modelId).displayName);
        // The connection comes from the controller's device state, the value the shell would pass
        // on.
        page->setConnected ((bool) state()["connected"]);
        return *page;
    }

    void confirm()
    {
        // Opens the confirmation dialog and presses FLASH; the wait accepts either a running
        // update or a result, because a start the controller refuses may already have ended when
        // the wait first looks.
        page->confirmAndStart();
        ASSERT_NE (page->getConfirmDialog(), nullptr);
        page->getConfirmDialog()->getPrimaryButton().triggerClick();
        ASSERT_TRUE (waitFor ([this] { return page->isBusy() || page->isResultShown(); }));
    }

    // Moves the injected clock in steps so every deadline the controller checks at its 200 ms tick
    // is passed in order, until the update ends.
    void runClockUntilResult (int stepMs = 1000, int steps = 40)
    {
        // Each step moves the injected clock by stepMs and settles, so 40 steps of 1000 ms cover
        // 40 s of controller time; the loop stops as soon as a result shows.
        for (int i = 0; i < steps && !page->isResultShown(); ++i)
        {
            clock.advance (stepMs);
            settle();
        }
    }

    // The look every failure shares: the error text colour, a danger bar left at progress, the
    // percent in the error colour, the page not busy, and exactly one busy change each way.
    void expectFailureLook (const juce::String& status, double progress, const juce::String& percent)
    {
        EXPECT_EQ (page->getStatusLabel().getText(), status);
        EXPECT_EQ (page->getStatusLabel().findColour (juce::Label::textColourId), HVNPalette::errorSoft);
        EXPECT_EQ (page->getBarColour(), HVNPalette::danger);
        EXPECT_DOUBLE_EQ (page->getProgress(), progress) << "a failure leaves the bar where it stopped";
        EXPECT_EQ (page->getPercentLabel().getText(), percent);
        EXPECT_EQ (page->getPercentLabel().findColour (juce::Label::textColourId), HVNPalette::errorSoft);
        EXPECT_FALSE (page->isBusy());
        EXPECT_EQ (busyCalls, (std::vector<bool>{ true, false }));
    }

    // Gives the test its own home folder, under which the automatic backups land, as
    // SettingsAreKeptBeforeTheUpdate checks for the shell fixture.
    PrivateHome home;
    hvntest::TempFolder files;
    std::unique_ptr<FirmwarePage> page;
    std::vector<bool> busyCalls;
};
} // namespace

//==============================================================================
TEST (FirmwarePageText, ConfirmationNamesUnitFileAndVersion)
{
    // Double spaces in the unit label collapse to one, an empty version drops the bracketed part,
    // and an empty label reads "The device".
    struct Case
    {
        const char* label;
        const char* version;
        const char* expected;
    };

    const Case cases[] = {
        { "Zephra  #2", "1.2.0", "Zephra #2 will be erased and rewritten with fw.hvnfw (version 1.2.0)." },
        { "Zephra  #2", "", "Zephra #2 will be erased and rewritten with fw.hvnfw." },
        { "Ulmira", "0.9", "Ulmira will be erased and rewritten with fw.hvnfw (version 0.9)." },
        { "", "", "The device will be erased and rewritten with fw.hvnfw." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FirmwarePage::confirmationMessage (c.label, "fw.hvnfw", c.version), juce::String (c.expected))
            << c.label << " / " << c.version;
}

// percentText takes the whole part of the percentage and never rounds up: 0.999 gives 99% and
// 0.0099 gives 0%. Float inputs such as 0.7f, which widen to slightly under 0.7, must still read
// 70%, so the result is not a plain floor of the widened double.
TEST (FirmwarePageText, PercentIsTheWholePartNotRounded)
{
    struct Case
    {
        double value;
        const char* expected;
    };

    // Progress arrives as a float: 7 of 10 blocks is 0.69999999 and must still read 70%.
    const Case cases[] = {
        { 0.0, "0%" },   { 0.567, "56%" }, { 0.999, "99%" },       { 1.0, "100%" }, { 0.7f, "70%" },
        { 0.9f, "90%" }, { 0.29f, "29%" }, { 1.0f / 3.0f, "33%" }, { 0.005, "0%" }, { 0.0099, "0%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (FirmwarePage::percentText (c.value), juce::String (c.expected)) << c.value;

    // Every share of a ten-block file, as the controller computes it.
    for (int acked = 1; acked <= 10; ++acked)
        EXPECT_EQ (FirmwarePage::percentText ((float) acked / 10.0f), juce::String (acked * 10) + "%");
}

// Every failure result needs a non-empty text in the error colour and a danger bar that is not
// filled, distinct from both the success text and the flashed-but-silent text.
TEST (FirmwarePageText, EveryFailureHasItsOwnTextInTheErrorColour)
{
    const Result failures[] = { Result::notConnected, Result::busy,           Result::invalidFile,  Result::wrongModel,
                                Result::outputFailed, Result::ackInputFailed, Result::noUpdateMode, Result::eraseFailed,
                                Result::badBlock,     Result::verifyFailed };

    const auto success = FirmwarePage::resultView (Result::success);
    const auto noReturn = FirmwarePage::resultView (Result::flashedNoReturn);

    EXPECT_EQ (success.status, "Upload complete");
    EXPECT_EQ (success.colour, HVNPalette::ledGreen);
    EXPECT_EQ (success.barColour, HVNPalette::ledGreen);
    EXPECT_TRUE (success.fillsBar);

    // Flashed but silent is neither a success nor a failure: the owner must tell it from both.
    EXPECT_TRUE (noReturn.status.isNotEmpty());
    EXPECT_NE (noReturn.status, success.status);
    EXPECT_NE (noReturn.colour, success.colour);
    EXPECT_NE (noReturn.colour, HVNPalette::errorSoft);
    EXPECT_TRUE (noReturn.fillsBar) << "the image is on the unit";

    // Maps each status text to the first result that used it; emplace leaves an existing entry in
    // place and sets fresh to false.
    std::map<juce::String, Result> owners;

    for (const auto result : failures)
    {
        const auto view = FirmwarePage::resultView (result);
        EXPECT_TRUE (view.status.isNotEmpty()) << (int) result;
        EXPECT_NE (view.status, success.status) << (int) result;
        EXPECT_NE (view.status, noReturn.status) << (int) result;
        EXPECT_EQ (view.colour, HVNPalette::errorSoft) << (int) result;
        EXPECT_EQ (view.barColour, HVNPalette::danger) << (int) result;
        EXPECT_FALSE (view.fillsBar) << (int) result << ": a failure leaves the bar where it stopped";

        // A file for another model is an invalid file to the owner: those two share their text,
        // every other failure names its own cause.
        const auto [it, fresh] = owners.emplace (view.status, result);
        // The one allowed repeat is wrongModel meeting invalidFile's entry, which holds because
        // invalidFile comes earlier in failures.
        const bool sameFileFault = (it->second == Result::invalidFile && result == Result::wrongModel);
        EXPECT_TRUE (fresh || sameFileFault)
            << view.status << " is shared by " << (int) it->second << " and " << (int) result;
    }

    EXPECT_EQ (FirmwarePage::resultView (Result::wrongModel).status, "Invalid firmware file");
    EXPECT_EQ (FirmwarePage::resultView (Result::badBlock).status, "Upload failed " + emDash + " bad block");

    EXPECT_EQ (FirmwarePage::phaseText (Phase::rebooting), "Rebooting into update mode" + ellipsis);
    EXPECT_EQ (FirmwarePage::phaseText (Phase::restarting), "Restarting" + ellipsis);
    EXPECT_EQ (FirmwarePage::phaseText ((Phase) 9), "") << "other values leave the status alone";
}

// deviceRows builds four caption and value rows from the label, the connection, the port, the
// probe status and the version; the table pins the texts and the mode and firmware colours for
// each mix.
TEST (FirmwarePageText, DeviceRowsFollowConnectionModeAndProbe)
{
    struct Case
    {
        const char* name;
        juce::String label;
        bool connected;
        juce::String port;
        FirmwareStatus status;
        juce::String version;
        juce::StringArray values;
        juce::Colour modeColour, firmwareColour;
    };

    // Short names for the two text colours of the firmware row, which takes the primary colour
    // only for a running, identified unit.
    const auto p = HVNPalette::textPrimary;
    const auto s = HVNPalette::textSecondary;

    const Case cases[] = {
        { "running, identified",
          "Zephra  #2",
          true,
          "Zephra MIDI 1",
          FirmwareStatus::identified,
          "1.4.2",
          { "Zephra #2", "Zephra MIDI 1", "Running", "v1.4.2" },
          HVNPalette::ledGreen,
          p },
        { "identified without version",
          "Zephra",
          true,
          "Zephra MIDI 1",
          FirmwareStatus::identified,
          "",
          { "Zephra", "Zephra MIDI 1", "Running", "No version" },
          HVNPalette::ledGreen,
          p },
        { "no answer",
          "Zephra",
          true,
          "Zephra MIDI 1",
          FirmwareStatus::noAnswer,
          "",
          { "Zephra", "Zephra MIDI 1", "No answer", "Unknown" },
          HVNPalette::amber,
          s },
        { "unprobed",
          "Zephra",
          true,
          "Zephra MIDI 1",
          FirmwareStatus::unprobed,
          "",
          { "Zephra", "Zephra MIDI 1", "Running", "-" },
          HVNPalette::ledGreen,
          s },
        { "another status reads like identified",
          "Zephra",
          true,
          "Zephra MIDI 1",
          (FirmwareStatus) 5,
          "2.0",
          { "Zephra", "Zephra MIDI 1", "Running", "v2.0" },
          HVNPalette::ledGreen,
          s },
        { "update mode",
          "Ulmira",
          true,
          "Ulmira_DFU MIDI 1",
          FirmwareStatus::identified,
          "1.0",
          { "Ulmira", "Ulmira_DFU MIDI 1", "Update mode (bootloader)", "-" },
          HVNPalette::amber,
          s },
        { "not connected",
          "",
          false,
          "Zephra MIDI 1",
          FirmwareStatus::identified,
          "1.0",
          { "-", "-", "Not connected", "-" },
          HVNPalette::errorSoft,
          s },
    };

    for (const auto& c : cases)
    {
        const auto rows = FirmwarePage::deviceRows (c.label, c.connected, c.port, c.status, c.version);
        ASSERT_EQ (rows.size(), 4u);
        juce::StringArray values, captions;

        for (const auto& r : rows)
        {
            values.add (r.value);
            captions.add (r.caption);
        }

        EXPECT_EQ (captions, juce::StringArray ({ "UNIT", "PORT", "MODE", "FIRMWARE" }));
        EXPECT_EQ (values, c.values) << c.name;
        EXPECT_EQ (rows[2].colour, c.modeColour) << c.name;
        EXPECT_EQ (rows[3].colour, c.firmwareColour) << c.name;
        // The port row allows two lines in every case, so a long port name has room.
        EXPECT_EQ (rows[1].lines, 2) << "the port name may take two lines";
    }
}

//==============================================================================
TEST_F (FirmwarePageTest, StartsEmptyAndExplainsWhatToDo)
{
    // No unit and no file: the page's inspection holds status 1, the same status parseFirmwareFile
    // gives for a path that does not exist.
    make();
    auto& p = makePage();

    EXPECT_EQ (p.getFileLabel().getText(), "No file selected");
    EXPECT_EQ (p.getFileLabel().findColour (juce::Label::textColourId), HVNPalette::textSecondary);
    EXPECT_EQ (p.getStatusLabel().getText(), "Choose a firmware file (.hvnfw) to start");
    EXPECT_EQ (p.getPercentLabel().getText(), "0%");
    EXPECT_EQ (p.getInspection().status, 1);
    EXPECT_FALSE (p.isFileValid());
    EXPECT_FALSE (p.getStartButton().isEnabled());
    EXPECT_TRUE (p.getBrowseButton().isEnabled());
    EXPECT_FALSE (p.getVersionLabel().isVisible());
    EXPECT_FALSE (p.getInvalidLabel().isVisible());
    EXPECT_EQ (p.getBarColour(), HVNPalette::amber);
    EXPECT_EQ (p.getBrowseButton().getButtonText(), "BROWSE" + ellipsis);
    EXPECT_EQ (p.getBrowseButton().getTooltip(), "Choose a firmware file (.hvnfw)");
    EXPECT_EQ (p.getStartButton().getTooltip(), "Choose a firmware file (.hvnfw) first")
        << "a disabled START UPDATE says why";
}

TEST_F (FirmwarePageTest, InspectionDecidesValidityLabelsAndStartButton)
{
    // Every case goes through fileChosen for the connected Ulmira, so validity depends only on the
    // file.
    addUnit ("ulmira", "1.0.0");
    auto& p = connect ("ulmira");

    const auto damagedSource = writeFirmware (files.dir, "damaged.hvnfw", "ulmira", "1.1.0");
    juce::MemoryBlock damaged;
    damagedSource.loadFileAsData (damaged);
    // Flipping the low bit of byte 100 leaves the magic and the format version intact, so the file
    // reads as damaged rather than foreign.
    static_cast<char*> (damaged.getData())[100] ^= 0x01;
    damagedSource.replaceWithData (damaged.getData(), damaged.getSize());

    struct Case
    {
        const char* name;
        juce::File file;
        bool valid;
        const char* version; // the version label's text, when it shows
        const char* status;
    };

    const Case cases[] = {
        { "valid with version", writeFirmware (files.dir, "u-1.1.0.hvnfw", "ulmira", "1.1.0"), true, "Version 1.1.0",
          "Ready to flash" },
        { "valid without version", writeFirmware (files.dir, "u-plain.hvnfw", "ulmira", ""), true, "No version",
          "Ready to flash" },
        { "made for a Zephra", writeFirmware (files.dir, "z-2.0.0.hvnfw", "zephra", "2.0.0"), false, nullptr,
          "Choose a firmware file for the Ulmira" },
        { "damaged", damagedSource, false, nullptr, "Choose a valid firmware file" },
        { "gone from disk", files.dir.getChildFile ("missing.hvnfw"), false, nullptr, "Choose a valid firmware file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.fileChosen (c.file, "ulmira");

        EXPECT_EQ (p.getFileLabel().getText(), c.file.getFileName());
        EXPECT_EQ (p.getFileLabel().findColour (juce::Label::textColourId), HVNPalette::textPrimary);
        EXPECT_EQ (p.isFileValid(), c.valid);
        EXPECT_EQ (p.getStartButton().isEnabled(), c.valid);
        EXPECT_EQ (p.getVersionLabel().isVisible(), c.valid);
        EXPECT_EQ (p.getInvalidLabel().isVisible(), !c.valid);
        EXPECT_EQ (p.getStatusLabel().getText(), juce::String (c.status));
        EXPECT_EQ (p.getStatusLabel().findColour (juce::Label::textColourId), HVNPalette::textSecondary);
        // Among these cases, only the Zephra file, marked by its "z-" prefix, gets an invalid line
        // naming another model.
        EXPECT_EQ (p.getInvalidLabel().getText(),
                   c.file.getFileName().startsWith ("z-") ? "This file is for the Zephra" : "Invalid firmware file");

        if (!c.valid)
        {
            EXPECT_EQ (p.getStartButton().getTooltip(),
                       c.file.getFileName().startsWith ("z-")
                           ? juce::String ("This file is for the Zephra; choose one for the Ulmira")
                           : juce::String ("Choose a valid firmware file first"));
        }

        if (c.valid)
        {
            EXPECT_EQ (p.getVersionLabel().getText(), juce::String (c.version));
            // A valid file keeps the file card 126 px high. The invalid line adds 40 px, moving
            // START UPDATE from y 244 to 284 and growing the file label from 20 to 38 px, while
            // the device card stays where it is.
            EXPECT_EQ (p.getFileLabel().getBounds(), juce::Rectangle<int> (250, 101, 582, 20));
            EXPECT_EQ (p.getFileCardBounds().getHeight(), 126);
            EXPECT_EQ (p.getStartButton().getBounds(), juce::Rectangle<int> (74, 244, 242, 56));
        }
        else
        {
            EXPECT_EQ (p.getFileLabel().getBounds(), juce::Rectangle<int> (250, 100, 582, 38));
            EXPECT_EQ (p.getFileCardBounds().getHeight(), 166) << "the file card grows for the invalid line";
            EXPECT_EQ (p.getStartButton().getBounds(), juce::Rectangle<int> (74, 284, 242, 56));
            EXPECT_EQ (p.getDeviceCardBounds(), juce::Rectangle<int> (880, 36, 244, 398));
        }
    }

    // Unplugged: the valid file waits, and the status says why.
    p.fileChosen (cases[0].file, "ulmira");
    EXPECT_EQ (p.getStartButton().getTooltip(), "Flash the chosen file to this unit");
    // Losing the connection disables START UPDATE and replaces the ready status with an
    // error-coloured one; reconnecting brings the ready text back.
    p.setConnected (false);
    EXPECT_FALSE (p.getStartButton().isEnabled());
    EXPECT_EQ (p.getStartButton().getTooltip(), "Connect the unit first");
    EXPECT_EQ (p.getStatusLabel().getText(), "Device not connected");
    EXPECT_EQ (p.getStatusLabel().findColour (juce::Label::textColourId), HVNPalette::errorSoft);
    p.setConnected (true);
    EXPECT_EQ (p.getStatusLabel().getText(), "Ready to flash");
}

// The page keeps one chosen file per model id: switching definitions swaps that model's file in or
// clears the view, and coming back restores the earlier choice with its inspection.
TEST_F (FirmwarePageTest, EachModelKeepsItsOwnFile)
{
    make();
    auto& p = makePage();
    const auto zephraFile = writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0");
    const auto ulmiraFile = writeFirmware (files.dir, "u.hvnfw", "ulmira", "1.1.0");

    p.setDefinition (model ("zephra"));
    p.fileChosen (zephraFile, "zephra");
    EXPECT_TRUE (p.isFileValid());

    p.setDefinition (model ("ulmira"));
    EXPECT_EQ (p.getChosenFile(), juce::File());
    EXPECT_EQ (p.getFileLabel().getText(), "No file selected");
    EXPECT_FALSE (p.isFileValid());
    p.fileChosen (ulmiraFile, "ulmira");

    p.setDefinition (model ("zephra"));
    EXPECT_EQ (p.getChosenFile(), zephraFile) << "switching back restores the file without asking";
    EXPECT_TRUE (p.isFileValid());
    EXPECT_EQ (p.getVersionLabel().getText(), "Version 2.0.0");

    p.setDefinition (model ("zephra"));
    EXPECT_EQ (p.getChosenFile(), zephraFile) << "the same model again changes nothing";

    p.setDefinition (model ("ulmira"));
    EXPECT_EQ (p.getChosenFile(), ulmiraFile);
    // getRememberedFile reads the file kept for a model that is not on screen.
    EXPECT_EQ (p.getRememberedFile ("zephra"), zephraFile);

    // Choosing a file remembers its folder per model; a cancelled chooser changes nothing.
    EXPECT_EQ (getLastFolder ("firmware.ulmira"), files.dir);
    // An empty File stands for a cancelled chooser and leaves the chosen file as it was.
    p.fileChosen ({}, "ulmira");
    EXPECT_EQ (p.getChosenFile(), ulmiraFile);
}

// The chooser keeps the model it was opened for, so a file picked after the user switched models
// is stored for that first model and the shown model's file is untouched.
TEST_F (FirmwarePageTest, ChooserResultGoesToTheModelItWasOpenedFor)
{
    make();
    auto& p = makePage();
    const auto zephraFile = writeFirmware (files.dir, "z-2.0.0.hvnfw", "zephra", "2.0.0");
    // Given a file, the last-folder entry makes the chooser open in that file's folder, files.dir.
    setLastFolder ("firmware.zephra", zephraFile);

    p.setDefinition (model ("zephra"));
    p.browseForFile();

    // With no native dialog the framework's own chooser comes up, modal, in the remembered folder.
    auto* box =
        dynamic_cast<juce::FileChooserDialogBox*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Select firmware file");

    juce::FileBrowserComponent* browser = nullptr;
    juce::TextButton* openButton = nullptr;
    // Walks the dialog's component tree depth first, keeping the last file browser and the last
    // button labelled Open that it finds.
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::FileBrowserComponent*> (child))
                browser = b;
            if (auto* t = dynamic_cast<juce::TextButton*> (child); t != nullptr && t->getButtonText() == "Open")
                openButton = t;
            find (*child);
        }
    };
    find (*box);
    ASSERT_NE (browser, nullptr);
    ASSERT_NE (openButton, nullptr);
    EXPECT_EQ (browser->getRoot(), files.dir);

    // The user switches to the Ulmira while the chooser is open, then picks the Zephra file.
    p.setDefinition (model ("ulmira"));
    browser->setFileName (zephraFile.getFileName());
    openButton->triggerClick();
    // The choice reaches the page only after the click is handled, so the test pumps the message
    // loop until the Zephra's remembered file changes.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return p.getRememberedFile ("zephra") == zephraFile; }));

    EXPECT_EQ (p.getDefinitionId(), "ulmira");
    EXPECT_EQ (p.getChosenFile(), juce::File()) << "the Ulmira's file is untouched";
    EXPECT_EQ (p.getFileLabel().getText(), "No file selected");

    p.setDefinition (model ("zephra"));
    EXPECT_EQ (p.getChosenFile(), zephraFile);
    EXPECT_TRUE (p.isFileValid());
}

// The confirmation names the unit label with its spaces collapsed, the file name and, when known,
// the version; the dialog is a destructive FLASH of fixed size, and CANCEL sends nothing to the
// unit.
TEST_F (FirmwarePageTest, ConfirmationCarriesTheUnitAndFile)
{
    addUnit ("zephra", "1.0.0");
    auto& p = connect ("zephra");
    p.setUnitLabel ("Zephra  #2");

    EXPECT_EQ (p.getDeviceCardRows()[0].value, "Zephra #2");

    p.confirmAndStart();
    EXPECT_EQ (p.getConfirmDialog(), nullptr) << "nothing to confirm without a valid file";

    p.fileChosen (writeFirmware (files.dir, "z-2.0.0.hvnfw", "zephra", "2.0.0"), "zephra");
    EXPECT_EQ (p.getConfirmationText(), "Zephra #2 will be erased and rewritten with z-2.0.0.hvnfw (version 2.0.0).");
    p.fileChosen (writeFirmware (files.dir, "z-plain.hvnfw", "zephra", ""), "zephra");
    EXPECT_EQ (p.getConfirmationText(), "Zephra #2 will be erased and rewritten with z-plain.hvnfw.");
    EXPECT_EQ (p.getVersionLabel().getText(), "No version");

    p.confirmAndStart();
    auto* dialog = p.getConfirmDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getPrimaryButton().getButtonText(), "FLASH");
    EXPECT_EQ (dialog->getPrimaryButton().getStyle(), HVNButton::destructive);
    EXPECT_EQ (dialog->getCardBounds().getWidth(), 440);
    EXPECT_EQ (dialog->getCardBounds().getHeight(), 220);

    dialog->getCancelButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return p.getConfirmDialog() == nullptr; }));
    // Gives any update started by mistake time to show before the test checks that the unit never
    // got the update-mode request.
    hvntest::pumpFor (50);
    EXPECT_FALSE (p.isBusy()) << "CANCEL starts nothing";
    EXPECT_EQ (units[0]->countReceived (hvnsysex::enterUpdateMode), 0);
}

// Choosing a new file while the dialog is open must keep FLASH from flashing either file: the page
// never goes busy and the controller never starts.
TEST_F (FirmwarePageTest, FileChangedBehindTheConfirmationIsNotFlashed)
{
    addUnit ("zephra", "1.0.0");
    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "a.hvnfw", "zephra", "2.0.0"), "zephra");

    p.confirmAndStart();
    ASSERT_NE (p.getConfirmDialog(), nullptr);

    // A native chooser left open delivers another file while the dialog shows.
    p.fileChosen (writeFirmware (files.dir, "b.hvnfw", "zephra", "3.0.0"), "zephra");
    p.getConfirmDialog()->getPrimaryButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return p.getConfirmDialog() == nullptr; }));
    hvntest::pumpFor (50);

    EXPECT_FALSE (p.isBusy());
    EXPECT_TRUE (busyCalls.empty());
    EXPECT_FALSE (controller->isFirmwareUpdateRunning());
}

//==============================================================================
TEST_F (FirmwarePageTest, SuccessfulUpdateShowsEveryPhaseAndTheProgress)
{
    // Runs a whole update on a ten-block file and follows every text the page shows.
    auto& unit = addUnit ("zephra", "1.0.0");
    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "z-2.0.0.hvnfw", "zephra", "2.0.0"), "zephra");

    // Slow answers, so that each phase stays on screen long enough to be seen.
    unit.setFault (hvnsysex::erase, { Fault::Kind::late, -1, 300 });
    unit.setFault (hvnsysex::dataBlock, { Fault::Kind::late, -1, 60 });
    unit.setFault (hvnsysex::verify, { Fault::Kind::late, -1, 300 });

    confirm();
    // While busy, neither a new file nor a second start can be chosen, and the percent shows in
    // the running colour.
    EXPECT_FALSE (p.getBrowseButton().isEnabled());
    EXPECT_FALSE (p.getStartButton().isEnabled());
    EXPECT_EQ (p.getPercentLabel().findColour (juce::Label::textColourId), HVNPalette::amber);

    const auto trace = followUpdate (p);

    EXPECT_EQ (trace.statuses.joinIntoString (" | "), phasesThen ("Upload complete"));
    expectRisingTens (trace.percents);

    EXPECT_EQ (p.getStatusLabel().findColour (juce::Label::textColourId), HVNPalette::ledGreen);
    EXPECT_EQ (p.getPercentLabel().findColour (juce::Label::textColourId), HVNPalette::ledGreen);
    EXPECT_EQ (p.getBarColour(), HVNPalette::ledGreen);
    EXPECT_DOUBLE_EQ (p.getProgress(), 1.0);
    EXPECT_EQ (busyCalls, (std::vector<bool>{ true, false }));
    EXPECT_TRUE (p.getBrowseButton().isEnabled());

    // The flashed file is not flashed again by a second click: it must be chosen again.
    EXPECT_TRUE (p.isJustFlashed());
    EXPECT_FALSE (p.getStartButton().isEnabled());
    EXPECT_EQ (p.getStartButton().getTooltip(),
               "This file was just flashed; choose it again with BROWSE" + ellipsis + " to flash it once more");
    // confirmAndStart opens no dialog while the just-flashed file is still chosen.
    p.confirmAndStart();
    EXPECT_EQ (p.getConfirmDialog(), nullptr);

    // The unit came back with the new image, and the device card reads its new version.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return p.getDeviceCardRows()[3].value == "v2.0.0"; }, 3000));
    EXPECT_EQ (p.getDeviceCardRows()[2].value, "Running");

    // The result stays until a new file is chosen.
    p.setConnected (true);
    EXPECT_EQ (p.getStatusLabel().getText(), "Upload complete");
    p.fileChosen (p.getChosenFile(), "zephra");
    EXPECT_TRUE (p.getStartButton().isEnabled());
    EXPECT_EQ (p.getStartButton().getTooltip(), "Flash the chosen file to this unit");
    EXPECT_EQ (p.getStatusLabel().getText(), "Ready to flash");
    EXPECT_EQ (p.getPercentLabel().getText(), "0%");
    EXPECT_EQ (p.getBarColour(), HVNPalette::amber);
    EXPECT_DOUBLE_EQ (p.getProgress(), 0.0);
}

// The bar is drawn at the value the percentage shows, at every step of a fast upload (the
// framework's own bar eases towards it and lagged far behind).
TEST_F (FirmwarePageTest, BarFillsAsFarAsItsPercentageSaysAtOnce)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "z-2.0.0.hvnfw", "zephra", "2.0.0"), "zephra");
    unit.setFault (hvnsysex::dataBlock, { Fault::Kind::late, -1, 40 });
    confirm();

    // The bar is 752 px wide at the size set in makePage; at 40% about 301 of its pixels (0.4 ×
    // 752 = 300.8) should read as amber.
    const auto& bar = p.getProgressBar();
    ASSERT_EQ (bar.getWidth(), 752);
    juce::StringArray checked;

    const auto trace = followUpdate (
        p,
        [&]
        {
            const auto percent = p.getPercentLabel().getText();

            // Measures each distinct percent once, and only while busy, so the result colour is
            // never measured against amber.
            if (!p.isBusy() || checked.contains (percent))
                return;

            checked.add (percent);
            // render takes a non-const component; the bar is only drawn, not changed.
            const auto image = uitest::render (const_cast<HVNProgressBar&> (bar), HVNPalette::panel);
            int filled = 0;

            // Counts the pixels along the middle row whose colour lies within distance 40 of the
            // amber fill.
            for (int x = 0; x < image.getWidth(); ++x)
                if (uitest::colourDistance (image.getPixelAt (x, image.getHeight() / 2), HVNPalette::amber) < 40)
                    ++filled;

            // The filled share must match the label within 2 points; for example, 300 filled
            // pixels give 39.9 against 40%.
            const auto shown = 100.0 * filled / image.getWidth();
            EXPECT_NEAR (shown, percent.getDoubleValue(), 2.0) << "at " << percent;
        });

    EXPECT_EQ (p.getStatusLabel().getText(), "Upload complete");
    // At least six percents must have been measured for the check to carry weight.
    EXPECT_GE (checked.size(), 6) << trace.percents.joinIntoString (" ");
}

// The unit ignores the update-mode request, so the controller waits on a deadline; the injected
// clock passes it, and the failure leaves the bar at zero.
TEST_F (FirmwarePageTest, UnitThatNeverEntersUpdateModeEndsRed)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    SimulatedUnit::UpdateSwitches switches;
    switches.neverEnterUpdateMode = true;
    unit.setUpdateSwitches (switches);

    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0"), "zephra");
    confirm();
    EXPECT_EQ (p.getStatusLabel().getText(), "Rebooting into update mode" + ellipsis);

    runClockUntilResult();
    ASSERT_TRUE (p.isResultShown());
    expectFailureLook ("Device didn't enter update mode", 0.0, "0%");
    EXPECT_TRUE (p.getStartButton().isEnabled()) << "START UPDATE may try again at once";
}

TEST_F (FirmwarePageTest, RefusedBlockLeavesTheBarWhereItStopped)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    SimulatedUnit::UpdateSwitches switches;
    // With faultyBlock set to 4, the failure arrives after four acknowledged blocks, so the bar
    // stays at 0.4 and the percent at 40%.
    switches.faultyBlock = 4;
    switches.blockFault = { Fault::Kind::refuse, -1, 0, 2, {} };
    unit.setUpdateSwitches (switches);

    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0"), "zephra");
    confirm();
    followUpdate (p);

    ASSERT_TRUE (p.isResultShown());
    // The expectation uses 0.4f, not 0.4, because the progress comes from a float division, and
    // 0.4f widened to double differs from 0.4 by more than EXPECT_DOUBLE_EQ allows.
    expectFailureLook ("Upload failed " + emDash + " bad block", 0.4f, "40%");
}

TEST_F (FirmwarePageTest, UnitThatDoesNotComeBackLeavesTheBarFullAndAmber)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    SimulatedUnit::UpdateSwitches switches;
    // A unit that never returns after the restart gives the flashed-but-silent view: amber rather
    // than red, a full bar at 100%, and the file counting as flashed.
    switches.neverComeBack = true;
    unit.setUpdateSwitches (switches);

    auto& p = connect ("zephra");
    p.fileChosen (writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0"), "zephra");
    confirm();
    // Waits in real time for the restart phase, then drives the controller's deadline with the
    // injected clock.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return p.getStatusLabel().getText() == "Restarting" + ellipsis; }, 5000));

    runClockUntilResult();
    ASSERT_TRUE (p.isResultShown());
    EXPECT_EQ (p.getStatusLabel().getText(), "Flashed OK " + emDash + " power-cycle to reconnect");
    EXPECT_EQ (p.getStatusLabel().findColour (juce::Label::textColourId), HVNPalette::amber);
    EXPECT_EQ (p.getBarColour(), HVNPalette::amber);
    EXPECT_DOUBLE_EQ (p.getProgress(), 1.0);
    EXPECT_EQ (p.getPercentLabel().getText(), "100%");
    EXPECT_EQ (p.getPercentLabel().findColour (juce::Label::textColourId), HVNPalette::amber);
    EXPECT_TRUE (p.isJustFlashed()) << "a verified image counts as flashed";
}

TEST_F (FirmwarePageTest, RefusalAtTheStartEndsTheBusyStateAtOnce)
{
    // The page believes in a unit that the controller does not have.
    make();
    auto& p = makePage();
    p.setDefinition (model ("zephra"));
    // The page is told a unit is connected although the controller has none, so the controller
    // refuses the start; the page must still go busy and back, and show the refusal.
    p.setConnected (true);
    p.fileChosen (writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0"), "zephra");
    confirm();

    expectFailureLook ("Device not connected", 0.0, "0%");
    EXPECT_TRUE (p.getBrowseButton().isEnabled());
}

TEST_F (FirmwarePageTest, PageGoneMidUpdateIgnoresTheCallbacks)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    unit.setFault (hvnsysex::dataBlock, { Fault::Kind::late, -1, 20 });
    connect ("zephra");
    page->fileChosen (writeFirmware (files.dir, "z.hvnfw", "zephra", "2.0.0"), "zephra");
    confirm();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return page->getStatusLabel().getText() == "Uploading" + ellipsis; }, 3000));

    // Destroys the page while blocks are still going out; the controller must finish on its own,
    // and no busy change may reach the destroyed page, so busyCalls stays at the single true.
    page.reset();
    EXPECT_TRUE (hvntest::pumpUntil ([&] { return !controller->isFirmwareUpdateRunning(); }, 5000));
    EXPECT_EQ (busyCalls, (std::vector<bool>{ true }));
}

//==============================================================================
// The page inside the program's shell, as a user meets it.
class FirmwarePageInShell : public ::testing::Test
{
protected:
    void TearDown() override { shell.reset(); }

    void start (const juce::String& list)
    {
        // Builds simulated units from a comma-separated model list; the shell's transport is
        // driven by the test clock.
        units = std::make_shared<SimulatedEnvironment> (parseSimulatedUnits (list), juce::File());
        shell = std::make_unique<HVNShell> (units, time.driving (units->getBus()));
        shell->openUnit (*shell->getController().findDefinition ("zephra"));
        shell->showPage (HVNShell::firmwarePageId);
        // Waits until the controller's state reports firmwareStatus 1 and the page shows a
        // connection, the same point that connect() reaches in the other fixture.
        ASSERT_TRUE (
            hvntest::pumpUntil ([this] { return (int) state()["firmwareStatus"] == 1 && page().isConnected(); }));
    }

    FirmwarePage& page() { return shell->getFirmwarePage(); }
    juce::ValueTree& state() { return shell->getController().getDeviceState(); }

    void confirm()
    {
        page().confirmAndStart();
        ASSERT_NE (page().getConfirmDialog(), nullptr);
        page().getConfirmDialog()->getPrimaryButton().triggerClick();
        // Here the start is not expected to be refused, so the wait requires the busy state.
        ASSERT_TRUE (hvntest::pumpUntil ([this] { return page().isBusy(); }));
    }

    PrivateHome home;
    hvntest::TempFolder files;
    hvntest::TestClock time;
    std::shared_ptr<SimulatedEnvironment> units;
    std::unique_ptr<HVNShell> shell;
};

TEST_F (FirmwarePageInShell, FailedVerifyLeavesUnitInUpdateModeAndStartRetries)
{
    start ("zephra");
    auto& unit = *units->getUnits()[0];
    // Verify is refused, so the update fails after the image has gone out and the unit stays in
    // update mode.
    unit.setFault (hvnsysex::verify, { Fault::Kind::refuse, 1, 0, 3, {} });
    unit.setFault (hvnsysex::dataBlock, { Fault::Kind::late, -1, 20 });

    page().fileChosen (writeFirmware (files.dir, "z-2.1.0.hvnfw", "zephra", "2.1.0"), "zephra");
    EXPECT_EQ (page().getStatusLabel().getText(), "Ready to flash");
    confirm();

    // Navigation is locked while the update runs.
    EXPECT_TRUE (shell->isBusy());
    EXPECT_FALSE (shell->getBackButton().isEnabled());
    EXPECT_TRUE (shell->getController().isBusy()) << "the picker asks this before switching units";
    const auto configTab = shell->getTabBounds (HVNShell::configPage).getCentre();
    // A synthetic click at the centre of the Config tab, handed to the shell's mouseUp; the page
    // must not change while the update is busy.
    shell->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), configTab.toFloat(), {}, 1.0f,
                                      0.0f, 0.0f, 0.0f, 0.0f, shell.get(), shell.get(), juce::Time(),
                                      configTab.toFloat(), juce::Time(), 1, false));
    EXPECT_EQ (shell->getCurrentPage(), HVNShell::firmwarePageId);

    followUpdate (page());
    EXPECT_EQ (page().getStatusLabel().getText(), "Verification failed on device");
    EXPECT_EQ (page().getBarColour(), HVNPalette::danger);
    EXPECT_TRUE (shell->getBackButton().isEnabled());

    // The unit waits in update mode and is the selected one; the page may start again at once.
    ASSERT_TRUE (hvntest::pumpUntil (
        [this] {
            return page().getDeviceCardRows()[2].value == "Update mode (bootloader)" &&
                   page().getStartButton().isEnabled();
        },
        3000));
    EXPECT_TRUE (unit.isInUpdateMode());
    EXPECT_EQ (page().getStatusLabel().getText(), "Verification failed on device") << "the result stays";

    // Slow answers this time, so that every phase stays on screen long enough to be seen.
    unit.setFault (hvnsysex::erase, { Fault::Kind::late, -1, 250 });
    unit.setFault (hvnsysex::verify, { Fault::Kind::late, -1, 250 });
    confirm();
    const auto retry = followUpdate (page());
    EXPECT_EQ (retry.statuses.joinIntoString (" | "), phasesThen ("Upload complete"));
    // Two erase requests, one for each attempt.
    EXPECT_EQ (unit.countReceived (hvnsysex::erase), 2);

    ASSERT_TRUE (hvntest::pumpUntil ([this] { return page().getDeviceCardRows()[3].value == "v2.1.0"; }, 3000));
    EXPECT_EQ (page().getDeviceCardRows()[2].value, "Running");
    EXPECT_EQ (page().getDeviceCardRows()[2].colour, HVNPalette::ledGreen);
}

// The unit's settings are kept among the automatic copies before the update starts.
TEST_F (FirmwarePageInShell, SettingsAreKeptBeforeTheUpdate)
{
    start ("zephra");
    auto& unit = *units->getUnits()[0];
    // The record set here is what the automatic copy must hold; the test then checks where the
    // copy lands and the values readUnitBackup finds in it.
    unit.setSettingsRecord ({ 2, 1, 0x28, 0x51, 0 });
    page().fileChosen (writeFirmware (files.dir, "z-2.2.0.hvnfw", "zephra", "2.2.0"), "zephra");
    confirm();
    followUpdate (page());
    EXPECT_EQ (page().getStatusLabel().getText(), "Upload complete");

    const auto copy = page().getSettingsCopy();
    ASSERT_TRUE (copy.existsAsFile());
    EXPECT_TRUE (copy.isAChildOf (home.dir.getChildFile (".local/share/Halvane/backups")));
    EXPECT_TRUE (copy.getFileName().endsWith ("-before-firmware-update.hvnbak"));
    UnitBackup held;
    ASSERT_EQ (readUnitBackup (copy, held), "");
    EXPECT_EQ (held.firmwareVersion, "1.0.0");
    EXPECT_EQ (held.findSetting ("pitchStandard")->value, 1.0);
    EXPECT_NEAR (held.findSetting ("pitchSlope")->value, 1.0321, 1e-9);

    // The settings came through unchanged: nothing to restore.
    hvntest::pumpFor (200);
    EXPECT_FALSE (page().getRestoreSettingsButton().isVisible());
}

// An update that left the settings changed (a unit may reset them) offers them back, and
// RESTORE SETTINGS writes and reads them back.
TEST_F (FirmwarePageInShell, UpdateThatChangedTheSettingsOffersThemBack)
{
    start ("zephra");
    auto& unit = *units->getUnits()[0];
    const SimulatedUnit::Bytes before{ 2, 1, 0x28, 0x51, 0 };
    unit.setSettingsRecord (before);
    page().fileChosen (writeFirmware (files.dir, "z-2.3.0.hvnfw", "zephra", "2.3.0"), "zephra");
    confirm();
    // While the unit is in update mode its record is replaced, so the settings read after the
    // update differ from the copy and the page offers RESTORE SETTINGS.
    followUpdate (page(),
                  [&]
                  {
                      if (unit.isInUpdateMode())
                          unit.setSettingsRecord ({ 2, 0, 0x27, 0x10, 0 }); // reset by the new firmware
                  });

    ASSERT_TRUE (hvntest::pumpUntil ([this] { return page().getRestoreSettingsButton().isVisible(); }, 3000));
    EXPECT_EQ (page().getStatusLabel().getText(),
               juce::String::fromUTF8 ("Upload complete \xe2\x80\x94 the update changed the unit's settings"));
    // Writes a snapshot of the whole shell, with the restore offer showing, for the screenshot
    // gallery.
    EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot (shell->getLocalBounds(), true, 1.0f),
                                          "screens/firmware-restore-settings.png"));

    // Restoring writes the saved record back to the unit and hides the button once the status
    // reports it.
    page().getRestoreSettingsButton().triggerClick();
    ASSERT_TRUE (
        hvntest::pumpUntil ([this] { return page().getStatusLabel().getText() == "Settings restored"; }, 3000));
    EXPECT_EQ (unit.getSettingsRecord(), before);
    EXPECT_FALSE (page().getRestoreSettingsButton().isVisible());
}

TEST_F (FirmwarePageInShell, FileForAnotherModelKeepsStartDisabled)
{
    start ("zephra,ulmira");
    // The Ulmira file is offered to the Zephra; the model in the file is one the tool knows, so
    // the invalid line names it.
    page().fileChosen (writeFirmware (files.dir, "u.hvnfw", "ulmira", "1.1.0"), "zephra");

    EXPECT_TRUE (page().getInvalidLabel().isVisible());
    EXPECT_EQ (page().getInvalidLabel().getText(), "This file is for the Ulmira");
    EXPECT_FALSE (page().getStartButton().isEnabled());
    EXPECT_FALSE (page().getVersionLabel().isVisible());
    EXPECT_EQ (page().getStatusLabel().getText(), "Choose a firmware file for the Zephra");

    // The card layout keeps the device card's hint box inside the card.
    EXPECT_TRUE (page().getDeviceCardBounds().contains (page().getHintBoxBounds()));

    // A model this tool doesn't know is still named as another model's file.
    page().fileChosen (writeFirmware (files.dir, "k.hvnfw", "kestrel", "1.0.0"), "zephra");
    // The file itself parses as valid; only the model mismatch keeps START UPDATE off.
    ASSERT_EQ (page().getInspection().status, FirmwareImage::valid);
    EXPECT_EQ (page().getInvalidLabel().getText(), "This file is for another model");
    EXPECT_EQ (page().getStatusLabel().getText(), "Choose a firmware file for the Zephra");
}
