/*
 * Header widget that shows the selected unit's LED, its label, its connection status and its
 * firmware version. The owner pushes all the state in through setUnits, setFirmwareInfo,
 * setUnitFirmware and setUnitNames, and each of them ends in a repaint. Every shown value is
 * derived from selectedUnit(), which returns null when the picker is disconnected or when the
 * selected input is not in the list. With one unit the text is drawn flat from x = 24. With two or
 * more it sits inside a pill that starts at x = 28, and the firmware text stays outside the pill
 * on its right. A click opens the menu from buildMenu, and the menu's asynchronous result is
 * mapped to onSelectUnit or onNameUnit.
 */
#include "shell/UnitPicker.h"

#include "shell/DeviceSelectionComponent.h"

#include "ui/HVNLookAndFeel.h"
#include "ui/HVNPalette.h"
#include "ui/MenuPlacement.h"

#include <cmath>

namespace
{
// The LED is a 20 px square placed at x = 0 and centred vertically by resized.
constexpr int ledSize = 20;
// The pill begins 8 px past the LED's right edge.
constexpr float pillLeft = 28.0f;
constexpr float pillHeight = 30.0f;
const juce::String separatorDot = juce::String::fromUTF8 ("\xc2\xb7");

float textWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}

bool isUpdateModeUnit (const UnitEntry& unit)
{
    return isUpdateModeName (unit.deviceName);
}
} // namespace

UnitPicker::UnitPicker()
{
    addAndMakeVisible (led);
}

