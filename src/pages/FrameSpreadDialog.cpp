/*
 * Lays out and paints the IMPORT FRAMES dialog, and turns clicks into changes of its state: the
 * spread choice, the chosen frame and the frame size. Painting and contentMouseUp take every area
 * from the same bounds getters, which build on getContentArea and the constants below, so what is
 * drawn and what is hit stay in step. The strip and its ruler mark whatever planFrameSpread places
 * for the current spread, chosenFrame and selected slot, so the next paint after a click shows the
 * new marks. Picking a frame size re-splits the frames with useFrameSize and pulls chosenFrame
 * back inside the new count.
 */
#include "pages/FrameSpreadDialog.h"

#include "ui/HVNLookAndFeel.h"

namespace
{
// Vertical offsets from the top of the content area. The help text sits at choicesTop plus two
// rows of choiceHeight + choiceGap, which puts it under the two rows of choices.
constexpr int stripTop = 24;
constexpr int stripHeight = 62;
constexpr int sizesTop = 112;
constexpr int choicesTop = 146;
constexpr int choiceHeight = 30;
constexpr int choiceGap = 8;
// Beyond this many frames the strip shows an evenly spaced selection, each still readable.
constexpr int maxStripFrames = 32;

// Choices are painted and hit-tested in this order. getChoiceBounds places each one by its integer
// value v, at column v % 2 and row v / 2, so values 0 to 3 fill a two-by-two grid.
const std::array<FrameSpread, 4> choices{ FrameSpread::allSlots, FrameSpread::selectedBank,
                                          FrameSpread::fromSelectedSlot, FrameSpread::oneFrame };
} // namespace

// frames is taken by value and moved into the member, so the size chips re-split the dialog's own
// FrameFile.
FrameSpreadDialog::FrameSpreadDialog (HVNLookAndFeel& laf, FrameFile f, const juce::File& source, SlotRef sel)
    : HVNDialog (laf, "IMPORT FRAMES", "IMPORT", HVNButton::primary, 640, 400), frames (std::move (f)), file (source),
      selected (sel)
{
    primaryIsDefault = true;
}

juce::Rectangle<int> FrameSpreadDialog::getStripBounds() const
{
    const auto content = getContentArea();
    return { content.getX(), content.getY() + stripTop, content.getWidth(), stripHeight };
}

juce::Rectangle<int> FrameSpreadDialog::getSizeBounds (int index) const
{
    const auto content = getContentArea();
    // The chips start 110 px in, to the right of the FRAME SIZE label, and step 70 px for 64 px
    // chips, which leaves a 6 px gap. For example, index 2 starts at x + 250.
    return { content.getX() + 110 + index * 70, content.getY() + sizesTop, 64, 26 };
}

juce::Rectangle<int> FrameSpreadDialog::getChoiceBounds (FrameSpread choice) const
{
    const auto content = getContentArea();
    const auto index = (int) choice;
    // The two columns share the width less one gap. With a 600 px content area each chip is 296
    // wide and the right column starts at x + 304. Value 3 lands in row 1, at y + 146 + 38.
    const int width = (content.getWidth() - choiceGap) / 2;
    return { content.getX() + (index % 2) * (width + choiceGap),
             content.getY() + choicesTop + (index / 2) * (choiceHeight + choiceGap), width, choiceHeight };
}

juce::String FrameSpreadDialog::choiceText (FrameSpread choice) const
{
    const auto n = frames.frameCount();

    switch (choice)
    {
    case FrameSpread::allSlots:
        return "16 FRAMES INTO ALL SLOTS";
    case FrameSpread::selectedBank:
        // Bank placement takes at most wtWaves frames. The bank is shown one-based, so bank 0
        // reads B1.
        return juce::String (std::min (n, wtWaves)) + " FRAMES INTO BANK B" + juce::String (selected.bank + 1);
    case FrameSpread::fromSelectedSlot:
        // The count is the number of slots left from the selected one to the end: wtSlotCount
        // minus the flat index bank * wtWaves + wave, capped at the frame count.
        return juce::String (std::min (n, wtSlotCount - (selected.bank * wtWaves + selected.wave))) + " FROM " +
               slotName (selected.bank, selected.wave) + " ON";
    default:
        // Only oneFrame reaches this branch. chosenFrame is shown zero-based, matching the 0 to
        // count - 1 labels under the strip.
        return "FRAME " + juce::String (chosenFrame) + " INTO " + slotName (selected.bank, selected.wave);
    }
}

