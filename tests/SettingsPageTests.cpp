/*
 * Drives the settings pages of a real shell against simulated units, and checks both what the user
 * sees and which frames and bytes reach the units. Each fixture test builds a SimulatedEnvironment
 * from a comma-separated list of models, some with suffixes such as noreply or dfu. It then puts
 * an HVNShell on the desktop, opens a model's config page, and waits for status texts by pumping
 * the message loop. Edits go through sliders, selectors and pills, while writes and restores go
 * through button clicks or the pages' chooser callbacks. Results are checked in the units'
 * settings records, in the frame codes they logged, and in backup files under a private home
 * folder. Units are addressed by their place in the list, which also gives their socket names
 * sim-1, sim-2 and so on.
 */
#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "device/UnitNames.h"
#include "pages/QuorinConfigPage.h"
#include "pages/UserConfigPage.h"
#include "pages/WavetablePage.h"
#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitBackup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace
{
using Result = DeviceController::LinkResult;

// Separator the pages put between the parts of a status text; expected strings are built with it
// so they compare exactly.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// A shell on the (virtual) desktop, so its pages are really showing, talking to simulated units.
class SettingsPages : public ::testing::Test
{
protected:
    // Builds fresh simulated units from the list on each call, drives the shell with the test
    // clock over the units' bus, and shows the shell on the desktop; the closing pump lets the
    // shell settle before a test looks at it.
    void start (const juce::String& list)
    {
        units = std::make_shared<SimulatedEnvironment> (parseSimulatedUnits (list), juce::File());
        shell = std::make_unique<HVNShell> (units, time.driving (units->getBus()));
        shell->addToDesktop (0);
        shell->setVisible (true);
        hvntest::pumpFor (30);
    }

    // Destroys the shell, and with it its desktop window, before the units and clock it was given
    // go away.
    void TearDown() override { shell.reset(); }

    // The index follows the order of the list given to start; there is no bounds check.
    SimulatedUnit& unit (int index) { return *units->getUnits()[(size_t) index]; }

    // Opens the unit for every tile whose id matches (the loop does not stop at the first match),
    // then shows the config page whether or not any tile matched.
    void openConfig (const juce::String& model)
    {
        auto& screen = shell->getSelectionScreen();
        for (int i = 0; i < screen.getNumTiles(); ++i)
            if (screen.getTile (i).getId() == model)
                shell->openUnit (*shell->getController().findDefinition (model));

        shell->showPage (HVNShell::configPage);
    }

    // Compares the whole status text exactly, pumping until it matches or the time runs out; a
    // false return means the text never appeared, so callers wrap this in ASSERT to stop the test.
    bool waitForStatus (SettingsPageBase& page, const juce::String& text, int ms = 3000)
    {
        return hvntest::pumpUntil ([&] { return page.getStatusText() == text; }, ms);
    }

    // Declared before the units and the shell, so it is destroyed after both.
    hvntest::TestClock time;
    std::shared_ptr<SimulatedEnvironment> units;
    std::unique_ptr<HVNShell> shell;
};

TEST_F (SettingsPages, ZephraReadEditWriteRoundTrip)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();

    // Nothing is clicked before this: opening the page is what starts the read.
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::ledGreen);
    // A Zephra page hides the channel pill and shows the slope slider; the Ulmira layout in
    // SwitchingModelResetsControlsAndRows is the reverse.
    EXPECT_FALSE (page.getChannelPill().isVisible());
    EXPECT_TRUE (page.getSlopeSlider().isVisible());

    // sendNotificationSync makes the page react before setValue returns, so the status can be
    // checked without pumping.
    page.getSlopeSlider().setValue (1.0321, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "Unsaved changes" + dash + "WRITE TO DEVICE to apply");
    EXPECT_EQ (page.getStatusColour(), HVNPalette::amber);
    // Four decimals, the record's resolution of 0.0001.
    EXPECT_EQ (page.getSlopeValueLabel().getText(), "1.0321");

    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));

    // The unit holds 10321 (0x2851) in bytes 2..3 of its record.
    const auto record = unit (0).getSettingsRecord();
    ASSERT_EQ (record.size(), 5u);
    EXPECT_EQ (record[2], 0x28);
    EXPECT_EQ (record[3], 0x51);
    // After a successful write the baseline takes the written value, so the page no longer counts
    // it as an edit.
    EXPECT_NEAR (page.getBaseline().pitchSlope, 1.0321, 1e-9);
}

