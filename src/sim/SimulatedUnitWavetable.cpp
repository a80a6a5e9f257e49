/*
 * Simulates the wavetable memory of the "zephra" model and answers its wavetable SysEx commands.
 * Tables are kept as base64 text properties on a "Wavetables" child of the unit's memory tree, one
 * property per table index, next to a bank count and four per-bank wave counts. The setters change
 * that tree under the recursive lock and save it at once through saveStateLocked. handleWavetable
 * checks each command's payload, calls these methods and fills in the reply. Preview tables live
 * only in previewSlots, and the forget and bad-checksum settings let a caller simulate lost writes
 * and damaged chunks.
 */
#include "sim/SimulatedUnit.h"

#include "device/SysEx.h"
#include "device/UnitTransfer.h"
#include "wavetable/UnitTables.h"

#include <algorithm>
#include <cmath>

// The Zephra's wavetable commands (0x70 .. 0x76). The other models know none of them and stay
// silent, as a real Ulmira or Quorin would.

namespace
{
constexpr int tableCount = UnitTransfer::tableCount;
constexpr int tableBytes = 2048;
constexpr int chunkBytes = 256;
constexpr int chunksPerTable = tableBytes / chunkBytes;
constexpr int levels = UnitTransfer::levelsPerSlot;
constexpr int slots = UnitTransfer::slotCount;
constexpr int previewPositions = 8;
// One index byte, 2048 table bytes and a 4-byte checksum: 2053 bytes in all.
constexpr size_t tableRequestSize = 1 + tableBytes + 4;
constexpr juce::uint8 statusFormat = 3;
constexpr juce::uint8 refused = 2;

const juce::Identifier wavetablesId{ "Wavetables" };
const juce::Identifier bankCountId{ "bankCount" };

// One property per bank, for example "waveCount2" for bank 2.
juce::Identifier waveCountId (int bank)
{
    return juce::Identifier ("waveCount" + juce::String (bank));
}

juce::Identifier tableId (int index)
{
    return juce::Identifier ("table" + juce::String (index));
}

// A table request's index byte, its 2048 bytes and their checksum; false when the sizes are wrong.
bool splitTableRequest (const SimulatedUnit::Bytes& payload, int& index, SimulatedUnit::Bytes& data, bool& checksumOk)
{
    // Only an exact size is accepted. A 2052- or 2054-byte payload returns false and leaves index,
    // data and checksumOk untouched.
    if (payload.size() != tableRequestSize)
        return false;

    // A single byte, so the index is 0..255 and never negative; the caller checks the upper bound.
    index = payload[0];
    data.assign (payload.begin() + 1, payload.begin() + 1 + tableBytes);
    // A checksum mismatch still returns true, so the caller can tell a damaged table (try again)
    // from a malformed request (refuse).
    checksumOk = hvnsysex::readBigEndian32 (payload.data() + 1 + tableBytes) == hvnsysex::crc32Words (data);
    return true;
}

// The waves a new unit ships with in bank 0: sine, triangle, saw and square.
std::vector<float> shippedCycle (int wave)
{
    // 1024 samples per cycle. Phase runs from 0 up to 1023/1024 and never reaches 1.
    std::vector<float> cycle (1024);

    for (size_t i = 0; i < cycle.size(); ++i)
    {
        const double phase = (double) i / (double) cycle.size();

        switch (wave)
        {
        case 0:
            cycle[i] = (float) std::sin (juce::MathConstants<double>::twoPi * phase);
            break;
        case 1:
            // Triangle: phase 0 gives -1, 0.25 gives 0, 0.5 gives 1 (3 - 2) and 0.75 gives 0.
            cycle[i] = (float) (phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase);
            break;
        case 2:
            cycle[i] = (float) (2.0 * phase - 1.0);
            break;
        default:
            // Any wave number other than 0..2 gives the square.
            cycle[i] = phase < 0.5 ? 1.0f : -1.0f;
            break;
        }
    }

    return cycle;
}
} // namespace

void SimulatedUnit::initWavetableMemory()
{
    // Tables already in memory, for example from a loaded state file, are kept. loadState calls
    // this before it copies memory into stored, so seeded tables count as stored and not as a
    // change to merge.
    if (options.model != "zephra" || memory.getChildWithName (wavetablesId).isValid())
        return;

    juce::ValueTree tables (wavetablesId);
    // Only one bank is in use, yet all four banks report four waves.
    tables.setProperty (bankCountId, 1, nullptr);

    for (int bank = 0; bank < 4; ++bank)
        tables.setProperty (waveCountId (bank), 4, nullptr);

    for (int wave = 0; wave < 4; ++wave)
    {
        // One byte array per level comes back, indexed by level below.
        const auto levelBytes = buildUnitTableBytes (shippedCycle (wave));

        for (int level = 0; level < levels; ++level)
        {
            const auto& bytes = levelBytes[(size_t) level];
            tables.setProperty (tableId (UnitTransfer::tableIndex (0, wave, level)),
                                juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding(), nullptr);
        }
    }

    memory.appendChild (tables, nullptr);
}

