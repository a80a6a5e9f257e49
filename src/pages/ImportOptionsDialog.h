#pragma once

#include "ui/HVNDialog.h"

// IMPORT OPTIONS: PHASE CORRECTION, NORMALIZE and DON'T ASK AGAIN as three check rows. It holds
// its own copies until OK; the page takes them over only then.
class ImportOptionsDialog : public HVNDialog
{
public:
    // fileName is empty when the dialog was opened from the gear button.
    ImportOptionsDialog (HVNLookAndFeel& laf, bool phaseCorrection, bool normalize, bool dontAskAgain,
                         const juce::String& fileName);

    bool phaseCorrection = false;
    bool normalize = false;
    bool dontAskAgain = false;
    const juce::String fileName;

    // The check rows in dialog coordinates: 0 PHASE CORRECTION, 1 NORMALIZE, 2 DON'T ASK AGAIN.
    juce::Rectangle<int> getRowBounds (int row) const;

    void paintContent (juce::Graphics&, juce::Rectangle<int> area) override;
    bool contentMouseUp (juce::Point<int> position) override;
};
