#include "device/WavetableProtocol.h"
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
constexpr size_t chunkReplySize = 2 + chunkBytes + 4;
constexpr int previewKeepAliveMs = 500;
constexpr int controlsPollMs = 50;
constexpr int watchRetryDelayMs = 2000;

// Index (or position) byte, the table bytes, then their word checksum, most significant first.
hvnlink::Bytes tablePayload (int index, const hvnlink::Bytes& data)
{
    hvnlink::Bytes payload;
    payload.reserve (data.size() + 5);
    payload.push_back ((juce::uint8) (index & 0xFF));
    payload.insert (payload.end(), data.begin(), data.end());
    hvnsysex::appendBigEndian32 (payload, hvnsysex::crc32Words (data));
    return payload;
}

// The decoded payload of a request as it went out.
hvnlink::Bytes requestPayload (const juce::MidiMessage& request)
{
    const auto size = request.getSysExDataSize();

    if (size <= hvnsysex::payloadIndex)
        return {};

    return hvnsysex::unpackNibbles (request.getSysExData() + hvnsysex::payloadIndex,
                                    (size_t) (size - hvnsysex::payloadIndex));
}
} // namespace

WavetableProtocol::WavetableProtocol (MidiTransport& t, RequestChannel& c, hvnlink::Clock cl,
                                      hvnlink::TickScheduler* ticks)
    : transport (t), channel (c), clock (std::move (cl))
{
    previewKeepAlive.setScheduler (ticks);
    controlsPoll.setScheduler (ticks);
    previewKeepAlive.callback = [this] { onKeepAliveTick(); };
    controlsPoll.callback = [this] { pollControls(); };
}

WavetableProtocol::~WavetableProtocol()
{
    previewKeepAlive.stopTimer();
    controlsPoll.stopTimer();
    previewKeepAlive.callback = nullptr;
    controlsPoll.callback = nullptr;
}

// An upload or read finds the channel held by a preview or other background work: it waits in
// the deferral (an active preview ends first), or is refused when the deferral is taken.
bool WavetableProtocol::deferTransfer (std::function<void()> request)
{
    if (!channel.defer (std::move (request)))
        return false;

    if (previewActive)
        endPreview();

    channel.service();
    return true;
}

RequestChannel::Handlers WavetableProtocol::transferHandlers()
{
    return { [this] (juce::uint8 command, const Bytes& payload) { return handleReply (command, payload); },
             [this] (float p)
             {
                 if (wtProgress)
                     wtProgress (p);
             },
             [this] (Result r) { finishTransfer (r); } };
}

void WavetableProtocol::startWavetableUpload (std::vector<WavetableTable> tables, int bankCount,
                                              std::array<int, 4> waveCounts, ProgressCallback progress, UploadDone done)
{
    if (previewActive || stopPending || channel.heldBackground())
    {
        auto retry = [this, t = std::move (tables), bankCount, waveCounts, progress, done]() mutable
        { startWavetableUpload (std::move (t), bankCount, waveCounts, std::move (progress), std::move (done)); };

        if (!deferTransfer (std::move (retry)) && done)
            done (Result::busy, WavetableInfo{});

        return;
    }

    const auto result = channel.wtBegin();

    if (result != Result::ok)
    {
        if (done)
            done (result, WavetableInfo{});
        return;
    }

    reading = false;
    wavetableInfo = {};
    readTables.clear();
    wtProgress = std::move (progress);
    uploadDone = std::move (done);

    for (const auto& table : tables)
        channel.enqueue (hvnsysex::putTable, tablePayload (table.index, table.data), hvnsysex::status);

    Bytes layout{ (juce::uint8) (bankCount & 0xFF) };

    for (auto count : waveCounts)
        layout.push_back ((juce::uint8) (count & 0xFF));

    channel.enqueue (hvnsysex::setBankLayout, layout, hvnsysex::status);
    channel.enqueue (hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus);
    channel.run (RequestChannel::Op::upload, transferHandlers());
}

void WavetableProtocol::startWavetableRead (ProgressCallback progress, ReadDone done)
{
    if (previewActive || stopPending || channel.heldBackground())
    {
        auto retry = [this, progress, done]() mutable { startWavetableRead (std::move (progress), std::move (done)); };

        if (!deferTransfer (std::move (retry)) && done)
            done (Result::busy, WavetableInfo{}, {});

        return;
    }

    const auto result = channel.wtBegin();

    if (result != Result::ok)
    {
        if (done)
            done (result, WavetableInfo{}, {});
        return;
    }

    reading = true;
    wavetableInfo = {};
    readTables.clear();
    wtProgress = std::move (progress);
    readDone = std::move (done);
    channel.enqueue (hvnsysex::getWavetableStatus, {}, hvnsysex::getWavetableStatus);
    channel.run (RequestChannel::Op::read, transferHandlers());
}