TEST_F (SettingsPages, CalibratingZephraRefusesAndKeepsTheUsersValues)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // Calibration is set only after the page is in sync, so the refusal comes from the write and
    // not from the read.
    unit (0).setCalibrating (true);
    page.getSlopeSlider().setValue (1.05, juce::sendNotificationSync);
    page.getStandardSelector().setSelected (1, true);
    page.getWriteButton().triggerClick();

    ASSERT_TRUE (waitForStatus (page, "Not written" + dash + "the unit is calibrating; finish that first"));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::errorSoft);
    // Not busy: the refused write ends the operation, so the controls can be used again.
    EXPECT_FALSE (page.isBusy());
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 1.05);
    EXPECT_EQ (page.getStandardSelector().getSelected(), 1);
    EXPECT_DOUBLE_EQ (page.getBaseline().pitchSlope, 1.0) << "the baseline is what the unit holds";
}

TEST_F (SettingsPages, SilentUnitEndsOnFirmwareMismatchText)
{
    // The noreply suffix makes the simulated unit answer nothing, so the opening read can only
    // fail.
    start ("zephra:noreply");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();

    // Waits 5000 ms instead of the default 3000, since the read must give up on the silent unit
    // first.
    ASSERT_TRUE (waitForStatus (
        page, "Read failed" + dash + "No valid reply" + dash + "the unit's firmware may not match this tool; update it",
        5000));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::errorSoft);
    // READ stays enabled after the failure so another read can be started.
    EXPECT_TRUE (page.getReadButton().isEnabled());
}

// The status lines as the bottom row lays them out in the real window: every line in the label's
// own font fits its width (nothing is squeezed), and only a text that needs more lines than the
// row has ends with an ellipsis and shows in full as the tooltip.
TEST_F (SettingsPages, StatusLinesWrapInTheirOwnFontAtTheRealWidth)
{
    start ("zephra:noreply");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    // The page's width in the real window; the label width checked below depends on it.
    ASSERT_EQ (page.getWidth(), 1180);

    const auto failure =
        "Read failed" + dash + "No valid reply" + dash + "the unit's firmware may not match this tool; update it";
    ASSERT_TRUE (waitForStatus (page, failure, 5000));

    const auto& label = page.getStatusLabel();
    EXPECT_EQ (label.getWidth(), 210) << "the row right of RESET DEFAULTS, up to x = 856";

    const auto font = label.getFont();
    // The usable box is the label minus its border, and rows is how many whole font-height lines
    // fit in it; for example, an inner height of 40 with a 15-pixel font gives floor(2.67) = 2.
    const auto width = (float) (label.getWidth() - label.getBorderSize().getLeftAndRight());
    const int rows =
        (int) std::floor ((float) (label.getHeight() - label.getBorderSize().getTopAndBottom()) / font.getHeight());
    ASSERT_GE (rows, 2);

    // Measures each laid-out line in the label's own font, so a line that fits only when squeezed
    // fails here.
    auto expectFits = [&] (const HVNStatusLine::Layout& layout)
    {
        for (const auto& line : layout.lines)
            EXPECT_LE (font.getStringWidthFloat (line), width) << line;
    };

    // The unit's silence: more text than the row holds.
    auto layout = label.getLayout();
    expectFits (layout);
    // A truncated layout fills every row; its last row carries the ellipsis and the full text
    // moves to the tooltip.
    EXPECT_EQ (layout.lines.size(), rows);
    EXPECT_TRUE (layout.truncated);
    EXPECT_TRUE (layout.lines[rows - 1].endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")));
    EXPECT_TRUE (layout.lines[0].startsWith ("Read failed"));
    // getTooltip is called through a const_cast because the label is held by const reference.
    EXPECT_EQ (const_cast<HVNStatusLine&> (label).getTooltip(), failure);

    // An edit: two lines, whole words, no ellipsis and no tooltip.
    const auto unsaved = "Unsaved changes" + dash + "WRITE TO DEVICE to apply";
    ASSERT_GT (font.getStringWidthFloat (unsaved), width) << "too long for one line at this width";
    // Lays the text out directly with the same font, width and row count, apart from what the
    // label currently shows.
    layout = HVNStatusLine::layOut (unsaved, font, width, rows);
    expectFits (layout);
    EXPECT_FALSE (layout.truncated);
    // Joining with single spaces gives the text back only if every break fell on a space and no
    // word was split.
    EXPECT_EQ (layout.lines.joinIntoString (" "), unsaved) << "broken only between words";
}

TEST_F (SettingsPages, UnitInUpdateModeDisablesEverything)
{
    // The dfu suffix starts the unit in update mode.
    start ("zephra:dfu");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    // Shown and refreshed by hand instead of waited on, so the status is checked right after
    // refresh returns.
    page.setVisible (true);
    page.refresh();

    EXPECT_EQ (page.getStatusText(), "Device is in update mode" + dash + "flash its firmware first");
    EXPECT_FALSE (page.getReadButton().isEnabled());
    EXPECT_FALSE (page.getWriteButton().isEnabled());
    EXPECT_FALSE (page.getResetButton().isEnabled());
    EXPECT_FALSE (page.getSlopeSlider().isEnabled());
    EXPECT_FALSE (page.getStandardSelector().isEnabled());
}

TEST_F (SettingsPages, UnsavedEditsSurviveAnUnplugOfTheSameUnit)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // The edit is made before the unplug, so it is still unsaved when the unit goes.
    page.getSlopeSlider().setValue (0.95, juce::sendNotificationSync);
    unit (0).unplug();
    ASSERT_TRUE (waitForStatus (page, "Unit unplugged" + dash + "plug it in again"));
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 0.95);
    // While the unit is unplugged the controls are disabled but keep the edited value.
    EXPECT_FALSE (page.getSlopeSlider().isEnabled());

    // Clearing the log before plugging back in means any 0x77 counted below was sent after the
    // replug.
    unit (0).clearReceived();
    unit (0).plug();
    // The same unit coming back keeps the edit against its old baseline, so the status says
    // unsaved rather than in sync.
    ASSERT_TRUE (waitForStatus (page, "Unsaved changes" + dash + "WRITE TO DEVICE to apply"));
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 0.95);
    // Gives a read time to be sent, so a zero count means no read at all rather than none yet.
    hvntest::pumpFor (100);
    EXPECT_EQ (unit (0).countReceived (0x77), 0) << "kept edits are not overwritten by a read";
}

