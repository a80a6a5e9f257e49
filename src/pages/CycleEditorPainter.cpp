// Painting of the wavetable page's right column: the slot title, the cycle editor with its tool
// group, the overview strip and the source caption; and the drag feedback drawn over the whole
// page. The morph panel, the slot grid and the status bar paint themselves.
#include "pages/WavetablePage.h"

#include <cmath>

namespace
{
using namespace HVNPalette;
using namespace WavetableLayout;

const juce::Colour gridLine{ 0xff172c14 };
const juce::Colour ruleColour{ 0xff2d4d32 };
const juce::Colour outsideShade{ 0xff0a110a };

// Below this many source samples per pixel the editor draws sample by sample.
constexpr double sampleBySampleLimit = 1.5;

juce::Rectangle<float> toolCircle (int zone)
{
    return toolBounds (zone).toFloat().withSizeKeepingCentre (26.5f, 26.5f);
}
} // namespace

// Fills the page, draws the two full-height rules at x 210 and 735, then the editor column, and
// the drop highlight last so that it lies over the editor wave; child components then paint on top
// of all of it.
void WavetablePage::paint (juce::Graphics& g)
{
    g.fillAll (panel);
    g.setColour (ruleColour);
    g.fillRect (210, 0, 1, getHeight());
    g.fillRect (735, 0, 1, getHeight());

    paintEditorColumn (g);
    paintDropHighlight (g);
}

// JUCE calls this after the children have painted, so the ghost is drawn here rather than in
// paint, where the slot grid would cover it.
void WavetablePage::paintOverChildren (juce::Graphics& g)
{
    // A dragged slot's ghost follows the pointer over the grid and the editor alike.
    paintSlotGhost (g);
}

// The title is always drawn; the editor, the tool group and the overview are each painted only
// when the clip region touches them, so a repaint of one part skips the others. The overview's
// test starts at y 393 so that it also covers the marker triangle drawn from 393 to 399.
void WavetablePage::paintEditorColumn (juce::Graphics& g)
{
    const auto selected = model.getSelected();
    g.setColour (textPrimary);
    g.setFont (lookAndFeel.makeFont (FontKind::display, false, 22.0f));
    g.drawText (slotName (selected.bank, selected.wave), titleArea, juce::Justification::centredLeft, true);

    // Called before the wave and the overview are painted, since both read summary.
    refreshSummary();

    if (g.clipRegionIntersects (editorArea))
        paintEditorWave (g);

    if (g.clipRegionIntersects (toolGroupArea))
        paintToolGroup (g);

    if (g.clipRegionIntersects (overviewArea.withTop (393)))
        paintOverview (g);

    paintCaption (g);
}

