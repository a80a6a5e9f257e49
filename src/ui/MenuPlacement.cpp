#include "ui/MenuPlacement.h"

namespace
{
// The framework opens a menu on the other side of its field unless it clears the edge by this much.
constexpr int directionBuffer = 30;
// Room kept between a menu and the edge of the screen.
constexpr int screenMargin = 8;
// The framework keeps a menu this much narrower than the screen.
constexpr int widthAllowance = 24;
// Rows are made lower to fit a long menu, but not below this (the menu font is 13 pt).
constexpr int minimumRowHeight = 22;
} // namespace

namespace HVNMenuPlacement
{
Placement place (int itemCount, int itemHeight, int itemWidth, int border, int minColumns, juce::Rectangle<int> target,
                 juce::Rectangle<int> screen)
{
    const int count = juce::jmax (itemCount, 1);
    const int frame = 2 * border;
    const int columnWidth = juce::jmax (itemWidth, 1) + frame; // as the framework sizes a column
    const int widest = juce::jmax (minColumns, (screen.getWidth() - widthAllowance) / columnWidth);
    const int below = screen.getBottom() - target.getBottom() - directionBuffer - screenMargin;
    const int above = target.getY() - screen.getY() - directionBuffer - screenMargin;

    // The menu on one side: the fewest columns that hold it at full row height, else the most
    // columns the screen takes with rows as low as the room asks.
    auto fit = [&] (int room, bool upwards)
    {
        Placement p;
        p.upwards = upwards;
        const int fullRows = juce::jmax (1, (room - frame) / juce::jmax (itemHeight, 1));
        p.columns = juce::jlimit (minColumns, widest, (count + fullRows - 1) / fullRows);
        const int rows = (count + p.columns - 1) / p.columns;
        p.itemHeight = juce::jmin (itemHeight, juce::jmax (1, (room - frame) / rows));
        p.bounds.setHeight (rows * p.itemHeight + frame);
        return p;
    };

    auto fits = [&] (const Placement& p, int room) { return p.bounds.getHeight() <= room; };

    const auto down = fit (below, false);
    const auto up = fit (above, true);
    Placement p;

    if (fits (down, below) && down.itemHeight == itemHeight)
        p = down;
    else if (fits (up, above) && up.itemHeight == itemHeight)
        p = up;
    else if (fits (down, below) && down.itemHeight >= minimumRowHeight)
        p = down;
    else if (fits (up, above) && up.itemHeight >= minimumRowHeight)
        p = up;
    else
        p = below >= above ? down : up;

    const int width = juce::jmax (target.getWidth(), p.columns * columnWidth);
    const int x = juce::jlimit (screen.getX(), juce::jmax (screen.getX(), screen.getRight() - width), target.getX());
    const int height = p.bounds.getHeight();
    p.bounds = { x, p.upwards ? target.getY() - height : target.getBottom(), width, height };
    return p;
}

juce::PopupMenu::Options fitOnScreen (const juce::PopupMenu& menu, juce::PopupMenu::Options options,
                                      juce::Rectangle<int> targetScreenArea, juce::LookAndFeel& lookAndFeel)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (targetScreenArea);

    if (display == nullptr)
        return options;

    int count = 0, itemHeight = 0, itemWidth = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        int w = 0, h = 0;
        const auto& item = it.getItem();
        lookAndFeel.getIdealPopupMenuItemSize (item.text, item.isSeparator, options.getStandardItemHeight(), w, h);
        itemHeight = juce::jmax (itemHeight, h);
        itemWidth = juce::jmax (itemWidth, w);
        ++count;
    }

    if (count == 0)
        return options;

    const auto border = lookAndFeel.getPopupMenuBorderSizeWithOptions (options);
    const auto placement = place (count, itemHeight, itemWidth, border, juce::jmax (1, options.getMinimumNumColumns()),
                                  targetScreenArea, display->userArea);

    if (placement.itemHeight < itemHeight)
        options = options.withStandardItemHeight (placement.itemHeight);

    return options.withMinimumNumColumns (placement.columns)
        .withMaximumNumColumns (placement.columns)
        .withPreferredPopupDirection (placement.upwards ? juce::PopupMenu::Options::PopupDirection::upwards
                                                        : juce::PopupMenu::Options::PopupDirection::downwards);
}
} // namespace HVNMenuPlacement
