/*
 * Tests the application layer around the shell: the initial display scale, the settings file, the
 * main window and its menus, screenshots of the screens, key routing while a dialog is open, and a
 * file given on the command line. SettingsTest runs each settings test against a private home
 * folder, and the settings functions read and write that folder's file. Screens builds the
 * transport from the HVN_SIMULATED_UNITS variable and a window driven by a test clock, then
 * renders the window into the gallery. FileArgumentTest builds a shell over simulated units. Each
 * of its tests first calls inspectFileArgument to classify the arguments, then openFileArgument to
 * act on the result.
 */
#include "CliTestUtil.h"
#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "app/Application.h"
#include "app/DisplayScale.h"
#include "app/FileArgument.h"
#include "device/DemoFirmware.h"
#include "device/FirmwareFile.h"
#include "settings/Settings.h"
#include "shell/HVNShell.h"
#include "sim/DefaultTransport.h"
#include "sim/VirtualMidiBus.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
struct ScaleCase
{
    // The user area in pixels, as passed to initialScaleForUserArea.
    float width, height;
    // No value where the function is expected to return none, meaning the window keeps its full
    // size.
    std::optional<float> expected;
};

TEST (DisplayScale, FollowsTheSmallerRatioInWholeHundredths)
{
    // The reference is the 1180 x 790 window, and the frame is the 16 x 48 pixels that separate a
    // case from it. So 1366 x 720 gives 1350/1180 and 672/790 = 0.8506, and the smaller ratio
    // floors to 0.85. For 1195 x 838, 1179/1180 = 0.9992 floors to 0.99 rather than rounding back
    // up to 1.
    const ScaleCase cases[] = {
        { 1366.0f, 720.0f, 0.85f },  // height limits: 672 / 790
        { 1920.0f, 1040.0f, {} },    // large enough: unchanged
        { 800.0f, 400.0f, 0.5f },    // would be 0.44: floored at 0.5
        { 1196.0f, 838.0f, {} },     // exactly the reference plus frame
        { 1195.0f, 838.0f, 0.99f },  // one pixel narrower
        { 1196.0f, 837.0f, 0.99f },  // one pixel lower
        { 5000.0f, 3000.0f, {} },    // never above 1
        { 1000.0f, 5000.0f, 0.83f }, // width limits: 984 / 1180
        { 100.0f, 100.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto scale = initialScaleForUserArea (c.width, c.height);
        // Checked as an ASSERT so that *scale below is only read when both sides hold a value.
        ASSERT_EQ (scale.has_value(), c.expected.has_value());

        if (c.expected)
        {
            EXPECT_FLOAT_EQ (*scale, *c.expected);
        }
    }
}

// Points the settings file at a private home folder for the test's lifetime.
class SettingsTest : public ::testing::Test
{
protected:
    // The settings file the settings functions use, under the private home folder that this
    // fixture provides.
    juce::File settingsFile() const { return home.dir.getChildFile (".config/Halvane/Halvane_Config_Tool.settings"); }

    hvntest::PrivateHome home;
};

TEST_F (SettingsTest, MissingFileGivesDefaultsAndWriteCreatesIt)
{
    EXPECT_FALSE (settingsFile().exists());
    // With no file on disk, the default passed in comes back and the read creates nothing.
    EXPECT_EQ (readSetting ("wavetable.filePool", "none"), "none");

    writeSetting ("wavetable.filePool", "/a.wav\n/b.wav");
    EXPECT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (readSetting ("wavetable.filePool", {}), "/a.wav\n/b.wav");
    // The root element is the one the framework's PropertiesFile writes, so either of them can
    // read the file.
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("<PROPERTIES>"));
}

TEST_F (SettingsTest, WritingOneKeyKeepsTheOthers)
{
    writeSetting ("lastFolder.audio", "/tmp");
    writeSetting ("lastFolder.firmware.zephra", "/usr");
    // The third write replaces the first key's value, and the second key must survive both
    // rewrites.
    writeSetting ("lastFolder.audio", "/var");

    EXPECT_EQ (readSetting ("lastFolder.audio", {}), "/var");
    EXPECT_EQ (readSetting ("lastFolder.firmware.zephra", {}), "/usr");
}

// Values with every character the file's layout escapes, and values that are XML themselves,
// read back as written, and as the framework's own reader reads them.
TEST_F (SettingsTest, EveryValueReadsBackAsWritten)
{
    // The character reference must stay literal text rather than turning into a newline. The empty
    // value must read back as empty, not as the default "none".
    const juce::StringArray values{ "plain",
                                    "a & b < c > d \"quoted\" 'single'",
                                    "/a.wav\n/b.wav\r\n\t/c.wav",
                                    juce::String::fromUTF8 (
                                        "/M\xc3\xbcll/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x8e\xb5.wav"),
                                    "&#10; written as text",
                                    "<a x=\"1\"><b>text &amp; more</b><c/></a>",
                                    "" };

    for (int i = 0; i < values.size(); ++i)
        ASSERT_TRUE (writeSetting ("key" + juce::String (i), values[i]));

    // A PropertiesFile on the same options reads the file independently, which shows that what is
    // written is in the framework's layout.
    juce::PropertiesFile framework (settingsFileOptions());

    for (int i = 0; i < values.size(); ++i)
    {
        SCOPED_TRACE (values[i]);
        EXPECT_EQ (readSetting ("key" + juce::String (i), "none"), values[i]);
        EXPECT_EQ (framework.getValue ("key" + juce::String (i), "none"), values[i]);
    }
}

