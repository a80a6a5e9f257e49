/*
 * Draws and edits the selected wavetable slot's source audio: a zoomable wave view with draggable
 * START/END handles, a three-button tool group, a whole-source overview strip, a caption and a
 * drop highlight. The editor paints and hit-tests in its parent page's coordinates, so every mouse
 * point goes through pagePoint and every repaint through repaintPageArea. The view operations
 * share one pattern: refresh the summary of the source, move the view, recompute its gain, then
 * repaint. While a handle is dragged the new window lives only in draftWindow, and it reaches the
 * model through edits when the mouse is released. The model's change notifications reach
 * wavetableChanged, which reframes the view only when the shown slot is truly replaced.
 */
#include "pages/WavetableCycleEditor.h"

#include <cmath>

namespace
{
using namespace HVNPalette;
using namespace WavetableLayout;

const juce::Colour gridLine{ 0xff172c14 };
const juce::Colour outsideShade{ 0xff0a110a };

// Below this many source samples per pixel the editor draws sample by sample.
constexpr double sampleBySampleLimit = 1.5;

// The circle of one tool button, centred in that zone's layout bounds; painting uses it to place
// each button's glyph and hover ring.
juce::Rectangle<float> toolCircle (int zone)
{
    return toolBounds (zone).toFloat().withSizeKeepingCentre (26.5f, 26.5f);
}
} // namespace

WavetableCycleEditor::WavetableCycleEditor (WavetableModel& m, WavetableEdits& e, ImportOptions& options,
                                            const HVNLookAndFeel& lf)
    : model (m), edits (e), importOptions (options), lookAndFeel (lf)
{
    // Registered for the editor's whole lifetime and removed in the destructor, so the model never
    // calls into a destroyed editor.
    model.addListener (this);
}

WavetableCycleEditor::~WavetableCycleEditor()
{
    model.removeListener (this);
}

void WavetableCycleEditor::wavetableChanged (const WavetableChange& change)
{
    const auto selected = model.getSelected();
    // A change to the selected slot caused by this editor's own window commit (committingWindow is
    // set) is not a replacement, so committing a dragged window does not reframe the view the user
    // is working in.
    const bool slotReplaced = change.selection || (change.slotChanged (selected) && !committingWindow);

    // A gesture held while the slot changed from elsewhere (READ ALL or an opened set landing, an
    // undo) belongs to what was shown before: letting go must not move the new content's window.
    if (slotReplaced && dragMode != noDrag)
    {
        dragMode = noDrag;
        draftWindow.reset();
    }

    if (slotReplaced)
        frameWindow();

    // Only changes that can alter what is drawn trigger a repaint.
    if (change.slots.any() || change.counts || change.selection)
        repaint();
}

//==============================================================================
// View operations

int64_t WavetableCycleEditor::selectedLength() const
{
    // Never less than 1, so an empty source still gives zoom and drag a positive length to divide
    // by.
    return std::max<int64_t> (1, (int64_t) model.selectedSlot().source.size());
}

void WavetableCycleEditor::refreshSummary()
{
    summary.update (model.selectedSlot().source);
}

void WavetableCycleEditor::repaintPageArea (juce::Rectangle<int> area)
{
    // Areas are named in page coordinates; shifting by the editor's own position turns them into
    // the component's coordinates.
    repaint (area.translated (-getX(), -getY()));
}

void WavetableCycleEditor::repaintEditor()
{
    repaintPageArea (editorRepaintArea);
}

std::pair<float, float> WavetableCycleEditor::shownWindow() const
{
    // During a handle drag the draft wins, so painting, hit testing and the overview all follow
    // the handle before anything is committed.
    if (draftWindow.has_value())
        return *draftWindow;

    const auto& s = model.selectedSlot();
    return { s.windowStart, s.windowEnd };
}