// Runs the same plan the import uses, with a default SlotLayout, and keeps only each placement's
// frame index in plan order. paintStrip uses the result for its highlights and ruler ticks.
std::vector<int> FrameSpreadDialog::pickedFrames() const
{
    std::vector<int> picked;

    for (const auto& placement :
         planFrameSpread (spread, frames.frameCount(), selected, chosenFrame, SlotLayout{}).placements)
        picked.push_back (placement.frame);

    return picked;
}

void FrameSpreadDialog::paintContent (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::body, false, 11.0f));
    auto subtitle = file.getFileName() + juce::String::fromUTF8 (" \xc2\xb7 ") + juce::String (frames.frameCount()) +
                    " frames of " + juce::String (frames.frameSize) + " samples";

    if (frames.note.isNotEmpty())
        subtitle += juce::String::fromUTF8 (" \xe2\x80\x94 ") + frames.note;

    g.drawText (subtitle, juce::Rectangle<int> (area.getX(), area.getY(), area.getWidth(), 18),
                juce::Justification::centredLeft, true);

    paintStrip (g, getStripBounds());

    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
    // With no candidate sizes no chips are drawn, so the label carries the size itself. Otherwise
    // the lit chip shows it.
    g.drawText (frames.candidateSizes.empty() ? juce::String ("FRAME SIZE ") + juce::String (frames.frameSize)
                                              : juce::String ("FRAME SIZE"),
                juce::Rectangle<int> (area.getX(), area.getY() + sizesTop, 200, 26), juce::Justification::centredLeft);

    for (size_t i = 0; i < frames.candidateSizes.size(); ++i)
        lookAndFeel.drawOptionChip (g, juce::String (frames.candidateSizes[i]),
                                    frames.candidateSizes[i] == frames.frameSize, true, false,
                                    getSizeBounds ((int) i).toFloat(), 11.0f);

    // choiceText is recomputed on every paint, so the counts follow a frame-size change at once.
    for (auto choice : choices)
        lookAndFeel.drawOptionChip (g, choiceText (choice), spread == choice, true, false,
                                    getChoiceBounds (choice).toFloat(), 11.0f);

    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::body, false, 11.0f));
    g.drawFittedText ("Click a frame in the strip to choose it. Each slot keeps its frame as source, "
                      "the window on the whole frame.",
                      { area.getX(), area.getY() + choicesTop + 2 * (choiceHeight + choiceGap), area.getWidth(), 28 },
                      juce::Justification::centredLeft, 2, 1.0f);
}

