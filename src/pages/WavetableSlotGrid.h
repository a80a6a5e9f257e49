#pragma once

#include "pages/EditorView.h"
#include "pages/WavetableLayout.h"
#include "ui/HVNLookAndFeel.h"
#include "wavetable/WavetableModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The wavetable page's middle column: the sixteen slot cells with their cycles, morph weights and
// state dots, the add and take-out buttons, the bank count control and a drop target's outline.
// It covers WavetableLayout::gridColumn and draws in page coordinates. The page reads the mouse
// over it through its hit zones and tells it what is hovered and where a drop would land.
class WavetableSlotGrid : public juce::Component
{
public:
    using Hit = WavetableLayout::Hit;

    WavetableSlotGrid (const WavetableModel& model, const HVNLookAndFeel& lookAndFeel);

    void setHover (Hit hover);
    void setDropTarget (Hit target);

    void paint (juce::Graphics&) override;

    // A cycle as a line through one point per pixel column of area, for cells and drag ghosts.
    static void paintCycle (juce::Graphics&, const std::vector<float>& cycle, juce::Rectangle<float> area,
                            float thickness);

private:
    using Zone = WavetableLayout::Zone;

    void paintCell (juce::Graphics&, int bank, int wave);
    // A cell's cycle from its cached image, redrawn only when the cycle or the scale changes.
    void paintCellCycle (juce::Graphics&, int bank, int wave, juce::Rectangle<float> area, float opacity);

    const WavetableModel& model;
    const HVNLookAndFeel& lookAndFeel;
    Hit hover;
    Hit dropTarget;

    struct CellImage
    {
        uint64_t print = 0;
        float scale = 0.0f;
        juce::Image image;
    };

    std::array<CellImage, wtSlotCount> cellImages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableSlotGrid)
};