// Builds one path for the visible part of the wave and draws it twice. It is drawn dimmed over the
// whole editor, then the area outside the window is shaded, then it is drawn bright, clipped to
// the window. The handles come last.
void WavetablePage::paintEditorWave (juce::Graphics& g)
{
    const auto area = editorArea.toFloat();
    g.setColour (well);
    g.fillRoundedRectangle (area, 6.0f);

    g.setColour (gridLine);

    // Three vertical lines at a quarter, a half and three quarters of the width.
    for (int q = 1; q < 4; ++q)
        g.fillRect (area.getX() + area.getWidth() * (float) q / 4.0f, area.getY() + 1.0f, 1.0f,
                    area.getHeight() - 2.0f);

    g.fillRect (area.getX() + 1.0f, area.getCentreY(), area.getWidth() - 2.0f, 1.0f);

    const auto [windowStart, windowEnd] = shownWindow();
    const auto n = summary.size();
    const auto mid = area.getCentreY();
    // Full scale reaches 82% of the half-height, leaving a margin. For example, with a height of
    // 200, half is 82, and a sample of 0.5 at gain 1 lands 41 pixels above mid. yOf clamps v *
    // gain to ±1 so that a louder sample stops at the margin.
    const auto half = area.getHeight() / 2.0f * 0.82f;
    const auto gain = view.gain;
    auto yOf = [mid, half, gain] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v * gain) * half; };

    const auto startX = view.xOf (windowStart);
    const auto endX = view.xOf (windowEnd);

    juce::Path wave;
    bool filled = false;

    if (n > 0)
    {
        // The view's start and end, as fractions of the whole, become sample positions. For
        // example, with n = 2048, a full view and editorWidth 512, perPixel is 4 and the envelope
        // is drawn. Zooming to 0..0.25 gives 1 per pixel, so the line goes sample by sample.
        const auto first = view.start * (double) n;
        const auto last = view.end * (double) n;
        const auto perPixel = (last - first) / (double) editorWidth;
        const auto* samples = summary.samples();

        if (perPixel <= sampleBySampleLimit)
        {
            // Few samples in view: a line through each of them.
            const auto from = juce::jmax<int64_t> (0, (int64_t) std::floor (first) - 1);
            // One sample beyond each visible end, clamped to 0..n-1, so that the line runs on past
            // the editor's edges instead of stopping at the outermost visible sample.
            const auto to = juce::jmin<int64_t> (n - 1, (int64_t) std::ceil (last) + 1);

            for (auto i = from; i <= to; ++i)
            {
                // Each sample sits at the centre of its 1/n slot of the whole.
                const auto x = view.xOf (((double) i + 0.5) / (double) n);
                const auto y = yOf (samples[i]);

                if (i == from)
                    wave.startNewSubPath (x, y);
                else
                    wave.lineTo (x, y);
            }
        }
        else
        {
            // Many samples per pixel: the min/max envelope of each pixel column, from the summary.
            const int columns = (int) editorWidth;
            std::vector<float> tops ((size_t) columns), bottoms ((size_t) columns);

            for (int c = 0; c < columns; ++c)
            {
                // Column c covers samples [a, b), and b is at least a + 1 so that every column
                // reads at least one sample. With first 0 and perPixel 4, column 2 covers 8 to 12.
                const auto a = (int64_t) std::floor (first + perPixel * c);
                const auto b = juce::jmax (a + 1, (int64_t) std::floor (first + perPixel * (c + 1)));
                const auto r = summary.minMax (a, b);
                auto top = yOf (r.max);
                auto bottom = yOf (r.min);

                // A flat stretch would give a band thinner than a pixel; it is widened to 1.6
                // pixels around its centre so that it stays visible.
                if (bottom - top < 1.6f)
                {
                    const auto centre = (top + bottom) / 2.0f;
                    top = centre - 0.8f;
                    bottom = centre + 0.8f;
                }

                tops[(size_t) c] = top;
                bottoms[(size_t) c] = bottom;
            }

            // Left to right along the tops, back along the bottoms, then closed: one polygon,
            // which is filled rather than stroked.
            wave.startNewSubPath (area.getX(), tops[0]);

            for (int c = 0; c < columns; ++c)
                wave.lineTo (area.getX() + (float) c + 0.5f, tops[(size_t) c]);

            for (int c = columns - 1; c >= 0; --c)
                wave.lineTo (area.getX() + (float) c + 0.5f, bottoms[(size_t) c]);

            wave.closeSubPath();
            filled = true;
        }
    }

    {
        // Restores the clip and colour at the end of the block, so the handles below are clipped
        // to neither the editor nor the window.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (editorArea);

        // The whole visible part, dimmed; then the part outside the window shaded over it.
        g.setColour (textSecondary.withAlpha (0.35f));

        if (filled)
            g.fillPath (wave);
        else
            g.strokePath (wave, juce::PathStrokeType (1.2f));

        g.setColour (outsideShade.withAlpha (0.6f));

        // The shade is laid only where a window edge falls inside the editor; an edge left or
        // right of the editor leaves that side unshaded.
        if (startX > area.getX())
            g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), startX - area.getX(), area.getHeight()));

        if (endX < area.getRight())
            g.fillRect (
                juce::Rectangle<float>::leftTopRightBottom (endX, area.getY(), area.getRight(), area.getBottom()));

        // The window itself, bright with a soft glow.
        const auto windowLeft = juce::jmax (area.getX(), startX);
        const auto windowRight = juce::jmin (area.getRight(), endX);

        // The window is clamped to the editor. When it lies wholly outside the editor, nothing is
        // drawn bright.
        if (windowRight > windowLeft)
        {
            // Clipped to the window, rounded outward to whole pixels, so that the same path drawn
            // again brightens only the window's part over the dimmed pass.
            g.reduceClipRegion (
                juce::Rectangle<float>::leftTopRightBottom (windowLeft, area.getY(), windowRight, area.getBottom())
                    .getSmallestIntegerContainer());

            // For the envelope, the glow is a 3-pixel stroke of its outline under the fill. For
            // the line, it is a 5-pixel stroke under a 1.8-pixel one, both with bevelled joins so
            // that sharp turns between samples don't grow long miter points.
            if (filled)
            {
                g.setColour (parchment.withAlpha (0.18f));
                g.strokePath (wave, juce::PathStrokeType (3.0f));
                g.setColour (textPrimary);
                g.fillPath (wave);
            }
            else
            {
                g.setColour (parchment.withAlpha (0.18f));
                g.strokePath (wave, juce::PathStrokeType (5.0f, juce::PathStrokeType::beveled));
                g.setColour (textPrimary);
                g.strokePath (wave, juce::PathStrokeType (1.8f, juce::PathStrokeType::beveled));
            }
        }
    }

    // START and END handles, when in view.
    for (const auto x : { startX, endX })
    {
        // Skipped only when wholly beyond the editor's edges. Each handle is a 5-pixel bar, a 12
        // by 32 grip on the centre line and a dark 18-pixel notch in the grip.
        if (x < area.getX() || x > area.getRight())
            continue;

        g.setColour (parchment);
        g.fillRect (x - 2.5f, area.getY(), 5.0f, area.getHeight());
        g.fillRoundedRectangle (x - 6.0f, area.getCentreY() - 16.0f, 12.0f, 32.0f, 3.0f);
        g.setColour (well);
        g.fillRect (x - 0.5f, area.getCentreY() - 9.0f, 1.0f, 18.0f);
    }
}

