/*
 * Tests the shell against simulated MIDI units: the selection screen of model tiles, the model
 * pages with their tabs and unit picker, the naming of units, and the about box. ShellWithUnits
 * builds a SimulatedEnvironment from a comma-separated list such as "zephra,zephra,ulmira:dfu". It
 * then makes a shell on it that is driven by a test clock, and pumps the message loop so the shell
 * sees the units before anything is checked. Tests change things by plugging or unplugging units,
 * clicking tiles and choosing menu items, then wait for the effect with pumpUntil and a time
 * limit. PickerFixture tests drive a lone UnitPicker through setUnits, setFirmwareInfo,
 * setUnitFirmware and setUnitNames, with no shell at all. Naming tests create a PrivateHome before
 * starting, so UnitNames entries can be checked and read back by a rebuilt shell.
 */
#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "app/Application.h"
#include "device/UnitNames.h"
#include "shell/AboutBox.h"
#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"
#include "sim/SimulatedUnit.h"
#include "sim/VirtualMidiBus.h"
#include "ui/HVNPalette.h"

#include <gtest/gtest.h>

namespace
{
// Parses the list into units with parseSimulatedUnits and pairs them with a default juce::File.
// The result is shared, so the fixture can plug and unplug the same units the shell watches.
std::shared_ptr<SimulatedEnvironment> makeUnits (const juce::String& list)
{
    return std::make_shared<SimulatedEnvironment> (parseSimulatedUnits (list), juce::File());
}

// Builds a synthetic single click at p with c as both event and originating component. Handlers
// such as a tile's onClick or the shell's mouseUp can then be called directly, with no window or
// real mouse.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {}, 1.0f, 0.0f, 0.0f, 0.0f,
                             0.0f, &c, &c, juce::Time(), p.toFloat(), juce::Time(), 1, false);
}

// Opens a model the way a click on its tile does.
void openModel (HVNShell& shell, const juce::String& id)
{
    // Clicks every tile whose id matches. An unknown id clicks nothing, so the failure shows in
    // the caller's later assertions rather than here.
    auto& screen = shell.getSelectionScreen();

    for (int i = 0; i < screen.getNumTiles(); ++i)
        if (auto& tile = screen.getTile (i); tile.getId() == id)
            tile.onClick (mouseAt (tile, tile.getLocalBounds().getCentre()));
}

// Owns the test clock, the simulated units and the shell built on them. Tests either call start or
// build the pieces themselves when a desktop window must exist first.
class ShellWithUnits : public ::testing::Test
{
protected:
    // The order matters: units must exist before makeShell reads units->getBus(). The pump gives
    // the shell's first scan of the bus time to land before tests check tiles.
    void start (const juce::String& list)
    {
        units = makeUnits (list);
        makeShell();
        hvntest::pumpFor (50);
    }

    // A shell on `units`, its link and the units keeping the test clock's time.
    void makeShell() { shell = std::make_unique<HVNShell> (units, time.driving (units->getBus())); }

    // Destroys the shell while the units and the clock still exist. Window tests reset the shell
    // themselves, because their window leaves scope before TearDown runs.
    void TearDown() override { shell.reset(); }

    // Returns the first tile with this id, or nullptr. Callers dereference the result directly, so
    // the id must be one the screen shows.
    DeviceTile* tileFor (const juce::String& id)
    {
        auto& screen = shell->getSelectionScreen();
        for (int i = 0; i < screen.getNumTiles(); ++i)
            if (screen.getTile (i).getId() == id)
                return &screen.getTile (i);
        return nullptr;
    }

    // Time source handed to the shell through driving(bus), so the units run on the clock the
    // tests control.
    hvntest::TestClock time;
    // Shared with the shell; index order in getUnits() follows the list given to start.
    std::shared_ptr<SimulatedEnvironment> units;
    // Declared last, so it is destroyed before units and time even without TearDown.
    std::unique_ptr<HVNShell> shell;
};

TEST_F (ShellWithUnits, SelectionScreenShowsEachModelsUnits)
{
    // Two normal Zephra units plus one Ulmira in update mode; no Quorin is listed.
    start ("zephra,zephra,ulmira:dfu");

    auto& screen = shell->getSelectionScreen();
    EXPECT_EQ (shell->getMode(), HVNShell::Mode::selection);
    EXPECT_TRUE (screen.isVisible());
    // 3 counts every plugged unit across models, including the one in update mode.
    EXPECT_EQ (screen.getStatusLabel().getText(), "3 CONNECTED");
    EXPECT_EQ (screen.getVersionLabel().getText(), "TOOL VERSION v1.0.0");

    // Tiles keep a fixed model order (ulmira, zephra, quorin), not the list order, and Quorin gets
    // a tile even with no unit.
    ASSERT_EQ (screen.getNumTiles(), 3);
    EXPECT_EQ (screen.getTile (0).getId(), "ulmira");
    EXPECT_EQ (screen.getTile (1).getId(), "zephra");
    EXPECT_EQ (screen.getTile (2).getId(), "quorin");

    EXPECT_EQ (tileFor ("ulmira")->getUnitCount(), 1);
    EXPECT_TRUE (tileFor ("ulmira")->isInUpdateMode());
    EXPECT_EQ (tileFor ("ulmira")->getStatusText(), "UPDATE MODE");
    // A unit in update mode is known by its "_DFU" port name, which the tooltip shows as is.
    EXPECT_EQ (tileFor ("ulmira")->getTooltip(), juce::String ("Ulmira_DFU MIDI 1"));
    EXPECT_EQ (tileFor ("zephra")->getStatusText(), "2 CONNECTED");
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    EXPECT_EQ (tileFor ("zephra")->getTooltip(),
               "#1  Zephra MIDI 1" + dot + "port 129-0\n#2  Zephra MIDI 1" + dot + "port 131-0")
        << "equal port names are told apart by the ports' identifiers";
    // A model with no unit shows NOT CONNECTED and has an empty tooltip.
    EXPECT_EQ (tileFor ("quorin")->getStatusText(), "NOT CONNECTED");
    EXPECT_TRUE (tileFor ("quorin")->getTooltip().isEmpty());

    // Three tiles, one centred row, no scrolling.
    EXPECT_EQ (screen.getTile (0).getBounds(), juce::Rectangle<int> (158, 0, 240, 248));
    // Tiles are 240 wide with a 24 gap, so each x steps by 264: 158, 422, 686. The row is 3·240 +
    // 2·24 = 768 wide, and (1084 − 768) / 2 = 158 centres it in the viewport.
    EXPECT_EQ (screen.getTile (1).getX(), 422);
    EXPECT_EQ (screen.getTile (2).getX(), 686);
    EXPECT_EQ (screen.getViewport().getBounds(), juce::Rectangle<int> (48, 96, 1084, 640));
}

