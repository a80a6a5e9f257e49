// The visual kit's gallery: every widget in its states, rendered to PNG files under the build
// folder (gallery/ beside the test program) to be looked at and compared with the drawing rules.
// The states of the LEDs and the buttons must each be drawn in a way of their own.

#include "TestUtil.h"
#include "UiTestUtil.h"

#include "ui/DeviceTile.h"
#include "ui/DropdownPill.h"
#include "ui/GlowSlider.h"
#include "ui/HVNButton.h"
#include "ui/HVNDialog.h"
#include "ui/HVNFocus.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/LedIndicator.h"
#include "ui/SegmentedControl.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
using uitest::writeGalleryPng;

// A panel-green sheet with small captions, on which widgets are placed as children.
struct Sheet : public Component
{
    // Renders each widget of the visual kit in its states, saves the pictures as PNG gallery files
    // and checks that the states of one widget are drawn unlike each other. Sheet is a
    // panel-coloured component that owns the widgets given to place and paints captions, headings
    // and an optional extraPaint callback beneath them, with its look and feel passed down to
    // those children. Each section of the one test builds a sheet or a bare image, takes a
    // snapshot, compares crops of it with expectAllDifferent and writes it out. The tile, button,
    // controls and dialog snapshots are kept so the last section can paste parts of them into one
    // overview image.
    explicit Sheet (HVNLookAndFeel& l) : laf (l) { setLookAndFeel (&laf); }
    ~Sheet() override
    {
        // The sheet is the only owner of the widgets, since place takes raw pointers made with
        // new.
        deleteAllChildren();
        // In every section laf is declared before the sheet, so it still exists here; clearing it
        // leaves no component pointing at it.
        setLookAndFeel (nullptr);
    }

    // Returns the widget as its own type so the caller can set its state; the caption goes 2 px
    // below it and is at least 120 wide, e.g. (20, 16, 40, 40) gives a caption area of (20, 58,
    // 120, 14).
    template <typename C> C& place (C* c, int x, int y, int w, int h, const String& caption = {})
    {
        addAndMakeVisible (c);
        c->setBounds (x, y, w, h);

        // An empty caption adds no entry, so a widget can be placed without text under it.
        if (caption.isNotEmpty())
            captions.add ({ caption, { x, y + h + 2, jmax (w, 120), 14 } });

        return *c;
    }

    // Headings reuse the Caption record and are 28 high; paint draws them with the look and feel's
    // section heading.
    void heading (const String& text, int x, int y, int w) { headings.add ({ text, { x, y, w, 28 } }); }

    void paint (Graphics& g) override
    {
        // The framework paints children after this method, so every placed widget covers what is
        // drawn here.
        g.fillAll (HVNPalette::panel);

        for (auto& h : headings)
            laf.drawSectionHeading (g, h.area, h.text);

        g.setFont (laf.makeFont (FontKind::label, false, 11.0f));
        g.setColour (HVNPalette::textMuted);

        for (auto& c : captions)
            g.drawText (c.text, c.area, Justification::topLeft, true);

        // Runs last, so drawings made straight through the look and feel (those with no component)
        // land on top of captions.
        if (extraPaint)
            extraPaint (g);
    }

    struct Caption
    {
        String text;
        Rectangle<int> area;
    };

    HVNLookAndFeel& laf;
    Array<Caption> captions, headings;
    std::function<void (Graphics&)> extraPaint;
};