TEST_F (SettingsPages, ResetSendsNothingAndAnotherUnitIsRead)
{
    start ("zephra,zephra");
    unit (1).setSettingsRecord ({ 2, 1, 0x2A, 0xF8, 0 }); // 1.1000, 1.2V / Oct
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // An edit to undo: unit 0 holds standard 0 and the selector now says 1.
    page.getStandardSelector().setSelected (1, true);
    unit (0).clearReceived();
    // The log is cleared just before RESET, so any frame counted afterwards would have come from
    // the reset.
    page.getResetButton().triggerClick();
    hvntest::pumpFor (100);
    EXPECT_TRUE (unit (0).getReceived().empty());
    EXPECT_EQ (page.getStandardSelector().getSelected(), 0);
    // The defaults match what unit 0 holds, so the page is back in sync without a read.
    EXPECT_EQ (page.getStatusText(), "In sync with device");

    // The second unit holds other values: switching to it drops the baseline and reads it.
    shell->getController().selectUnit (unit (1).getIdentifier());
    // The selector reaching 1 proves the second unit's record was read; the status alone could
    // still be the first unit's In sync.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return page.getStandardSelector().getSelected() == 1; }, 3000));
    EXPECT_TRUE (waitForStatus (page, "In sync with device"));
    EXPECT_NEAR (page.getSlopeSlider().getValue(), 1.1, 1e-9);
}

TEST_F (SettingsPages, SlopeOutsideTheUsualSpanWidensTheSlider)
{
    start ("zephra");
    unit (0).setSettingsRecord ({ 2, 0, 0x2C, 0xEC, 0 }); // 11500
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // 11500 is 1.15, beyond the slider's usual top, so the maximum moves out to the value while
    // the minimum stays at 0.9.
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getMinimum(), 0.9);
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getMaximum(), 1.15);
    EXPECT_EQ (page.getSlopeValueLabel().getText(), "1.1500");
}

TEST_F (SettingsPages, ComparisonToleratesTinySlopeDifferences)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // 1.00004 counts as equal to the baseline 1.0 and 1.00006 does not, so the tolerance lies
    // between those two differences.
    page.getSlopeSlider().setValue (1.00004, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "In sync with device");
    page.getSlopeSlider().setValue (1.00006, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "Unsaved changes" + dash + "WRITE TO DEVICE to apply");
}

TEST_F (SettingsPages, SwitchingModelResetsControlsAndRows)
{
    // Zephra and Ulmira share one UserConfigPage object, so the reference taken here is checked
    // again once the Ulmira is open.
    start ("zephra,ulmira");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    // An unsaved Zephra edit, left behind when the mode goes back to selection.
    page.getStandardSelector().setSelected (1, true);

    shell->setMode (HVNShell::Mode::selection);
    openConfig ("ulmira");
    EXPECT_TRUE (page.showsUlmira());
    EXPECT_TRUE (page.getChannelPill().isVisible());
    EXPECT_TRUE (page.getChannelLabel().isVisible());
    EXPECT_FALSE (page.getSlopeSlider().isVisible());
    // In the Ulmira layout the standard selector moves to these exact bounds.
    EXPECT_EQ (page.getStandardSelector().getBounds(), juce::Rectangle<int> (80, 100, 320, 44));

    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    // The channel picked here lands in the last byte of the Ulmira's three-byte record.
    page.getChannelPill().setSelectedId (9, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));
    EXPECT_EQ (unit (1).getSettingsRecord(), (SimulatedUnit::Bytes{ 1, 0, 9 }));
}

