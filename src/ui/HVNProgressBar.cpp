/*
 * Paints the bar through the look and feel at the bound value, clamped to 0–1, with no percentage
 * text.
 */
#include "ui/HVNProgressBar.h"

HVNProgressBar::HVNProgressBar (double& progressToShow) : juce::ProgressBar (progressToShow), progress (progressToShow)
{
    setPercentageDisplay (false);
}

void HVNProgressBar::paint (juce::Graphics& g)
{
    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), getShownValue(), {});
}
