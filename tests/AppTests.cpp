#include "TestUtil.h"

#include "app/Application.h"
#include "sim/VirtualMidiBus.h"
#include "app/DisplayScale.h"
#include "app/Settings.h"
#include "shell/HVNShell.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct ScaleCase
{
    float width, height;
    std::optional<float> expected;
};

TEST (DisplayScale, FollowsTheSmallerRatioInWholeHundredths)
{
    const ScaleCase cases[] = {
        { 1366.0f, 720.0f, 0.85f },    // height limits: 672 / 790
        { 1920.0f, 1040.0f, {} },      // large enough: unchanged
        { 800.0f, 400.0f, 0.5f },      // would be 0.44: floored at 0.5
        { 1196.0f, 838.0f, {} },       // exactly the reference plus frame
        { 1195.0f, 838.0f, 0.99f },    // one pixel narrower
        { 1196.0f, 837.0f, 0.99f },    // one pixel lower
        { 5000.0f, 3000.0f, {} },      // never above 1
        { 1000.0f, 5000.0f, 0.83f },   // width limits: 984 / 1180
        { 100.0f, 100.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto scale = initialScaleForUserArea (c.width, c.height);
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
    void SetUp() override
    {
        oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        ::setenv ("HOME", home.dir.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override { ::setenv ("HOME", oldHome.toRawUTF8(), 1); }

    juce::File settingsFile() const
    {
        return home.dir.getChildFile (".config/Halvane/Halvane_Config_Tool.settings");
    }

    hvntest::TempFolder home;
    juce::String oldHome;
};

TEST_F (SettingsTest, MissingFileGivesDefaultsAndWriteCreatesIt)
{
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_EQ (readSetting ("wavetable.filePool", "none"), "none");

    writeSetting ("wavetable.filePool", "/a.wav\n/b.wav");
    EXPECT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (readSetting ("wavetable.filePool", {}), "/a.wav\n/b.wav");
    EXPECT_TRUE (settingsFile().loadFileAsString().contains ("<PROPERTIES>"));
}

TEST_F (SettingsTest, WritingOneKeyKeepsTheOthers)
{
    writeSetting ("lastFolder.audio", "/tmp");
    writeSetting ("lastFolder.firmware.zephra", "/usr");
    writeSetting ("lastFolder.audio", "/var");

    EXPECT_EQ (readSetting ("lastFolder.audio", {}), "/var");
    EXPECT_EQ (readSetting ("lastFolder.firmware.zephra", {}), "/usr");
}

TEST_F (SettingsTest, LastFolderRules)
{
    const auto docs = home.dir.getChildFile ("docs");
    const auto firmware = home.dir.getChildFile ("fw");
    docs.createDirectory();
    firmware.createDirectory();
    const auto file = docs.getChildFile ("take.wav");
    file.replaceWithText ("x");

    EXPECT_EQ (getLastFolder ("audio"), home.dir) << "nothing remembered: home";

    setLastFolder ("audio", file);
    EXPECT_EQ (getLastFolder ("audio"), docs) << "a chosen file remembers its folder";

    setLastFolder ("audio", firmware);
    EXPECT_EQ (getLastFolder ("audio"), firmware) << "a chosen folder remembers itself";

    setLastFolder ("audio", juce::File());
    EXPECT_EQ (getLastFolder ("audio"), firmware) << "a cancelled dialog changes nothing";

    setLastFolder ("firmware.zephra", file);
    setLastFolder ("firmware.quorin", firmware);
    EXPECT_EQ (getLastFolder ("firmware.zephra"), docs);
    EXPECT_EQ (getLastFolder ("firmware.quorin"), firmware);

    writeSetting ("lastFolder.wavetable-set", "relative/path");
    EXPECT_EQ (getLastFolder ("wavetable-set"), home.dir) << "relative paths are ignored";

    firmware.deleteRecursively();
    EXPECT_EQ (getLastFolder ("firmware.quorin"), home.dir) << "a deleted folder is not offered";
}

TEST (Shell, OverlayIsGrainUnderAVignette)
{
    const auto overlay = HVNShell::buildOverlay (1180, 760);
    ASSERT_EQ (overlay.getWidth(), 1180);
    ASSERT_EQ (overlay.getHeight(), 760);

    // The centre carries only the faint grain; the corners darken towards black at 30 %.
    EXPECT_LT (overlay.getPixelAt (590, 380).getAlpha(), 12);
    EXPECT_GT (overlay.getPixelAt (0, 0).getAlpha(), 70);
    EXPECT_GT (overlay.getPixelAt (1179, 759).getAlpha(), 60);

    // The grain is fixed: the same every time it is built.
    const auto again = HVNShell::buildOverlay (1180, 760);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (overlay.getPixelAt (i * 23, i * 15).getARGB(), again.getPixelAt (i * 23, i * 15).getARGB());
}

TEST (MainWindow, OpensFixedSizeWithHelpMenuAndShell)
{
    HalvaneToolApplication::MainWindow window (HalvaneToolApplication::windowTitle(), std::make_shared<VirtualMidiBus>());

    EXPECT_EQ (window.getName(), "Halvane Tool");
    EXPECT_FALSE (window.isResizable());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);

    auto* shell = dynamic_cast<HVNShell*> (window.getContentComponent());
    ASSERT_NE (shell, nullptr);
    EXPECT_EQ (shell->getWidth(), 1180);
    EXPECT_EQ (shell->getHeight(), 760);
    EXPECT_EQ (window.getMenuBarComponent()->getHeight(), 30);
    EXPECT_EQ (window.getWidth(), 1180);
    EXPECT_EQ (window.getHeight(), 790);

    auto* menu = dynamic_cast<HalvaneToolApplication::MainWindow::MainMenu*> (
        dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent())->getModel());
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (menu->getMenuBarNames(), juce::StringArray ("Help"));

    const auto popup = menu->getMenuForIndex (0, "Help");
    juce::PopupMenu::MenuItemIterator it (popup);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, 1);
    EXPECT_EQ (it.getItem().text, "About Halvane Tool");
    EXPECT_FALSE (it.next());

    int aboutCalls = 0;
    menu->onAbout = [&] { ++aboutCalls; };
    menu->menuItemSelected (2, 0);
    menu->menuItemSelected (1, 0);
    EXPECT_EQ (aboutCalls, 1);
}
} // namespace
