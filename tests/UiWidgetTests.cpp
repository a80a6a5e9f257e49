// Visual kit, widgets: display widgets, input controls and the dialog. Behaviour through the
// widgets' own handlers or real input on a window of the (virtual) desktop; colour promises
// by pixels of rendered images.

#include "TestUtil.h"
#include "UiTestUtil.h"

#include "ui/DeviceTile.h"
#include "ui/DropdownPill.h"
#include "ui/GlowSlider.h"
#include "ui/HVNButton.h"
#include "ui/HVNDialog.h"
#include "ui/HVNFocus.h"
#include "ui/HVNLookAndFeel.h"
#include "ui/HVNStatusLine.h"
#include "ui/LedIndicator.h"
#include "ui/MenuPlacement.h"
#include "ui/SegmentedControl.h"

#include <gtest/gtest.h>

#include <vector>

using namespace juce;
using uitest::colourDistance;
using uitest::mouseEventAt;

namespace
{
using uitest::over;

// Gathers every value a widget reports through its change callback, so a test can compare the
// whole sequence at once. Repeats and order are kept, which is how the tests prove that a silent
// or unchanged selection made no call.
struct Recorder
{
    std::vector<int> values;
    // The returned function captures this, so the Recorder must still exist whenever the widget
    // calls it.
    std::function<void (int)> callback()
    {
        return [this] (int v) { values.push_back (v); };
    }
};
} // namespace

//==============================================================================
TEST (UiLedIndicator, EveryStateHasItsOwnRecognisableLamp)
{
    // States 0 to 3 are the named lamps (off, connected, update mode, unplugged). State 4 stands
    // for any other value.
    LedIndicator led;
    led.setSize (40, 40);

    std::vector<Colour> bodies;
    // The loop runs to 4 so that an unnamed value is rendered and checked too.
    for (int state = 0; state <= 4; ++state)
    {
        SCOPED_TRACE (state);
        led.setState (state);
        EXPECT_EQ (led.getState(), state);
        // Each state gets a fresh render over the panel colour, so the halo check compares against
        // a known background.
        const auto image = uitest::render (led, HVNPalette::panel);
        // r = 8: a point of the body away from the highlight (which sits up and left).
        bodies.push_back (image.getPixelAt (23, 23));
        // Lit states have a halo (2.2 r) around the body; off has none.
        const auto halo = image.getPixelAt (20, 20 - 14);
        // The halo sample is at (20, 6), 14 px straight above the centre (20, 20). That is outside
        // the body of radius 8 but inside a halo of 2.2 × 8 = 17.6, so only a lit state should
        // colour it.
        if (state == 0)
            EXPECT_EQ (halo, HVNPalette::panel);
        else
            EXPECT_NE (halo, HVNPalette::panel);
    }

    // No two of the four named states can be mistaken for each other; any other value is a dark lit lamp.
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_GT (colourDistance (bodies[i], bodies[j]), 60) << "states " << i << " and " << j;

    // The lamp speaks in the colours every owner reads without a legend: off is dark,
    // connected green, update mode amber, unplugged red.
    for (int lit = 1; lit <= 3; ++lit)
        EXPECT_GT (bodies[(size_t) lit].getPerceivedBrightness(), bodies[0].getPerceivedBrightness() + 0.2f) << lit;

    // The bodies vector is indexed by state: 1 is connected, 2 update mode, 3 unplugged.
    const auto green = bodies[1], amberLamp = bodies[2], red = bodies[3];
    EXPECT_GT (green.getGreen(), green.getRed() + 60);
    EXPECT_GT (green.getGreen(), green.getBlue() + 60);
    EXPECT_GT (amberLamp.getRed(), amberLamp.getBlue() + 100);
    EXPECT_GT (amberLamp.getGreen(), amberLamp.getBlue() + 100);
    EXPECT_GT (red.getRed(), red.getGreen() + 100);
    EXPECT_GT (red.getRed(), red.getBlue() + 100);
    // Hue runs from 0 to 1 around the colour circle, so 0.05 is a small but definite separation
    // between amber and red.
    EXPECT_GT (std::abs (amberLamp.getHue() - red.getHue()), 0.05f) << "amber is not a shade of red";
    // State 4 passed the halo check above as lit. Here its body must also be dark, so the lamp
    // reads as lit yet unnamed.
    EXPECT_LT (bodies[4].getPerceivedBrightness(), 0.2f);
}

//==============================================================================
TEST (UiDeviceTile, UnitStateTextsAndLed)
{
    // The expectations below pin the tile's status text, colour, LED state and update flag for
    // each combination of unit count and update request.
    DeviceTile tile;
    tile.setSize (240, 248);
    // Entry 1 of the device definitions is the one with id "zephra" and bundled art.
    tile.setDefinition (makeDeviceDefinitions()[1]);
    EXPECT_EQ (tile.getId(), "zephra");
    EXPECT_EQ (tile.getDisplayName(), "Zephra");
    EXPECT_TRUE (tile.hasArt());

    // One expected outcome: the unit count and update flag passed to setUnitState, then the text,
    // text colour, LED state and update-mode answer the tile should give.
    struct Row
    {
        int count;
        bool flag;
        const char* text;
        Colour colour;
        int led;
        bool updateMode;
    };

    // The update flag only matters when a unit is present. With no units the tile reads "NOT
    // CONNECTED" either way. With two or more units the count stays in the text, but the colour
    // and LED still switch to amber.
    const Row rows[] = {
        { 0, false, "NOT CONNECTED", HVNPalette::textSecondary, 0, false },
        { 0, true, "NOT CONNECTED", HVNPalette::textSecondary, 0, false },
        { 1, false, "CONNECTED", HVNPalette::ledGreen, 1, false },
        { 1, true, "UPDATE MODE", HVNPalette::amber, 2, true },
        { 2, true, "2 CONNECTED", HVNPalette::amber, 2, true },
        { 2, false, "2 CONNECTED", HVNPalette::ledGreen, 1, false },
        { 12, false, "12 CONNECTED", HVNPalette::ledGreen, 1, false },
    };

    for (const auto& row : rows)
    {
        // The trace label names the row, for example "2 update", so a failure points at its case.
        SCOPED_TRACE (String (row.count) + (row.flag ? " update" : ""));
        tile.setUnitState (row.count, row.flag);
        EXPECT_EQ (tile.getStatusText(), row.text);
        EXPECT_EQ (tile.getStatusTextColour(), row.colour);
        EXPECT_EQ (tile.getLed().getState(), row.led);
        EXPECT_EQ (tile.isInUpdateMode(), row.updateMode);
        // The tile echoes the count it was given, 12 included, without capping it.
        EXPECT_EQ (tile.getUnitCount(), row.count);
    }

    // A unit that never answered turns the tile amber; one such unit reads "NO ANSWER".
    const Row silent[] = {
        { 0, false, "NOT CONNECTED", HVNPalette::textSecondary, 0, false },
        { 1, false, "NO ANSWER", HVNPalette::amber, 2, false },
        { 2, false, "2 CONNECTED", HVNPalette::amber, 2, false },
    };

    // From here on every unit is treated as silent. The rows pass no update flag, so amber and LED
    // state 2 come from the silence alone.
    tile.setNoAnswer (true);

    for (const auto& row : silent)
    {
        SCOPED_TRACE (String (row.count) + " silent");
        tile.setUnitState (row.count, row.flag);
        EXPECT_EQ (tile.getStatusText(), row.text);
        EXPECT_EQ (tile.getStatusTextColour(), row.colour);
        EXPECT_EQ (tile.getLed().getState(), row.led);
    }
}