void WavetableCycleEditor::frameWindow()
{
    refreshSummary();
    const auto& s = model.selectedSlot();
    // Fits the view to the current START/END window of the source.
    view.frame (s.windowStart, s.windowEnd, (int64_t) s.source.size());
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetableCycleEditor::showWholeSource()
{
    refreshSummary();
    view.showWhole();
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetableCycleEditor::zoomAbout (double anchor, double factor)
{
    refreshSummary();
    view.zoomAbout (anchor, factor, selectedLength());
    view.recomputeGain (summary);
    repaintEditor();
}

void WavetableCycleEditor::panBy (double fraction)
{
    refreshSummary();
    view.panBy (fraction);
    view.recomputeGain (summary);
    repaintEditor();
}

bool WavetableCycleEditor::viewKeyPressed (const juce::KeyPress& key)
{
    const auto c = key.getTextCharacter();
    // Keyboard zoom anchors on the middle of the view: '+' halves the shown span and '-' doubles
    // it, while the arrow keys pan by a quarter.
    const auto centre = (view.start + view.end) / 2.0;

    if (c == '+' || c == '=')
        zoomAbout (centre, 0.5);
    else if (c == '-' || c == '_')
        zoomAbout (centre, 2.0);
    else if (c == '0')
        showWholeSource();
    else if (key.getKeyCode() == juce::KeyPress::leftKey)
        panBy (-0.25);
    else if (key.getKeyCode() == juce::KeyPress::rightKey)
        panBy (0.25);
    else
        return false;

    return true;
}

//==============================================================================
// The window lock, auto zero cross and drop highlight

void WavetableCycleEditor::setWindowLocked (bool locked)
{
    if (locked == windowLocked)
        return;

    // The change goes through edits with a label and a setter rather than setting the field here;
    // the setter gets the value to apply. The SafePointer makes the setter do nothing once the
    // editor has been deleted.
    edits.setSwitch (
        locked ? "Lock the window" : "Unlock the window",
        [safe = juce::Component::SafePointer<WavetableCycleEditor> (this)] (bool value)
        {
            if (auto* editor = safe.getComponent())
            {
                editor->windowLocked = value;
                editor->repaintPageArea (editorRepaintArea);
            }
        },
        locked);
}

void WavetableCycleEditor::setAutoZeroCross (bool on)
{
    if (on == importOptions.autoZeroCross)
        return;

    // Same pattern as the window lock; the setter stores the option in the shared import options
    // and repaints just the tool group.
    edits.setSwitch (
        on ? "Turn auto zero cross on" : "Turn auto zero cross off",
        [safe = juce::Component::SafePointer<WavetableCycleEditor> (this)] (bool value)
        {
            if (auto* editor = safe.getComponent())
            {
                editor->importOptions.autoZeroCross = value;
                editor->repaintPageArea (toolGroupArea.expanded (2));
            }
        },
        on);
}

void WavetableCycleEditor::setDropHighlight (bool shown)
{
    if (shown == dropHighlight)
        return;

    dropHighlight = shown;
    repaintPageArea (editorArea.expanded (2));
}

void WavetableCycleEditor::cancelGesture()
{
    // Drops hover, any drag and its draft window, and the drop highlight together, leaving nothing
    // half-finished on screen.
    hover = {};
    dragMode = noDrag;
    draftWindow.reset();
    setDropHighlight (false);
    repaint();
}

//==============================================================================
// Hit test, tooltips and the cursor

WavetableCycleEditor::Hit WavetableCycleEditor::hitAt (juce::Point<float> position) const
{
    WavetableLayout::HitState state;
    state.bankCount = model.getBankCount();
    state.waveCounts = model.getWaveCounts();
    state.windowLocked = windowLocked;

    const auto [windowStart, windowEnd] = shownWindow();

    // Each handle's x is given to the hit test only when that edge is inside the view, so a handle
    // scrolled out of sight cannot be grabbed.
    if (windowStart >= view.start && windowStart <= view.end)
        state.startX = view.xOf (windowStart);

    if (windowEnd >= view.start && windowEnd <= view.end)
        state.endX = view.xOf (windowEnd);

    return WavetableLayout::hitTest (position, state);
}

juce::String WavetableCycleEditor::getTooltip()
{
    // The mouse position is relative to the editor; adding its position turns it into the page
    // coordinates the hit test uses.
    return tooltipAt (getMouseXYRelative().toFloat() + getPosition().toFloat());
}

juce::String WavetableCycleEditor::tooltipAt (juce::Point<float> mouse) const
{
    switch (hitAt (mouse).zone)
    {
    case Zone::none:
    {
        // Outside every zone only the caption has a tooltip: the full source tag, but only when it
        // is not the device or factory tag. The caption itself shows just the file name.
        if (!captionArea.toFloat().contains (mouse))
            return {};

        const auto& tag = model.selectedSlot().sourceTag;
        return tag == wtTagDevice || tag == wtTagFactory ? juce::String() : tag;
    }
    case Zone::findCycle:
        return windowLocked ? "Find cycle: unlock the window first"
                            : "Find cycle: frame one steady cycle of the source";
    case Zone::autoZeroCross:
        return "Auto zero cross (" + juce::String (importOptions.autoZeroCross ? "on" : "off") +
               "): snap a dragged START/END to the nearest zero crossing";
    case Zone::lockWindow:
        return windowLocked ? "Window locked: START/END stay put. Click to unlock."
                            : "Lock the window: keep START/END in place";
    case Zone::startHandle:
        return "Drag to move START";
    case Zone::endHandle:
        return "Drag to move END";
    case Zone::editor:
        return "Drag up or down to zoom, sideways to pan. Double-click to fit START to END.";
    case Zone::overview:
        return "The whole source: brass is the cycle, the frame is what the editor shows. Click or drag to move the "
               "editor there; double-click to show it all.";
    default:
        break;
    }

    return {};
}

void WavetableCycleEditor::applyCursor()
{
    using C = juce::MouseCursor;
    auto type = C::PointingHandCursor;

    switch (hover.zone)
    {
    case Zone::none:
        type = C::NormalCursor;
        break;
    case Zone::findCycle:
        type = windowLocked ? C::NormalCursor : C::PointingHandCursor;
        break;
    case Zone::startHandle:
    case Zone::endHandle:
        type = C::LeftRightResizeCursor;
        break;
    case Zone::editor:
    case Zone::overview:
        type = C::DraggingHandCursor;
        break;
    default:
        break;
    }

    // The cursor is set only when its type changes, since this runs on every mouse move.
    if (type != cursor)
    {
        cursor = type;
        setMouseCursor (type);
    }
}

//==============================================================================
// Mouse

void WavetableCycleEditor::updateHover (juce::Point<float> position)
{
    const auto hit = hitAt (position);

    // Zones findCycle to lockWindow are contiguous, so the range test picks out the three tool
    // buttons. Both the old and the new hover are checked so that one button loses its highlight
    // and the other gains it.
    if (hit != hover)
    {
        // Only the tools light up when hovered; the handles and the wave show it by the cursor.
        for (const auto& h : { hover, hit })
            if (h.zone >= Zone::findCycle && h.zone <= Zone::lockWindow)
                repaintPageArea (toolGroupArea.expanded (2));

        hover = hit;
    }

    applyCursor();
}

void WavetableCycleEditor::mouseMove (const juce::MouseEvent& e)
{
    updateHover (pagePoint (e));
}

void WavetableCycleEditor::mouseExit (const juce::MouseEvent&)
{
    hover = {};
    // Resetting the cached cursor keeps applyCursor's comparison true to what is shown.
    cursor = juce::MouseCursor::NormalCursor;
    setMouseCursor (cursor);
    repaint();
}

void WavetableCycleEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto p = pagePoint (e);
    pressHit = hitAt (p);
    pressPoint = p;
    pressMoved = false;
    dragMode = noDrag;
    // Each press starts clean: no drag mode and no draft left over from an earlier gesture.
    draftWindow.reset();

    if (inOverview (p))
    {
        grabKeyboardFocus();
        dragMode = overviewDrag;
        refreshSummary();
        // A press on the overview jumps the editor's view there at once, and the overviewDrag mode
        // lets a following drag keep moving it.
        view.centreOn (EditorView::overviewFraction (p.x));
        view.recomputeGain (summary);
        repaintEditor();
        return;
    }

    if (inEditor (p))
    {
        // The page takes the keys: the editor wants none of its own, so the focus passes up.
        grabKeyboardFocus();

        // The tool group acts on release.
        if (inToolGroup (p))
            return;

        const auto& s = model.selectedSlot();
        // The committed window at press time; release compares against it to tell a real move from
        // a click on a handle.
        pressWindow = { s.windowStart, s.windowEnd };

        if (pressHit.zone == Zone::startHandle)
            dragMode = startDrag;
        else if (pressHit.zone == Zone::endHandle)
            dragMode = endDrag;
        else
        {
            dragMode = panZoomDrag;
            pressView = view;
            // A press anywhere else in the editor starts pan/zoom, keeping a copy of the view and
            // the pressed fraction so each drag step is measured from the press, not from the
            // previous step.
            pressAnchor = view.editorFraction (p.x);
        }
    }
}

void WavetableCycleEditor::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = pagePoint (e);

    // Once the pointer has strayed 3 px from the press, the gesture no longer counts as a click on
    // release.
    if (p.getDistanceFrom (pressPoint) >= 3.0f)
        pressMoved = true;

    const auto n = selectedLength();

    if (dragMode == startDrag || dragMode == endDrag)
    {
        auto window = shownWindow();
        // The pointer's position as a fraction of the whole source, optionally snapped to a zero
        // crossing of the selected slot.
        auto u = (float) view.editorFraction (p.x);

        if (importOptions.autoZeroCross)
        {
            const auto selected = model.getSelected();
            u = model.snapToZeroCrossing (selected.bank, selected.wave, u);
        }

        // Each edge is clamped so the window is never narrower than minWindow(n) and stays within
        // 0 to 1. For example, if minimum were 0.01 and END stood at 0.5, START could go no
        // further right than 0.49.
        const auto minimum = (float) EditorView::minWindow (n);

        if (dragMode == startDrag)
            window.first = juce::jlimit (0.0f, juce::jmax (window.second - minimum, 0.0f), u);
        else
            window.second = juce::jlimit (juce::jmin (window.first + minimum, 1.0f), 1.0f, u);

        draftWindow = window;

        // The cycle is rebuilt on release; while dragging only the editor is redrawn.
        repaintEditor();
        return;
    }

    if (dragMode == panZoomDrag)
    {
        // Takes the horizontal and vertical offsets from the press point together with the view
        // saved at press time.
        view.dragFrom (pressView, pressAnchor, p.x - pressPoint.x, p.y - pressPoint.y, n);
        view.recomputeGain (summary);
        repaintEditor();
        return;
    }

    if (dragMode == overviewDrag)
    {
        view.centreOn (EditorView::overviewFraction (p.x));
        view.recomputeGain (summary);
        repaintEditor();
    }
}

