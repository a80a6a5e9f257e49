#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "device/UnitNames.h"
#include "pages/QuorinConfigPage.h"
#include "pages/UserConfigPage.h"
#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitBackup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using Result = DeviceController::LinkResult;

const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// A shell on the (virtual) desktop, so its pages are really showing, talking to simulated units.
class SettingsPages : public ::testing::Test
{
protected:
    void start (const juce::String& list)
    {
        units = std::make_shared<SimulatedEnvironment> (parseSimulatedUnits (list), juce::File());
        shell = std::make_unique<HVNShell> (units, time.driving (units->getBus()));
        shell->addToDesktop (0);
        shell->setVisible (true);
        hvntest::pumpFor (30);
    }

    void TearDown() override { shell.reset(); }

    SimulatedUnit& unit (int index) { return *units->getUnits()[(size_t) index]; }

    void openConfig (const juce::String& model)
    {
        auto& screen = shell->getSelectionScreen();
        for (int i = 0; i < screen.getNumTiles(); ++i)
            if (screen.getTile (i).getId() == model)
                shell->openUnit (*shell->getController().findDefinition (model));

        shell->showPage (HVNShell::configPage);
    }

    bool waitForStatus (SettingsPageBase& page, const juce::String& text, int ms = 3000)
    {
        return hvntest::pumpUntil ([&] { return page.getStatusText() == text; }, ms);
    }

    hvntest::TestClock time;
    std::shared_ptr<SimulatedEnvironment> units;
    std::unique_ptr<HVNShell> shell;
};

TEST_F (SettingsPages, ZephraReadEditWriteRoundTrip)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();

    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::ledGreen);
    EXPECT_FALSE (page.getChannelPill().isVisible());
    EXPECT_TRUE (page.getSlopeSlider().isVisible());

    page.getSlopeSlider().setValue (1.0321, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "Unsaved changes" + dash + "WRITE TO DEVICE to apply");
    EXPECT_EQ (page.getStatusColour(), HVNPalette::amber);
    EXPECT_EQ (page.getSlopeValueLabel().getText(), "1.0321");

    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));

    // The unit holds 10321 (0x2851) in bytes 2..3 of its record.
    const auto record = unit (0).getSettingsRecord();
    ASSERT_EQ (record.size(), 5u);
    EXPECT_EQ (record[2], 0x28);
    EXPECT_EQ (record[3], 0x51);
    EXPECT_NEAR (page.getBaseline().pitchSlope, 1.0321, 1e-9);
}

TEST_F (SettingsPages, CalibratingZephraRefusesAndKeepsTheUsersValues)
{
    start ("zephra");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));

    unit (0).setCalibrating (true);
    page.getSlopeSlider().setValue (1.05, juce::sendNotificationSync);
    page.getStandardSelector().setSelected (1, true);
    page.getWriteButton().triggerClick();

    ASSERT_TRUE (waitForStatus (page, "Not written" + dash + "the unit is calibrating; finish that first"));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::errorSoft);
    EXPECT_FALSE (page.isBusy());
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 1.05);
    EXPECT_EQ (page.getStandardSelector().getSelected(), 1);
    EXPECT_DOUBLE_EQ (page.getBaseline().pitchSlope, 1.0) << "the baseline is what the unit holds";
}