TEST_F (ShellWithUnits, NarrowGridFallsBackToOneScrollingColumn)
{
    // An empty list plugs nothing, yet all three model tiles are still laid out, as the checks
    // below need tile 2.
    start ("");
    auto& screen = shell->getSelectionScreen();
    EXPECT_EQ (screen.getStatusLabel().getText(), "0 CONNECTED");

    screen.setSize (300, 500);
    // 204 wide, 380 high: one column; 792 high content needs the scroll bar, so 194 wide.
    EXPECT_EQ (screen.getTile (0).getY(), 0);
    // Each row steps by the 248 tile height plus the 24 gap.
    EXPECT_EQ (screen.getTile (1).getY(), 272);
    EXPECT_EQ (screen.getTile (2).getY(), 544);
    EXPECT_EQ (screen.getTile (0).getX(), 0);
}

TEST_F (ShellWithUnits, PluggingAndUnpluggingShowsWithinAWatchTick)
{
    start ("zephra,quorin");
    // Index 1 is the quorin because getUnits keeps the list order.
    auto* quorin = units->getUnits()[1].get();

    quorin->unplug();
    // 2500 gives the shell's bus watch time to notice the port has gone before the check fails.
    EXPECT_TRUE (hvntest::pumpUntil ([&] { return tileFor ("quorin")->getUnitCount() == 0; }, 2500));
    EXPECT_EQ (shell->getSelectionScreen().getStatusLabel().getText(), "1 CONNECTED");

    quorin->plug();
    EXPECT_TRUE (hvntest::pumpUntil ([&] { return tileFor ("quorin")->getUnitCount() == 1; }, 2500));
    EXPECT_EQ (shell->getSelectionScreen().getStatusLabel().getText(), "2 CONNECTED");
}

// Once a model is open, the picker and firmware page track the selected unit through an unplug and
// a replug.
TEST_F (ShellWithUnits, PickerFollowsAnUnplugAndTheReturnOfTheSelectedUnit)
{
    start ("zephra");
    openModel (*shell, "zephra");
    auto& picker = shell->getUnitPicker();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getStatusText() == "CONNECTED"; }));

    units->getUnits()[0]->unplug();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getStatusText() == "DISCONNECTED"; }, 2500));
    // LED state 3 is the disconnected state, as in the picker cases further down; 1 is connected.
    EXPECT_EQ (picker.getLedState(), 3);
    EXPECT_FALSE (shell->getFirmwarePage().isConnected());

    units->getUnits()[0]->plug();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getStatusText() == "CONNECTED"; }, 2500));
    EXPECT_EQ (picker.getLedState(), 1);
    EXPECT_TRUE (shell->getFirmwarePage().isConnected());
}

TEST_F (ShellWithUnits, OpeningZephraShowsHeaderPickerAndTabs)
{
    // Two equal Zephra units, so the picker runs in multi mode and numbers them #1 and #2.
    start ("zephra,zephra,ulmira:dfu");
    openModel (*shell, "zephra");

    EXPECT_EQ (shell->getMode(), HVNShell::Mode::modelPages);
    EXPECT_FALSE (shell->getSelectionScreen().isVisible());
    EXPECT_TRUE (shell->getBackButton().isVisible());
    EXPECT_EQ (shell->getTitleLabel().getText(), "Zephra");
    // Zephra has all three tabs and opens on page 1, the wavetable page. It sits 112 below the
    // top, under the header and tabs.
    EXPECT_EQ (shell->getTabs(), (std::vector<int>{ 0, 1, 2 }));
    EXPECT_EQ (shell->getCurrentPage(), 1);
    EXPECT_TRUE (shell->getWavetablePage().isVisible());
    EXPECT_EQ (shell->getWavetablePage().getBounds(), juce::Rectangle<int> (0, 112, 1180, 648));

    auto& picker = shell->getUnitPicker();
    // The firmware text appears only after the shell's probe of the selected unit answers, so the
    // test waits for it.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.0.0"; }));
    EXPECT_TRUE (picker.isMultiMode());
    EXPECT_EQ (picker.getStatusText(), "CONNECTED");
    EXPECT_EQ (picker.getLedState(), 1);
    EXPECT_EQ (shell->getFirmwarePage().getUnitLabel(), "Zephra  #1");

    // The picker switches to the second unit, and the firmware page follows.
    const auto second = units->getUnits()[1]->getIdentifier();
    // onSelectUnit is the picker callback the shell handles; calling it with the second unit's
    // identifier switches units as a menu choice would.
    picker.onSelectUnit (second);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return shell->getFirmwarePage().getUnitLabel() == "Zephra  #2"; }));
    EXPECT_EQ (shell->getController().getSelectedInput(), second);

    // BACK returns to the tile screen and leaves the controller with no connected unit.
    shell->getBackButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return shell->getMode() == HVNShell::Mode::selection; }));
    EXPECT_TRUE (shell->getSelectionScreen().isVisible());
    EXPECT_FALSE ((bool) shell->getController().getDeviceState()["connected"]);
}