void WavetableCycleEditor::releaseWindowDrag()
{
    const auto window = shownWindow();
    // The draft is cleared before committing, so from here on shownWindow reads the model again.
    draftWindow.reset();

    // A handle pressed and let go where it was changes nothing: the slot stays as it is on the unit.
    if (window == pressWindow)
        return;

    // The model rebuilds the cycle and the morph; the views refresh when they hear of the change.
    const juce::ScopedValueSetter<bool> committing (committingWindow, true);
    // The last argument tells whether START moved, as opposed to only END.
    edits.setWindow (model.getSelected(), window.first, window.second, window.first != pressWindow.first);
}

void WavetableCycleEditor::mouseUp (const juce::MouseEvent& e)
{
    const auto mode = dragMode;
    // dragMode is cleared before acting, so nothing called below still sees the finished gesture.
    dragMode = noDrag;

    if (mode == startDrag || mode == endDrag)
    {
        releaseWindowDrag();
        return;
    }

    // A pan or an overview drag is no click; elsewhere a small slip of the hand still is one.
    if ((mode == panZoomDrag && pressMoved) || mode == overviewDrag)
        return;

    const auto hit = hitAt (pagePoint (e));

    // A release counts as a click when it lands on the zone that was pressed. A pan/zoom press
    // released anywhere in the plain editor zone also counts, which covers a small slip of the
    // hand.
    if (hit == pressHit || (mode == panZoomDrag && hit.zone == Zone::editor))
        clickZone (hit);
}