// The pill and LED positions follow from the numbers. The pill x is 14 + (212 − 132) / 2 = 54. The
// pill y is 14 + 220 − 24 = 210. The LED sits at 54 + 8 = 62 and 210 + 4 = 214, and its 16 px
// height ends at 230, inside the pill.
TEST (UiDeviceTile, LayoutAndLedPlacement)
{
    DeviceTile tile;
    tile.setBounds (0, 0, 240, 248);

    // Content 212 x 220 from (14, 14); pill 132 x 24 centred at its bottom; LED at (pill + 8, pill + 4).
    EXPECT_EQ (tile.getStatusPillBounds(), Rectangle<float> (54.0f, 210.0f, 132.0f, 24.0f));
    EXPECT_EQ (tile.getLed().getBounds(), Rectangle<int> (62, 214, 16, 16));
    // Both flags start true so the check cannot pass merely because the getter left them unset.
    bool clicks = true, childClicks = true;
    tile.getLed().getInterceptsMouseClicks (clicks, childClicks);
    // A lamp that takes no clicks lets a press on it land on the tile underneath.
    EXPECT_FALSE (clicks);

    // Art box v = min(0.58 * 220, 212), P = 0.32 v, centred in the top 0.58 of the content.
    const auto v = 0.58f * 220.0f;
    // Here v = 0.58 × 220 = 127.6, below the 212 cap, so p = 0.32 × 127.6 = 40.832. The art then
    // starts at y 14 + 63.8 − 49.0 ≈ 28.8 and measures about 106.2 × 98.0.
    const auto p = 0.32f * v;
    const auto art = tile.getArtBounds();
    EXPECT_NEAR (art.getCentreX(), 120.0f, 1.0e-3f);
    EXPECT_NEAR (art.getY(), 14.0f + v / 2.0f - 1.2f * p, 1.0e-3f);
    EXPECT_NEAR (art.getWidth(), 2.6f * p, 1.0e-3f);
    EXPECT_NEAR (art.getHeight(), 2.4f * p, 1.0e-3f);

    // The name starts at 14 + 63.8 + 1.6 × 40.832 + 10 ≈ 153.13, just below the art box.
    const auto name = tile.getNameBounds();
    EXPECT_NEAR (name.getY(), 14.0f + v / 2.0f + 1.6f * p + 10.0f, 1.0e-3f);
    // The name ends at the pill's top edge, 234 − 24 = 210.
    EXPECT_NEAR (name.getBottom(), 234.0f - 24.0f, 1.0e-3f);

    tile.setSize (100, 60); // too small for a name
    // When the content is too small for the art box and the pill, the name box collapses to zero
    // height instead of going negative.
    EXPECT_FLOAT_EQ (tile.getNameBounds().getHeight(), 0.0f);
}

// Art that cannot be found must leave the art area blank and must not throw or assert.
TEST (UiDeviceTile, MissingArtDrawsNothingAndNoError)
{
    HVNLookAndFeel laf;
    DeviceTile tile;
    tile.setLookAndFeel (&laf);
    tile.setSize (240, 248);

    // Entry 0 is copied and changed, so the shared definitions stay untouched.
    auto definition = makeDeviceDefinitions()[0];
    definition.creatureImage = "no_such_creature";
    tile.setDefinition (definition);
    // An unknown image name makes hasArt false instead of failing.
    EXPECT_FALSE (tile.hasArt());

    const auto image = uitest::render (tile, HVNPalette::panel);
    const auto art = tile.getArtBounds().toNearestInt();
    // Where the art would be, the tile's own raised surface shows. Nothing is drawn in its place.
    EXPECT_EQ (image.getPixelAt (art.getCentreX(), art.getCentreY()), HVNPalette::panelRaised);

    // With art, the same point shows the parchment silhouette of the Ulmira.
    tile.setDefinition (makeDeviceDefinitions()[0]);
    // The second render reuses the art rectangle computed above; the tile size and its bounds have
    // not changed.
    ASSERT_TRUE (tile.hasArt());
    const auto withArt = uitest::render (tile, HVNPalette::panel);
    // The pixels within 10 of parchment inside the art box are counted. Over 200 shows that a real
    // silhouette was drawn, not a stray edge pixel.
    int parchmentPixels = 0;

    for (int y = art.getY(); y < art.getBottom(); ++y)
        for (int x = art.getX(); x < art.getRight(); ++x)
            if (colourDistance (withArt.getPixelAt (x, y), HVNPalette::parchment) < 10)
                ++parchmentPixels;

    EXPECT_GT (parchmentPixels, 200);
    // The look and feel is detached before laf leaves scope, as usual with setLookAndFeel.
    tile.setLookAndFeel (nullptr);
}

// The test calls the tile's handlers directly, with no window, to cover click counting, hover
// state and the cursor.
TEST (UiDeviceTile, ClickHoverAndDrag)
{
    DeviceTile tile;
    tile.setSize (240, 248);
    int clicks = 0;

    // A release with no onClick set must do nothing, and must not call an empty function.
    tile.mouseUp (mouseEventAt (tile, { 100.0f, 100.0f })); // no callback set: nothing happens
    tile.onClick = [&clicks] (const MouseEvent&) { ++clicks; };

    // Hover is set on mouse enter and cleared on mouse exit, independent of any click.
    tile.mouseEnter (mouseEventAt (tile, { 100.0f, 100.0f }));
    EXPECT_TRUE (tile.isHovered());
    tile.mouseUp (mouseEventAt (tile, { 100.0f, 100.0f }));
    EXPECT_EQ (clicks, 1);
    // The event is marked as dragged, with its press 30 px to the left. That counts as the end of
    // a drag, not a click, so the count stays at 1.
    tile.mouseUp (mouseEventAt (tile, { 100.0f, 100.0f }, true));
    EXPECT_EQ (clicks, 1);
    // Exit is reported at x 300, outside the 240 px tile.
    tile.mouseExit (mouseEventAt (tile, { 300.0f, 100.0f }));
    EXPECT_FALSE (tile.isHovered());
    EXPECT_EQ (tile.getMouseCursor(), MouseCursor (MouseCursor::PointingHandCursor));
}

//==============================================================================
TEST (UiGlowSlider, DefaultsAndDrivenIgnoresMouse)
{
    // A real window is used so the framework's own hit testing decides which component gets the
    // press.
    uitest::DesktopWindow window (200, 240);
    GlowSlider slider;
    EXPECT_EQ (slider.getSliderStyle(), Slider::LinearVertical);
    EXPECT_EQ (slider.getTextBoxPosition(), Slider::NoTextBox);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 1.0);
    // The defaults are a vertical slider from 0 to 1 with no text box, starting half way.
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);
    EXPECT_FALSE (slider.isDriven());
    EXPECT_FALSE (slider.getProperties().contains ("hvnDriven"));

    window.content.addAndMakeVisible (slider);
    // Window point (100, 200) becomes slider point (20, 180), 180 of 200 px down. On a vertical
    // slider the bottom is the minimum, so a click there gives a low value.
    slider.setBounds (80, 20, 40, 200);
    hvntest::pumpFor (30);

    // Ordinary: a click near the bottom moves the value.
    window.click ({ 100.0f, 200.0f });
    EXPECT_LT (slider.getValue(), 0.3);

    slider.setValue (0.5);
    // The driven flag is stored as the "hvnDriven" component property, besides the isDriven
    // answer, and it changes how the slider takes the mouse.
    slider.setDriven (true);
    EXPECT_TRUE (slider.isDriven());
    EXPECT_TRUE ((bool) slider.getProperties()["hvnDriven"]);
    // Both flags start true so a getter that leaves them alone cannot pass.
    bool clicks = true, childClicks = true;
    slider.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
    // With the slider ignoring clicks, the framework's lookup at that point finds the content
    // behind it. The click then misses the slider.
    EXPECT_EQ (window.content.getComponentAt (100, 200), &window.content);

    window.click ({ 100.0f, 200.0f });
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.5);

    // Leaving driven mode restores clicks on the slider itself, while its children still take
    // none.
    slider.setDriven (false);
    slider.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_TRUE (clicks);
    EXPECT_FALSE (childClicks);
    window.click ({ 100.0f, 200.0f });
    EXPECT_LT (slider.getValue(), 0.3);
}

// The test checks that setDriven repaints only when the state actually changes.
TEST (UiGlowSlider, SettingTheSameDrivenStateDoesNotRepaint)
{
    // Every repaint request of a component reaches its cached image first, with or without a
    // window, so counting invalidations counts repaints without racing real exposures.
    struct RepaintCounter : public CachedComponentImage
    {
        // The counter holds a reference to the test's counter, so that counter must outlive the
        // cached image.
        explicit RepaintCounter (int& c) : count (c) {}
        void paint (Graphics&) override {}
        // Each invalidation call adds one. The result is always true, so the component goes on
        // with its repaint as usual.
        bool invalidateAll() override { return ++count > 0; }
        bool invalidate (const Rectangle<int>&) override { return ++count > 0; }
        void releaseResources() override {}
        int& count;
    };

    // No look and feel and no window are needed here, because only repaint requests are counted.
    GlowSlider slider;
    slider.setBounds (0, 0, 40, 200);
    slider.setVisible (true);
    int repaints = 0;
    // The component takes ownership of the counter object.
    slider.setCachedComponentImage (new RepaintCounter (repaints));

    slider.setDriven (true);
    EXPECT_GT (repaints, 0);

    // The counter is reset between steps, so each check counts only the repaints from its own
    // setDriven call.
    repaints = 0;
    slider.setDriven (true);
    EXPECT_EQ (repaints, 0);

    slider.setDriven (false);
    EXPECT_GT (repaints, 0);
    repaints = 0;
    slider.setDriven (false);
    EXPECT_EQ (repaints, 0);
    // Removing the cached image deletes the counter while the repaints variable it refers to still
    // exists.
    slider.setCachedComponentImage (nullptr);
}

