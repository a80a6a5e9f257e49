#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A round lamp: 0 off, 1 green (connected), 2 amber (update mode), 3 red (unplugged);
// any other state is drawn lit in the dark ink colour.
class LedIndicator : public juce::Component
{
public:
    enum State
    {
        off = 0,
        green = 1,
        amber = 2,
        red = 3
    };

    LedIndicator() = default;

    void setState (int newState);
    int getState() const { return state; }

    // The body colour of a lit state.
    static juce::Colour colourForState (int state);

    void paint (juce::Graphics&) override;

private:
    int state = off;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedIndicator)
};