// The whole unit list is replaced on each call. The hand cursor is shown only when a click would
// open a menu, that is with several units or with a plugged selected unit.
void UnitPicker::setUnits (std::vector<UnitEntry> newUnits, const juce::String& newSelectedInput, bool isConnected,
                           const juce::String& newModelName)
{
    units = std::move (newUnits);
    selectedInput = newSelectedInput;
    connected = isConnected;
    modelName = newModelName;
    updateLed();

    setMouseCursor (hasMenu() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void UnitPicker::setUnitNames (std::map<juce::String, juce::String> byInput)
{
    unitNames = std::move (byInput);
    repaint();
}

// Returns an empty string for an unnamed unit, because unnamed units are left out of the map.
juce::String UnitPicker::nameOf (const UnitEntry& unit) const
{
    const auto found = unitNames.find (unit.inputIdentifier);
    return found != unitNames.end() ? found->second : juce::String();
}

juce::String UnitPicker::labelOf (const UnitEntry& unit) const
{
    const auto name = nameOf (unit);
    // An unnamed unit in slot 2 is labelled "#2".
    return name.isNotEmpty() ? name : "#" + juce::String (unit.slot);
}

juce::String UnitPicker::getUnitText() const
{
    const auto* unit = selectedUnit();

    if (unit == nullptr)
        return {};

    // With a single unit only a given name is shown, and the slot number appears only when there
    // are several units.
    return isMultiMode() ? labelOf (*unit) : nameOf (*unit);
}

void UnitPicker::setFirmwareInfo (FirmwareStatus status, const juce::String& version)
{
    firmwareStatus = status;
    firmwareVersion = version;
    updateLed();
    repaint();
}

void UnitPicker::setUnitFirmware (std::map<juce::String, DeviceController::UnitFirmware> byInput)
{
    unitFirmware = std::move (byInput);
    repaint();
}

DeviceController::UnitFirmware UnitPicker::firmwareOf (const UnitEntry& unit) const
{
    const auto found = unitFirmware.find (unit.inputIdentifier);
    return found != unitFirmware.end() ? found->second : DeviceController::UnitFirmware();
}

void UnitPicker::updateLed()
{
    // Sets the LED to 2 for a unit in update mode or one that gave no answer, and to 1 for a
    // plugged unit that answers. It is 3 when the chosen input is absent and 0 when no input is
    // chosen at all.
    if (selectedUnit() != nullptr)
        led.setState (inUpdateMode() || selectedGaveNoAnswer() ? 2 : 1);
    else
        led.setState (selectedInput.isNotEmpty() ? 3 : 0);
}

const UnitEntry* UnitPicker::selectedUnit() const
{
    // A disconnected picker reports no unit even if its input is still in the list. The returned
    // pointer points into units and is valid only until the next setUnits call.
    if (!connected)
        return nullptr;

    for (const auto& unit : units)
        if (unit.inputIdentifier == selectedInput)
            return &unit;

    return nullptr;
}

bool UnitPicker::inUpdateMode() const
{
    const auto* unit = selectedUnit();
    return unit != nullptr && isUpdateModeUnit (*unit);
}

bool UnitPicker::selectedGaveNoAnswer() const
{
    // Units in update mode are left out here, so they show UPDATE MODE and not NO ANSWER.
    return selectedUnit() != nullptr && !inUpdateMode() && firmwareStatus == FirmwareStatus::noAnswer;
}

juce::String UnitPicker::getStatusText() const
{
    if (selectedUnit() != nullptr)
        return inUpdateMode() ? "UPDATE MODE" : (selectedGaveNoAnswer() ? "NO ANSWER" : "CONNECTED");

    return selectedInput.isNotEmpty() ? "DISCONNECTED" : "NO DEVICE";
}

juce::Colour UnitPicker::getStatusColour() const
{
    if (selectedUnit() != nullptr)
        return inUpdateMode() || selectedGaveNoAnswer() ? HVNPalette::amber : HVNPalette::ledGreen;

    return selectedInput.isNotEmpty() ? HVNPalette::errorSoft : HVNPalette::textSecondary;
}

juce::String UnitPicker::getFirmwareText() const
{
    if (selectedUnit() == nullptr || inUpdateMode() || firmwareStatus != FirmwareStatus::identified)
        return {};

    // Version "1.2" gives "FIRMWARE v1.2", and an empty version gives "FIRMWARE No version".
    return "FIRMWARE " + (firmwareVersion.isEmpty() ? juce::String ("No version") : "v" + firmwareVersion);
}

juce::Font UnitPicker::bodyFont() const
{
    if (auto* laf = dynamic_cast<HVNLookAndFeel*> (&getLookAndFeel()))
        return laf->makeFont (FontKind::body, false, 13.0f);

    // This fallback font is used when the component has a LookAndFeel other than HVNLookAndFeel.
    return juce::Font (13.0f);
}

juce::Font UnitPicker::slotFont() const
{
    if (auto* laf = dynamic_cast<HVNLookAndFeel*> (&getLookAndFeel()))
        return laf->makeFont (FontKind::mono, false, 14.0f);

    return juce::Font (14.0f);
}

float UnitPicker::firmwareAreaWidth() const
{
    const auto text = getFirmwareText();

    if (text.isEmpty())
        return 0.0f;

    const auto font = bodyFont();
    // The width is the dot, an 8 px gap, the text and another 8 px, rounded up. It is zero when
    // there is no firmware text, which lets the pill run to the right edge.
    return std::ceil (textWidth (font, separatorDot) + 8.0f + 8.0f + textWidth (font, text));
}

int UnitPicker::getIdealWidth() const
{
    const auto fw = firmwareAreaWidth();
    const auto font = bodyFont();

    const auto unitText = getUnitText();

    if (!isMultiMode())
    {
        const float named = unitText.isEmpty() ? 0.0f : textWidth (slotFont(), unitText) + 10.0f;
        // Example: no name, a status 70 px wide and no firmware give ceil(70) + 28 = 98.
        return (int) (fw + std::ceil (named + textWidth (font, getStatusText())) + 28.0f);
    }

    float s = 13.5f;

    if (unitText.isNotEmpty())
        s += textWidth (slotFont(), unitText) + 10.0f;

    // Example: slot "#2" 16 px wide, a 70 px status and no firmware give s = 39.5, then m = 143,
    // and the result is 173.
    const float m = s + textWidth (font, getStatusText()) + 8.0f + 12.0f + 13.5f;
    return (int) (fw + std::ceil (m) + 30.0f);
}

juce::Rectangle<float> UnitPicker::pillArea() const
{
    // The pill is 30 px high, centred vertically, and runs from x = 28 to the start of the
    // firmware area.
    return { pillLeft, ((float) getHeight() - pillHeight) / 2.0f, (float) getWidth() - pillLeft - firmwareAreaWidth(),
             pillHeight };
}

void UnitPicker::resized()
{
    led.setBounds (0, (getHeight() - ledSize) / 2, ledSize, ledSize);
}

void UnitPicker::paint (juce::Graphics& g)
{
    const auto font = bodyFont();
    const auto status = getStatusText();
    const auto firmware = getFirmwareText();
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    // Draws the separator dot at sx and the firmware text 8 px after the dot. It draws nothing
    // when the firmware text is empty.
    auto drawFirmware = [&] (float sx)
    {
        if (firmware.isEmpty())
            return;

        g.setFont (font);
        g.setColour (HVNPalette::textSecondary);
        const float dotWidth = textWidth (font, separatorDot);
        g.drawText (separatorDot, juce::Rectangle<float> (sx, 0.0f, dotWidth, h), juce::Justification::centredLeft,
                    false);
        const float fx = sx + dotWidth + 8.0f;
        g.drawText (firmware, juce::Rectangle<float> (fx, 0.0f, std::max (w - fx, 0.0f), h),
                    juce::Justification::centredLeft, false);
    };

    const auto unitText = getUnitText();

    if (!isMultiMode())
    {
        float x = 24.0f;

        if (unitText.isNotEmpty())
        {
            const auto sf = slotFont();
            g.setFont (sf);
            g.setColour (HVNPalette::textPrimary);
            // Only the name may be shortened with an ellipsis; the status text is drawn without
            // one.
            g.drawText (unitText, juce::Rectangle<float> (x, 0.0f, std::max (w - x, 0.0f), h),
                        juce::Justification::centredLeft, true);
            x += textWidth (sf, unitText) + 10.0f;
        }

        g.setFont (font);
        g.setColour (getStatusColour());
        g.drawText (status, juce::Rectangle<float> (x, 0.0f, std::max (w - x, 0.0f), h),
                    juce::Justification::centredLeft, false);
        // The firmware text begins 8 px past the end of the status text.
        drawFirmware (x + textWidth (font, status) + 8.0f);
        return;
    }

    auto* laf = dynamic_cast<HVNLookAndFeel*> (&getLookAndFeel());
    auto pill = pillArea();
    // drawPillField returns the pill's inner text area. Without HVNLookAndFeel the text uses the
    // whole pill.
    auto t = laf != nullptr ? laf->drawPillField (g, pill) : pill;

    if (unitText.isNotEmpty())
    {
        const auto& slotText = unitText;
        const auto sf = slotFont();
        const float sw = textWidth (sf, slotText);
        g.setFont (sf);
        g.setColour (HVNPalette::textPrimary);
        g.drawText (slotText, t.withWidth (std::min (t.getWidth(), sw)), juce::Justification::centredLeft, false);

        // The advance is the text width plus a gap of at most 10 px, clamped to the space left.
        // With t 100 px wide and a 30 px slot, t shrinks to 60. With a 95 px slot, t shrinks to 0.
        const float advance = sw + std::min (std::max (t.getWidth() - sw, 0.0f), 10.0f);
        t = t.withTrimmedLeft (std::min (advance, t.getWidth()));
    }

    g.setFont (font);
    g.setColour (getStatusColour());
    g.drawText (status, t, juce::Justification::centredLeft, true);

    // The firmware text is drawn 8 px into the firmware area, which lies outside the pill.
    drawFirmware (w - firmwareAreaWidth() + 8.0f);
}

juce::PopupMenu UnitPicker::buildMenu() const
{
    juce::PopupMenu menu;
    const bool busy = busyNow();
    const auto* selected = selectedUnit();

    // In single mode this loop runs zero times, so only the naming item can appear.
    for (size_t i = 0; i < (isMultiMode() ? units.size() : 0); ++i)
    {
        const auto& unit = units[i];
        const bool isSelected = selected == &unit;
        const bool updateMode = isUpdateModeUnit (unit);
        const bool silent = !updateMode && firmwareOf (unit).status == FirmwareStatus::noAnswer;

        // Units of one model often share a port name: the version and, for equal names, the
        // port's identifier tell them apart.
        juce::StringArray parts{ labelOf (unit) + "  " +
                                 (updateMode ? "UPDATE MODE" : (silent ? "NO ANSWER" : "CONNECTED")) };

        if (!updateMode && !silent)
            parts.add (firmwareNote (firmwareOf (unit)));

        parts.add (portNote (unit, units));
        parts.removeEmptyStrings();

        juce::PopupMenu::Item item (parts.joinIntoString (" " + separatorDot + " "));
        // IDs start at 1 because a result of 0 from the popup means it was dismissed.
        // chooseFromMenu and the async callback both subtract the 1 again.
        item.itemID = (int) i + 1;
        item.isTicked = isSelected;
        // During a transfer every other unit is greyed out, but the ticked unit stays enabled.
        item.isEnabled = isSelected || !busy;

        if (updateMode || silent)
            item.colour = HVNPalette::amber;

        menu.addItem (item);
    }

    // Naming touches nothing on the unit, so it stays offered during a transfer.
    if (selected != nullptr)
    {
        if (isMultiMode())
            menu.addSeparator();

        menu.addItem (nameItemId, "Name this unit" + juce::String::fromUTF8 ("\xe2\x80\xa6"));
    }

    return menu;
}

void UnitPicker::chooseFromMenu (int itemId)
{
    // Synchronous counterpart of the menu callback; its bounds checks reject any ID that does not
    // match a current unit.
    if (itemId == nameItemId)
    {
        if (const auto* unit = selectedUnit(); unit != nullptr && onNameUnit)
            onNameUnit (unit->inputIdentifier);

        return;
    }

    if (itemId <= 0 || itemId > (int) units.size() || !isMultiMode() || !onSelectUnit)
        return;

    onSelectUnit (units[(size_t) itemId - 1].inputIdentifier);
}

void UnitPicker::mouseUp (const juce::MouseEvent& e)
{
    // Nothing happens for a single unplugged unit, or when the mouse was dragged between press and
    // release.
    if (!hasMenu() || e.mouseWasDraggedSinceMouseDown())
        return;

    auto pill = pillArea();
    const auto pos = e.position;

    // A single unit has no pill: its name and state are the place to click.
    if (!isMultiMode())
        pill = { 0.0f, 0.0f, (float) getWidth() - firmwareAreaWidth(), (float) getHeight() };
    else if (pos.x < pillLeft)
        return;

    // Clicks on the firmware area, or above or below the pill, do not open the menu.
    if (pos.x >= (float) getWidth() - firmwareAreaWidth() || pos.y < pill.getY() || pos.y >= pill.getBottom())
        return;

    // The input list is copied now, so the result maps to the units as they were listed when the
    // menu opened, even if setUnits changes the list while the menu is up.
    juce::StringArray inputs;
    for (const auto& unit : units)
        inputs.add (unit.inputIdentifier);

    const auto* selected = selectedUnit();
    const auto selectedAtOpen = selected != nullptr ? selected->inputIdentifier : juce::String();
    // The menu targets the pill's area in screen coordinates and is at least as wide as the pill.
    const auto screenArea = localAreaToGlobal (pill.getSmallestIntegerContainer());
    auto menu = buildMenu();
    const auto options = HVNMenuPlacement::fitOnScreen (
        menu, juce::PopupMenu::Options().withTargetScreenArea (screenArea).withMinimumWidth (screenArea.getWidth()),
        screenArea, getLookAndFeel());

    menu.showMenuAsync (
        options,
        [safeThis = juce::Component::SafePointer<UnitPicker> (this), inputs, selectedAtOpen] (int result)
        {
            // The SafePointer is null if the picker was deleted while its menu was open.
            if (safeThis == nullptr)
                return;

            // The unit the name was asked for, even if the selection moved meanwhile.
            if (result == nameItemId)
            {
                if (selectedAtOpen.isNotEmpty() && safeThis->onNameUnit)
                    safeThis->onNameUnit (selectedAtOpen);

                return;
            }

            // The result is checked against the copied list, not against the current units.
            if (result <= 0 || result > inputs.size() || !safeThis->onSelectUnit)
                return;

            safeThis->onSelectUnit (inputs[result - 1]);
        });
}

// Tooltip text depends on whether there are several units, whether a unit is plugged and selected,
// and whether a transfer is running.
juce::String UnitPicker::getTooltip()
{
    if (const auto* unit = selectedUnit())
    {
        // A unit that never answered says what to try; the firmware page explains more.
        const auto silentHint = selectedGaveNoAnswer()
                                    ? juce::String (". It didn't answer: plug it in again, or update its firmware")
                                    : juce::String();

        if (!isMultiMode())
            return unit->deviceName + silentHint + (silentHint.isNotEmpty() ? "." : "");

        // While busy, the tooltip for a plugged unit explains why the other units in the menu are
        // greyed out.
        if (busyNow())
            return "Wait for the transfer to finish before switching units";

        return describeUnit (*unit, firmwareOf (*unit), units) + silentHint + ". Click to switch to another " +
               modelName + ".";
    }

    if (isMultiMode())
    {
        if (busyNow())
            return "Wait for the transfer to finish before switching units";

        if (selectedInput.isNotEmpty())
            return "The unit was unplugged. Click to choose another " + modelName + ".";

        return "Connect a " + modelName + " via USB";
    }

    // For a single unit, the tooltip tells an unplugged unit apart from the case where no input
    // was ever chosen.
    return selectedInput.isEmpty() ? "Connect a " + modelName + " via USB"
                                   : juce::String ("The unit was unplugged. Plug it in again.");
}
