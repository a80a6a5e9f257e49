// The wavetable page's cycle editor and slot grid on their own, each with a model and no page:
// what they read from the mouse and what reaches the model or the page from it.
#include "UiTestUtil.h"
#include "pages/WavetableCycleEditor.h"
#include "pages/WavetableSlotGrid.h"
#include "ui/HVNLookAndFeel.h"
#include "wavetable/WavetableModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace
{
using Zone = WavetableLayout::Zone;

struct ChangeLog : WavetableModel::Listener
{
    std::vector<WavetableChange> changes;

    void wavetableChanged (const WavetableChange& change) override { changes.push_back (change); }
};

// A mouse event at a page point for a child of the page, in the child's coordinates.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> pagePoint)
{
    return uitest::mouseEventAt (c, pagePoint - c.getPosition().toFloat());
}

juce::Point<float> cellCentre (int bank, int wave)
{
    return WavetableLayout::cellBounds (bank, wave).getCentre();
}

// A model whose selected slot holds 4096 samples with the window on their second quarter, and the
// editor alone over it with the whole source in view.
struct EditorRig
{
    EditorRig()
    {
        SlotFill fill;
        fill.slot = model.getSelected();
        fill.source.resize (4096);

        for (size_t i = 0; i < fill.source.size(); ++i)
            fill.source[i] = 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (double) i / 256.0);

        fill.sourceRate = 48000.0;
        fill.windowStart = 0.25f;
        fill.windowEnd = 0.5f;
        model.fillSlots ({ std::move (fill) }, model.getLayout());

        editor.setBounds (WavetableLayout::editorColumn);
        editor.showWholeSource();
        model.addListener (&log);
    }

    ~EditorRig() { model.removeListener (&log); }

    float xOf (float fraction) const { return editor.getView().xOf (fraction); }

    WavetableModel model;
    WavetableEdits edits{ model };
    ImportOptions options;
    HVNLookAndFeel lookAndFeel;
    WavetableCycleEditor editor{ model, edits, options, lookAndFeel };
    ChangeLog log;
};

