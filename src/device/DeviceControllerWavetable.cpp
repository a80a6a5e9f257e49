/*
 * Each start path takes the channel with wtBegin, sets op, queues requests with the reply command
 * each expects, and calls sendFirst; replies come back through handleWavetableReply and results
 * through the finish methods. The preview is kept as flags that wtBuildPreviewWork turns into
 * requests only when serviceChannel finds the channel free, so the keep-alive timer never
 * interrupts a request in flight. An upload or read asked for during a preview, a pending stop or
 * a background hold is parked in deferred, one at most, and the preview is ended first. The
 * controls watch polls on its own timer and backs off after failures.
 */
#include "device/DeviceController.h"
#include "device/SysEx.h"

// Wavetable transfer protocol on the request channel: upload, read, on-unit preview and the
// controls watch. The table bytes are opaque here; the slot model builds and reads them.

namespace
{
constexpr juce::uint8 statusRecordFormat = 3;
// Format byte, bank count, two slot-mask bytes, a complete flag and four wave counts.
constexpr size_t statusRecordSize = 9;
constexpr size_t controlsRecordSize = 6;
constexpr int tableBytes = 2048;
constexpr int chunkBytes = 256;
constexpr int chunksPerTable = tableBytes / chunkBytes;
// Slot and chunk bytes echoed from the request, the chunk data, then its four-byte checksum.
constexpr size_t chunkReplySize = 2 + chunkBytes + 4;
constexpr int maxSlots = 16; // the status record's slot mask has sixteen bits
// A chunk request's first byte is the slot times this, and a reply's first byte shifted right by
// three gives the slot back: slot 3 goes out as 24.
constexpr int levelsPerSlot = 8;
constexpr int previewKeepAliveMs = 500;
constexpr int controlsPollMs = 50;
constexpr int watchRetryDelayMs = 2000;

// Stored in previewSendKind so finishPreview knows which request a result belongs to.
enum PreviewSendKind
{
    tablesAndOn = 0,
    keepAlive = 1,
    previewOff = 2
};

// The checksum covers data only, not the index byte already in payload.
void appendChecksum (DeviceController::Bytes& payload, const DeviceController::Bytes& data)
{
    const auto crc = hvnsysex::crc32Words (data);
    payload.push_back ((juce::uint8) (crc >> 24));
    payload.push_back ((juce::uint8) (crc >> 16));
    payload.push_back ((juce::uint8) (crc >> 8));
    payload.push_back ((juce::uint8) crc);
}

// Index (or position) byte, the table bytes, then their word checksum, most significant first.
DeviceController::Bytes tablePayload (int index, const DeviceController::Bytes& data)
{
    DeviceController::Bytes payload;
    payload.reserve (data.size() + 5);
    payload.push_back ((juce::uint8) (index & 0xFF));
    payload.insert (payload.end(), data.begin(), data.end());
    appendChecksum (payload, data);
    return payload;
}

juce::uint32 readBigEndian32 (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

// The decoded payload of a request as it went out.
DeviceController::Bytes requestPayload (const juce::MidiMessage& request)
{
    const auto size = request.getSysExDataSize();

    // A message with nothing past the payload index yields an empty payload.
    if (size <= hvnsysex::payloadIndex)
        return {};

    return hvnsysex::unpackNibbles (request.getSysExData() + hvnsysex::payloadIndex,
                                    (size_t) (size - hvnsysex::payloadIndex));
}
} // namespace

void DeviceController::startWavetableUpload (std::vector<WavetableTable> tables, int bankCount,
                                             std::array<int, 4> waveCounts, ProgressCallback progress, UploadDone done)
{
    // The call stores itself as the single deferred request and re-enters this method when that
    // runs; a second request, or one during a firmware update, is answered busy at once.
    if (previewActive || stopPending || channelHeldBackground())
    {
        if (deferred == nullptr && fwState == 0)
        {
            deferred = [this, t = std::move (tables), bankCount, waveCounts, progress, done]() mutable
            { startWavetableUpload (std::move (t), bankCount, waveCounts, std::move (progress), std::move (done)); };

            if (previewActive)
                endPreviewForTransfer();

            // wtBuildPreviewWork takes the free channel first, so the preview-off request goes out
            // before the deferred call.
            serviceChannel();
        }
        else if (done)
        {
            done (WavetableResult::busy, WavetableInfo{});
        }

        return;
    }

    const auto result = wtBegin();

    if (result != WavetableResult::ok)
    {
        if (done)
            done (result, WavetableInfo{});
        return;
    }

    op = ChannelOp::upload;
    wtProgress = std::move (progress);
    uploadDone = std::move (done);

    for (const auto& table : tables)
        enqueue (hvnsysex::putTable, tablePayload (table.index, table.data), hvnsysex::status);

    // Bank count then the four wave counts, low byte each: 2 banks with counts 4, 4, 0, 0 give 2,
    // 4, 4, 0, 0.
    Bytes layout{ (juce::uint8) (bankCount & 0xFF) };

    for (auto count : waveCounts)
        layout.push_back ((juce::uint8) (count & 0xFF));

    enqueue (hvnsysex::setBankLayout, layout, hvnsysex::status);
    // The final status read refreshes wavetableInfo with what the unit now holds.
    enqueue (hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus);
    sendFirst();
}

void DeviceController::startWavetableRead (ProgressCallback progress, ReadDone done)
{
    if (previewActive || stopPending || channelHeldBackground())
    {
        if (deferred == nullptr && fwState == 0)
        {
            deferred = [this, progress, done]() mutable
            { startWavetableRead (std::move (progress), std::move (done)); };

            if (previewActive)
                endPreviewForTransfer();

            serviceChannel();
        }
        else if (done)
        {
            done (WavetableResult::busy, WavetableInfo{}, {});
        }

        return;
    }

    const auto result = wtBegin();

    if (result != WavetableResult::ok)
    {
        if (done)
            done (result, WavetableInfo{}, {});
        return;
    }

    op = ChannelOp::read;
    wtProgress = std::move (progress);
    readDone = std::move (done);
    // Only the status is queued; the chunk reads are added once its reply shows which slots hold
    // tables.
    enqueue (hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus);
    sendFirst();
}

// An upload or read is about to run while the unit plays a preview: the preview ends, and its
// off request goes out before the transfer.
void DeviceController::endPreviewForTransfer()
{
    // stopPending makes wtBuildPreviewWork send the off request; the preview is reported off
    // before the unit confirms.
    stopPending = true;
    previewKeepAlive.stopTimer();
    previewActive = previewConfirmed = tablesPending = keepAlivePending = false;

    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, WavetableResult::ok);
}

