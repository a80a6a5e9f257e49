/*
 * Draws the slot grid and turns the mouse over it into selections, bank and wave count edits and
 * slot drags. paint walks every cell through paintCell, which keeps each cell's stroked cycle in
 * cellImages, keyed by a fingerprint of the cycle's bytes and the pixel scale. hitAt hands the
 * model's bank count and wave counts to the layout's hit test, and hover, presses, tooltips and
 * the cursor all come from it. A press on a slot cell arms slotDrag; once the pointer passes the
 * threshold the drag starts, tracks a target cell, reports its ghost area through onGhostMoved and
 * on release asks onMoveAsked, while a release without a started drag is a click for clickZone.
 * dropTarget is shared: the page sets it for file and pool drops, and the grid's own slot drag
 * sets it while one runs.
 */
#include "pages/WavetableSlotGrid.h"

#include "wavetable/FrameFile.h"

namespace
{
using namespace HVNPalette;
using namespace WavetableLayout;

const juce::String minusSign = juce::String::fromUTF8 ("\xe2\x88\x92");
// Outline of the bank count control and its two dividers.
const juce::Colour ruleColour{ 0xff2d4d32 };
// Outline of an in-use, unselected cell that is not hovered.
const juce::Colour cellOutline{ 0xff223b24 };

// How far a pressed slot moves before it is being dragged.
constexpr float slotDragThreshold = 6.0f;

// What a dragged slot's ghost at the pointer covers, in page coordinates.
juce::Rectangle<int> ghostArea (juce::Point<float> pointer)
{
    // The ghost sits 12 px right of and below the pointer, rounded out to whole pixels and grown
    // by 2 on each side. Example: pointer (100.5, 50.2) gives 112.5, 62.2, 104 x 66, contained in
    // (112, 62, 105, 67), expanded to (110, 60, 109, 71).
    return juce::Rectangle<float> (pointer.x + 12.0f, pointer.y + 12.0f, 104.0f, 66.0f)
        .getSmallestIntegerContainer()
        .expanded (2);
}
} // namespace