TEST_F (SettingsTest, LastFolderRules)
{
    const auto docs = home.dir.getChildFile ("docs");
    const auto firmware = home.dir.getChildFile ("fw");
    docs.createDirectory();
    firmware.createDirectory();
    const auto file = docs.getChildFile ("take.wav");
    file.replaceWithText ("x");

    // With nothing stored, the home folder is offered.
    EXPECT_EQ (getLastFolder ("audio"), home.dir) << "nothing remembered: home";

    setLastFolder ("audio", file);
    EXPECT_EQ (getLastFolder ("audio"), docs) << "a chosen file remembers its folder";

    setLastFolder ("audio", firmware);
    EXPECT_EQ (getLastFolder ("audio"), firmware) << "a chosen folder remembers itself";

    // An empty File is what a dismissed chooser hands over, and it must not overwrite the stored
    // folder.
    setLastFolder ("audio", juce::File());
    EXPECT_EQ (getLastFolder ("audio"), firmware) << "a cancelled dialog changes nothing";

    setLastFolder ("firmware.zephra", file);
    setLastFolder ("firmware.quorin", firmware);
    EXPECT_EQ (getLastFolder ("firmware.zephra"), docs);
    EXPECT_EQ (getLastFolder ("firmware.quorin"), firmware);

    // Written directly, so that getLastFolder's own check of the stored path is what is tested.
    writeSetting ("lastFolder.wavetable-set", "relative/path");
    EXPECT_EQ (getLastFolder ("wavetable-set"), home.dir) << "relative paths are ignored";

    // The stored path stays in the file, but a folder that no longer exists falls back to home.
    firmware.deleteRecursively();
    EXPECT_EQ (getLastFolder ("firmware.quorin"), home.dir) << "a deleted folder is not offered";
}

TEST (Shell, OverlayIsGrainUnderAVignette)
{
    // Built at the shell's size, so it covers the whole page.
    const auto overlay = HVNShell::buildOverlay (1180, 760);
    ASSERT_EQ (overlay.getWidth(), 1180);
    ASSERT_EQ (overlay.getHeight(), 760);

    // The centre carries only the faint grain; the corners darken towards black at 30 %.
    EXPECT_LT (overlay.getPixelAt (590, 380).getAlpha(), 12);
    EXPECT_GT (overlay.getPixelAt (0, 0).getAlpha(), 70);
    EXPECT_GT (overlay.getPixelAt (1179, 759).getAlpha(), 60);

    // The grain is fixed: the same every time it is built.
    const auto again = HVNShell::buildOverlay (1180, 760);
    // Fifty points on a diagonal in steps of 23 x 15 stay inside the image: the last one is (1127,
    // 735).
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (overlay.getPixelAt (i * 23, i * 15).getARGB(), again.getPixelAt (i * 23, i * 15).getARGB());
}

TEST (Version, HalvaneCliShowsTheVersionTheAboutBoxShows)
{
    // Runs the command-line program as a separate process and collects its exit code and output.
    const auto run = hvntest::runCli ({ "--version" });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "halvane-cli " + juce::String (AppInfo::version) + "\n");
    // Requires a version of three dot-separated parts.
    EXPECT_TRUE (juce::String (AppInfo::version).matchesWildcard ("*.*.*", false)) << AppInfo::version;
}

TEST (MainWindow, OpensFixedSizeWithHelpMenuAndShell)
{
    // A virtual MIDI bus stands in for hardware, so the window opens with no ports.
    HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(),
                                               std::make_shared<VirtualMidiBus>());

    EXPECT_EQ (window.getName(), "Halvane Tool");
    EXPECT_FALSE (window.isResizable());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    // With a fixed size the window must offer no maximise button.
    EXPECT_EQ (window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);

    auto* shell = dynamic_cast<HVNShell*> (window.getContentComponent());
    ASSERT_NE (shell, nullptr);
    EXPECT_EQ (shell->getWidth(), 1180);
    EXPECT_EQ (shell->getHeight(), 760);
    EXPECT_EQ (window.getMenuBarComponent()->getHeight(), 30);
    EXPECT_EQ (window.getWidth(), 1180);
    // The 760-pixel shell plus the 30-pixel menu bar.
    EXPECT_EQ (window.getHeight(), 790);

    auto* menu = dynamic_cast<HalvaneToolApplication::MainWindow::MainMenu*> (
        dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent())->getModel());
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getMenuBarNames(), juce::StringArray ("Edit", "Help"));

    // Index 1 is the second menu name, "Help".
    const auto popup = menu->getMenuForIndex (1, "Help");
    juce::PopupMenu::MenuItemIterator it (popup);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, 1);
    EXPECT_EQ (it.getItem().text, "About Halvane Tool");
    EXPECT_FALSE (it.next());

    int aboutCalls = 0;
    menu->onAbout = [&] { ++aboutCalls; };
    // Item 2 is not About, so only the selection of item 1 reaches onAbout.
    menu->menuItemSelected (2, 0);
    menu->menuItemSelected (1, 0);
    EXPECT_EQ (aboutCalls, 1);
}

TEST (MainWindow, TitleNamesTheSetAndMarksUnsavedChanges)
{
    hvntest::TempFolder temp;
    HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(),
                                               std::make_shared<VirtualMidiBus>());
    auto& page = dynamic_cast<HVNShell*> (window.getContentComponent())->getWavetablePage();
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    // The title changes through the message loop, so it is awaited for up to 3000 ms rather than
    // checked at once.
    auto titleBecomes = [&window] (const juce::String& title)
    { return hvntest::pumpUntil ([&] { return window.getName() == title; }, 3000); };

    // Copying A1 onto A2 is an edit: the set is marked unsaved with "*" and, never saved yet, is
    // called "Untitled set".
    page.moveSlot (0, 0, 0, 1, false);
    EXPECT_TRUE (titleBecomes ("*Untitled set" + dash + "Halvane Tool")) << window.getName();

    // Saving names the set after the file, without its extension, and clears the mark.
    ASSERT_TRUE (page.saveSetTo (temp.dir.getChildFile ("Bells.hvnwt")));
    EXPECT_TRUE (titleBecomes ("Bells" + dash + "Halvane Tool")) << window.getName();

    // The bank count is flipped, so it always differs from the saved value and marks the set
    // changed again.
    page.getModel().setBankCount (page.getModel().getBankCount() == 1 ? 2 : 1);
    EXPECT_TRUE (titleBecomes ("*Bells" + dash + "Halvane Tool")) << window.getName();
}

