/*
 * Keeps one flag for the whole UI saying whether focus last moved by keyboard, and stamps each
 * widget that gains focus with that flag as a component property, which showsRing reads back when
 * painting.
 */
#include "ui/HVNFocus.h"

namespace
{
const juce::Identifier ringProperty{ "hvnFocusRing" };

// Message thread only, like the focus it describes.
bool keyboardNavigating = false;
} // namespace

namespace HVNFocus
{
void noteFocusGained (juce::Component& component, juce::Component::FocusChangeType cause)
{
    // Other causes, such as focus handed on directly by code, leave the flag unchanged, so focus
    // passed on after a Tab press still shows its ring.
    if (cause == juce::Component::focusChangedByTabKey)
        keyboardNavigating = true;
    else if (cause == juce::Component::focusChangedByMouseClick)
        keyboardNavigating = false;

    component.getProperties().set (ringProperty, keyboardNavigating);
    component.repaint();
}

bool showsRing (const juce::Component& component)
{
    return component.hasKeyboardFocus (false) && (bool) component.getProperties()[ringProperty];
}

void noteMousePressed()
{
    keyboardNavigating = false;
}

bool isKeyboardNavigating()
{
    return keyboardNavigating;
}

void setKeyboardNavigating (bool navigating)
{
    keyboardNavigating = navigating;
}

void keepFocusOnClicks (juce::Component& parent)
{
    parent.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : parent.getChildren())
        if (dynamic_cast<juce::Button*> (child) == nullptr)
            child->setMouseClickGrabsKeyboardFocus (false);
}
} // namespace HVNFocus