TEST_F (SettingsPages, SilentUnitEndsOnFirmwareMismatchText)
{
    start ("zephra:noreply");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();

    ASSERT_TRUE (waitForStatus (
        page, "Read failed" + dash + "No valid reply" + dash + "the unit's firmware may not match this tool; update it",
        5000));
    EXPECT_EQ (page.getStatusColour(), HVNPalette::errorSoft);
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
    ASSERT_EQ (page.getWidth(), 1180);

    const auto failure =
        "Read failed" + dash + "No valid reply" + dash + "the unit's firmware may not match this tool; update it";
    ASSERT_TRUE (waitForStatus (page, failure, 5000));

    const auto& label = page.getStatusLabel();
    EXPECT_EQ (label.getWidth(), 210) << "the row right of RESET DEFAULTS, up to x = 856";

    const auto font = label.getFont();
    const auto width = (float) (label.getWidth() - label.getBorderSize().getLeftAndRight());
    const int rows =
        (int) std::floor ((float) (label.getHeight() - label.getBorderSize().getTopAndBottom()) / font.getHeight());
    ASSERT_GE (rows, 2);

    auto expectFits = [&] (const HVNStatusLine::Layout& layout)
    {
        for (const auto& line : layout.lines)
            EXPECT_LE (font.getStringWidthFloat (line), width) << line;
    };

    // The unit's silence: more text than the row holds.
    auto layout = label.getLayout();
    expectFits (layout);
    EXPECT_EQ (layout.lines.size(), rows);
    EXPECT_TRUE (layout.truncated);
    EXPECT_TRUE (layout.lines[rows - 1].endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")));
    EXPECT_TRUE (layout.lines[0].startsWith ("Read failed"));
    EXPECT_EQ (const_cast<HVNStatusLine&> (label).getTooltip(), failure);

    // An edit: two lines, whole words, no ellipsis and no tooltip.
    const auto unsaved = "Unsaved changes" + dash + "WRITE TO DEVICE to apply";
    ASSERT_GT (font.getStringWidthFloat (unsaved), width) << "too long for one line at this width";
    layout = HVNStatusLine::layOut (unsaved, font, width, rows);
    expectFits (layout);
    EXPECT_FALSE (layout.truncated);
    EXPECT_EQ (layout.lines.joinIntoString (" "), unsaved) << "broken only between words";
}

TEST_F (SettingsPages, UnitInUpdateModeDisablesEverything)
{
    start ("zephra:dfu");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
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

    page.getSlopeSlider().setValue (0.95, juce::sendNotificationSync);
    unit (0).unplug();
    ASSERT_TRUE (waitForStatus (page, "Unit unplugged" + dash + "plug it in again"));
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 0.95);
    EXPECT_FALSE (page.getSlopeSlider().isEnabled());

    unit (0).clearReceived();
    unit (0).plug();
    ASSERT_TRUE (waitForStatus (page, "Unsaved changes" + dash + "WRITE TO DEVICE to apply"));
    EXPECT_DOUBLE_EQ (page.getSlopeSlider().getValue(), 0.95);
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

    page.getStandardSelector().setSelected (1, true);
    unit (0).clearReceived();
    page.getResetButton().triggerClick();
    hvntest::pumpFor (100);
    EXPECT_TRUE (unit (0).getReceived().empty());
    EXPECT_EQ (page.getStandardSelector().getSelected(), 0);
    EXPECT_EQ (page.getStatusText(), "In sync with device");

    // The second unit holds other values: switching to it drops the baseline and reads it.
    shell->getController().selectUnit (unit (1).getIdentifier());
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

    page.getSlopeSlider().setValue (1.00004, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "In sync with device");
    page.getSlopeSlider().setValue (1.00006, juce::sendNotificationSync);
    EXPECT_EQ (page.getStatusText(), "Unsaved changes" + dash + "WRITE TO DEVICE to apply");
}

TEST_F (SettingsPages, SwitchingModelResetsControlsAndRows)
{
    start ("zephra,ulmira");
    openConfig ("zephra");
    auto& page = shell->getUserConfigPage();
    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    page.getStandardSelector().setSelected (1, true);

    shell->setMode (HVNShell::Mode::selection);
    openConfig ("ulmira");
    EXPECT_TRUE (page.showsUlmira());
    EXPECT_TRUE (page.getChannelPill().isVisible());
    EXPECT_TRUE (page.getChannelLabel().isVisible());
    EXPECT_FALSE (page.getSlopeSlider().isVisible());
    EXPECT_EQ (page.getStandardSelector().getBounds(), juce::Rectangle<int> (80, 100, 320, 44));

    ASSERT_TRUE (waitForStatus (page, "In sync with device"));
    page.getChannelPill().setSelectedId (9, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));
    EXPECT_EQ (unit (1).getSettingsRecord(), (SimulatedUnit::Bytes{ 1, 0, 9 }));
}

