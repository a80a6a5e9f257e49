/*
 * Builds the request lists for the wavetable exchanges and decodes their replies, on the
 * LinkOperation interface the request channel drives. That interface calls start for the first
 * requests, onReply for each reply (which may queue more requests) and onAnswered as answers
 * arrive. finish then hands the result and collected data to the caller's callback. Upload, read
 * and preview share tablePayload for sending tables, and upload and read share readStatus for the
 * 9-byte status record.
 */
#include "device/WavetableOperations.h"
#include "device/SysEx.h"
#include "device/UnitTransfer.h"

namespace
{
constexpr juce::uint8 statusRecordFormat = 3;
constexpr size_t statusRecordSize = 9;
constexpr size_t controlsRecordSize = 6;
constexpr int tableBytes = 2048;
constexpr int chunkBytes = 256;
constexpr int chunksPerTable = tableBytes / chunkBytes;
// A chunk reply is the echoed table index and chunk number, the 256 data bytes and a 4-byte
// checksum: 262 bytes.
constexpr size_t chunkReplySize = 2 + chunkBytes + 4;

using Request = LinkOperation::Request;
using Verdict = LinkOperation::Verdict;

// Index (or position) byte, the table bytes, then their word checksum, most significant first.
hvnlink::Bytes tablePayload (int index, const hvnlink::Bytes& data)
{
    hvnlink::Bytes payload;
    payload.reserve (data.size() + 5);
    // Only the low byte of the index is sent.
    payload.push_back ((juce::uint8) (index & 0xFF));
    payload.insert (payload.end(), data.begin(), data.end());
    hvnsysex::appendBigEndian32 (payload, hvnsysex::crc32Words (data));
    return payload;
}

Verdict readStatus (const hvnlink::Bytes& payload, WavetableProtocol::WavetableInfo& info)
{
    if (payload.size() != statusRecordSize || payload[0] != statusRecordFormat)
        return Verdict::invalid;

    info.format = payload[0];
    info.bankCount = payload[1];
    // The slot mask is two bytes, high byte first. Waves per bank follow in bytes 5 to 8.
    info.slotMask = (payload[2] << 8) | payload[3];
    info.setComplete = payload[4] != 0;

    for (size_t bank = 0; bank < 4; ++bank)
        info.waveCounts[bank] = payload[5 + bank];

    return Verdict::accepted;
}
} // namespace

//==============================================================================
UploadOperation::UploadOperation (std::vector<WavetableProtocol::WavetableTable> t, int banks,
                                  std::array<int, 4> counts, WavetableProtocol::ProgressCallback p,
                                  WavetableProtocol::UploadDone d)
    : tables (std::move (t)), bankCount (banks), waveCounts (counts), progress (std::move (p)), done (std::move (d))
{
}

// Requests go in this order: one putTable per table in list order, then the bank layout, then a
// status request. onAnswered relies on that order.
std::vector<Request> UploadOperation::start()
{
    std::vector<Request> requests;
    requests.reserve (tables.size() + 2);

    for (const auto& table : tables)
        requests.push_back ({ hvnsysex::putTable, tablePayload (table.index, table.data), hvnsysex::status });

    // The layout is the bank count followed by the four wave counts, one byte each.
    Bytes layout{ (juce::uint8) (bankCount & 0xFF) };

    for (auto count : waveCounts)
        layout.push_back ((juce::uint8) (count & 0xFF));

    requests.push_back ({ hvnsysex::setBankLayout, layout, hvnsysex::status });
    requests.push_back ({ hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus });
    return requests;
}

// Every reply, whatever it answers, must parse as a status record, and each one parsed overwrites
// info, so the last status request's reply is what finish reports.
Verdict UploadOperation::onReply (const Request&, const Bytes& payload, std::vector<Request>&)
{
    return readStatus (payload, info);
}

// answered counts from 1. Answers beyond the table count belong to the layout and status requests
// and acknowledge no table.
void UploadOperation::onAnswered (const Request&, int answered, int total)
{
    // The tables go first, in order: the n-th answer acknowledges the n-th table.
    if (answered <= (int) tables.size())
        info.acknowledgedTables.push_back (tables[(size_t) (answered - 1)].index);

    // Progress is the fraction of answers so far: 3 of 10 gives 0.3.
    if (progress)
        progress ((float) answered / (float) total);
}

