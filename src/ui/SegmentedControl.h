#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A row of mutually exclusive choices drawn as one pill. Selection happens on mouse-up.
class SegmentedControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    SegmentedControl();

    std::function<void (int)> onChange;

    // Replaces the segments and clamps the selection into range; never notifies.
    void setItems (const juce::StringArray& newItems);
    const juce::StringArray& getItems() const { return items; }

    // Clamps the index into range; notifies only when it changes and notify is set.
    void setSelected (int index, bool notify);
    int getSelected() const { return selected; }

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;

private:
    int clampIndex (int index) const;

    juce::StringArray items;
    int selected = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