void FrameSpreadDialog::paintStrip (juce::Graphics& g, juce::Rectangle<int> strip)
{
    g.setColour (HVNPalette::well);
    g.fillRoundedRectangle (strip.toFloat(), 6.0f);
    g.setColour (HVNPalette::brass.withAlpha (0.6f));
    g.drawRoundedRectangle (strip.toFloat().reduced (0.5f), 6.0f, 1.0f);

    const auto count = frames.frameCount();

    // An empty file leaves just the empty well. The ruler and its end labels are skipped as well.
    if (count == 0)
        return;

    // Long files are thinned to maxStripFrames cells. A 100-frame file shows 32 cells, each a
    // frame chosen by evenlySpacedFrames.
    const auto shown = evenlySpacedFrames (count, std::min (count, maxStripFrames));
    const auto picked = pickedFrames();
    const auto inner = strip.toFloat().reduced (6.0f, 8.0f);
    // Cells share the inner width evenly. A 600 px strip is 588 px inside, so 32 cells are about
    // 18.4 px each.
    const float cell = inner.getWidth() / (float) shown.size();

    for (size_t c = 0; c < shown.size(); ++c)
    {
        const auto index = shown[c];
        const juce::Rectangle<float> box (inner.getX() + cell * (float) c, inner.getY(), cell, inner.getHeight());
        // Picked frames can fall between the shown cells. Those appear only as ruler ticks.
        const bool isPicked = std::find (picked.begin(), picked.end(), index) != picked.end();
        const bool isChosen = spread == FrameSpread::oneFrame && index == chosenFrame;

        if (isPicked)
        {
            g.setColour (HVNPalette::parchment.withAlpha (isChosen ? 0.35f : 0.16f));
            g.fillRoundedRectangle (box.reduced (1.0f, 0.0f), 3.0f);
        }

        // The frame's waveform, at most one point per pixel.
        juce::Path wave;
        const auto* samples = frames.frame (index);
        // At least two points, so the divisor points - 1 below is never zero.
        const auto points = std::max (2, (int) box.getWidth());

        for (int p = 0; p < points; ++p)
        {
            // The product is taken in 64 bits before dividing. Since p stays below points, i stays
            // below frameSize; with frameSize 2048 and 18 points, the last point reads sample
            // 1934.
            const auto i = (size_t) ((juce::int64) p * frames.frameSize / points);
            const float x = box.getX() + 1.5f + (box.getWidth() - 3.0f) * (float) p / (float) (points - 1);
            // Samples are clamped to ±1 and drawn at 42% of the box height, so peaks stay inside
            // the cell.
            const float y = box.getCentreY() - juce::jlimit (-1.0f, 1.0f, samples[i]) * box.getHeight() * 0.42f;

            if (p == 0)
                wave.startNewSubPath (x, y);
            else
                wave.lineTo (x, y);
        }

        g.setColour ((isPicked ? HVNPalette::textPrimary : HVNPalette::parchment).withAlpha (isPicked ? 1.0f : 0.45f));
        g.strokePath (wave, juce::PathStrokeType (1.0f));
    }

    // A ruler of the whole file under the strip, with a tick at every frame the choice takes,
    // whether or not the strip has room to show it.
    const float rulerY = (float) strip.getBottom() + 3.0f;
    g.setColour (HVNPalette::brass.withAlpha (0.5f));
    g.drawHorizontalLine ((int) rulerY + 3, inner.getX(), inner.getRight());

    for (auto index : picked)
    {
        // Ticks are placed over the whole file rather than the shown cells: index 33 of 100 frames
        // sits a third of the way along. A one-frame file puts its tick in the middle.
        const float x = inner.getX() + inner.getWidth() * (count > 1 ? (float) index / (float) (count - 1) : 0.5f);
        // A single pick, as in oneFrame, draws its tick brighter.
        g.setColour (picked.size() == 1 ? HVNPalette::textPrimary : HVNPalette::parchment);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, rulerY, 2.0f, 7.0f));
    }

    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::mono, false, 10.0f));
    g.drawText ("0", strip.getX() + 6, strip.getBottom() + 11, 40, 12, juce::Justification::centredLeft);
    g.drawText (juce::String (count - 1), strip.getRight() - 46, strip.getBottom() + 11, 40, 12,
                juce::Justification::centredRight);
}

// Checks the choices first, then the size chips, then the strip. It returns true once a click has
// changed state, and false when the click hit none of them.
bool FrameSpreadDialog::contentMouseUp (juce::Point<int> position)
{
    for (auto choice : choices)
    {
        if (getChoiceBounds (choice).contains (position))
        {
            spread = choice;
            return true;
        }
    }

    for (size_t i = 0; i < frames.candidateSizes.size(); ++i)
    {
        if (getSizeBounds ((int) i).contains (position))
        {
            frames.useFrameSize (frames.candidateSizes[i]);
            // framesInFile is set to the count under the new size.
            frames.framesInFile = frames.frameCount();
            // This keeps the chosen frame inside the new count: frame 40 becomes 31 when the new
            // size leaves 32 frames.
            chosenFrame = std::min (chosenFrame, frames.frameCount() - 1);
            return true;
        }
    }

    const auto strip = getStripBounds();

    if (strip.contains (position) && frames.frameCount() > 0)
    {
        const auto shown = evenlySpacedFrames (frames.frameCount(), std::min (frames.frameCount(), maxStripFrames));
        const auto inner = strip.toFloat().reduced (6.0f, 8.0f);
        // Uses the same cell layout as paintStrip, clamped to the cells at the edges. A click 100
        // px into a 588 px inner strip with 32 cells picks cell 5.
        const auto c = juce::jlimit (0, (int) shown.size() - 1,
                                     (int) ((position.x - inner.getX()) / inner.getWidth() * (float) shown.size()));
        chosenFrame = shown[(size_t) c];
        // Picking a frame in the strip also switches the spread to a single frame.
        spread = FrameSpread::oneFrame;
        return true;
    }

    return false;
}
