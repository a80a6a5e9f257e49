/*
 * Builds the first screen, a scrollable grid with one tile per device definition from the
 * controller. It listens to the controller's device-state ValueTree and folds every change through
 * AsyncUpdater into refresh. refresh recomputes each tile's unit count, label, tooltip and
 * no-answer flag. The free helpers read a model's units from the tree, look up stored names by USB
 * port path and build the description strings; the header offers them to the shell as well. A left
 * click on a tile calls onOpen, and a right click opens a menu whose choices reach onNameUnit.
 */
#include "shell/DeviceSelectionComponent.h"

#include "device/UnitNames.h"
#include "settings/AppInfo.h"
#include "ui/HVNPalette.h"
#include "ui/MenuPlacement.h"
#include "ui/Resources.h"

#include <algorithm>

namespace
{
// Separator used between the parts of tooltips, tile labels and menu labels.
const juce::String separatorDot = juce::String::fromUTF8 (" \xc2\xb7 ");
constexpr int margin = 48;
constexpr int tileWidth = 240;
constexpr int tileHeight = 248;
// Each pitch is the tile size plus a 24-pixel gap: 240 + 24 and 248 + 24.
constexpr int columnPitch = 264;
constexpr int rowPitch = 272;
// Also the width taken from the grid when a vertical scroll bar is needed in layoutTiles.
constexpr int scrollBarThickness = 10;

void styleScrollBar (juce::ScrollBar& bar)
{
    bar.setColour (juce::ScrollBar::thumbColourId, HVNPalette::brass);
    bar.setColour (juce::ScrollBar::trackColourId, HVNPalette::ink.withAlpha (0.45f));
    bar.setColour (juce::ScrollBar::backgroundColourId, juce::Colours::transparentBlack);
}
} // namespace

// Keeps only children of the unit type whose definitionId matches, so a model with nothing plugged
// gives an empty vector. The stable sort orders by slot and keeps tree order for equal slots.
std::vector<UnitEntry> unitsOfModel (const juce::ValueTree& deviceState, const juce::String& definitionId)
{
    std::vector<UnitEntry> units;

    for (const auto& child : deviceState)
    {
        if (!child.hasType (DeviceStateIds::unit) || child[DeviceStateIds::definitionId].toString() != definitionId)
            continue;

        units.push_back (DeviceState::unitOf (child));
    }

    std::stable_sort (units.begin(), units.end(),
                      [] (const UnitEntry& a, const UnitEntry& b) { return a.slot < b.slot; });
    return units;
}

// Names are looked up by the unit's port path but keyed by inputIdentifier. Units without a stored
// name are left out, so an empty map means no unit is named.
std::map<juce::String, juce::String> unitNamesOf (const DeviceController& controller, const juce::String& definitionId,
                                                  const std::vector<UnitEntry>& units)
{
    std::map<juce::String, juce::String> names;
    const UnitNames store;

    for (const auto& unit : units)
        if (const auto name = store.getName (definitionId, controller.getPortPath (unit.inputIdentifier));
            name.isNotEmpty())
            names[unit.inputIdentifier] = name;

    return names;
}

// True when another unit, told apart by inputIdentifier, reports the same device name.
bool hasNamesake (const UnitEntry& unit, const std::vector<UnitEntry>& sameModel)
{
    return std::any_of (sameModel.begin(), sameModel.end(),
                        [&] (const UnitEntry& other) {
                            return other.inputIdentifier != unit.inputIdentifier && other.deviceName == unit.deviceName;
                        });
}

// With a version of "1.4" this gives "v1.4". A unit probed without a version gives "no version",
// and an unprobed unit gives an empty string.
juce::String firmwareNote (const DeviceController::UnitFirmware& firmware)
{
    if (firmware.status == FirmwareStatus::noAnswer)
        return "no answer";

    if (firmware.status == FirmwareStatus::unprobed)
        return {};

    return firmware.version.isNotEmpty() ? "v" + firmware.version : juce::String ("no version");
}

juce::String portNote (const UnitEntry& unit, const std::vector<UnitEntry>& sameModel)
{
    return hasNamesake (unit, sameModel) ? "port " + unit.inputIdentifier : juce::String();
}

