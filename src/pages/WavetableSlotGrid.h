#pragma once

#include "pages/EditorView.h"
#include "pages/WavetableEdits.h"
#include "pages/WavetableLayout.h"
#include "ui/HVNLookAndFeel.h"
#include "wavetable/WavetableModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The wavetable page's middle column: the sixteen slot cells with their cycles, morph weights and
// state dots, the add and take-out buttons, the bank count control and a drop target's outline.
// It covers WavetableLayout::gridColumn and draws in page coordinates. It reads its own mouse:
// hover, clicks (select, add, take out, bank count) and slot drags, which start on a cell and end
// on another one (anywhere else they end in nothing). Files and pool items dragged over the page
// are the page's; it tells the grid where they would land.
class WavetableSlotGrid : public juce::Component, public juce::TooltipClient
{
public:
    using Hit = WavetableLayout::Hit;

    WavetableSlotGrid (WavetableModel& model, WavetableEdits& edits, const HVNLookAndFeel& lookAndFeel);

    // A slot dragged onto another one: the page asks whether to swap or copy.
    std::function<void (SlotRef from, SlotRef to)> onMoveAsked;
    // A dragged slot's ghost moved over the page: the area (page coordinates) to repaint.
    std::function<void (juce::Rectangle<int> pageArea)> onGhostMoved;

    // Where a dragged file or pool item would land (or none).
    void setDropTarget (Hit target);
    // Drops a slot drag under way and the hover.
    void cancelGesture();

    // The layout's hit test for a page point, with the slots in use.
    Hit hitAt (juce::Point<float> pagePoint) const;
    // The tooltip for a page point over the grid.
    juce::String tooltipAt (juce::Point<float> pagePoint) const;
    juce::String getTooltip() override;

    // A slot being dragged, for the page to draw its ghost over everything.
    struct SlotDrag
    {
        bool armed = false;
        bool started = false;
        SlotRef source;
        // Page coordinates.
        juce::Point<float> press, current;
        Hit target;
    };

    const SlotDrag& getSlotDrag() const { return slotDrag; }
    Hit getDropTarget() const { return dropTarget; }

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // A cycle as a line through one point per pixel column of area, for cells and drag ghosts.
    static void paintCycle (juce::Graphics&, const std::vector<float>& cycle, juce::Rectangle<float> area,
                            float thickness);

private:
    using Zone = WavetableLayout::Zone;

    juce::Point<float> pagePoint (const juce::MouseEvent& e) const { return e.position + getPosition().toFloat(); }
    // Repaints an area given in page coordinates.
    void repaintPageArea (juce::Rectangle<int> area);
    void setHover (Hit newHover);
    void showDropTarget (Hit target);
    void applyCursor();
    void clickZone (const Hit& hit);

    void paintCell (juce::Graphics&, int bank, int wave);
    // A cell's cycle from its cached image, redrawn only when the cycle or the scale changes.
    void paintCellCycle (juce::Graphics&, int bank, int wave, juce::Rectangle<float> area, float opacity);

    WavetableModel& model;
    WavetableEdits& edits;
    const HVNLookAndFeel& lookAndFeel;
    Hit hover;
    Hit pressHit;
    // Where a dragged file, pool item (told by the page) or slot (the grid's own) would land.
    Hit dropTarget;
    SlotDrag slotDrag;
    juce::MouseCursor::StandardCursorType cursor = juce::MouseCursor::NormalCursor;

    struct CellImage
    {
        uint64_t print = 0;
        float scale = 0.0f;
        juce::Image image;
    };

    std::array<CellImage, wtSlotCount> cellImages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableSlotGrid)
};
