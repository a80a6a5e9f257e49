/*
 * Exercises the wavetable page's frame import by writing a morphing multi-frame table to temporary
 * files and showing the page in a desktop window. Each test drops or opens files, clicks through
 * the IMPORT FRAMES or FILL SLOTS dialog at its own bounds, and then checks the model's slots, the
 * bank layout and the status text. The fixture owns the window and the page. Every click pumps the
 * message loop so that the dialog's reactions have run before the next check.
 */
#include "AudioTestUtil.h"
#include "DeviceTestSupport.h"
#include "UiTestUtil.h"
#include "pages/WavetablePage.h"
#include "ui/HVNPalette.h"
#include "wavetable/FrameFile.h"

#include <gtest/gtest.h>

#include <cmath>

// The IMPORT FRAMES dialog and several files dropped at once, driven through the window as a
// user's clicks arrive.
namespace
{
using namespace hvntest;
using Zone = WavetableLayout::Zone;

constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Lays count frames of frameSize samples end to end. Frame k moves from a plain 0.7 sine (mix 0)
// toward 0.3 of the fundamental plus 0.35 of the third and 0.2 of the eighth harmonic (mix 1).
// With count 1 the max keeps the divisor at 1, so the single frame is the plain sine.
std::vector<float> tableFrames (int frameSize, int count)
{
    std::vector<float> out ((size_t) frameSize * (size_t) count);

    for (int k = 0; k < count; ++k)
        for (int i = 0; i < frameSize; ++i)
        {
            const double t = (double) i / frameSize;
            const double mix = (double) k / std::max (1, count - 1);
            out[(size_t) k * (size_t) frameSize + (size_t) i] =
                (float) ((0.7 - 0.4 * mix) * std::sin (twoPi * t) + 0.35 * mix * std::sin (twoPi * 3 * t + 0.5) +
                         0.2 * mix * mix * std::sin (twoPi * 8 * t));
        }

    return out;
}

class FramePageTest : public DeviceTest
{
protected:
    std::unique_ptr<uitest::DesktopWindow> window;
    std::unique_ptr<WavetablePage> page;
    TempFolder temp;

    WavetablePage& makePage()
    {
        make();
        return uitest::showPageInWindow (window, page, *controller);
    }

    void TearDown() override
    {
        // The page was built on the base fixture's controller, so it goes before the window that
        // shows it and before the base teardown.
        page.reset();
        window.reset();
        DeviceTest::TearDown();
    }

    void clickAt (juce::Rectangle<int> area)
    {
        window->click (area.getCentre().toFloat());
        // Lets the click's queued work finish, since the tests read dialog state right after.
        pumpFor (30);
    }

    void shot (const juce::String& name)
    {
        auto& top = window->top;
        EXPECT_TRUE (uitest::writeGalleryPng (top.createComponentSnapshot (top.getLocalBounds()), name));
    }

    // A fixed point over the cycle editor, where a dropped table opens IMPORT FRAMES.
    juce::Point<int> editorPoint() const { return { 950, 240 }; }
};
} // namespace