TEST_F (SettingsPages, NoUnitAsksToConnectOne)
{
    // An empty list starts the shell with no units at all.
    start ("");
    openConfig ("quorin");
    auto& page = shell->getQuorinConfigPage();
    EXPECT_TRUE (waitForStatus (page, "Connect a Quorin via USB to read its settings"));
    // With nothing connected, the controls and READ stay disabled.
    EXPECT_FALSE (page.getControllerPill().isEnabled());
    EXPECT_FALSE (page.getEnvelopeSelector().isEnabled());
    EXPECT_FALSE (page.getReadButton().isEnabled());
}

TEST (QuorinControllers, OfferEveryUsableNumberWithItsName)
{
    // controllerItems is static, so no shell is needed for this test.
    const auto items = QuorinConfigPage::controllerItems();
    // The exact count pins the whole list; the loop below checks only these twelve numbers as left
    // out, and every item's text is CC followed by its number.
    ASSERT_EQ (items.size(), 110u);

    std::set<int> ids;
    for (const auto& item : items)
    {
        ids.insert (item.id);
        EXPECT_EQ (item.text, "CC " + juce::String (item.id));
    }

    for (int excluded : { 0, 6, 32, 38, 96, 97, 98, 99, 100, 101, 120, 127 })
        EXPECT_EQ (ids.count (excluded), 0u) << excluded;

    // Returns "missing" when no item has the id, which fails the comparisons below; an empty
    // detail means a number that has no name.
    auto detailOf = [&] (int id)
    {
        for (const auto& item : items)
            if (item.id == id)
                return item.detail;
        return juce::String ("missing");
    };

    EXPECT_EQ (detailOf (74), "Brightness");
    EXPECT_EQ (detailOf (1), "Mod Wheel");
    EXPECT_EQ (detailOf (3), "");
    EXPECT_EQ (detailOf (93), "Chorus");
}

TEST_F (SettingsPages, QuorinRoundTripAndRejectedWriteKeepsTheBaseline)
{
    start ("quorin");
    openConfig ("quorin");
    auto& page = shell->getQuorinConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    // A fresh simulated Quorin holds controller 74.
    EXPECT_EQ (page.getControllerPill().getSelectedId(), 74);

    page.getEnvelopeSelector().setSelected (1, true);
    page.getControllerPill().setSelectedId (3, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));
    // The chosen controller number lands in the last byte of the four-byte record.
    EXPECT_EQ (unit (0).getSettingsRecord(), (SimulatedUnit::Bytes{ 1, 2, 0, 3 }));

    // A refused put: the old baseline stays and nothing is read back.
    SimulatedUnit::Fault refuse;
    refuse.kind = SimulatedUnit::Fault::Kind::refuse;
    refuse.status = 2;
    // From here the unit refuses each 0x78 put with status 2.
    unit (0).setFault (0x78, refuse);
    page.getChannelPill().setSelectedId (5, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Write failed" + dash + "Device rejected the values"));
    // The baseline keeps what the last good write left (CC 3, channel 0), while the pill keeps the
    // unsent channel 5.
    EXPECT_EQ (page.getBaseline().ccNumber, 3);
    EXPECT_EQ (page.getBaseline().midiChannel, 0);
    EXPECT_EQ (page.getChannelPill().getSelectedId(), 5);
}

TEST_F (SettingsPages, UnknownControllerNumberLeavesThePillWhereItWas)
{
    start ("quorin");
    openConfig ("quorin");
    auto& page = shell->getQuorinConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    page.getControllerPill().setSelectedId (7, false);
    QuorinConfigParams odd;
    odd.ccNumber = 32;
    // 32 is not in the controller list, so showing it leaves the pill on 7 instead of clearing it.
    page.showValues (odd);
    EXPECT_EQ (page.getControllerPill().getSelectedId(), 7);

    // RESET brings every Quorin control back to its default: CC 74, the first envelope and level
    // options, and channel 0.
    page.getResetButton().triggerClick();
    hvntest::pumpFor (50);
    EXPECT_EQ (page.getControllerPill().getSelectedId(), 74);
    EXPECT_EQ (page.getEnvelopeSelector().getSelected(), 0);
    EXPECT_EQ (page.getLevelSelector().getSelected(), 0);
    EXPECT_EQ (page.getChannelPill().getSelectedId(), 0);
}
} // namespace

