#pragma once

#include "device/DeviceDefinition.h"
#include "ui/LedIndicator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The large clickable card of the unit selection screen: one unit model with its artwork,
// name and connection state (LED and status pill).
class DeviceTile : public juce::Component, public juce::SettableTooltipClient
{
public:
    DeviceTile();
    ~DeviceTile() override;

    std::function<void (const juce::MouseEvent&)> onClick;

    void setDefinition (const DeviceDefinition& definition);
    void setUnitState (int unitCount, bool allInUpdateMode);
    // Whether a plugged unit of this model never answered the firmware-version probe: the tile
    // then shows amber, and "NO ANSWER" for a single unit, instead of a healthy green.
    void setNoAnswer (bool someUnitSilent);
    bool hasSilentUnit() const { return noAnswer; }
    // The names the owner gave the plugged units, shown under the model's name; empty for none.
    void setUnitLabel (const juce::String& label);
    const juce::String& getUnitLabel() const { return unitLabel; }

    const juce::String& getId() const { return id; }
    const juce::String& getDisplayName() const { return displayName; }
    int getUnitCount() const { return unitCount; }
    bool isInUpdateMode() const { return updateMode; }
    bool isHovered() const { return hover; }
    bool hasArt() const { return art != nullptr; }
    const LedIndicator& getLed() const { return led; }

    // What the status pill says and in which colour, for the current state.
    juce::String getStatusText() const;
    juce::Colour getStatusTextColour() const;

    // Layout pieces in local coordinates.
    juce::Rectangle<float> getArtBounds() const;
    juce::Rectangle<float> getStatusPillBounds() const;
    juce::Rectangle<float> getNameBounds() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    struct Layout
    {
        juce::Rectangle<float> card, content, pill, name, art;
        juce::Point<float> artCentre;
        float p = 0.0f; // 0.32 of the art box
    };

    Layout computeLayout() const;
    juce::Colour stateColour() const;
    void updateLed();

    juce::String id, displayName, unitLabel;
    std::unique_ptr<juce::Drawable> art;
    juce::Image cachedArt;
    juce::Rectangle<float> cachedArtBounds;
    int unitCount = 0;
    bool updateMode = false;
    bool noAnswer = false;
    bool hover = false;
    LedIndicator led;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceTile)
};