TEST_F (ShellWithUnits, UnitInUpdateModeOpensOnFirmwareWithConfigBlocked)
{
    // ulmira:dfu is plugged in update mode, so its model opens without the wavetable tab.
    start ("zephra,ulmira:dfu");
    openModel (*shell, "ulmira");
    hvntest::pumpFor (50);

    // Tab 1 is dropped, and tab 0 stays but blocked, so the firmware page (2) is current.
    EXPECT_EQ (shell->getTabs(), (std::vector<int>{ 0, 2 }));
    EXPECT_EQ (shell->getCurrentPage(), 2);
    EXPECT_TRUE (shell->getFirmwarePage().isVisible());
    EXPECT_TRUE (shell->isTabBlocked (0));
    EXPECT_FALSE (shell->isTabBlocked (2));
    EXPECT_EQ (shell->getUnitPicker().getStatusText(), "UPDATE MODE");
    EXPECT_EQ (shell->getUnitPicker().getStatusColour(), HVNPalette::amber);
    // In update mode no firmware version is shown.
    EXPECT_EQ (shell->getUnitPicker().getFirmwareText(), "");

    const auto config = shell->getTabBounds (0).getCentre();
    // Tab clicks go through the shell's own mouseUp at the tab's bounds.
    shell->mouseUp (mouseAt (*shell, config));
    EXPECT_EQ (shell->getCurrentPage(), 2) << "a blocked tab ignores clicks";
    // A single unit gets no slot number in the firmware page label.
    EXPECT_EQ (shell->getFirmwarePage().getUnitLabel(), "Ulmira");
}

TEST_F (ShellWithUnits, UnitEnteringUpdateModeMovesConfigToFirmware)
{
    // Starts with one Quorin, which opens on its config page (0), the Quorin-specific one rather
    // than the user config page.
    start ("quorin");
    openModel (*shell, "quorin");
    hvntest::pumpFor (50);
    EXPECT_EQ (shell->getCurrentPage(), 0);
    EXPECT_TRUE (shell->getQuorinConfigPage().isVisible());
    EXPECT_FALSE (shell->getUserConfigPage().isVisible());

    // The unit restarts into update mode: its normal port goes and the "_DFU" port comes.
    units->getUnits()[0]->unplug();
    SimulatedUnit::Options dfu;
    dfu.model = "quorin";
    dfu.updateMode = true;
    dfu.portNumber = 1;
    // A second unit made outside the environment, on the same bus, with identifier 7 and port 1.
    // The test unplugs it and pumps before it is destroyed at the end of scope.
    SimulatedUnit updating (units->getBus(), 7, dfu);
    updating.plug();

    // The shell must notice the model now being in update mode and move off the config page by
    // itself.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return shell->getCurrentPage() == 2; }, 3000));
    EXPECT_TRUE (shell->getFirmwarePage().isVisible());
    EXPECT_FALSE (shell->getQuorinConfigPage().isVisible());
    updating.unplug();
    hvntest::pumpFor (20);
}

TEST_F (ShellWithUnits, BusyLocksBackAndTabs)
{
    start ("zephra");
    openModel (*shell, "zephra");
    hvntest::pumpFor (50);
    ASSERT_EQ (shell->getCurrentPage(), 1);

    // Calling the firmware page's busy callback directly marks a transfer as running. While it
    // runs, BACK is disabled and tab clicks are ignored.
    shell->getFirmwarePage().onBusyChanged (true);
    EXPECT_FALSE (shell->getBackButton().isEnabled());
    shell->mouseUp (mouseAt (*shell, shell->getTabBounds (0).getCentre()));
    EXPECT_EQ (shell->getCurrentPage(), 1);

    shell->getFirmwarePage().onBusyChanged (false);
    EXPECT_TRUE (shell->getBackButton().isEnabled());
    // The same click works once busy is cleared, which shows the lock alone held page 1.
    shell->mouseUp (mouseAt (*shell, shell->getTabBounds (0).getCentre()));
    EXPECT_EQ (shell->getCurrentPage(), 0);
    EXPECT_TRUE (shell->getUserConfigPage().isVisible());
    EXPECT_EQ (shell->getFirmwarePage().getUnitLabel(), "Zephra") << "one unit: no slot number";
}

// Real clicks and keys through a window: a click on empty card space hands keyboard focus to no
// button, a page hidden by a tab switch gives its focus back to the shell (not to BACK, where
// Return would leave the model), and a ring shows only after navigating with the Tab key.
TEST_F (ShellWithUnits, ClicksLeaveNoFocusRingAndReturnStaysOnThePage)
{
    // The window must exist before the shell is added to its content, so this test builds the
    // pieces itself instead of calling start.
    units = makeUnits ("ulmira");
    uitest::DesktopWindow window (HVNShell::contentWidth, HVNShell::contentHeight);
    makeShell();
    window.content.addAndMakeVisible (*shell);
    hvntest::pumpFor (50);
    openModel (*shell, "ulmira");

    auto& back = shell->getBackButton();
    auto& firmware = shell->getFirmwarePage();
    auto& browse = firmware.getBrowseButton();
    // True when none of the three buttons a stray click or hidden page could leave focused holds
    // keyboard focus.
    auto noButtonFocused = [&]
    {
        return !back.hasKeyboardFocus (false) && !browse.hasKeyboardFocus (false) &&
               !firmware.getStartButton().hasKeyboardFocus (false);
    };

    // Clicks go through the real window, so JUCE's own focus handling runs rather than direct
    // handler calls.
    window.click (shell->getTabBounds (HVNShell::firmwarePageId).getCentre().toFloat());
    ASSERT_TRUE (firmware.isVisible());

    // Empty space of the file card, next to its heading.
    window.click ({ 600.0f, (float) firmware.getY() + 75.0f });
    EXPECT_TRUE (noButtonFocused());
    EXPECT_FALSE (HVNFocus::showsRing (browse));

    // Focus that BROWSE had goes back to the shell when the page is hidden.
    browse.grabKeyboardFocus();
    // BROWSE holds focus when its page is hidden by switching to the config tab.
    window.click (shell->getTabBounds (HVNShell::configPage).getCentre().toFloat());
    ASSERT_TRUE (shell->getUserConfigPage().isVisible());
    EXPECT_TRUE (noButtonFocused());

    // Focus is on the shell, not BACK, so Return must not leave the model.
    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    hvntest::pumpFor (30);
    EXPECT_EQ (shell->getMode(), HVNShell::Mode::modelPages) << "Return didn't press BACK";

    // The keyboard still reaches every button, and shows where it is.
    window.key (juce::KeyPress (juce::KeyPress::tabKey));
    // The Tab key must land on one of the shell's HVNButtons, which then shows a focus ring.
    auto* focused = dynamic_cast<HVNButton*> (juce::Component::getCurrentlyFocusedComponent());
    ASSERT_NE (focused, nullptr);
    EXPECT_TRUE (HVNFocus::showsRing (*focused));

    // Resets the shell before the window leaves scope, because the shell is a child of the
    // window's content.
    shell.reset();
}