// Before a page writes, the values the unit held go among the automatic copies, named after the
// unit's socket, so a write can be undone.
TEST_F (SettingsPages, AWriteKeepsTheValuesTheUnitHeldFirst)
{
    // The backup folder and unit names then live under home.dir, as the folder check below
    // confirms.
    hvntest::PrivateHome home;
    start ("zephra,quorin");

    openConfig ("zephra");
    auto& zephra = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (zephra, "In sync with device"));
    zephra.getSlopeSlider().setValue (1.0321, juce::sendNotificationSync);
    zephra.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (zephra, "Written to device"));

    openConfig ("quorin");
    auto& quorin = shell->getQuorinConfigPage();
    ASSERT_TRUE (waitForStatus (quorin, "In sync with device"));
    quorin.getChannelPill().setSelectedId (5, true);
    quorin.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (quorin, "Written to device"));

    // The automatic folder sits under the home's .local/share, and its copies are looked up by
    // model plus socket name.
    EXPECT_EQ (automaticBackupFolder(), home.dir.getChildFile (".local/share/Halvane/backups"));
    const auto zephraCopies = findAutomaticCopies ("zephra-sim-1");
    const auto quorinCopies = findAutomaticCopies ("quorin-sim-2");
    ASSERT_EQ (zephraCopies.size(), 1);
    ASSERT_EQ (quorinCopies.size(), 1);
    // This suffix marks a copy taken before a settings write; a restore uses -before-restore
    // instead.
    EXPECT_TRUE (zephraCopies[0].getFileName().endsWith ("-before-settings-write.hvnbak"));

    UnitBackup held;
    ASSERT_EQ (readUnitBackup (zephraCopies[0], held), "");
    EXPECT_EQ (held.model, "zephra");
    // The copies hold the values from before the writes: slope 1.0 rather than the 1.0321 written,
    // channel 0 rather than 5, and controller 74.
    EXPECT_EQ (held.findSetting ("pitchSlope")->value, 1.0);
    ASSERT_EQ (readUnitBackup (quorinCopies[0], held), "");
    EXPECT_EQ (held.findSetting ("midiChannel")->value, 0.0);
    EXPECT_EQ (held.findSetting ("ccNumber")->value, 74.0);
}

// A unit named for its socket is called so in the header and on the firmware page.
TEST_F (SettingsPages, ANamedUnitIsCalledByItsNameInTheHeader)
{
    hvntest::PrivateHome home;
    // Names are keyed by model and socket; an empty return means the name was stored.
    ASSERT_EQ (UnitNames().setName ("zephra", "sim-1", "Studio"), "");
    start ("zephra");
    openConfig ("zephra");
    ASSERT_TRUE (waitForStatus (shell->getUserConfigPage(), "In sync with device"));
    // The title joins the model and the name with a separator, while the firmware page shows the
    // name alone.
    EXPECT_EQ (shell->getTitleLabel().getText(), juce::String::fromUTF8 ("Zephra \xc2\xb7 Studio"));
    EXPECT_EQ (shell->getFirmwarePage().getUnitLabel(), "Studio");
    // Saves a picture of the window's top 120 pixels to the test gallery.
    EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot ({ 0, 0, 1180, 120 }, true, 1.0f),
                                          "screens/named-unit-header.png"));
}

namespace
{
using Bytes = std::vector<juce::uint8>;
const juce::String arrow = juce::String::fromUTF8 (" \xe2\x86\x92 ");
using hvntest::levelZeroOf;

// Quorin has its own page; every other model uses the user config page.
SettingsPageBase& configPageOf (HVNShell& shell, const juce::String& model)
{
    if (model == "quorin")
        return shell.getQuorinConfigPage();

    return shell.getUserConfigPage();
}

// Keys the dialog's rows by caption; a repeated caption would keep only its last change.
std::map<juce::String, juce::String> rowsOf (const RestoreDialog& dialog)
{
    std::map<juce::String, juce::String> rows;

    for (const auto& row : dialog.getRows())
        rows[row.caption] = row.change;

    return rows;
}

// The frames that change a unit: put settings (0x78), a table (0x70), the bank layout (0x72).
int writesReceived (const SimulatedUnit& unit)
{
    return unit.countReceived (0x78) + unit.countReceived (0x70) + unit.countReceived (0x72);
}

} // namespace

