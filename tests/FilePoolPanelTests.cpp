/*
 * Tests for FilePoolPanel, a list of audio file paths stored as one newline-joined setting. The
 * tests drive it in two ways: through its drop, add, chooser and list callbacks called directly,
 * and through synthetic mouse events sent to a window on the desktop. The FilePool fixture builds
 * the panel on its own and calls makePanel again to read the stored list the way a restart would.
 * FilePoolOnPage checks the panel inside WavetablePage, where a row dragged onto a slot, or
 * double-clicked, opens the import dialog. Any test that shows a window ends the drag-image
 * animations and closes the window before its panel is destroyed.
 */
#include "AudioTestUtil.h"
#include "DeviceTestSupport.h"
#include "TestUtil.h"
#include "UiTestUtil.h"

#include "pages/FilePoolPanel.h"
#include "pages/WavetablePage.h"
#include "settings/Settings.h"
#include "ui/HVNPalette.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace
{
// A drag that ends fades its image out on the desktop; the test waits for that to finish, so no
// window outlives the display when the test program quits.
void endDragImageFades()
{
    // Passing true jumps each animation to its end at once, so the fading image is finished now
    // instead of on a later timer; draining messages then runs whatever that posted.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
    hvntest::drainMessages();
}

// The panel inside a top-level window that can carry drags, as the wavetable page does.
struct Host : public juce::Component, public juce::DragAndDropContainer
{
    void paint (juce::Graphics& g) override { g.fillAll (HVNPalette::panel); }
};

// Each test gets a new panel, a temporary folder with an "audio" subfolder for generated WAV
// files, and its own clock for synthetic mouse events.
class FilePool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The panel is built with this manager, so formats are registered here, before any test
        // calls makePanel.
        formats.registerBasicFormats();
        audioDir = files.dir.getChildFile ("audio");
        audioDir.createDirectory();
    }

    void TearDown() override
    {
        // The order matters: animations end first, then the host releases the panel as a child,
        // and only then is the panel itself deleted.
        endDragImageFades();
        closeHost();
        panel.reset();
    }

    FilePoolPanel& makePanel()
    {
        // A host left from an earlier call still holds the old panel as a child, so it is closed
        // before that panel is replaced. The new panel loads the stored setting, which is how the
        // restart tests simulate a restart.
        closeHost();
        panel = std::make_unique<FilePoolPanel> (lookAndFeel, formats);
        // 250 x 308 is also the size the pool has on the wavetable page and the first layout case.
        panel->setSize (250, 308);
        return *panel;
    }

    // A short mono WAV file, as a user would keep in the pool.
    juce::File audioFile (const juce::String& name)
    {
        auto file = audioDir.getChildFile (name);
        juce::WavAudioFormat wav;
        // ASSERT cannot be used in a function that returns a value, so a failed write is recorded
        // with EXPECT and the test goes on.
        EXPECT_TRUE (hvntest::writeAudio (wav, file, { hvntest::sine (0.01, 2000) }, 48000.0, 16));
        return file;
    }

    // Puts the panel into a window on the (virtual) desktop so it gets real mouse input.
    Host& showInHost()
    {
        // mouse() needs the peer that addToDesktop creates, so showInHost must run before any
        // synthetic mouse event. The panel sits at (20, 20) inside the host, which is why points
        // are converted before they are sent.
        host = std::make_unique<Host>();
        host->setBounds (40, 40, 400, 400);
        host->addAndMakeVisible (*panel);
        panel->setTopLeftPosition (20, 20);
        host->addToDesktop (0);
        host->setVisible (true);
        host->toFront (true);
        return *host;
    }

    void closeHost()
    {
        // Tests that never show a window reach here with no host, from both makePanel and
        // TearDown.
        if (host == nullptr)
            return;

        host->removeFromDesktop();
        host->removeAllChildren();
        host.reset();
    }

    void mouse (juce::Point<int> inList, juce::ModifierKeys mods)
    {
        // The peer takes positions relative to its top-level component, so a point given in list
        // coordinates is mapped into host coordinates first.
        const auto pos = host->getLocalPoint (&panel->getList(), inList).toFloat();
        eventTime += 500; // far enough apart never to count as double-clicks
        host->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, pos, mods,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, eventTime);
    }

    // Presses on a row and drags 30 px sideways; returns what the drag carries (void when no drag began).
    juce::var dragRow (int row)
    {
        // The press and the two moves run with the button held, so the panel sees a drag that
        // starts on the row and moves away from it.
        const auto start = panel->getList().getRowPosition (row, true).getCentre();
        const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
        mouse (start, down);
        mouse (start.translated (10, 0), down);
        mouse (start.translated (30, 0), down);
        // The description is read while the button is still down, because the drag ends on
        // release; a drag that never began gives a void var, which the missing-row test checks.
        const auto description = host->isDragAndDropActive() ? host->getCurrentDragDescription() : juce::var();
        mouse (start.translated (30, 0), {});
        // The next drag must start from a clean state, so this waits up to 3000 ms for the current
        // one to end.
        hvntest::pumpUntil ([this] { return !host->isDragAndDropActive(); }, 3000);
        return description;
    }

    juce::Colour brightestTextPixel (int row)
    {
        // The row is drawn over the raised panel colour and the brightest pixel is returned. With
        // text lighter than the background, that pixel stands for the text colour; a row that
        // draws nothing returns panelRaised.
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        {
            juce::Graphics g (image);
            g.fillAll (HVNPalette::panelRaised);
            panel->paintListBoxItem (row, g, 200, 24, false);
        }

        auto best = HVNPalette::panelRaised;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = image.getPixelAt (x, y);

        return best;
    }

    // These are declared before the panel and host, so they are destroyed after them.
    hvntest::PrivateHome home;
    hvntest::TempFolder files;
    juce::File audioDir;
    HVNLookAndFeel lookAndFeel;
    juce::AudioFormatManager formats;
    std::unique_ptr<FilePoolPanel> panel;
    std::unique_ptr<Host> host;
    // Starts at the current millisecond counter and rises by 500 for each event.
    juce::uint32 eventTime = juce::Time::getMillisecondCounter();
};