void DeviceController::setDevicePreview (std::vector<Bytes> tables)
{
    previewTables = std::move (tables);
    // Each call replaces the tables and marks them to be sent again.
    tablesPending = true;

    if (!previewActive)
    {
        previewActive = true;
        previewConfirmed = keepAlivePending = stopPending = false;
        // The timer only sets a flag; the keep-alive goes out when the channel is next free.
        previewKeepAlive.callback = [this]
        {
            keepAlivePending = true;
            serviceChannel();
        };
        previewKeepAlive.startTimer (previewKeepAliveMs);
    }

    serviceChannel();
}

void DeviceController::stopDevicePreview()
{
    if (previewActive)
    {
        stopPending = true;
        previewKeepAlive.stopTimer();
        previewActive = previewConfirmed = tablesPending = keepAlivePending = false;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::off, WavetableResult::ok);
    }

    serviceChannel();
}

// The preview could not be sent or was refused: it ends here, and the ports are let go unless
// something else still needs them.
void DeviceController::failPreview (WavetableResult result)
{
    previewKeepAlive.stopTimer();
    previewActive = previewConfirmed = tablesPending = keepAlivePending = false;

    if (!channelBusy && !watching && !stopPending)
        wtClosePorts();

    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, result);
}

void DeviceController::watchUnitControls (bool on)
{
    // Repeating the current state does nothing, so the timer is not restarted.
    if (on == watching)
        return;

    watching = on;

    if (on)
    {
        controlsPoll.callback = [this] { pollControls(); };
        controlsPoll.startTimer (controlsPollMs);
        return;
    }

    controlsPoll.stopTimer();

    if (!channelBusy && !previewActive && !stopPending)
        wtClosePorts();
}

