/*
 * Drives UPLOAD ALL on the real wavetable page against a simulated unit and checks when it asks
 * before replacing tables. The fixture builds the controller and page, then pumps the message loop
 * until the page is idle; it counts the write messages the unit received. The tests cover which
 * slots the question names, the READ AND KEEP path that writes a full backup before uploading, and
 * REPLACE. They also cover the don't-ask-again setting and a unit that never answers the check.
 * Each case runs the page's transfers to completion through finish() before it inspects the status
 * text, the dialog or the unit.
 */
#include "DeviceTestSupport.h"
#include "UiTestUtil.h"

#include "pages/WavetablePage.h"
#include "settings/Settings.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitBackup.h"
#include "wavetable/UnitTables.h"

#include <gtest/gtest.h>

// UPLOAD ALL on the real page against a simulated Zephra: the question comes only for tables the
// unit holds that this computer has no copy of, and keeping them first keeps exactly those.
namespace
{
using namespace hvntest;
using Bytes = std::vector<juce::uint8>;

// Separator the page puts between a status and its reason, built from UTF-8 bytes so it compares
// equal to the page's text.
const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

// Each test gets a page in a desktop window over the DeviceTest controller; the page and window
// members are recreated per case in the table-driven test.
class UploadAllQuestionTest : public DeviceTest
{
public:
    PrivateHome home;
    std::unique_ptr<uitest::DesktopWindow> window;
    std::unique_ptr<WavetablePage> page;

    // Selecting the model and polling once lets the controller find the simulated unit before the
    // page is shown. The wait of up to 3 s returns only when the page has its unit and the
    // controller is not busy, which every later click relies on.
    WavetablePage& makePage()
    {
        make();
        controller->selectModel (model ("zephra"));
        controller->pollNow();
        settle();
        auto& p = uitest::showPageInWindow (window, page, *controller);
        EXPECT_TRUE (pumpUntil ([&p, this] { return p.unitReady() && !controller->isBusy(); }, 3000));
        return p;
    }

    // The page is built over *controller, so it and its window are destroyed before the base
    // teardown releases the controller.
    void TearDown() override
    {
        page.reset();
        window.reset();
        DeviceTest::TearDown();
    }

    // Runs the page's transfers (the check, the upload) until it is idle; a silent unit is helped
    // past each reply deadline.
    bool finish (bool unitSilent = false)
    {
        // A 20-second cap, so a transfer that never ends fails the caller's ASSERT instead of
        // hanging the run.
        const auto end = juce::Time::getMillisecondCounter() + 20000u;

        while (page->isBusy() && juce::Time::getMillisecondCounter() < end)
        {
            // Delivers the bus's queued MIDI in both directions, then lets the message loop run
            // the page's reply handling.
            bus->flush();
            pumpFor (20);

            if (unitSilent)
                expire();
        }

        // One more pump after the page goes idle, so a dialog or status set as the transfer ended
        // is in place before the caller looks.
        pumpFor (20);
        return !page->isBusy();
    }

    // Null whenever no question is on screen, which several checks use to mean "no question was
    // asked".
    UploadAllDialog* question() { return page->getUploadAllQuestion().getDialog(); }