TEST_F (FilePool, DroppingTheSameFileTwiceKeepsOneRow)
{
    auto& pool = makePanel();
    const auto a = audioFile ("a.wav").getFullPathName();
    const auto b = audioFile ("b.wav").getFullPathName();

    // The second drop holds a twice and a already present, so only b is new.
    pool.filesDropped ({ a }, 10, 10);
    pool.filesDropped ({ a, b, a }, 10, 10);
    pool.filesDropped ({ a }, 10, 10);

    // Rows keep the order in which files first arrived, and the setting stores them joined by
    // newlines.
    EXPECT_EQ (pool.getFiles(), juce::StringArray (a, b));
    EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, {}), a + "\n" + b);
    // The newest file is selected.
    EXPECT_EQ (pool.getList().getSelectedRows().size(), 1);
    // Row 1 is b, the last file actually added; the final drop of a, already present, moves
    // neither a's row nor the selection.
    EXPECT_TRUE (pool.getList().isRowSelected (1));
}

TEST_F (FilePool, TextFileAddsNothingButItsFolderIsRemembered)
{
    auto& pool = makePanel();
    const auto textFolder = files.dir.getChildFile ("notes");
    textFolder.createDirectory();
    const auto text = textFolder.getChildFile ("readme.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    // The panel says it does not want the drag, yet it still shows the drag-over state on enter
    // and clears it on drop.
    EXPECT_FALSE (pool.isInterestedInFileDrag ({ text.getFullPathName() }));
    pool.fileDragEnter ({ text.getFullPathName() }, 10, 10);
    EXPECT_TRUE (pool.isDragOver());
    pool.filesDropped ({ text.getFullPathName() }, 10, 10);

    EXPECT_FALSE (pool.isDragOver());
    EXPECT_TRUE (pool.getFiles().isEmpty());
    // The default comes back, so the pool key was never written.
    EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, "untouched"), "untouched");
    // The folder of the dropped file is remembered even though the file was not added.
    EXPECT_EQ (getLastFolder ("audio"), textFolder);
}

