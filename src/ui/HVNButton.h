#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program's push button: a pill in one of three styles, optionally with a small icon.
// A 6-pixel rim around the pill is kept free for the glow and the focus ring; clicks there
// fall through to whatever lies behind.
class HVNButton : public juce::Button
{
public:
    enum Style
    {
        primary = 0,    // the one main action of a page
        secondary = 1,  // every other action, and CANCEL
        destructive = 2 // overwrites something on the unit or in the editor
    };

    enum Icon
    {
        none = 0,
        play = 1, // a right-pointing triangle before the text
        stop = 2, // a small square before the text
        gear = 3  // a cog alone, no text
    };

    HVNButton (const juce::String& buttonText, Style style, int icon = none);

    Style getStyle() const { return style; }
    void setIcon (int newIcon);
    int getIcon() const { return icon; }

    // The pill's rectangle for the current size (before the 1 px lift while hovered).
    juce::Rectangle<float> getBodyBounds() const;

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType cause) override;
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    const Style style;
    int icon = none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNButton)
};
