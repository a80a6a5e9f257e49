#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// The Zephra stores eight band-limited tables per slot, levels 0..7, each of 1024 unsigned
// 16-bit samples (0 the negative peak, 65535 the positive one), sent low byte first.
constexpr int unitTableLevels = 8;
constexpr int unitTableLength = 1024;
constexpr int unitTableBytes = unitTableLength * 2;
constexpr int unitHighestHarmonic = 511;
constexpr std::array<int, unitTableLevels> unitLevelHarmonics{ 511, 430, 215, 107, 53, 26, 13, 6 };

// The unit's table index of one level of slot (bank, wave): bank x 32 + wave x 8 + level. The link,
// the pages, the command line and the simulated unit number tables through UnitTransfer, in the
// device layer, which this layer may not use; a test holds the two to the same numbering.
constexpr int unitTableIndex (int bank, int wave, int level)
{
    return bank * 32 + wave * 8 + level;
}

using UnitTable = std::array<uint16_t, unitTableLength>;
using UnitTableSet = std::array<UnitTable, unitTableLevels>;

// Eight tables, each keeping harmonics 1..H(level) of the cycle's first 1024 samples and
// scaled on its own to 0..65535. A level with (next to) nothing in it, less than a millionth
// of the cycle's peak, is flat: all 32768. Uses a double-precision FFT.
UnitTableSet buildUnitTables (const std::vector<float>& cycle);

// The same tables from the plain sums over one shared cosine/sine table: slow, kept as the
// reference the fast build is checked and measured against.
UnitTableSet buildUnitTablesDirect (const std::vector<float>& cycle);

std::vector<uint8_t> tableToBytes (const UnitTable& table);

// 2048 bytes to 1024 floats in -1..+1 (s / 32767.5 - 1). Missing bytes read as 0.
std::vector<float> bytesToCycle (const std::vector<uint8_t>& bytes);

// The eight levels of a cycle as byte lists in level order, ready to send.
std::vector<std::vector<uint8_t>> buildUnitTableBytes (const std::vector<float>& cycle);