// A path is usable only if it is absolute and names an existing regular file with an accepted
// extension; extension case does not matter and the content is never read here.
TEST_F (FilePool, OnlyRegularAudioFilesAreUsable)
{
    auto& pool = makePanel();
    const auto folderNamedWav = audioDir.getChildFile ("folder.wav");
    folderNamedWav.createDirectory();
    const auto fifo = audioDir.getChildFile ("pipe.wav");
    // mkfifo makes a named pipe, a path that exists and ends in .wav but is not a regular file.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto upper = audioFile ("LOUD.WAV");
    const auto flacNamed = audioDir.getChildFile ("fake.flac");
    ASSERT_TRUE (flacNamed.replaceWithText ("the content is not checked here, the import does that"));
    const auto wavetable = audioDir.getChildFile ("Bank.WT");
    ASSERT_TRUE (wavetable.replaceWithText ("vawt"));

    struct Case
    {
        juce::String path;
        bool usable;
    };

    const Case cases[] = {
        { audioFile ("plain.wav").getFullPathName(), true },
        { upper.getFullPathName(), true },
        { flacNamed.getFullPathName(), true },
        { wavetable.getFullPathName(), true },
        { audioDir.getChildFile ("gone.wav").getFullPathName(), false },
        { folderNamedWav.getFullPathName(), false },
        { fifo.getFullPathName(), false },
        { "relative/plain.wav", false },
        { {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (pool.isUsableFile (c.path), c.usable);
        EXPECT_EQ (pool.isInterestedInFileDrag ({ c.path }), c.usable);
    }

    juce::StringArray all;

    for (const auto& c : cases)
        all.add (c.path);

    // A mixed list adds only the usable paths, in their given order.
    pool.addFiles (all);
    EXPECT_EQ (pool.getFiles(), juce::StringArray (cases[0].path, cases[1].path, cases[2].path, cases[3].path));
}

TEST_F (FilePool, MissingFileIsDimAndCannotBeChosenOrDragged)
{
    const auto kept = audioFile ("kept.wav");
    const auto gone = audioFile ("gone.wav");
    auto& pool = makePanel();
    pool.addFiles ({ kept.getFullPathName(), gone.getFullPathName() });
    ASSERT_EQ (pool.getFiles().size(), 2);

    // Taken while the file still exists, as the reference colour for a present row.
    const auto presentText = brightestTextPixel (1);
    ASSERT_TRUE (gone.deleteFile());

    // Still listed, drawn in the muted colour, and said to be missing.
    EXPECT_EQ (pool.getFiles().size(), 2);
    const auto missingText = brightestTextPixel (1);
    // A missing row draws no brighter than the muted text colour, with 0.01 allowed for rounding;
    // a present row is at least 0.05 brighter.
    EXPECT_LE (missingText.getPerceivedBrightness(), HVNPalette::textMuted.getPerceivedBrightness() + 0.01f);
    EXPECT_GT (presentText.getPerceivedBrightness(), HVNPalette::textMuted.getPerceivedBrightness() + 0.05f);
    EXPECT_EQ (pool.getTooltipForRow (1), gone.getFullPathName() + "\n(missing)");
    EXPECT_EQ (pool.getTooltipForRow (0), kept.getFullPathName());

    juce::Array<juce::File> chosen;
    pool.onFileChosen = [&chosen] (const juce::File& f) { chosen.add (f); };
    const auto event = uitest::mouseEventAt (pool, { 10.0f, 60.0f });
    // The row index is passed directly, so the event's position does not matter.
    pool.listBoxItemDoubleClicked (1, event);
    EXPECT_TRUE (chosen.isEmpty());
    pool.listBoxItemDoubleClicked (0, event);
    EXPECT_EQ (chosen, juce::Array<juce::File> (kept));

    // A real drag from the missing row starts nothing; one from the present row carries its path.
    showInHost();
    // A row whose file is missing starts no drag at all, so dragRow returns void.
    EXPECT_TRUE (dragRow (1).isVoid());
    // A drag carries "hvn-pool:" followed by the full path.
    EXPECT_EQ (dragRow (0).toString(), "hvn-pool:" + kept.getFullPathName());
    // Dragging a row leaves its file where it was on disk.
    EXPECT_TRUE (gone.getSiblingFile ("kept.wav").existsAsFile());
}

TEST_F (FilePool, MixedSelectionDragsThePresentFileAndShowsItsName)
{
    const auto gone = audioFile ("first-gone.wav");
    const auto kept = audioFile ("second-kept.wav");
    auto& pool = makePanel();
    pool.addFiles ({ gone.getFullPathName(), kept.getFullPathName() });
    ASSERT_TRUE (gone.deleteFile());

    showInHost();
    pool.getList().selectRow (0);
    // The third argument, false, keeps row 0 selected, so both rows are in the selection.
    pool.getList().selectRow (1, true, false);
    ASSERT_EQ (pool.getList().getNumSelectedRows(), 2);

    // The drag begins on row 1 but carries only the present file's path.
    EXPECT_EQ (dragRow (1).toString(), "hvn-pool:" + kept.getFullPathName());

    // The chip: twice the logical size, as wide as the present file's name plus its margins.
    int x = 0, y = 0;
    // x and y are output parameters and are not checked here.
    const auto chip = pool.getList().createSnapshotOfRows (pool.getList().getSelectedRows(), x, y);
    const auto nameWidth =
        lookAndFeel.makeFont (FontKind::label, false, 11.5f).getStringWidthFloat (kept.getFileName());
    EXPECT_FLOAT_EQ ((float) chip.getScale(), 2.0f);
    // Worked: a scale of 2 and a height of 52 pixels means a chip 26 points high; the width is
    // twice the name width plus 24 points of margin, within 1 pixel.
    EXPECT_EQ (chip.getImage().getHeight(), 52);
    EXPECT_NEAR (chip.getImage().getWidth(), 2.0f * (nameWidth + 24.0f), 1.0f);
    // A pixel near the top in the middle shows the chip's background.
    EXPECT_EQ (chip.getImage().getPixelAt (chip.getImage().getWidth() / 2, 4), HVNPalette::panelRaised);

    // A long name is cut to a chip of at most 260 points.
    const auto longName = audioFile (juce::String::repeatedString ("long name ", 12).trim() + ".wav");
    pool.addFiles ({ longName.getFullPathName() });
    const auto longChip = pool.getList().createSnapshotOfRows (pool.getList().getSelectedRows(), x, y);
    // 520 pixels is the 260-point cap times the scale of 2.
    EXPECT_EQ (longChip.getImage().getWidth(), 520);
}

TEST_F (FilePool, PoolSurvivesARestartInTheSameOrder)
{
    const auto c = audioFile ("c.wav");
    const auto a = audioFile ("a.wav");
    const auto b = audioFile ("b.wav");
    // The second makePanel reads back c and a, so b is added after them.
    makePanel().addFiles ({ c.getFullPathName(), a.getFullPathName() });
    makePanel().addFiles ({ b.getFullPathName() });
    ASSERT_TRUE (a.deleteFile());

    // A missing file comes back as a missing row, in its place.
    auto& restarted = makePanel();
    // The stored order comes back unchanged, and a's row stays at index 1 although a was deleted.
    EXPECT_EQ (restarted.getFiles(), juce::StringArray (c.getFullPathName(), a.getFullPathName(), b.getFullPathName()));
    EXPECT_TRUE (restarted.getTooltipForRow (1).endsWith ("(missing)"));
}

TEST_F (FilePool, RemoveIsDisabledUntilARowIsSelectedAndLeavesFilesOnDisk)
{
    const auto a = audioFile ("a.wav");
    const auto b = audioFile ("b.wav");
    const auto c = audioFile ("c.wav");
    makePanel().addFiles ({ a.getFullPathName(), b.getFullPathName(), c.getFullPathName() });

    auto& pool = makePanel();
    // A new panel starts with nothing selected.
    EXPECT_EQ (pool.getList().getNumSelectedRows(), 0);
    EXPECT_FALSE (pool.getRemoveButton().isEnabled());

    pool.getList().selectRow (0);
    // The third argument, false, adds row 2 to the selection without clearing row 0.
    pool.getList().selectRow (2, true, false);
    EXPECT_TRUE (pool.getRemoveButton().isEnabled());

    pool.getRemoveButton().triggerClick();
    // Button::triggerClick runs asynchronously, so the test waits for the removal to take effect.
    hvntest::pumpUntil ([&pool] { return pool.getFiles().size() == 1; });
    EXPECT_EQ (pool.getFiles(), juce::StringArray (b.getFullPathName()));
    EXPECT_FALSE (pool.getRemoveButton().isEnabled());
    EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, {}), b.getFullPathName());

    // The Delete key removes the selection too.
    pool.getList().selectRow (0);
    EXPECT_TRUE (pool.getList().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (pool.getFiles().isEmpty());
    // The "none" default does not come back, so the key is still present and holds an empty
    // string.
    EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, "none"), "");

    // Removing rows only drops them from the pool; no file on disk is deleted.
    for (const auto& f : { a, b, c })
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
}

