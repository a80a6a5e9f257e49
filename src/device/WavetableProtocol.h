#pragma once

#include "device/LinkTypes.h"
#include "device/MidiTransport.h"
#include "device/RequestChannel.h"

#include <array>
#include <map>
#include <vector>

// The wavetable side of the link: upload, read, on-unit preview (tables, keep-alive, off) and the
// controls watch, each run as an operation on the request channel (WavetableOperations.h). This class
// keeps what lasts beyond one operation: the preview that plays and its keep-alive, and the watch.
// The table bytes are opaque here; the slot model builds and reads them.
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
        // An upload's tables the unit acknowledged, in the order they were sent (also after a
        // failure); empty for a read.
        std::vector<int> acknowledgedTables;
    };

    struct UnitControls
    {
        int x = 0; // fraction of 4096
        int y = 0;
        int bankCount = 0;
        bool hasTables = false;
        bool auxFlag = false;
    };

    // What a preview step sends: the tables and preview-on, a keep-alive, or preview-off.
    enum class PreviewStep
    {
        tablesAndOn,
        keepAlive,
        previewOff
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

    // A firmware update starts: the channel is already blocked; the preview gives way.
    void stopForFirmware();
    // The owner goes while a preview plays or its stop is pending: switch the unit's preview off.
    void sendPreviewOffOnDestruction (const juce::String& outputIdentifier);

    // The ticks: preview keep-alive (500 ms) and controls poll (50 ms).
    void onKeepAliveTick();
    void pollControls();

    // For the preview and watch operations: the preview step due now (false when none), taken
    // with its tables; and what came of a step or a look at the controls.
    bool takePreviewStep (PreviewStep& step, std::vector<Bytes>& tables);
    void previewStepDone (PreviewStep step, Result result);
    void controlsRead (Result result, const UnitControls& controls);

private:
    // An upload or read: an active preview ends first (its off request goes out before it).
    void submitTransfer (std::unique_ptr<LinkOperation> operation);
    void queuePreviewStep();
    void endPreview();
    void failPreview (Result result);
    void clearPreview();
    void holdPorts();
    juce::int64 now() const { return clock(); }

    MidiTransport& transport;
    RequestChannel& channel;
    hvnlink::Clock clock;

    std::vector<Bytes> previewTables;
    bool previewActive = false;
    bool previewConfirmed = false;
    bool tablesPending = false;
    bool keepAlivePending = false;
    bool stopPending = false;
    hvnlink::CallbackTimer previewKeepAlive;
    bool watching = false;
    juce::int64 nextWatchTime = 0;
    hvnlink::CallbackTimer controlsPoll;

    JUCE_DECLARE_NON_COPYABLE (WavetableProtocol)
};
