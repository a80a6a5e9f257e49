/*
 * Implements the check before UPLOAD ALL. start uploads at once when the question is turned off or
 * the page knows every slot. Otherwise it reads the unit's settings and tables, and unknownSlots
 * keeps only tables the page neither knows nor can rebuild byte for byte from its own slots. If
 * any remain, ask shows UploadAllDialog and answered cancels, keeps an automatic copy and then
 * uploads, or uploads directly. Callbacks of the read and of the dialog hold only weak pointers to
 * the shared alive flag and do nothing once this object is destroyed.
 */
#include "pages/UploadAllQuestion.h"

#include "io/TextMarks.h"
#include "pages/WavetablePage.h"
#include "settings/Settings.h"
#include "ui/HVNPalette.h"
#include "wavetable/UnitTables.h"

namespace
{
using hvntext::dash;
using hvntext::ellipsis;

constexpr int questionWidth = 620;
constexpr int questionHeight = 272;
// Width of the first choice's button, wide enough for its long label; the other two use
// buttonWidth.
constexpr int keepWidth = 236;
constexpr int buttonWidth = 116;
constexpr int buttonGap = 8;
} // namespace

UploadAllDialog::UploadAllDialog (HVNLookAndFeel& laf, const std::vector<int>& unknownSlots)
    : HVNDialog (laf, "UPLOAD ALL", "READ AND KEEP THEM FIRST", HVNButton::primary, questionWidth, questionHeight)
{
    // Keeping the tables first, the choice that loses nothing, is marked as the default.
    primaryIsDefault = true;
    setAlternate ("REPLACE");

    juce::StringArray names;

    for (auto slot : unknownSlots)
        names.add (unitrestore::slotName (slot));

    // One slot gets singular wording; several give the count and the slot names joined by commas.
    const auto count = (int) unknownSlots.size();
    setMessage (
        (count == 1 ? juce::String ("One slot on the unit holds") : juce::String (count) + " slots on the unit hold") +
            " tables this computer has no copy of (" + names.joinIntoString (", ") + "). UPLOAD ALL replaces them.",
        "READ AND KEEP THEM FIRST keeps what the unit holds in a backup among the automatic copies, "
        "then uploads. REPLACE uploads at once.");
}

juce::Rectangle<int> UploadAllDialog::getDontAskBounds() const
{
    const auto area = getContentArea();
    // The chip takes a 190 by 30 px box at the bottom-left of the content area.
    return { area.getX(), area.getBottom() - 30, 190, 30 };
}

void UploadAllDialog::paintContent (juce::Graphics& g, juce::Rectangle<int> area)
{
    HVNDialog::paintContent (g, area);
    lookAndFeel.drawOptionChip (g, "DON'T ASK AGAIN", dontAskAgain, true, false, getDontAskBounds().toFloat(), 12.0f);
}

bool UploadAllDialog::contentMouseUp (juce::Point<int> position)
{
    // A click outside the chip goes to the base dialog; a click on it toggles the option and is
    // consumed.
    if (!getDontAskBounds().contains (position))
        return HVNDialog::contentMouseUp (position);

    dontAskAgain = !dontAskAgain;
    return true;
}

void UploadAllDialog::resized()
{
    HVNDialog::resized();

    // The first choice's words are long: it gets the width they need, the others move left.
    const auto card = getCardBounds();
    // Buttons sit 62 px above the card's bottom and are laid right to left from 18 px inside the
    // right edge: keep, replace, cancel.
    const int top = card.getBottom() - 62;
    int right = card.getRight() - 18;
    getPrimaryButton().setBounds (right - keepWidth, top, keepWidth, 46);
    right -= keepWidth + buttonGap;

    if (auto* replace = getAlternateButton())
    {
        replace->setBounds (right - buttonWidth, top, buttonWidth, 46);
        right -= buttonWidth + buttonGap;
    }

    getCancelButton().setBounds (right - buttonWidth, top, buttonWidth, 46);
}

UploadAllQuestion::UploadAllQuestion (WavetablePage& p, DeviceController& c) : page (p), controller (c) {}

UploadAllQuestion::~UploadAllQuestion()
{
    *alive = false;
}