juce::String describeUnit (const UnitEntry& unit, const DeviceController::UnitFirmware& firmware,
                           const std::vector<UnitEntry>& sameModel)
{
    const auto version = firmwareNote (firmware);
    // Only a real version gets the "firmware " prefix ("firmware v1.4"). removeEmptyStrings then
    // drops an unprobed firmware note and an empty port note, so no stray separators appear.
    juce::StringArray parts{ unit.deviceName, version.startsWith ("v") ? "firmware " + version : version,
                             portNote (unit, sameModel) };
    parts.removeEmptyStrings();
    return parts.joinIntoString (separatorDot);
}

std::unique_ptr<juce::Drawable> createRecolouredLogo()
{
    auto logo = HVNResources::createDrawableForArt ("logo");

    if (logo != nullptr)
    {
        // Only exact colour matches are replaced; every other colour in the art is kept. Missing
        // art leaves the result null.
        logo->replaceColour (juce::Colour (0xff000000), HVNPalette::textPrimary);
        logo->replaceColour (juce::Colour (0xffc9a063), HVNPalette::parchment);
    }

    return logo;
}

// The definitions are copied once here, and tile i always stands for definitions[i]; openTile, the
// menu code and refresh all rely on that.
DeviceSelectionComponent::DeviceSelectionComponent (DeviceController& c)
    : definitions (c.getDefinitions()), controller (c)
{
    setLookAndFeel (&lookAndFeel);

    logo = createRecolouredLogo();

    statusLabel.setFont (lookAndFeel.makeFont (FontKind::body, false, 14.0f));
    statusLabel.setColour (juce::Label::textColourId, HVNPalette::textSecondary);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (statusLabel);

    versionLabel.setText (juce::String ("TOOL VERSION v") + AppInfo::version, juce::dontSendNotification);
    versionLabel.setFont (lookAndFeel.makeFont (FontKind::label, false, 12.0f));
    versionLabel.setColour (juce::Label::textColourId, HVNPalette::textSecondary);
    versionLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (versionLabel);

    // false: the viewport shows tileArea but does not own it, since it is a member.
    viewport.setViewedComponent (&tileArea, false);
    viewport.setScrollBarsShown (true, true, true, true);
    viewport.setScrollBarThickness (scrollBarThickness);
    styleScrollBar (viewport.getVerticalScrollBar());
    styleScrollBar (viewport.getHorizontalScrollBar());
    addAndMakeVisible (viewport);

    for (size_t i = 0; i < definitions.size(); ++i)
    {
        auto tile = std::make_unique<DeviceTile>();
        tile->setDefinition (definitions[i]);
        // The index is captured by value. A popup-menu click (such as a right click) opens the
        // menu; any other click opens the model.
        tile->onClick = [this, i] (const juce::MouseEvent& e)
        {
            if (e.mods.isPopupMenu())
                showTileMenu (i);
            else
                openTile (i);
        };
        tileArea.addAndMakeVisible (*tile);
        tiles.push_back (std::move (tile));
    }

    // Listening starts before the first refresh, so no change after that read is missed. setSize
    // then triggers resized and the first layout.
    controller.getDeviceState().addListener (this);
    refresh();
    setSize (1180, 760);
}

DeviceSelectionComponent::~DeviceSelectionComponent()
{
    // Cancelling first keeps a queued update from calling refresh on a component that is going
    // away.
    cancelPendingUpdate();
    controller.getDeviceState().removeListener (this);
    setLookAndFeel (nullptr);
    tiles.clear();
}

// The definition is found by the tile's id, not by index. Nothing happens if it is missing or
// onOpen is unset.
void DeviceSelectionComponent::openTile (size_t index)
{
    if (index >= tiles.size())
        return;

    const auto id = tiles[index]->getId();
    const auto found =
        std::find_if (definitions.begin(), definitions.end(), [&] (const DeviceDefinition& d) { return d.id == id; });

    if (found != definitions.end() && onOpen)
        onOpen (*found);
}