void DeviceController::pollControls()
{
    if (!watching || channelBusy || fwState != 0)
        return;

    // Servicing first lets pending preview or deferred work take the channel ahead of the poll.
    serviceChannel();

    if (channelBusy || now() < nextWatchTime)
        return;

    if (wtBegin() != WavetableResult::ok)
    {
        nextWatchTime = now() + watchRetryDelayMs;
        return;
    }

    op = ChannelOp::watchControls;
    unitControls = {};
    enqueue (hvnsysex::getControls, {}, hvnsysex::getControls);
    sendFirst();
}

// Called by serviceChannel while the channel is free: start pending preview work (tables and
// preview-on, keep-alive, or preview-off) and return true when that took the channel or was
// handled otherwise; false lets the deferred request and the probe run.
bool DeviceController::wtBuildPreviewWork()
{
    int kind;

    // Pending tables win over a keep-alive; the off request goes only once the preview is no
    // longer active.
    if (previewActive && tablesPending)
        kind = tablesAndOn;
    else if (previewActive && keepAlivePending)
        kind = keepAlive;
    else if (!previewActive && stopPending)
        kind = previewOff;
    else
        return false;

    const auto result = wtBegin();

    if (result != WavetableResult::ok)
    {
        // A failed begin ends an active preview or drops the stop, then services the channel again
        // so other work can run; the flags are cleared first, so this kind is not retried there.
        if (previewActive)
            failPreview (result);
        else
            stopPending = false;

        serviceChannel();
        return true;
    }

    op = ChannelOp::preview;
    previewSendKind = kind;

    if (kind == tablesAndOn)
    {
        // Each table's index byte is its position in previewTables.
        for (size_t i = 0; i < previewTables.size(); ++i)
            enqueue (hvnsysex::putPreviewTable, tablePayload ((int) i, previewTables[i]), hvnsysex::status);

        enqueue (hvnsysex::previewOnOff, { 1 }, hvnsysex::status);
        // The preview-on request also serves as a keep-alive, so a pending one is dropped.
        tablesPending = keepAlivePending = false;
    }
    else if (kind == keepAlive)
    {
        enqueue (hvnsysex::previewOnOff, { 1 }, hvnsysex::status);
        keepAlivePending = false;
    }
    else
    {
        enqueue (hvnsysex::previewOnOff, { 0 }, hvnsysex::status);
        stopPending = false;
    }

    sendFirst();
    return true;
}