TEST_F (FilePool, ReturnAndDoubleClickHandTheFileOver)
{
    const auto a = audioFile ("a.wav");
    const auto b = audioFile ("b.wav");
    auto& pool = makePanel();
    pool.addFiles ({ a.getFullPathName(), b.getFullPathName() });

    juce::Array<juce::File> chosen;
    pool.onFileChosen = [&chosen] (const juce::File& f) { chosen.add (f); };

    pool.getList().selectRow (0);
    // Return on the selected row hands that row's file to onFileChosen.
    EXPECT_TRUE (pool.getList().keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (chosen, juce::Array<juce::File> (a));

    // Without a receiver nothing happens, and nothing breaks.
    pool.onFileChosen = nullptr;
    pool.listBoxItemDoubleClicked (1, uitest::mouseEventAt (pool, {}));
    EXPECT_EQ (chosen.size(), 1);
}

TEST_F (FilePool, DamagedStoredValueGivesAnEmptyPoolAndKeepsOtherSettings)
{
    const auto a = audioFile ("a.wav");

    struct Case
    {
        const char* what;
        juce::String value;
        juce::StringArray expected;
    };

    // Each value is stored raw; only absolute paths of existing files survive. The last case also
    // shows that CRLF endings are split correctly and that a repeat of a path is collapsed.
    const Case cases[] = {
        { "empty", "", {} },
        { "blank lines", "\n  \n\t\n", {} },
        { "relative paths and junk", "a.wav\n../x.wav\n~/y.wav\n<xml attr=\"&amp;\"/>\n\x01\x02", {} },
        { "one long line", juce::String::repeatedString ("x", 100000), {} },
        { "good lines survive the bad ones", "junk\r\n" + a.getFullPathName() + "\r\n" + a.getFullPathName(),
          juce::StringArray (a.getFullPathName()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An unrelated key, written again on each pass, checks that loading and saving the pool
        // leave other settings alone.
        writeSetting ("lastFolder.firmware.zephra", "/usr");
        writeSetting (FilePoolPanel::settingsKey, c.value);

        auto& pool = makePanel();
        EXPECT_EQ (pool.getFiles(), c.expected);

        // Loading writes nothing back; the next change stores only what the pool now holds.
        EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, {}), c.value);
        // Each pass overwrites the same b.wav, and each makePanel starts a new panel.
        const auto b = audioFile ("b.wav");
        pool.addFiles ({ b.getFullPathName() });
        auto expected = c.expected;
        expected.add (b.getFullPathName());
        // Worked for the last case: the pool holds a, then b is added, so the setting becomes a's
        // path, a newline, and b's path.
        EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, {}), expected.joinIntoString ("\n"));
        EXPECT_EQ (readSetting ("lastFolder.firmware.zephra", {}), "/usr");
    }
}