void UploadOperation::finish (Result result)
{
    // The status record is handed over even on failure, with the tables acknowledged so far.
    if (done)
        done (result, info);
}

//==============================================================================
ReadOperation::ReadOperation (WavetableProtocol::ProgressCallback p, WavetableProtocol::ReadDone d)
    : progress (std::move (p)), done (std::move (d))
{
}

// The read starts from the status record, which decides which tables to fetch.
std::vector<Request> ReadOperation::start()
{
    return { { hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus } };
}

Verdict ReadOperation::onReply (const Request& request, const Bytes& payload, std::vector<Request>& more)
{
    if (request.command == hvnsysex::getWavetableStatus)
    {
        const auto verdict = readStatus (payload, info);

        // Level 0 of every slot the unit holds and plays; the other levels are built from it again.
        if (verdict == Verdict::accepted)
            for (auto slot : UnitTransfer::heldSlots (info.bankCount, info.slotMask, info.waveCounts))
                for (int chunk = 0; chunk < chunksPerTable; ++chunk)
                    more.push_back ({ hvnsysex::getTableChunk,
                                      { (juce::uint8) UnitTransfer::tableIndex (slot, 0), (juce::uint8) chunk },
                                      hvnsysex::getTableChunk });

        return verdict;
    }

    // The request's payload must be the two bytes index and chunk.
    if (payload.size() != chunkReplySize || request.payload.size() != 2)
        return Verdict::invalid;

    // A late answer to a chunk asked for before (one that was sent more than once): it says nothing
    // about the request in flight.
    if (payload[0] != request.payload[0] || payload[1] != request.payload[1])
        return Verdict::stale;

    const auto* data = payload.data() + 2;

    // The checksum covers the 256 data bytes and is read high byte first.
    if (hvnsysex::readBigEndian32 (data + chunkBytes) != hvnsysex::crc32Words (data, (size_t) chunkBytes))
        return Verdict::invalid;

    // Chunks are filed under the slot of the table index they echo.
    auto& table = tables[UnitTransfer::slotOfTable (payload[0])];

    // The first chunk of a slot sizes its entry to 2048 zero bytes, so chunks can land in any
    // order.
    if (table.size() < (size_t) tableBytes)
        table.resize ((size_t) tableBytes, 0);

    // Chunk 3 fills bytes 768 to 1023.
    std::copy (data, data + chunkBytes, table.begin() + (ptrdiff_t) (payload[1] * chunkBytes));
    return Verdict::accepted;
}

void ReadOperation::onAnswered (const Request&, int answered, int total)
{
    if (progress)
        progress ((float) answered / (float) total);
}

void ReadOperation::finish (Result result)
{
    // The collected tables are moved into the callback, so this operation keeps none after
    // finishing.
    if (done)
        done (result, info, std::move (tables));
}

//==============================================================================
std::vector<Request> PreviewOperation::start()
{
    using Step = WavetableProtocol::PreviewStep;
    std::vector<Request> requests;

    // Only this step sends the preview tables, each tagged with its position in the list rather
    // than a table index.
    if (step == Step::tablesAndOn)
        for (size_t i = 0; i < tables.size(); ++i)
            requests.push_back ({ hvnsysex::putPreviewTable, tablePayload ((int) i, tables[i]), hvnsysex::status });

    // The switch byte is 0 for previewOff and 1 for any other step.
    requests.push_back (
        { hvnsysex::previewOnOff, { (juce::uint8) (step == Step::previewOff ? 0 : 1) }, hvnsysex::status });
    return requests;
}

//==============================================================================
std::vector<Request> WatchControlsOperation::start()
{
    return { { hvnsysex::getControls, {}, hvnsysex::getControls } };
}

Verdict WatchControlsOperation::onReply (const Request&, const Bytes& payload, std::vector<Request>&)
{
    // The controls record is 6 bytes: x and y as 16-bit values, high byte first, then the bank
    // count and a flags byte.
    if (payload.size() != controlsRecordSize)
        return Verdict::invalid;

    controls.x = (payload[0] << 8) | payload[1];
    controls.y = (payload[2] << 8) | payload[3];
    controls.bankCount = payload[4];
    // Bit 0 of the flags byte sets hasTables and bit 1 sets auxFlag.
    controls.hasTables = (payload[5] & 1) != 0;
    controls.auxFlag = (payload[5] & 2) != 0;
    return Verdict::accepted;
}
