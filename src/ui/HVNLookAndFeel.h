#pragma once

#include "ui/HVNPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class HVNTypefaces;
class HVNPanelArt;

// The six fonts that makeFont hands out. Value 3 is not named: it is treated as body.
enum class FontKind
{
    display = 0, // Cormorant Garamond Medium
    body = 1,    // IBM Plex Sans Regular, SemiBold when bold
    mono = 2,    // IBM Plex Mono Regular
    label = 4,   // IBM Plex Sans Medium
    engraved = 5 // IM Fell English SC, with extra kerning
};

// The program's look: palette colours on the framework's ids, embedded typefaces, its own
// menu bar, pop-up menu, slider and progress-bar drawing, and the shared drawing helpers.
// Every live instance shares one HVNTypefaces and one HVNPanelArt.
class HVNLookAndFeel : public juce::LookAndFeel_V4
{
public:
    using FontKind = ::FontKind;

    HVNLookAndFeel();
    ~HVNLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

    void drawMenuBarBackground (juce::Graphics&, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent&) override;
    int getMenuBarItemWidth (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    juce::Font getMenuBarFont (juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;
    int getDefaultMenuBarHeight() override;
    void drawMenuBarItem (juce::Graphics&, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar, juce::MenuBarComponent&) override;
    int getPopupMenuBorderSize() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Fonts for the program's own widgets and pages. Without the face, a plain font of height size.
    juce::Font makeFont (FontKind kind, bool bold, float size) const;
    juce::Font uiFont (float size) const; // makeFont (FontKind::body, false, size)

    // makeFont of the component's look and feel when that is an HVNLookAndFeel, otherwise a plain
    // framework font of that size (emboldened when bold), as the widgets fall back to.
    static juce::Font fontFor (juce::Component&, FontKind kind, bool bold, float size);

    // Drawing helpers shared by the widgets and pages. Rectangles are in the caller's component coordinates.

    // A pill field with a chevron at the right; returns the text rectangle left of the chevron.
    static juce::Rectangle<float> drawPillField (juce::Graphics&, juce::Rectangle<float> area);
    // Star, engraved parchment text and, when there is room, a lens rule.
    void drawSectionHeading (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text) const;
    // One line in the engraved face, vertically centred on centreY, in the current colour; returns its width.
    float drawEngravedText (juce::Graphics&, const juce::String& text, float x, float centreY, float size) const;
    // A lens w wide and h thick in the middle, in the current colour.
    static void fillLens (juce::Graphics&, float x, float centreY, float w, float h);
    void drawCard (juce::Graphics&, juce::Rectangle<int> area) const;
    void drawOptionChip (juce::Graphics&, const juce::String& text, bool on, bool enabled, bool hovered,
                         juce::Rectangle<float> area, float fontSize) const;
    void drawArt (juce::Graphics&, const juce::String& artName, juce::Rectangle<float> area, float opacity) const;
    float artWidthForHeight (const juce::String& artName, float height) const;
    void drawHeroArt (juce::Graphics&, const juce::String& artName, juce::Rectangle<int> area) const;
    void drawHintBox (juce::Graphics&, juce::Rectangle<int> area, const juce::String& text) const;
    // The size a hint box needs, as a rectangle at the origin.
    juce::Rectangle<int> measureHintBox (const juce::String& text, int maxWidth) const;

    HVNPanelArt& getPanelArt() const { return *panelArt; }
    const HVNTypefaces& getTypefaces() const { return *typefaces; }

private:
    std::shared_ptr<HVNTypefaces> typefaces;
    std::shared_ptr<HVNPanelArt> panelArt;

    // Blurring a card's shadow is by far the dearest part of painting a page, and cards keep their
    // size, so each size's shadow is rendered once.
    mutable std::map<std::pair<int, int>, juce::Image> cardShadows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVNLookAndFeel)
};
