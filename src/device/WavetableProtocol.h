#pragma once

#include "device/LinkTypes.h"
#include "device/MidiTransport.h"
#include "device/RequestChannel.h"

#include <array>
#include <map>
#include <vector>

// The wavetable transfer protocol on the request channel: upload, read, on-unit preview (tables,
// keep-alive, off) and the controls watch. The table bytes are opaque here; the slot model builds
// and reads them.
class WavetableProtocol
{
public:
    using Bytes = hvnlink::Bytes;
    using Result = hvnlink::LinkResult;

    enum class PreviewStatus
    {
        off = 0,
        playing = 1
    };

    struct WavetableTable
    {
        int index = 0; // sent as its low byte
        Bytes data;
    };

    struct WavetableInfo
    {
        int format = 0;
        int bankCount = 0;
        int slotMask = 0;
        bool setComplete = false;
        std::array<int, 4> waveCounts{};
    };

    struct UnitControls
    {
        int x = 0; // fraction of 4096
        int y = 0;
        int bankCount = 0;
        bool hasTables = false;
        bool auxFlag = false;
    };

    using ProgressCallback = std::function<void (float)>;
    using UploadDone = std::function<void (Result, WavetableInfo)>;
    using ReadDone = std::function<void (Result, WavetableInfo, std::map<int, Bytes>)>;

    WavetableProtocol (MidiTransport& transport, RequestChannel& channel, hvnlink::Clock clock,
                       hvnlink::TickScheduler* ticks = nullptr);
    ~WavetableProtocol();

    std::function<void (PreviewStatus, Result)> onPreviewStatus;
    std::function<void (UnitControls)> onUnitControls;

    void startWavetableUpload (std::vector<WavetableTable> tables, int bankCount, std::array<int, 4> waveCounts,
                               ProgressCallback progress, UploadDone done);
    void startWavetableRead (ProgressCallback progress, ReadDone done);
    void setDevicePreview (std::vector<Bytes> tables);
    void stopDevicePreview();
    void watchUnitControls (bool on);

    // A preview plays or its off request still has to go out.
    bool previewHeld() const { return previewActive || stopPending; }
    bool isWatching() const { return watching; }

    // Called by the channel while it is free: starts pending preview work (tables and preview-on,
    // keep-alive, or preview-off) and returns true when that took the channel or was handled
    // otherwise; false lets the deferred request and the probe run.
    bool wtBuildPreviewWork();

    // A firmware update starts: the channel is already closed; the preview gives way.
    void stopWavetableForFirmware();
    // The owner goes while a preview plays or its stop is pending: switch the unit's preview off.
    void sendPreviewOffOnDestruction (const juce::String& outputIdentifier);

    // The ticks: preview keep-alive (500 ms) and controls poll (50 ms).
    void onKeepAliveTick();
    void pollControls();

private:
    enum class PreviewSend
    {
        tablesAndOn,
        keepAlive,
        previewOff
    };

    bool deferTransfer (std::function<void()> request);
    RequestChannel::Verdict handleReply (juce::uint8 command, const Bytes& payload);
    void finishTransfer (Result result);
    void finishPreview (Result result);
    void finishWatchControls (Result result);
    void endPreview();
    void failPreview (Result result);
    void clearPreview();
    RequestChannel::Handlers transferHandlers();
    juce::int64 now() const { return clock(); }

    MidiTransport& transport;
    RequestChannel& channel;
    hvnlink::Clock clock;

    bool reading = false;
    WavetableInfo wavetableInfo;
    std::map<int, Bytes> readTables;
    UnitControls unitControls;
    ProgressCallback wtProgress;
    UploadDone uploadDone;
    ReadDone readDone;
    std::vector<Bytes> previewTables;
    bool previewActive = false;
    bool previewConfirmed = false;
    bool tablesPending = false;
    bool keepAlivePending = false;
    bool stopPending = false;
    PreviewSend previewSendKind = PreviewSend::tablesAndOn;
    hvnlink::CallbackTimer previewKeepAlive;
    bool watching = false;
    juce::int64 nextWatchTime = 0;
    hvnlink::CallbackTimer controlsPoll;

    JUCE_DECLARE_NON_COPYABLE (WavetableProtocol)
};