SimulatedUnit::Bytes SimulatedUnit::getTable (int index) const
{
    std::lock_guard<std::recursive_mutex> l (lock);

    // An out-of-range index gives an empty vector, the same as a missing entry, so callers treat
    // empty as "not held".
    if (index < 0 || index >= tableCount)
        return {};

    const auto text = memory.getChildWithName (wavetablesId)[tableId (index)].toString();
    juce::MemoryBlock block;

    // Text that fails to decode, or does not decode to exactly 2048 bytes, also counts as absent.
    if (text.isEmpty() || !block.fromBase64Encoding (text) || block.getSize() != (size_t) tableBytes)
        return {};

    auto* p = static_cast<const juce::uint8*> (block.getData());
    return Bytes (p, p + block.getSize());
}

void SimulatedUnit::setTable (int index, const Bytes& data)
{
    std::lock_guard<std::recursive_mutex> l (lock);

    // A bad index or size is ignored silently and nothing is saved.
    if (index < 0 || index >= tableCount || data.size() != (size_t) tableBytes)
        return;

    auto tables = memory.getOrCreateChildWithName (wavetablesId, nullptr);
    tables.setProperty (tableId (index), juce::MemoryBlock (data.data(), data.size()).toBase64Encoding(), nullptr);
    // Called with the lock held; the mutex is recursive, so saveStateLocked runs inside it.
    saveStateLocked();
}

void SimulatedUnit::clearTables()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    auto tables = memory.getOrCreateChildWithName (wavetablesId, nullptr);

    // Only table entries are removed; the bank layout stays.
    for (int i = 0; i < tableCount; ++i)
        tables.removeProperty (tableId (i), nullptr);

    saveStateLocked();
}

void SimulatedUnit::setWavetableLayout (int bankCount, std::array<int, 4> waveCounts)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    auto tables = memory.getOrCreateChildWithName (wavetablesId, nullptr);
    // Values are stored unchecked; handleWavetable limits them to 1..4 before calling.
    tables.setProperty (bankCountId, bankCount, nullptr);

    for (int bank = 0; bank < 4; ++bank)
        tables.setProperty (waveCountId (bank), waveCounts[(size_t) bank], nullptr);

    saveStateLocked();
}

SimulatedUnit::WavetableStatus SimulatedUnit::getWavetableStatus() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    const auto tables = memory.getChildWithName (wavetablesId);
    WavetableStatus status;
    // A missing property converts to 0, so memory with no Wavetables child reports bank count 0.
    status.bankCount = (int) tables[bankCountId];

    for (int bank = 0; bank < 4; ++bank)
        status.waveCounts[(size_t) bank] = (int) tables[waveCountId (bank)];

    for (int slot = 0; slot < slots; ++slot)
    {
        // A slot counts as held only when every level is present. A slot missing its last level
        // stays clear in slotMask.
        bool held = true;

        for (int level = 0; level < levels && held; ++level)
            held = tables.hasProperty (tableId (UnitTransfer::tableIndex (slot, level)));

        if (held)
            status.slotMask |= 1 << slot;
    }

    // Complete needs a bank count above 0 and every slot the layout uses to be held.
    status.setComplete = status.bankCount > 0;

    for (int slot = 0; slot < slots; ++slot)
        if (UnitTransfer::inLayout (slot, status.bankCount, status.waveCounts) && (status.slotMask & (1 << slot)) == 0)
            status.setComplete = false;

    return status;
}

void SimulatedUnit::setControls (int x, int y, bool auxFlag)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    // Clamped to 16 bits because getControls sends each value as a high and a low byte.
    controlX = juce::jlimit (0, 0xFFFF, x);
    controlY = juce::jlimit (0, 0xFFFF, y);
    controlAux = auxFlag;
}

bool SimulatedUnit::isPreviewPlaying() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    return previewPlaying;
}

std::vector<SimulatedUnit::Bytes> SimulatedUnit::getPreviewTables() const
{
    std::lock_guard<std::recursive_mutex> l (lock);
    std::vector<Bytes> list;

    for (const auto& [position, data] : previewSlots)
    {
        juce::ignoreUnused (position);
        list.push_back (data);
    }

    return list;
}

void SimulatedUnit::losePreviewTables()
{
    std::lock_guard<std::recursive_mutex> l (lock);
    // Playback stops too, so a later previewOnOff with 1 is refused until a new list arrives.
    previewSlots.clear();
    previewPlaying = false;
}

void SimulatedUnit::setBadChunkChecksums (int count)
{
    std::lock_guard<std::recursive_mutex> l (lock);
    badChunkChecksums = count;
}

