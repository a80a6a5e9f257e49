/*
 * Lays out and paints the firmware page's three cards at fixed pixel positions: the file and
 * update cards stacked on the left, and the device card on the right spanning both. Every vertical
 * position below the file card is derived from fileCardHeight, which grows when the invalid-file
 * label is visible, so the update card, its controls and the device card's height all follow that
 * label. resized reads label visibility, so it has to run again after visibility changes for the
 * bounds to match. The device card's rows come from deviceRows, fed by the controller's device
 * state view. paint and getHintBoxBounds both use the same layOutDeviceCard result.
 */
#include "pages/FirmwarePage.h"

#include "ui/HVNPalette.h"

namespace
{
constexpr int cardLeft = 56;
constexpr int cardTop = 36;
constexpr int mainCardWidth = 800;
constexpr int fileCardShort = 126;
// The tall card is 40 px taller: the short one ends at 36 + 126 = 162 and the tall one at 202.
constexpr int fileCardTall = 166; // with the invalid-file line
constexpr int cardGap = 24;
constexpr int updateCardHeight = 208;
constexpr int deviceCardLeft = 880;
constexpr int deviceCardWidth = 244;
constexpr int headingHeight = 28;
constexpr int cardPadding = 24;
} // namespace

const juce::String FirmwarePage::hintText =
    "Keep the unit connected while it updates. If an update fails, the unit waits in update mode and "
    "START UPDATE tries again.";

const juce::String FirmwarePage::noAnswerHintText =
    "Unplug the unit and plug it in again. If it stays silent, start it in its update mode and flash "
    "new firmware here.";

juce::String FirmwarePage::getHintText() const
{
    // The no-answer hint needs all three conditions: connected, a device name that is not an
    // update-mode name, and a noAnswer status. A unit in update mode always gets the ordinary
    // hint.
    const auto& state = controller.getDeviceStateView();
    const bool silent =
        connected && !isUpdateModeName (state.getDeviceName()) && state.getFirmwareStatus() == FirmwareStatus::noAnswer;
    return silent ? noAnswerHintText : hintText;
}

int FirmwarePage::fileCardHeight() const
{
    return invalidLabel.isVisible() ? fileCardTall : fileCardShort;
}

juce::Rectangle<int> FirmwarePage::getFileCardBounds() const
{
    return { cardLeft, cardTop, mainCardWidth, fileCardHeight() };
}

juce::Rectangle<int> FirmwarePage::getUpdateCardBounds() const
{
    // With the short file card, the update card spans 162 + 24 = 186 to 394, or 226 to 434 with
    // the tall one.
    const int b1 = cardTop + fileCardHeight();
    return { cardLeft, b1 + cardGap, mainCardWidth, updateCardHeight };
}

juce::Rectangle<int> FirmwarePage::getDeviceCardBounds() const
{
    const int b2 = getUpdateCardBounds().getBottom();
    // The device card runs from the cards' shared top to the update card's bottom: 394 - 36 = 358
    // px, or 398 with the tall file card.
    return { deviceCardLeft, cardTop, deviceCardWidth, b2 - cardTop };
}

juce::Rectangle<int> FirmwarePage::getHintBoxBounds() const
{
    return layOutDeviceCard (getDeviceCardBounds()).hintBox;
}

void FirmwarePage::resized()
{
    const int b1 = cardTop + fileCardHeight();

    browseButton.setBounds (74, 94, 162, 50);

    // With a version shown, the file name takes the upper line and the version sits under it at
    // 121–137. Without a version, the name gets the taller area alone.
    if (versionLabel.isVisible())
        fileLabel.setBounds (250, 101, 582, 20);
    else
        fileLabel.setBounds (250, 100, 582, 38);

    versionLabel.setBounds (250, 121, 582, 16);
    invalidLabel.setBounds (80, 154, 752, 24);

    // The update card's controls are placed relative to b1, so they move with the file card. With
    // b1 = 162, START UPDATE sits at y 244, which is 58 px below the update card's top.
    startButton.setBounds (74, b1 + 82, 242, 56);
    restoreSettingsButton.setBounds (328, b1 + 82, 242, 56);
    progressBar.setBounds (80, b1 + 156, 752, 16);
    statusLabel.setBounds (80, b1 + 186, 662, 20);
    percentLabel.setBounds (752, b1 + 186, 80, 20);
}

void FirmwarePage::paint (juce::Graphics& g)
{
    const auto fileCard = getFileCardBounds();
    const auto updateCard = getUpdateCardBounds();
    const auto deviceCard = getDeviceCardBounds();

    lookAndFeel.drawCard (g, fileCard);
    lookAndFeel.drawCard (g, updateCard);
    lookAndFeel.drawCard (g, deviceCard);

    lookAndFeel.drawSectionHeading (g, { 80, fileCard.getY() + 24, 752, headingHeight }, "FIRMWARE FILE");
    lookAndFeel.drawSectionHeading (g, { 80, updateCard.getY() + 24, 752, headingHeight }, "UPDATE");

    const int b2 = updateCard.getBottom();
    // The heading sits 24 px inside the device card. Its height is b2 - 84 clamped to 0..28, so
    // any bottom of 112 or more gives the full 28.
    lookAndFeel.drawSectionHeading (g, { 904, 60, 196, juce::jmin (juce::jmax (b2 - 84, 0), headingHeight) }, "DEVICE");

    paintDeviceCard (g, deviceCard);
}