// BACK UP… on each model's page keeps the unit's settings (and a Zephra's tables); after the unit
// is changed, RESTORE… shows each change old → new, keeps what the unit held, and puts every
// setting and table back, read back and compared.
TEST_F (SettingsPages, BackUpChangeAndRestoreBringEveryModelBack)
{
    // One model's round trip: the record backed up, the record the unit is then changed to, and
    // the rows the restore dialog must list.
    struct Case
    {
        const char* model;
        Bytes saved;
        Bytes changed;
        std::map<juce::String, juce::String> rows; // those the dialog must show exactly
        juce::StringArray alsoChanged;             // rows it must show, whatever their words
    };

    // Rows read as the unit's current value, then the backup's value. Channels show one above the
    // stored byte: the Ulmira's changed 2 shows as 3 and its saved 9 as 10, and the Quorin's 0
    // shows as 1 and its 11 as 12.
    const std::vector<Case> cases{
        { "zephra",
          { 2, 1, 0x26, 0xAC, 0 },
          { 2, 0, 0x27, 0x10, 0 },
          { { "PITCH STANDARD", "1V / Oct" + arrow + "1.2V / Oct" }, { "PITCH SLOPE", "1.0000" + arrow + "0.9900" } },
          { "BANK LAYOUT", "WAVETABLES" } },
        { "ulmira",
          { 1, 1, 9 },
          { 1, 0, 2 },
          { { "PITCH STANDARD", "1V / Oct" + arrow + "1.2V / Oct" }, { "CHANNEL", "3" + arrow + "10" } },
          {} },
        { "quorin",
          { 1, 0b10, 11, 71 },
          { 1, 0b01, 0, 74 },
          { { "CHANNEL", "1" + arrow + "12" }, { "CONTROLLER", "CC 74" + arrow + "CC 71" } },
          { "ENVELOPE CC", "LEVEL" } },
    };

    hvntest::PrivateHome home;
    // The cases follow the order of this list, so cases[i] runs on unit(i), whose socket is
    // sim-(i+1).
    start ("zephra,ulmira,quorin");

    for (int index = 0; index < (int) cases.size(); ++index)
    {
        const auto& c = cases[(size_t) index];
        SCOPED_TRACE (c.model);
        const juce::String model (c.model);
        const bool zephra = model == "zephra";
        auto& held = unit (index);
        held.setSettingsRecord (c.saved);

        if (zephra)
            hvntest::fillZephra (held, 2, { 2, 3, 4, 4 }, 100);

        // The tables as backed up, compared with the unit after the restore.
        const auto heldTables = levelZeroOf (held);
        openConfig (model);
        auto& page = configPageOf (*shell, model);
        ASSERT_TRUE (waitForStatus (page, "In sync with device"));

        const auto file = home.dir.getChildFile (model + ".hvnbak");
        // The name is given without an extension; the backup adds .hvnbak, which is the file read
        // below.
        page.backupChosen (home.dir.getChildFile (model));
        ASSERT_TRUE (hvntest::pumpUntil ([&] { return !page.isBusy(); }, 20000));
        EXPECT_EQ (page.getStatusText(), "Backed up to " + model + ".hvnbak" + dash +
                                             (zephra ? "settings and 5 wavetable slots" : "settings"));
        EXPECT_EQ (page.getStatusColour(), HVNPalette::ledGreen);
        EXPECT_EQ (writesReceived (held), 0) << "a backup only reads";

        if (zephra)
        {
            EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot (shell->getLocalBounds(), true, 1.0f),
                                                  "screens/config-backup.png"));
        }

        UnitBackup kept;
        ASSERT_EQ (readUnitBackup (file, kept), "");
        EXPECT_EQ (kept.model, model);
        EXPECT_EQ (kept.tables.has_value(), zephra);

        // The wavetable page sends a slot: it knows that slot to be on the unit, until a restore
        // replaces the unit's tables.
        auto& wavetable = shell->getWavetablePage();

        if (zephra)
        {
            // The upload sends table frames, so the log is cleared afterwards to keep
            // writesReceived at zero until the restore.
            wavetable.uploadSelected();
            ASSERT_TRUE (hvntest::pumpUntil ([&] { return !wavetable.isBusy(); }, 20000));
            const auto sent = wavetable.getModel().getSelected();
            ASSERT_TRUE (wavetable.getModel().slot (sent.bank, sent.wave).onUnit);
            held.clearReceived();
        }

        // Everything changes behind the page's back.
        held.setSettingsRecord (c.changed);

        if (zephra)
            hvntest::fillZephra (held, 1, { 1, 4, 4, 4 }, 5);

        // Reads the file and the unit, then holds on the dialog; the checks below confirm that
        // nothing is written before an answer.
        page.restoreChosen (file);
        ASSERT_TRUE (hvntest::pumpUntil ([&] { return page.getRestoreDialog() != nullptr; }, 20000));
        auto& dialog = *page.getRestoreDialog();
        const auto rows = rowsOf (dialog);

        for (const auto& [caption, change] : c.rows)
            EXPECT_EQ (rows.count (caption) ? rows.at (caption) : "(none)", change) << caption;

        for (const auto& caption : c.alsoChanged)
            EXPECT_EQ (rows.count (caption), 1u) << caption;

        // The count rules out any row beyond those the case names.
        EXPECT_EQ (rows.size(), c.rows.size() + (size_t) c.alsoChanged.size());
        EXPECT_EQ (dialog.getAlternateButton() != nullptr, zephra) << "settings only, for a unit with tables";
        EXPECT_EQ (writesReceived (held), 0) << "nothing is written before the answer";
        EXPECT_EQ (page.getStatusText(), "Restore " + model + ".hvnbak" + dash + "waiting for the answer");

        if (zephra)
        {
            EXPECT_EQ (rows.at ("WAVETABLES"),
                       juce::String::fromUTF8 ("B1 \xc2\xb7 W0, B1 \xc2\xb7 W1, B2 \xc2\xb7 W0, "
                                               "B2 \xc2\xb7 W1, B2 \xc2\xb7 W2"));
            EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot (shell->getLocalBounds(), true, 1.0f),
                                                  "screens/restore-dialog.png"));
        }

        // The primary button restores the settings and, for a Zephra, the tables too; the page
        // then reads the unit back.
        dialog.getPrimaryButton().triggerClick();
        ASSERT_TRUE (waitForStatus (page, "Restored and read back", 30000)) << page.getStatusText();
        EXPECT_EQ (page.getStatusColour(), HVNPalette::ledGreen);
        EXPECT_EQ (held.getSettingsRecord(), c.saved);
        EXPECT_EQ (levelZeroOf (held), heldTables);

        if (zephra)
        {
            EXPECT_EQ (held.getWavetableStatus().bankCount, 2);
            const auto sent = wavetable.getModel().getSelected();
            // The restore replaced the tables, so the wavetable page no longer counts its uploaded
            // slot as being on the unit.
            EXPECT_FALSE (wavetable.getModel().slot (sent.bank, sent.wave).onUnit);
            // The config page takes its baseline from the read-back record, slope 0.99, as the
            // dialog's row showed.
            EXPECT_NEAR (shell->getUserConfigPage().getBaseline().pitchSlope, 0.99, 1e-9) << "the page shows it";
            EXPECT_TRUE (shell->getUserConfigPage().hasBaseline());
        }

        // What the restore replaced is kept among the automatic copies.
        const auto copies = findAutomaticCopies (model + "-sim-" + juce::String (index + 1));
        ASSERT_EQ (copies.size(), 1);
        EXPECT_TRUE (copies[0].getFileName().endsWith ("-before-restore.hvnbak"));
        UnitBackup before;
        ASSERT_EQ (readUnitBackup (copies[0], before), "");
        EXPECT_EQ (before.tables.has_value(), zephra);
    }
}

