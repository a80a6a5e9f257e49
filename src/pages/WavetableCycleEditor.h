#pragma once

#include "pages/EditorView.h"
#include "pages/WavetableEdits.h"
#include "pages/WavetableLayout.h"
#include "ui/HVNLookAndFeel.h"
#include "wavetable/AudioImport.h"
#include "wavetable/WavetableModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <utility>

// The wavetable page's right column above PREVIEW: the selected slot's title, the cycle editor
// with its tool group (find cycle, auto zero cross, window lock), the overview strip of the whole
// source and the source caption. It owns the view of the source and its peak summary, and reads
// its own mouse: START/END drags (a draft until release, then one change of the model), pan and
// zoom by drag, wheel, pinch and keys, and clicks on the overview and the tools. It draws in page
// coordinates, where the layout names its areas.
class WavetableCycleEditor : public juce::Component, public juce::TooltipClient, private WavetableModel::Listener
{
public:
    using Hit = WavetableLayout::Hit;

    // What a drag in the editor is doing.
    enum DragMode
    {
        noDrag = 0,
        startDrag = 1,
        endDrag = 2,
        panZoomDrag = 3,
        overviewDrag = 4
    };

    // The import options are the page's; the editor reads and switches their auto zero cross.
    WavetableCycleEditor (WavetableModel& model, WavetableEdits& edits, ImportOptions& options,
                          const HVNLookAndFeel& lookAndFeel);
    ~WavetableCycleEditor() override;

    // View operations; each redraws the editor and the overview.
    void frameWindow();
    void showWholeSource();
    void zoomAbout (double anchor, double factor);
    void panBy (double fraction);
    // Zoom and pan keys (+, -, 0, arrows); false for any other key.
    bool viewKeyPressed (const juce::KeyPress& key);
    // The source of the selected slot may have been replaced in place: summarise it again.
    void invalidateSummary() { summary.invalidate(); }

    // The window lock and auto zero cross, each an undoable click.
    void setWindowLocked (bool locked);
    bool isWindowLocked() const { return windowLocked; }
    void setAutoZeroCross (bool on);

    // A file or pool item dragged over the editor, which it would import into the selected slot.
    void setDropHighlight (bool shown);
    // Drops what a gesture under way was doing (a dragged handle's draft goes); the hover too.
    void cancelGesture();
    bool isDraggingHandle() const { return draftWindow.has_value(); }

    // The selected slot's window as the editor shows it: the dragged one while a handle moves.
    std::pair<float, float> shownWindow() const;
    // The layout's hit test for a page point, with the editor's view and lock.
    Hit hitAt (juce::Point<float> pagePoint) const;
    // The tooltip for a page point in the editor's area.
    juce::String tooltipAt (juce::Point<float> pagePoint) const;
    juce::String getTooltip() override;

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;

    const EditorView& getView() const { return view; }
    EditorView& getViewForTests() { return view; }
    PeakSummary& getPeakSummary() { return summary; }
    int getDragMode() const { return dragMode; }

private:
    void wavetableChanged (const WavetableChange& change) override;

    juce::Point<float> pagePoint (const juce::MouseEvent& e) const { return e.position + getPosition().toFloat(); }
    // Repaints an area given in page coordinates.
    void repaintPageArea (juce::Rectangle<int> area);
    void repaintEditor();
    int64_t selectedLength() const;
    void refreshSummary();
    void updateHover (juce::Point<float> position);
    void applyCursor();
    void clickZone (const Hit& hit);
    void releaseWindowDrag();

    void paintEditorWave (juce::Graphics&);
    void paintToolGroup (juce::Graphics&);
    void paintOverview (juce::Graphics&);
    void paintCaption (juce::Graphics&);
    void paintDropHighlight (juce::Graphics&);

    WavetableModel& model;
    WavetableEdits& edits;
    ImportOptions& importOptions;
    const HVNLookAndFeel& lookAndFeel;

    EditorView view;
    PeakSummary summary;
    int dragMode = noDrag;
    juce::Point<float> pressPoint;
    EditorView pressView;
    double pressAnchor = 0.0;
    std::pair<float, float> pressWindow;
    // A START or END handle's position while it is dragged; the model takes it on release.
    std::optional<std::pair<float, float>> draftWindow;
    // The window just dragged is already where the user sees it: the view is not framed again.
    bool committingWindow = false;
    bool windowLocked = false;
    bool dropHighlight = false;
    Hit hover;
    Hit pressHit;
    bool pressMoved = false;
    juce::MouseCursor::StandardCursorType cursor = juce::MouseCursor::NormalCursor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableCycleEditor)
};
