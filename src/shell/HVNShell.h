#pragma once

#include "ui/HVNLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The main window's whole content: owns the look and feel and decides what the user sees.
class HVNShell : public juce::Component
{
public:
    HVNShell();
    ~HVNShell() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // The fixed film grain and vignette drawn over everything, for a shell of w x h.
    static juce::Image buildOverlay (int width, int height);

    static constexpr int contentWidth = 1180;
    static constexpr int contentHeight = 760;

private:
    HVNLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 700 };

    int mode = 0;
    juce::Image overlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNShell)
};