    // Tests expect this to be 0 before an answer and above 0 after an upload, so it serves as "did
    // anything reach the unit's tables".
    static int writesReceived (const SimulatedUnit& unit)
    {
        return unit.countReceived (0x70) + unit.countReceived (0x72);
    }
};

// Which slots the question names, from what the unit holds and what the page knows of it.
TEST_F (UploadAllQuestionTest, AsksOnlyForTablesWithNoCopyHere)
{
    // One scenario: what is done to the unit or page beforehand, and which slot indexes the
    // question must list.
    struct Case
    {
        const char* name;
        std::function<void (SimulatedUnit&, WavetablePage&, UploadAllQuestionTest&)> prepare;
        std::vector<int> asked; // empty: no question, the upload goes ahead
    };

    // Shipped tables are unknown here, so all four are asked about. An empty unit has nothing to
    // lose, and tables read here have a copy, so neither asks. Tables equal to the page's own
    // slots count as known even in other places, since content is compared and not position. A
    // slot uploaded from here is left out while slots 0, 1, 3 and 9, made elsewhere, are named.
    const std::vector<Case> cases{
        { "the tables the unit ships with",
          [] (SimulatedUnit&, WavetablePage&, UploadAllQuestionTest&) {},
          { 0, 1, 2, 3 } },
        { "an empty unit",
          [] (SimulatedUnit& unit, WavetablePage&, UploadAllQuestionTest&) { unit.clearTables(); },
          {} },
        { "tables read here",
          [] (SimulatedUnit&, WavetablePage& p, UploadAllQuestionTest& t)
          {
              p.readAllFromDevice();
              ASSERT_TRUE (t.finish());
          },
          {} },
        { "tables equal to the page's slots",
          [] (SimulatedUnit& unit, WavetablePage& p, UploadAllQuestionTest&)
          {
              unit.clearTables();
              unit.setWavetableLayout (2, { 4, 4, 4, 4 });

              // Other slots' tables, in other places.
              for (auto [slot, from] : { std::pair{ 0, 3 }, std::pair{ 6, 1 } })
              {
                  // All levels of the page's bank 0 cycle `from`, so the unit holds content the
                  // page already has, but in slot `slot`.
                  const auto levels = buildUnitTableBytes (p.getModel().slot (0, from).cycle);

                  for (int level = 0; level < unitTableLevels; ++level)
                      unit.setTable (UnitTransfer::tableIndex (slot, level), levels[(size_t) level]);
              }
          },
          {} },
        { "one slot sent here, others made elsewhere",
          [] (SimulatedUnit& unit, WavetablePage& p, UploadAllQuestionTest& t)
          {
              // Uploading one slot from here makes its content known, so it must not appear among
              // the asked slots.
              p.selectSlot (0, 2);
              p.uploadSelected();
              ASSERT_TRUE (t.finish());
              unit.setWavetableLayout (3, { 4, 4, 4, 4 });

              for (int level = 0; level < unitTableLevels; ++level)
                  unit.setTable (UnitTransfer::tableIndex (9, level), foreignTable (9 + (unsigned) level));
          },
          { 0, 1, 3, 9 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case starts from a fresh controller and unit; the page goes first because it
        // refers to the controller.
        page.reset();
        window.reset();
        controller.reset();
        units.clear();
        auto& unit = addUnit ("zephra", "1.0.0");
        auto& p = makePage();
        c.prepare (unit, p, *this);
        // Clears what prepare sent, such as the single-slot upload, so the write count reflects
        // only UPLOAD ALL.
        unit.clearReceived();

        // Calls the button's handler directly; the check of the unit's tables runs as a page
        // transfer that finish() waits for.
        p.getUploadAllButton().onClick();
        ASSERT_TRUE (finish());

        if (c.asked.empty())
        {
            EXPECT_EQ (question(), nullptr);
            EXPECT_TRUE (p.getStatusText().startsWith ("Uploaded ")) << p.getStatusText();
            EXPECT_GT (writesReceived (unit), 0);
            continue;
        }

        ASSERT_NE (question(), nullptr);
        juce::StringArray names;

        for (auto slot : c.asked)
            names.add (unitrestore::slotName (slot));

        // The message lists the slot names in the order given, comma-separated inside parentheses.
        EXPECT_TRUE (question()->getMessage().contains ("(" + names.joinIntoString (", ") + ")"))
            << question()->getMessage();
        EXPECT_EQ (writesReceived (unit), 0) << "nothing is sent before the answer";
        // Cancelling must leave the unit untouched and say so in the status.
        question()->finish (HVNDialog::cancel);
        ASSERT_TRUE (pumpUntil ([this] { return question() == nullptr; }, 1000));
        pumpFor (20);
        EXPECT_EQ (p.getStatusText(), "Not uploaded" + dash + "nothing was sent");
        EXPECT_EQ (writesReceived (unit), 0);
    }
}

// READ AND KEEP THEM FIRST writes every table the unit held, byte for byte and with its layout, as
// an automatic copy, and then uploads.
TEST_F (UploadAllQuestionTest, ReadAndKeepKeepsExactlyWhatTheUnitHeldThenUploads)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    // Two banks with uneven wave counts and seed 300, so the saved layout and tables are easy to
    // tell from the page's defaults.
    fillZephra (unit, 2, { 2, 3, 4, 4 }, 300);
    // Level-zero tables as the unit holds them before anything is sent; the copy is compared
    // against these.
    const auto held = levelZeroOf (unit);
    auto& p = makePage();

    p.getUploadAllButton().onClick();
    ASSERT_TRUE (finish());
    ASSERT_NE (question(), nullptr);
    EXPECT_EQ (question()->getTitle(), "UPLOAD ALL");
    EXPECT_EQ (question()->getPrimaryButton().getButtonText(), "READ AND KEEP THEM FIRST");
    ASSERT_NE (question()->getAlternateButton(), nullptr);
    EXPECT_EQ (question()->getAlternateButton()->getButtonText(), "REPLACE");
    EXPECT_EQ (question()->getCancelButton().getButtonText(), "CANCEL");
    // Saves a screenshot of the question for the screens gallery; the test only checks that the
    // file was written.
    EXPECT_TRUE (uitest::writeGalleryPng (window->content.createComponentSnapshot (window->content.getLocalBounds()),
                                          "screens/upload-all-question.png"));

    // The dialog closes first; the read, the copy and the upload then run as page transfers, hence
    // the wait for the dialog and then finish().
    question()->getPrimaryButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return question() == nullptr; }, 1000));
    ASSERT_TRUE (finish());
    EXPECT_TRUE (p.getStatusText().startsWith ("Uploaded ")) << p.getStatusText();

    // The page keeps the path of the copy it wrote, named with a "-before-upload.hvnbak" ending in
    // the automatic backup folder.
    const auto copy = p.getUploadAllQuestion().getLastCopy();
    EXPECT_EQ (copy.getParentDirectory(), automaticBackupFolder());
    EXPECT_TRUE (copy.getFileName().endsWith ("-before-upload.hvnbak")) << copy.getFileName();

    UnitBackup kept;
    ASSERT_EQ (readUnitBackup (copy, kept), "");
    EXPECT_EQ (kept.model, "zephra");
    ASSERT_TRUE (kept.tables.has_value());
    // The copy holds the unit's own tables and layout, not the page's, which were only sent
    // afterwards.
    EXPECT_EQ (levelZeroTables (*kept.tables), held);
    EXPECT_EQ (kept.tables->bankCount, 2);
    EXPECT_EQ (kept.tables->waveCounts, (std::array<int, 4>{ 2, 3, 4, 4 }));
    // A setting such as pitchSlope present in the copy shows the whole unit was read, not just its
    // tables.
    EXPECT_NE (kept.findSetting ("pitchSlope"), nullptr) << "the copy is a whole backup of the unit";

    // The unit now holds the page's slots.
    EXPECT_EQ (unit.getTable (UnitTransfer::tableIndex (0, 0)),
               buildUnitTableBytes (p.getModel().slot (0, 0).cycle)[0]);
}

