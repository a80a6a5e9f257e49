/*
 * Paints three toggle rows with a caption above and a note beside them, and flips the matching
 * bool when a click lands in a row. paintContent and contentMouseUp both take each row's area from
 * getRowBounds, so hits line up with what is drawn.
 */
#include "pages/ImportOptionsDialog.h"

#include "io/TextMarks.h"
#include "ui/HVNLookAndFeel.h"

namespace
{
using hvntext::ellipsis;
// The rows are 30 px tall and start 38 px apart.
constexpr int rowTops[] = { 24, 62, 100 };
} // namespace

ImportOptionsDialog::ImportOptionsDialog (HVNLookAndFeel& laf, bool phase, bool norm, bool dontAsk,
                                          const juce::String& name)
    : HVNDialog (laf, "IMPORT OPTIONS", "OK", HVNButton::primary, 420, 284), phaseCorrection (phase), normalize (norm),
      dontAskAgain (dontAsk), fileName (name)
{
    primaryIsDefault = true;
}

juce::Rectangle<int> ImportOptionsDialog::getRowBounds (int row) const
{
    const auto content = getContentArea();
    // The row index is clamped to 0..2, so any index outside that reuses the first or last row
    // instead of reading past rowTops.
    return { content.getX(), content.getY() + rowTops[juce::jlimit (0, 2, row)], 190, 30 };
}

void ImportOptionsDialog::paintContent (juce::Graphics& g, juce::Rectangle<int> area)
{
    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::body, false, 11.0f));
    // An empty fileName falls back to a line that covers every import.
    g.drawText (fileName.isNotEmpty() ? fileName : juce::String ("Used for every import"),
                juce::Rectangle<int> (area.getX(), area.getY(), area.getWidth(), 18), juce::Justification::centredLeft,
                true);

    const juce::String labels[] = { "PHASE CORRECTION", "NORMALIZE", "DON'T ASK AGAIN" };
    const bool values[] = { phaseCorrection, normalize, dontAskAgain };

    for (int row = 0; row < 3; ++row)
        lookAndFeel.drawOptionChip (g, labels[row], values[row], true, false, getRowBounds (row).toFloat(), 12.0f);

    g.setColour (HVNPalette::textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::body, false, 11.0f));
    // The note sits 200 px in, just right of the 190 px rows, level with the third row. Its width
    // is floored at zero for narrow areas.
    g.drawFittedText ("Until the Tool quits. The gear beside LOAD AUDIO" + ellipsis + " brings these back.",
                      { area.getX() + 200, area.getY() + 100, juce::jmax (0, area.getWidth() - 200), 30 },
                      juce::Justification::centredLeft, 2, 1.0f);
}

bool ImportOptionsDialog::contentMouseUp (juce::Point<int> position)
{
    // The pointers follow the same row order as the labels in paintContent, so row n toggles the
    // value that row n shows.
    bool* values[] = { &phaseCorrection, &normalize, &dontAskAgain };

    for (int row = 0; row < 3; ++row)
    {
        if (getRowBounds (row).contains (position))
        {
            *values[row] = !*values[row];
            return true;
        }
    }

    return false;
}