// Driven mode changes the thumb itself: the glow goes and the fill changes.
TEST (UiGlowSlider, DrivenThumbHasNoGlow)
{
    HVNLookAndFeel laf;
    GlowSlider slider;
    slider.setLookAndFeel (&laf);
    slider.setSliderStyle (Slider::LinearHorizontal);
    slider.setBounds (0, 0, 200, 40);
    slider.setValue (0.5);

    // The thumb (12 x 22) is centred on the value; the glow reaches 6 px beyond it.
    const auto thumbX = (int) std::round (slider.getPositionOfValue (0.5));
    // Two renders of the same slider differ only in the driven flag.
    const auto ordinary = uitest::render (slider, HVNPalette::panel);
    slider.setDriven (true);
    const auto driven = uitest::render (slider, HVNPalette::panel);

    // The 22 px thumb is centred in 40 px, so it spans rows 9 to 31. A glow 6 px beyond it reaches
    // up to row 3, which puts row 4 inside the glow.
    EXPECT_NE (ordinary.getPixelAt (thumbX, 4), HVNPalette::panel); // glow above the thumb
    EXPECT_EQ (driven.getPixelAt (thumbX, 4), HVNPalette::panel);
    // Row 20 is the middle of the thumb. Ordinary mode fills it with the primary text colour and
    // driven mode with the well colour.
    EXPECT_LT (colourDistance (ordinary.getPixelAt (thumbX, 20), HVNPalette::textPrimary), 6);
    EXPECT_LT (colourDistance (driven.getPixelAt (thumbX, 20), HVNPalette::well), 6);
    slider.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (UiSegmentedControl, ClampingAndNotifyRules)
{
    // setSelected clamps the index to the item range, and onChange fires only when notification is
    // asked for and the index really changes.
    SegmentedControl seg;
    Recorder changes;
    seg.onChange = changes.callback();

    seg.setSelected (3, true); // no items: stays 0
    EXPECT_EQ (seg.getSelected(), 0);

    seg.setItems ({ "A", "B", "C", "D" });
    // −4 clamps to 0, which is already selected, so no call is made.
    seg.setSelected (-4, true); // clamps to 0: unchanged, no call
    // 99 clamps to the last index, 3. That is a change, so 3 is recorded.
    seg.setSelected (99, true);
    EXPECT_EQ (seg.getSelected(), 3);
    // Index 3 is already selected, so no call. The silent move to 1 that follows changes the
    // selection but records nothing.
    seg.setSelected (3, true);
    seg.setSelected (1, false);
    EXPECT_EQ (seg.getSelected(), 1);
    // Moving from 1 to 2 with notification records 2, giving the sequence 3, 2.
    seg.setSelected (2, true);
    EXPECT_EQ (changes.values, (std::vector<int>{ 3, 2 }));

    seg.setItems ({ "A", "B" }); // fewer items: selection moves to the last one, silently
    EXPECT_EQ (seg.getSelected(), 1);
    // An empty list resets the selection to 0, again without a call.
    seg.setItems ({});
    EXPECT_EQ (seg.getSelected(), 0);
    EXPECT_EQ (changes.values.size(), 2u);
}

// Selection happens on mouse release, and a release at the end of a drag selects nothing.
TEST (UiSegmentedControl, ClicksSelectOnMouseUp)
{
    SegmentedControl seg;
    // Three items across 300 px make segments 100 px wide.
    seg.setSize (300, 34);
    Recorder changes;
    seg.onChange = changes.callback();

    seg.mouseUp (mouseEventAt (seg, { 150.0f, 17.0f })); // no items: ignored
    EXPECT_TRUE (changes.values.empty());

    seg.setItems ({ "A", "B", "C" });
    // The results match the index x / 100 rounded down and capped at the last segment. So x 300
    // gives 3, capped to 2, and x 99.9 gives 0.
    seg.mouseUp (mouseEventAt (seg, { 300.0f, 17.0f }));       // the very right edge: last segment
    seg.mouseUp (mouseEventAt (seg, { 299.0f, 17.0f }));       // already selected: no call
    seg.mouseUp (mouseEventAt (seg, { 99.9f, 17.0f }));        // first segment
    seg.mouseUp (mouseEventAt (seg, { 100.0f, 17.0f }));       // second segment starts at 100
    seg.mouseUp (mouseEventAt (seg, { 250.0f, 17.0f }, true)); // a drag that ends elsewhere selects nothing
    // The release at 299 repeated the selection and the dragged release was ignored, so only three
    // changes were recorded.
    EXPECT_EQ (changes.values, (std::vector<int>{ 2, 0, 1 }));
    EXPECT_EQ (seg.getSelected(), 1);

    // While disabled, releases are ignored and the cursor falls back to normal.
    seg.setEnabled (false);
    seg.mouseUp (mouseEventAt (seg, { 10.0f, 17.0f }));
    EXPECT_EQ (seg.getSelected(), 1);
    EXPECT_EQ (seg.getMouseCursor(), MouseCursor (MouseCursor::NormalCursor));
    seg.setEnabled (true);
    // Enabling again restores the pointing-hand cursor without any other call.
    EXPECT_EQ (seg.getMouseCursor(), MouseCursor (MouseCursor::PointingHandCursor));
}

// The control draws nothing without items, and when disabled it draws everything at 40 % opacity.
TEST (UiSegmentedControl, DrawsNothingWithoutItemsAndFadesWhenDisabled)
{
    HVNLookAndFeel laf;
    SegmentedControl seg;
    seg.setLookAndFeel (&laf);
    seg.setSize (300, 34);

    // A black background makes any drawn pixel stand out.
    const auto empty = uitest::render (seg, Colours::black);
    for (int x = 0; x < 300; x += 7)
        EXPECT_EQ (empty.getPixelAt (x, 17), Colours::black);

    seg.setItems ({ "A", "B", "C" });
    // The selection is set silently; only drawing is tested here.
    seg.setSelected (1, false);

    // A point of the selected segment's parchment fill, clear of its text.
    const auto enabled = uitest::render (seg, Colours::black);
    // The point (115, 17) lies in the second segment (100 to 200), left of where its centred label
    // would sit.
    EXPECT_EQ (enabled.getPixelAt (115, 17), HVNPalette::parchment);
    // The point (40, 8) lies in the unselected first segment and shows the well fill.
    EXPECT_EQ (enabled.getPixelAt (40, 8), HVNPalette::well);

    seg.setEnabled (false);
    const auto disabled = uitest::render (seg, Colours::black);
    // The helper over() blends black toward the colour by 0.4. A channel of 200 would come out
    // near 80, and the test allows a total difference under 4.
    EXPECT_LT (colourDistance (disabled.getPixelAt (115, 17), over (Colours::black, HVNPalette::parchment, 0.4f)), 4);
    EXPECT_LT (colourDistance (disabled.getPixelAt (40, 8), over (Colours::black, HVNPalette::well, 0.4f)), 4);
    seg.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (UiHVNButton, HitRimLetsClicksFallThrough)
{
    // Window clicks go through the peer, so the button's hitTest decides whether it gets the press
    // at all.
    uitest::DesktopWindow window (300, 200);
    HVNButton button ("WRITE TO DEVICE", HVNButton::primary, HVNButton::none);
    window.content.addAndMakeVisible (button);
    // In window coordinates the button covers x 50 to 209 and y 50 to 95.
    button.setBounds (50, 50, 160, 46);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };
    hvntest::pumpFor (30);

    // The hit area runs from 6 to 153 across and 6 to 39 down, which leaves a 6 px rim on every
    // side of the 160 × 46 bounds.
    EXPECT_TRUE (button.hitTest (6, 6));
    EXPECT_FALSE (button.hitTest (5, 20));
    EXPECT_FALSE (button.hitTest (20, 5));
    EXPECT_TRUE (button.hitTest (153, 39));
    EXPECT_FALSE (button.hitTest (154, 20));
    EXPECT_FALSE (button.hitTest (20, 40));

    // The points map to button points (2, 20), (70, 3), (157, 20) and (70, 43). Each one lies in
    // the rim, so the press goes past the button.
    for (auto p : { Point<float> (52.0f, 70.0f), Point<float> (120.0f, 53.0f), Point<float> (207.0f, 70.0f),
                    Point<float> (120.0f, 93.0f) })
        window.click (p);

    EXPECT_EQ (clicks, 0);
    // The point maps to (80, 23), the middle of the body, which counts as one click.
    window.click ({ 130.0f, 73.0f });
    EXPECT_EQ (clicks, 1);
    // A mouse click does not move keyboard focus to the button.
    EXPECT_FALSE (button.getMouseClickGrabsKeyboardFocus());
    EXPECT_EQ (button.getMouseCursor(), MouseCursor (MouseCursor::PointingHandCursor));
}

// With the gear icon the text is not drawn, and changing the icon changes the rendering.
TEST (UiHVNButton, GearHidesTheTextAndIconChanges)
{
    HVNLookAndFeel laf;
    HVNButton withText ("SETTINGS", HVNButton::secondary, HVNButton::gear);
    // An identical button but with no text, so any difference in pixels would be text.
    HVNButton withoutText ({}, HVNButton::secondary, HVNButton::gear);

    for (auto* b : { &withText, &withoutText })
    {
        b->setLookAndFeel (&laf);
        b->setSize (58, 46);
    }

    // Both renders happen with the same look and feel and size, so they must match pixel for
    // pixel.
    const auto a = uitest::render (withText, HVNPalette::panel);
    const auto b = uitest::render (withoutText, HVNPalette::panel);

    // ASSERT stops at the first differing pixel and reports its coordinates, instead of flooding
    // the log.
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 58; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << x << ", " << y;

    // The cog is a ring with a hole: parchment on a tooth, background in the centre.
    EXPECT_LT (colourDistance (a.getPixelAt (29, 23 - 6), HVNPalette::parchment), 40);
    // The centre of the 58 × 46 button is (29, 23). One sample 6 px above it lands on a tooth, and
    // the centre shows the background through the hole.
    EXPECT_EQ (a.getPixelAt (29, 23), HVNPalette::panel);

    EXPECT_EQ (withText.getIcon(), HVNButton::gear);
    withText.setIcon (HVNButton::none);
    EXPECT_EQ (withText.getIcon(), HVNButton::none);
    // With no icon, the text "SETTINGS" draws. More than 20 changed pixels show that something
    // different was painted.
    const auto plain = uitest::render (withText, HVNPalette::panel);
    int differing = 0;

    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 58; ++x)
            differing += plain.getPixelAt (x, y) != a.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (differing, 20);

    for (auto* button : { &withText, &withoutText })
        button->setLookAndFeel (nullptr);
}