TEST (MainWindow, ScreenshotsOfTheEditMenuAndTheTitleWithUnsavedChanges)
{
    HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(),
                                               std::make_shared<VirtualMidiBus>());
    // The framework's own title bar, so that the picture shows the title.
    window.setUsingNativeTitleBar (false);
    auto& page = dynamic_cast<HVNShell*> (window.getContentComponent())->getWavetablePage();
    // The last argument true makes this a move rather than a copy, and the undo item names both
    // slots as slotName writes them: banks from 1, waves from 0.
    page.moveSlot (1, 1, 2, 0, true);
    ASSERT_TRUE (hvntest::pumpUntil ([&window] { return window.getName().startsWith ("*Untitled set"); }, 3000));

    auto* menuBar = dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent());
    auto* menu = dynamic_cast<HalvaneToolApplication::MainWindow::MainMenu*> (menuBar->getModel());
    auto edit = menu->getMenuForIndex (0, "Edit");
    juce::PopupMenu::MenuItemIterator it (edit);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Undo Move B2" + juce::String::fromUTF8 (" \xc2\xb7 ") + "W1 to B3" +
                                      juce::String::fromUTF8 (" \xc2\xb7 ") + "W0");
    EXPECT_TRUE (it.getItem().isEnabled);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Redo");
    // Nothing has been undone, so there is nothing to redo.
    EXPECT_FALSE (it.getItem().isEnabled);

    // The UPLOAD ALL question, ticked while it is on; choosing it turns it off and on.
    const auto askItem = [&menu]
    {
        const auto editMenu = menu->getMenuForIndex (0, "Edit");
        juce::PopupMenu::MenuItemIterator items (editMenu);

        while (items.next())
            if (items.getItem().text == "Ask Before UPLOAD ALL Replaces Tables Made Elsewhere")
                return std::make_pair (items.getItem().itemID, items.getItem().isTicked);

        return std::make_pair (0, false);
    };
    // Starts from on, so the two toggles below are checked from a known state whatever an earlier
    // run left stored.
    setAskBeforeReplacingUnitTables (true);
    const auto [askId, ticked] = askItem();
    ASSERT_NE (askId, 0);
    EXPECT_TRUE (ticked);
    menu->menuItemSelected (askId, 0);
    EXPECT_FALSE (askBeforeReplacingUnitTables());
    EXPECT_FALSE (askItem().second);
    menu->menuItemSelected (askId, 0);
    EXPECT_TRUE (askBeforeReplacingUnitTables());

    auto shot = uitest::render (window, juce::Colours::black);
    EXPECT_TRUE (uitest::writeGalleryPng (shot, "main-window-unsaved-title.png"));

    // The Edit menu open under its name, drawn over the window.
    const auto before = juce::Desktop::getInstance().getNumComponents();
    edit.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
        menuBar->getScreenBounds().withWidth (60).withHeight (menuBar->getHeight())));
    // The menu's window comes up in real time (the display has to map it), not on the test's clock.
    const auto shown = [&] { return juce::Desktop::getInstance().getNumComponents() > before; };

    // Waits in 20 ms runs of the dispatch loop, for up to 5000 ms in all.
    for (int waited = 0; !shown() && waited < 5000; waited += 20)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    ASSERT_TRUE (shown());
    // The newest desktop component is taken to be the menu's window.
    auto* popup = juce::Desktop::getInstance().getComponent (juce::Desktop::getInstance().getNumComponents() - 1);
    const auto popupImage = popup->createComponentSnapshot (popup->getLocalBounds());
    {
        juce::Graphics g (shot);
        // The menu's screen position relative to the window's, so it is pasted where it shows.
        const auto at = popup->getScreenPosition() - window.getScreenPosition();
        g.drawImageAt (popupImage, at.x, at.y);
    }
    EXPECT_TRUE (uitest::writeGalleryPng (shot, "main-window-edit-menu.png"));
    // Closes the menu and lets its window go before the test's own window is destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    hvntest::pumpFor (50);
}

// The main window's screens with simulated units, rendered into build/gallery/screens to look at
// (and to copy into docs/ when they change). Each render is checked only for its size.
class Screens : public ::testing::Test
{
protected:
    // The variable is only set while makeDefaultTransport runs, so no later transport sees it. The
    // cast then checks that the simulated units were chosen.
    void open (const char* units)
    {
        ::setenv ("HVN_SIMULATED_UNITS", units, 1);
        transport = makeDefaultTransport();
        ::unsetenv ("HVN_SIMULATED_UNITS");
        auto* simulated = dynamic_cast<SimulatedEnvironment*> (transport.get());
        ASSERT_NE (simulated, nullptr);
        window = std::make_unique<HalvaneToolApplication::MainWindow> (HalvaneToolApplication::windowTitle(), transport,
                                                                       time.driving (simulated->getBus()));
        hvntest::pumpFor (100);
    }

    HVNShell& shell() { return *dynamic_cast<HVNShell*> (window->getContentComponent()); }

    void openModel (const char* id)
    {
        // The definition is dereferenced unchecked, so the id must name a known model.
        shell().openUnit (*shell().getController().findDefinition (id));
        hvntest::pumpFor (100);
    }

    // The window, with any open pop-up menu pasted where it shows on the screen.
    void save (const juce::String& name, juce::Rectangle<int> crop = {})
    {
        // Captured at scale 1.0, so the image has the window's logical size of 1180 x 790 whatever
        // the display's scale.
        auto image = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);
        auto& desktop = juce::Desktop::getInstance();

        // Every other visible top-level component, such as an open pop-up menu, is drawn over the
        // window at its on-screen offset.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != window.get() && c->isVisible())
            {
                juce::Graphics g (image);
                const auto at = c->getScreenPosition() - window->getScreenPosition();
                g.drawImageAt (c->createComponentSnapshot (c->getLocalBounds(), true, 1.0f), at.x, at.y);
            }

