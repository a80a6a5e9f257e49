#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A label for a page's status line. Its text is never squeezed: it wraps at word boundaries
// into as many lines as the label's height gives, in its own font, and only text that still
// doesn't fit ends with an ellipsis, the full text then showing as the tooltip.
class HVNStatusLine : public juce::Label
{
public:
    HVNStatusLine();

    struct Layout
    {
        juce::StringArray lines;
        bool truncated = false;
    };

    // The lines `text` takes in `font` within `width`, at most `maxLines` of them.
    static Layout layOut (const juce::String& text, const juce::Font& font, float width, int maxLines);

    // The layout for the label's current text, font and size.
    Layout getLayout() const;
    bool isTruncated() const { return getLayout().truncated; }

    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;

private:
    juce::Rectangle<int> textArea() const;
    int maxLines() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNStatusLine)
};