// The three styles and the pressed and disabled states must be told apart by colour.
TEST (UiHVNButton, EveryStyleAndStateLooksDifferent)
{
    HVNLookAndFeel laf;
    HVNButton primary ("OK", HVNButton::primary, HVNButton::none);
    HVNButton destructive ("OK", HVNButton::destructive, HVNButton::none);
    HVNButton secondary ("OK", HVNButton::secondary, HVNButton::none);

    for (auto* b : { &primary, &destructive, &secondary })
    {
        b->setLookAndFeel (&laf);
        b->setSize (160, 46);
    }

    const auto background = HVNPalette::panel;
    // Each call renders afresh, so the state and enablement changes below appear in later samples.
    auto image = [&] (HVNButton& b) { return uitest::render (b, background); };

    // A point inside the body, left of the centred text.
    auto bodyPixel = [&] (HVNButton& b) { return image (b).getPixelAt (30, 23); };

    // The largest colour difference at any pixel: how far apart two renderings look at their most different.
    auto largestDifference = [] (const Image& a, const Image& b)
    {
        // The images are assumed to be the same size; both are 160 × 46 here.
        int largest = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                largest = std::max (largest, colourDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
        return largest;
    };

    // Confirm, destroy and dismiss must not be mistaken for each other.
    const std::pair<HVNButton*, HVNButton*> pairs[] = { { &primary, &destructive },
                                                        { &primary, &secondary },
                                                        { &destructive, &secondary } };
    // The distance each pair must exceed is 60 in summed RGB.
    for (const auto& [a, b] : pairs)
        EXPECT_GT (colourDistance (bodyPixel (*a), bodyPixel (*b)), 60)
            << "styles " << (int) a->getStyle() << " and " << (int) b->getStyle();

    EXPECT_GT (colourDistance (bodyPixel (primary), background), 60) << "primary is a filled button";
    EXPECT_GT (colourDistance (bodyPixel (destructive), background), 60) << "destructive is a filled button";
    // A secondary button leaves its body unfilled, so the body sample equals the background
    // exactly.
    EXPECT_EQ (bodyPixel (secondary), background) << "secondary is an outline only";
    // The outline is detected by comparing against an image of plain background at the same size.
    Image plain (Image::ARGB, 160, 46, true);
    Graphics (plain).fillAll (background);
    EXPECT_GT (largestDifference (image (secondary), plain), 60) << "the outline is drawn";

    // Pressing darkens the fill a little: visibly, yet still the same button.
    const auto normal = bodyPixel (primary);
    // The pressed state is set directly, then put back, so later samples see the normal button.
    primary.setState (Button::buttonDown);
    const auto pressed = bodyPixel (primary);
    primary.setState (Button::buttonNormal);
    // The pressed fill must be darker, and must differ by more than 8 but less than 60, so it
    // still reads as the same button.
    EXPECT_LT (pressed.getPerceivedBrightness(), normal.getPerceivedBrightness());
    EXPECT_GT (colourDistance (pressed, normal), 8);
    EXPECT_LT (colourDistance (pressed, normal), 60);

    // A disabled button is greyed and faded towards its background.
    primary.setEnabled (false);
    // The disabled fill must lose saturation, and move toward the background without reaching it.
    const auto disabled = bodyPixel (primary);
    EXPECT_LT (disabled.getSaturation(), normal.getSaturation());
    EXPECT_LT (colourDistance (disabled, background), colourDistance (normal, background));
    EXPECT_GT (colourDistance (disabled, background), 8) << "still visible as a button";

    for (auto* b : { &primary, &destructive, &secondary })
        b->setLookAndFeel (nullptr);
}

// The focus ring shows only when focus came from keyboard navigation, and never on a disabled
// button.
TEST (UiHVNButton, FocusRingOnlyAfterKeyboardNavigationAndWhenEnabled)
{
    HVNLookAndFeel laf;
    // Focus and Tab need a real peer, which the desktop window supplies.
    uitest::DesktopWindow window (300, 200);
    window.content.setLookAndFeel (&laf);
    HVNButton first ("FIRST", HVNButton::secondary, HVNButton::none);
    HVNButton button ("OK", HVNButton::secondary, HVNButton::none);
    window.content.addAndMakeVisible (first);
    window.content.addAndMakeVisible (button);
    // The two buttons are stacked with first above, so Tab from first goes to button.
    first.setBounds (50, 0, 160, 46);
    button.setBounds (50, 50, 160, 46);
    hvntest::pumpFor (30);

    // The ring runs 3 px outside the body: its left end at x = 3.5, on the middle row.
    auto ringPixel = [&] { return uitest::render (button, HVNPalette::panel).getPixelAt (3, 23); };

    // Focus handed over after a mouse press (as a dialog gives its first button the focus) is
    // not shown.
    HVNFocus::noteMousePressed();
    // The focus arrives while HVNFocus holds the mouse-press note, so no ring is drawn.
    button.grabKeyboardFocus();
    ASSERT_TRUE (button.hasKeyboardFocus (false));
    EXPECT_EQ (ringPixel(), HVNPalette::panel);

    // The Tab key brings it: now it shows.
    first.grabKeyboardFocus();
    // The key goes through the peer like real input, so the framework's focus traversal moves
    // focus from first to button.
    window.key (KeyPress (KeyPress::tabKey));
    ASSERT_TRUE (button.hasKeyboardFocus (false));
    EXPECT_NE (ringPixel(), HVNPalette::panel);

    // A mouse click on the button itself clears it.
    window.click ({ 130.0f, 73.0f });
    // Focus is moved off and back, so the button regains focus under the new mode and repaints.
    first.grabKeyboardFocus();
    button.grabKeyboardFocus();
    EXPECT_EQ (ringPixel(), HVNPalette::panel);

    // Forcing keyboard navigation on brings the ring back on the next focus change.
    HVNFocus::setKeyboardNavigating (true);
    first.grabKeyboardFocus();
    button.grabKeyboardFocus();
    EXPECT_NE (ringPixel(), HVNPalette::panel);
    button.setEnabled (false);
    // Asking for focus again does not bring the ring back while the button is disabled.
    button.setWantsKeyboardFocus (true);
    EXPECT_EQ (ringPixel(), HVNPalette::panel);
    window.content.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (UiDropdownPill, SelectedIdRules)
{
    // Selection is by item id, and onChange reports ids, not indices.
    DropdownPill pill;
    Recorder changes;
    pill.onChange = changes.callback();

    EXPECT_EQ (pill.getSelectedId(), 0);
    // With no items there is nothing to select, so no call is made.
    pill.setSelectedId (5, true);
    EXPECT_TRUE (changes.values.empty());

    // Items are (id, label, detail), with id 20 appearing twice. The second argument is the column
    // count. Loading items selects the first one silently.
    pill.setItems ({ { 10, "A", "" }, { 20, "B", "second" }, { 30, "C", "" }, { 20, "B2", "" } }, 1);
    EXPECT_EQ (pill.getSelectedId(), 10);
    pill.setSelectedId (20, true);
    EXPECT_EQ (pill.getSelectedIndex(), 1); // the first item with that id
    pill.setSelectedId (20, true);          // already selected
    // An id no item has leaves the selection unchanged.
    pill.setSelectedId (99, true);          // nobody has it
    pill.setSelectedId (30, false);         // silent
    EXPECT_EQ (pill.getSelectedId(), 30);
    pill.setSelectedId (10, true);
    // Only the two notified changes were recorded: to 20 and back to 10.
    EXPECT_EQ (changes.values, (std::vector<int>{ 20, 10 }));

    // Id 30 is at index 2, ready to be clamped when the list shrinks to two items.
    pill.setSelectedId (30, false);
    pill.setItems ({ { 1, "X", "" }, { 2, "Y", "" } }, 2); // index 2 clamps to the last item, silently
    EXPECT_EQ (pill.getSelectedIndex(), 1);
    EXPECT_EQ (pill.getSelectedId(), 2);
    // An empty list gives id 0, the same as a pill that never had items.
    pill.setItems ({}, 1);
    EXPECT_EQ (pill.getSelectedId(), 0);
    EXPECT_EQ (changes.values.size(), 2u);
}

// The pill turns its items into a PopupMenu with options that match its own width and column
// count.
TEST (UiDropdownPill, MenuEntriesColumnsAndResults)
{
    DropdownPill pill;
    pill.setSize (220, 34);
    Recorder changes;
    pill.onChange = changes.callback();

    // Column counts of zero or below are raised to 1.
    for (int columns : { 0, -3, 1 })
    {
        pill.setItems ({ { 7, "B1", "Bright" }, { 8, "B2", "" } }, columns);
        EXPECT_EQ (pill.getColumns(), 1);
        const auto options = pill.createMenuOptions();
        EXPECT_EQ (options.getMinimumNumColumns(), 1);
        EXPECT_EQ (options.getMaximumNumColumns(), 1);
        // The minimum menu width equals the pill's 220 px width.
        EXPECT_EQ (options.getMinimumWidth(), 220);
        EXPECT_EQ (options.getTargetComponent(), &pill);
    }

    pill.setItems ({ { 7, "B1", "Bright" }, { 8, "B2", "" }, { 9, "B3", "" } }, 3);
    EXPECT_EQ (pill.createMenuOptions().getMaximumNumColumns(), 3);

    // The menu entries use 1-based positions as ids (1, 2, 3), not the item ids 7, 8 and 9, so
    // duplicate item ids stay distinct in the menu.
    const auto menu = pill.createMenu();
    std::vector<String> labels;
    std::vector<int> ids;
    std::vector<bool> ticks;

    for (PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        labels.push_back (it.getItem().text);
        ids.push_back (it.getItem().itemID);
        ticks.push_back (it.getItem().isTicked);
        EXPECT_TRUE (it.getItem().isEnabled);
    }

    // A non-empty detail is appended after two spaces. An empty one leaves just the label.
    EXPECT_EQ (labels, (std::vector<String>{ "B1  Bright", "B2", "B3" }));
    EXPECT_EQ (ids, (std::vector<int>{ 1, 2, 3 }));
    // Only the selected entry, the first, is ticked.
    EXPECT_EQ (ticks, (std::vector<bool>{ true, false, false }));

    // Results of 0 and below mean the menu was dismissed. 1 repeats the current entry and 4 is
    // past the end. None of them changes anything.
    pill.handleMenuResult (0);  // dismissed
    pill.handleMenuResult (-1); // dismissed
    pill.handleMenuResult (1);  // the entry already selected
    pill.handleMenuResult (4);  // no such entry
    EXPECT_TRUE (changes.values.empty());
    // Result 3 is the third entry, so item id 9 is reported and index 2 is selected.
    pill.handleMenuResult (3);
    EXPECT_EQ (changes.values, (std::vector<int>{ 9 }));
    EXPECT_EQ (pill.getSelectedIndex(), 2);
}

// Opening needs items, an enabled pill, and a plain click rather than the end of a drag.
TEST (UiDropdownPill, ClickOpensMenuOnlyWithItemsAndWhenEnabled)
{
    HVNLookAndFeel laf;
    uitest::DesktopWindow window (300, 200);
    window.content.setLookAndFeel (&laf);
    // The pill is held by pointer so it can be destroyed while its menu is open.
    auto pill = std::make_unique<DropdownPill>();
    window.content.addAndMakeVisible (*pill);
    pill->setBounds (20, 20, 220, 34);
    Recorder changes;
    pill->onChange = changes.callback();
    hvntest::pumpFor (30);

    // dismissAllActiveMenus returns whether any menu was open, which makes it a probe for whether
    // the click opened one.
    pill->mouseUp (mouseEventAt (*pill, { 50.0f, 17.0f }));
    hvntest::pumpFor (30);
    EXPECT_FALSE (PopupMenu::dismissAllActiveMenus()); // no items: no menu

    pill->setItems ({ { 7, "B1", "" }, { 8, "B2", "" } }, 1);
    // A disabled pill shows the normal cursor and ignores the release.
    pill->setEnabled (false);
    EXPECT_EQ (pill->getMouseCursor(), MouseCursor (MouseCursor::NormalCursor));
    pill->mouseUp (mouseEventAt (*pill, { 50.0f, 17.0f }));
    hvntest::pumpFor (30);
    EXPECT_FALSE (PopupMenu::dismissAllActiveMenus());

    pill->setEnabled (true);
    pill->mouseUp (mouseEventAt (*pill, { 50.0f, 17.0f }, true)); // the end of a drag
    hvntest::pumpFor (30);
    EXPECT_FALSE (PopupMenu::dismissAllActiveMenus());

    // The menu window opens at once; check before the loop runs (another window taking the focus
    // meanwhile would close it by itself).
    pill->mouseUp (mouseEventAt (*pill, { 50.0f, 17.0f }));
    EXPECT_TRUE (PopupMenu::dismissAllActiveMenus()); // dismissing calls nothing
    hvntest::pumpFor (50);
    EXPECT_TRUE (changes.values.empty());

    // A menu still open when its pill goes completes without effect.
    pill->mouseUp (mouseEventAt (*pill, { 50.0f, 17.0f }));
    // The pill is deleted while its menu is still up. Closing the menu afterwards must not reach
    // the deleted pill.
    pill.reset();
    EXPECT_TRUE (PopupMenu::dismissAllActiveMenus());
    hvntest::pumpFor (50);
    EXPECT_TRUE (changes.values.empty());
    // The window content drops the look and feel before laf leaves scope.
    window.content.setLookAndFeel (nullptr);
}

// Menus that are too tall for the room below their field take more columns or open upwards,
// and never cover the field or leave the usable screen.
TEST (UiMenuPlacement, LongMenusFitTheScreenClearOfTheirField)
{
    // 1366 x 768 shown at the program's scale of 0.85, with a 30-pixel task bar.
    const Rectangle<int> screen (0, 0, 1607, 868);

    // One placement case: the screen and field rectangles, the item count and minimum columns, and
    // the expected direction and row height.
    struct Case
    {
        const char* name;
        Rectangle<int> screen, target;
        int items, minColumns;
        bool upwards;
        int itemHeight;
    };

    // Take 110 items at 6 columns: that is 19 rows, and 19 × 30 + 12 = 582 px. The first field has
    // 868 − 394 = 474 px below it and 354 above, so neither side holds it and columns must grow.
    // The low field has 760 px above it, so that menu opens upward.
    const Case cases[] = {
        { "Quorin controllers, window centred", screen, { 423, 354, 240, 40 }, 110, 6, false, 30 },
        { "the same field low on the screen", screen, { 423, 760, 240, 40 }, 110, 6, true, 30 },
        { "a short menu keeps its columns", screen, { 423, 354, 240, 40 }, 16, 2, false, 30 },
        { "a field at the very top", screen, { 423, 2, 240, 40 }, 110, 6, false, 30 },
        { "no side holds it at full height", { 0, 0, 1366, 728 }, { 423, 330, 240, 40 }, 110, 6, false, 22 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The arguments 30, 150 and 6 are the same in every case. Only the item count, minimum
        // columns, field and screen change.
        const auto p = HVNMenuPlacement::place (c.items, 30, 150, 6, c.minColumns, c.target, c.screen);
        EXPECT_TRUE (c.screen.contains (p.bounds)) << p.bounds.toString();
        EXPECT_FALSE (p.bounds.intersects (c.target)) << p.bounds.toString();
        EXPECT_EQ (p.upwards, c.upwards);
        EXPECT_GE (p.columns, c.minColumns);
        EXPECT_EQ (p.itemHeight, c.itemHeight);
        // The row count rounds up: for example 110 items in 8 columns make (110 + 7) / 8 = 14
        // rows.
        const int rows = (c.items + p.columns - 1) / p.columns;
        // The height must fit every row exactly, so the menu never scrolls.
        EXPECT_EQ (p.bounds.getHeight(), rows * p.itemHeight + 12) << "the whole menu, without scrolling";
    }

    // Sixteen items in 2 columns make 8 rows, 8 × 30 + 12 = 252 px, which fits below the field.
    // The columns stay at 2.
    EXPECT_EQ (HVNMenuPlacement::place (16, 30, 150, 6, 2, { 423, 354, 240, 40 }, screen).columns, 2);
}

// The real menu window of a pill with the Quorin's 110 controllers, on a display as small as
// 1366 x 768 (the virtual screen shown at a larger scale).
TEST (UiDropdownPill, LongMenuWindowStaysOnASmallScreen)
{
    // The placement is checked on the real menu window, on a display made small by the global
    // scale.
    auto& desktop = Desktop::getInstance();
    desktop.setGlobalScaleFactor (1.2f); // 1600 x 900: a 1366 x 768 screen at the program's 0.85

    {
        HVNLookAndFeel laf;
        uitest::DesktopWindow window (1180, 700);
        window.content.setLookAndFeel (&laf);
        DropdownPill pill;
        window.content.addAndMakeVisible (pill);
        pill.setBounds (210, 298, 240, 40);

        // 110 items with every ninth carrying a detail text, as a long controller list would have.
        std::vector<DropdownPill::Item> items;
        for (int n = 1; n <= 110; ++n)
            items.push_back ({ n, "CC " + String (n), n % 9 == 0 ? "Portamento Time" : "" });
        pill.setItems (items, 6);
        hvntest::pumpFor (50);

        const auto user = desktop.getDisplays().getDisplayForRect (pill.getScreenBounds())->userArea;
        // ASSERT, because the rest of the test only means something on a small display.
        ASSERT_LE (user.getHeight(), 900) << "a small screen";

        // The release opens the menu window at once, so it can be found before the message loop
        // runs.
        pill.mouseUp (mouseEventAt (pill, { 50.0f, 20.0f }));
        Component* menuWindow = nullptr;
        // The menu window is taken to be the visible desktop component that is not the test
        // window.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != &window.top && c->isVisible())
                menuWindow = c;

        ASSERT_NE (menuWindow, nullptr);
        const auto menuBounds = menuWindow->getScreenBounds();
        // The menu is closed before the checks, so a failing check cannot leave it open for later
        // tests.
        PopupMenu::dismissAllActiveMenus();
        EXPECT_TRUE (user.contains (menuBounds)) << menuBounds.toString() << " on " << user.toString();
        EXPECT_FALSE (menuBounds.intersects (pill.getScreenBounds())) << menuBounds.toString();
        hvntest::pumpFor (50);
        window.content.setLookAndFeel (nullptr);
    }

    // The scale is reset after the inner scope has destroyed the window and pill, so the next
    // tests start at 1.0.
    desktop.setGlobalScaleFactor (1.0f);
    hvntest::pumpFor (20);
}

// Disabling fades both the fill and the chevron.
TEST (UiDropdownPill, DisabledDrawsAtFortyPercent)
{
    HVNLookAndFeel laf;
    DropdownPill pill;
    pill.setLookAndFeel (&laf);
    pill.setSize (220, 34);
    pill.setItems ({ { 1, "B1", "" } }, 1);

    // Inside the pill, between the text and the chevron: the well fill.
    const auto enabled = uitest::render (pill, Colours::black);
    // The point (150, 17) lies between the label and the chevron, on the well fill.
    EXPECT_EQ (enabled.getPixelAt (150, 17), HVNPalette::well);
    pill.setEnabled (false);
    const auto disabled = uitest::render (pill, Colours::black);
    EXPECT_LT (colourDistance (disabled.getPixelAt (150, 17), over (Colours::black, HVNPalette::well, 0.4f)), 3);
    // The chevron's tip: parchment at full strength, then at 40 %.
    const auto tipX = (int) (220.0f - 0.45f * 34.0f - 6.0f);
    EXPECT_LT (colourDistance (enabled.getPixelAt (tipX, 19), HVNPalette::parchment), 90);
    // At 40 % over black, the tip must fall below half its enabled brightness.
    EXPECT_LT (disabled.getPixelAt (tipX, 19).getBrightness(), enabled.getPixelAt (tipX, 19).getBrightness() * 0.5f);
    pill.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// The fixture builds a window with a button buried two levels deep under the dialog's anchor. Any
// click that reaches that button is counted, which shows whether the dialog's backdrop lets input
// through.
struct DialogFixture
{
    DialogFixture()
    {
        window.content.addAndMakeVisible (anchorParent);
        anchorParent.setBounds (0, 0, 300, 200);
        anchorParent.addAndMakeVisible (anchor);
        anchor.setBounds (10, 10, 120, 40);
        anchor.addAndMakeVisible (behind);
        // The behind button fills the anchor, which covers window points (10, 10) to (130, 50).
        behind.setBounds (0, 0, 120, 40);
        behind.onClick = [this] { ++behindClicks; };
        hvntest::pumpFor (30);
    }

    // Each dialog made here has the title "CONFIRM", a destructive "FLASH" button and a 440 × 220
    // card. Its choices are recorded in the fixture.
    std::unique_ptr<HVNDialog> make (bool primaryIsDefault = false)
    {
        struct DefaultingDialog : public HVNDialog
        {
            DefaultingDialog (HVNLookAndFeel& l, bool d)
                : HVNDialog (l, "CONFIRM", "FLASH", HVNButton::destructive, 440, 220)
            {
                // The flag is set in a subclass, so its constructor sets the field that decides
                // which button starts with the focus.
                primaryIsDefault = d;
            }
        };

        auto d = std::make_unique<DefaultingDialog> (laf, primaryIsDefault);
        // Choices are stored as ints. The tests show cancel is 0, confirm 1 and alternate 2.
        d->onChoice = [this] (HVNDialog::Choice c) { choices.push_back ((int) c); };
        return d;
    }

    // Members are destroyed in reverse order, so laf outlives the window and the buttons that use
    // it.
    HVNLookAndFeel laf;
    uitest::DesktopWindow window{ 1180, 760 };
    Component anchorParent, anchor;
    HVNButton behind{ "BEHIND", HVNButton::secondary, HVNButton::none };
    int behindClicks = 0;
    std::vector<int> choices;
};
} // namespace

// The card is centred on the dialog, with the buttons placed from its bottom-right corner.
TEST (UiHVNDialog, LayoutAndContentArea)
{
    HVNLookAndFeel laf;
    HVNDialog dialog (laf, "T", "OK", HVNButton::primary, 440, 220);
    dialog.setSize (1180, 760);
    // The card position comes from (1180 − 440) / 2 = 370 and (760 − 220) / 2 = 270.
    EXPECT_EQ (dialog.getCardBounds(), Rectangle<int> (370, 270, 440, 220));
    // The content is inset 24 at the sides and 64 at the top, so it is 440 − 48 = 392 wide. Its
    // height of 82 ends at 416, 12 px above the buttons.
    EXPECT_EQ (dialog.getContentArea(), Rectangle<int> (394, 334, 392, 82));
    // The primary button is 150 px left of the card's right edge (810) and 62 px above its bottom
    // (490).
    EXPECT_EQ (dialog.getPrimaryButton().getBounds(), Rectangle<int> (810 - 150, 490 - 62, 132, 46));
    // Cancel sits to the left of the primary button and ends at 660, where the primary button
    // begins.
    EXPECT_EQ (dialog.getCancelButton().getBounds(), Rectangle<int> (810 - 266, 490 - 62, 116, 46));
    EXPECT_EQ (dialog.getCancelButton().getButtonText(), "CANCEL");
    EXPECT_EQ (dialog.getCancelButton().getStyle(), HVNButton::secondary);
    EXPECT_EQ (dialog.getPrimaryButton().getStyle(), HVNButton::primary);
    EXPECT_EQ (dialog.getAlternateButton(), nullptr);

    // Adding the alternate puts it where cancel was and moves cancel 116 px further left, to 428.
    dialog.setAlternate ("SWAP");
    ASSERT_NE (dialog.getAlternateButton(), nullptr);
    EXPECT_EQ (dialog.getAlternateButton()->getBounds(), Rectangle<int> (810 - 266, 428, 116, 46));
    EXPECT_EQ (dialog.getCancelButton().getBounds(), Rectangle<int> (810 - 382, 428, 116, 46));
    EXPECT_EQ (dialog.getAlternateButton()->getStyle(), HVNButton::secondary);
    EXPECT_TRUE (dialog.getAlternateButton()->isVisible());

    // On a 120 px card the content height clamps at 0 instead of going negative. The width is
    // still 300 − 48 = 252.
    HVNDialog low (laf, "T", "OK", HVNButton::primary, 300, 120);
    low.setSize (800, 600);
    EXPECT_EQ (low.getContentArea().getHeight(), 0);
    EXPECT_EQ (low.getContentArea().getWidth(), 252);

    // On a 40 px card the width clamps at 0 and the height keeps its 82.
    HVNDialog narrow (laf, "T", "OK", HVNButton::primary, 40, 220);
    narrow.setSize (800, 600);
    EXPECT_EQ (narrow.getContentArea().getWidth(), 0);
    EXPECT_EQ (narrow.getContentArea().getHeight(), 82);
    // Painting such cards must not fail.
    uitest::render (low, Colours::black);
    uitest::render (narrow, Colours::black);
}

// showOver puts the dialog on the outermost content of the window, covering it fully, with cancel
// focused.
TEST (UiHVNDialog, ShowOverCoversTheWindowContentModally)
{
    DialogFixture f;
    auto dialog = f.make();
    dialog->showOver (f.anchor);

    EXPECT_EQ (dialog->getParentComponent(), &f.window.content);
    EXPECT_EQ (dialog->getBounds(), f.window.content.getLocalBounds());
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_TRUE (dialog->isCurrentlyModal());
    // As the last child, the dialog is drawn above everything else in the content.
    EXPECT_EQ (f.window.content.getChildren().getLast(), dialog.get());
    EXPECT_TRUE (dialog->getCancelButton().hasKeyboardFocus (false));

    // The backdrop neither dismisses the dialog nor lets clicks through to what is behind it.
    f.window.click ({ 40.0f, 25.0f });
    f.window.click ({ 1100.0f, 700.0f });
    hvntest::pumpFor (30);
    EXPECT_FALSE (dialog->isFinished());
    EXPECT_TRUE (dialog->isCurrentlyModal());
    EXPECT_EQ (f.behindClicks, 0);
    EXPECT_TRUE (f.choices.empty());

    // Without a window around it, the topmost ancestor hosts the dialog.
    Component loose, child;
    loose.setSize (500, 400);
    loose.addAndMakeVisible (child);
    auto other = f.make();
    other->showOver (child);
    EXPECT_EQ (other->getParentComponent(), &loose);
    EXPECT_EQ (other->getBounds(), loose.getLocalBounds());
    // Both dialogs are finished, which ends their modal state before the fixture is destroyed.
    other->finish (HVNDialog::cancel);
    dialog->finish (HVNDialog::cancel);
    hvntest::pumpFor (20);
}

TEST (UiHVNDialog, ReturnAndEscapeRules)
{
    // One case: whether the primary button is the default, the key pressed, and the choice
    // expected.
    struct Case
    {
        bool primaryIsDefault;
        int key;
        int expected;
    };

    // Return takes the focused button, which is cancel unless primary is the default. Escape
    // always cancels.
    const Case cases[] = {
        { false, KeyPress::returnKey, HVNDialog::cancel },
        { false, KeyPress::escapeKey, HVNDialog::cancel },
        { true, KeyPress::returnKey, HVNDialog::confirm },
        { true, KeyPress::escapeKey, HVNDialog::cancel },
    };

    for (const auto& c : cases)
    {
        // The trace label names each case, for example "default 13".
        SCOPED_TRACE (String (c.primaryIsDefault ? "default " : "") + String (c.key));
        DialogFixture f;
        auto dialog = f.make (c.primaryIsDefault);
        dialog->showOver (f.anchor);
        auto& focused = c.primaryIsDefault ? dialog->getPrimaryButton() : dialog->getCancelButton();
        EXPECT_TRUE (focused.hasKeyboardFocus (false));

        // The key goes through the peer, so it reaches the dialog the way real keyboard input
        // does.
        EXPECT_TRUE (f.window.key (KeyPress (c.key)));
        EXPECT_TRUE (dialog->isFinished());
        EXPECT_FALSE (dialog->isVisible());
        EXPECT_FALSE (dialog->isCurrentlyModal());
        EXPECT_TRUE (f.choices.empty()); // delivered later, not from inside the key handler

        // pumpUntil returns true once the choice arrives, and pumpFor then shows that no second
        // one follows.
        EXPECT_TRUE (hvntest::pumpUntil ([&] { return !f.choices.empty(); }));
        hvntest::pumpFor (30);
        EXPECT_EQ (f.choices, (std::vector<int>{ c.expected }));
    }

    // Other keys are not handled.
    DialogFixture f;
    auto dialog = f.make();
    dialog->showOver (f.anchor);
    // An ordinary letter returns false, so it can pass on to other handlers.
    EXPECT_FALSE (dialog->keyPressed (KeyPress ('a')));
    EXPECT_FALSE (dialog->isFinished());
    dialog->finish (HVNDialog::cancel);
    hvntest::pumpFor (20);
}

// After the first choice, any later finish call or button click is ignored.
TEST (UiHVNDialog, OnlyTheFirstChoiceCounts)
{
    DialogFixture f;
    auto dialog = f.make();
    dialog->showOver (f.anchor);
    // The pump lets the dialog appear before its buttons are clicked.
    hvntest::pumpFor (20);

    // The button bounds are dialog-relative. Since the dialog covers the content at (0, 0), they
    // are window coordinates too.
    const auto primaryCentre = dialog->getPrimaryButton().getBounds().getCentre().toFloat();
    const auto cancelCentre = dialog->getCancelButton().getBounds().getCentre().toFloat();
    f.window.click (primaryCentre);
    dialog->finish (HVNDialog::cancel);
    dialog->finish (HVNDialog::alternate);
    f.window.click (cancelCentre);

    hvntest::pumpFor (60);
    EXPECT_EQ (f.choices, (std::vector<int>{ HVNDialog::confirm }));
}

// Each button delivers its own choice: cancel 0, primary 1, alternate 2.
TEST (UiHVNDialog, ButtonsDeliverTheirChoices)
{
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE (which);
        DialogFixture f;
        auto dialog = f.make();
        // setAlternate is called before showOver, so the layout includes the third button.
        dialog->setAlternate ("SWAP");
        dialog->showOver (f.anchor);
        hvntest::pumpFor (20);

        // The array order matches the choice numbers, so buttons[which] must deliver which.
        HVNButton* buttons[] = { &dialog->getCancelButton(), &dialog->getPrimaryButton(),
                                 dialog->getAlternateButton() };
        f.window.click (buttons[which]->getBounds().getCentre().toFloat());
        EXPECT_TRUE (hvntest::pumpUntil ([&] { return !f.choices.empty(); }));
        EXPECT_EQ (f.choices, (std::vector<int>{ which }));
    }
}

// onResult reports true only for confirm. When onChoice is set, it is called instead.
TEST (UiHVNDialog, OnResultAndPrecedence)
{
    const std::pair<int, bool> rows[] = { { HVNDialog::cancel, false },
                                          { HVNDialog::confirm, true },
                                          { HVNDialog::alternate, false } };

    // Each row uses a fresh dialog, never shown, to prove that finish alone delivers.
    for (auto [choice, expected] : rows)
    {
        HVNLookAndFeel laf;
        HVNDialog dialog (laf, "T", "OK", HVNButton::primary, 440, 220);
        std::vector<bool> results;
        dialog.onResult = [&results] (bool r) { results.push_back (r); };
        dialog.finish ((HVNDialog::Choice) choice);
        hvntest::pumpFor (30);
        EXPECT_EQ (results, (std::vector<bool>{ expected })) << choice;
    }

    // onChoice takes precedence; a callback may delete the dialog.
    HVNLookAndFeel laf;
    auto dialog = std::make_unique<HVNDialog> (laf, "T", "OK", HVNButton::primary, 440, 220);
    int results = 0;
    std::vector<int> choices;
    dialog->onResult = [&results] (bool) { ++results; };
    // The callback deletes the dialog that is calling it. Delivery must not touch the dialog after
    // this.
    dialog->onChoice = [&] (HVNDialog::Choice c)
    {
        choices.push_back ((int) c);
        dialog.reset();
    };
    dialog->finish (HVNDialog::alternate);
    hvntest::pumpFor (30);
    EXPECT_EQ (results, 0);
    EXPECT_EQ (choices, (std::vector<int>{ HVNDialog::alternate }));
    // The callback ran and reset the pointer, and onResult was never called.
    EXPECT_EQ (dialog, nullptr);
}

// A dialog deleted before its queued choice arrives delivers nothing.
TEST (UiHVNDialog, NothingDeliveredWhenDeletedFirst)
{
    DialogFixture f;
    auto dialog = f.make();
    dialog->showOver (f.anchor);
    dialog->finish (HVNDialog::confirm);
    dialog.reset();
    hvntest::pumpFor (60);
    EXPECT_TRUE (f.choices.empty());
}

// Clicks inside the card are passed to contentMouseUp; clicks on the backdrop are not.
TEST (UiHVNDialog, ContentMouseUpInsideTheCardOnly)
{
    struct ClickDialog : public HVNDialog
    {
        explicit ClickDialog (HVNLookAndFeel& l) : HVNDialog (l, "OPTIONS", "IMPORT", HVNButton::primary, 420, 284) {}
        // Points arrive in dialog coordinates, not relative to the card, as the expected list
        // shows.
        bool contentMouseUp (Point<int> p) override
        {
            positions.push_back (p);
            return true;
        }
        std::vector<Point<int>> positions;
    };

    HVNLookAndFeel laf;
    ClickDialog dialog (laf);
    dialog.setSize (1000, 700);
    const auto card = dialog.getCardBounds();

    // The point (5, 5) lies on the backdrop, outside the card.
    dialog.mouseUp (mouseEventAt (dialog, { 5.0f, 5.0f }));
    dialog.mouseUp (mouseEventAt (dialog, card.getBottomRight().toFloat())); // R and B are outside
    dialog.mouseUp (mouseEventAt (dialog, card.getTopLeft().toFloat()));
    // The point (500, 350) is inside the card, whose position and size come from the 1000 × 700
    // dialog.
    dialog.mouseUp (mouseEventAt (dialog, { 500.0f, 350.0f }));

    EXPECT_EQ (dialog.positions, (std::vector<Point<int>>{ card.getTopLeft(), { 500, 350 } }));
    // Clicks inside the card, even when handled, do not finish the dialog.
    EXPECT_FALSE (dialog.isFinished());
}

//==============================================================================
TEST (UiHVNStatusLine, WrapsAtWordsAndEllipsizesOnlyWhatDoesNotFit)
{
    // layOut breaks at words within a width and a line limit, and reports whether anything was
    // cut.
    HVNLookAndFeel laf;
    const auto font = laf.makeFont (FontKind::body, false, 13.0f);
    const auto ellipsis = String::fromUTF8 ("\xe2\x80\xa6");
    // Widths are measured with the same font the layout uses, so "exactly fits" cases can be
    // built.
    const auto w = [&] (const String& t) { return font.getStringWidthFloat (t); };

    struct Case
    {
        String text;
        float width;
        int maxLines;
        StringArray lines;
        bool truncated;
    };

    // The width of "In sync with" fits those words exactly and pushes "device" down. The width of
    // "one two" cannot hold "one two" plus the ellipsis on one line, so only "one" is kept. Runs
    // of spaces collapse to single spaces.
    const Case cases[] = {
        { "", 100.0f, 2, {}, false },
        { "Ready", 100.0f, 2, { "Ready" }, false },
        { "In sync with device", w ("In sync with"), 2, { "In sync with", "device" }, false },
        { "one two three", w ("one two"), 1, { "one" + ellipsis }, true },
        { "  spaced   out  ", 200.0f, 1, { "spaced out" }, false },
    };

    for (const auto& c : cases)
    {
        const auto layout = HVNStatusLine::layOut (c.text, font, c.width, c.maxLines);
        EXPECT_EQ (layout.lines, c.lines) << c.text;
        EXPECT_EQ (layout.truncated, c.truncated) << c.text;
    }

    // A word wider than the line is broken where it must be, and nothing is ever wider than the line.
    const String text ("Couldn't read /home/user/firmware/zephra-1.4.2-release-candidate.hvnfw");
    // Six lines are plenty, so nothing is cut. That lets the joined lines be compared with the
    // whole text.
    const auto layout = HVNStatusLine::layOut (text, font, 120.0f, 6);
    EXPECT_GE (layout.lines.size(), 3);
    for (const auto& line : layout.lines)
        EXPECT_LE (w (line), 120.0f) << line;
    // Once spaces are removed, the lines join back into the original. That shows word breaking
    // neither dropped nor added characters.
    EXPECT_EQ (layout.lines.joinIntoString ("").removeCharacters (" "), text.removeCharacters (" "));
}

// The label decides how many lines fit from its height, and offers a tooltip only when it cuts
// text.
TEST (UiHVNStatusLine, LabelUsesItsHeightForLinesAndTooltipsOnlyCutText)
{
    HVNLookAndFeel laf;
    HVNStatusLine line;
    line.setLookAndFeel (&laf);
    line.setFont (laf.makeFont (FontKind::body, false, 13.0f));
    line.setText ("Unsaved changes to apply to the unit", dontSendNotification);

    // One line's height is the rounded-up font height plus the top and bottom borders.
    const auto oneLine = (int) std::ceil (line.getFont().getHeight()) + line.getBorderSize().getTopAndBottom();
    line.setSize (90, oneLine);
    // At 90 px wide and one line tall the text cannot fit, so it is cut and the tooltip carries
    // the full text.
    EXPECT_EQ (line.getLayout().lines.size(), 1);
    EXPECT_TRUE (line.isTruncated());
    EXPECT_EQ (line.getTooltip(), line.getText());

    // Eight lines are enough, so nothing is cut and the tooltip is cleared.
    line.setSize (90, 8 * oneLine);
    EXPECT_FALSE (line.isTruncated());
    EXPECT_GE (line.getLayout().lines.size(), 2);
    EXPECT_EQ (line.getTooltip(), String());

    // Painted lines keep the font's own width: the rendered text reaches no further than its layout.
    line.setSize (300, 4 * oneLine);
    line.setJustificationType (Justification::centredLeft);
    line.setColour (Label::textColourId, Colours::white);
    // White text on black lets bright pixels mark where glyphs were drawn.
    const auto image = uitest::render (line, Colours::black);
    int rightmost = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                rightmost = jmax (rightmost, x);
    // The expected right edge assumes the whole text sits on one line of the 300 px label,
    // starting after the left border.
    const auto expected = (float) line.getBorderSize().getLeft() + line.getFont().getStringWidthFloat (line.getText());
    EXPECT_NEAR ((float) rightmost, expected, 3.0f);
    line.setLookAndFeel (nullptr);
}