// A stored list longer than the pool keeps: repeats go, the newest maxFiles stay, and the panel
// says how many older ones were left out; an added file then pushes out the oldest.
TEST_F (FilePool, ALongStoredListKeepsTheNewestAndSaysSo)
{
    // distinct is the number of different valid paths; the repeats and junk lines added in the
    // loop do not count toward it.
    const int distinct = FilePoolPanel::maxFiles + 1000;
    juce::StringArray stored, newest;

    for (int i = 0; i < distinct; ++i)
    {
        const auto path = "/samples/" + juce::String (i) + ".wav";
        stored.add (path);

        if (i % 5 == 0)
            stored.add ("/samples/" + juce::String (i / 2) + ".wav"); // a repeat of an older line

        if (i % 7 == 0)
            stored.add ("relative/junk.wav");

        // newest holds the last maxFiles distinct paths, in ascending order.
        if (i >= distinct - FilePoolPanel::maxFiles)
            newest.add (path);
    }

    writeSetting (FilePoolPanel::settingsKey, stored.joinIntoString ("\n"));
    auto& pool = makePanel();
    // Worked with the message's 5000: the pool holds paths 1000 to 5999. A repeat such as 2500,
    // which appears again after 5000, keeps its first position, and only the 1000 older distinct
    // paths are counted as left out. The paths do not exist on disk and are kept anyway.
    EXPECT_EQ (pool.getFiles(), newest);
    EXPECT_EQ (pool.getDroppedNote(), "Only the newest 5000 are kept; 1000 older files were left out.");
    EXPECT_GE (pool.getList().getY(), pool.getNoteBounds().getBottom()) << "the note has room of its own";
    EXPECT_EQ (readSetting (FilePoolPanel::settingsKey, {}), stored.joinIntoString ("\n")) << "loading writes nothing";

    const auto added = audioFile ("added.wav");
    // newest[0] is already in the pool and is not added again; added takes the last row and pushes
    // out newest[0], the oldest, so the left-out count rises to 1001.
    pool.addFiles ({ added.getFullPathName(), newest[0] });
    EXPECT_EQ (pool.getFiles().size(), FilePoolPanel::maxFiles);
    EXPECT_EQ (pool.getFiles()[0], newest[1]);
    EXPECT_EQ (pool.getFiles()[FilePoolPanel::maxFiles - 1], added.getFullPathName());
    EXPECT_EQ (pool.getDroppedNote(), "Only the newest 5000 are kept; 1001 older files were left out.");
    // After a change, the setting holds exactly the pool's current list.
    EXPECT_EQ (juce::StringArray::fromLines (readSetting (FilePoolPanel::settingsKey, {})), pool.getFiles());

    // A short list says nothing.
    writeSetting (FilePoolPanel::settingsKey, newest[0]);
    EXPECT_EQ (makePanel().getDroppedNote(), "");
}