void WavetableProtocol::finishTransfer (Result result)
{
    auto upload = std::move (uploadDone);
    auto read = std::move (readDone);
    uploadDone = nullptr;
    readDone = nullptr;
    wtProgress = nullptr;
    auto tables = std::move (readTables);
    readTables.clear();

    if (reading)
    {
        if (read)
            read (result, wavetableInfo, std::move (tables));
    }
    else if (upload)
    {
        upload (result, wavetableInfo);
    }
}

void WavetableProtocol::clearPreview()
{
    previewKeepAlive.stopTimer();
    previewActive = previewConfirmed = tablesPending = keepAlivePending = false;
}

// The preview ends here; its off request goes out once the channel is free (before a waiting
// upload or read).
void WavetableProtocol::endPreview()
{
    stopPending = true;
    clearPreview();

    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, Result::ok);
}

void WavetableProtocol::setDevicePreview (std::vector<Bytes> tables)
{
    previewTables = std::move (tables);
    tablesPending = true;

    if (!previewActive)
    {
        previewActive = true;
        previewConfirmed = keepAlivePending = stopPending = false;
        previewKeepAlive.startTimer (previewKeepAliveMs);
    }

    channel.service();
}

void WavetableProtocol::onKeepAliveTick()
{
    keepAlivePending = true;
    channel.service();
}

void WavetableProtocol::stopDevicePreview()
{
    if (previewActive)
        endPreview();

    channel.service();
}

// The preview could not be sent or was refused: it ends here, and the ports are let go unless
// something else still needs them.
void WavetableProtocol::failPreview (Result result)
{
    clearPreview();
    channel.releasePortsIfIdle();

    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, result);
}

void WavetableProtocol::watchUnitControls (bool on)
{
    if (on == watching)
        return;

    watching = on;

    if (on)
    {
        controlsPoll.startTimer (controlsPollMs);
        return;
    }

    controlsPoll.stopTimer();

    // A running operation or a preview keeps its ports; a firmware update has ports of its own.
    channel.releasePortsIfIdle();
}

void WavetableProtocol::pollControls()
{
    if (!watching || channel.isBusy() || channel.isBlocked())
        return;

    channel.service();

    if (channel.isBusy() || now() < nextWatchTime)
        return;

    if (channel.wtBegin() != Result::ok)
    {
        nextWatchTime = now() + watchRetryDelayMs;
        return;
    }

    unitControls = {};
    channel.enqueue (hvnsysex::getControls, {}, hvnsysex::getControls);
    channel.run (RequestChannel::Op::watchControls,
                 { [this] (juce::uint8 command, const Bytes& payload) { return handleReply (command, payload); },
                   nullptr, [this] (Result r) { finishWatchControls (r); } });
}

bool WavetableProtocol::wtBuildPreviewWork()
{
    PreviewSend kind;

    if (previewActive && tablesPending)
        kind = PreviewSend::tablesAndOn;
    else if (previewActive && keepAlivePending)
        kind = PreviewSend::keepAlive;
    else if (!previewActive && stopPending)
        kind = PreviewSend::previewOff;
    else
        return false;

    const auto result = channel.wtBegin();

    if (result != Result::ok)
    {
        if (previewActive)
            failPreview (result);
        else
            stopPending = false;

        channel.service();
        return true;
    }

    previewSendKind = kind;

    if (kind == PreviewSend::tablesAndOn)
    {
        for (size_t i = 0; i < previewTables.size(); ++i)
            channel.enqueue (hvnsysex::putPreviewTable, tablePayload ((int) i, previewTables[i]), hvnsysex::status);

        channel.enqueue (hvnsysex::previewOnOff, { 1 }, hvnsysex::status);
        tablesPending = keepAlivePending = false;
    }
    else if (kind == PreviewSend::keepAlive)
    {
        channel.enqueue (hvnsysex::previewOnOff, { 1 }, hvnsysex::status);
        keepAlivePending = false;
    }
    else
    {
        channel.enqueue (hvnsysex::previewOnOff, { 0 }, hvnsysex::status);
        stopPending = false;
    }

    channel.run (RequestChannel::Op::preview, { nullptr, nullptr, [this] (Result r) { finishPreview (r); } });
    return true;
}