// A backup that can't be read, is cut short, or is of another model is refused with the reason,
// before the unit is asked anything; the unit gets no frame that would change it.
TEST_F (SettingsPages, ADamagedOrForeignBackupIsRefusedAndNothingIsWritten)
{
    hvntest::PrivateHome home;
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    // A Quorin backup that is valid but of the wrong model for the Zephra page.
    UnitBackup quorin;
    quorin.model = "quorin";
    quorin.date = juce::Time::getCurrentTime();
    quorin.settings = { { "ccEnabled", 1 }, { "followsLevel", 0 }, { "midiChannel", 3 }, { "ccNumber", 74 } };
    const auto foreign = home.dir.getChildFile ("bass.hvnbak");
    ASSERT_EQ (writeUnitBackup (quorin, foreign), "");

    auto zephra = quorin;
    zephra.model = "zephra";
    zephra.settings = { { "pitchStandard", 1 }, { "pitchSlope", 1.01 } };
    // A whole Zephra backup, written only so that half of its bytes can make the cut-short file.
    zephra.tables = tablesFromUnit ({ { 0, hvntest::foreignTable (1) } }, 1, { 1, 4, 4, 4 });
    const auto whole = home.dir.getChildFile ("whole.hvnbak");
    ASSERT_EQ (writeUnitBackup (zephra, whole), "");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto cut = home.dir.getChildFile ("cut.hvnbak");
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    const auto noise = home.dir.getChildFile ("noise.hvnbak");
    // The noise file holds bytes taken from a table rather than a backup.
    ASSERT_TRUE (noise.replaceWithData (hvntest::foreignTable (3).data(), 1000));

    struct Case
    {
        juce::File file;
        juce::String reason;
    };

    // For the damaged and missing files, only the file name is required in the text, not any
    // particular reason.
    const std::vector<Case> cases{
        { foreign, "bass.hvnbak is the backup of a Quorin, not of a Zephra" },
        { cut, "cut.hvnbak" },
        { noise, "noise.hvnbak" },
        { home.dir.getChildFile ("missing.hvnbak"), "missing.hvnbak" },
    };

    // Cleared once before every case, so the counts at the end cover all the refused restores.
    unit (0).clearReceived();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        page.restoreChosen (c.file);
        hvntest::pumpFor (50);
        EXPECT_TRUE (page.getStatusText().startsWith ("Not restored" + dash)) << page.getStatusText();
        EXPECT_TRUE (page.getStatusText().contains (c.reason)) << page.getStatusText();
        EXPECT_EQ (page.getStatusColour(), HVNPalette::errorSoft);
        EXPECT_EQ (page.getRestoreDialog(), nullptr);
        EXPECT_FALSE (page.isBusy());
    }

    EXPECT_EQ (writesReceived (unit (0)), 0);
    EXPECT_EQ (unit (0).countReceived (0x77), 0) << "the unit is not even read";
    // A restore refused before any read makes no automatic copy either.
    EXPECT_TRUE (findAutomaticCopies ("zephra-sim-1").isEmpty());
}