void WavetablePage::paintToolGroup (juce::Graphics& g)
{
    const auto group = toolGroupArea.toFloat();
    g.setColour (panelRaised.withAlpha (0.92f));
    g.fillRoundedRectangle (group, 18.0f);
    g.setColour (brass.withAlpha (0.5f));
    g.drawRoundedRectangle (group.reduced (0.5f), 18.0f, 1.0f);

    // Relies on the zones from findCycle to lockWindow being consecutive values. The final else
    // draws the padlock for every zone in that range other than findCycle and autoZeroCross.
    for (int zone = Zone::findCycle; zone <= Zone::lockWindow; ++zone)
    {
        const auto circle = toolCircle (zone);
        const bool hovered = hover.zone == zone;
        // Lit while its option is on: auto zero-cross in importOptions, or the window lock.
        const bool active =
            (zone == Zone::autoZeroCross && importOptions.autoZeroCross) || (zone == Zone::lockWindow && windowLocked);
        // Finding the cycle is dimmed while the window is locked: it gets no hover ring and is
        // drawn in the disabled colour even when hovered.
        const bool dimmed = zone == Zone::findCycle && windowLocked;

        if (active)
        {
            g.setColour (parchment.withAlpha (0.3f));
            g.fillEllipse (circle.withSizeKeepingCentre (30.0f, 30.0f));
        }

        if (hovered && !dimmed)
        {
            g.setColour (brass);
            g.drawEllipse (circle, 1.2f);
        }

        g.setColour ((active || hovered) && !dimmed ? textPrimary : (dimmed ? textDisabled : textSecondary));
        const auto c = circle.getCentre();
        juce::Path glyph;

        if (zone == Zone::findCycle)
        {
            // A wave between brackets.
            glyph.startNewSubPath (c.x - 4.0f, c.y);
            glyph.cubicTo (c.x - 2.0f, c.y - 6.0f, c.x, c.y - 6.0f, c.x, c.y);
            glyph.cubicTo (c.x, c.y + 6.0f, c.x + 2.0f, c.y + 6.0f, c.x + 4.0f, c.y);
            glyph.startNewSubPath (c.x - 6.0f, c.y - 7.0f);
            glyph.lineTo (c.x - 8.0f, c.y - 7.0f);
            glyph.lineTo (c.x - 8.0f, c.y + 7.0f);
            glyph.lineTo (c.x - 6.0f, c.y + 7.0f);
            glyph.startNewSubPath (c.x + 6.0f, c.y - 7.0f);
            glyph.lineTo (c.x + 8.0f, c.y - 7.0f);
            glyph.lineTo (c.x + 8.0f, c.y + 7.0f);
            glyph.lineTo (c.x + 6.0f, c.y + 7.0f);
            g.strokePath (glyph, juce::PathStrokeType (1.4f));
        }
        else if (zone == Zone::autoZeroCross)
        {
            // A sine through a dot on its zero crossing.
            glyph.startNewSubPath (c.x - 8.0f, c.y);
            glyph.cubicTo (c.x - 6.0f, c.y - 8.0f, c.x - 2.0f, c.y - 8.0f, c.x, c.y);
            glyph.cubicTo (c.x + 2.0f, c.y + 8.0f, c.x + 6.0f, c.y + 8.0f, c.x + 8.0f, c.y);
            g.strokePath (glyph, juce::PathStrokeType (1.4f));
            g.fillEllipse (c.x - 2.2f, c.y - 2.2f, 4.4f, 4.4f);
        }
        else
        {
            // A padlock, its shackle closed while locked.
            g.fillRoundedRectangle (c.x - 5.5f, c.y - 1.0f, 11.0f, 8.0f, 1.5f);
            glyph.startNewSubPath (c.x - 3.5f, c.y - 1.0f);
            glyph.lineTo (c.x - 3.5f, c.y - 4.0f);
            glyph.cubicTo (c.x - 3.5f, c.y - 8.5f, c.x + 3.5f, c.y - 8.5f, c.x + 3.5f, c.y - 4.0f);

            // Without this leg the shackle ends at c.y - 4 on the right, which draws it open.
            if (windowLocked)
                glyph.lineTo (c.x + 3.5f, c.y - 1.0f);

            g.strokePath (glyph, juce::PathStrokeType (1.5f));
        }
    }
}

