#pragma once

#include "backup/UnitRestore.h"
#include "ui/HVNDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class WavetablePage;

// The question before UPLOAD ALL replaces tables that the unit holds and this computer has no copy
// of (none sent or read here, none equal to a slot of the page): READ AND KEEP THEM FIRST,
// REPLACE or CANCEL, with DON'T ASK AGAIN.
class UploadAllDialog : public HVNDialog
{
public:
    UploadAllDialog (HVNLookAndFeel& laf, const std::vector<int>& unknownSlots);

    // The DON'T ASK AGAIN chip, an option chip as in the import options.
    bool dontAskAgain = false;
    juce::Rectangle<int> getDontAskBounds() const;

    void resized() override;
    bool contentMouseUp (juce::Point<int> position) override;

private:
    void paintContent (juce::Graphics& g, juce::Rectangle<int> area) override;
};

// UPLOAD ALL's way to the upload. When the question is on and the page does not know what the unit
// holds in every slot, the unit's settings and tables are read first; only tables none of the page's
// slots match and none of which were sent or read here make it ask. Keeping them writes what was
// read as an automatic copy ("before upload") in the backups folder, then uploads.
class UploadAllQuestion
{
public:
    UploadAllQuestion (WavetablePage& page, DeviceController& controller);
    ~UploadAllQuestion();

    // Checks, asks when it must, and uploads every slot in use unless the answer is CANCEL.
    void start();

    // Read access for tests.
    UploadAllDialog* getDialog() { return dialog.get(); }
    const UploadAllDialog* getDialog() const { return dialog.get(); }
    // The automatic copy the last READ AND KEEP THEM FIRST wrote.
    const juce::File& getLastCopy() const { return lastCopy; }

private:
    std::vector<int> unknownSlots (const unitrestore::UnitState& unit) const;
    void ask (const unitrestore::UnitState& unit, const std::vector<int>& slots);
    void answered (HVNDialog::Choice choice, bool dontAskAgain, const unitrestore::UnitState& unit);
    void upload();

    WavetablePage& page;
    DeviceController& controller;
    std::unique_ptr<UploadAllDialog> dialog;
    juce::File lastCopy;
    // Callbacks of a read or a dialog that end after this object is gone do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (UploadAllQuestion)
};