TEST_F (FilePool, ChooserAdmitsUpperCasePatternsAndAddsItsResults)
{
    auto& pool = makePanel();
    juce::StringArray patterns;
    // The chooser patterns form one string separated by semicolons.
    patterns.addTokens (pool.chooserPatterns(), ";", {});

    // Each extension is listed in both lower and upper case.
    for (const auto* p : { "*.wav", "*.WAV", "*.aiff", "*.AIFF", "*.flac", "*.FLAC", "*.ogg", "*.OGG", "*.wt", "*.WT" })
        EXPECT_TRUE (patterns.contains (p)) << p;

    juce::StringArray unique (patterns);
    unique.removeDuplicates (false);
    // No pattern appears twice.
    EXPECT_EQ (unique.size(), patterns.size());

    // The framework's own chooser opens in the remembered folder; a cancelled one changes nothing.
    setLastFolder ("audio", audioDir);
    // With the native chooser turned off, the framework's own chooser is used and can be inspected
    // in the test.
    pool.setUseNativeChooser (false);
    pool.browseForFiles();
    ASSERT_NE (pool.getFileChooser(), nullptr);
    EXPECT_EQ (pool.getFileChooser()->getResults().size(), 0);
    // An empty result stands for a cancelled chooser.
    pool.filesChosen ({});
    EXPECT_TRUE (pool.getFiles().isEmpty());

    const auto otherDir = files.dir.getChildFile ("other");
    otherDir.createDirectory();
    const auto text = otherDir.getChildFile ("list.txt");
    ASSERT_TRUE (text.replaceWithText ("x"));
    const auto a = audioFile ("a.wav");
    // The text file is skipped and a is added. The remembered folder is otherDir, the folder of
    // the first chosen file, even though that file was not added.
    pool.filesChosen ({ text, a });
    EXPECT_EQ (pool.getFiles(), juce::StringArray (a.getFullPathName()));
    EXPECT_EQ (getLastFolder ("audio"), otherDir);
}

TEST_F (FilePool, LayoutFollowsThePanelSize)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> list, add, remove;
    };

    // Worked for 250 x 308: the list keeps a 12 px margin on each side, so its width is 250 - 24 =
    // 226, and its bottom at 258 sits 2 px above the buttons. The buttons start at y 260, 42 high,
    // ending 6 px above the bottom edge. In the smaller cases the list height goes down to 0 and
    // never below it.
    const Case cases[] = {
        { 250, 308, { 12, 46, 226, 212 }, { 6, 260, 121, 42 }, { 123, 260, 121, 42 } },
        { 250, 90, { 12, 46, 226, 0 }, { 6, 42, 121, 42 }, { 123, 42, 121, 42 } },
        { 30, 30, { 12, 18, 6, 0 }, { 6, 12, 12, 12 }, { 12, 12, 12, 12 } },
    };

    auto& pool = makePanel();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        pool.setSize (c.width, c.height);
        EXPECT_EQ (pool.getList().getBounds(), c.list);
        EXPECT_EQ (pool.getAddButton().getBounds(), c.add);
        EXPECT_EQ (pool.getRemoveButton().getBounds(), c.remove);
    }
}

TEST_F (FilePool, CloseMarkCallsOnClose)
{
    auto& pool = makePanel();
    int closes = 0;
    pool.onClose = [&closes] { ++closes; };

    // A release in the body of the panel does nothing.
    pool.mouseUp (uitest::mouseEventAt (pool, { 120.0f, 150.0f }));
    EXPECT_EQ (closes, 0);
    // The close mark sits 23 px in from the right edge and 26 px from the top of a 250-wide panel.
    pool.mouseUp (uitest::mouseEventAt (pool, { 250.0f - 23.0f, 26.0f }));
    EXPECT_EQ (closes, 1);

    pool.onClose = nullptr;
    // With no callback set, a click on the mark must simply do nothing.
    pool.mouseUp (uitest::mouseEventAt (pool, { 250.0f - 23.0f, 26.0f }));
}