        EXPECT_EQ (image.getWidth(), 1180);
        EXPECT_EQ (image.getHeight(), 790);

        // Cropping happens after the size check, which always applies to the whole window.
        if (!crop.isEmpty())
            image = image.getClippedImage (crop);

        EXPECT_TRUE (uitest::writeGalleryPng (image, "screens/" + name));
    }

    void TearDown() override
    {
        // Open menus are dismissed before the window goes, and the short pump lets pending
        // messages run before the next test.
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        hvntest::pumpFor (20);
    }

    hvntest::TestClock time;
    std::shared_ptr<MidiTransport> transport; // outlives the window, so its units can be driven to the end
    std::unique_ptr<HalvaneToolApplication::MainWindow> window;
};

TEST_F (Screens, ZephraSettingsWithUnsavedChanges)
{
    open ("zephra");
    openModel ("zephra");
    shell().showPage (HVNShell::configPage);
    auto& page = shell().getUserConfigPage();
    // The page must first report that it is in sync, so that the slider change below is what makes
    // the settings unsaved.
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return page.getStatusText() == "In sync with device"; }, 3000));
    page.getSlopeSlider().setValue (1.0482, juce::sendNotificationSync);
    hvntest::pumpFor (50);
    save ("zephra-config.png");
}

TEST_F (Screens, SilentUnitOnTheFirmwarePage)
{
    // A Zephra unit that never replies, so the picker ends up showing NO ANSWER; up to 5000 ms are
    // allowed for it.
    open ("zephra:noreply");
    openModel ("zephra");
    shell().showPage (HVNShell::firmwarePageId);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return shell().getUnitPicker().getStatusText() == "NO ANSWER"; }, 5000));
    hvntest::pumpFor (50);
    save ("no-answer.png");

    shell().getBackButton().triggerClick();
    hvntest::pumpFor (100);
    // Back on the selection screen, only the top 420 pixels, where the unit's tile is, are kept.
    save ("no-answer-tile.png", { 0, 0, 1180, 420 });
}

TEST_F (Screens, TwoEqualUnitsInThePickerMenu)
{
    // Two Zephra units: the first reports the default firmware 1.0.0, the second 1.4.2.
    open ("zephra,zephra:fw=1.4.2");
    openModel ("zephra");
    auto& picker = shell().getUnitPicker();
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.0.0"; }, 3000));
    // Selecting the second unit and then the first again leaves the first selected after both have
    // answered, so the menu shows both units known.
    picker.onSelectUnit (shell().getController().getUnits()[1].inputIdentifier);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.4.2"; }, 3000));
    picker.onSelectUnit (shell().getController().getUnits()[0].inputIdentifier);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return picker.getFirmwareText() == "FIRMWARE v1.0.0"; }, 3000));
    hvntest::pumpFor (50);

    // The centre of the picker with its first 40 pixels left out, where a click opens the menu.
    const auto pill = picker.getLocalBounds().withTrimmedLeft (40).getCentre();
    // A mouse-up made by hand at that point opens the menu as a click would.
    picker.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pill.toFloat(), {}, 1.0f, 0.0f,
                                      0.0f, 0.0f, 0.0f, &picker, &picker, juce::Time(), pill.toFloat(), juce::Time(), 1,
                                      false));
    save ("unit-picker-menu.png", { 0, 0, 700, 300 });
}

// The window hands the page's command keys to the page wherever the focus is. While one of the
// page's dialogs is open they must wait: the question is about the slots as they are. Once it
// closes, all of the page's keys (the editor's zoom too) reach the page again without a click.
class WavetableWindowKeys : public Screens
{
};

TEST_F (WavetableWindowKeys, CommandKeysWaitWhileADialogIsOpenAndThePageHasTheKeysAfterIt)
{
    open ("zephra");
    openModel ("zephra");
    shell().showPage (HVNShell::wavetablePageId);
    auto& page = shell().getWavetablePage();
    page.setUseNativeChooser (false);
    hvntest::pumpFor (50);
    auto& peer = *window->getPeer();
    auto press = [&peer] (const juce::KeyPress& key)
    {
        peer.handleKeyPress (key);
        hvntest::pumpFor (30);
    };

    // One step to undo: A1 copied onto A2.
    page.moveSlot (0, 0, 0, 1, false);
    ASSERT_TRUE (page.getEdits().canUndo());
    // A2's revision after the copy. Any undo that got through would change it.
    const auto copied = page.getModel().slot (0, 1).revision;

    // Opens the move dialog for A3 to A4 and leaves it waiting for an answer.
    page.askMoveSlot (0, 2, 0, 3);
    hvntest::pumpFor (30);
    ASSERT_NE (page.getMoveDialog(), nullptr);

    // For each key: the copy is neither undone nor saved, no set chooser opens, no file work
    // starts, and the dialog stays open and unanswered.
    for (const auto& key : { WavetablePage::undoKey, WavetablePage::saveKey, WavetablePage::openKey })
    {
        SCOPED_TRACE (key.getTextDescription().toStdString());
        press (key);
        EXPECT_EQ (page.getModel().slot (0, 1).revision, copied);
        EXPECT_TRUE (page.getEdits().canUndo());
        EXPECT_EQ (page.getSetChooser(), nullptr);
        EXPECT_FALSE (page.isFileBusy());
        ASSERT_NE (page.getMoveDialog(), nullptr);
        EXPECT_FALSE (page.getMoveDialog()->isFinished());
    }

    // Escape answers the dialog. It is removed through the message loop, so its disappearance is
    // awaited.
    press (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (hvntest::pumpUntil ([&page] { return page.getMoveDialog() == nullptr; }, 3000));

    const auto spanBefore = page.getView().span();
    // The editor's zoom key now reaches the page and halves the visible span, within 1 %.
    press (juce::KeyPress ('+', {}, '+'));
    EXPECT_NEAR (page.getView().span(), spanBefore * 0.5, spanBefore * 0.01);

    // Undo now gets through: A2 takes a new revision and the only undo step is used up.
    press (WavetablePage::undoKey);
    EXPECT_NE (page.getModel().slot (0, 1).revision, copied);
    EXPECT_FALSE (page.getEdits().canUndo());
}
} // namespace

