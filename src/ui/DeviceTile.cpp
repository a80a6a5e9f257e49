/*
 * The setters store the tile's state, refresh the LED where that state drives it, and repaint,
 * each doing nothing when the value is unchanged. computeLayout derives every rectangle from the
 * current bounds on each call, so paint, resized and the bounds getters always agree and no layout
 * is stored. paint draws the card, its border, halo discs when connected, the artwork, the name
 * and unit label, and the status pill. The artwork is rendered once into an image and reused until
 * its box changes or a new definition clears it. A click reaches the owner through onClick.
 */
#include "ui/DeviceTile.h"

#include "ui/HVNLookAndFeel.h"
#include "ui/Resources.h"

using namespace juce;

namespace
{
// The pill has a fixed size: the LED sits at its left and the status text starts 26 px in.
constexpr float pillWidth = 132.0f;
constexpr float pillHeight = 24.0f;
} // namespace

DeviceTile::DeviceTile()
{
    // The LED lets clicks through, so a click on it still reaches the tile's mouseUp.
    led.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (led);
    setMouseCursor (MouseCursor::PointingHandCursor);
}

DeviceTile::~DeviceTile() = default;

void DeviceTile::setDefinition (const DeviceDefinition& definition)
{
    id = definition.id;
    displayName = definition.displayName;
    art = HVNResources::createDrawableForArt (definition.creatureImage);
    // Clearing the cache makes paint render the new artwork even when the art box has not moved.
    cachedArt = {};
    cachedArtBounds = {};
    repaint();
}

void DeviceTile::setUnitState (int newUnitCount, bool allInUpdateMode)
{
    // Update mode needs at least one unit: a count of 0 with allInUpdateMode true still gives
    // false.
    const auto newUpdateMode = newUnitCount > 0 && allInUpdateMode;

    if (newUnitCount == unitCount && newUpdateMode == updateMode)
        return;

    unitCount = newUnitCount;
    updateMode = newUpdateMode;
    updateLed();
    repaint();
}

void DeviceTile::setNoAnswer (bool someUnitSilent)
{
    if (someUnitSilent == noAnswer)
        return;

    noAnswer = someUnitSilent;
    updateLed();
    repaint();
}

void DeviceTile::setUnitLabel (const String& label)
{
    if (label == unitLabel)
        return;

    unitLabel = label;
    repaint();
}

void DeviceTile::updateLed()
{
    // Zero units turn the LED off whatever the flags say; one silent unit gives amber instead of
    // green.
    const bool amber = updateMode || (noAnswer && unitCount > 0);
    led.setState (unitCount == 0 ? LedIndicator::off : (amber ? LedIndicator::amber : LedIndicator::green));
}

Colour DeviceTile::stateColour() const
{
    // This ignores unitCount; paint uses it only when connected, and getStatusTextColour guards
    // it.
    return updateMode || noAnswer ? HVNPalette::amber : HVNPalette::ledGreen;
}

String DeviceTile::getStatusText() const
{
    // A count of zero or below reads as not connected.
    if (unitCount <= 0)
        return "NOT CONNECTED";

    // For one unit, update mode wins over no answer. Several units show only the count, for
    // example "3 CONNECTED", and the state shows only through colour.
    if (unitCount == 1)
        return updateMode ? "UPDATE MODE" : (noAnswer ? "NO ANSWER" : "CONNECTED");

    return String (unitCount) + " CONNECTED";
}

Colour DeviceTile::getStatusTextColour() const
{
    return unitCount <= 0 ? HVNPalette::textSecondary : stateColour();
}

// Example, a 200 by 300 tile: content is 172 by 272, artRegionHeight 157.76, v 157.76, p 50.48,
// art box about 131 by 121, name from about 183.6 down to 262.
DeviceTile::Layout DeviceTile::computeLayout() const
{
    Layout l;
    l.card = getLocalBounds().toFloat().reduced (2.0f);
    l.content = l.card.reduced (12.0f);

    const auto cw = l.content.getWidth();
    const auto ch = l.content.getHeight();
    const auto artRegionHeight = 0.58f * ch;
    // The art scales with the smaller of the art region's height and the content width, so a
    // narrow tile shrinks it.
    const auto v = jmin (artRegionHeight, cw);
    l.artCentre = { l.content.getCentreX(), l.content.getY() + artRegionHeight / 2.0f };
    l.p = 0.32f * v;

    l.pill = { l.content.getCentreX() - pillWidth / 2.0f, l.content.getBottom() - pillHeight, pillWidth, pillHeight };

    // The name starts 10 px below the outer halo disc, whose radius is 1.6p.
    const auto nameTop = l.artCentre.y + 1.6f * l.p + 10.0f;
    const auto nameBottom = l.content.getBottom() - 24.0f;
    // On a tile too short for a name, its height is clamped to 0 rather than going negative.
    l.name = { l.content.getX(), nameTop, cw, jmax (nameBottom - nameTop, 0.0f) };

    // The art box is as wide as the inner halo disc (2.6p) and a little shorter.
    l.art = { l.artCentre.x - 1.3f * l.p, l.artCentre.y - 1.2f * l.p, 2.6f * l.p, 2.4f * l.p };
    return l;
}

