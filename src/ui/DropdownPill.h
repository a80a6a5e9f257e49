#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A pill-shaped field showing the selected item (mono text plus an optional dimmer detail)
// that opens a popup menu of its items on click.
class DropdownPill : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Item
    {
        int id = 0;
        juce::String text;
        juce::String detail; // shown dimmer after the text; may be empty
    };

    DropdownPill();

    // Called with the chosen item's id after a user choice, or from setSelectedId with notify.
    std::function<void (int)> onChange;

    // Takes the list over, clamps the selection into range and keeps at least one column; never notifies.
    void setItems (std::vector<Item> newItems, int columns = 1);
    const std::vector<Item>& getItems() const { return items; }
    int getColumns() const { return columns; }

    // Selects the first item with this id; an unknown id or the already selected one changes nothing.
    void setSelectedId (int id, bool notify);
    int getSelectedId() const; // 0 when there are no items
    int getSelectedIndex() const { return selected; }

    // The menu a click opens and its options (exposed for the owner's and the tests' inspection).
    juce::PopupMenu createMenu() const;
    juce::PopupMenu::Options createMenuOptions();

    // What the menu's completion does with its result: entry ids are index + 1; 0 or less is a dismissal.
    void handleMenuResult (int result);

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;

private:
    std::vector<Item> items;
    int selected = 0;
    int columns = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropdownPill)
};