// A settings file damaged at its tail, nested past reason or larger than any settings file reads
// as defaults; the next write keeps it aside under a dated name, says so once, and starts afresh.
TEST_F (SettingsTest, DamagedFileIsKeptAsideOnceAndReplaced)
{
    struct Case
    {
        const char* what;
        juce::String content;
    };

    const juce::String good{ "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                             "  <VALUE name=\"lastFolder.audio\" val=\"/music\"/>\n"
                             "  <VALUE name=\"wavetable.filePool\" val=\"/a.wav&#10;/b.wav\"/>\n</PROPERTIES>\n" };

    // In turn: the good file with its last 20 characters cut off, nesting 60,000 deep, a root
    // other than PROPERTIES, a character reference that never ends, and a value of 5 << 20 =
    // 5,242,880 characters.
    const std::vector<Case> cases{
        { "an unfinished element at the tail", good.dropLastCharacters (20) },
        { "60,000 nested elements", "<PROPERTIES>" + juce::String::repeatedString ("<a>", 60000) +
                                        juce::String::repeatedString ("</a>", 60000) + "</PROPERTIES>" },
        { "another program's file", "<CONFIG><VALUE name=\"lastFolder.audio\" val=\"/x\"/></CONFIG>" },
        { "a character reference cut off at the end", "<PROPERTIES><VALUE name=\"a\" val=\"&#x19" },
        { "more than any settings file holds",
          "<PROPERTIES><VALUE name=\"x\" val=\"" + juce::String::repeatedString ("x", 5 << 20) + "\"/></PROPERTIES>" },
    };

    juce::StringArray notices;
    setSettingsNoticeHandler ([&notices] (const juce::String& text) { notices.add (text); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        notices.clear();
        // Each case starts from a fresh folder holding only the damaged file, so exactly one
        // kept-aside copy can be counted.
        settingsFile().getParentDirectory().deleteRecursively();
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithText (c.content));
        const auto damaged = settingsFile().loadFileAsString();

        // Reading sees only defaults and sends no notice; the first write is what keeps the file
        // aside.
        EXPECT_EQ (readSetting ("lastFolder.audio", "none"), "none");
        EXPECT_TRUE (notices.isEmpty()) << "reading alone changes nothing";

        // Two writes, of which the first replaces the damaged file and the second must neither
        // keep anything aside nor send a second notice. Both values must then read back.
        EXPECT_TRUE (writeSetting ("lastFolder.firmware.zephra", "/fw"));
        EXPECT_TRUE (writeSetting ("lastFolder.audio", "/new"));
        EXPECT_EQ (readSetting ("lastFolder.firmware.zephra", {}), "/fw");
        EXPECT_EQ (readSetting ("lastFolder.audio", {}), "/new");

        // The kept copy carries the settings file's name plus a "damaged-" suffix. The notice must
        // name it.
        const auto kept = settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                              "Halvane_Config_Tool.settings.damaged-*");
        ASSERT_EQ (kept.size(), 1);
        EXPECT_EQ (kept[0].loadFileAsString(), damaged) << "the damaged file is kept whole";
        ASSERT_EQ (notices.size(), 1);
        EXPECT_TRUE (notices[0].contains (kept[0].getFileName())) << notices[0];
    }

    // What the settings fuzzer found: texts the framework's XML parser reads past the end of, or
    // never returns from.
    for (const auto& found : juce::File (HVN_TEST_DATA_DIR)
                                 .getChildFile ("settings")
                                 .findChildFiles (juce::File::findFiles, false, "*.settings"))
    {
        SCOPED_TRACE (found.getFileName());
        ASSERT_TRUE (found.copyFileTo (settingsFile()));
        EXPECT_EQ (readSetting ("lastFolder.audio", "none"), "none");
    }

    setSettingsNoticeHandler (nullptr);

    // A sound file written before by the framework still reads.
    ASSERT_TRUE (settingsFile().replaceWithText (good));
    EXPECT_EQ (readSetting ("wavetable.filePool", {}), "/a.wav\n/b.wav");
    EXPECT_TRUE (writeSetting ("lastFolder.wavetable-set", "/sets"));
    EXPECT_EQ (readSetting ("lastFolder.audio", {}), "/music");
    juce::PropertiesFile framework (settingsFileOptions());
    EXPECT_EQ (framework.getValue ("wavetable.filePool"), "/a.wav\n/b.wav") << "the framework reads what is written";
    EXPECT_EQ (framework.getValue ("lastFolder.wavetable-set"), "/sets");
}

// Two programs writing at the same time: each write takes the file's lock, reads what is on
// disk and adds its own key, so neither loses what the other wrote.
TEST_F (SettingsTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    // Each of two forked children writes 50 keys of its own, so any key missing afterwards was
    // lost to the other process.
    constexpr int writes = 50;
    std::vector<pid_t> children;

    for (int process = 0; process < 2; ++process)
    {
        const auto child = ::fork();

        if (child == 0)
        {
            // A write that waited too long for the other process keeps its value in memory; the
            // save as the process closes must then bring every one of them to disk.
            for (int i = 0; i < writes; ++i)
                writeSetting ("p" + juce::String (process) + ".k" + juce::String (i), juce::String (i));

            ::_exit (saveUnsavedSettings() ? 0 : 1);
        }

        children.push_back (child);
    }

    for (auto child : children)
    {
        int status = 0;
        // Each child must be reaped and must have exited with 0.
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "everything was saved by the end";
    }

    int lost = 0;

    // Every key is read back with "lost" as the default, so each missing key adds one.
    for (int process = 0; process < 2; ++process)
        for (int i = 0; i < writes; ++i)
            lost += readSetting ("p" + juce::String (process) + ".k" + juce::String (i), "lost") == "lost" ? 1 : 0;

    EXPECT_EQ (lost, 0) << "of " << 2 * writes << " keys";
}

