/*
 * Supplies the program's look. The constructor attaches to the typefaces and panel art shared by
 * every live look-and-feel and sets palette colours for framework widgets. The overrides draw
 * progress bars, popup menus, the menu bar and sliders, and further helpers draw the program's own
 * elements such as section headings, cards, option chips, pill fields and hint boxes. Fonts go
 * through makeFont, which picks a face and scales the requested size per kind, and art is looked
 * up by name in the shared cache, drawing nothing when a name is unknown.
 */
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNFocus.h"

#include "ui/HVNPanelArt.h"
#include "ui/HVNTypefaces.h"

#include <cmath>
#include <mutex>

using namespace juce;

namespace
{
// Every look-and-feel in the process shares one set of typefaces and one art cache while at
// least one of them lives; the weak pointers are only touched under this lock.
std::mutex sharedLock;
std::weak_ptr<HVNTypefaces> sharedTypefaces;
std::weak_ptr<HVNPanelArt> sharedPanelArt;

// Returns the object the weak pointer still refers to, or creates one and records it; callers hold
// the lock. The weak pointer owns nothing, so the object dies with the last look-and-feel holding
// it and the next constructor builds a fresh one.
template <typename T> std::shared_ptr<T> obtainShared (std::weak_ptr<T>& weak)
{
    if (auto existing = weak.lock())
        return existing;

    auto created = std::make_shared<T>();
    weak = created;
    return created;
}

// A flat fill followed by a black gradient from 45 % at the top edge to clear at 70 % of the
// height, which makes the well look recessed.
void fillSunkenWell (Graphics& g, Rectangle<float> r, float radius, Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (r, radius);

    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.45f), r.getX(), r.getY(), Colours::transparentBlack,
                                       r.getX(), r.getY() + 0.7f * r.getHeight(), false));
    g.fillRoundedRectangle (r, radius);
}

// Moves each edge in by half a pixel so a 1 px stroke falls on whole pixels and stays inside the
// shape; sizes under 1 px clamp to zero.
Rectangle<float> insetOutline (Rectangle<float> r)
{
    return { r.getX() + 0.5f, r.getY() + 0.5f, jmax (r.getWidth() - 1.0f, 0.0f), jmax (r.getHeight() - 1.0f, 0.0f) };
}

// The corner radius that makes a rectangle a full pill or circle.
float halfSmallerSide (Rectangle<float> r)
{
    return jmin (r.getWidth(), r.getHeight()) * 0.5f;
}
} // namespace

HVNLookAndFeel::HVNLookAndFeel()
{
    {
        std::lock_guard<std::mutex> lock (sharedLock);
        typefaces = obtainShared (sharedTypefaces);
        panelArt = obtainShared (sharedPanelArt);
    }

    // Text that is too long for its box wraps or ends with an ellipsis; squeezing glyphs
    // (the framework's default for labels and fitted text) is never what this program shows.
    Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    using namespace HVNPalette;

    setColour (ResizableWindow::backgroundColourId, panel);
    setColour (Label::textColourId, textPrimary);
    setColour (Label::backgroundColourId, Colours::transparentBlack);
    setColour (TextButton::buttonColourId, panelRaised);
    setColour (TextButton::buttonOnColourId, parchment);
    setColour (TextButton::textColourOffId, textPrimary);
    setColour (TextButton::textColourOnId, well);
    setColour (Slider::rotarySliderFillColourId, parchment);
    setColour (Slider::rotarySliderOutlineColourId, well);
    setColour (Slider::trackColourId, parchment);
    setColour (Slider::backgroundColourId, well);
    setColour (Slider::thumbColourId, parchment);
    setColour (Slider::textBoxTextColourId, textPrimary);
    setColour (Slider::textBoxBackgroundColourId, Colours::transparentBlack);
    setColour (Slider::textBoxOutlineColourId, Colours::transparentBlack);
    setColour (ProgressBar::backgroundColourId, well);
    setColour (ProgressBar::foregroundColourId, amber);
    setColour (ComboBox::backgroundColourId, panelRaised);
    setColour (ComboBox::textColourId, textPrimary);
    setColour (ComboBox::outlineColourId, brass);
    setColour (ComboBox::arrowColourId, parchment);
    setColour (ToggleButton::textColourId, textPrimary);
    setColour (ToggleButton::tickColourId, parchment);
    setColour (ToggleButton::tickDisabledColourId, textDisabled);
    setColour (PopupMenu::backgroundColourId, panelRaised.withAlpha (0.99f));
    setColour (PopupMenu::textColourId, textPrimary);
    setColour (PopupMenu::highlightedBackgroundColourId, parchment.withAlpha (0.16f));
    setColour (PopupMenu::highlightedTextColourId, textPrimary);
    setColour (TooltipWindow::backgroundColourId, ink);
    setColour (TooltipWindow::textColourId, textPrimary);
    setColour (TooltipWindow::outlineColourId, brass);
}

