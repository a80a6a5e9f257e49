/*
 * A dialog built on HVNDialog around one TextEditor that is seeded with the unit's current name.
 * Return and Escape in the field end the dialog the same way as confirming or cancelling it.
 * getName passes the field's text through UnitNames::cleanName, so the caller reads the cleaned
 * form and not the raw text. resized and paintContent divide the content area between them: the
 * field takes the bottom strip and the message is painted above it.
 */
#pragma once

#include "device/UnitNames.h"
#include "ui/HVNDialog.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Asks for a unit's name with a one-line field that starts with its current name; SAVE keeps
// what the field holds, and an empty field takes the name away.
class UnitNameDialog : public HVNDialog
{
public:
    UnitNameDialog (HVNLookAndFeel& laf, const juce::String& modelName, const juce::String& currentName)
        : HVNDialog (laf, "NAME THIS UNIT", "SAVE", HVNButton::primary, 480, 226)
    {
        primaryIsDefault = true;
        setMessage ("The name this " + modelName + " goes by here. Leave it empty to remove its name.");

        field.setFont (laf.makeFont (FontKind::body, false, 16.0f));
        // Caps the field at UnitNames::maxNameLength characters, and JUCE refuses any typing past
        // that limit.
        field.setInputRestrictions (UnitNames::maxNameLength);
        // When the field takes focus its whole text is selected, so typing replaces the current
        // name at once.
        field.setSelectAllWhenFocused (true);
        field.setIndents (10, 8);
        field.setColour (juce::TextEditor::backgroundColourId, HVNPalette::well);
        field.setColour (juce::TextEditor::textColourId, HVNPalette::textPrimary);
        field.setColour (juce::TextEditor::highlightColourId, HVNPalette::parchment.withAlpha (0.35f));
        field.setColour (juce::CaretComponent::caretColourId, HVNPalette::parchment);
        field.setColour (juce::TextEditor::outlineColourId, HVNPalette::brass.withAlpha (0.6f));
        field.setColour (juce::TextEditor::focusedOutlineColourId, HVNPalette::parchment);
        // Passing false seeds the text without sending a change notification.
        field.setText (currentName, false);
        field.onReturnKey = [this] { finish (confirm); };
        field.onEscapeKey = [this] { finish (cancel); };
        addAndMakeVisible (field);
    }

    juce::TextEditor& getField() { return field; }
    // The name as it would be kept.
    juce::String getName() const { return UnitNames::cleanName (field.getText()); }

    void showOver (juce::Component& anchor)
    {
        // The focus is grabbed only after the base class has shown the dialog over its anchor,
        // because the field has to be on screen for it to take keyboard focus.
        HVNDialog::showOver (anchor);
        field.grabKeyboardFocus();
    }

    void resized() override
    {
        HVNDialog::resized();
        const auto area = getContentArea();
        // The field is 36 px high and runs from 38 px to 2 px above the content area's bottom
        // edge.
        field.setBounds (area.getX(), area.getBottom() - 38, area.getWidth(), 36);
    }

    void paintContent (juce::Graphics& g, juce::Rectangle<int> area) override
    {
        // The message is painted in the content area with 44 px trimmed from the bottom, so it
        // ends 6 px above the top of the field.
        HVNDialog::paintContent (g, area.withTrimmedBottom (44));
    }

private:
    juce::TextEditor field;
};
