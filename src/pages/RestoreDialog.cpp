/*
 * Builds and draws the confirmation shown before a restore. The constructor turns the backup's
 * name, firmware and date into the message, and the plan into caption/change rows: one per changed
 * setting, one for the bank layout and one listing the slots to replace. paintContent then draws
 * them. The dialog height is fixed in the constructor from the same counts, before any row exists,
 * so heightFor and paintContent must agree on rowHeight, slotLineHeight and slotsPerLine. SETTINGS
 * ONLY is offered only when the plan changes tables.
 */
#include "pages/RestoreDialog.h"

#include "io/TextMarks.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNPalette.h"

namespace
{
using hvntext::arrow;

constexpr int dialogWidth = 600;
constexpr int messageHeight = 64;
constexpr int rowHeight = 24;
constexpr int slotLineHeight = 18;
constexpr int slotsPerLine = 6;
constexpr int captionWidth = 150;

// Ceiling division. 0 slots give 0 lines, 6 give 1, 7 give 2 and 13 give 3.
int linesForSlots (size_t count)
{
    return (int) ((count + slotsPerLine - 1) / slotsPerLine);
}
} // namespace

// The first slot line lives inside its row's rowHeight, so only the lines beyond it are counted.
// For example, 3 changes, a layout change and 8 slots give 5 rows and 1 extra line.
RestoreDialog::RestoreDialog (HVNLookAndFeel& laf, const juce::String& fileName, const juce::String& unitText,
                              const SettingsCodec& codec, const UnitBackup& backup, const unitrestore::Plan& plan,
                              const unitrestore::UnitState& held)
    : HVNDialog (laf, "RESTORE BACKUP", "RESTORE", HVNButton::primary, dialogWidth,
                 heightFor (plan.changes.size() + (plan.layoutChanges ? 1u : 0u) + (plan.slots.empty() ? 0u : 1u),
                            std::max (linesForSlots (plan.slots.size()) - 1, 0)))
{
    juce::StringArray about;

    if (backup.unitName.isNotEmpty())
        about.add (backup.unitName);

    if (backup.firmwareVersion.isNotEmpty())
        about.add ("firmware " + backup.firmwareVersion);

    // The date is always shown, while the unit name and firmware only appear when the backup
    // carries them.
    about.add (backup.date.formatted ("%d %b %Y %H:%M"));
    setMessage ("Put " + fileName + " (" + about.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 ")) + ") back on " +
                unitText + "? What it holds now is kept among the automatic copies first.");

    // A change whose field the codec doesn't know gets no row.
    for (const auto& c : plan.changes)
        if (const auto* f = codec.findField (c.field))
            rows.push_back ({ captionOf (c.field), valueOf (*f, c.from) + arrow + valueOf (*f, c.to) });

    if (plan.layoutChanges && backup.tables.has_value())
    {
        // Describes a layout as its bank count and the wave count of each bank. For example, 2
        // banks of 4 and 8 waves read "2 banks (4/8)". Counts stop at wtBanks even if banks is
        // larger.
        auto layout = [] (int banks, const std::array<int, wtBanks>& waves)
        {
            juce::StringArray counts;

            for (int b = 0; b < banks && b < wtBanks; ++b)
                counts.add (juce::String (waves[(size_t) b]));

            return juce::String (banks) + (banks == 1 ? " bank (" : " banks (") + counts.joinIntoString ("/") + ")";
        };
        // What the unit holds now comes first, then the backup's layout.
        rows.push_back ({ "BANK LAYOUT", layout (held.info.bankCount, held.info.waveCounts) + arrow +
                                             layout (backup.tables->bankCount, backup.tables->waveCounts) });
    }

    if (!plan.slots.empty())
    {
        juce::StringArray names;

        for (auto slot : plan.slots)
            names.add (unitrestore::slotName (slot));

        // The names are joined with commas, and paintContent splits on commas again to wrap them.
        // A slot name must therefore hold no comma.
        rows.push_back ({ "WAVETABLES", names.joinIntoString (", ") });
    }

    if (plan.changesTables())
        setAlternate ("SETTINGS ONLY");
}