HVNLookAndFeel::~HVNLookAndFeel()
{
    // Drops this look-and-feel's references under the lock; when they were the last ones, the
    // shared objects are destroyed here and the weak pointers expire.
    std::lock_guard<std::mutex> lock (sharedLock);
    panelArt.reset();
    typefaces.reset();
}

//==============================================================================
Typeface::Ptr HVNLookAndFeel::getTypefaceForFont (const Font& font)
{
    Typeface::Ptr chosen;
    const auto name = font.getTypefaceName();

    // Only the framework's default sans and monospaced names are redirected: a style containing
    // "bold" picks plexSansSemiBold, any other style plexSansRegular, and monospaced
    // plexMonoRegular.
    if (name == Font::getDefaultSansSerifFontName())
        chosen = typefaces->get (font.getTypefaceStyle().containsIgnoreCase ("bold") ? HVNTypefaces::plexSansSemiBold
                                                                                     : HVNTypefaces::plexSansRegular);
    else if (name == Font::getDefaultMonospacedFontName())
        chosen = typefaces->get (HVNTypefaces::plexMonoRegular);

    // Any other font name, or a face the shared set could not supply, falls back to the
    // framework's own lookup.
    if (chosen != nullptr)
        return chosen;

    return LookAndFeel_V4::getTypefaceForFont (font);
}

Font HVNLookAndFeel::makeFont (FontKind kind, bool bold, float size) const
{
    // Body and any unlisted kind use the sans face, semibold when bold is set; the other kinds
    // ignore bold. The factor scales the requested size: body 14 becomes a 16.1 px height,
    // engraved 15 about 19.03 px, and display keeps the size as given.
    int face = bold ? HVNTypefaces::plexSansSemiBold : HVNTypefaces::plexSansRegular;
    float factor = 1.15f;

    switch ((int) kind)
    {
    case (int) FontKind::display:
        face = HVNTypefaces::cormorantMedium;
        factor = 1.0f;
        break;
    case (int) FontKind::mono:
        face = HVNTypefaces::plexMonoRegular;
        break;
    case (int) FontKind::label:
        face = HVNTypefaces::plexSansMedium;
        break;
    case (int) FontKind::engraved:
        face = HVNTypefaces::fellEnglishSC;
        factor = 1.2686f;
        break;
    default: // body, and the unnamed value 3
        break;
    }

    auto typeface = typefaces->get (face);

    // Without the face the framework's default font comes back at the unscaled size, so text
    // measures smaller than with the face.
    if (typeface == nullptr)
        return Font (size);

    Font font (typeface);
    font.setHeight (size * factor);

    if (kind == FontKind::engraved)
        font.setExtraKerningFactor (0.06306164f);

    return font;
}

Font HVNLookAndFeel::uiFont (float size) const
{
    return makeFont (FontKind::body, false, size);
}

Font HVNLookAndFeel::fontFor (Component& component, FontKind kind, bool bold, float size)
{
    // Components under another look-and-feel get the framework's default face at the unscaled
    // size, bold or plain as asked.
    if (auto* laf = dynamic_cast<HVNLookAndFeel*> (&component.getLookAndFeel()))
        return laf->makeFont (kind, bold, size);

    return Font (size, bold ? Font::bold : Font::plain);
}

//==============================================================================
void HVNLookAndFeel::drawProgressBar (Graphics& g, ProgressBar& bar, int width, int height, double progress,
                                      const String&)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const auto r = h / 2.0f;

    fillSunkenWell (g, { 0.0f, 0.0f, w, h }, r, bar.findColour (ProgressBar::backgroundColourId));

    // Progress outside 0..1 is clamped, so a negative value draws an empty well; a 200 px bar at
    // 0.3 fills 60 px.
    const auto fill = w * (float) jlimit (0.0, 1.0, progress);

    // Fills under half a pixel are skipped; the square fill is clipped to the rounded well so its
    // left end follows the curve.
    if (fill > 0.5f)
    {
        Graphics::ScopedSaveState state (g);
        Path clip;
        clip.addRoundedRectangle (0.0f, 0.0f, w, h, r);
        g.reduceClipRegion (clip);
        g.setColour (bar.findColour (ProgressBar::foregroundColourId));
        g.fillRect (Rectangle<float> (0.0f, 0.0f, fill, h));
    }

    g.setColour (Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (insetOutline ({ 0.0f, 0.0f, w, h }), r, 1.0f);
}