TEST_F (SettingsPages, NoUnitAsksToConnectOne)
{
    start ("");
    openConfig ("quorin");
    auto& page = shell->getQuorinConfigPage();
    EXPECT_TRUE (waitForStatus (page, "Connect a Quorin via USB to read its settings"));
    EXPECT_FALSE (page.getControllerPill().isEnabled());
    EXPECT_FALSE (page.getEnvelopeSelector().isEnabled());
    EXPECT_FALSE (page.getReadButton().isEnabled());
}

TEST (QuorinControllers, OfferEveryUsableNumberWithItsName)
{
    const auto items = QuorinConfigPage::controllerItems();
    ASSERT_EQ (items.size(), 110u);

    std::set<int> ids;
    for (const auto& item : items)
    {
        ids.insert (item.id);
        EXPECT_EQ (item.text, "CC " + juce::String (item.id));
    }

    for (int excluded : { 0, 6, 32, 38, 96, 97, 98, 99, 100, 101, 120, 127 })
        EXPECT_EQ (ids.count (excluded), 0u) << excluded;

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
    EXPECT_EQ (page.getControllerPill().getSelectedId(), 74);

    page.getEnvelopeSelector().setSelected (1, true);
    page.getControllerPill().setSelectedId (3, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Written to device"));
    EXPECT_EQ (unit (0).getSettingsRecord(), (SimulatedUnit::Bytes{ 1, 2, 0, 3 }));

    // A refused put: the old baseline stays and nothing is read back.
    SimulatedUnit::Fault refuse;
    refuse.kind = SimulatedUnit::Fault::Kind::refuse;
    refuse.status = 2;
    unit (0).setFault (0x78, refuse);
    page.getChannelPill().setSelectedId (5, true);
    page.getWriteButton().triggerClick();
    ASSERT_TRUE (waitForStatus (page, "Write failed" + dash + "Device rejected the values"));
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
    page.showValues (odd);
    EXPECT_EQ (page.getControllerPill().getSelectedId(), 7);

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

    EXPECT_EQ (automaticBackupFolder(), home.dir.getChildFile (".local/share/Halvane/backups"));
    const auto zephraCopies = findAutomaticCopies ("zephra-sim-1");
    const auto quorinCopies = findAutomaticCopies ("quorin-sim-2");
    ASSERT_EQ (zephraCopies.size(), 1);
    ASSERT_EQ (quorinCopies.size(), 1);
    EXPECT_TRUE (zephraCopies[0].getFileName().endsWith ("-before-settings-write.hvnbak"));

    UnitBackup held;
    ASSERT_EQ (readUnitBackup (zephraCopies[0], held), "");
    EXPECT_EQ (held.model, "zephra");
    EXPECT_EQ (held.findSetting ("pitchSlope")->value, 1.0);
    ASSERT_EQ (readUnitBackup (quorinCopies[0], held), "");
    EXPECT_EQ (held.findSetting ("midiChannel")->value, 0.0);
    EXPECT_EQ (held.findSetting ("ccNumber")->value, 74.0);
}

// A unit named for its socket is called so in the header and on the firmware page.
TEST_F (SettingsPages, ANamedUnitIsCalledByItsNameInTheHeader)
{
    hvntest::PrivateHome home;
    ASSERT_EQ (UnitNames().setName ("zephra", "sim-1", "Studio"), "");
    start ("zephra");
    openConfig ("zephra");
    ASSERT_TRUE (waitForStatus (shell->getUserConfigPage(), "In sync with device"));
    EXPECT_EQ (shell->getTitleLabel().getText(), juce::String::fromUTF8 ("Zephra \xc2\xb7 Studio"));
    EXPECT_EQ (shell->getFirmwarePage().getUnitLabel(), "Studio");
    EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot ({ 0, 0, 1180, 120 }, true, 1.0f),
                                          "screens/named-unit-header.png"));
}