void UploadAllQuestion::start()
{
    // A busy page or an unready unit makes UPLOAD ALL do nothing.
    if (page.isBusy() || !page.unitReady())
        return;

    const auto& model = page.getModel();
    bool allKnown = true;

    // Flat slot numbers map to a pair (slot / wtWaves, slot % wtWaves); if wtWaves were 4, slot 6
    // would be pair (1, 2).
    for (int slot = 0; slot < wtSlotCount; ++slot)
        allKnown = allKnown && model.knowsUnitSlot (slot / wtWaves, slot % wtWaves);

    if (!askBeforeReplacingUnitTables() || allKnown)
    {
        upload();
        return;
    }

    const auto what = "Checking what the unit holds before UPLOAD ALL" + ellipsis;
    // Marks the page busy with zero progress while the unit is read.
    page.setStatus (true, what, HVNPalette::amber, 0.0f);

    auto* self = this;
    // The callbacks test living.expired(), which turns true once alive, owned only by this object,
    // is destroyed with it; self is used only after that test.
    std::weak_ptr<bool> living = alive;
    unitrestore::readUnitState (
        controller, zephraSettingsCodec(), true,
        [self, living, what] (float p)
        {
            if (!living.expired())
                self->page.setStatus (true, what, HVNPalette::amber, p);
        },
        [self, living] (unitrestore::Result result, unitrestore::UnitState unit)
        {
            if (living.expired())
                return;

            // A failed read stops here and nothing is sent.
            if (result != unitrestore::Result::ok)
            {
                self->page.setStatus (false, "Not uploaded" + dash + WavetablePage::resultText (result),
                                      HVNPalette::danger, 0.0f);
                return;
            }

            const auto slots = self->unknownSlots (unit);

            if (slots.empty())
            {
                // The page takes the next transfer only when it is no longer busy with this one.
                self->page.setStatus (false, self->page.getStatusText(), HVNPalette::amber, 1.0f);
                self->upload();
            }
            else
            {
                // The read unit state is passed on so a keep answer can write it without reading
                // again.
                self->ask (unit, slots);
            }
        });
}

std::vector<int> UploadAllQuestion::unknownSlots (const unitrestore::UnitState& unit) const
{
    const auto& model = page.getModel();
    std::vector<std::vector<uint8_t>> madeHere;
    std::vector<int> unknown;

    for (const auto& [slot, bytes] : unit.tables)
    {
        // Entries outside the slot range, or in slots the page already knows, are never asked
        // about.
        if (slot < 0 || slot >= wtSlotCount || model.knowsUnitSlot (slot / wtWaves, slot % wtWaves))
            continue;

        // A table equal to one of the page's slots is one this computer has: built only when needed.
        if (madeHere.empty())
            for (int s = 0; s < wtSlotCount; ++s)
                madeHere.push_back (buildUnitTableBytes (model.slot (s / wtWaves, s % wtWaves).cycle)[0]);

        // Whole byte vectors are compared, and only the first buffer buildUnitTableBytes returns
        // for each slot.
        if (std::find (madeHere.begin(), madeHere.end(), bytes) == madeHere.end())
            unknown.push_back (slot);
    }

    return unknown;
}

void UploadAllQuestion::ask (const unitrestore::UnitState& unit, const std::vector<int>& slots)
{
    // The read is over; the question holds what it read until the answer.
    page.setStatus (false, "UPLOAD ALL" + dash + "waiting for the answer", HVNPalette::amber, 1.0f);

    // The dialog is owned here; shown lets a callback ignore a choice from a dialog that has since
    // been replaced.
    dialog = std::make_unique<UploadAllDialog> (page.getPageLookAndFeel(), slots);
    auto* shown = dialog.get();
    auto* self = this;
    std::weak_ptr<bool> living = alive;
    dialog->onChoice = [self, living, shown, unit] (HVNDialog::Choice choice)
    {
        if (living.expired() || self->dialog.get() != shown)
            return;

        // The option is read before reset destroys the dialog.
        const bool dontAskAgain = shown->dontAskAgain;
        self->dialog.reset();
        self->answered (choice, dontAskAgain, unit);
    };
    page.showDialog (*dialog);
}

void UploadAllQuestion::answered (HVNDialog::Choice choice, bool dontAskAgain, const unitrestore::UnitState& unit)
{
    // Cancel returns before the option is applied, so DON'T ASK AGAIN is ignored on a cancel.
    if (choice == HVNDialog::cancel)
    {
        page.showMessage ("Not uploaded" + dash + "nothing was sent", HVNPalette::textSecondary);
        return;
    }

    // Applies to both REPLACE and the keep answer.
    if (dontAskAgain)
        setAskBeforeReplacingUnitTables (false);

    if (choice == HVNDialog::confirm)
    {
        // Every table read goes in, so the copy opens as the unit's whole set.
        juce::File copy;

        // If the copy can't be written nothing is uploaded, and lastCopy keeps the previous copy.
        if (const auto error = keepAutomaticCopy (unitrestore::backupOf (controller, zephraSettingsCodec(), unit),
                                                  "before upload", &copy);
            error.isNotEmpty())
        {
            page.setStatus (false, "Not uploaded" + dash + "the unit's tables could not be kept: " + error,
                            HVNPalette::danger, 0.0f);
            return;
        }

        lastCopy = copy;
    }

    upload();
}

void UploadAllQuestion::upload()
{
    // UPLOAD ALL sends only the slots the model reports as in use.
    page.uploadSlots (page.getModel().slotsInUse());
}