// The WAVETABLE tab hands the keys to its page: zoom works at once, and Return still presses nothing.
TEST_F (ShellWithUnits, TheWavetableTabTakesTheKeysForItsPage)
{
    // Built like the focus test: window first, then shell, then added to the content.
    units = makeUnits ("zephra");
    uitest::DesktopWindow window (HVNShell::contentWidth, HVNShell::contentHeight);
    makeShell();
    window.content.addAndMakeVisible (*shell);
    hvntest::pumpFor (50);
    openModel (*shell, "zephra");

    auto& page = shell->getWavetablePage();
    window.click (shell->getTabBounds (HVNShell::wavetablePageId).getCentre().toFloat());
    ASSERT_TRUE (page.isShowing());
    // A click on the tab gives keyboard focus to the page or one of its children.
    EXPECT_TRUE (page.hasKeyboardFocus (true));

    // The view's span before zooming; a '+' key must shrink it at once, with no extra click on the
    // page.
    const auto spanBefore = page.getView().span();
    window.key (juce::KeyPress ('+', juce::ModifierKeys(), '+'));
    EXPECT_LT (page.getView().span(), spanBefore);

    window.key (juce::KeyPress (juce::KeyPress::returnKey));
    hvntest::pumpFor (30);
    // Return while the wavetable page has focus neither goes back nor hides the page.
    EXPECT_EQ (shell->getMode(), HVNShell::Mode::modelPages) << "Return didn't press BACK";
    EXPECT_TRUE (page.isShowing());

    // The shell goes before the window, as in the focus test.
    shell.reset();
}

TEST_F (ShellWithUnits, SilentUnitShowsNoAnswerOnTileHeaderAndFirmwarePage)
{
    // ":noreply" makes the unit ignore the firmware-version probe, so before any probe the tile
    // can only say CONNECTED.
    start ("zephra:noreply");
    EXPECT_EQ (tileFor ("zephra")->getStatusText(), "CONNECTED") << "not probed yet: nothing known";

    openModel (*shell, "zephra");
    auto& picker = shell->getUnitPicker();
    // The probe has to time out before NO ANSWER shows, hence the longer 5000 limit.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getStatusText() == "NO ANSWER"; }, 5000));
    EXPECT_EQ (picker.getStatusColour(), HVNPalette::amber);
    EXPECT_EQ (picker.getLedState(), 2);

    auto& firmware = shell->getFirmwarePage();
    EXPECT_EQ (firmware.getHintText(), FirmwarePage::noAnswerHintText);
    // Rows 2 and 3 of the device card hold the answer state and the version; a silent unit has no
    // known version.
    const auto rows = firmware.getDeviceCardRows();
    EXPECT_EQ (rows[2].value, "No answer");
    EXPECT_EQ (rows[2].colour, HVNPalette::amber);
    EXPECT_EQ (rows[3].value, "Unknown");
    EXPECT_TRUE (firmware.getHintBoxBounds().getBottom() <= firmware.getDeviceCardBounds().getBottom())
        << "the longer hint still fits its card: " << firmware.getHintBoxBounds().toString() << " in "
        << firmware.getDeviceCardBounds().toString();

    shell->getBackButton().triggerClick();
    auto* tile = tileFor ("zephra");
    // The tile learns the no-answer result only after BACK returns to the selection screen.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return tile->getStatusText() == "NO ANSWER"; }));
    EXPECT_EQ (tile->getStatusTextColour(), HVNPalette::amber);
    EXPECT_EQ (tile->getLed().getState(), LedIndicator::amber);
    EXPECT_TRUE (tile->getTooltip().contains ("no answer")) << tile->getTooltip();

    // Unplugged and plugged in again, the unit is a new unknown.
    units->getUnits()[0]->unplug();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return tile->getStatusText() == "NOT CONNECTED"; }, 2500));
    units->getUnits()[0]->plug();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return tile->getStatusText() == "CONNECTED"; }, 2500));
    EXPECT_EQ (tile->getStatusTextColour(), HVNPalette::ledGreen);
}

TEST_F (ShellWithUnits, TwoEqualUnitsShowTheirVersionsOnceProbed)
{
    // ":fw=1.4.2" gives the second unit its own version; the first reports 1.0.0.
    start ("zephra,zephra:fw=1.4.2");
    openModel (*shell, "zephra");
    auto& picker = shell->getUnitPicker();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.0.0"; }));

    picker.onSelectUnit (units->getUnits()[1]->getIdentifier());
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.4.2"; }));

    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    // With equal port names, the tooltip adds the version and port identifier of the selected
    // unit.
    EXPECT_EQ (picker.getTooltip(),
               "Zephra MIDI 1" + dot + "firmware v1.4.2" + dot + "port 131-0. Click to switch to another Zephra.");

    shell->getBackButton().triggerClick();
    auto* tile = tileFor ("zephra");
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return tile->getTooltip().contains ("1.4.2"); }));
    // Each line holds one unit: slot, port name, version, port. Versions appear only for units
    // already probed, hence the wait for 1.4.2.
    EXPECT_EQ (tile->getTooltip(), "#1  Zephra MIDI 1" + dot + "firmware v1.0.0" + dot +
                                       "port 129-0\n"
                                       "#2  Zephra MIDI 1" +
                                       dot + "firmware v1.4.2" + dot + "port 131-0");
}

