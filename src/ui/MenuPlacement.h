#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Pop-up menus that fit on the screen. The framework places a menu within the whole display
// (task bars included) and, when it is too tall for the room below its field, pushes it up over
// the field. These helpers choose the side with room and as many columns as it takes instead.
namespace HVNMenuPlacement
{
struct Placement
{
    int columns = 1;
    bool upwards = false;
    int itemHeight = 0;
    juce::Rectangle<int> bounds; // where the menu lands, in screen coordinates
};

// A menu of `itemCount` items, each `itemHeight` high and at most `itemWidth` wide, inside a
// frame of `border` pixels, opened from `target` on a screen whose usable area is `screen`:
// below the target when it fits there, else above, in at least `minColumns` columns and as many
// more as needed and the screen's width allows; rows are made lower only when no side holds
// the menu at full height.
Placement place (int itemCount, int itemHeight, int itemWidth, int border, int minColumns, juce::Rectangle<int> target,
                 juce::Rectangle<int> screen);

// `options` for showing `menu` from `targetScreenArea`, with the columns and direction that keep
// it on the usable area of the display it opens on, clear of its field.
juce::PopupMenu::Options fitOnScreen (const juce::PopupMenu& menu, juce::PopupMenu::Options options,
                                      juce::Rectangle<int> targetScreenArea, juce::LookAndFeel& lookAndFeel);
} // namespace HVNMenuPlacement