// CANCEL sends nothing; SETTINGS ONLY puts the settings back and leaves the tables as they are.
TEST_F (SettingsPages, ZephraRestoreCanBeCancelledOrKeptToTheSettings)
{
    hvntest::PrivateHome home;
    start ("zephra");
    // The backup will hold these settings and one bank of tables.
    unit (0).setSettingsRecord ({ 2, 1, 0x26, 0xAC, 0 });
    hvntest::fillZephra (unit (0), 1, { 1, 4, 4, 4 }, 40);
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    page.backupChosen (home.dir.getChildFile ("z.hvnbak"));
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return !page.isBusy(); }, 20000));

    unit (0).setSettingsRecord ({ 2, 0, 0x27, 0x10, 0 });
    // The unit then moves to other settings and two banks, the tables that SETTINGS ONLY must
    // leave in place.
    hvntest::fillZephra (unit (0), 2, { 4, 4, 4, 4 }, 900);
    const auto changedTables = levelZeroOf (unit (0));
    unit (0).clearReceived();

    // Cancel is tried first, then alternate (SETTINGS ONLY); each needs a fresh dialog from
    // restoreChosen.
    for (const auto choice : { HVNDialog::cancel, HVNDialog::alternate })
    {
        page.restoreChosen (home.dir.getChildFile ("z.hvnbak"));
        ASSERT_TRUE (hvntest::pumpUntil ([&] { return page.getRestoreDialog() != nullptr; }, 20000));
        page.getRestoreDialog()->finish (choice);
        // finish closes the dialog; waiting for it to disappear lets the page act on the choice.
        ASSERT_TRUE (hvntest::pumpUntil ([&] { return page.getRestoreDialog() == nullptr; }, 1000));

        if (choice == HVNDialog::cancel)
        {
            hvntest::pumpFor (50);
            EXPECT_EQ (writesReceived (unit (0)), 0);
            EXPECT_FALSE (page.isBusy());
            EXPECT_EQ (page.getStatusText(), "Not restored" + dash + "nothing was sent");
        }
    }

    // Reached after the alternate choice, which puts only the settings record back.
    ASSERT_TRUE (waitForStatus (page, "Restored and read back", 20000)) << page.getStatusText();
    EXPECT_EQ (unit (0).getSettingsRecord(), (Bytes{ 2, 1, 0x26, 0xAC, 0 }));
    // No table or bank-layout frames were sent, so the tables and bank count stay as changed.
    EXPECT_EQ (unit (0).countReceived (0x70) + unit (0).countReceived (0x72), 0);
    EXPECT_EQ (levelZeroOf (unit (0)), changedTables);
    EXPECT_EQ (unit (0).getWavetableStatus().bankCount, 2);
}

// The name BACK UP… offers: the unit's name, or its model, and the date; the button opens a chooser.
TEST_F (SettingsPages, BackUpOffersANameFromTheUnitAndTheDate)
{
    hvntest::PrivateHome home;
    start ("zephra,quorin");
    openConfig ("zephra");
    auto& zephra = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (zephra, "In sync with device"));
    // The date in year-month-day form, as the default name carries it.
    const auto today = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    EXPECT_EQ (zephra.defaultBackupName(), "Zephra " + today + ".hvnbak");

    ASSERT_EQ (UnitNames().setName ("zephra", "sim-1", "Studio/Left"), "");
    // The slash in the unit's name is left out of the default name.
    EXPECT_EQ (zephra.defaultBackupName(), "StudioLeft " + today + ".hvnbak");

    // Uses the JUCE chooser instead of the system one, so it appears as a modal component the test
    // can find and close.
    zephra.setUseNativeChooser (false);
    zephra.getBackupButton().triggerClick();
    hvntest::pumpFor (30);
    ASSERT_NE (zephra.getBackupChooser(), nullptr);
    auto* box =
        dynamic_cast<juce::FileChooserDialogBox*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Back up the unit");
    // Exiting with 0 cancels the chooser.
    box->exitModalState (0);
    hvntest::pumpFor (30);
    EXPECT_FALSE (zephra.isBusy()) << "a cancelled chooser changes nothing";

    openConfig ("quorin");
    auto& quorin = shell->getQuorinConfigPage();
    ASSERT_TRUE (waitForStatus (quorin, "In sync with device"));
    // No name is set for the Quorin, so its model name is used.
    EXPECT_EQ (quorin.defaultBackupName(), "Quorin " + today + ".hvnbak");
    EXPECT_TRUE (quorin.getBackupButton().isEnabled());
    EXPECT_TRUE (quorin.getRestoreButton().isEnabled());
}