// A settings file that can't be written: the first failed write says why, once; the program goes
// on with the values in memory, and the first write that goes through again saves them all.
TEST_F (SettingsTest, AFailedWriteIsSaidOnceAndTheValuesStayInMemory)
{
    const auto folder = settingsFile().getParentDirectory();

    struct Case
    {
        const char* what;
        std::function<void()> breakIt;
        juce::String reason;
        bool asOrdinaryUser = false;
    };

    // The four ways to break the path. Each comes with the reason the notice must give.
    const std::vector<Case> cases{
        { "the folder is a file",
          [&]
          {
              ASSERT_TRUE (folder.getParentDirectory().createDirectory());
              ASSERT_TRUE (folder.replaceWithText ("not a folder"));
          },
          "a part of the path is not a folder" },
        { "the folder is a dangling link",
          [&]
          {
              ASSERT_TRUE (folder.getParentDirectory().createDirectory());
              ASSERT_EQ (::symlink ("/no/such/folder", folder.getFullPathName().toRawUTF8()), 0);
          },
          "the folder " + folder.getFullPathName() + " does not exist" },
        { "the file is a link into a missing folder",
          [&]
          {
              ASSERT_TRUE (folder.createDirectory());
              ASSERT_EQ (::symlink ("/no/such/folder/x.settings", settingsFile().getFullPathName().toRawUTF8()), 0);
          },
          "the folder /no/such/folder does not exist" },
        { "the folder is read-only",
          [&]
          {
              ASSERT_TRUE (folder.createDirectory());
              ASSERT_TRUE (
                  settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"kept\" val=\"yes\"/></PROPERTIES>"));
              ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
              // Only the settings folder is read-only. Home stays writable, so the failure comes
              // from the folder itself.
              ASSERT_EQ (::chmod (home.dir.getFullPathName().toRawUTF8(), 0755), 0);
          },
          "permission denied", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteRecursively();
        folder.deleteFile();
        c.breakIt();

        // Both writes fail, yet both values read back from memory, and only one notice is sent,
        // for the first failure.
        auto run = [&]
        {
            juce::StringArray notices;
            setSettingsNoticeHandler ([&notices] (const juce::String& text) { notices.add (text); });
            juce::StringArray seen;
            seen.add (writeSetting ("lastFolder.audio", "/a") ? "written" : "failed");
            seen.add (writeSetting ("lastFolder.firmware.zephra", "/b") ? "written" : "failed");
            seen.add (readSetting ("lastFolder.audio", {}));
            seen.add (readSetting ("lastFolder.firmware.zephra", {}));
            seen.add (juce::String (notices.size()) + " notice");
            seen.addArray (notices);
            setSettingsNoticeHandler (nullptr);
            return seen.joinIntoString ("|");
        };

        // When running as root, the read-only case runs through hvntest::asOrdinaryUser, and its
        // result comes back as this string.
        const auto seen = c.asOrdinaryUser && ::geteuid() == 0 ? hvntest::asOrdinaryUser (run) : run();
        EXPECT_EQ (seen, "failed|failed|/a|/b|1 notice|Couldn't write Halvane_Config_Tool.settings: " + c.reason +
                             ". Settings changed now are kept until Halvane Tool closes.");

        if (c.asOrdinaryUser && ::geteuid() == 0)
            continue; // the values were kept by the ordinary user's process, which has ended

        // Mended, the next write saves what was kept in memory as well.
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        folder.deleteFile();
        ASSERT_TRUE (folder.createDirectory());
        settingsFile().deleteFile();
        EXPECT_TRUE (writeSetting ("lastFolder.wavetable-set", "/c"));
        const auto onDisk = settingsFile().loadFileAsString();
        EXPECT_TRUE (onDisk.contains ("/a") && onDisk.contains ("/b") && onDisk.contains ("/c")) << onDisk;
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (SettingsTest, TheWindowSaysOnceThatADamagedFileWasKeptAside)
{
    HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(),
                                               std::make_shared<VirtualMidiBus>());
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    // The root element is never closed, so this file counts as damaged.
    ASSERT_TRUE (settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"a\" val=\"b\"/>"));

    // The notice may be attached to the content's parent or to the content itself, so both are
    // searched.
    auto findNotice = [&window]() -> HVNDialog*
    {
        for (auto* c : window.getContentComponent()->getParentComponent()->getChildren())
            if (auto* d = dynamic_cast<HVNDialog*> (c))
                return d;

        for (auto* c : window.getContentComponent()->getChildren())
            if (auto* d = dynamic_cast<HVNDialog*> (c))
                return d;

        return nullptr;
    };

    // The first write keeps the damaged file aside and raises the notice, which the window shows
    // through the message loop.
    writeSetting ("lastFolder.audio", "/x");
    writeSetting ("lastFolder.audio", "/y");
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return findNotice() != nullptr; }));
    hvntest::pumpFor (100);

    auto* notice = findNotice();
    ASSERT_NE (notice, nullptr);
    EXPECT_TRUE (notice->isVisible());

    // Confirming closes the notice; its removal is awaited.
    notice->finish (HVNDialog::confirm);
    ASSERT_TRUE (hvntest::pumpUntil ([&] { return findNotice() == nullptr; }));
}

