#pragma once

#include "backup/UnitRestore.h"
#include "ui/HVNDialog.h"

// The question before a restore: which backup goes onto which unit, and what changes, one row a
// setting (old → new), the bank layout and the slots whose tables the backup replaces. RESTORE puts
// all of it back; SETTINGS ONLY (offered when tables change) leaves the tables alone.
class RestoreDialog : public HVNDialog
{
public:
    struct Row
    {
        juce::String caption;
        juce::String change;
    };

    RestoreDialog (HVNLookAndFeel& laf, const juce::String& fileName, const juce::String& unitText,
                   const SettingsCodec& codec, const UnitBackup& backup, const unitrestore::Plan& plan,
                   const unitrestore::UnitState& held);

    const std::vector<Row>& getRows() const { return rows; }

    // A field as the settings pages show it: its caption, and a value in the page's words.
    static juce::String captionOf (const juce::String& field);
    static juce::String valueOf (const SettingsField& field, double value);

    void paintContent (juce::Graphics& g, juce::Rectangle<int> area) override;

private:
    static int heightFor (size_t rowCount, int slotLines);

    std::vector<Row> rows;
};