// REPLACE uploads without a copy; "Don't ask again" turns the question off, from then on for any
// unit; an unanswered check sends nothing.
TEST_F (UploadAllQuestionTest, ReplaceAndDontAskAgainAndASilentUnit)
{
    auto& unit = addUnit ("zephra", "1.0.0");
    auto& p = makePage();
    // Asking is on by default in a fresh home.
    EXPECT_TRUE (askBeforeReplacingUnitTables());

    // With the unit silent, finish(true) expires each reply deadline; the unanswered check must
    // end in "Not uploaded" with no question and no writes.
    unit.setNoReply (true);
    p.uploadAll();
    ASSERT_TRUE (finish (true));
    EXPECT_EQ (question(), nullptr);
    EXPECT_TRUE (p.getStatusText().startsWith ("Not uploaded" + dash)) << p.getStatusText();
    EXPECT_EQ (writesReceived (unit), 0);
    unit.setNoReply (false);

    p.uploadAll();
    ASSERT_TRUE (finish());
    ASSERT_NE (question(), nullptr);
    EXPECT_FALSE (question()->dontAskAgain);
    // A click at the centre of the don't-ask box toggles the flag; the call returns true when the
    // click was handled.
    EXPECT_TRUE (question()->contentMouseUp (question()->getDontAskBounds().getCentre()));
    EXPECT_TRUE (question()->dontAskAgain);
    // The alternate button is REPLACE: it uploads without writing a copy.
    question()->getAlternateButton()->triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return question() == nullptr; }, 1000));
    ASSERT_TRUE (finish());
    EXPECT_TRUE (p.getStatusText().startsWith ("Uploaded ")) << p.getStatusText();
    // Don't ask again is stored as a setting, so it holds for any unit and any later page.
    EXPECT_FALSE (askBeforeReplacingUnitTables());
    EXPECT_TRUE (p.getUploadAllQuestion().getLastCopy() == juce::File());
    // REPLACE writes no .hvnbak file at all into the automatic folder.
    EXPECT_TRUE (automaticBackupFolder().findChildFiles (juce::File::findFiles, false, "*.hvnbak").isEmpty());

    // Tables made elsewhere again, on a page that knows nothing of the unit: no question, no check.
    fillZephra (unit, 1, { 4, 4, 4, 4 }, 7);
    // A new page over the same controller knows none of the unit's tables; with asking off it must
    // not even check.
    page.reset();
    auto& fresh = uitest::showPageInWindow (window, page, *controller);
    ASSERT_TRUE (pumpUntil ([&fresh] { return fresh.unitReady(); }, 3000));
    fresh.uploadAll();
    // With no check to run, the upload starts at once, so the status already reads "Uploading"
    // before any pumping.
    EXPECT_TRUE (fresh.getStatusText().startsWith ("Uploading ")) << fresh.getStatusText();
    ASSERT_TRUE (finish());
    EXPECT_EQ (question(), nullptr);
    EXPECT_TRUE (fresh.getStatusText().startsWith ("Uploaded ")) << fresh.getStatusText();
}
} // namespace