// Names a unit through the shell's dialog the way the owner does: what the field holds, then SAVE
// or CANCEL. Returns what the field held when the dialog opened.
juce::String answerNameDialog (HVNShell& shell, const juce::String& text, bool save)
{
    // The shell holds at most one name dialog; nullptr means none is open.
    auto* dialog = shell.getNameDialog();

    if (dialog == nullptr)
    {
        // The recorded failure plus an empty return makes the caller's own comparison fail too.
        ADD_FAILURE() << "no name dialog open";
        return {};
    }

    EXPECT_TRUE (dialog->isVisible() && dialog->getParentComponent() != nullptr);
    const auto before = dialog->getField().getText();
    // true sends the change notification, so the dialog sees the text as if it were typed.
    dialog->getField().setText (text, true);
    (save ? dialog->getPrimaryButton() : dialog->getCancelButton()).triggerClick();
    // The dialog closes after the click, so the test pumps before checking it is gone.
    hvntest::pumpFor (50);
    EXPECT_EQ (shell.getNameDialog(), nullptr);
    return before;
}

// Returns the tile's position on the selection screen, or -1 if no tile has the id.
int tileIndex (HVNShell& shell, const juce::String& id)
{
    auto& screen = shell.getSelectionScreen();
    for (int i = 0; i < screen.getNumTiles(); ++i)
        if (screen.getTile (i).getId() == id)
            return i;
    return -1;
}

// Suffix expected at the end of menu items that open a dialog.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
// Separator expected between a slot number or model and a unit name.
const juce::String nameDot = juce::String::fromUTF8 (" \xc2\xb7 ");

TEST_F (ShellWithUnits, NameGivenFromTheTileMenuShowsEverywhereAndSurvivesARestart)
{
    // PrivateHome is created before the shell, so every read and write of UnitNames below uses the
    // store it sets up.
    hvntest::PrivateHome home;
    start ("zephra,quorin");
    auto& screen = shell->getSelectionScreen();
    const int zephra = tileIndex (*shell, "zephra");
    const auto unnamedTooltip = tileFor ("zephra")->getTooltip();

    // A model with no unit plugged offers the item, greyed.
    auto empty = screen.buildTileMenu (tileIndex (*shell, "ulmira"));
    juce::PopupMenu::MenuItemIterator emptyItems (empty);
    ASSERT_TRUE (emptyItems.next());
    EXPECT_EQ (emptyItems.getItem().text, "Name this unit" + ellipsis);
    EXPECT_FALSE (emptyItems.getItem().isEnabled);

    auto menu = screen.buildTileMenu (zephra);
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Name this unit" + ellipsis);
    EXPECT_TRUE (items.getItem().isEnabled);
    // One plugged unit gives exactly one item.
    EXPECT_FALSE (items.next());

    // Cancelling keeps nothing.
    screen.chooseFromTileMenu (zephra, 1);
    EXPECT_EQ (answerNameDialog (*shell, "Ignored", false), "");
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "");
    EXPECT_TRUE (UnitNames().getEntries().empty());

    screen.chooseFromTileMenu (zephra, 1);
    ASSERT_NE (shell->getNameDialog(), nullptr);
    // Sets text without notification just for the gallery snapshot. answerNameDialog then types
    // the real answer.
    shell->getNameDialog()->getField().setText ("Studio", false);
    EXPECT_TRUE (uitest::writeGalleryPng (shell->createComponentSnapshot (shell->getLocalBounds(), true, 1.0f),
                                          "screens/name-unit-dialog.png"));
    // Leading and trailing whitespace is trimmed before saving: "  Studio\t" is stored as
    // "Studio".
    answerNameDialog (*shell, "  Studio\t", true);
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "Studio");
    // A name is put in front of the unchanged tooltip, separated by two spaces.
    EXPECT_EQ (tileFor ("zephra")->getTooltip(), "Studio  " + unnamedTooltip);
    EXPECT_EQ (tileFor ("quorin")->getUnitLabel(), "") << "the name belongs to one model's unit";
    // A fresh UnitNames instance reads the store, so one entry shows the name was saved, with its
    // model.
    ASSERT_EQ (UnitNames().getEntries().size(), 1u);
    EXPECT_EQ (UnitNames().getEntries()[0].model, "zephra");
    EXPECT_EQ (UnitNames().getEntries()[0].name, "Studio");

    // A new program start reads the name back from the store.
    shell.reset();
    makeShell();
    hvntest::pumpFor (50);
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "Studio");
    EXPECT_TRUE (
        uitest::writeGalleryPng (shell->getSelectionScreen().createComponentSnapshot ({ 0, 0, 1180, 400 }, true, 1.0f),
                                 "screens/named-unit-tile.png"));

    openModel (*shell, "zephra");
    hvntest::pumpFor (50);
    auto& picker = shell->getUnitPicker();
    EXPECT_EQ (picker.getUnitText(), "Studio");
    // The header title joins model and name with the separator.
    EXPECT_EQ (shell->getTitleLabel().getText(), "Zephra" + nameDot + "Studio");

    // The picker's menu renames the unit; an empty name clears it and the old labels return.
    auto pickerMenu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator pickerItems (pickerMenu);
    ASSERT_TRUE (pickerItems.next());
    EXPECT_EQ (pickerItems.getItem().itemID, UnitPicker::nameItemId);
    EXPECT_EQ (pickerItems.getItem().text, "Name this unit" + ellipsis);

    picker.chooseFromMenu (UnitPicker::nameItemId);
    // The field opens holding "Studio". Saving an empty name deletes the entry instead of storing
    // an empty one.
    EXPECT_EQ (answerNameDialog (*shell, "", true), "Studio") << "the field starts with the current name";
    EXPECT_EQ (picker.getUnitText(), "");
    EXPECT_EQ (shell->getTitleLabel().getText(), "Zephra");
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "");
    // The tooltip may have gained a firmware version since, so only its start is compared.
    EXPECT_TRUE (tileFor ("zephra")->getTooltip().startsWith (unnamedTooltip)) << "the firmware probe may add to it";
    EXPECT_FALSE (tileFor ("zephra")->getTooltip().contains ("Studio"));
    EXPECT_TRUE (UnitNames().getEntries().empty());
}