Image snapshot (Component& c)
{
    // Taken at scale 1 and including children, so a pixel in the image is the same point in the
    // component; the crops in the button section rely on this.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Each of the images (one widget in each of its states) looks different from every other, except
// the pairs `alike` names.
void expectAllDifferent (const std::vector<Image>& images, const String& what,
                         std::vector<std::pair<size_t, size_t>> alike = {})
{
    for (size_t i = 0; i < images.size(); ++i)
    {
        for (size_t j = i + 1; j < images.size(); ++j)
        {
            // Only the (smaller, larger) order of a pair is looked up, so alike must list pairs
            // that way; five images give ten pairs, nine of them checked when { 1, 2 } is
            // excluded.
            if (std::find (alike.begin(), alike.end(), std::make_pair (i, j)) == alike.end())
            {
                EXPECT_FALSE (uitest::imagesEqual (images[i], images[j]))
                    << what << ": states " << i << " and " << j << " are drawn alike";
            }
        }
    }
}

// Three styles by five states, each with every icon; returns the buttons that are to be shown focused.
Array<HVNButton*> addButtonRows (Sheet& sheet, int x0, int y0)
{
    // The style index s is cast to HVNButton::Style where the buttons are made, so these names
    // serve only as captions.
    const char* styleNames[] = { "primary", "secondary", "destructive" };
    const char* iconTexts[] = { "WRITE TO DEVICE", "PLAY", "STOP", "SETTINGS" };
    const char* stateNames[] = { "normal", "hovered", "pressed", "disabled", "focused" };
    Array<HVNButton*> focusTargets;

    for (int s = 0; s < 3; ++s)
    {
        for (int state = 0; state < 5; ++state)
        {
            // Every style has five rows 52 apart: with y0 = 10, style 1 in state 2 sits at 10 + 7
            // * 52 = 374.
            const auto y = y0 + (s * 5 + state) * 52;
            // The caption sits left of the buttons, which start 110 to the right of x0.
            sheet.captions.add ({ String (styleNames[s]) + " " + stateNames[state], { x0, y + 16, 118, 14 } });

            for (int icon = 0; icon < 4; ++icon)
            {
                // Icon columns are 150 apart; the icon equal to HVNButton::gear is drawn 58 wide
                // rather than 150.
                auto& b = sheet.place (new HVNButton (iconTexts[icon], (HVNButton::Style) s, icon),
                                       x0 + 110 + icon * 150, y, icon == HVNButton::gear ? 58 : 150, 46);

                // State 0 is left alone; focused buttons are only collected, because one component
                // holds the focus at a time and the caller draws them one by one.
                if (state == 1)
                    b.setState (Button::buttonOver);
                else if (state == 2)
                    b.setState (Button::buttonDown);
                else if (state == 3)
                    b.setEnabled (false);
                else if (state == 4)
                    focusTargets.add (&b);
            }
        }
    }

    return focusTargets;
}
} // namespace