// Paints the strip frame, then the window as a band (with a marker when it is narrow), then the
// whole source as one min/max column per pixel, then, when zoomed, a rectangle for the editor's
// view.
void WavetablePage::paintOverview (juce::Graphics& g)
{
    const auto strip = overviewArea.toFloat();
    g.setColour (well);
    g.fillRoundedRectangle (strip, 6.0f);
    g.setColour (brass);
    g.drawRoundedRectangle (strip.reduced (0.5f), 6.0f, 1.0f);

    const auto [windowStart, windowEnd] = shownWindow();
    const auto bandLeft = overviewLeft + overviewWidth * windowStart;
    // At least 2 pixels wide, so that a very short window still shows as a band.
    const auto bandRight = juce::jmax (bandLeft + 2.0f, overviewLeft + overviewWidth * windowEnd);

    g.setColour (parchment.withAlpha (0.22f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (bandLeft, strip.getY() + 1.0f, bandRight,
                                                            strip.getBottom() - 1.0f));
    g.setColour (parchment);
    g.fillRect (bandLeft - 0.75f, strip.getY() + 1.0f, 1.5f, strip.getHeight() - 2.0f);
    g.fillRect (bandRight - 0.75f, strip.getY() + 1.0f, 1.5f, strip.getHeight() - 2.0f);

    // A band under 8 pixels is hard to see, so a downward triangle from y 393 to 399 marks its
    // centre.
    if (bandRight - bandLeft < 8.0f)
    {
        const auto centre = (bandLeft + bandRight) / 2.0f;
        juce::Path marker;
        marker.addTriangle (centre - 4.0f, 393.0f, centre + 4.0f, 393.0f, centre, 399.0f);
        g.fillPath (marker);
    }

    if (summary.size() > 0)
    {
        const auto& columns = summary.overviewColumns ((int) overviewWidth);
        const auto peak = summary.getWholePeak();
        // The source's peak maps to 17 pixels either side of the centre line at 420. For example,
        // a peak of 0.5 gives a scale of 34, so a column max of 0.5 tops out at 403. Below a peak
        // of 1e-4, the scale is fixed at 17 / 1e-4, so near-silence stays small rather than being
        // stretched to full height.
        const auto scale = peak < 1.0e-4f ? 170000.0f : 17.0f / peak;
        g.setColour (textSecondary);

        for (size_t c = 0; c < columns.size(); ++c)
        {
            const auto top = 420.0f - columns[c].max * scale;
            const auto bottom = 420.0f - columns[c].min * scale;
            // Tops are clamped to 401..438 and bottoms to 401..439, keeping every column inside
            // the frame; each column is at least 1 pixel tall.
            g.fillRect (overviewLeft + (float) c, juce::jlimit (401.0f, 438.0f, top), 1.0f,
                        juce::jmax (1.0f, juce::jlimit (401.0f, 439.0f, bottom) - juce::jlimit (401.0f, 438.0f, top)));
        }
    }

    // The view rectangle appears only when the editor shows less than the whole source; it is at
    // least 3 pixels wide.
    if (view.span() < 0.999)
    {
        const auto left = overviewLeft + overviewWidth * (float) view.start;
        const auto width = juce::jmax (3.0f, overviewWidth * (float) view.span());
        g.setColour (textPrimary);
        g.drawRect (juce::Rectangle<float> (left, strip.getY() + 1.0f, width, strip.getHeight() - 2.0f), 1.0f);
    }
}

void WavetablePage::paintCaption (juce::Graphics& g)
{
    // The slot's source tag is either one of two fixed marks, empty, or a file path.
    const auto& tag = model.selectedSlot().sourceTag;
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));

    // The marks and the empty tag get a fixed secondary-coloured text. Any other tag is treated as
    // a path, and only its file name is shown.
    if (tag == wtTagDevice || tag == wtTagFactory || tag.isEmpty())
    {
        g.setColour (textSecondary);
        g.drawText (tag == wtTagDevice    ? "(read from device)"
                    : tag == wtTagFactory ? "(Zephra factory wave)"
                                          : "(synthesized)",
                    captionArea, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (textPrimary);
        g.drawText (juce::File (tag).getFileName(), captionArea, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
void WavetablePage::paintDropHighlight (juce::Graphics& g)
{
    // Drawn only while a drag is over the editor: the editor is darkened and a pill names the slot
    // that the drop will replace.
    if (dropTarget.zone == Zone::editor)
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRoundedRectangle (editorArea.toFloat(), 6.0f);

        const auto selected = model.getSelected();
        const auto text = "DROP TO IMPORT INTO " + slotName (selected.bank, selected.wave);
        const auto font = lookAndFeel.makeFont (FontKind::body, false, 14.0f);
        // Text width plus 20 pixels on each side; the pill is 36 high, centred on the fixed page
        // point (957.5, 224).
        const auto width = (float) font.getStringWidth (text) + 40.0f;
        const juce::Rectangle<float> pill (957.5f - width / 2.0f, 224.0f - 18.0f, width, 36.0f);
        g.setColour (panelRaised);
        g.fillRoundedRectangle (pill, 18.0f);
        g.setColour (parchment);
        g.drawRoundedRectangle (pill, 18.0f, 1.2f);
        g.setColour (textPrimary);
        g.setFont (font);
        g.drawText (text, pill, juce::Justification::centred, false);
    }
}

void WavetablePage::paintSlotGhost (juce::Graphics& g)
{
    // Nothing is drawn until slotDrag reports that the drag has started.
    if (!slotDrag.started)
        return;

    // The ghost sits 12 pixels right of and below the pointer. It holds the source slot's cycle in
    // an 88 by 40 inset and its name along the bottom.
    const juce::Rectangle<float> ghost (slotDrag.current.x + 12.0f, slotDrag.current.y + 12.0f, 104.0f, 66.0f);
    g.setColour (panelRaised.withAlpha (0.95f));
    g.fillRoundedRectangle (ghost, 6.0f);
    g.setColour (parchment);
    g.drawRoundedRectangle (ghost, 6.0f, 1.5f);
    g.setColour (parchment.withAlpha (0.9f));
    WavetableSlotGrid::paintCycle (g, model.slot (slotDrag.source.bank, slotDrag.source.wave).cycle,
                                   { ghost.getX() + 8.0f, ghost.getY() + 6.0f, 88.0f, 40.0f }, 1.2f);
    g.setColour (textPrimary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
    g.drawText (slotName (slotDrag.source.bank, slotDrag.source.wave),
                juce::Rectangle<float> (ghost.getX() + 8.0f, ghost.getBottom() - 18.0f, 88.0f, 14.0f),
                juce::Justification::centredLeft, true);
}