void WavetableSlotGrid::paintCycle (juce::Graphics& g, const std::vector<float>& cycle, juce::Rectangle<float> area,
                                    float thickness)
{
    // An empty cycle has no sample to index, so nothing is drawn.
    if (cycle.empty())
        return;

    // One point per pixel column is all a small well can show.
    const auto columns = juce::jmax (2, (int) area.getWidth());
    const auto mid = area.getCentreY();
    const auto half = area.getHeight() / 2.0f;
    juce::Path path;

    for (int c = 0; c <= columns; ++c)
    {
        // At c == columns the product equals the cycle size; jmin pulls it back to the last
        // sample.
        const auto index = juce::jmin ((int) cycle.size() - 1, (int) ((double) c / columns * (double) cycle.size()));
        // Samples are clamped to -1..1 so the line stays inside area: v = 1 lands on the top edge
        // (mid - half), v = -1 on the bottom.
        const auto v = juce::jlimit (-1.0f, 1.0f, cycle[(size_t) index]);
        const auto x = area.getX() + area.getWidth() * (float) c / (float) columns;
        const auto y = mid - v * half;

        if (c == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void WavetableSlotGrid::paintCellCycle (juce::Graphics& g, int bank, int wave, juce::Rectangle<float> area,
                                        float opacity)
{
    const auto& cycle = model.slot (bank, wave).cycle;
    // The key for the cached image: a changed cycle gives a new print and the image is drawn
    // again.
    const auto print = fingerprintBytes (cycle.data(), cycle.size() * sizeof (float));

    // The image is drawn at device resolution, never below 1. On a scale of 2, a 100 x 64 area
    // with its padding becomes a 208 x 136 image.
    const auto scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // One cache entry per cell, indexed bank by bank.
    auto& cached = cellImages[(size_t) (bank * wtWaves + wave)];

    // Stroking sixteen cycles on every frame would cost more than the rest of the grid together.
    if (!cached.image.isValid() || cached.print != print || cached.scale != scale)
    {
        // A 2 px margin keeps the stroke at a peak of -1 or 1 from being clipped at the image
        // edge; the draw below shifts back by 2 and widens by 4 to match.
        const auto pad = 2.0f;
        cached.image = juce::Image (juce::Image::ARGB, (int) std::ceil ((area.getWidth() + 2 * pad) * scale),
                                    (int) std::ceil ((area.getHeight() + 2 * pad) * scale), true);
        juce::Graphics ig (cached.image);
        // paintCycle then works in logical units while the pixels land at device scale.
        ig.addTransform (juce::AffineTransform::scale (scale));
        ig.setColour (parchment);
        paintCycle (ig, cycle, { pad, pad, area.getWidth(), area.getHeight() }, 1.2f);
        cached.print = print;
        cached.scale = scale;
    }

    g.setOpacity (opacity);
    g.drawImage (cached.image,
                 { area.getX() - 2.0f, area.getY() - 2.0f, area.getWidth() + 4.0f, area.getHeight() + 4.0f },
                 juce::RectanglePlacement::stretchToFit);
    // Opacity goes back to 1 so the rest of the cell draws fully opaque.
    g.setOpacity (1.0f);
}

//==============================================================================
void WavetableSlotGrid::paint (juce::Graphics& g)
{
    // The grid draws in the page's coordinates, where the layout names its cells.
    g.addTransform (juce::AffineTransform::translation ((float) -getX(), (float) -getY()));

    // All coordinates here are page coordinates, made valid by the translation above.
    lookAndFeel.drawSectionHeading (g, { 226, 15, 422, 28 }, "SLOTS");

    g.setColour (textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
    g.drawText ("BANK COUNT", 226, 56, 150, 18, juce::Justification::centredLeft);

    // The bank count control: − | n | +
    if (hover.zone == Zone::bankMinus || hover.zone == Zone::bankPlus)
    {
        g.setColour (parchment.withAlpha (0.14f));
        // The two highlight rectangles are the minus and plus halves, on either side of the
        // dividers at 667 and 693.
        g.fillRect (hover.zone == Zone::bankMinus ? juce::Rectangle<float> (641.0f, 54.0f, 26.0f, 24.0f)
                                                  : juce::Rectangle<float> (693.0f, 54.0f, 26.0f, 24.0f));
    }

    g.setColour (ruleColour);
    // A pill from 640.5 to 719.5 whose corner radius is half its height.
    g.drawRoundedRectangle (640.5f, 53.5f, 79.0f, 25.0f, 12.5f, 1.0f);
    g.drawVerticalLine (667, 54.0f, 78.0f);
    g.drawVerticalLine (693, 54.0f, 78.0f);

    g.setFont (lookAndFeel.makeFont (FontKind::mono, false, 14.0f));
    g.setColour (parchment);
    g.drawText (minusSign, 640, 53, 27, 26, juce::Justification::centred);
    g.drawText ("+", 693, 53, 27, 26, juce::Justification::centred);
    g.setColour (textPrimary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 12.0f));
    // The count sits between the two dividers.
    g.drawText (juce::String (model.getBankCount()), 667, 53, 26, 26, juce::Justification::centred);

    g.setColour (textSecondary);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));
    // Bank labels run upward: B4 at the top of the column, B1 at the bottom.
    g.drawText ("B4", 222, 97, 24, 14, juce::Justification::centred);
    g.drawText ("B1", 222, 507, 24, 14, juce::Justification::centred);
    {
        juce::Graphics::ScopedSaveState state (g);
        // The label rectangle (184, 300, 100, 16) has its centre at (234, 308), so the text turns
        // about its own centre and reads upward.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 234.0f, 308.0f));
        g.drawText (juce::String::fromUTF8 ("Y \xc2\xb7 BANK"), juce::Rectangle<float> (184.0f, 300.0f, 100.0f, 16.0f),
                    juce::Justification::centred);
    }

    // Every cell is painted, in use or not; paintCell picks the look.
    for (int bank = 0; bank < wtBanks; ++bank)
        for (int wave = 0; wave < wtWaves; ++wave)
            paintCell (g, bank, wave);

    // Drawn after all cells so the outline lies above its neighbours.
    if (dropTarget.zone == Zone::slotCell || dropTarget.zone == Zone::addWave)
    {
        g.setColour (parchment);
        g.drawRoundedRectangle (cellHitBounds (dropTarget.bank, dropTarget.wave).toFloat().reduced (0.5f), 6.0f, 2.0f);
    }
}

void WavetableSlotGrid::paintCell (juce::Graphics& g, int bank, int wave)
{
    // A cell has one of three looks: selected (raised, double outline, even when not in use), in
    // use (well, brass outline while hovered) and unused (faded well with a dashed outline).
    const auto cell = cellBounds (bank, wave);
    const auto inUse = model.isInUse (bank, wave);
    const auto selected = model.getSelected() == SlotRef{ bank, wave };
    // The take-out button lies on its cell, so hovering it still counts as hovering the cell.
    const auto hovered =
        (hover.zone == Zone::slotCell || hover.zone == Zone::takeOut) && hover.bank == bank && hover.wave == wave;
    const auto& s = model.slot (bank, wave);
    const auto nameArea = juce::Rectangle<float> (cell.getX() + 8.0f, cell.getBottom() - 22.0f, 88.0f, 16.0f);
    g.setFont (lookAndFeel.makeFont (FontKind::label, false, 11.0f));

    if (selected)
    {
        g.setColour (panelRaised);
        g.fillRoundedRectangle (cell, 6.0f);
        g.setColour (parchment);
        g.drawRoundedRectangle (cell, 6.0f, 1.5f);
        g.setColour (parchment.withAlpha (0.45f));
        g.drawRoundedRectangle (cell.reduced (2.0f), 4.0f, 1.0f);
    }
    else if (inUse)
    {
        g.setColour (well);
        g.fillRoundedRectangle (cell, 6.0f);
        g.setColour (hovered ? brass : cellOutline);
        g.drawRoundedRectangle (cell.reduced (0.5f), 6.0f, 1.0f);
    }
    else
    {
        g.setColour (well.withMultipliedAlpha (0.5f));
        g.fillRoundedRectangle (cell, 6.0f);
        juce::Path outline;
        outline.addRoundedRectangle (cell.reduced (0.5f), 6.0f);
        juce::Path dashed;
        const float dashes[] = { 6.0f, 6.0f };
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (brass.withAlpha (0.6f));
        g.fillPath (dashed);
    }

    if (inUse)
    {
        // Cycle opacity is 0.3 + 0.7 * min(weight, 1): weight 0 gives 0.3, 0.5 gives 0.65, and
        // anything from 1 up gives full opacity.
        const auto weight = model.morphWeight (bank, wave);
        paintCellCycle (g, bank, wave, { cell.getX() + 6.0f, cell.getY() + 8.0f, 100.0f, 64.0f },
                        0.3f + 0.7f * juce::jmin (weight, 1.0f));

        // Weights of 0.02 or less draw no bar; above that the bar is 96 * min(weight, 1) px long.
        if (weight > 0.02f)
        {
            g.setColour (parchment);
            g.fillRect (cell.getX() + 8.0f, cell.getBottom() - 4.0f, 96.0f * juce::jmin (weight, 1.0f), 2.0f);
        }

        if (s.onUnit || s.changedHere)
        {
            // A slot marked onUnit shows green even if it was also changed here.
            g.setColour (s.onUnit ? ledGreen : amber);
            g.fillEllipse (cell.getX() + 96.8f, cell.getY() + 79.8f, 6.4f, 6.4f);
        }
    }

    g.setColour (selected ? (inUse ? parchment : textDisabled) : (inUse ? textSecondary : textDisabled));
    g.drawText (slotName (bank, wave), nameArea, juce::Justification::centredLeft, true);

    // Banks at or past the bank count get neither an add tile nor a take-out button.
    const bool bankInUse = bank < model.getBankCount();
    const int count = model.getWaveCount (bank);

    // The add tile in the bank's first free cell.
    if (bankInUse && wave == count)
    {
        // Lit while hovered or while a dragged file would land on it.
        const bool lit = (hover.zone == Zone::addWave && hover.bank == bank && hover.wave == wave) ||
                         (dropTarget.zone == Zone::addWave && dropTarget.bank == bank && dropTarget.wave == wave);
        const juce::Rectangle<float> circle (cell.getX() + 56.0f - 13.0f, cell.getY() + 42.0f - 13.0f, 26.0f, 26.0f);

        if (lit)
        {
            g.setColour (parchment.withAlpha (0.3f));
            g.fillEllipse (circle);
        }

        g.setColour (parchment.withAlpha (0.9f));
        g.drawEllipse (circle, 1.2f);
        g.setFont (lookAndFeel.makeFont (FontKind::mono, false, 16.0f));
        g.drawText ("+", circle, juce::Justification::centred);
    }

    // The take-out button on the bank's last used wave while it is hovered.
    if (bankInUse && wave == count - 1 && wave > 0 && (hover.zone == Zone::slotCell || hover.zone == Zone::takeOut) &&
        hover.bank == bank && hover.wave == wave)
    {
        const juce::Rectangle<float> circle (cell.getX() + 89.0f, cell.getY() + 4.0f, 18.0f, 18.0f);
        g.setColour (hover.zone == Zone::takeOut ? parchment.withAlpha (0.35f) : panelRaised);
        g.fillEllipse (circle);
        g.setColour (parchment);
        g.drawEllipse (circle, 1.0f);
        g.setFont (lookAndFeel.makeFont (FontKind::mono, false, 13.0f));
        g.drawText (minusSign, circle, juce::Justification::centred);
    }
}

//==============================================================================
WavetableSlotGrid::WavetableSlotGrid (WavetableModel& m, WavetableEdits& e, const HVNLookAndFeel& lf)
    : model (m), edits (e), lookAndFeel (lf)
{
}

void WavetableSlotGrid::repaintPageArea (juce::Rectangle<int> area)
{
    // Page coordinates into the grid's own, the reverse of pagePoint.
    repaint (area.translated (-getX(), -getY()));
}

void WavetableSlotGrid::setDropTarget (Hit target)
{
    // A slot being dragged shows its own target.
    if (!slotDrag.started)
        showDropTarget (target);
}

void WavetableSlotGrid::showDropTarget (Hit target)
{
    // An unchanged target costs no repaint.
    if (target == dropTarget)
        return;

    // Both the old and the new cell repaint, so the old outline clears; the margin covers the 2 px
    // outline.
    for (const auto& h : { dropTarget, target })
        if (h.zone == Zone::slotCell || h.zone == Zone::addWave)
            repaintPageArea (cellHitBounds (h.bank, h.wave).expanded (3));

    dropTarget = target;
}

void WavetableSlotGrid::cancelGesture()
{
    setHover ({});
    slotDrag = {};
    showDropTarget ({});
    repaint();
}

//==============================================================================
WavetableSlotGrid::Hit WavetableSlotGrid::hitAt (juce::Point<float> position) const
{
    // The state is built from the model on each call, so hits follow bank and wave count changes
    // at once.
    WavetableLayout::HitState state;
    state.bankCount = model.getBankCount();
    state.waveCounts = model.getWaveCounts();
    return WavetableLayout::hitTest (position, state);
}

juce::String WavetableSlotGrid::getTooltip()
{
    // The mouse relative to the grid plus the grid's position gives the page point that tooltipAt
    // expects.
    return tooltipAt (getMouseXYRelative().toFloat() + getPosition().toFloat());
}

juce::String WavetableSlotGrid::tooltipAt (juce::Point<float> mouse) const
{
    const auto hit = hitAt (mouse);

    switch (hit.zone)
    {
    case Zone::bankMinus:
    case Zone::bankPlus:
        return "How many banks the unit plays (1 to 4). Y morphs across them.";
    case Zone::slotCell:
        return slotName (hit.bank, hit.wave) + model.slotStateSuffix (hit.bank, hit.wave) + " Click to edit.";
    case Zone::addWave:
        // Example: bank 0, wave 2 reads "X then spreads across 3 waves of B1".
        return "Add " + slotName (hit.bank, hit.wave) + ": X then spreads across " + juce::String (hit.wave + 1) +
               " waves of B" + juce::String (hit.bank + 1) + ". Click, or drop an audio file here.";
    case Zone::takeOut:
        return "Take " + slotName (hit.bank, hit.wave) + " out of the bank (its waveform stays here for the +)";
    default:
        break;
    }

    return {};
}

void WavetableSlotGrid::applyCursor()
{
    using C = juce::MouseCursor;
    // A started drag shows the dragging hand wherever the pointer is; otherwise anything hit shows
    // the pointing hand.
    const auto type = slotDrag.started           ? C::DraggingHandCursor
                      : hover.zone == Zone::none ? C::NormalCursor
                                                 : C::PointingHandCursor;

    // The component's cursor is set only when the type changes.
    if (type != cursor)
    {
        cursor = type;
        setMouseCursor (type);
    }
}

//==============================================================================
void WavetableSlotGrid::setHover (Hit newHover)
{
    if (newHover == hover)
        return;

    // Cells light up with their buttons; the bank count control by its halves.
    for (const auto& h : { hover, newHover })
    {
        // Both the old and the new hover areas repaint, so the previous highlight clears.
        if (h.zone == Zone::slotCell || h.zone == Zone::addWave || h.zone == Zone::takeOut)
            repaintPageArea (cellHitBounds (h.bank, h.wave).expanded (2));
        else if (h.zone == Zone::bankMinus || h.zone == Zone::bankPlus)
            repaintPageArea ({ 638, 51, 84, 30 });
    }

    hover = newHover;
}

void WavetableSlotGrid::mouseMove (const juce::MouseEvent& e)
{
    setHover (hitAt (pagePoint (e)));
    applyCursor();
}

void WavetableSlotGrid::mouseExit (const juce::MouseEvent&)
{
    setHover ({});
    // Set directly rather than through applyCursor, so the normal cursor returns even while a drag
    // is started.
    cursor = juce::MouseCursor::NormalCursor;
    setMouseCursor (cursor);
    repaint();
}

void WavetableSlotGrid::mouseDown (const juce::MouseEvent& e)
{
    const auto p = pagePoint (e);
    // Kept so mouseUp can tell a click from a press that ended elsewhere.
    pressHit = hitAt (p);
    slotDrag = {};

    // Only a slot cell arms a drag; presses on buttons or the bank control wait for mouseUp.
    if (pressHit.zone == Zone::slotCell)
    {
        slotDrag.armed = true;
        slotDrag.source = { pressHit.bank, pressHit.wave };
        slotDrag.press = p;
        slotDrag.current = p;
    }
}

void WavetableSlotGrid::mouseDrag (const juce::MouseEvent& e)
{
    if (!slotDrag.armed)
        return;

    const auto p = pagePoint (e);
    // Taken before current moves, so the ghost's old area can be repainted with the new one.
    const auto oldGhost = ghostArea (slotDrag.current);
    slotDrag.current = p;

    // Measured from the press point. Example: a move of (4, 4) is 5.66 px and stays a press; (5,
    // 4) is 6.4 px and starts the drag.
    if (!slotDrag.started && p.getDistanceFrom (slotDrag.press) >= slotDragThreshold)
    {
        slotDrag.started = true;
        applyCursor();
    }

    if (!slotDrag.started)
        return;

    // Only another cell takes the slot; the editor and everything else take nothing.
    const auto under = hitAt (p);
    Hit target;

    // A take-out button counts as its cell; the source cell itself never becomes a target.
    if ((under.zone == Zone::slotCell || under.zone == Zone::takeOut) &&
        SlotRef{ under.bank, under.wave } != slotDrag.source)
        target = { Zone::slotCell, under.bank, under.wave };

    if (target != slotDrag.target)
    {
        slotDrag.target = target;
        showDropTarget (target);
    }

    if (onGhostMoved != nullptr)
    {
        // The old area clears the ghost where it was, and the new one draws it where it is.
        onGhostMoved (oldGhost);
        onGhostMoved (ghostArea (p));
    }
}

void WavetableSlotGrid::mouseUp (const juce::MouseEvent& e)
{
    if (slotDrag.started)
    {
        // Copied before the reset so showDropTarget and applyCursor below already see no drag.
        const auto drag = slotDrag;
        slotDrag = {};
        showDropTarget ({});
        applyCursor();

        if (onGhostMoved != nullptr)
            onGhostMoved (ghostArea (drag.current));

        // The counts may have changed under the drag (an undo, READ ALL or a set landing): only
        // slots still in the grid are moved.
        const bool bothInUse =
            model.isInUse (drag.source.bank, drag.source.wave) && model.isInUse (drag.target.bank, drag.target.wave);

        // A drag released off every other cell asks nothing.
        if (drag.target.zone != Zone::none && bothInUse && onMoveAsked != nullptr)
            onMoveAsked (drag.source, { drag.target.bank, drag.target.wave });

        return;
    }

    slotDrag = {};
    const auto hit = hitAt (pagePoint (e));

    // A small slip of the hand is still a click.
    if (hit == pressHit)
        clickZone (hit);
}

void WavetableSlotGrid::clickZone (const Hit& hit)
{
    switch (hit.zone)
    {
    case Zone::bankMinus:
        // The count is not bounds-checked here; it goes to edits one lower or higher.
        edits.setBankCount (model.getBankCount() - 1);
        break;
    case Zone::bankPlus:
        edits.setBankCount (model.getBankCount() + 1);
        break;
    case Zone::slotCell:
        // The views hear of the selection from the model and frame and redraw themselves.
        model.selectSlot (hit.bank, hit.wave);
        break;
    case Zone::addWave:
        // Adds the wave just past the bank's last one, the add tile's cell.
        edits.setWaveCount (hit.bank, model.getWaveCount (hit.bank) + 1);
        break;
    case Zone::takeOut:
        edits.setWaveCount (hit.bank, model.getWaveCount (hit.bank) - 1);
        break;
    default:
        break;
    }
}
