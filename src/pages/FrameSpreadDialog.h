#pragma once

#include "ui/HVNDialog.h"
#include "wavetable/FrameSpread.h"

// IMPORT FRAMES: a wavetable file's frames as a strip, and where they go. Opened for a file of
// several frames; it holds the frames and the choices until IMPORT, when the page spreads them.
class FrameSpreadDialog : public HVNDialog
{
public:
    FrameSpreadDialog (HVNLookAndFeel& laf, FrameFile frames, const juce::File& file, SlotRef selected);

    FrameFile frames;
    const juce::File file;
    const SlotRef selected;
    FrameSpread spread = FrameSpread::allSlots;
    int chosenFrame = 0;

    // Areas in dialog coordinates: the strip, the frame-size chips (files without a marker) and
    // the four choices in the order of FrameSpread.
    juce::Rectangle<int> getStripBounds() const;
    juce::Rectangle<int> getSizeBounds (int index) const;
    juce::Rectangle<int> getChoiceBounds (FrameSpread choice) const;
    juce::String choiceText (FrameSpread choice) const;

    // The frames the current choice takes, for the strip's marks.
    std::vector<int> pickedFrames() const;

    void paintContent (juce::Graphics&, juce::Rectangle<int> area) override;
    bool contentMouseUp (juce::Point<int> position) override;

private:
    void paintStrip (juce::Graphics&, juce::Rectangle<int> strip);
};
