#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's progress bar, drawn at the value it is bound to at once. The framework's own
// bar eases towards a new value at a fixed pace, which leaves it far behind the percentage of a
// fast transfer.
class HVNProgressBar : public juce::ProgressBar
{
public:
    explicit HVNProgressBar (double& progressToShow);

    // The fraction of the bar that paint fills.
    double getShownValue() const { return juce::jlimit (0.0, 1.0, progress); }

    void paint (juce::Graphics&) override;

private:
    double& progress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNProgressBar)
};