//==============================================================================
void HVNLookAndFeel::drawPopupMenuBackground (Graphics& g, int width, int height)
{
    const Rectangle<float> all (0.0f, 0.0f, (float) width, (float) height);

    // Rounded corners only where the window can be semi-transparent; otherwise the corners would
    // show opaque, so a square fill with a 1 px border is drawn.
    if (Desktop::canUseSemiTransparentWindows())
    {
        g.setColour (HVNPalette::panelRaised);
        g.fillRoundedRectangle (all, 12.0f);
        g.setColour (HVNPalette::parchment.withAlpha (0.3f));
        g.drawRoundedRectangle (insetOutline (all), 12.0f, 1.0f);
    }
    else
    {
        g.fillAll (HVNPalette::panelRaised);
        g.setColour (HVNPalette::parchment.withAlpha (0.3f));
        g.drawRect (0, 0, width, height, 1);
    }
}

void HVNLookAndFeel::drawPopupMenuItem (Graphics& g, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                        bool isHighlighted, bool isTicked, bool hasSubMenu, const String& text,
                                        const String& shortcutKeyText, const Drawable* icon, const Colour* textColour)
{
    using namespace HVNPalette;

    const auto x = (float) area.getX();
    const auto y = (float) area.getY();
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();
    // Items keep 6 px on each side for the highlight and start text 16 px in: a 200 px item gives
    // a 188 px highlight and a 168 px text column from x+16.
    const auto inner = jmax (w - 12.0f, 0.0f);

    if (isSeparator)
    {
        g.setColour (brass.withAlpha (0.35f));
        g.fillRect (Rectangle<float> (x + 16.0f, y + h / 2.0f, jmax (inner - 20.0f, 0.0f), 1.0f));
        return;
    }

    auto tx = x + 16.0f;
    auto tw = jmax (inner - 20.0f, 0.0f);

    if (isHighlighted && isActive)
    {
        g.setColour (parchment.withAlpha (0.16f));
        g.fillRoundedRectangle ({ x + 6.0f, y, inner, h }, 6.0f);
    }

    if (icon != nullptr)
    {
        // The icon takes up to 16 px and then up to 8 px of gap, so a full icon moves the text 24
        // px right.
        const auto iconW = jmin (tw, 16.0f);
        icon->drawWithin (g, { tx, y, iconW, h }, RectanglePlacement::centred | RectanglePlacement::onlyReduceInSize,
                          1.0f);
        const auto shift = iconW + jmin (tw - iconW, 8.0f);
        tx += shift;
        tw -= shift;
    }

    if (isTicked || hasSubMenu)
    {
        // The tick or submenu chevron takes the last 16 px of the text column, centred 4 px below
        // the item's middle.
        const auto s = jmin (tw, 16.0f);
        const auto cx = tx + tw - s / 2.0f;
        const auto cy = y + h / 2.0f + 4.0f;
        tw -= s;

        if (isTicked)
        {
            g.setColour (parchment.withAlpha (isActive ? 0.25f : 0.1f));
            g.fillEllipse (cx - 7.7f, cy - 7.7f, 15.4f, 15.4f);
            g.setColour (isActive ? textPrimary : textDisabled);
            g.fillEllipse (cx - 3.5f, cy - 3.5f, 7.0f, 7.0f);
        }
        else
        {
            Path chevron;
            chevron.startNewSubPath (cx - 2.0f, cy - 4.0f);
            chevron.lineTo (cx + 2.0f, cy);
            chevron.lineTo (cx - 2.0f, cy + 4.0f);
            g.setColour (isActive ? parchment : textDisabled);
            g.strokePath (chevron, PathStrokeType (1.5f, PathStrokeType::curved, PathStrokeType::rounded));
        }
    }

    const Rectangle<float> textArea (tx, y, jmax (tw, 0.0f), h);

    // The shortcut is drawn first, right-aligned in the same column as the item text, in an 11 px
    // label font.
    if (shortcutKeyText.isNotEmpty())
    {
        g.setFont (makeFont (FontKind::label, false, 11.0f));
        g.setColour (isActive ? textSecondary : textDisabled);
        g.drawText (shortcutKeyText, textArea, Justification::centredRight, true);
    }

    g.setFont (getPopupMenuFont());

    if (!isActive)
        g.setColour (textDisabled);
    else
        g.setColour (textColour != nullptr ? *textColour : textPrimary);

    // One line at a minimum scale of 1.0, so a long label is not squeezed horizontally.
    g.drawFittedText (text, textArea.toNearestInt(), Justification::centredLeft, 1, 1.0f);
}

