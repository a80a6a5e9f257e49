#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework slider in the program's look. While "driven", the program moves it (from the
// unit's own controls) and it takes no mouse input; the look and feel then draws a hollow thumb.
class GlowSlider : public juce::Slider
{
public:
    // Linear vertical, no text box, range 0 to 1, value 0.5.
    GlowSlider();

    void setDriven (bool shouldBeDriven);
    bool isDriven() const;

    // The component property the look and feel reads.
    static inline const juce::Identifier drivenProperty{ "hvnDriven" };

    void focusGained (FocusChangeType cause) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowSlider)
};