TEST_F (FilePool, OutlineShowsAFileDragOverThePanel)
{
    auto& pool = makePanel();
    const auto a = audioFile ("a.wav");
    // (125, 0) is the middle of the top edge, where the outline is drawn.
    const auto outlineAt = [&pool] { return uitest::render (pool, HVNPalette::panel).getPixelAt (125, 0); };

    const auto idle = outlineAt();
    pool.fileDragEnter ({ a.getFullPathName() }, 10, 10);
    // During a file drag the edge is close to parchment; idle, it is clearly not.
    EXPECT_LT (uitest::colourDistance (outlineAt(), HVNPalette::parchment), 40);
    EXPECT_GT (uitest::colourDistance (idle, HVNPalette::parchment), 40);
    pool.fileDragExit ({ a.getFullPathName() });
    // After the drag leaves, the edge returns to exactly its idle colour.
    EXPECT_EQ (outlineAt(), idle);
}

//==============================================================================
// The pool on the wavetable page, in a window on the (virtual) desktop.
class FilePoolOnPage : public hvntest::DeviceTest
{
protected:
    void SetUp() override
    {
        make();
        uitest::showPageInWindow (window, page, *controller);
    }

    void TearDown() override
    {
        // The page is destroyed before the window that shows it, and both go before the base
        // teardown.
        endDragImageFades();
        page.reset();
        window.reset();
        DeviceTest::TearDown();
    }

    juce::File audioFile (const juce::String& name)
    {
        auto file = files.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        // The import test expects a slot source of 4800 samples, which matches the second argument
        // here.
        EXPECT_TRUE (hvntest::writeAudio (wav, file, { hvntest::sine (0.01, 4800) }, 48000.0, 16));
        return file;
    }

    // Points are given in page coordinates and mapped into the window's top component, since that
    // is what the peer takes.
    void mouse (juce::Point<float> inPage, juce::ModifierKeys mods)
    {
        eventTime += 500;
        window->peer().handleMouseEvent (
            juce::MouseInputSource::InputSourceType::mouse, window->top.getLocalPoint (page.get(), inPage), mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, eventTime);
    }

    // Opens the import dialog's OK, as the user does after a drop or a double-click.
    bool confirmImport (const juce::File& expected)
    {
        // pumpUntil returns false on timeout, so callers can fail with ASSERT instead of touching
        // a null dialog.
        if (!hvntest::pumpUntil ([this] { return page->getImportDialog() != nullptr; }))
            return false;

        EXPECT_EQ (page->getImportDialog()->fileName, expected.getFileName());
        page->getImportDialog()->finish (HVNDialog::confirm);
        // Gives the confirmed import time to finish before the slot is checked.
        hvntest::pumpFor (20);
        return true;
    }

    hvntest::PrivateHome home;
    hvntest::TempFolder files;
    std::unique_ptr<uitest::DesktopWindow> window;
    std::unique_ptr<WavetablePage> page;
    juce::uint32 eventTime = juce::Time::getMillisecondCounter();
};

TEST_F (FilePoolOnPage, FilesButtonShowsThePoolInFrontWithoutTakingFocusAndTheCloseMarkHidesIt)
{
    auto& pool = page->getFilePool();
    EXPECT_FALSE (pool.isVisible());
    // The pool is placed while still hidden, so its bounds can be checked before it is shown.
    EXPECT_EQ (pool.getBounds(), juce::Rectangle<int> (915, 146, 250, 308));

    page->grabKeyboardFocus();
    page->getFilesButton().triggerClick();
    // triggerClick is asynchronous, so the test waits for the pool to appear.
    ASSERT_TRUE (hvntest::pumpUntil ([&pool] { return pool.isVisible(); }));
    // The pool is the last child, which puts it in front of every other part of the page.
    EXPECT_EQ (page->getIndexOfChildComponent (&pool), page->getNumChildComponents() - 1);
    EXPECT_TRUE (page->hasKeyboardFocus (false));

    page->getFilesButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&pool] { return !pool.isVisible(); }));

    page->getFilesButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&pool] { return pool.isVisible(); }));
    pool.mouseUp (uitest::mouseEventAt (pool, pool.getCloseMarkBounds().getCentre().toFloat()));
    // mouseUp is handled at once, so no waiting is needed to see the pool hidden.
    EXPECT_FALSE (pool.isVisible());
}