//==============================================================================
// A file the program is started with, as a file manager's "Open with" passes it.
namespace
{
juce::File writeFirmwareFor (const juce::File& folder, const juce::String& name, const juce::String& model)
{
    auto file = folder.getChildFile (name);
    // A demo firmware file for the given model, at version 1.4.0.
    EXPECT_TRUE (hvntest::writeDemoFirmware (file, model, "1.4.0", 4));
    return file;
}

juce::File writeTwoBankSet (const juce::File& folder, const juce::String& name)
{
    // A default set with two banks. The shell's model starts with 4, so opening this set shows in
    // the bank count.
    WavetableSet set;
    set.bankCount = 2;
    auto file = folder.getChildFile (name);
    EXPECT_EQ (writeWavetableSet (set, file), "");
    return file;
}

class FileArgumentTest : public ::testing::Test
{
protected:
    // Simulated units from a list like the one HVN_SIMULATED_UNITS takes, and a shell built
    // straight over them without a main window, driven by the test clock.
    HVNShell& startShell (const juce::String& unitList)
    {
        units = std::make_shared<SimulatedEnvironment> (parseSimulatedUnits (unitList), juce::File());
        shell = std::make_unique<HVNShell> (units, time.driving (units->getBus()));
        hvntest::pumpFor (50);
        return *shell;
    }

    // Relative arguments are resolved against the temporary folder, as against the folder the
    // program was started in.
    FileArgument inspect (const juce::StringArray& arguments) { return inspectFileArgument (arguments, files.dir); }

    void TearDown() override { shell.reset(); }

    hvntest::TempFolder files;
    hvntest::TestClock time;
    std::shared_ptr<SimulatedEnvironment> units;
    std::unique_ptr<HVNShell> shell;
};

TEST_F (FileArgumentTest, SetFileAsksOpenSetAndChangesNothingUntilReplace)
{
    auto& s = startShell ("zephra");
    writeTwoBankSet (files.dir, "Strings.hvnwt");

    // A path relative to the folder the program was started in.
    const auto argument = inspect ({ "Strings.hvnwt" });
    ASSERT_EQ (argument.kind, FileArgument::wavetableSet) << argument.problem;
    EXPECT_EQ (argument.file, files.dir.getChildFile ("Strings.hvnwt"));

    auto& page = s.getWavetablePage();
    ASSERT_EQ (page.getModel().getBankCount(), 4);

    for (const bool replace : { false, true })
    {
        SCOPED_TRACE (replace ? "REPLACE" : "CANCEL");
        openFileArgument (s, argument);

        EXPECT_EQ (s.getMode(), HVNShell::Mode::modelPages);
        EXPECT_EQ (s.getTitleLabel().getText(), "Zephra");
        EXPECT_EQ (s.getCurrentPage(), (int) HVNShell::wavetablePageId);
        EXPECT_TRUE (page.isVisible());

        auto* dialog = page.getOpenSetDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getTitle(), "OPEN SET");
        EXPECT_TRUE (dialog->getMessage().contains ("Strings.hvnwt")) << dialog->getMessage();

        // The question alone changes no slot.
        hvntest::pumpFor (100);
        EXPECT_EQ (page.getModel().getBankCount(), 4);

        dialog->finish (replace ? HVNDialog::confirm : HVNDialog::cancel);
        EXPECT_TRUE (hvntest::pumpUntil ([&] { return page.getOpenSetDialog() == nullptr && !page.isFileBusy(); }));
        // The model only changes once the dialog's answer has been handled and the file work is
        // done.
        EXPECT_EQ (page.getModel().getBankCount(), replace ? 2 : 4);
    }

    EXPECT_EQ (page.getStatusText(), "Opened Strings.hvnwt");
}

TEST_F (FileArgumentTest, UlmiraFirmwareFileIsChosenOnTheUlmirasFirmwarePage)
{
    auto& s = startShell ("ulmira,zephra");
    const auto file = writeFirmwareFor (files.dir, "ulmira 1.4.0.hvnfw", "ulmira");

    // As a file manager may pass it: a file URL, spaces and all.
    const auto argument = inspect ({ juce::URL (file).toString (false) });
    ASSERT_EQ (argument.kind, FileArgument::firmware) << argument.problem;
    EXPECT_EQ (argument.modelId, "ulmira");

    openFileArgument (s, argument);

    EXPECT_EQ (s.getMode(), HVNShell::Mode::modelPages);
    EXPECT_EQ (s.getTitleLabel().getText(), "Ulmira");
    EXPECT_EQ (s.getCurrentPage(), (int) HVNShell::firmwarePageId);

    auto& page = s.getFirmwarePage();
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (page.getChosenFile(), file);
    EXPECT_EQ (page.getFileLabel().getText(), "ulmira 1.4.0.hvnfw");
    EXPECT_TRUE (page.isFileValid());

    // Chosen, not flashed: the update waits for START UPDATE and its confirmation.
    hvntest::pumpFor (300);
    EXPECT_FALSE (page.isBusy());
    EXPECT_FALSE (s.getController().isBusy());
    EXPECT_FALSE (page.isResultShown());
}

