/*
 * Builds and checks the slot and table numbers of the unit's wavetable memory, using the layout
 * constants and index formulas declared with it.
 */
#include "device/UnitTransfer.h"

#include <algorithm>

void UnitTransfer::addSlot (std::vector<Table>& tables, int bank, int wave, std::vector<Bytes> levels)
{
    // Tables are appended level by level. Bank 2, wave 1, level 3 gives index (2 × 4 + 1) × 8 + 3
    // = 75.
    jassert (levels.size() == (size_t) levelsPerSlot);

    for (int level = 0; level < (int) levels.size(); ++level)
        tables.push_back ({ tableIndex (bank, wave, level), std::move (levels[(size_t) level]) });
}

bool UnitTransfer::inLayout (int slot, int bankCount, const std::array<int, 4>& waveCounts)
{
    // Slots beyond the unit's bank count, or beyond 16, are out. A bank count of 2 allows slots 0
    // to 7.
    if (slot < 0 || slot >= juce::jmin (slotCount, bankCount * wavesPerBank))
        return false;

    // Slot 6 is bank 1, wave 2, so it plays only if waveCounts[1] is at least 3.
    return slot % wavesPerBank < waveCounts[(size_t) (slot / wavesPerBank)];
}

std::vector<int> UnitTransfer::heldSlots (int bankCount, int slotMask, const std::array<int, 4>& waveCounts)
{
    std::vector<int> slots;

    for (int slot = 0; slot < slotCount; ++slot)
        if ((slotMask & (1 << slot)) != 0 && inLayout (slot, bankCount, waveCounts))
            slots.push_back (slot);

    return slots;
}

std::vector<int> UnitTransfer::completeSlots (const std::vector<int>& acknowledgedTables)
{
    std::array<int, slotCount> levels{};
    std::array<bool, tableCount> seen{};

    for (auto index : acknowledgedTables)
    {
        // Out-of-range and repeated indices are ignored, so a table acknowledged twice counts
        // once.
        if (index < 0 || index >= tableCount || seen[(size_t) index])
            continue;

        seen[(size_t) index] = true;
        ++levels[(size_t) slotOfTable (index)];
    }

    std::vector<int> slots;

    // A slot counts only when all 8 of its distinct levels were acknowledged.
    for (int slot = 0; slot < slotCount; ++slot)
        if (levels[(size_t) slot] == levelsPerSlot)
            slots.push_back (slot);

    return slots;
}
