/*
 * Draws a round lamp whose colour follows an integer state, and repaints only when setState
 * actually changes it.
 */
#include "ui/LedIndicator.h"

#include "ui/HVNPalette.h"

using namespace juce;

void LedIndicator::setState (int newState)
{
    if (newState == state)
        return;

    state = newState;
    repaint();
}

Colour LedIndicator::colourForState (int s)
{
    switch (s)
    {
    case green:
        return HVNPalette::ledGreen;
    case amber:
        return HVNPalette::amber;
    case red:
        return HVNPalette::danger;
    default:
        return HVNPalette::ink;
    }
}

void LedIndicator::paint (Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // The body radius is a fifth of the shorter side, which leaves room for halos up to 2.2 times
    // as wide. In a 20 px square r is 4, and the outer halo is 17.6 px across.
    const auto r = 0.2f * jmin (bounds.getWidth(), bounds.getHeight());
    const auto centre = bounds.getCentre();
    auto disc = [centre] (float radius) { return Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre); };

    if (state == off)
    {
        g.setColour (HVNPalette::well);
        g.fillEllipse (disc (r));
        g.setColour (HVNPalette::brass.withAlpha (0.4f));
        g.drawEllipse (disc (r), 1.0f);
        return;
    }

    const auto c = colourForState (state);

    // Three translucent discs, from large to small, build a glow that grows denser towards the
    // body.
    for (auto halo : { 2.2f, 1.7f, 1.3f })
    {
        g.setColour (c.withAlpha (0.1f));
        g.fillEllipse (disc (halo * r));
    }

    g.setColour (c);
    g.fillEllipse (disc (r));
    g.setColour (c.darker (0.5f));
    g.drawEllipse (disc (r), 1.0f);

    g.setColour (HVNPalette::paper.withAlpha (0.55f));
    // A small paper highlight, shifted up and left, gives the lamp a glint.
    g.fillEllipse (disc (0.42f * r).translated (-0.32f * r, -0.32f * r));
}
