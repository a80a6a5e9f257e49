/*
 * Keeps a list of items and the index of the selected one, draws that item in a pill, and on a
 * click opens a popup menu built from the list. Menu entry ids are index + 1, and handleMenuResult
 * maps a result back to an index. The selection changes through setSelectedId or a menu choice;
 * both skip an unchanged selection and may call onChange. setItems only clamps the index and never
 * notifies.
 */
#include "ui/DropdownPill.h"

#include "ui/HVNLookAndFeel.h"
#include "ui/MenuPlacement.h"

#include <cmath>

using namespace juce;

DropdownPill::DropdownPill()
{
    setMouseCursor (MouseCursor::PointingHandCursor);
}

void DropdownPill::setItems (std::vector<Item> newItems, int newColumns)
{
    items = std::move (newItems);
    // The index is kept, not the id. Example: selected 5 with a new list of 3 becomes 2; an empty
    // list gives 0, which getSelectedId and paint both check before indexing.
    selected = jlimit (0, jmax ((int) items.size() - 1, 0), selected);
    columns = jmax (1, newColumns);
    repaint();
}

void DropdownPill::setSelectedId (int id, bool notify)
{
    // A linear search; the first item with the id wins, so later duplicates can never be selected
    // this way.
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (items[i].id != id)
            continue;

        if ((int) i == selected)
            return;

        selected = (int) i;
        repaint();

        if (notify && onChange != nullptr)
            onChange (id);

        return;
    }
}

int DropdownPill::getSelectedId() const
{
    if (items.empty())
        return 0;

    // The index is in range here, because setItems clamps it and the other setters only store
    // indices of existing items.
    return items[(size_t) selected].id;
}

void DropdownPill::enablementChanged()
{
    setMouseCursor (isEnabled() ? MouseCursor::PointingHandCursor : MouseCursor::NormalCursor);
    repaint();
}

PopupMenu DropdownPill::createMenu() const
{
    PopupMenu menu;

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        // Any detail follows the text after two spaces; the current item gets a tick.
        const auto label = item.detail.isEmpty() ? item.text : item.text + "  " + item.detail;
        menu.addItem ((int) i + 1, label, true, (int) i == selected);
    }

    return menu;
}

PopupMenu::Options DropdownPill::createMenuOptions()
{
    // The menu is at least as wide as the pill, and its column count is pinned to columns.
    const auto options = PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMinimumNumColumns (columns)
                             .withMaximumNumColumns (columns);

    // A long list (the Quorin's controllers) takes more columns, or opens upwards, rather than
    // run off a small screen or cover its own field.
    return HVNMenuPlacement::fitOnScreen (createMenu(), options, getScreenBounds(), getLookAndFeel());
}

void DropdownPill::handleMenuResult (int result)
{
    // 0 means the menu was dismissed; anything past the list is ignored too.
    if (result <= 0 || result > (int) items.size())
        return;

    // Result 3 selects index 2.
    const auto index = result - 1;

    if (index == selected)
        return;

    selected = index;
    repaint();

    if (onChange != nullptr)
        onChange (items[(size_t) index].id);
}

void DropdownPill::mouseUp (const MouseEvent& e)
{
    // Clicks do nothing on an empty list, after a drag, or while disabled.
    if (items.empty() || e.mouseWasDraggedSinceMouseDown() || !isEnabled())
        return;

    // The menu completes later, from the message loop. The SafePointer drops the result if the
    // pill was deleted while the menu was open.
    createMenu().showMenuAsync (createMenuOptions(),
                                [safe = Component::SafePointer<DropdownPill> (this)] (int result)
                                {
                                    if (safe != nullptr)
                                        safe->handleMenuResult (result);
                                });
}

void DropdownPill::paint (Graphics& g)
{
    const auto disabled = !isEnabled();

    // A disabled pill is drawn at 40% opacity; the layer opened here must be closed at the end of
    // paint.
    if (disabled)
        g.beginTransparencyLayer (0.4f);

    const auto area = HVNLookAndFeel::drawPillField (g, getLocalBounds().toFloat());

    if (!items.empty())
    {
        const auto& item = items[(size_t) selected];
        const auto monoFont = HVNLookAndFeel::fontFor (*this, FontKind::mono, false, 14.0f);

        GlyphArrangement glyphs;
        glyphs.addLineOfText (monoFont, item.text, 0.0f, 0.0f);
        // Measures the text including trailing spaces and rounds up; mw cuts it to the field's
        // width.
        const auto textWidth = std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
        const auto mw = jmin (area.getWidth(), textWidth);

        g.setFont (monoFont);
        g.setColour (HVNPalette::textPrimary);
        g.drawText (item.text, area.withWidth (mw), Justification::centredLeft, false);

        if (item.detail.isNotEmpty())
        {
            // The gap is at most 10 px but never more than the width left; the detail gets what
            // remains, with ellipses when it does not fit.
            const auto gap = jmin (area.getWidth() - mw, 10.0f);
            g.setFont (HVNLookAndFeel::fontFor (*this, FontKind::body, false, 13.0f));
            g.setColour (HVNPalette::textSecondary);
            g.drawText (
                item.detail,
                Rectangle<float> (area.getX() + mw + gap, area.getY(), area.getWidth() - mw - gap, area.getHeight()),
                Justification::centredLeft, true);
        }
    }

    if (disabled)
        g.endTransparencyLayer();
}