Rectangle<float> DeviceTile::getArtBounds() const
{
    return computeLayout().art;
}

Rectangle<float> DeviceTile::getStatusPillBounds() const
{
    return computeLayout().pill;
}

Rectangle<float> DeviceTile::getNameBounds() const
{
    return computeLayout().name;
}

void DeviceTile::resized()
{
    const auto pill = computeLayout().pill;
    // 16 px LED, 8 px in from the pill's left and 4 px down, which centres it in the 24 px pill.
    led.setBounds (roundToInt (pill.getX() + 8.0f), roundToInt (pill.getY() + 4.0f), 16, 16);
}

void DeviceTile::paint (Graphics& g)
{
    using namespace HVNPalette;
    const auto l = computeLayout();
    const auto connected = unitCount >= 1;

    g.setColour (panelRaised);
    g.fillRoundedRectangle (l.card, 12.0f);

    if (hover)
    {
        g.setColour (parchment.withAlpha (0.05f));
        g.fillRoundedRectangle (l.card, 12.0f);
    }

    const auto border = l.card.reduced (1.0f);

    if (connected)
        g.setColour (hover ? parchment.brighter (0.2f) : parchment);
    else
        g.setColour (hover ? parchment : brass.withAlpha (0.55f));

    // The border is thicker when connected or hovered.
    g.drawRoundedRectangle (border, 12.0f, (connected || hover) ? 1.5f : 1.0f);

    if (connected)
    {
        // Two translucent discs with radii 1.6p and 1.3p; where they overlap, the inner ring looks
        // brighter.
        for (auto k : { 1.6f, 1.3f })
        {
            const auto radius = k * l.p;
            g.setColour (parchment.withAlpha (0.1f));
            g.fillEllipse (Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (l.artCentre));
        }
    }

    if (art != nullptr && l.art.getWidth() > 0.0f && l.art.getHeight() > 0.0f)
    {
        // The image is rebuilt only when missing or when the art box changed. It is rendered at
        // twice the box size in pixels, at least 1 by 1, then drawn scaled into the box.
        if (cachedArt.isNull() || cachedArtBounds != l.art)
        {
            const auto w = jmax (1, roundToInt (2.0f * l.art.getWidth()));
            const auto h = jmax (1, roundToInt (2.0f * l.art.getHeight()));
            cachedArt = Image (Image::ARGB, w, h, true);
            Graphics ig (cachedArt);
            art->drawWithin (ig, { 0.0f, 0.0f, (float) w, (float) h }, RectanglePlacement::centred, 1.0f);
            cachedArtBounds = l.art;
        }

        g.setColour (parchment);
        // Because the alpha channel is filled with the current brush, the art appears as a
        // parchment silhouette.
        g.drawImage (cachedArt, l.art, RectanglePlacement::centred, true);
    }

    g.setColour (textPrimary);
    g.setFont (HVNLookAndFeel::fontFor (*this, FontKind::display, false, 28.0f));

    if (unitLabel.isEmpty())
    {
        g.drawText (displayName, l.name, Justification::centred, true);
    }
    else
    {
        // The model's name moves up to make room for the units' names beneath it.
        auto area = l.name;
        // The label strip is at most 20 px and never more than half the name area.
        const auto labelArea = area.removeFromBottom (jmin (20.0f, area.getHeight() / 2.0f));
        g.drawText (displayName, area, Justification::centred, true);
        g.setColour (parchment);
        g.setFont (HVNLookAndFeel::fontFor (*this, FontKind::body, false, 14.0f));
        // One line, squeezed down to 80% width before it is cut.
        g.drawFittedText (unitLabel, labelArea.toNearestInt(), Justification::centredTop, 1, 0.8f);
    }

    if (!connected)
    {
        g.setColour (ink.withAlpha (0.35f));
        g.fillRoundedRectangle (l.pill, 12.0f);
        g.setColour (brass.withAlpha (0.45f));
        g.drawRoundedRectangle (l.pill.reduced (0.5f), 12.0f, 1.0f);
    }
    else
    {
        g.setColour (stateColour().withAlpha (0.1f));
        g.fillRoundedRectangle (l.pill, 12.0f);
        g.setColour (stateColour().withAlpha (0.45f));
        g.drawRoundedRectangle (l.pill.reduced (0.5f), 12.0f, 1.0f);
    }

    g.setColour (getStatusTextColour());
    g.setFont (HVNLookAndFeel::fontFor (*this, FontKind::body, false, 12.0f));
    // The text begins 26 px in, clear of the LED at 8 to 24 px, and is 96 px wide.
    g.drawText (getStatusText(),
                Rectangle<float> (l.pill.getX() + 26.0f, l.pill.getY(), jmax (pillWidth - 36.0f, 0.0f), pillHeight),
                Justification::centred, true);
}

void DeviceTile::mouseEnter (const MouseEvent&)
{
    hover = true;
    repaint();
}

void DeviceTile::mouseExit (const MouseEvent&)
{
    hover = false;
    repaint();
}

void DeviceTile::mouseUp (const MouseEvent& e)
{
    // A drag that ends on the tile is not a click.
    if (!e.mouseWasDraggedSinceMouseDown() && onClick != nullptr)
        onClick (e);
}
