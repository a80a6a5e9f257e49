/*
 * A pill-shaped row of choices whose selection is one index, kept within the item range by
 * clampIndex. setItems and setSelected change it from code, and mouseUp changes it from a click.
 * onChange fires only when the index really changes, and for setSelected only when notify is set.
 * paint and mouseUp split the width into equal segments.
 */
#include "ui/SegmentedControl.h"

#include "ui/HVNLookAndFeel.h"

using namespace juce;

SegmentedControl::SegmentedControl()
{
    setMouseCursor (MouseCursor::PointingHandCursor);
}

int SegmentedControl::clampIndex (int index) const
{
    // An empty list yields 0 because the upper bound never drops below 0. With three items, 7
    // becomes 2 and -1 becomes 0.
    return jlimit (0, jmax (items.size() - 1, 0), index);
}

void SegmentedControl::setItems (const StringArray& newItems)
{
    items = newItems;
    // Keeps the old choice while it still exists: going from five items to two with 4 selected
    // leaves 1 selected.
    selected = clampIndex (selected);
    repaint();
}

void SegmentedControl::setSelected (int index, bool notify)
{
    index = clampIndex (index);

    if (index == selected)
        return;

    selected = index;
    repaint();

    if (notify && onChange != nullptr)
        onChange (index);
}

void SegmentedControl::enablementChanged()
{
    setMouseCursor (isEnabled() ? MouseCursor::PointingHandCursor : MouseCursor::NormalCursor);
    repaint();
}

void SegmentedControl::mouseUp (const MouseEvent& e)
{
    // A drag released over the control is not a click, and a zero width would divide by zero
    // below.
    if (items.isEmpty() || e.mouseWasDraggedSinceMouseDown() || !isEnabled() || getWidth() <= 0)
        return;

    const auto segmentWidth = (float) getWidth() / (float) items.size();
    // A width of 300 with three items gives 100-pixel segments, so x = 250 picks 2. The clamp
    // catches a release at x = 300, which would give 3.
    const auto index = jlimit (0, items.size() - 1, (int) std::floor (e.position.x / segmentWidth));

    if (index == selected)
        return;

    selected = index;
    repaint();

    if (onChange != nullptr)
        onChange (index);
}

void SegmentedControl::paint (Graphics& g)
{
    using namespace HVNPalette;

    if (items.isEmpty())
        return;

    const auto disabled = !isEnabled();

    // Fades the whole control, pill and labels alike, to 40 % opacity.
    if (disabled)
        g.beginTransparencyLayer (0.4f);

    const auto b = getLocalBounds().toFloat();
    const auto x = b.getX();
    const auto y = b.getY();
    const auto w = b.getWidth();
    const auto h = b.getHeight();
    const auto segmentWidth = w / (float) items.size();

    g.setColour (well);
    g.fillRoundedRectangle (b, h / 2.0f);
    g.setColour (brass);
    g.drawRoundedRectangle ({ x + 0.5f, y + 0.5f, jmax (w - 1.0f, 0.0f), jmax (h - 1.0f, 0.0f) }, h / 2.0f, 1.0f);

    g.setFont (HVNLookAndFeel::fontFor (*this, FontKind::body, false, 13.0f));

    for (int i = 0; i < items.size(); ++i)
    {
        const auto sx = x + (float) i * segmentWidth;

        if (i == selected)
        {
            const auto innerHeight = jmax (h - 8.0f, 0.0f);
            g.setColour (parchment);
            g.fillRoundedRectangle ({ sx + 4.0f, y + 4.0f, jmax (segmentWidth - 8.0f, 0.0f), innerHeight },
                                    innerHeight / 2.0f);
            g.setColour (well);
        }
        else
        {
            // No divider before the first segment or just after the selected one, so no line
            // touches the sides of the selected inner pill.
            if (i != 0 && i != selected + 1)
            {
                g.setColour (brass.withAlpha (0.4f));
                g.fillRect (Rectangle<float> (sx, y + 6.0f, 1.0f, h - 12.0f));
            }

            g.setColour (textPrimary);
        }

        g.drawText (items[i], Rectangle<float> (sx, y, segmentWidth, h), Justification::centred, true);
    }

    if (disabled)
        g.endTransparencyLayer();
}