juce::PopupMenu DeviceSelectionComponent::buildTileMenu (int index) const
{
    juce::PopupMenu menu;

    // An index out of range gives an empty menu.
    if (index < 0 || index >= (int) tiles.size())
        return menu;

    const auto& definition = definitions[(size_t) index];
    const auto units = unitsOfModel (controller.getDeviceState(), definition.id);
    const auto names = unitNamesOf (controller, definition.id, units);
    const auto ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

    // With zero or one unit there is a single item, id 1, enabled only when exactly one unit is
    // plugged.
    if (units.size() <= 1)
    {
        // Without a plugged unit there is nothing to name; the item stays, greyed, to say where naming lives.
        menu.addItem (1, "Name this unit" + ellipsis, units.size() == 1);
        return menu;
    }

    // With several units, item u + 1 names units[u] in slot order. A unit in slot 2 named "Left"
    // gives "Name #2", the separator, "Left" and the ellipsis.
    for (size_t u = 0; u < units.size(); ++u)
    {
        const auto found = names.find (units[u].inputIdentifier);
        const auto label =
            "#" + juce::String (units[u].slot) + (found != names.end() ? separatorDot + found->second : juce::String());
        menu.addItem ((int) u + 1, "Name " + label + ellipsis);
    }

    return menu;
}

// The units are read again in the same slot order as buildTileMenu, so itemId - 1 points at the
// same unit while the set is unchanged.
void DeviceSelectionComponent::chooseFromTileMenu (int index, int itemId)
{
    if (index < 0 || index >= (int) tiles.size() || itemId <= 0)
        return;

    const auto& definition = definitions[(size_t) index];
    const auto units = unitsOfModel (controller.getDeviceState(), definition.id);

    // Ids beyond the current unit count, or an unset callback, are ignored.
    if (itemId > (int) units.size() || !onNameUnit)
        return;

    onNameUnit (definition.id, units[(size_t) itemId - 1].inputIdentifier);
}

void DeviceSelectionComponent::showTileMenu (size_t index)
{
    auto& tile = *tiles[index];
    // A 1-by-1 rectangle at the mouse position, moved into screen coordinates, as the menu's
    // target.
    const auto screenArea = juce::Rectangle<int> (tile.getMouseXYRelative(), tile.getMouseXYRelative())
                                .withSize (1, 1)
                                .translated (tile.getScreenX(), tile.getScreenY());
    auto menu = buildTileMenu ((int) index);
    const auto options = HVNMenuPlacement::fitOnScreen (
        menu, juce::PopupMenu::Options().withTargetScreenArea (screenArea), screenArea, getLookAndFeel());

    // The units may have changed while the menu was open: the choice counts only for the same ones.
    const auto units = unitsOfModel (controller.getDeviceState(), definitions[index].id);
    menu.showMenuAsync (
        options,
        [safeThis = juce::Component::SafePointer<DeviceSelectionComponent> (this), index, units] (int result)
        {
            if (safeThis == nullptr || result <= 0)
                return;

            const auto now = unitsOfModel (safeThis->controller.getDeviceState(), safeThis->definitions[index].id);

            // The choice goes through only if the count is the same and the chosen position still
            // holds the same inputIdentifier. For example, unplugging one of three units while the
            // menu is open changes the count and drops the choice.
            if (now.size() == units.size() && result <= (int) now.size() &&
                now[(size_t) result - 1].inputIdentifier == units[(size_t) result - 1].inputIdentifier)
                safeThis->chooseFromTileMenu ((int) index, result);
        });
}

void DeviceSelectionComponent::refresh()
{
    const auto& state = controller.getDeviceState();

    for (size_t i = 0; i < tiles.size(); ++i)
    {
        const auto units = unitsOfModel (state, definitions[i].id);

        // Starts true, so a tile with no units passes true along with a count of 0.
        bool allInUpdateMode = true;
        bool someSilent = false;
        juce::StringArray lines;
        const auto names = unitNamesOf (controller, definitions[i].id, units);
        juce::StringArray shownNames;

        for (const auto& unit : units)
        {
            allInUpdateMode = allInUpdateMode && isUpdateModeName (unit.deviceName);
            const auto firmware = controller.getUnitFirmware (unit.inputIdentifier);
            someSilent = someSilent || firmware.status == FirmwareStatus::noAnswer;
            const auto line = describeUnit (unit, firmware, units);
            const auto named = names.find (unit.inputIdentifier);
            const auto name = named != names.end() ? named->second : juce::String();
            const auto number = "#" + juce::String (unit.slot);

            // A lone unit shows its name, two spaces and its description. With several units each
            // line starts with "#slot" and two spaces, then the name and separator if it has one.
            if (units.size() == 1)
                lines.add (name.isNotEmpty() ? name + "  " + line : line);
            else
                lines.add (number + "  " + (name.isNotEmpty() ? name + separatorDot : juce::String()) + line);

            // Unnamed units appear in the tile label as "#slot".
            shownNames.add (name.isNotEmpty() ? name : number);
        }

        // Unnamed units keep the tile as it was; once one has a name, the tile lists them all.
        tiles[i]->setUnitLabel (names.empty() ? juce::String() : shownNames.joinIntoString (separatorDot));

        tiles[i]->setUnitState ((int) units.size(), allInUpdateMode);
        tiles[i]->setNoAnswer (someSilent);
        tiles[i]->setTooltip (lines.joinIntoString ("\n"));
    }

    // Counts every child of the whole state tree, across all models.
    statusLabel.setText (juce::String (state.getNumChildren()) + " CONNECTED", juce::dontSendNotification);
    layoutTiles();
}

void DeviceSelectionComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int cw = std::max (w - 2 * margin, 0);
    const int hh = std::min (h, 72);
    const int ih = std::max (hh - 24, 0);

    // The logo box is 400 by 34. It is centred in content narrower than 400 (a negative offset is
    // allowed) and left-aligned at the margin otherwise. With hh = 72 and ih = 48, y is 12 + 7 =
    // 19.
    logoBounds = { cw <= 400 ? margin + (cw - 400) / 2 : margin, 12 + (ih - 34) / 2, 400, 34 };

    // The labels get what is right of the logo, up to 260. At width 1180: cw = 1084, d = min(684,
    // 260) = 260, and x = 48 + 1084 - 260 = 872.
    const int d = std::min (cw - std::min (cw, 400), 260);
    const int x = margin + cw - d;
    statusLabel.setBounds (x, 12, d, ih / 2);
    versionLabel.setBounds (x, 12 + ih / 2, d, ih - ih / 2);

    // The grid starts 24 below the header and leaves 24 at the bottom. At a height of 760 it spans
    // y = 96 with a height of 616.
    gridArea = { margin, hh + 24, cw, std::max (h - hh - 48, 0) };
    viewport.setBounds (gridArea);
    layoutTiles();
}

void DeviceSelectionComponent::layoutTiles()
{
    const int gw = gridArea.getWidth();
    const int gh = gridArea.getHeight();

    if (gw <= 0 || gh <= 0)
        return;

    const int count = (int) tiles.size();

    auto place = [&] (int width)
    {
        // The last column needs no trailing gap, hence the + 24. For example, (1084 + 24) / 264
        // gives 4 columns; there is always at least 1.
        const int columns = std::max ((width + 24) / columnPitch, 1);

        for (int i = 0; i < count; ++i)
        {
            const int row = i / columns;
            // Each row, including a short last row, is centred on its own tile count n.
            const int n = std::min (columns, count - columns * row);
            // A full row of 4 in 1084 gives (1084 - 1056 + 24) / 2 = 26; a last row with 1 tile
            // gives (1084 - 264 + 24) / 2 = 422.
            const int offset = std::max ((width - n * columnPitch + 24) / 2, 0);
            tiles[(size_t) i]->setBounds (offset + (i % columns) * columnPitch, row * rowPitch, tileWidth, tileHeight);
        }

        const int rows = count == 0 ? 0 : (count + columns - 1) / columns;
        // Drops the gap after the last row; no tiles give a height of 0.
        return count == 0 ? 0 : rows * rowPitch - 24;
    };

    int contentWidth = gw;
    const int contentHeight = place (gw);

    // When the tiles are taller than the viewport, they are laid out again in a width narrowed by
    // the scroll bar, so the bar does not cover them.
    if (gh < contentHeight)
    {
        contentWidth = gw - scrollBarThickness;
        place (contentWidth);
    }

    // tileArea takes the laid-out size, and the viewport scrolls whatever exceeds its bounds.
    tileArea.setSize (contentWidth, contentHeight);
}

void DeviceSelectionComponent::paint (juce::Graphics& g)
{
    g.fillAll (HVNPalette::panel);

    g.setColour (HVNPalette::parchment.withAlpha (0.55f));
    // A horizontal lens line just under the 72-pixel header band.
    HVNLookAndFeel::fillLens (g, 0.0f, 71.5f, (float) getWidth(), 2.2f);

    if (logo != nullptr)
        logo->drawWithin (g, logoBounds.toFloat(), juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid,
                          1.0f);
}