TEST_F (ShellWithUnits, EachOfTwoUnitsIsNamedOnItsOwn)
{
    hvntest::PrivateHome home;
    // Two equal units give one item per slot in the tile menu.
    start ("zephra,zephra");
    auto& screen = shell->getSelectionScreen();
    const int zephra = tileIndex (*shell, "zephra");

    auto menu = screen.buildTileMenu (zephra);
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Name #1" + ellipsis);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "Name #2" + ellipsis);

    // Item id 2 names the second unit.
    screen.chooseFromTileMenu (zephra, 2);
    answerNameDialog (*shell, "Bass", true);
    // The tile label lists each unit by name or, if unnamed, by slot: #1 unnamed, #2 Bass gives
    // "#1 · Bass".
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "#1" + nameDot + "Bass");
    EXPECT_TRUE (tileFor ("zephra")->getTooltip().contains ("#2  Bass" + nameDot));

    auto renamed = screen.buildTileMenu (zephra);
    juce::PopupMenu::MenuItemIterator renamedItems (renamed);
    renamedItems.next();
    renamedItems.next();
    // A named unit's menu item shows its current name before the suffix.
    EXPECT_EQ (renamedItems.getItem().text, "Name #2" + nameDot + "Bass" + ellipsis);

    openModel (*shell, "zephra");
    hvntest::pumpFor (50);
    auto& picker = shell->getUnitPicker();
    // The selected unit #1 has no name, so the picker shows its slot number.
    EXPECT_EQ (picker.getUnitText(), "#1");

    auto pickerMenu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator pickerItems (pickerMenu);
    ASSERT_TRUE (pickerItems.next());
    EXPECT_TRUE (pickerItems.getItem().text.startsWith ("#1  CONNECTED"));
    ASSERT_TRUE (pickerItems.next());
    // In the picker menu a named unit's name takes the place of its slot number.
    EXPECT_TRUE (pickerItems.getItem().text.startsWith ("Bass  CONNECTED"));

    // Item id 2 selects the second unit, and the picker follows once the shell has switched.
    picker.chooseFromMenu (2);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getUnitText() == "Bass"; }, 3000));

    // Naming from the picker names the selected unit, not the first one.
    picker.chooseFromMenu (UnitPicker::nameItemId);
    // Naming from the picker targets the selected unit, so the field opens with "Bass".
    EXPECT_EQ (answerNameDialog (*shell, "Lead", true), "Bass");
    EXPECT_EQ (picker.getUnitText(), "Lead");
    EXPECT_EQ (tileFor ("zephra")->getUnitLabel(), "#1" + nameDot + "Lead");
}

