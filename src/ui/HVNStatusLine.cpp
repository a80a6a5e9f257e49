/*
 * Wraps a label's text at word boundaries into as many lines as its bordered area holds, and cuts
 * the last line with an ellipsis on overflow. paint and getTooltip both go through getLayout,
 * which measures the text again on every call.
 */
#include "ui/HVNStatusLine.h"

#include "io/TextMarks.h"

#include <cmath>

namespace
{
using hvntext::ellipsis;

float widthOf (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}

// The longest start of `word` (at least one character) that fits `width`.
int fittingPrefix (const juce::Font& font, const juce::String& word, float width)
{
    int n = word.length();

    // Stops at one character even when that overflows, so each break always moves forward.
    while (n > 1 && widthOf (font, word.substring (0, n)) > width)
        --n;

    return n;
}

// `line` shortened until it fits `width` with an ellipsis after it: by whole words while it has
// several, then by characters.
juce::String withEllipsis (const juce::Font& font, juce::String line, float width)
{
    // Whole words go first; once one word is left, characters go. If even the ellipsis alone is
    // too wide, only the ellipsis is returned.
    while (line.containsChar (' ') && widthOf (font, line + ellipsis) > width)
        line = line.upToLastOccurrenceOf (" ", false, false).trimEnd();

    while (line.isNotEmpty() && widthOf (font, line + ellipsis) > width)
        line = line.dropLastCharacters (1).trimEnd();

    return line + ellipsis;
}
} // namespace

HVNStatusLine::HVNStatusLine()
{
    setMinimumHorizontalScale (1.0f);
}

HVNStatusLine::Layout HVNStatusLine::layOut (const juce::String& text, const juce::Font& font, float width,
                                             int maxLines)
{
    Layout layout;
    const auto words = juce::StringArray::fromTokens (text.trim(), " \t\r\n", {});

    if (words.isEmpty() || maxLines < 1)
        return layout;

    juce::StringArray lines;
    juce::String current;

    for (auto word : words)
    {
        // Skipping empty tokens keeps stray separators from adding blank words.
        if (word.isEmpty())
            continue;

        const auto joined = current.isEmpty() ? word : current + " " + word;

        if (widthOf (font, joined) <= width)
        {
            current = joined;
            continue;
        }

        if (current.isNotEmpty())
            lines.add (current);

        // A word wider than the whole line is broken where it must be.
        while (widthOf (font, word) > width && word.length() > 1)
        {
            const int n = fittingPrefix (font, word, width);
            lines.add (word.substring (0, n));
            word = word.substring (n);
        }

        current = word;
    }

    if (current.isNotEmpty())
        lines.add (current);

    if (lines.size() > maxLines)
    {
        auto last = lines[maxLines - 1];
        lines.removeRange (maxLines - 1, lines.size());
        lines.add (withEllipsis (font, last, width));
        layout.truncated = true;
    }

    layout.lines = lines;
    return layout;
}

juce::Rectangle<int> HVNStatusLine::textArea() const
{
    return getBorderSize().subtractedFrom (getLocalBounds());
}

int HVNStatusLine::maxLines() const
{
    const auto lineHeight = getFont().getHeight();
    // Counts whole lines only, and at least one even when the area is shorter than a line. An area
    // 40 high with a 14 px font gives 2.
    return lineHeight > 0.0f ? juce::jmax (1, (int) std::floor ((float) textArea().getHeight() / lineHeight)) : 1;
}

HVNStatusLine::Layout HVNStatusLine::getLayout() const
{
    return layOut (getText(), getFont(), (float) textArea().getWidth(), maxLines());
}

void HVNStatusLine::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));

    const auto layout = getLayout();
    const auto textFont = getFont();
    const auto area = textArea().toFloat();
    const auto lineHeight = textFont.getHeight();
    const auto blockHeight = lineHeight * (float) layout.lines.size();
    const auto justify = getJustificationType();

    float y = area.getY();

    if (justify.testFlags (juce::Justification::verticallyCentred))
        y += (area.getHeight() - blockHeight) / 2.0f;
    else if (justify.testFlags (juce::Justification::bottom))
        y += area.getHeight() - blockHeight;

    // Vertical justification has already placed the whole block. Each row is exactly one line
    // tall, so vertical centring keeps the text inside its row.
    const auto horizontal = justify.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred;

    g.setFont (textFont);
    // A disabled label draws its text at half opacity.
    g.setColour (findColour (textColourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));

    for (const auto& line : layout.lines)
    {
        g.drawText (line, juce::Rectangle<float> (area.getX(), y, area.getWidth(), lineHeight), horizontal, false);
        y += lineHeight;
    }
}

juce::String HVNStatusLine::getTooltip()
{
    // Returns an empty tooltip unless the text was cut.
    return isTruncated() ? getText() : juce::String();
}