// An echoed answer to 0x71, 0x73 or 0x76 with its decoded payload: accepted advances the
// channel, invalid resends the request in flight.
DeviceController::PayloadVerdict DeviceController::handleWavetableReply (juce::uint8 command, const Bytes& payload)
{
    if (command == hvnsysex::getWavetableStatus)
    {
        if (payload.size() != statusRecordSize || payload[0] != statusRecordFormat)
            return PayloadVerdict::invalid;

        wavetableInfo.format = payload[0];
        wavetableInfo.bankCount = payload[1];
        wavetableInfo.slotMask = (payload[2] << 8) | payload[3];
        wavetableInfo.setComplete = payload[4] != 0;

        for (size_t bank = 0; bank < 4; ++bank)
            wavetableInfo.waveCounts[bank] = payload[5 + bank];

        // For a read, each slot whose mask bit is set and whose place in its bank (j % 4) is below
        // that bank's wave count gets chunksPerTable chunk requests, counted in totalRequests.
        // With one bank, mask 0x0003 and wave count 2, slots 0 and 1 give 16 requests with first
        // bytes 0 and 8.
        if (op == ChannelOp::read && wavetableInfo.bankCount != 0)
        {
            const int slots = juce::jmin (wavetableInfo.bankCount * 4, maxSlots);

            for (int j = 0; j < slots; ++j)
            {
                const bool held = (wavetableInfo.slotMask & (1 << j)) != 0;

                if (!held || j % 4 >= wavetableInfo.waveCounts[(size_t) (j / 4)])
                    continue;

                for (int chunk = 0; chunk < chunksPerTable; ++chunk)
                {
                    enqueue (hvnsysex::getTableChunk, { (juce::uint8) (j * levelsPerSlot), (juce::uint8) chunk },
                             hvnsysex::getTableChunk);
                    ++totalRequests;
                }
            }
        }

        return PayloadVerdict::accepted;
    }

    if (command == hvnsysex::getTableChunk)
    {
        if (payload.size() != chunkReplySize || queue.empty())
            return PayloadVerdict::invalid;

        // The reply must echo the slot and chunk bytes of the request at the front of the queue,
        // and its trailing big-endian word must equal the checksum of the chunk data.
        const auto asked = requestPayload (queue.front().request);

        if (asked.size() != 2 || payload[0] != asked[0] || payload[1] != asked[1])
            return PayloadVerdict::invalid;

        const auto* data = payload.data() + 2;

        if (readBigEndian32 (data + chunkBytes) != hvnsysex::crc32Words (data, (size_t) chunkBytes))
            return PayloadVerdict::invalid;

        // The table is zero-filled to full size on its first chunk and each chunk lands at chunk
        // times chunkBytes, so chunks may arrive in any order.
        auto& table = readTables[payload[0] >> 3];

        if (table.size() < (size_t) tableBytes)
            table.resize ((size_t) tableBytes, 0);

        std::copy (data, data + chunkBytes, table.begin() + (ptrdiff_t) (payload[1] * chunkBytes));
        return PayloadVerdict::accepted;
    }

    if (command == hvnsysex::getControls)
    {
        if (payload.size() != controlsRecordSize)
            return PayloadVerdict::invalid;

        // x and y are big-endian 16-bit values; the last byte holds hasTables in bit 0 and auxFlag
        // in bit 1.
        unitControls.x = (payload[0] << 8) | payload[1];
        unitControls.y = (payload[2] << 8) | payload[3];
        unitControls.bankCount = payload[4];
        unitControls.hasTables = (payload[5] & 1) != 0;
        unitControls.auxFlag = (payload[5] & 2) != 0;
        return PayloadVerdict::accepted;
    }

    return PayloadVerdict::invalid;
}

void DeviceController::finishPreview (WavetableResult result)
{
    // Results of the off request, or of sends finishing after the preview ended, change nothing.
    if (previewSendKind == previewOff || !previewActive)
        return;

    if (result != WavetableResult::ok)
    {
        // A unit that has lost the preview tables refuses the keep-alive: it gets them again.
        if (previewSendKind == keepAlive && result == WavetableResult::rejected)
            tablesPending = true;
        else
            failPreview (result);

        return;
    }

    // Playing is reported once, on the first accepted send.
    if (!previewConfirmed)
    {
        previewConfirmed = true;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::playing, WavetableResult::ok);
    }
}

void DeviceController::finishWatchControls (WavetableResult result)
{
    if (result != WavetableResult::ok)
    {
        nextWatchTime = now() + watchRetryDelayMs;
        return;
    }

    if (onUnitControls)
        onUnitControls (unitControls);
}

// A firmware update starts: the channel is already closed; the preview gives way.
void DeviceController::stopWavetableForFirmware()
{
    previewKeepAlive.stopTimer();
    // Clearing stopPending keeps the off request from going out during the update.
    stopPending = false;

    if (previewActive)
    {
        previewActive = previewConfirmed = tablesPending = keepAlivePending = false;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::off, WavetableResult::ok);
    }
}

// The controller goes while a preview plays or its stop is pending: switch the unit's preview off.
// Nobody is left to wait for the answer, so the request is sent once.
void DeviceController::sendPreviewOffOnDestruction()
{
    const auto out = state["outputIdentifier"].toString();
    const auto request = hvnsysex::buildRequest (hvnsysex::previewOnOff, { 0 });

    // The open channel output is reused when it is the selected unit's output; otherwise a port is
    // opened by identifier, but not during a firmware update.
    if (output != nullptr && channelOutput == out)
    {
        output->sendMessageNow (request);
        return;
    }

    if (fwState != 0)
        return;

    if (auto port = transport->openOutput (out))
        port->sendMessageNow (request);
}