TEST (ShellTabs, FollowTheFixedOrderWhateverTheEntries)
{
    // Builds a PageEntry that uses the id in both its first and fourth fields.
    auto page = [] (const char* id) { return PageEntry{ id, "", "", id }; };

    struct Case
    {
        std::vector<PageEntry> pages;
        std::vector<int> tabs;
    };

    // The cases show the fixed numbering: userconfig is 0, waveform is 1 and firmware is 2. The
    // list is sorted whatever the order of the entries, and empty in gives empty out.
    const Case cases[] = {
        { { page ("firmware"), page ("userconfig"), page ("waveform") }, { 0, 1, 2 } },
        { { page ("firmware"), page ("waveform") }, { 1, 2 } },
        { { page ("userconfig") }, { 0 } },
        { {}, {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (HVNShell::tabsForPages (c.pages), c.tabs);
}

// A UnitPicker with no shell; each test sets its state directly.
struct PickerFixture : public ::testing::Test
{
    // Makes a zephra entry whose input is "in<slot>" and output "out<slot>". Selection strings
    // such as "in1" refer to the input.
    static UnitEntry unit (int slot, const juce::String& name)
    {
        return { "zephra", name, "in" + juce::String (slot), "out" + juce::String (slot), slot };
    }

    UnitPicker picker;
};

TEST_F (PickerFixture, StatusLedAndTooltipFollowTheSelection)
{
    struct Case
    {
        std::vector<UnitEntry> units;
        juce::String selected;
        bool connected;
        juce::String status;
        int led;
        juce::String tooltip;
    };

    // LED states: 0 no device, 1 connected, 2 update mode, 3 disconnected. A selection that is not
    // among the units while not connected means DISCONNECTED, while an empty selection means NO
    // DEVICE, even when units exist.
    const Case cases[] = {
        { { unit (1, "Zephra MIDI 1") }, "in1", true, "CONNECTED", 1, "Zephra MIDI 1" },
        { { unit (1, "Zephra_DFU MIDI 1") }, "in1", true, "UPDATE MODE", 2, "Zephra_DFU MIDI 1" },
        { {}, "", false, "NO DEVICE", 0, "Connect a Zephra via USB" },
        { {}, "in1", false, "DISCONNECTED", 3, "The unit was unplugged. Plug it in again." },
        { { unit (2, "Zephra MIDI 2"), unit (3, "Zephra MIDI 3") },
          "in1",
          false,
          "DISCONNECTED",
          3,
          "The unit was unplugged. Click to choose another Zephra." },
        { { unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") },
          "",
          false,
          "NO DEVICE",
          0,
          "Connect a Zephra via USB" },
        { { unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") },
          "in2",
          true,
          "CONNECTED",
          1,
          "Zephra MIDI 2. Click to switch to another Zephra." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status + " / " + c.tooltip);
        // "Zephra" is the model's display name used in the hint texts.
        picker.setUnits (c.units, c.selected, c.connected, "Zephra");
        EXPECT_EQ (picker.getStatusText(), c.status);
        EXPECT_EQ (picker.getLedState(), c.led);
        EXPECT_EQ (picker.getTooltip(), c.tooltip);
        // Several units to switch between, or one plugged unit to name, make a menu to click for.
        EXPECT_EQ (picker.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor),
                   c.units.size() >= 2 || (c.connected && !c.units.empty()));
    }

    // The status colour follows the same three states: green, soft error, secondary text.
    picker.setUnits ({ unit (1, "Zephra MIDI 1") }, "in1", true, "Zephra");
    EXPECT_EQ (picker.getStatusColour(), HVNPalette::ledGreen);
    picker.setUnits ({}, "in1", false, "Zephra");
    EXPECT_EQ (picker.getStatusColour(), HVNPalette::errorSoft);
    picker.setUnits ({}, "", false, "Zephra");
    EXPECT_EQ (picker.getStatusColour(), HVNPalette::textSecondary);
}

TEST_F (PickerFixture, FirmwareTextOnlyForAKnownVersionOfARunningUnit)
{
    picker.setUnits ({ unit (1, "Zephra MIDI 1") }, "in1", true, "Zephra");

    // An identified unit with no version string reads "No version"; a silent unit shows no
    // firmware text.
    picker.setFirmwareInfo (FirmwareStatus::identified, "1.4.2");
    EXPECT_EQ (picker.getFirmwareText(), "FIRMWARE v1.4.2");
    picker.setFirmwareInfo (FirmwareStatus::identified, "");
    EXPECT_EQ (picker.getFirmwareText(), "FIRMWARE No version");
    picker.setFirmwareInfo (FirmwareStatus::noAnswer, "");
    EXPECT_EQ (picker.getFirmwareText(), "");

    // A "_DFU" port name puts the unit in update mode, which hides even a known version.
    picker.setUnits ({ unit (1, "Zephra_DFU MIDI 1") }, "in1", true, "Zephra");
    picker.setFirmwareInfo (FirmwareStatus::identified, "1.4.2");
    EXPECT_EQ (picker.getFirmwareText(), "") << "update mode hides the version";

    // The ideal width grows by the firmware area.
    picker.setUnits ({ unit (1, "Zephra MIDI 1") }, "in1", true, "Zephra");
    picker.setFirmwareInfo (FirmwareStatus::unprobed, "");
    const int bare = picker.getIdealWidth();
    picker.setFirmwareInfo (FirmwareStatus::identified, "1.4.2");
    // Showing a version widens the ideal width by more than 60 over the bare picker.
    EXPECT_GT (picker.getIdealWidth(), bare + 60);
}

// A unit that never answered the firmware-version probe is not shown as healthy: amber
// "NO ANSWER" with an amber LED, in the header and for its menu entry, and a tooltip that says
// what to try.
TEST_F (PickerFixture, UnitWithoutAnAnswerSaysSo)
{
    picker.setUnits ({ unit (1, "Zephra MIDI 1") }, "in1", true, "Zephra");
    picker.setFirmwareInfo (FirmwareStatus::noAnswer, "");
    EXPECT_EQ (picker.getStatusText(), "NO ANSWER");
    EXPECT_EQ (picker.getStatusColour(), HVNPalette::amber);
    EXPECT_EQ (picker.getLedState(), 2);
    EXPECT_EQ (picker.getFirmwareText(), "");
    EXPECT_EQ (picker.getTooltip(), "Zephra MIDI 1. It didn't answer: plug it in again, or update its firmware.");

    // A later identified answer clears the NO ANSWER state.
    picker.setFirmwareInfo (FirmwareStatus::identified, "1.0.0");
    EXPECT_EQ (picker.getStatusText(), "CONNECTED");
    EXPECT_EQ (picker.getLedState(), 1);

    // Two units, the other one known to be silent.
    picker.setUnits ({ unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") }, "in1", true, "Zephra");
    // Firmware info is keyed by each unit's input identifier; a unit absent from the map counts as
    // unprobed.
    picker.setUnitFirmware (
        { { "in1", { FirmwareStatus::identified, "1.0.0" } }, { "in2", { FirmwareStatus::noAnswer, {} } } });
    auto menu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_FALSE (it.getItem().text.contains ("NO ANSWER"));
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().text.startsWith ("#2  NO ANSWER")) << it.getItem().text;
    // The silent unit's menu entry is coloured amber like its header status.
    EXPECT_EQ (it.getItem().colour, HVNPalette::amber);
}

// Two units with the same port name: the menu, the tooltip and the tiles add what tells them
// apart, the firmware version and the port's identifier.
TEST_F (PickerFixture, EqualUnitsAreToldApartByVersionAndPort)
{
    const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    // Both units share one port name, so their identifiers are what tells them apart.
    picker.setUnits ({ unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 1") }, "in2", true, "Zephra");
    picker.setUnitFirmware (
        { { "in1", { FirmwareStatus::identified, "1.0.0" } }, { "in2", { FirmwareStatus::identified, "1.4.2" } } });

    auto menu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "#1  CONNECTED" + dot + "v1.0.0" + dot + "port in1");
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "#2  CONNECTED" + dot + "v1.4.2" + dot + "port in2");
    EXPECT_EQ (picker.getTooltip(),
               "Zephra MIDI 1" + dot + "firmware v1.4.2" + dot + "port in2. Click to switch to another Zephra.");

    // Different names need no port; a unit not probed yet shows no version.
    picker.setUnits ({ unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") }, "in1", true, "Zephra");
    // in2 is absent from the map and so shows no version part. in1 is identified with an empty
    // version, which reads "no version".
    picker.setUnitFirmware ({ { "in1", { FirmwareStatus::identified, "" } } });
    menu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator names (menu);
    ASSERT_TRUE (names.next());
    EXPECT_EQ (names.getItem().text, "#1  CONNECTED" + dot + "no version");
    ASSERT_TRUE (names.next());
    EXPECT_EQ (names.getItem().text, "#2  CONNECTED");
}

TEST_F (PickerFixture, MenuRefusesOtherUnitsWhileBusy)
{
    bool busy = true;
    // isBusy is asked each time a tooltip or menu is built, so flipping the flag changes the next
    // menu without calling setUnits again.
    picker.isBusy = [&] { return busy; };
    picker.setUnits ({ unit (1, "Zephra MIDI 1"), unit (2, "Zephra_DFU MIDI 2") }, "in1", true, "Zephra");

    EXPECT_EQ (picker.getTooltip(), "Wait for the transfer to finish before switching units");

    auto menu = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "#1  CONNECTED");
    EXPECT_TRUE (it.getItem().isTicked);
    // The selected unit stays enabled while busy; only switching to another unit is refused.
    EXPECT_TRUE (it.getItem().isEnabled);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "#2  UPDATE MODE");
    EXPECT_FALSE (it.getItem().isTicked);
    EXPECT_FALSE (it.getItem().isEnabled);
    // An update-mode unit's entry is amber whether or not it is enabled.
    EXPECT_EQ (it.getItem().colour, HVNPalette::amber);

    busy = false;
    auto idle = picker.buildMenu();
    juce::PopupMenu::MenuItemIterator it2 (idle);
    it2.next();
    it2.next();
    // Once idle, the second unit can be chosen again.
    EXPECT_TRUE (it2.getItem().isEnabled);
}

TEST_F (PickerFixture, NameStandsBeforeTheStatusAndInTheMenu)
{
    struct Case
    {
        const char* what;
        std::vector<UnitEntry> units;
        bool connected;
        std::map<juce::String, juce::String> names;
        juce::String unitText;
        bool offersNaming;
    };

    const std::vector<Case> cases{
        { "one unit, unnamed", { unit (1, "Zephra MIDI 1") }, true, {}, "", true },
        { "one unit, named", { unit (1, "Zephra MIDI 1") }, true, { { "in1", "Studio" } }, "Studio", true },
        { "two units, selected unnamed",
          { unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") },
          true,
          { { "in2", "Bass" } },
          "#1",
          true },
        { "two units, selected named",
          { unit (1, "Zephra MIDI 1"), unit (2, "Zephra MIDI 2") },
          true,
          { { "in1", "Studio" } },
          "Studio",
          true },
        { "unplugged", { unit (1, "Zephra MIDI 1") }, false, { { "in1", "Studio" } }, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // "in1" is always selected, so names given to other inputs must not show.
        picker.setUnits (c.units, "in1", c.connected, "Zephra");
        picker.setUnitNames (c.names);
        EXPECT_EQ (picker.getUnitText(), c.unitText);

        juce::String asked;
        // onNameUnit receives the selected unit's input when the name item is chosen.
        picker.onNameUnit = [&] (const juce::String& input) { asked = input; };
        auto menu = picker.buildMenu();
        bool offered = false;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            offered = offered || it.getItem().itemID == UnitPicker::nameItemId;

        EXPECT_EQ (offered, c.offersNaming);

        // The picker asks the header for room for the name.
        const auto width = picker.getIdealWidth();
        // Clearing the names shows the width the name took. It is wider only when the selected,
        // plugged unit has a name.
        picker.setUnitNames ({});
        if (c.connected && c.names.count ("in1") > 0)
            EXPECT_GT (width, picker.getIdealWidth());
        else
            EXPECT_EQ (width, picker.getIdealWidth());
        picker.chooseFromMenu (UnitPicker::nameItemId);
        // When naming is not offered, choosing the item asks for nothing and asked stays empty.
        EXPECT_EQ (asked, c.offersNaming ? "in1" : "");
    }
}

TEST (AboutBox, OpensOnceAndClosesWithItsOwner)
{
    juce::Component parent;
    parent.setSize (200, 200);

    // The box is owned by parent, and getOpenAboutBox returns the one open box or nullptr.
    showAboutBox (&parent);
    auto* first = getOpenAboutBox();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "About Halvane Tool");
    // Fixed content size of 440 by 385.
    EXPECT_EQ (first->getContentComponent()->getWidth(), 440);
    EXPECT_EQ (first->getContentComponent()->getHeight(), 385);

    showAboutBox (&parent);
    EXPECT_EQ (getOpenAboutBox(), first) << "a second request brings the open box forward";

    // Escape presses the close button, which deletes the box.
    static_cast<juce::Component*> (first)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (hvntest::pumpUntil ([] { return getOpenAboutBox() == nullptr; }));

    showAboutBox (&parent);
    EXPECT_NE (getOpenAboutBox(), nullptr);
    // closeAboutBox closes at once, with no pump needed.
    closeAboutBox();
    EXPECT_EQ (getOpenAboutBox(), nullptr);
}

TEST (AboutBox, ClosedBeforeTheMainWindowGoes)
{
    {
        // A full main window on a fresh virtual bus, scoped so its destructor runs before the last
        // check.
        HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(),
                                                   std::make_shared<VirtualMidiBus>());
        // Reaches the window's menu model through its menu bar to choose an item as a user would.
        auto* menu = dynamic_cast<HalvaneToolApplication::MainWindow::MainMenu*> (
            dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent())->getModel());
        // Item 1 of top menu 0 opens the about box.
        menu->menuItemSelected (1, 0);
        EXPECT_NE (getOpenAboutBox(), nullptr);
    }

    // Destroying the main window must also close the about box it owns.
    EXPECT_EQ (getOpenAboutBox(), nullptr);
}
} // namespace