Font HVNLookAndFeel::getPopupMenuFont()
{
    return uiFont (13.0f);
}

void HVNLookAndFeel::getIdealPopupMenuItemSize (const String& text, bool isSeparator, int standardMenuItemHeight,
                                                int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }

    // A standard height below 1 falls back to 30 px; the width adds 48 px to the text, so a 100 px
    // label asks for 148 px.
    idealHeight = standardMenuItemHeight >= 1 ? standardMenuItemHeight : 30;
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + 48;
}

//==============================================================================
void HVNLookAndFeel::drawMenuBarBackground (Graphics& g, int width, int height, bool, MenuBarComponent&)
{
    // The bar is the panel colour mixed 55 % toward the well colour, with a 1 px brass rule along
    // its bottom edge.
    g.fillAll (HVNPalette::panel.interpolatedWith (HVNPalette::well, 0.55f));
    g.setColour (HVNPalette::brass.withAlpha (0.4f));
    g.fillRect (Rectangle<float> (0.0f, (float) height - 1.0f, (float) width, 1.0f));
}

int HVNLookAndFeel::getMenuBarItemWidth (MenuBarComponent& menuBar, int itemIndex, const String& itemText)
{
    return (int) std::ceil (getMenuBarFont (menuBar, itemIndex, itemText).getStringWidthFloat (itemText)) + 32;
}

Font HVNLookAndFeel::getMenuBarFont (MenuBarComponent&, int, const String&)
{
    return uiFont (12.0f);
}

int HVNLookAndFeel::getDefaultMenuBarHeight()
{
    return 30;
}

void HVNLookAndFeel::drawMenuBarItem (Graphics& g, int width, int height, int itemIndex, const String& itemText,
                                      bool isMouseOverItem, bool isMenuOpen, bool, MenuBarComponent& menuBar)
{
    using namespace HVNPalette;

    // The pill is inset 4 px on three sides and 5 px at the bottom, clear of the bar's bottom
    // rule; a 30 px bar gives a pill 21 px tall with a 10.5 px radius.
    const Rectangle<float> pill (4.0f, 4.0f, jmax ((float) width - 8.0f, 0.0f), jmax ((float) height - 9.0f, 0.0f));
    const auto radius = pill.getHeight() / 2.0f;
    Colour textColour = textDisabled;

    // A disabled bar shows every item in the disabled colour with no pill; otherwise an open menu
    // gets a filled and outlined pill, a hovered item only the fill, and an idle item secondary
    // text.
    if (menuBar.isEnabled())
    {
        if (isMenuOpen)
        {
            g.setColour (parchment.withAlpha (0.14f));
            g.fillRoundedRectangle (pill, radius);
            g.setColour (parchment.withAlpha (0.8f));
            g.drawRoundedRectangle (
                { 4.5f, 4.5f, jmax (pill.getWidth() - 1.0f, 0.0f), jmax (pill.getHeight() - 1.0f, 0.0f) }, radius,
                1.0f);
            textColour = textPrimary;
        }
        else if (isMouseOverItem)
        {
            g.setColour (parchment.withAlpha (0.12f));
            g.fillRoundedRectangle (pill, radius);
            textColour = textPrimary;
        }
        else
        {
            textColour = textSecondary;
        }
    }

    g.setColour (textColour);
    g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
    // The text box stops 1 px short of the bottom so centring leaves out the rule.
    g.drawFittedText (itemText, 0, 0, width, height - 1, Justification::centred, 1, 1.0f);
}

int HVNLookAndFeel::getPopupMenuBorderSize()
{
    return 6;
}