void WavetableCycleEditor::clickZone (const Hit& hit)
{
    switch (hit.zone)
    {
    case Zone::findCycle:
        // Find cycle does nothing while the window is locked, matching its dimmed button and its
        // tooltip.
        if (!windowLocked)
        {
            edits.findCycle (model.getSelected());
            repaint();
        }
        break;
    case Zone::autoZeroCross:
        setAutoZeroCross (!importOptions.autoZeroCross);
        break;
    case Zone::lockWindow:
        setWindowLocked (!windowLocked);
        break;
    default:
        break;
    }
}

void WavetableCycleEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = pagePoint (e);

    // Double-clicking the overview shows the whole source; double-clicking the wave (not the
    // tools) frames the START to END window.
    if (inOverview (p))
        showWholeSource();
    else if (inEditor (p) && !inToolGroup (p))
        frameWindow();
}

void WavetableCycleEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto p = pagePoint (e);
    const bool overEditor = inEditor (p);
    const bool overOverview = inOverview (p);

    if (!overEditor && !overOverview)
    {
        // Wheel events outside the editor and the overview go to the base component, so they are
        // not consumed here.
        Component::mouseWheelMove (e, wheel);
        return;
    }

    auto dx = wheel.deltaX;
    auto dy = wheel.deltaY;

    // With shift held, a plain vertical wheel pans instead of zooming.
    if (e.mods.isShiftDown() && dx == 0.0f)
        std::swap (dx, dy);

    const auto anchor = overEditor ? view.editorFraction (p.x) : EditorView::overviewFraction (p.x);

    // The dominant axis decides: sideways scrolls pan, vertical scrolls zoom about the pointer. A
    // dy of 0.5 gives 2^-1 = 0.5, halving the span (zoom in); -0.5 doubles it.
    if (std::abs (dx) > std::abs (dy))
        panBy (-dx * 0.6);
    else if (dy != 0.0f)
        zoomAbout (anchor, std::pow (2.0, -2.0 * dy));
}

