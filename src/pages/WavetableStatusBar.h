#pragma once

#include "ui/HVNLookAndFeel.h"
#include "ui/HVNStatusLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The wavetable page's status: a transfer's percentage while one runs and the status line below
// the progress bar, wrapping into two lines. The page keeps the progress bar itself, since it
// belongs to transfers and keeps the colour and value the last one left. Its bounds cover
// WavetableLayout's percentArea and statusArea.
class WavetableStatusBar : public juce::Component
{
public:
    explicit WavetableStatusBar (HVNLookAndFeel& lookAndFeel);

    // Sets the busy flag, text, colour and progress (clamped to 0..1).
    void setStatus (bool busy, const juce::String& text, juce::Colour colour, float progress);
    // Sets the text and colour; the busy flag and progress stay as they are.
    void showMessage (const juce::String& text, juce::Colour colour);

    bool isBusy() const { return busy; }
    float getProgress() const { return progress; }
    const juce::String& getText() const { return text; }
    juce::Colour getColour() const { return colour; }
    // The colour the text is drawn in: danger marks read as errorSoft.
    juce::Colour getTextColour() const;
    const HVNStatusLine& getLine() const { return line; }

    // 100 x progress, rounded to nearest (ties to even), with "%".
    static juce::String percentText (float progress);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void refresh();

    HVNLookAndFeel& lookAndFeel;
    HVNStatusLine line;
    bool busy = false;
    float progress = 0.0f;
    juce::String text;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableStatusBar)
};