TEST (CycleEditorAlone, AHandleDragIsADraftUntilReleaseAndThenOneChangeOfTheModel)
{
    struct Case
    {
        const char* name;
        float handle; // the window fraction pressed on
        float dx;     // how far the handle is dragged, in pixels
        bool hiddenMidway;
        std::optional<std::pair<float, float>> expected; // the window after release; none: no change
    };

    const float pixel = 1.0f / 415.0f;
    const Case cases[] = {
        { "START dragged right", 0.25f, 41.5f, false, std::make_pair (0.35f, 0.5f) },
        { "END dragged left", 0.5f, -41.5f, false, std::make_pair (0.25f, 0.4f) },
        { "let go where pressed", 0.25f, 0.0f, false, std::nullopt },
        { "page hidden during the drag", 0.5f, 30.0f, true, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorRig rig;
        auto& model = rig.model;
        auto& editor = rig.editor;
        auto& log = rig.log;
        const auto selected = model.getSelected();
        const auto cycleBefore = model.selectedSlot().cycle;
        const juce::Point<float> press (rig.xOf (c.handle), 240.0f);
        ASSERT_EQ (editor.hitAt (press).zone, c.handle == 0.25f ? Zone::startHandle : Zone::endHandle);

        editor.mouseDown (eventAt (editor, press));
        editor.mouseDrag (eventAt (editor, press.translated (c.dx * 0.5f, 0.0f)));
        editor.mouseDrag (eventAt (editor, press.translated (c.dx, 0.0f)));

        // While dragging, only the editor shows the moved handle; the model hears nothing.
        EXPECT_TRUE (editor.isDraggingHandle());
        EXPECT_TRUE (log.changes.empty());
        EXPECT_FLOAT_EQ (model.selectedSlot().windowStart, 0.25f);
        EXPECT_FLOAT_EQ (model.selectedSlot().windowEnd, 0.5f);
        EXPECT_EQ (model.selectedSlot().cycle, cycleBefore);

        if (c.dx != 0.0f)
        {
            EXPECT_NEAR (c.handle == 0.25f ? editor.shownWindow().first : editor.shownWindow().second,
                         c.handle + c.dx * pixel, 1.5f * pixel);
        }

        if (c.hiddenMidway)
            editor.cancelGesture();

        const auto viewBefore = editor.getView();
        editor.mouseUp (eventAt (editor, press.translated (c.dx, 0.0f)));
        EXPECT_FALSE (editor.isDraggingHandle());

        if (!c.expected.has_value())
        {
            EXPECT_TRUE (log.changes.empty());
            EXPECT_FLOAT_EQ (model.selectedSlot().windowStart, 0.25f);
            EXPECT_FLOAT_EQ (model.selectedSlot().windowEnd, 0.5f);
            continue;
        }

        ASSERT_EQ (log.changes.size(), 1u);
        EXPECT_TRUE (log.changes[0].slotChanged (selected));
        EXPECT_EQ (log.changes[0].slots.count(), 1u);
        EXPECT_NEAR (model.selectedSlot().windowStart, c.expected->first, 1.5f * pixel);
        EXPECT_NEAR (model.selectedSlot().windowEnd, c.expected->second, 1.5f * pixel);
        EXPECT_NE (model.selectedSlot().cycle, cycleBefore);
        EXPECT_EQ (editor.shownWindow(),
                   std::make_pair (model.selectedSlot().windowStart, model.selectedSlot().windowEnd));
        // The window stays where it was let go: the view is not framed anew.
        EXPECT_EQ (editor.getView().start, viewBefore.start);
        EXPECT_EQ (editor.getView().end, viewBefore.end);
        // One undo step takes it back.
        EXPECT_TRUE (rig.edits.undo());
        EXPECT_FLOAT_EQ (model.selectedSlot().windowStart, 0.25f);
        EXPECT_FLOAT_EQ (model.selectedSlot().windowEnd, 0.5f);
    }
}

// The selected slot can change while a handle is held: READ ALL or an opened set lands, another
// slot gets selected. The held handle then belongs to content the user no longer sees; letting go
// must not move the new content's window.
TEST (CycleEditorAlone, AHandleHeldWhileTheSlotChangesFromElsewhereIsLetGoWithoutAChange)
{
    struct Case
    {
        const char* name;
        std::function<void (EditorRig&)> change;
        bool dropped; // false: the change was elsewhere and the drag goes on
    };

    auto replaced = [] (EditorRig& rig)
    {
        SlotFill fill;
        fill.slot = rig.model.getSelected();
        fill.source.assign (2048, 0.25f);
        fill.windowStart = 0.0f;
        fill.windowEnd = 0.125f;
        rig.model.fillSlots ({ std::move (fill) }, rig.model.getLayout());
    };

    const Case cases[] = {
        { "the slot's content replaced", replaced, true },
        { "another slot selected", [] (EditorRig& rig) { rig.model.selectSlot (3, 2); }, true },
        { "an earlier step undone", [] (EditorRig& rig) { ASSERT_TRUE (rig.edits.undo()); }, true },
        { "another slot changed",
          [] (EditorRig& rig)
          {
              SlotFill fill;
              fill.slot = { 3, 3 };
              fill.source.assign (2048, 0.25f);
              rig.model.fillSlots ({ std::move (fill) }, rig.model.getLayout());
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorRig rig;
        auto& model = rig.model;
        auto& editor = rig.editor;
        // An earlier step for the undo to take back: END moved from 0.5 to 0.45.
        ASSERT_TRUE (rig.edits.setWindow (model.getSelected(), 0.25f, 0.45f, false));
        editor.showWholeSource();

        const juce::Point<float> press (rig.xOf (0.25f), 240.0f);
        ASSERT_EQ (editor.hitAt (press).zone, Zone::startHandle);
        editor.mouseDown (eventAt (editor, press));
        editor.mouseDrag (eventAt (editor, press.translated (20.0f, 0.0f)));
        ASSERT_TRUE (editor.isDraggingHandle());

        c.change (rig);
        const auto selected = model.getSelected();
        const auto windowBefore = std::make_pair (model.selectedSlot().windowStart, model.selectedSlot().windowEnd);
        const auto cycleBefore = model.selectedSlot().cycle;
        rig.log.changes.clear();

        EXPECT_EQ (editor.isDraggingHandle(), !c.dropped);

        if (c.dropped)
        {
            EXPECT_EQ (editor.shownWindow(), windowBefore);
        }

        editor.mouseDrag (eventAt (editor, press.translated (40.0f, 0.0f)));
        editor.mouseUp (eventAt (editor, press.translated (40.0f, 0.0f)));

        EXPECT_FALSE (editor.isDraggingHandle());
        EXPECT_EQ (model.getSelected(), selected);

        if (c.dropped)
        {
            EXPECT_TRUE (rig.log.changes.empty());
            EXPECT_EQ (std::make_pair (model.selectedSlot().windowStart, model.selectedSlot().windowEnd), windowBefore);
            EXPECT_EQ (model.selectedSlot().cycle, cycleBefore);
        }
        else
        {
            ASSERT_EQ (rig.log.changes.size(), 1u);
            EXPECT_GT (model.selectedSlot().windowStart, 0.25f);
        }
    }
}

TEST (CycleEditorAlone, ASelectionHeardFromTheModelFramesTheNewSlotsWindow)
{
    EditorRig rig;
    auto& model = rig.model;
    auto& editor = rig.editor;
    SlotFill fill;
    fill.slot = { 2, 3 };
    fill.source.assign (8192, 0.5f);
    fill.windowStart = 0.5f;
    fill.windowEnd = 0.75f;
    model.fillSlots ({ std::move (fill) }, model.getLayout());

    model.selectSlot (2, 3);
    EXPECT_LE (editor.getView().start, 0.5);
    EXPECT_GE (editor.getView().end, 0.75);
    EXPECT_LT (editor.getView().span(), 0.5);
    EXPECT_EQ (editor.getPeakSummary().size(), 8192);
}

class SlotGridAlone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        grid.setBounds (WavetableLayout::gridColumn);
        grid.onMoveAsked = [this] (SlotRef from, SlotRef to) { asked.push_back ({ from, to }); };
        grid.onGhostMoved = [this] (juce::Rectangle<int> area) { ghostAreas.push_back (area); };
    }

    void drag (juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
    {
        grid.mouseDown (eventAt (grid, from));
        auto last = from;

        for (const auto& p : path)
        {
            grid.mouseDrag (eventAt (grid, p));
            last = p;
        }

        grid.mouseUp (eventAt (grid, last));
    }

    WavetableModel model;
    WavetableEdits edits{ model };
    HVNLookAndFeel lookAndFeel;
    WavetableSlotGrid grid{ model, edits, lookAndFeel };
    std::vector<std::pair<SlotRef, SlotRef>> asked;
    std::vector<juce::Rectangle<int>> ghostAreas;
};

TEST_F (SlotGridAlone, APressSelectsOrStartsADragThatOnlyAnotherCellTakes)
{
    struct Case
    {
        const char* name;
        juce::Point<float> from;
        std::vector<juce::Point<float>> path;
        SlotRef selectedAfter;
        std::optional<std::pair<SlotRef, SlotRef>> moveAsked;
    };

    const Case cases[] = {
        { "click", cellCentre (2, 1), {}, { 2, 1 }, std::nullopt },
        { "a slip of the hand is still a click",
          cellCentre (0, 3),
          { cellCentre (0, 3).translated (4.0f, 0.0f) },
          { 0, 3 },
          std::nullopt },
        { "dragged onto another cell",
          cellCentre (2, 1),
          { cellCentre (1, 2), cellCentre (0, 3) },
          { 1, 1 },
          std::make_pair (SlotRef{ 2, 1 }, SlotRef{ 0, 3 }) },
        { "dropped on another cell's take-out button",
          cellCentre (3, 0),
          { cellCentre (1, 1), WavetableLayout::takeOutBounds (1, 3).getCentre().toFloat() },
          { 1, 1 },
          std::make_pair (SlotRef{ 3, 0 }, SlotRef{ 1, 3 }) },
        { "back onto itself", cellCentre (2, 1), { cellCentre (1, 1), cellCentre (2, 1) }, { 1, 1 }, std::nullopt },
        { "out onto the editor", cellCentre (2, 1), { cellCentre (2, 3), { 900.0f, 200.0f } }, { 1, 1 }, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        model.selectSlot (1, 1);
        asked.clear();
        ghostAreas.clear();
        const auto layoutBefore = model.getLayout();

        grid.mouseDown (eventAt (grid, c.from));

        for (const auto& p : c.path)
            grid.mouseDrag (eventAt (grid, p));

        const bool dragged = grid.getSlotDrag().started;
        EXPECT_EQ (dragged, c.path.size() > 1);

        // While a slot is dragged, the cell it would land on is outlined.
        if (dragged && c.moveAsked.has_value())
        {
            EXPECT_EQ (grid.getDropTarget(),
                       (WavetableLayout::Hit{ Zone::slotCell, c.moveAsked->second.bank, c.moveAsked->second.wave }));
        }

        grid.mouseUp (eventAt (grid, c.path.empty() ? c.from : c.path.back()));

        EXPECT_EQ (model.getSelected(), c.selectedAfter);
        EXPECT_FALSE (grid.getSlotDrag().started);
        EXPECT_EQ (grid.getDropTarget().zone, Zone::none);
        EXPECT_EQ (model.getLayout(), layoutBefore);
        EXPECT_EQ (ghostAreas.empty(), !dragged);

        if (c.moveAsked.has_value())
        {
            ASSERT_EQ (asked.size(), 1u);
            EXPECT_EQ (asked[0], *c.moveAsked);
        }
        else
        {
            EXPECT_TRUE (asked.empty());
        }
    }
}

// The counts can change while a slot is dragged (an undo, READ ALL or an opened set landing).
// Only slots still in the grid may be moved: a move onto a slot taken out would select a slot the
// grid no longer shows.
TEST_F (SlotGridAlone, ASlotDragWhoseCellsLeaveTheGridMidwayAsksNothing)
{
    struct Case
    {
        const char* name;
        SlotRef from, to;
        int bank, waves; // the wave count set mid-drag
        bool asked;
    };

    const Case cases[] = {
        { "the dragged slot taken out", { 1, 3 }, { 0, 0 }, 1, 3, false },
        { "the slot under the pointer taken out", { 0, 0 }, { 2, 3 }, 2, 3, false },
        { "both taken out with their bank", { 3, 1 }, { 3, 2 }, 3, 1, false },
        { "another bank changed", { 0, 0 }, { 2, 3 }, 3, 2, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (int bank = 0; bank < wtBanks; ++bank)
            model.setWaveCount (bank, wtWaves);

        model.selectSlot (0, 1);
        asked.clear();

        const auto to = cellCentre (c.to.bank, c.to.wave);
        grid.mouseDown (eventAt (grid, cellCentre (c.from.bank, c.from.wave)));
        grid.mouseDrag (eventAt (grid, to.translated (0.0f, -10.0f)));
        grid.mouseDrag (eventAt (grid, to));
        ASSERT_TRUE (grid.getSlotDrag().started);

        // Let go without moving on.
        model.setWaveCount (c.bank, c.waves);
        grid.mouseUp (eventAt (grid, to));

        EXPECT_EQ (asked.size(), c.asked ? 1u : 0u);
        EXPECT_FALSE (grid.getSlotDrag().started);
        EXPECT_EQ (grid.getDropTarget().zone, Zone::none);
    }
}

TEST_F (SlotGridAlone, ButtonsAndTheBankCountChangeTheCountsAsOneUndoableStepEach)
{
    const auto takeOut = WavetableLayout::takeOutBounds (2, 3).getCentre().toFloat();
    // The take-out button lies over the last wave of each bank.
    ASSERT_EQ (grid.hitAt (takeOut).zone, Zone::takeOut);
    EXPECT_TRUE (grid.tooltipAt (takeOut).startsWith ("Take B3"));

    drag (takeOut, {});
    EXPECT_EQ (model.getWaveCount (2), 3);
    EXPECT_TRUE (grid.tooltipAt (cellCentre (2, 3)).startsWith ("Add B3"));

    drag (cellCentre (2, 3), {});
    EXPECT_EQ (model.getWaveCount (2), 4);

    drag ({ 652.0f, 65.0f }, {});
    EXPECT_EQ (model.getBankCount(), 3);

    EXPECT_TRUE (edits.undo());
    EXPECT_EQ (model.getBankCount(), 4);
    EXPECT_TRUE (edits.undo());
    EXPECT_EQ (model.getWaveCount (2), 3);
}
} // namespace