TEST_F (FramePageTest, FramesSpreadFromTheDialogAsChosen)
{
    auto& p = makePage();
    auto& m = p.getModel();

    const auto frames = tableFrames (2048, 256);
    const auto table = temp.dir.getChildFile ("Morph 256.wav");
    // An empty string from writeFramesWav means the file was written.
    ASSERT_EQ (writeFramesWav (table, frames, 2048), "");

    // A drop on the editor opens IMPORT FRAMES with 16 evenly spaced frames preselected.
    p.filesDropped ({ table.getFullPathName() }, editorPoint().x, editorPoint().y);
    auto* dialog = p.getFrameDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (p.getImportDialog(), nullptr);
    EXPECT_EQ (dialog->frames.frameCount(), 256);
    EXPECT_EQ (dialog->spread, FrameSpread::allSlots);
    // While the dialog is open, the page declines further file drags.
    EXPECT_FALSE (p.isInterestedInFileDrag ({ table.getFullPathName() }));
    shot ("wavetable-frames-dialog.png");

    // A click on the strip chooses one frame; a click on the first choice goes back to sixteen.
    clickAt (dialog->getStripBounds().withTrimmedLeft (dialog->getStripBounds().getWidth() / 2).withWidth (4));
    EXPECT_EQ (dialog->spread, FrameSpread::oneFrame);
    EXPECT_GT (dialog->chosenFrame, 100);
    clickAt (dialog->getChoiceBounds (FrameSpread::allSlots));
    EXPECT_EQ (dialog->spread, FrameSpread::allSlots);

    // With only two banks, the allSlots spread must grow the layout to four banks of four waves to
    // place sixteen frames.
    m.setBankCount (2);
    clickAt (dialog->getPrimaryButton().getBounds());
    ASSERT_TRUE (pumpUntil ([&p] { return p.getFrameDialog() == nullptr; }));

    EXPECT_EQ (m.getBankCount(), 4);
    EXPECT_EQ (m.getWaveCounts(), (std::array<int, 4>{ 4, 4, 4, 4 }));

    for (int i = 0; i < 16; ++i)
    {
        // Evenly spaced picks over frames 0..255: slot 1 takes round(17.0) = 17, slot 7 takes
        // round(119) = 119, and slot 15 takes 255.
        const auto frame = (size_t) std::lround (i * 255.0 / 15.0);
        // Linear slot i is bank i / 4, wave i % 4.
        const auto& s = m.slot (i / 4, i % 4);
        ASSERT_EQ (s.source.size(), 2048u);
        EXPECT_TRUE (std::equal (s.source.begin(), s.source.end(), frames.begin() + (std::ptrdiff_t) (frame * 2048)))
            << "slot " << i;
        EXPECT_EQ (s.windowStart, 0.0f);
        EXPECT_EQ (s.windowEnd, 1.0f);
    }

    EXPECT_TRUE (p.getStatusText().contains ("16 of 256 frames of 2048 samples from Morph 256.wav"))
        << p.getStatusText();

    // A bank without a marker: 256 preselected; 512 and "from the selected slot on" chosen.
    const auto bank = temp.dir.getChildFile ("bank.wav");
    juce::WavAudioFormat wav;
    // 64 frames of 256 samples give 16384 samples in a 16-bit file with no frame marker. The
    // dialog guesses 256 and offers five sizes, and size 1 (512) halves the count to 32.
    ASSERT_TRUE (writeAudio (wav, bank, { tableFrames (256, 64) }, 44100.0, 16));
    p.selectSlot (2, 2);
    p.showImportOptions (bank);
    dialog = p.getFrameDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->frames.frameSize, 256);
    ASSERT_EQ (dialog->frames.candidateSizes.size(), 5u);
    clickAt (dialog->getSizeBounds (1));
    EXPECT_EQ (dialog->frames.frameSize, 512);
    EXPECT_EQ (dialog->frames.frameCount(), 32);
    clickAt (dialog->getChoiceBounds (FrameSpread::fromSelectedSlot));
    EXPECT_EQ (dialog->spread, FrameSpread::fromSelectedSlot);
    clickAt (dialog->getPrimaryButton().getBounds());
    ASSERT_TRUE (pumpUntil ([&p] { return p.getFrameDialog() == nullptr; }));
    EXPECT_EQ (m.slot (2, 2).source.size(), 512u);
    // B3 W2 .. B4 W3 take frames 0..5 of 512 samples.
    const auto bankFrames = tableFrames (256, 64);

    for (int i = 0; i < 6; ++i)
    {
        // The selected slot (2, 2) is linear slot 10, so "from the selected slot on" fills slots
        // 10..15, which are the last six.
        const auto& s = m.slot ((10 + i) / 4, (10 + i) % 4);
        ASSERT_EQ (s.source.size(), 512u);
        // Each 512-sample frame spans two of the written 256-sample frames, hence the offset i *
        // 512. One 16-bit step is the allowed error.
        EXPECT_NEAR (s.source[100], bankFrames[(size_t) i * 512 + 100], 1.0 / 32768.0) << i;
        EXPECT_EQ (s.sourceTag, bank.getFullPathName());
    }

    // CANCEL changes nothing.
    const auto before = m.slot (0, 0).source;
    p.showImportOptions (table);
    ASSERT_NE (p.getFrameDialog(), nullptr);
    clickAt (p.getFrameDialog()->getCancelButton().getBounds());
    ASSERT_TRUE (pumpUntil ([&p] { return p.getFrameDialog() == nullptr; }));
    // The cancelled dialog leaves even the first slot untouched.
    EXPECT_EQ (m.slot (0, 0).source, before);
}

