#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keyboard focus as the user sees it. A focus ring is drawn only where keyboard navigation
// brought the focus: after a mouse click, focus that a page or dialog hands on by itself
// stays invisible, as in every desktop toolkit.
namespace HVNFocus
{
// Widgets call this from focusGained: it records whether their ring is to be shown.
void noteFocusGained (juce::Component& component, juce::Component::FocusChangeType cause);

// True when the component has keyboard focus and got it by keyboard navigation.
bool showsRing (const juce::Component& component);

// A mouse press anywhere: focus handed on from now on was not asked for from the keyboard.
void noteMousePressed();

// Whether the last move of focus came from the keyboard (the Tab key) rather than the mouse.
bool isKeyboardNavigating();
void setKeyboardNavigating (bool navigating);

// Clicks on `parent`, and on those of its children that are not buttons, leave keyboard focus
// where it is instead of the framework handing it to the first button there.
void keepFocusOnClicks (juce::Component& parent);

// Listens to the presses of a component and all its children (addMouseListener (&watcher, true)).
struct PressWatcher : public juce::MouseListener
{
    void mouseDown (const juce::MouseEvent&) override { noteMousePressed(); }
};
} // namespace HVNFocus