// The program's argument arrives as bytes, checked once: UTF-8 names in any script open their
// file, directly or as a file manager's URL; bytes that are no UTF-8 are explained, never read in
// another encoding.
TEST_F (FileArgumentTest, NamesInAnyScriptOpenAndBytesThatAreNotUtf8AreExplained)
{
    // Five UTF-8 file names in different scripts, each given as raw bytes.
    const char* const names[] = { "M\xc3\xbcll.hvnwt", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba.hvnwt",
                                  "\xe9\x9f\xb3\xe8\x89\xb2.hvnwt", "\xf0\x9f\x8e\xbb take.hvnwt",
                                  "\xd8\xb5\xd9\x88\xd8\xaa.hvnwt" };

    for (const auto* bytes : names)
    {
        SCOPED_TRACE (bytes);
        const auto file = writeTwoBankSet (files.dir, juce::String::fromUTF8 (bytes));

        // The argc/argv overload receives the bytes exactly as the program would.
        const char* argv[] = { bytes };
        auto argument = inspectFileArgument (1, argv, files.dir);
        ASSERT_EQ (argument.kind, FileArgument::wavetableSet) << argument.problem;
        EXPECT_EQ (argument.file, file);

        // A URL escapes the name's bytes.
        const auto url = juce::URL (file).toString (false);
        // The non-ASCII bytes must appear percent-escaped, so the URL path is exercised.
        ASSERT_TRUE (url.contains ("%")) << url;
        const char* asUrl[] = { url.toRawUTF8() };
        argument = inspectFileArgument (1, asUrl, files.dir);
        ASSERT_EQ (argument.kind, FileArgument::wavetableSet) << argument.problem;
        EXPECT_EQ (argument.file, file);
    }

    // Latin-1 (a file of that name exists in UTF-8), a lone continuation byte, an escaped one.
    const juce::String problem{ " is not valid UTF-8, the encoding of file names here, so it can't be opened. Rename "
                                "the file and open it again." };
    // A Latin-1 name whose UTF-8 spelling exists as a file from the loop above, a stray
    // continuation byte, and a file URL escaping that same Latin-1 byte.
    const char* latin1[] = { "M\xfcll.hvnwt" };
    const char* stray[] = { "\x80.hvnwt" };
    const auto escaped = "file://" + files.dir.getFullPathName() + "/M%FCll.hvnwt";
    const char* url[] = { escaped.toRawUTF8() };

    // The URL case passes an empty string, which every problem contains. Its shown name is checked
    // after the loop.
    for (const auto& [argv, shown] :
         { std::pair (latin1, "M\\xFCll.hvnwt"), std::pair (stray, "\\x80.hvnwt"), std::pair (url, "") })
    {
        const auto argument = inspectFileArgument (1, argv, files.dir);
        ASSERT_EQ (argument.kind, FileArgument::unusable);
        EXPECT_TRUE (argument.problem.endsWith (problem)) << argument.problem;
        EXPECT_TRUE (argument.problem.contains (shown)) << argument.problem;
    }

    // A percent-escaped byte is shown, once unescaped, as the same \xFC as the raw one.
    EXPECT_TRUE (inspectFileArgument (1, url, files.dir).problem.contains ("M\\xFCll.hvnwt"));
}

TEST_F (FileArgumentTest, UnusableArgumentsExplainThemselvesOverTheSelectionScreen)
{
    auto& s = startShell ("zephra,ulmira");

    // Each file fails a different check: text after a firmware-like start, a firmware cut 40 bytes
    // short, text after an archive-like start, a file of another kind, a folder with the set's
    // extension, and two good sets for the two-argument case.
    const auto damagedFirmware = files.dir.getChildFile ("broken.hvnfw");
    ASSERT_TRUE (damagedFirmware.replaceWithText ("HVNFW but nothing after it"));
    auto truncated = writeFirmwareFor (files.dir, "cut.hvnfw", "ulmira");
    {
        juce::MemoryBlock data;
        ASSERT_TRUE (truncated.loadFileAsData (data));
        ASSERT_TRUE (truncated.replaceWithData (data.getData(), data.getSize() - 40));
    }
    ASSERT_TRUE (files.dir.getChildFile ("broken.hvnwt").replaceWithText ("PK this is not an archive"));
    ASSERT_TRUE (files.dir.getChildFile ("song.wav").replaceWithText ("RIFF"));
    files.dir.getChildFile ("folder.hvnwt").createDirectory();
    writeTwoBankSet (files.dir, "a.hvnwt");
    writeTwoBankSet (files.dir, "b.hvnwt");

    struct Case
    {
        juce::StringArray arguments;
        juce::String problem;
    };

    const Case cases[] = {
        { { "broken.hvnfw" }, "broken.hvnfw is not a valid firmware file: it isn't a firmware file." },
        { { "cut.hvnfw" }, "cut.hvnfw is not a valid firmware file: it is damaged." },
        { { "broken.hvnwt" }, "broken.hvnwt is not a wavetable set." },
        { { "song.wav" }, "song.wav is neither a wavetable set (.hvnwt) nor a firmware file (.hvnfw)." },
        { { "missing.hvnfw" }, "There is no file " + files.dir.getChildFile ("missing.hvnfw").getFullPathName() + "." },
        { { "folder.hvnwt" }, files.dir.getChildFile ("folder.hvnwt").getFullPathName() + " is a folder, not a file." },
        { { "a.hvnwt", "b.hvnwt" }, "Halvane Tool opens one file at a time, not 2." },
    };

    auto& page = s.getWavetablePage();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto argument = inspect (c.arguments);
        ASSERT_EQ (argument.kind, FileArgument::unusable);
        EXPECT_EQ (argument.problem, c.problem);

        // An unusable argument leaves the shell on the selection screen, with a notice whose
        // message is the problem text.
        openFileArgument (s, argument);
        EXPECT_EQ (s.getMode(), HVNShell::Mode::selection);
        EXPECT_TRUE (s.getSelectionScreen().isVisible());

        auto* notice = s.getNotice();
        ASSERT_NE (notice, nullptr);
        EXPECT_EQ (notice->getTitle(), "CAN'T OPEN FILE");
        EXPECT_EQ (notice->getMessage(), c.problem);
        EXPECT_NE (notice->getParentComponent(), nullptr);
        EXPECT_TRUE (notice->isVisible());

        // Each notice is confirmed and its removal awaited before the next case.
        notice->finish (HVNDialog::confirm);
        EXPECT_TRUE (hvntest::pumpUntil ([&] { return s.getNotice() == nullptr; }));
    }

    // Nothing was opened or chosen on the way.
    EXPECT_EQ (page.getOpenSetDialog(), nullptr);
    EXPECT_EQ (page.getModel().getBankCount(), 4);
    EXPECT_EQ (s.getFirmwarePage().getChosenFile(), juce::File());

    // No arguments at all gives none, not an unusable result.
    EXPECT_EQ (inspect ({}).kind, FileArgument::none);
}
} // namespace