bool SimulatedUnit::handleWavetable (juce::uint8 command, const Bytes& payload, Reply& reply)
{
    // Returning false leaves the command unanswered, so other models stay silent.
    if (options.model != "zephra")
        return false;

    const Reply accept{ hvnsysex::status, hvnsysex::accepted, {} };
    const Reply refuse{ hvnsysex::status, refused, {} };
    const Reply tryAgain{ hvnsysex::status, hvnsysex::tryAgain, {} };

    switch (command)
    {
    case hvnsysex::putTable:
    case hvnsysex::putPreviewTable:
    {
        int index = 0;
        Bytes data;
        bool checksumOk = false;
        const int limit = command == hvnsysex::putTable ? tableCount : previewPositions;

        // Any malformed request or an index past the limit is refused; only a checksum mismatch
        // asks for a resend.
        if (!splitTableRequest (payload, index, data, checksumOk) || index >= limit)
            reply = refuse;
        else if (!checksumOk) // damaged on the way: worth sending again
            reply = tryAgain;
        else if (command == hvnsysex::putTable)
        {
            // Writes to forgetTable are acknowledged but not stored until forgetCount of them have
            // been dropped. With forgetCount 2, the first two writes are lost and the third is
            // kept.
            if (index == options.forgetTable && forgotten < options.forgetCount)
                ++forgotten;
            else
                setTable (index, data);

            reply = accept;
        }
        else
        {
            // Position 0 starts a new list, so leftovers from an earlier, longer list are gone.
            if (index == 0) // a new list begins
                previewSlots.clear();

            previewSlots[index] = std::move (data);
            reply = accept;
        }

        return true;
    }

    case hvnsysex::setBankLayout:
    {
        auto inRange = [] (juce::uint8 v) { return v >= 1 && v <= 4; };

        // Exactly five bytes, each 1..4: the bank count, then the four wave counts.
        if (payload.size() != 5 || !std::all_of (payload.begin(), payload.end(), inRange))
        {
            reply = refuse;
            return true;
        }

        setWavetableLayout (payload[0], { payload[1], payload[2], payload[3], payload[4] });
        reply = accept;
        return true;
    }

    case hvnsysex::getWavetableStatus:
    {
        const auto s = getWavetableStatus();
        // Nine bytes: format, bank count, slotMask high then low byte, complete flag, then the
        // four wave counts.
        reply = { hvnsysex::getWavetableStatus,
                  0,
                  { statusFormat, (juce::uint8) s.bankCount, (juce::uint8) (s.slotMask >> 8),
                    (juce::uint8) (s.slotMask & 0xFF), (juce::uint8) (s.setComplete ? 1 : 0),
                    (juce::uint8) s.waveCounts[0], (juce::uint8) s.waveCounts[1], (juce::uint8) s.waveCounts[2],
                    (juce::uint8) s.waveCounts[3] } };
        return true;
    }

    case hvnsysex::getTableChunk:
    {
        // The payload is a table index and a chunk number 0..7. A wrong size, a chunk past the
        // table, or a missing table all give an empty table and a refusal.
        const auto table = payload.size() == 2 && payload[1] < chunksPerTable ? getTable (payload[0]) : Bytes();

        if (table.empty())
        {
            reply = refuse;
            return true;
        }

        // Chunk n starts at n * 256; chunk 3 covers bytes 768..1023.
        const auto first = table.begin() + payload[1] * chunkBytes;
        const Bytes chunk (first, first + chunkBytes);
        auto crc = hvnsysex::crc32Words (chunk);

        // A positive count damages that many replies and then stops; a negative count damages
        // every reply. Flipping one bit is enough to make the checksum fail to match.
        if (badChunkChecksums != 0)
        {
            crc ^= 0x00000100;

            if (badChunkChecksums > 0)
                --badChunkChecksums;
        }

        // The reply echoes index and chunk number, then carries 256 bytes and a big-endian
        // checksum: 262 bytes.
        reply = { hvnsysex::getTableChunk, 0, { payload[0], payload[1] } };
        reply.payload.insert (reply.payload.end(), chunk.begin(), chunk.end());
        hvnsysex::appendBigEndian32 (reply.payload, crc);
        return true;
    }

    case hvnsysex::previewOnOff:
        if (payload.size() != 1 || payload[0] > 1)
        {
            reply = refuse;
        }
        else if (payload[0] == 0)
        {
            // Switching off also drops the preview tables.
            previewPlaying = false;
            previewSlots.clear();
            reply = accept;
        }
        else
        {
            // Switching on (or keeping alive) needs the tables; a unit that has lost them says no.
            previewPlaying = !previewSlots.empty();
            reply = previewPlaying ? accept : refuse;
        }

        return true;

    case hvnsysex::getControls:
    {
        const auto s = getWavetableStatus();
        // Bit 0 is set when any slot holds tables, bit 1 when the aux control is on.
        const auto flags = (juce::uint8) ((s.slotMask != 0 ? 1 : 0) | (controlAux ? 2 : 0));
        reply = { hvnsysex::getControls,
                  0,
                  { (juce::uint8) (controlX >> 8), (juce::uint8) (controlX & 0xFF), (juce::uint8) (controlY >> 8),
                    (juce::uint8) (controlY & 0xFF), (juce::uint8) s.bankCount, flags } };
        return true;
    }

    default:
        return false;
    }
}