//==============================================================================
void HVNLookAndFeel::drawLinearSlider (Graphics& g, int x, int y, int width, int height, float sliderPos, float, float,
                                       const Slider::SliderStyle, Slider& slider)
{
    using namespace HVNPalette;

    const auto enabled = slider.isEnabled();
    const auto fillColour = enabled ? parchment : parchment.withSaturation (0.15f).withAlpha (0.5f);
    const auto fx = (float) x;
    const auto fy = (float) y;
    const auto fw = (float) width;
    const auto fh = (float) height;
    Rectangle<float> thumb;

    if (slider.isHorizontal())
    {
        const auto cy = fy + fh / 2.0f;
        fillSunkenWell (g, { fx, cy - 3.0f, fw, 6.0f }, 3.0f, well);
        g.setColour (fillColour);
        // The horizontal fill runs from the left end up to the thumb position, and the 12x22 thumb
        // is centred there.
        g.fillRoundedRectangle ({ fx, cy - 3.0f, jmax (sliderPos - fx, 0.0f), 6.0f }, 3.0f);
        g.setColour (Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle ({ fx + 0.5f, cy - 2.5f, jmax (fw - 1.0f, 0.0f), 5.0f }, 3.0f, 1.0f);
        thumb = Rectangle<float> (12.0f, 22.0f).withCentre ({ sliderPos, cy });
    }
    else
    {
        const auto cx = fx + fw / 2.0f;
        fillSunkenWell (g, { cx - 3.0f, fy, 6.0f, fh }, 3.0f, well);
        g.setColour (fillColour);
        // Vertically the fill runs from the thumb position down to the bottom.
        g.fillRoundedRectangle ({ cx - 3.0f, sliderPos, 6.0f, jmax (fy + fh - sliderPos, 0.0f) }, 3.0f);
        g.setColour (Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle ({ cx - 2.5f, fy + 0.5f, 5.0f, jmax (fh - 1.0f, 0.0f) }, 3.0f, 1.0f);
        thumb = Rectangle<float> (22.0f, 12.0f).withCentre ({ cx, sliderPos });
    }

    // A slider with the "hvnDriven" property set gets a hollow thumb with no halo and no focus
    // ring.
    const bool driven = slider.getProperties().getWithDefault ("hvnDriven", false);

    if (!enabled)
    {
        g.setColour (textDisabled);
        g.fillRoundedRectangle (thumb, 6.0f);
        g.setColour (well);
        g.drawRoundedRectangle (thumb, 6.0f, 1.0f);
    }
    else if (driven)
    {
        g.setColour (well);
        g.fillRoundedRectangle (thumb, 6.0f);
        g.setColour (parchment);
        g.drawRoundedRectangle (thumb.reduced (0.75f), 6.0f, 1.5f);
    }
    else
    {
        // The enabled thumb sits on two translucent, fully rounded halos, 6 px and 3 px wider than
        // it, and its focus ring lies 2 px outside it.
        const auto outer = thumb.expanded (6.0f);
        const auto inner = thumb.expanded (3.0f);
        g.setColour (parchment.withAlpha (0.2f));
        g.fillRoundedRectangle (outer, halfSmallerSide (outer));
        g.setColour (parchment.withAlpha (0.3f));
        g.fillRoundedRectangle (inner, halfSmallerSide (inner));

        g.setColour (textPrimary);
        g.fillRoundedRectangle (thumb, 6.0f);
        g.setColour (brass);
        g.drawRoundedRectangle (thumb, 6.0f, 1.0f);

        if (HVNFocus::showsRing (slider))
        {
            const auto ring = thumb.expanded (2.0f);
            g.setColour (parchment);
            g.drawRoundedRectangle (ring, halfSmallerSide (ring), 1.0f);
        }
    }
}

void HVNLookAndFeel::drawRotarySlider (Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float rotaryStartAngle, float rotaryEndAngle, Slider& slider)
{
    using namespace HVNPalette;

    // A 4 px margin is kept on every side; when nothing is left inside, the centre falls on the
    // margin's corner.
    const auto w = (float) width - 8.0f;
    const auto h = (float) height - 8.0f;
    const auto cx = (float) x + 4.0f + (w > 0.0f ? w / 2.0f : 0.0f);
    const auto cy = (float) y + 4.0f + (h > 0.0f ? h / 2.0f : 0.0f);

    const auto radius = jmax (jmin (w, h) / 2.0f, 0.0f);
    // The track line is 14 % of the radius but at least 2 px: a 64 px square slider has radius 28,
    // a 3.92 px line, an arc at 26.04 and a 21.08 px knob; at radius 14 the line becomes 2 px, the
    // arc 13 and the knob 9.
    auto line = 0.14f * radius;
    float arcRadius, knobRadius;

    if (line > 2.0f)
    {
        arcRadius = radius - line / 2.0f;
        knobRadius = radius - line - 3.0f;
    }
    else
    {
        line = 2.0f;
        arcRadius = radius - 1.0f;
        knobRadius = radius - 5.0f;
    }

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const auto enabled = slider.isEnabled();
    const auto valueColour = enabled ? parchment : parchment.withSaturation (0.15f).withAlpha (0.5f);
    const auto knobColour = enabled ? ink : ink.brighter (0.08f);
    const PathStrokeType stroke (line, PathStrokeType::curved, PathStrokeType::rounded);

    // Arcs and knob are skipped once their radius reaches zero, so a tiny slider draws no inverted
    // shapes.
    if (arcRadius > 0.0f)
    {
        Path track;
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
        g.setColour (well);
        g.strokePath (track, stroke);

        Path value;
        value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (valueColour);
        g.strokePath (value, stroke);
    }

    if (knobRadius > 0.0f)
    {
        g.setColour (knobColour);
        g.fillEllipse (cx - knobRadius, cy - knobRadius, 2.0f * knobRadius, 2.0f * knobRadius);

        if (enabled && HVNFocus::showsRing (slider))
        {
            const auto ring = knobRadius + 1.5f;
            g.setColour (parchment);
            g.drawEllipse (cx - ring, cy - ring, 2.0f * ring, 2.0f * ring, 1.0f);
        }

        // Angle zero points straight up and grows clockwise, hence x uses sine and y subtracts
        // cosine; the pointer runs from 30 % to 86 % of the knob radius and is 6 % of the radius
        // thick, at least 1.5 px.
        const auto s = std::sin (angle);
        const auto c = std::cos (angle);
        g.setColour (enabled ? textPrimary : textDisabled);
        g.drawLine ({ cx + 0.3f * knobRadius * s, cy - 0.3f * knobRadius * c, cx + 0.86f * knobRadius * s,
                      cy - 0.86f * knobRadius * c },
                    jmax (0.06f * radius, 1.5f));
    }
}

//==============================================================================
Rectangle<float> HVNLookAndFeel::drawPillField (Graphics& g, Rectangle<float> area)
{
    using namespace HVNPalette;

    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();
    const auto radius = h / 2.0f;

    g.setColour (well);
    g.fillRoundedRectangle (area, radius);
    g.setColour (brass);
    g.drawRoundedRectangle (insetOutline (area), radius, 1.0f);

    // t is the inset of the rounded ends, 45 % of the height, and u the width between them. The
    // 12x6 chevron ends t px from the right edge, or is centred when u is under 12. The returned
    // text area starts at t and stops 20 px short of u: for 200x30, t is 13.5, u 173, the chevron
    // spans x+174.5 to x+186.5 and the text x+13.5 to x+166.5.
    const auto t = 0.45f * h;
    const auto u = w - 2.0f * t;
    const auto left = u >= 12.0f ? x + w - t - 12.0f : x + t + (u - 12.0f) / 2.0f;
    const auto top = y + (h - 6.0f) / 2.0f;

    Path chevron;
    chevron.startNewSubPath (left, top);
    chevron.lineTo (left + 6.0f, top + 6.0f);
    chevron.lineTo (left + 12.0f, top);
    g.setColour (parchment);
    g.strokePath (chevron, PathStrokeType (1.6f, PathStrokeType::curved, PathStrokeType::rounded));

    return { x + t, y, jmax (u - 20.0f, 0.0f), h };
}

void HVNLookAndFeel::drawSectionHeading (Graphics& g, Rectangle<int> area, const String& text) const
{
    const auto x = (float) area.getX();
    const auto cy = area.toFloat().getCentreY();
    // The star is 11 px tall and as wide as its proportions give; unknown art has width 0, so the
    // text then starts 7 px from the left.
    const auto starWidth = artWidthForHeight ("star", 11.0f);

    drawArt (g, "star", { x, cy - 5.5f, starWidth, 11.0f }, 1.0f);

    const auto textX = x + starWidth + 7.0f;
    g.setColour (HVNPalette::parchment);
    const auto textWidth = drawEngravedText (g, text, textX, cy, 15.0f);

    const auto ruleX = textX + textWidth + 14.0f;
    const auto room = x + (float) area.getWidth() - ruleX;

    // The tapering rule fills what is left, starting 14 px after the text, and is left out when 24
    // px or less remain.
    if (room > 24.0f)
    {
        g.setColour (HVNPalette::parchment.withAlpha (0.75f));
        fillLens (g, ruleX, cy, room, 2.0f);
    }
}

float HVNLookAndFeel::drawEngravedText (Graphics& g, const String& text, float x, float centreY, float size) const
{
    const auto font = makeFont (FontKind::engraved, false, size);
    GlyphArrangement glyphs;
    // The baseline sits size * 0.346 below centreY, 5.19 px at size 15. The returned width is
    // measured with the same font, kerning included, so callers can place things after the text.
    glyphs.addLineOfText (font, text, x, centreY + size * 0.692f * 0.5f);
    glyphs.draw (g);
    return font.getStringWidthFloat (text);
}

// Builds a lens from 64 segments: the top edge follows a half sine from left to right and the
// bottom returns mirrored, so the shape is h thick in the middle and tapers to points at both
// ends. Zero or negative sizes draw nothing.
void HVNLookAndFeel::fillLens (Graphics& g, float x, float centreY, float w, float h)
{
    if (w <= 0.0f || h <= 0.0f)
        return;

    constexpr int steps = 64;
    Path lens;
    lens.startNewSubPath (x, centreY);

    for (int i = 1; i <= steps; ++i)
        lens.lineTo (x + w * (float) i / steps,
                     centreY - (h / 2.0f) * std::sin ((float) i * MathConstants<float>::pi / steps));

    for (int i = steps - 1; i >= 1; --i)
        lens.lineTo (x + w * (float) i / steps,
                     centreY + (h / 2.0f) * std::sin ((float) i * MathConstants<float>::pi / steps));

    lens.closeSubPath();
    g.fillPath (lens);
}

void HVNLookAndFeel::drawCard (Graphics& g, Rectangle<int> area) const
{
    Path card;
    card.addRoundedRectangle (area.toFloat(), 12.0f);

    constexpr int shadowRadius = 12;
    // The image has 16 px of margin on each side, room for the 12 px blur plus the 4 px downward
    // offset.
    constexpr int shadowMargin = shadowRadius + 4;
    // One shadow image is kept per card size, keyed on width and height, so moving a card reuses
    // it while a new size renders a new one.
    auto& shadow = cardShadows[{ area.getWidth(), area.getHeight() }];

    if (!shadow.isValid())
    {
        shadow = Image (Image::ARGB, area.getWidth() + 2 * shadowMargin, area.getHeight() + 2 * shadowMargin, true);
        Graphics sg (shadow);
        Path local;
        local.addRoundedRectangle (area.withPosition (shadowMargin, shadowMargin).toFloat(), 12.0f);
        DropShadow (Colours::black.withAlpha (0.3f), shadowRadius, { 0, 4 }).drawForPath (sg, local);
    }

    g.drawImageAt (shadow, area.getX() - shadowMargin, area.getY() - shadowMargin);

    g.setColour (HVNPalette::panelRaised);
    g.fillPath (card);
    g.setColour (HVNPalette::parchment.withAlpha (0.18f));
    g.strokePath (card, PathStrokeType (1.0f));
}

void HVNLookAndFeel::drawOptionChip (Graphics& g, const String& text, bool on, bool enabled, bool hovered,
                                     Rectangle<float> area, float fontSize) const
{
    using namespace HVNPalette;

    Graphics::ScopedSaveState state (g);

    // A disabled chip is drawn into a layer composited at 40 % opacity; the saved state keeps the
    // clip and colours from reaching the caller.
    if (!enabled)
        g.beginTransparencyLayer (0.4f);

    const auto x = area.getX();
    const auto y = area.getY();
    const auto r = area.getHeight() / 2.0f;
    const auto lit = enabled && hovered;

    g.setColour (on ? parchment.withAlpha (0.14f) : well);
    g.fillRoundedRectangle (area, r);

    if (on)
        g.setColour (parchment.withAlpha (lit ? 1.0f : 0.8f));
    else
        g.setColour (brass.withAlpha (lit ? 0.9f : 0.45f));

    g.drawRoundedRectangle (insetOutline (area), r, lit ? 1.5f : 1.0f);

    // The indicator is centred 2 px right of the left end's centre: for a 28 px chip, r is 14, the
    // dot sits at x+16, and the text runs from x+27.5 to 8.4 px before the right edge.
    const auto ix = x + r + 2.0f;
    const auto iy = y + r;

    // On shows a halo around a solid dot, sized like the popup menu ticks; off shows a hollow dark
    // dot.
    if (on)
    {
        g.setColour (parchment.withAlpha (0.25f));
        g.fillEllipse (ix - 7.7f, iy - 7.7f, 15.4f, 15.4f);
        g.setColour (textPrimary);
        g.fillEllipse (ix - 3.5f, iy - 3.5f, 7.0f, 7.0f);
    }
    else
    {
        g.setColour (ink);
        g.fillEllipse (ix - 3.5f, iy - 3.5f, 7.0f, 7.0f);
        g.setColour (brass.withAlpha (0.5f));
        g.drawEllipse (ix - 3.5f, iy - 3.5f, 7.0f, 7.0f, 1.0f);
    }

    const auto textLeft = x + r + 13.5f;
    const auto textRight = area.getRight() - 0.6f * r;
    g.setFont (uiFont (fontSize));
    g.setColour (on ? textPrimary : textSecondary);
    g.drawText (text, Rectangle<float> (textLeft, y, jmax (textRight - textLeft, 0.0f), area.getHeight()),
                Justification::centredLeft, true);

    if (!enabled)
        g.endTransparencyLayer();
}

void HVNLookAndFeel::drawArt (Graphics& g, const String& artName, Rectangle<float> area, float opacity) const
{
    if (auto* art = panelArt->getDrawable (artName))
        art->drawWithin (g, area, RectanglePlacement::centred, opacity);
}

float HVNLookAndFeel::artWidthForHeight (const String& artName, float height) const
{
    if (auto* art = panelArt->getDrawable (artName))
    {
        const auto bounds = art->getDrawableBounds();

        // Scales the art's width by its aspect ratio: art 20 wide and 10 tall at height 11 is 22
        // wide. Missing or zero-height art gives 0.
        if (bounds.getHeight() > 0.0f)
            return bounds.getWidth() * height / bounds.getHeight();
    }

    return 0.0f;
}

void HVNLookAndFeel::drawHeroArt (Graphics& g, const String& artName, Rectangle<int> area) const
{
    auto* art = panelArt->getDrawable (artName);

    if (art == nullptr)
        return;

    const auto bounds = art->getDrawableBounds();

    if (bounds.getHeight() <= 0.0f)
        return;

    const auto r = area.toFloat();
    // The art is at most 230 px wide and t keeps its proportions, the jmax guarding the division;
    // bounds of 100x50 in a 400 px area give 230x115, centred and drawn at 9 % opacity.
    const auto s = jmin (r.getWidth(), 230.0f);
    const auto t = s * s / jmax (1.0f, s * bounds.getWidth() / bounds.getHeight());

    art->drawWithin (g, { r.getCentreX() - s / 2.0f, r.getCentreY() - t / 2.0f, s, t }, RectanglePlacement::centred,
                     0.09f);
}

namespace
{
// Lays text out word-wrapped at the given width in the secondary colour, so drawHintBox and
// measureHintBox get the same lines.
TextLayout layoutHintText (const Font& font, const String& text, float width)
{
    AttributedString str;
    str.setWordWrap (AttributedString::byWord);
    str.setJustification (Justification::topLeft);
    str.append (text, font, HVNPalette::textSecondary);

    TextLayout layout;
    layout.createLayout (str, width);
    return layout;
}
} // namespace

void HVNLookAndFeel::drawHintBox (Graphics& g, Rectangle<int> area, const String& text) const
{
    const auto r = area.toFloat();

    g.setColour (HVNPalette::parchment.withAlpha (0.08f));
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (HVNPalette::parchment.withAlpha (0.18f));
    g.drawRoundedRectangle (insetOutline (r), 6.0f, 1.0f);

    // The 21 px hand sits 9 px in, centred vertically in short boxes; in boxes over 33 px tall it
    // stays 6 px from the top.
    drawArt (g, "hand",
             { r.getX() + 9.0f, r.getY() + jmin ((r.getHeight() - 21.0f) / 2.0f, 6.0f),
               artWidthForHeight ("hand", 21.0f), 21.0f },
             1.0f);

    // The text column starts 44 px in, leaves 12 px on the right and is centred vertically.
    const auto textWidth = jmax (r.getWidth() - 56.0f, 0.0f);
    const auto layout = layoutHintText (uiFont (12.0f), text, textWidth);
    const auto textHeight = layout.getHeight();
    layout.draw (g, { r.getX() + 44.0f, r.getY() + (r.getHeight() - textHeight) / 2.0f, textWidth, textHeight });
}

Rectangle<int> HVNLookAndFeel::measureHintBox (const String& text, int maxWidth) const
{
    const auto font = uiFont (12.0f);
    // The width is the single-line text width plus 56 px, capped at maxWidth and never negative,
    // so short hints get tight boxes and longer ones wrap within maxWidth.
    const auto width = jmax (0, jmin (maxWidth, (int) std::ceil (font.getStringWidthFloat (text)) + 56));
    const auto layout = layoutHintText (font, text, (float) jmax (width - 56, 0));
    // Height is the wrapped layout plus 14 px, never under 33 px.
    const auto height = jmax (33, (int) std::ceil (layout.getHeight()) + 14);
    return { 0, 0, width, height };
}