int RestoreDialog::heightFor (size_t rowCount, int slotLines)
{
    // Fixed chrome, the message block and its 8 px gap, the rows, the extra slot lines and an 8 px
    // bottom margin. For example, 5 rows and 1 extra line give 138+64+8+120+18+8 = 356.
    return 138 + messageHeight + 8 + (int) rowCount * rowHeight + slotLines * slotLineHeight + 8;
}

juce::String RestoreDialog::captionOf (const juce::String& field)
{
    static const std::map<juce::String, juce::String> captions{
        { "pitchSlope", "PITCH SLOPE" }, { "pitchStandard", "PITCH STANDARD" }, { "midiChannel", "CHANNEL" },
        { "ccEnabled", "ENVELOPE CC" },  { "ccNumber", "CONTROLLER" },          { "followsLevel", "LEVEL" },
    };

    const auto found = captions.find (field);
    // Unknown fields fall back to their name in capitals, so "fooBar" becomes "FOOBAR".
    return found != captions.end() ? found->second : field.toUpperCase();
}

juce::String RestoreDialog::valueOf (const SettingsField& field, double value)
{
    const juce::String name (field.name);

    // Only 0 reads as 1V / Oct; any other value reads as 1.2V / Oct.
    if (name == "pitchStandard")
        return value == 0.0 ? "1V / Oct" : "1.2V / Oct";

    // The channel is held 0-based and shown 1-based, so 0 shows as "1".
    if (name == "midiChannel")
        return juce::String ((int) value + 1);

    if (name == "ccEnabled")
        return value != 0.0 ? "ON" : "OFF";

    if (name == "followsLevel")
        return value != 0.0 ? "FOLLOWS LEVEL" : "IGNORES LEVEL";

    if (name == "ccNumber")
        return "CC " + juce::String ((int) value);

    return unitrestore::valueText (field, value);
}

void RestoreDialog::paintContent (juce::Graphics& g, juce::Rectangle<int> area)
{
    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    text.append (message, lookAndFeel.makeFont (FontKind::body, false, 14.0f), HVNPalette::textPrimary);
    text.draw (g, area.removeFromTop (messageHeight).toFloat());
    area.removeFromTop (8);

    const auto captionFont = lookAndFeel.makeFont (FontKind::label, false, 12.0f);
    const auto valueFont = lookAndFeel.makeFont (FontKind::mono, false, 13.0f);

    for (const auto& row : rows)
    {
        // The slot row is recognised by its caption, which must match the one the constructor
        // gives it.
        const bool slots = row.caption == "WAVETABLES";
        const int lines =
            slots ? std::max (linesForSlots ((size_t) juce::StringArray::fromTokens (row.change, ",", {}).size()), 1)
                  : 1;
        // The slot row grows by slotLineHeight for each extra line, while the caption stays in the
        // top rowHeight band.
        auto line = area.removeFromTop (rowHeight + (lines - 1) * slotLineHeight);

        g.setFont (captionFont);
        g.setColour (HVNPalette::textSecondary);
        g.drawText (row.caption, line.removeFromLeft (captionWidth).withHeight (rowHeight),
                    juce::Justification::centredLeft);

        g.setFont (valueFont);
        g.setColour (HVNPalette::textPrimary);

        if (!slots)
        {
            g.drawText (row.change, line, juce::Justification::centredLeft);
            continue;
        }

        const auto names = juce::StringArray::fromTokens (row.change, ",", {});

        for (int i = 0; i < names.size(); i += slotsPerLine)
        {
            juce::StringArray part;

            for (int j = i; j < std::min (i + slotsPerLine, names.size()); ++j)
                part.add (names[j].trim());

            const auto y = line.getY() + (i / slotsPerLine) * slotLineHeight;
            g.drawText (part.joinIntoString (", ") + (i + slotsPerLine < names.size() ? "," : ""),
                        line.withY (y).withHeight (rowHeight), juce::Justification::centredLeft);
        }
    }
}
