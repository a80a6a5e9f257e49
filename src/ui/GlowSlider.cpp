/*
 * Keeps the driven flag as a component property, which the look and feel reads, and turns off
 * mouse clicks while driven, so only the program moves the slider.
 */
#include "ui/GlowSlider.h"

#include "ui/HVNFocus.h"

GlowSlider::GlowSlider() : juce::Slider (LinearVertical, NoTextBox)
{
    setRange (0.0, 1.0);
    setValue (0.5, juce::dontSendNotification);
}

void GlowSlider::setDriven (bool shouldBeDriven)
{
    if (shouldBeDriven == isDriven())
        return;

    getProperties().set (drivenProperty, shouldBeDriven);
    setInterceptsMouseClicks (!shouldBeDriven, false);
    repaint();
}

void GlowSlider::focusGained (FocusChangeType cause)
{
    // Focus is reported to HVNFocus before the base slider handles it.
    HVNFocus::noteFocusGained (*this, cause);
    juce::Slider::focusGained (cause);
}

bool GlowSlider::isDriven() const
{
    return getProperties().getWithDefault (drivenProperty, false);
}