// An echoed answer to 0x71, 0x73 or 0x76 with its decoded payload: accepted advances the
// channel, invalid resends the request in flight.
RequestChannel::Verdict WavetableProtocol::handleReply (juce::uint8 command, const Bytes& payload)
{
    using Verdict = RequestChannel::Verdict;

    if (command == hvnsysex::getWavetableStatus)
    {
        if (payload.size() != statusRecordSize || payload[0] != statusRecordFormat)
            return Verdict::invalid;

        wavetableInfo.format = payload[0];
        wavetableInfo.bankCount = payload[1];
        wavetableInfo.slotMask = (payload[2] << 8) | payload[3];
        wavetableInfo.setComplete = payload[4] != 0;

        for (size_t bank = 0; bank < 4; ++bank)
            wavetableInfo.waveCounts[bank] = payload[5 + bank];

        // A read fetches level 0 of every slot the unit holds and plays; the other levels are built
        // from it again.
        if (channel.getOp() == RequestChannel::Op::read)
        {
            for (auto slot :
                 UnitTransfer::heldSlots (wavetableInfo.bankCount, wavetableInfo.slotMask, wavetableInfo.waveCounts))
                for (int chunk = 0; chunk < chunksPerTable; ++chunk)
                    channel.enqueue (hvnsysex::getTableChunk,
                                     { (juce::uint8) UnitTransfer::tableIndex (slot, 0), (juce::uint8) chunk },
                                     hvnsysex::getTableChunk);
        }

        return Verdict::accepted;
    }

    if (command == hvnsysex::getTableChunk)
    {
        const auto* front = channel.frontRequest();

        if (payload.size() != chunkReplySize || front == nullptr)
            return Verdict::invalid;

        const auto asked = requestPayload (*front);

        if (asked.size() != 2)
            return Verdict::invalid;

        // A late answer to a chunk asked for before (one that was sent more than once): it says
        // nothing about the request in flight.
        if (payload[0] != asked[0] || payload[1] != asked[1])
            return Verdict::stale;

        const auto* data = payload.data() + 2;

        if (hvnsysex::readBigEndian32 (data + chunkBytes) != hvnsysex::crc32Words (data, (size_t) chunkBytes))
            return Verdict::invalid;

        auto& table = readTables[UnitTransfer::slotOfTable (payload[0])];

        if (table.size() < (size_t) tableBytes)
            table.resize ((size_t) tableBytes, 0);

        std::copy (data, data + chunkBytes, table.begin() + (ptrdiff_t) (payload[1] * chunkBytes));
        return Verdict::accepted;
    }

    if (command == hvnsysex::getControls)
    {
        if (payload.size() != controlsRecordSize)
            return Verdict::invalid;

        unitControls.x = (payload[0] << 8) | payload[1];
        unitControls.y = (payload[2] << 8) | payload[3];
        unitControls.bankCount = payload[4];
        unitControls.hasTables = (payload[5] & 1) != 0;
        unitControls.auxFlag = (payload[5] & 2) != 0;
        return Verdict::accepted;
    }

    return Verdict::invalid;
}

void WavetableProtocol::finishPreview (Result result)
{
    if (previewSendKind == PreviewSend::previewOff || !previewActive)
        return;

    if (result != Result::ok)
    {
        // A unit that has lost the preview tables refuses the keep-alive: it gets them again.
        if (previewSendKind == PreviewSend::keepAlive && result == Result::rejected)
            tablesPending = true;
        else
            failPreview (result);

        return;
    }

    if (!previewConfirmed)
    {
        previewConfirmed = true;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::playing, Result::ok);
    }
}

void WavetableProtocol::finishWatchControls (Result result)
{
    if (result != Result::ok)
    {
        nextWatchTime = now() + watchRetryDelayMs;
        return;
    }

    if (onUnitControls)
        onUnitControls (unitControls);
}

void WavetableProtocol::stopWavetableForFirmware()
{
    stopPending = false;

    if (previewActive)
    {
        clearPreview();

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::off, Result::ok);
    }

    previewKeepAlive.stopTimer();
}

// Nobody is left to wait for the answer, so the request is sent once.
void WavetableProtocol::sendPreviewOffOnDestruction (const juce::String& outputIdentifier)
{
    const auto request = hvnsysex::buildRequest (hvnsysex::previewOnOff, { 0 });

    if (channel.sendOnOpenOutput (outputIdentifier, request))
        return;

    if (channel.isBlocked())
        return;

    if (auto port = transport.openOutput (outputIdentifier))
        port->sendMessageNow (request);
}