TEST_F (FilePoolOnPage, ThePageLeavesDropsOverTheOpenPoolToThePool)
{
    const auto tone = audioFile ("tone.wav");
    const juce::StringArray dragged (tone.getFullPathName());
    const auto overPool = page->getFilePool().getBounds().getCentre();

    // Hidden, the pool takes nothing: that point of the editor imports into the selected slot.
    page->fileDragMove (dragged, overPool.x, overPool.y);
    // The same point falls in the editor zone while the pool is hidden.
    EXPECT_EQ (page->getDropTarget().zone, WavetableLayout::Zone::editor);

    page->getFilesButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([this] { return page->getFilePool().isVisible(); }));
    page->fileDragMove (dragged, overPool.x, overPool.y);
    // With the pool open, the page claims no zone at that point and leaves the drop to the pool.
    EXPECT_EQ (page->getDropTarget().zone, WavetableLayout::Zone::none);
    page->fileDragExit (dragged);
}

TEST_F (FilePoolOnPage, PoolItemDroppedOnASlotImportsIntoThatSlot)
{
    auto& pool = page->getFilePool();
    page->getFilesButton().triggerClick();
    ASSERT_TRUE (hvntest::pumpUntil ([&pool] { return pool.isVisible(); }));

    const auto tone = audioFile ("tone.wav");
    pool.filesDropped ({ tone.getFullPathName() }, 20, 60);
    ASSERT_EQ (pool.getFiles(), juce::StringArray (tone.getFullPathName()));
    // The remembered folder is set somewhere else first, so the test can see the import move it to
    // the tone's folder.
    setLastFolder ("audio", home.dir);

    // Press on the row, drag across the page and let go over B3 · W2.
    const auto row = pool.getList().getRowPosition (0, true).getCentre();
    const auto start = page->getLocalPoint (&pool.getList(), row).toFloat();
    const auto target = WavetableLayout::cellBounds (2, 2).getCentre();
    const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);
    mouse (start, down);
    // A small move first, then the midpoint, so a drag begins from the row before the pointer
    // crosses the page.
    mouse (start.translated (-10.0f, 0.0f), down);
    mouse ((start + target) / 2.0f, down);
    ASSERT_TRUE (page->isDragAndDropActive());
    mouse (target, down);
    // While the drag hovers over the cell, the page's drop target is that slot cell.
    EXPECT_EQ (page->getDropTarget().zone, WavetableLayout::Zone::slotCell);
    mouse (target, {});

    ASSERT_TRUE (confirmImport (tone));
    // The slot that received the drop becomes the selected slot.
    EXPECT_EQ (page->getModel().getSelected(), (SlotRef{ 2, 2 }));
    EXPECT_EQ (page->getModel().slot (2, 2).sourceTag, tone.getFullPathName());
    // 4800 is the sample count of the tone written by audioFile.
    EXPECT_EQ (page->getModel().slot (2, 2).source.size(), 4800u);
    EXPECT_EQ (getLastFolder ("audio"), files.dir);
    EXPECT_TRUE (tone.existsAsFile());
}

TEST_F (FilePoolOnPage, DoubleClickedRowImportsIntoTheSelectedSlotAndMissingRowsDoNothing)
{
    auto& pool = page->getFilePool();
    const auto tone = audioFile ("tone.wav");
    const auto gone = audioFile ("gone.wav");
    pool.addFiles ({ tone.getFullPathName(), gone.getFullPathName() });
    ASSERT_TRUE (gone.deleteFile());
    const auto selected = page->getModel().getSelected();

    // A missing row opens no dialog; the wait gives any posted dialog time to appear.
    pool.listBoxItemDoubleClicked (1, uitest::mouseEventAt (pool, {}));
    hvntest::pumpFor (20);
    EXPECT_EQ (page->getImportDialog(), nullptr);

    pool.listBoxItemDoubleClicked (0, uitest::mouseEventAt (pool, {}));
    ASSERT_TRUE (confirmImport (tone));
    // A double-click imports into the slot that was already selected and leaves the selection
    // where it was.
    EXPECT_EQ (page->getModel().getSelected(), selected);
    EXPECT_EQ (page->getModel().slot (selected.bank, selected.wave).sourceTag, tone.getFullPathName());
    EXPECT_EQ (getLastFolder ("audio"), files.dir);
}
} // namespace
