/*
 * Shows the wavetable page's status text in a wrapped line and, while busy, a percentage drawn to
 * its right. setStatus and showMessage store the state and call refresh, which passes the text and
 * colour to the line and repaints. paint then draws the percentage only when busy. Both areas are
 * WavetableLayout rectangles in page coordinates, made local by subtracting this component's
 * position.
 */
#include "pages/WavetableStatusBar.h"

#include "pages/WavetableLayout.h"
#include "ui/HVNPalette.h"

#include <cmath>

WavetableStatusBar::WavetableStatusBar (HVNLookAndFeel& lf) : lookAndFeel (lf), colour (HVNPalette::textSecondary)
{
    // Clicks in the gaps belong to the page; the line takes the mouse only for its tooltip.
    setInterceptsMouseClicks (false, true);
    line.setBorderSize ({});
    line.setJustificationType (juce::Justification::topLeft);
    line.setFont (lookAndFeel.makeFont (FontKind::body, false, 12.0f));
    addAndMakeVisible (line);
    // Gives the line its starting textSecondary colour before any status arrives.
    refresh();
}

void WavetableStatusBar::setStatus (bool isBusy, const juce::String& newText, juce::Colour newColour, float newProgress)
{
    busy = isBusy;
    progress = juce::jlimit (0.0f, 1.0f, newProgress);
    text = newText;
    colour = newColour;
    refresh();
}

void WavetableStatusBar::showMessage (const juce::String& newText, juce::Colour newColour)
{
    text = newText;
    colour = newColour;
    refresh();
}

juce::Colour WavetableStatusBar::getTextColour() const
{
    // The line and the percentage both use this colour.
    return colour == HVNPalette::danger ? HVNPalette::errorSoft : colour;
}

juce::String WavetableStatusBar::percentText (float value)
{
    // For example, 0.125 gives 12.5, which rounds to 12 and reads "12%".
    return juce::String ((int) std::nearbyint (100.0 * (double) value)) + "%";
}

void WavetableStatusBar::refresh()
{
    line.setText (text, juce::dontSendNotification);
    line.setColour (juce::Label::textColourId, getTextColour());
    repaint();
}

void WavetableStatusBar::paint (juce::Graphics& g)
{
    if (!busy)
        return;

    g.setColour (getTextColour());
    g.setFont (lookAndFeel.makeFont (FontKind::body, false, 11.0f));
    // percentArea is in page coordinates, so subtracting getPosition() makes it local.
    g.drawText (percentText (progress), WavetableLayout::percentArea - getPosition(), juce::Justification::centredRight,
                false);
}

void WavetableStatusBar::resized()
{
    line.setBounds (WavetableLayout::statusArea - getPosition());
}