void WavetableCycleEditor::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    const auto p = pagePoint (e);
    const bool overEditor = inEditor (p);
    const bool overOverview = inOverview (p);

    if (scale > 0.0f && (overEditor || overOverview))
        zoomAbout (overEditor ? view.editorFraction (p.x) : EditorView::overviewFraction (p.x), 1.0 / scale);
}

//==============================================================================
// Painting

void WavetableCycleEditor::paint (juce::Graphics& g)
{
    // The editor draws in the page's coordinates, where the layout names its areas.
    g.addTransform (juce::AffineTransform::translation ((float) -getX(), (float) -getY()));

    const auto selected = model.getSelected();
    g.setColour (textPrimary);
    g.setFont (lookAndFeel.makeFont (FontKind::display, false, 22.0f));
    g.drawText (slotName (selected.bank, selected.wave), titleArea, juce::Justification::centredLeft, true);

    // Refreshed before any sub-painter so all of them read a summary of the currently selected
    // source.
    refreshSummary();

    if (g.clipRegionIntersects (editorArea))
        paintEditorWave (g);

    if (g.clipRegionIntersects (toolGroupArea))
        paintToolGroup (g);

    // The test reaches up to y 393 because the overview's narrow-window marker is drawn above the
    // strip, from 393 to 399.
    if (g.clipRegionIntersects (overviewArea.withTop (393)))
        paintOverview (g);

    paintCaption (g);
    paintDropHighlight (g);
}