TEST (UiGallery, RendersEveryWidgetInItsStates)
{
    HVNLookAndFeel laf;
    // Tiles pick entries with i % 3, so the first three definitions are used in turn.
    const auto definitions = makeDeviceDefinitions();
    Image tiles, buttons, controls, dialogs[2];

    // LEDs, states 0 to 4.
    {
        Sheet sheet (laf);
        sheet.setSize (360, 90);

        std::vector<Image> states;

        for (int s = 0; s <= 4; ++s)
        {
            auto& led = sheet.place (new LedIndicator(), 20 + s * 66, 16, 40, 40, "state " + String (s));
            // Each LED is snapshotted right after its state is set, so the five images differ only
            // by state.
            led.setState (s);
            states.push_back (snapshot (led));
        }

        expectAllDifferent (states, "LED");
        EXPECT_TRUE (writeGalleryPng (snapshot (sheet), "leds.png"));
    }

    // Tiles: 0, 1 and 2 units, with and without update mode, hovered.
    {
        Sheet sheet (laf);
        // Four columns of 264 and two rows of 290, plus a margin of 24: 1080 by 604.
        sheet.setSize (4 * 264 + 24, 2 * 290 + 24);
        struct TileCase
        {
            int count;
            bool update, hover;
            const char* caption;
        };
        const TileCase cases[] = { { 0, false, false, "0 units" },        { 0, true, true, "0 units, flag, hovered" },
                                   { 1, false, false, "1 unit" },         { 1, true, false, "1 unit, update mode" },
                                   { 1, false, true, "1 unit, hovered" }, { 2, true, false, "2 units, update mode" },
                                   { 2, false, false, "2 units" },        { 2, false, true, "2 units, hovered" } };

        for (int i = 0; i < 8; ++i)
        {
            // Column i % 4 and row i / 4: case 5 lands at (276, 302).
            auto& tile =
                sheet.place (new DeviceTile(), 12 + (i % 4) * 264, 12 + (i / 4) * 290, 240, 248, cases[i].caption);
            tile.setDefinition (definitions[(size_t) (i % 3)]);
            tile.setUnitState (cases[i].count, cases[i].update);

            // Hover comes from calling mouseEnter directly with a made-up event, so no real
            // pointer is needed.
            if (cases[i].hover)
                tile.mouseEnter (uitest::mouseEventAt (tile, { 10.0f, 10.0f }));
        }

        tiles = snapshot (sheet);
        EXPECT_TRUE (writeGalleryPng (tiles, "tiles.png"));
    }

    // Buttons: three styles, each icon, normal, hovered, pressed, disabled, focused.
    {
        // 740 by 800 holds fifteen rows of 52 beside the caption column; a real desktop window is
        // used because the focus states need one.
        uitest::DesktopWindow window (120 + 4 * 150 + 20, 15 * 52 + 20);
        Sheet sheet (laf);
        sheet.setBounds (window.content.getLocalBounds());
        window.content.addAndMakeVisible (sheet);
        const auto focusTargets = addButtonRows (sheet, 10, 10);
        // Lets the window appear and settle before the focus is changed and the snapshot taken.
        hvntest::pumpFor (100);

        // Only one button has the focus at a time: none for the sheet (the window hands the focus to
        // its first button when it comes to the front), then each focus target in turn, pasted in.
        Component::unfocusAllComponents();
        HVNFocus::setKeyboardNavigating (true); // focus shown as after the Tab key
        // With nothing focused, this snapshot shows the focused row in its normal look until the
        // targets are pasted over it.
        buttons = snapshot (sheet);
        // Draws into the snapshot itself, so the pasted buttons replace their rows in the saved
        // image.
        Graphics g (buttons);

        for (auto* b : focusTargets)
        {
            // Painted at once: the loop is not run, so no other window can take the focus meanwhile.
            b->grabKeyboardFocus();
            // Each focused button's own snapshot is pasted at its position over the sheet's, so
            // only that button shows the focus ring in its slot.
            g.drawImageAt (b->createComponentSnapshot (b->getLocalBounds()), b->getX(), b->getY());
        }

        // Within a style, normal, hovered, pressed, disabled and focused each look their own; an
        // outline-only secondary button has no pressed look of its own, so pressed shows as hovered.
        for (int style = 0; style < 3; ++style)
        {
            std::vector<Image> states;

            for (int state = 0; state < 5; ++state)
                states.push_back (buttons.getClippedImage ({ 10 + 110, 10 + (style * 5 + state) * 52, 150, 46 }));

            const bool secondary = style == (int) HVNButton::Style::secondary;
            // Pair { 1, 2 } is hovered against pressed, the one pair a secondary button may draw
            // alike.
            expectAllDifferent (states, "button style " + String (style),
                                secondary ? std::vector<std::pair<size_t, size_t>>{ { 1, 2 } }
                                          : std::vector<std::pair<size_t, size_t>>{});
        }

        EXPECT_TRUE (writeGalleryPng (buttons, "buttons.png"));
    }

    // Segmented controls, drop-down pills, sliders and the framework drawing of the look and feel.
    {
        uitest::DesktopWindow window (900, 560);
        Sheet sheet (laf);
        sheet.setBounds (window.content.getLocalBounds());
        window.content.addAndMakeVisible (sheet);

        sheet.heading ("CONTROLS", 20, 10, 860);

        auto& seg = sheet.place (new SegmentedControl(), 20, 50, 300, 34, "segmented, enabled");
        seg.setItems ({ "Sine", "Saw", "Square", "Custom" });
        seg.setSelected (1, false);
        auto& segOff = sheet.place (new SegmentedControl(), 340, 50, 300, 34, "segmented, disabled");
        segOff.setItems ({ "Sine", "Saw", "Square", "Custom" });
        segOff.setSelected (2, false);
        segOff.setEnabled (false);
        auto& segFirst = sheet.place (new SegmentedControl(), 660, 50, 220, 34, "segmented, first selected");
        segFirst.setItems ({ "Off", "On", "Auto" });

        auto& pill = sheet.place (new DropdownPill(), 20, 110, 260, 34, "pill with detail");
        pill.setItems ({ { 1, String::fromUTF8 ("B1 \xc2\xb7 W0"), "Bright saw" },
                         { 2, String::fromUTF8 ("B1 \xc2\xb7 W1"), "" } },
                       2);
        auto& pillPlain = sheet.place (new DropdownPill(), 300, 110, 200, 34, "pill without detail");
        pillPlain.setItems ({ { 7, "48000 Hz", "" } }, 1);
        auto& pillOff = sheet.place (new DropdownPill(), 520, 110, 200, 34, "pill, disabled");
        pillOff.setItems ({ { 7, "Channel 1", "omni" } }, 1);
        pillOff.setEnabled (false);
        sheet.place (new DropdownPill(), 740, 110, 140, 34, "pill, no items");

        auto& ordinary = sheet.place (new GlowSlider(), 30, 170, 40, 160, "ordinary");
        ordinary.setValue (0.65);
        auto& driven = sheet.place (new GlowSlider(), 110, 170, 40, 160, "driven");
        driven.setValue (0.35);
        driven.setDriven (true);
        auto& disabled = sheet.place (new GlowSlider(), 190, 170, 40, 160, "disabled");
        disabled.setEnabled (false);
        auto& focused = sheet.place (new GlowSlider(), 270, 170, 40, 160, "focused");
        focused.setValue (0.8);
        auto& horizontal = sheet.place (new GlowSlider(), 350, 190, 220, 40, "horizontal");
        horizontal.setSliderStyle (Slider::LinearHorizontal);
        horizontal.setValue (0.4);
        auto& horizontalDriven = sheet.place (new GlowSlider(), 350, 260, 220, 40, "horizontal, driven");
        horizontalDriven.setSliderStyle (Slider::LinearHorizontal);
        horizontalDriven.setValue (0.7);
        horizontalDriven.setDriven (true);
        auto& rotary = sheet.place (new Slider (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox), 600, 170, 90,
                                    90, "rotary");
        // Sixty per cent of the slider's own range, worked from its minimum and maximum so it
        // holds whatever default range it has.
        rotary.setValue (0.6 * (rotary.getMaximum() - rotary.getMinimum()) + rotary.getMinimum());
        auto& rotaryOff = sheet.place (new Slider (Slider::RotaryHorizontalVerticalDrag, Slider::NoTextBox), 720, 170,
                                       90, 90, "rotary, disabled");
        rotaryOff.setValue (rotaryOff.getMinimum() + 0.3 * (rotaryOff.getMaximum() - rotaryOff.getMinimum()));
        rotaryOff.setEnabled (false);

        // ProgressBar keeps a reference to the value it shows, so the values are static and
        // outlive the bars.
        static double progressA = 0.42, progressB = 1.7;
        sheet.place (new ProgressBar (progressA), 20, 370, 300, 12, "progress 0.42");
        sheet.place (new ProgressBar (progressB), 340, 370, 300, 12, "progress 1.7");

        hvntest::pumpFor (100);
        // Same focus handling as the buttons: nothing focused, keyboard-style drawing on, then
        // only the focused slider takes it.
        Component::unfocusAllComponents();
        HVNFocus::setKeyboardNavigating (true);
        focused.grabKeyboardFocus();

        // laf is captured by reference and drawn during the snapshot below, while it still exists.
        sheet.extraPaint = [&laf] (Graphics& g)
        {
            laf.drawOptionChip (g, "Normalize", false, true, false, { 20.0f, 420.0f, 130.0f, 26.0f }, 12.0f);
            laf.drawOptionChip (g, "Normalize", true, true, false, { 160.0f, 420.0f, 130.0f, 26.0f }, 12.0f);
            laf.drawOptionChip (g, "Hovered", false, true, true, { 300.0f, 420.0f, 130.0f, 26.0f }, 12.0f);
            laf.drawOptionChip (g, "Disabled", true, false, false, { 440.0f, 420.0f, 130.0f, 26.0f }, 12.0f);
            laf.drawHintBox (
                g, laf.measureHintBox ("Keep the unit connected until it restarts.", 400).withPosition (20, 470),
                "Keep the unit connected until it restarts.");
            laf.drawCard (g, { 600, 400, 280, 140 });
            laf.drawSectionHeading (g, { 616, 410, 248, 28 }, "CARD");
            // The saved state ends with the lambda, so the clip to the card rectangle holds only
            // for the hero art.
            Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (600, 400, 280, 140);
            laf.drawHeroArt (g, "hero_zephra", { 600, 400, 280, 140 });
        };

        controls = snapshot (sheet);
        EXPECT_TRUE (writeGalleryPng (controls, "controls.png"));
    }

    // Menus: the menu bar and pop-up menu drawing of the look and feel.
    {
        // Drawn straight into an image with no window; the bar exists only because the menu bar
        // calls take a MenuBarComponent.
        Image image (Image::ARGB, 420, 250, true);
        Graphics g (image);
        g.fillAll (HVNPalette::panel);
        MenuBarComponent bar;
        bar.setLookAndFeel (&laf);
        bar.setBounds (0, 0, 420, 30);
        const char* names[] = { "File", "Edit", "Help" };
        laf.drawMenuBarBackground (g, 420, 30, false, bar);
        int x = 0;

        for (int i = 0; i < 3; ++i)
        {
            const auto w = laf.getMenuBarItemWidth (bar, i, names[i]);
            Graphics::ScopedSaveState state (g);
            // Each item is drawn at its own origin and x moves on by that item's width, so the
            // items sit side by side.
            g.setOrigin (x, 0);
            // In the framework's argument order, Edit is drawn under the mouse and File as the
            // open menu.
            laf.drawMenuBarItem (g, w, 30, i, names[i], i == 1, i == 0, true, bar);
            x += w;
        }

        {
            Graphics::ScopedSaveState state (g);
            g.setOrigin (20, 40);
            // Keeps the popup background and items inside the 260 by 200 area at (20, 40).
            g.reduceClipRegion (0, 0, 260, 200);
            laf.drawPopupMenuBackground (g, 260, 200);
            const int h = 30;
            laf.drawPopupMenuItem (g, { 6, 6, 248, h }, false, true, true, false, false, "Open Set...", "Ctrl+O",
                                   nullptr, nullptr);
            laf.drawPopupMenuItem (g, { 6, 6 + h, 248, h }, false, true, false, true, false, "Ticked item", {}, nullptr,
                                   nullptr);
            // A separator row 9 high; the next item starts at 6 + 2h + 9 = 15 + 2h, that is 75 for
            // h = 30.
            laf.drawPopupMenuItem (g, { 6, 6 + 2 * h, 248, 9 }, true, true, false, false, false, {}, {}, nullptr,
                                   nullptr);
            laf.drawPopupMenuItem (g, { 6, 15 + 2 * h, 248, h }, false, true, false, false, true, "Sub-menu", {},
                                   nullptr, nullptr);
            laf.drawPopupMenuItem (g, { 6, 15 + 3 * h, 248, h }, false, false, false, true, false, "Inactive ticked",
                                   "Ctrl+I", nullptr, nullptr);
            laf.drawPopupMenuItem (g, { 6, 15 + 4 * h, 248, h }, false, false, true, false, true, "Inactive sub", {},
                                   nullptr, nullptr);
        }

        bar.setLookAndFeel (nullptr);
        EXPECT_TRUE (writeGalleryPng (image, "menus.png"));
    }

    // Dialogs with and without the alternate button.
    for (int withAlternate = 0; withAlternate < 2; ++withAlternate)
    {
        uitest::DesktopWindow window (640, 380);
        Component anchor;
        window.content.addAndMakeVisible (anchor);
        anchor.setBounds (10, 10, 100, 30);

        HVNDialog dialog (laf, withAlternate ? "SLOT IN USE" : "FLASH FIRMWARE", withAlternate ? "REPLACE" : "FLASH",
                          HVNButton::destructive, withAlternate ? 460 : 440, withAlternate ? 230 : 220);
        dialog.setMessage (withAlternate ? String::fromUTF8 ("B2 \xc2\xb7 W1 already holds a wave.")
                                         : String ("Flash firmware 1.4.2 onto this Zephra?"),
                           withAlternate ? "Swap the two slots, or replace what is there."
                                         : "Keep the unit connected until it restarts.");

        if (withAlternate)
            dialog.setAlternate ("SWAP");

        dialog.showOver (anchor);
        // The whole window is snapshotted, not the anchor or the dialog.
        dialogs[withAlternate] = snapshot (window.top);
        EXPECT_TRUE (writeGalleryPng (dialogs[withAlternate], withAlternate ? "dialog-alternate.png" : "dialog.png"));
        // Closing the dialog and pumping briefly lets its close run before dialog and window are
        // destroyed at the end of the iteration.
        dialog.finish (HVNDialog::cancel);
        hvntest::pumpFor (10);
    }

    // One overview for the documentation: tiles, controls, a choice of button states and a dialog.
    {
        const int width = 1110;
        // Tile row, controls, eight button rows and room for the dialog: 12 + 290 + 560 + 400 + 24
        // = 1286 high.
        Image overview (Image::ARGB, width, 12 + 290 + 560 + 400 + 24, true);
        Graphics g (overview);
        g.fillAll (HVNPalette::panel);
        // Only the first row of tiles, 290 high, is used.
        g.drawImageAt (tiles.getClippedImage ({ 0, 0, tiles.getWidth(), 290 }), 12, 6);
        // Controls take 560 from y = 300, so the button rows start at 860.
        g.drawImageAt (controls, 0, 300);

        // Row index is style * 5 + state: 0 and 1 are primary normal and hovered, 5, 6 and 8
        // secondary normal, hovered and disabled, and 10, 12 and 14 destructive normal, pressed
        // and focused.
        const int rows[] = { 0, 1, 5, 6, 8, 10, 12, 14 }; // a choice of style and state rows
        int y = 300 + 560;

        for (int i = 0; i < 8; ++i)
            g.drawImageAt (buttons.getClippedImage ({ 0, 10 + rows[i] * 52, 640, 50 }), 0, y + i * 50);

        // The dialog with the alternate button, scaled to 0.7 and placed right of the button rows,
        // 60 below their top.
        g.drawImageTransformed (dialogs[1], AffineTransform::scale (0.7f).translated (650.0f, (float) y + 60.0f));
        EXPECT_TRUE (writeGalleryPng (overview, "visual-kit.png"));
    }
}
