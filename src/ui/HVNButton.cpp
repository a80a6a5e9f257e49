/*
 * Draws a pill-shaped button in one of its styles: outlined when secondary, otherwise filled, in
 * amber when destructive. An optional icon is drawn alone (gear) or ahead of the label (play,
 * stop). The body is inset from the component's edges, and hitTest ignores the outer 6 px, where
 * paint draws the focus ring and hover shadow. Presses and focus gains go to HVNFocus before the
 * base Button sees them, and paint asks HVNFocus whether to show the ring.
 */
#include "ui/HVNButton.h"

#include "ui/HVNFocus.h"
#include "ui/HVNLookAndFeel.h"

#include <cmath>

using namespace juce;

namespace
{
// The margin around the body that hitTest excludes and the ring and shadow draw into.
constexpr int rim = 6;

// Eight teeth, each a trapezoid from radius 5.6 at ±0.33 rad out to 7.5 at ±0.2 rad, joined into
// one outline. Even-odd winding makes the 5 px circle in the middle a hole.
Path makeCog (float cx, float cy)
{
    // Angles run clockwise from straight up: angle 0 gives (cx, cy - radius).
    auto at = [cx, cy] (float radius, float angle)
    { return Point<float> (cx + radius * std::sin (angle), cy - radius * std::cos (angle)); };

    Path cog;
    cog.setUsingNonZeroWinding (false);

    for (int k = 0; k < 8; ++k)
    {
        const auto a = (float) k * MathConstants<float>::twoPi / 8.0f;
        const Point<float> points[] = { at (5.6f, a - 0.33f), at (7.5f, a - 0.2f), at (7.5f, a + 0.2f),
                                        at (5.6f, a + 0.33f) };

        for (int i = 0; i < 4; ++i)
        {
            if (k == 0 && i == 0)
                cog.startNewSubPath (points[i]);
            else
                cog.lineTo (points[i]);
        }
    }

    cog.closeSubPath();
    cog.addEllipse (cx - 2.5f, cy - 2.5f, 5.0f, 5.0f);
    return cog;
}
} // namespace

HVNButton::HVNButton (const String& buttonText, Style s, int i) : Button (buttonText), style (s), icon (i)
{
    setMouseClickGrabsKeyboardFocus (false);
    setMouseCursor (MouseCursor::PointingHandCursor);
}

void HVNButton::setIcon (int newIcon)
{
    if (newIcon == icon)
        return;

    icon = newIcon;
    repaint();
}

bool HVNButton::hitTest (int x, int y)
{
    // Example, width 100: only x from 6 to 93 counts as on the button.
    return x >= rim && y >= rim && x < getWidth() - rim && y < getHeight() - rim;
}

void HVNButton::mouseDown (const MouseEvent& e)
{
    HVNFocus::noteMousePressed();
    Button::mouseDown (e);
}

void HVNButton::focusGained (FocusChangeType cause)
{
    HVNFocus::noteFocusGained (*this, cause);
    Button::focusGained (cause);
}

Rectangle<float> HVNButton::getBodyBounds() const
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The body is inset 6.5 px on each side, and its size is clamped at 0 on a tiny button.
    const auto bodyHeight = h - 13.0f > 0.0f ? h - 13.0f : 0.0f;
    return { 6.5f, 6.5f, jmax (w - 13.0f, 0.0f), bodyHeight };
}

void HVNButton::paintButton (Graphics& g, bool highlighted, bool down)
{
    using namespace HVNPalette;

    const auto enabled = isEnabled();
    const auto hovered = highlighted && enabled;

    auto body = getBodyBounds();

    // Hover lifts filled buttons by 1 px; secondary ones stay put.
    if (hovered && style != secondary)
        body.translate (0.0f, -1.0f);

    // A radius of half the height gives fully round ends.
    const auto r = body.getHeight() / 2.0f;
    Path bodyPath;
    bodyPath.addRoundedRectangle (body, r);

    // The ring sits 3 px outside the body, inside the 6 px rim.
    if (enabled && HVNFocus::showsRing (*this))
    {
        const Rectangle<float> ring (body.getX() - 3.0f, body.getY() - 3.0f, jmax (body.getWidth() + 6.0f, 0.0f),
                                     jmax (body.getHeight() + 6.0f, 0.0f));
        g.setColour (parchment.withAlpha (0.85f));
        g.drawRoundedRectangle (ring, (body.getHeight() + 6.0f) / 2.0f, 1.5f);
    }

    Colour textColour;
    bool bold = false;

    // Secondary buttons are outlined only, and their text takes the outline's colour.
    if (style == secondary)
    {
        Colour lineColour = parchment;

        if (!enabled)
        {
            lineColour = textDisabled;
        }
        else if (hovered)
        {
            DropShadow (parchment.withAlpha (0.5f), 6, {}).drawForPath (g, bodyPath);
            g.setColour (parchment.withAlpha (0.12f));
            g.fillPath (bodyPath);
            lineColour = parchment.brighter (0.2f);
        }

        g.setColour (lineColour);
        g.strokePath (bodyPath, PathStrokeType (1.5f));
        textColour = lineColour;
    }
    else
    {
        const auto base = style == destructive ? amber : parchment;
        Colour fill = base;

        // Disabled takes priority over pressed, and pressed over hovered.
        if (!enabled)
            fill = base.withSaturation (0.15f).withAlpha (0.5f);
        else if (down)
            fill = base.darker (0.12f);
        else if (hovered)
            fill = base.brighter (0.08f);

        if (hovered)
            DropShadow (base.withAlpha (0.55f), 6, {}).drawForPath (g, bodyPath);

        g.setColour (fill);
        g.fillPath (bodyPath);
        textColour = well;
        bold = style == destructive;
    }

    const auto font = HVNLookAndFeel::fontFor (*this, FontKind::body, bold, 13.0f);
    g.setFont (font);
    g.setColour (textColour);

    const auto cx = body.getX() + body.getWidth() / 2.0f;
    const auto cy = body.getY() + r;
    const auto label = getButtonText();

    // The gear is drawn alone at the body's centre; the label text is not drawn.
    if (icon == gear)
    {
        g.fillPath (makeCog (cx, cy));
    }
    else if (icon == play || icon == stop)
    {
        GlyphArrangement glyphs;
        glyphs.addLineOfText (font, label, 0.0f, 0.0f);
        const auto tw = glyphs.getBoundingBox (0, -1, true).getWidth();
        // The 9 px icon plus a 7 px gap (16 px) and the label are centred as a block. Example: tw
        // 40, cx 50 gives ix 22, and the label starts at 38.
        const auto ix = cx - (tw + 16.0f) / 2.0f;
        const auto iy = cy - 4.5f;

        if (icon == play)
        {
            Path triangle;
            triangle.addTriangle (ix, iy, ix, iy + 9.0f, ix + 9.0f, iy + 4.5f);
            g.fillPath (triangle);
        }
        else
        {
            g.fillRect (Rectangle<float> (ix + 0.5f, iy + 0.5f, 8.0f, 8.0f));
        }

        // The label box is 2 px wider than the measured text, so the text is not cut.
        g.drawText (label, Rectangle<float> (ix + 16.0f, body.getY(), tw + 2.0f, body.getHeight()),
                    Justification::centredLeft, true);
    }
    else
    {
        g.drawText (label, body, Justification::centred, true);
    }
}