void WavetableCycleEditor::paintEditorWave (juce::Graphics& g)
{
    const auto area = editorArea.toFloat();
    g.setColour (well);
    g.fillRoundedRectangle (area, 6.0f);

    g.setColour (gridLine);

    for (int q = 1; q < 4; ++q)
        g.fillRect (area.getX() + area.getWidth() * (float) q / 4.0f, area.getY() + 1.0f, 1.0f,
                    area.getHeight() - 2.0f);

    g.fillRect (area.getX() + 1.0f, area.getCentreY(), area.getWidth() - 2.0f, 1.0f);

    const auto [windowStart, windowEnd] = shownWindow();
    const auto n = summary.size();
    const auto mid = area.getCentreY();
    const auto half = area.getHeight() / 2.0f * 0.82f;
    const auto gain = view.gain;
    // Maps a sample to y: scaled by the view's gain, clamped to ±1, then spread over 82% of half
    // the height, so loud samples stop at the edge of the well.
    auto yOf = [mid, half, gain] (float v) { return mid - juce::jlimit (-1.0f, 1.0f, v * gain) * half; };

    const auto startX = view.xOf (windowStart);
    const auto endX = view.xOf (windowEnd);

    juce::Path wave;
    bool filled = false;

    if (n > 0)
    {
        const auto first = view.start * (double) n;
        const auto last = view.end * (double) n;
        // Source samples covered by one editor pixel; this decides between a line through each
        // sample and a min/max envelope.
        const auto perPixel = (last - first) / (double) editorWidth;
        const auto* samples = summary.samples();

        if (perPixel <= sampleBySampleLimit)
        {
            // Few samples in view: a line through each of them.
            const auto from = juce::jmax<int64_t> (0, (int64_t) std::floor (first) - 1);
            // One extra sample past each edge, so the line runs up to the area's borders; the clip
            // region below hides what lies outside.
            const auto to = juce::jmin<int64_t> (n - 1, (int64_t) std::ceil (last) + 1);

            for (auto i = from; i <= to; ++i)
            {
                // Each sample sits at the centre of its interval, (i + 0.5) / n of the source.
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
                const auto a = (int64_t) std::floor (first + perPixel * c);
                // Each column covers the samples from a up to b, and at least one sample, so no
                // column is ever empty.
                const auto b = juce::jmax (a + 1, (int64_t) std::floor (first + perPixel * (c + 1)));
                const auto r = summary.minMax (a, b);
                auto top = yOf (r.max);
                auto bottom = yOf (r.min);

                // Flat stretches are widened to 1.6 px about their centre so silence still shows
                // as a visible line.
                if (bottom - top < 1.6f)
                {
                    const auto centre = (top + bottom) / 2.0f;
                    top = centre - 0.8f;
                    bottom = centre + 0.8f;
                }

                tops[(size_t) c] = top;
                bottoms[(size_t) c] = bottom;
            }

            // Tops run left to right, then bottoms back right to left; closing the path gives one
            // filled outline of the envelope.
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
        // The saved state ends the clip regions below at this block's end, so the handles are
        // drawn unclipped by the window.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (editorArea);

        // The whole visible part, dimmed; then the part outside the window shaded over it.
        g.setColour (textSecondary.withAlpha (0.35f));

        if (filled)
            g.fillPath (wave);
        else
            g.strokePath (wave, juce::PathStrokeType (1.2f));

        // The shade is laid over the dimmed wave before the window is redrawn, so only the part
        // outside START/END stays dark.
        g.setColour (outsideShade.withAlpha (0.6f));

        if (startX > area.getX())
            g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), startX - area.getX(), area.getHeight()));

        if (endX < area.getRight())
            g.fillRect (
                juce::Rectangle<float>::leftTopRightBottom (endX, area.getY(), area.getRight(), area.getBottom()));

        // The window itself, bright with a soft glow.
        const auto windowLeft = juce::jmax (area.getX(), startX);
        const auto windowRight = juce::jmin (area.getRight(), endX);

        if (windowRight > windowLeft)
        {
            // Clipping to the window lets the same path be drawn again, brighter, only between
            // START and END; the wider translucent stroke under it forms the glow.
            g.reduceClipRegion (
                juce::Rectangle<float>::leftTopRightBottom (windowLeft, area.getY(), windowRight, area.getBottom())
                    .getSmallestIntegerContainer());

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
        // A handle is drawn only while its x lies inside the editor area.
        if (x < area.getX() || x > area.getRight())
            continue;

        g.setColour (parchment);
        g.fillRect (x - 2.5f, area.getY(), 5.0f, area.getHeight());
        g.fillRoundedRectangle (x - 6.0f, area.getCentreY() - 16.0f, 12.0f, 32.0f, 3.0f);
        g.setColour (well);
        g.fillRect (x - 0.5f, area.getCentreY() - 9.0f, 1.0f, 18.0f);
    }
}