TEST_F (FramePageTest, SeveralFilesFillTheSlotsInOrderAfterOneQuestion)
{
    auto& p = makePage();
    auto& m = p.getModel();
    juce::WavAudioFormat wav;

    const auto tone = temp.dir.getChildFile ("1 tone.wav");
    // The window check below expects about 100 of these 4800 samples to be chosen, one period of
    // the tone.
    ASSERT_TRUE (writeAudio (wav, tone, { sine (1.0 / 100.0, 4800) }, 48000.0, 16));
    const auto single = temp.dir.getChildFile ("2 single.wav");
    const auto singleFrame = tableFrames (2048, 1);
    ASSERT_TRUE (writeAudio (wav, single, { singleFrame }, 44100.0, 32));
    const auto table = temp.dir.getChildFile ("3 table.wt");
    const auto tableData = tableFrames (1024, 3);
    ASSERT_EQ (writeFramesWt (table, tableData, 1024), "");
    const auto notAudio = temp.dir.getChildFile ("notes.txt");
    // Dropped between audio files, the text file is skipped, so only three slots fill.
    notAudio.replaceWithText ("no audio");

    const juce::StringArray dropped{ tone.getFullPathName(), notAudio.getFullPathName(), single.getFullPathName(),
                                     table.getFullPathName() };

    // Nothing changed here yet (the factory set): no question, the slots fill from the cell
    // dropped on.
    const auto cell = WavetableLayout::cellBounds (1, 1).getCentre();
    p.filesDropped (dropped, (int) cell.x, (int) cell.y);
    EXPECT_EQ (p.getFillDialog(), nullptr);
    EXPECT_EQ (m.getSelected(), (SlotRef{ 1, 1 }));
    EXPECT_EQ (m.slot (1, 1).source.size(), 4800u);
    EXPECT_NEAR ((m.slot (1, 1).windowEnd - m.slot (1, 1).windowStart) * 4800.0f, 100.0f, 0.5f);
    EXPECT_EQ (m.slot (1, 2).source, singleFrame);
    EXPECT_EQ (m.slot (1, 2).windowStart, 0.0f);
    EXPECT_EQ (m.slot (1, 2).windowEnd, 1.0f);
    // The three-frame .wt file gives its slot only its first 1024-sample frame.
    EXPECT_EQ (m.slot (1, 3).source, std::vector<float> (tableData.begin(), tableData.begin() + 1024));
    EXPECT_EQ (p.getStatusText(),
               juce::String::fromUTF8 ("Filled B2 \xc2\xb7 W1 \xe2\x80\x93 B2 \xc2\xb7 W3 from 3 files"));

    // Dropped again from B2 W3 on: those slots changed here now, so one question comes first.
    const juce::Array<juce::File> again{ table, tone, single };
    p.selectSlot (1, 3);
    // Filling from (1, 3) runs past the end of bank 1 into bank 2: the table goes to (1, 3), the
    // tone to (2, 0) and the single frame to (2, 1).
    p.fillSlotsFromFiles (again);
    auto* question = p.getFillDialog();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (question->getTitle(), "FILL SLOTS");
    EXPECT_TRUE (question->getMessage().contains (juce::String::fromUTF8 ("B2 \xc2\xb7 W3"))) << question->getMessage();
    shot ("wavetable-fill-dialog.png");

    clickAt (question->getCancelButton().getBounds());
    ASSERT_TRUE (pumpUntil ([&p] { return p.getFillDialog() == nullptr; }));
    // After CANCEL, slot (1, 3) still holds the table's 1024-sample frame from the first fill.
    EXPECT_EQ (m.slot (1, 3).source.size(), 1024u);

    // An edit here marks the slot as changed.
    m.setSlotWindow ({ 2, 0 }, 0.0f, 0.5f);
    ASSERT_TRUE (m.slot (2, 0).changedHere);
    p.fillSlotsFromFiles (again);
    ASSERT_NE (p.getFillDialog(), nullptr);
    clickAt (p.getFillDialog()->getPrimaryButton().getBounds());
    ASSERT_TRUE (pumpUntil ([&p] { return p.getFillDialog() == nullptr; }));

    EXPECT_EQ (m.slot (1, 3).source, std::vector<float> (tableData.begin(), tableData.begin() + 1024));
    EXPECT_EQ (m.slot (2, 0).source.size(), 4800u);
    EXPECT_EQ (m.slot (2, 1).source, singleFrame);
    // Slot (2, 1) received a file, so bank 2 now uses at least two waves.
    EXPECT_GE (m.getWaveCount (2), 2);
    p.selectSlot (2, 1);
    shot ("wavetable-frames-filled.png");
}