//==============================================================================
std::vector<FirmwarePage::DeviceRow> FirmwarePage::deviceRows (const juce::String& label, bool isConnected,
                                                               const juce::String& portName,
                                                               FirmwareStatus firmwareStatus,
                                                               const juce::String& firmwareVersion)
{
    std::vector<DeviceRow> rows;

    rows.push_back (
        { "UNIT", label.isNotEmpty() ? singleSpaced (label) : juce::String ("-"), HVNPalette::textPrimary });
    // The port name can take two lines, which gives it a 40 px value area in the layout.
    rows.push_back ({ "PORT", isConnected ? portName : juce::String ("-"), HVNPalette::textPrimary, 2 });

    // Update mode is judged by the port name alone and takes precedence over a noAnswer status in
    // the MODE row.
    const bool updateMode = isConnected && isUpdateModeName (portName);

    if (!isConnected)
        rows.push_back ({ "MODE", "Not connected", HVNPalette::errorSoft });
    else if (updateMode)
        rows.push_back ({ "MODE", "Update mode (bootloader)", HVNPalette::amber });
    else if (firmwareStatus == FirmwareStatus::noAnswer)
        rows.push_back ({ "MODE", "No answer", HVNPalette::amber });
    else
        rows.push_back ({ "MODE", "Running", HVNPalette::ledGreen });

    // The row stays at "-" when disconnected, in update mode, or while the unit is still unprobed.
    // Only an identified status shows the version in the primary colour.
    DeviceRow firmware{ "FIRMWARE", "-", HVNPalette::textSecondary };

    if (isConnected && !updateMode)
    {
        if (firmwareStatus == FirmwareStatus::noAnswer)
        {
            firmware.value = "Unknown";
        }
        else if (firmwareStatus != FirmwareStatus::unprobed)
        {
            firmware.value = firmwareVersion.isNotEmpty() ? "v" + firmwareVersion : juce::String ("No version");
            firmware.colour =
                firmwareStatus == FirmwareStatus::identified ? HVNPalette::textPrimary : HVNPalette::textSecondary;
        }
    }

    rows.push_back (firmware);
    return rows;
}

std::vector<FirmwarePage::DeviceRow> FirmwarePage::getDeviceCardRows() const
{
    const auto& state = controller.getDeviceStateView();
    return deviceRows (unitLabel, connected, state.getDeviceName(), state.getFirmwareStatus(),
                       state.getFirmwareVersion());
}

FirmwarePage::DeviceCardLayout FirmwarePage::layOutDeviceCard (juce::Rectangle<int> card) const
{
    DeviceCardLayout layout;

    const int x = card.getX() + cardPadding;
    const int w = juce::jmax (card.getWidth() - 2 * cardPadding, 0);
    int c = juce::jmax (card.getHeight() - 2 * cardPadding, 0);
    int y = card.getY() + cardPadding;

    // Every step takes its height out of what is left, so a short card clips rows instead of
    // drawing past its edge.
    auto take = [&c, &y] (int wanted)
    {
        const int h = juce::jmin (c, wanted);
        y += h;
        c -= h;
        return h;
    };

    // Reserves the band under the DEVICE heading. Example: a 358 px card leaves c = 310. The rows
    // then take 46 + 66 + 46 + 46 = 204 px after these 40, so nothing is clipped.
    take (40);

    for (auto& row : getDeviceCardRows())
    {
        DeviceCardLayout::Row placed{ row, {}, {} };
        const int captionTop = y;
        placed.captionArea = { x, captionTop, w, take (16) };
        const int valueTop = y;
        placed.valueArea = { x, valueTop, w, take (row.lines > 1 ? 40 : 20) };
        take (10);
        layout.rows.push_back (placed);
    }

    // take() does not clip the hint box. It starts 4 px above where the rows end, 6 px left of the
    // padding, and is measured 12 px wider than the rows (208 for w = 196).
    layout.hint = getHintText();
    const auto size = lookAndFeel.measureHintBox (layout.hint, w + 12);
    layout.hintBox = { card.getX() + 18, y - 4, size.getWidth(), size.getHeight() };
    return layout;
}

void FirmwarePage::paintDeviceCard (juce::Graphics& g, juce::Rectangle<int> card) const
{
    const auto layout = layOutDeviceCard (card);
    const auto captionFont = lookAndFeel.makeFont (FontKind::label, false, 11.0f);
    const auto valueFont = lookAndFeel.makeFont (FontKind::body, false, 13.0f);

    for (const auto& placed : layout.rows)
    {
        g.setFont (captionFont);
        g.setColour (HVNPalette::textSecondary);
        g.drawText (placed.row.caption, placed.captionArea, juce::Justification::centredLeft, true);

        g.setFont (valueFont);
        g.setColour (placed.row.colour);
        // The minimum scale of 1.0 keeps values at full size. Text beyond row.lines lines is cut
        // rather than squeezed.
        g.drawFittedText (placed.row.value, placed.valueArea, juce::Justification::topLeft, placed.row.lines, 1.0f);
    }

    lookAndFeel.drawHintBox (g, layout.hintBox, layout.hint);
}