void WavetableCycleEditor::paintToolGroup (juce::Graphics& g)
{
    const auto group = toolGroupArea.toFloat();
    g.setColour (panelRaised.withAlpha (0.92f));
    g.fillRoundedRectangle (group, 18.0f);
    g.setColour (brass.withAlpha (0.5f));
    g.drawRoundedRectangle (group.reduced (0.5f), 18.0f, 1.0f);

    // Walks the contiguous tool zones in order. "Active" means the toggle is on, and Find cycle is
    // dimmed while the window is locked.
    for (int zone = Zone::findCycle; zone <= Zone::lockWindow; ++zone)
    {
        const auto circle = toolCircle (zone);
        const bool hovered = hover.zone == zone;
        const bool active =
            (zone == Zone::autoZeroCross && importOptions.autoZeroCross) || (zone == Zone::lockWindow && windowLocked);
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

        // Text colour for the glyph: primary when active or hovered (unless dimmed), disabled when
        // dimmed, secondary otherwise.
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
            // Without the lock the shackle stops at c.y - 4, leaving it open; the extra line below
            // closes it down onto the body.
            glyph.startNewSubPath (c.x - 3.5f, c.y - 1.0f);
            glyph.lineTo (c.x - 3.5f, c.y - 4.0f);
            glyph.cubicTo (c.x - 3.5f, c.y - 8.5f, c.x + 3.5f, c.y - 8.5f, c.x + 3.5f, c.y - 4.0f);

            if (windowLocked)
                glyph.lineTo (c.x + 3.5f, c.y - 1.0f);

            g.strokePath (glyph, juce::PathStrokeType (1.5f));
        }
    }
}

void WavetableCycleEditor::paintOverview (juce::Graphics& g)
{
    const auto strip = overviewArea.toFloat();
    g.setColour (well);
    g.fillRoundedRectangle (strip, 6.0f);
    g.setColour (brass);
    g.drawRoundedRectangle (strip.reduced (0.5f), 6.0f, 1.0f);

    const auto [windowStart, windowEnd] = shownWindow();
    // The window band in overview pixels, kept at least 2 px wide so a tiny window stays visible.
    const auto bandLeft = overviewLeft + overviewWidth * windowStart;
    const auto bandRight = juce::jmax (bandLeft + 2.0f, overviewLeft + overviewWidth * windowEnd);

    g.setColour (parchment.withAlpha (0.22f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (bandLeft, strip.getY() + 1.0f, bandRight,
                                                            strip.getBottom() - 1.0f));
    g.setColour (parchment);
    g.fillRect (bandLeft - 0.75f, strip.getY() + 1.0f, 1.5f, strip.getHeight() - 2.0f);
    g.fillRect (bandRight - 0.75f, strip.getY() + 1.0f, 1.5f, strip.getHeight() - 2.0f);

    // When the band is narrower than 8 px, a triangle above the strip points to it.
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
        // The whole source's peak maps to 17 px from the 420 baseline: a peak of 0.5 gives a scale
        // of 34. A near-silent source gets a fixed large scale instead of dividing by almost zero.
        const auto scale = peak < 1.0e-4f ? 170000.0f : 17.0f / peak;
        g.setColour (textSecondary);

        for (size_t c = 0; c < columns.size(); ++c)
        {
            const auto top = 420.0f - columns[c].max * scale;
            const auto bottom = 420.0f - columns[c].min * scale;
            // Tops and bottoms are clamped inside the strip, and each column is at least 1 px
            // tall.
            g.fillRect (overviewLeft + (float) c, juce::jlimit (401.0f, 438.0f, top), 1.0f,
                        juce::jmax (1.0f, juce::jlimit (401.0f, 439.0f, bottom) - juce::jlimit (401.0f, 438.0f, top)));
        }
    }

    // The frame showing the editor's view appears only when the view covers less than the whole
    // source, and it is at least 3 px wide.
    if (view.span() < 0.999)
    {
        const auto left = overviewLeft + overviewWidth * (float) view.start;
        const auto width = juce::jmax (3.0f, overviewWidth * (float) view.span());
        g.setColour (textPrimary);
        g.drawRect (juce::Rectangle<float> (left, strip.getY() + 1.0f, width, strip.getHeight() - 2.0f), 1.0f);
    }
}

void WavetableCycleEditor::paintCaption (juce::Graphics& g)
{
    const auto& tag = model.selectedSlot().sourceTag;
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));

    // The device, factory and empty tags get fixed descriptions; any other tag is taken as a file
    // path and only its name is shown.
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

void WavetableCycleEditor::paintDropHighlight (juce::Graphics& g)
{
    if (dropHighlight)
    {
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillRoundedRectangle (editorArea.toFloat(), 6.0f);

        const auto selected = model.getSelected();
        const auto text = "DROP TO IMPORT INTO " + slotName (selected.bank, selected.wave);
        const auto font = lookAndFeel.makeFont (FontKind::body, false, 14.0f);
        // The pill is the text's width plus 40 px, centred on a fixed point of the page.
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
