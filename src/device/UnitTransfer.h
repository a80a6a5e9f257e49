#pragma once

#include "device/WavetableProtocol.h"

#include <array>
#include <vector>

// The Zephra's wavetable memory as the link addresses it, for the page, the command line and the
// simulated unit alike. Four banks of four waves make sixteen slots, numbered bank x 4 + wave; each
// slot holds eight tables, one per level, and the unit numbers its 128 tables slot x 8 + level. A
// table is read back in chunks addressed by its index.
struct UnitTransfer
{
    using Bytes = hvnlink::Bytes;
    using Table = WavetableProtocol::WavetableTable;

    static constexpr int banks = 4;
    static constexpr int wavesPerBank = 4;
    static constexpr int slotCount = banks * wavesPerBank;
    static constexpr int levelsPerSlot = 8;
    static constexpr int tableCount = slotCount * levelsPerSlot;

    static constexpr int slotNumber (int bank, int wave) { return bank * wavesPerBank + wave; }
    static constexpr int tableIndex (int slot, int level) { return slot * levelsPerSlot + level; }
    static constexpr int tableIndex (int bank, int wave, int level)
    {
        return tableIndex (slotNumber (bank, wave), level);
    }
    static constexpr int slotOfTable (int index) { return index / levelsPerSlot; }

    // Appends the tables of slot (bank, wave) to a transfer's list: its levels in order.
    static void addSlot (std::vector<Table>& tables, int bank, int wave, std::vector<Bytes> levels);

    // Whether the unit's layout (its bank count and each bank's wave count) plays the slot.
    static bool inLayout (int slot, int bankCount, const std::array<int, 4>& waveCounts);

    // The slots that the unit's status says it holds (its slot mask) and plays, in slot order.
    static std::vector<int> heldSlots (int bankCount, int slotMask, const std::array<int, 4>& waveCounts);

    // The slots every level of which is among the acknowledged tables, in slot order.
    static std::vector<int> completeSlots (const std::vector<int>& acknowledgedTables);
};
