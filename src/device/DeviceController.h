#pragma once

#include "device/ConfigParams.h"
#include "device/DeviceDefinition.h"
#include "device/MidiTransport.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SysExAckReceiver;

// The one object through which the program talks to the units: it finds the
// plugged units, publishes them in the DeviceState tree and runs every exchange with a unit.
// Everything here runs on the message thread; callbacks are invoked on the message thread.
class DeviceController : private juce::Timer
{
public:
    using Bytes = std::vector<juce::uint8>;

    // Milliseconds; deadlines are values of this counter. Injectable so tests can jump in time.
    using Clock = std::function<juce::int64()>;
    static juce::int64 defaultClock();

    enum class WavetableResult
    {
        ok = 0,
        notConnected = 1,
        updateMode = 2,
        busy = 3,
        outputFailed = 4,
        inputFailed = 5,
        noValidReply = 6,
        rejected = 7
    };

    enum class FirmwareResult
    {
        success = 0,
        notConnected = 1,
        busy = 2,
        invalidFile = 3,
        wrongModel = 4,
        outputFailed = 5,
        ackInputFailed = 6,
        noUpdateMode = 7,
        eraseFailed = 8,
        badBlock = 9,
        verifyFailed = 10,
        flashedNoReturn = 11
    };

    enum class FirmwarePhase
    {
        rebooting = 0,
        erasing = 1,
        uploading = 2,
        verifying = 3,
        restarting = 4
    };

    enum class PreviewStatus
    {
        off = 0,
        playing = 1
    };

    // firmwareStatus values of the DeviceState tree.
    enum FirmwareStatus
    {
        unprobed = 0,
        identified = 1,
        noAnswer = 2
    };

    // A Timer that calls its callback, when set, on every tick.
    class CallbackTimer : public juce::Timer
    {
    public:
        std::function<void()> callback;
        void timerCallback() override
        {
            if (callback)
                callback();
        }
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

    using ConfigDone = std::function<void (WavetableResult, UserConfigParams, bool calibrating)>;
    using QuorinConfigDone = std::function<void (WavetableResult, QuorinConfigParams)>;
    using ProgressCallback = std::function<void (float)>;
    using FirmwareDone = std::function<void (FirmwareResult)>;
    using FirmwarePhaseCallback = std::function<void (FirmwarePhase)>;
    using UploadDone = std::function<void (WavetableResult, WavetableInfo)>;
    using ReadDone = std::function<void (WavetableResult, WavetableInfo, std::map<int, Bytes>)>;

    // Uses makeDefaultTransport(): simulated units when HVN_SIMULATED_UNITS is set, ALSA otherwise.
    DeviceController();
    explicit DeviceController (std::shared_ptr<MidiTransport> transport, Clock clock = {});
    ~DeviceController() override;

    // Registry and selection
    void startWatching();
    void selectModel (const DeviceDefinition& definition);
    void selectUnit (const juce::String& inputIdentifier);
    void leaveModel();
    bool isBusy() const;
    // The selected unit's input identifier; kept while that unit is unplugged, empty when none was chosen.
    const juce::String& getSelectedInput() const { return selectedInput; }

    juce::ValueTree& getDeviceState() { return state; }
    const juce::ValueTree& getDeviceState() const { return state; }
    const std::vector<DeviceDefinition>& getDefinitions() const { return definitions; }
    std::vector<UnitEntry> getUnits() const;

    // What the firmware-version probe learnt about a plugged unit, selected or not: a FirmwareStatus
    // and the version it reported (unprobed when it wasn't probed on its current port name).
    struct UnitFirmware
    {
        int status = unprobed;
        juce::String version;
    };

    UnitFirmware getUnitFirmware (const juce::String& inputIdentifier) const;
    const DeviceDefinition* findDefinition (const juce::String& definitionId) const;

    // Settings
    void startConfigRead (ConfigDone done);
    void startConfigWrite (UserConfigParams params, ConfigDone done);
    void startUlmiraConfigRead (ConfigDone done);
    void startUlmiraConfigWrite (UserConfigParams params, ConfigDone done);
    void startQuorinConfigRead (QuorinConfigDone done);
    void startQuorinConfigWrite (QuorinConfigParams params, QuorinConfigDone done);

    // Firmware update
    void startFirmwareUpdate (juce::File firmwareFile, ProgressCallback progress, FirmwareDone done,
                              FirmwarePhaseCallback phase);

    // Wavetables, preview and controls
    void startWavetableUpload (std::vector<WavetableTable> tables, int bankCount, std::array<int, 4> waveCounts,
                               ProgressCallback progress, UploadDone done);
    void startWavetableRead (ProgressCallback progress, ReadDone done);
    void setDevicePreview (std::vector<Bytes> tables);
    void stopDevicePreview();
    void watchUnitControls (bool on);

    std::function<void (PreviewStatus, WavetableResult)> onPreviewStatus;
    std::function<void (UnitControls)> onUnitControls;

    // One watch-loop step at once (scan, auto-select, probe), for the CLI and tests.
    void pollNow();
    bool isFirmwareUpdateRunning() const { return fwState != 0; }

    static const char* toString (WavetableResult result);
    static const char* toString (FirmwareResult result);
    static const char* toString (FirmwarePhase phase);
    static const char* toString (PreviewStatus status);

private:
    enum class ChannelOp
    {
        upload = 0,
        read = 1,
        preview = 2,
        watchControls = 3,
        settings = 4,
        probe = 6
    };

    struct QueuedRequest
    {
        juce::MidiMessage request;
        juce::uint8 expectedReply = 0;
    };

    struct ProbeCacheEntry
    {
        juce::String deviceName;
        int status = unprobed;
        juce::String version;
    };

    enum class PayloadVerdict
    {
        accepted,
        invalid
    };

    void timerCallback() override;

    // Registry (DeviceControllerRegistry.cpp)
    std::vector<UnitEntry> listPorts() const;
    void scanPorts();
    void assignSlots (std::vector<UnitEntry>& units);
    void synchroniseTree (const std::vector<UnitEntry>& units);
    void refreshSelected();
    void autoSelect();
    void probeFirmware();
    void finishProbe (WavetableResult result);
    PayloadVerdict handleProbeReply (const Bytes& payload);
    bool selectionLocked() const;
    juce::ValueTree findUnitChild (const juce::String& inputIdentifier) const;

    // Request channel (DeviceControllerChannel.cpp)
    bool isForegroundOp() const;
    bool channelHeldForeground() const;
    bool channelHeldBackground() const;
    WavetableResult wtBegin();
    void wtClosePorts();
    void enqueue (juce::uint8 command, const Bytes& payload, juce::uint8 expectedReply);
    void sendFirst();
    void sendFront();
    void resend();
    void advance();
    void handleChannelReply (const Bytes& reply);
    void finishOperation (WavetableResult result);
    void serviceChannel();
    void onChannelTick();
    void abortChannelForFirmware();
    static void disposeReceiverAsync (std::unique_ptr<SysExAckReceiver> receiver);
    bool openOutput (const juce::String& identifier);
    void closeOutput();

    // Settings (DeviceControllerSettings.cpp)
    enum SettingsKind
    {
        zephraSettings = 0,
        ulmiraSettings = 1,
        quorinSettings = 2
    };

    bool openSettingsChannel (std::function<void()> repeat, const std::function<void (WavetableResult)>& refuse);
    void beginSettings (int kind);
    PayloadVerdict handleSettingsReply (const Bytes& payload);
    void finishSettings (WavetableResult result);

    // Firmware update (DeviceControllerFirmware.cpp)
    void endFirmware (FirmwareResult result);
    bool fwSendEnterUpdateMode (const juce::String& outputIdentifier);
    void fwSendWithoutAnswer (const juce::String& outputIdentifier, juce::uint8 command);
    void fwPhaseChanged (FirmwarePhase phase);
    void fwResolveBootloaderAndErase();
    void fwDisposeAckReceiverAsync();
    void fwHandleAck (int status);
    void fwSendNext();
    void fwRestart();
    void fwOnTick();
    bool fwIsOurUpdatePort (const UnitEntry& unit) const;
    bool fwIsOurNormalPort (const UnitEntry& unit) const;
    static bool fwIsBlock (const juce::MidiMessage& message);
    static bool fwIsVerify (const juce::MidiMessage& message);

    // Wavetable side (DeviceControllerWavetable.cpp): hooks the channel calls.
    bool wtBuildPreviewWork(); // true when preview work was started or failed and handled
    PayloadVerdict handleWavetableReply (juce::uint8 command, const Bytes& payload);
    void finishPreview (WavetableResult result);
    void finishWatchControls (WavetableResult result);
    void stopWavetableForFirmware();
    void sendPreviewOffOnDestruction();
    void endPreviewForTransfer();
    void failPreview (WavetableResult result);
    void pollControls();

    juce::int64 now() const { return clock(); }

    std::shared_ptr<MidiTransport> transport;
    Clock clock;

    std::vector<DeviceDefinition> definitions;
    juce::ValueTree state{ "DeviceState" };

    // Selection and cache
    juce::String wantedModel;
    juce::String selectedInput;
    bool selectionMade = false;
    std::map<juce::String, juce::String> lastUnitByModel;
    std::map<juce::String, std::map<juce::String, int>> slotTable;
    std::map<juce::String, ProbeCacheEntry> probeCache;
    juce::int64 nextProbeTime = 0;
    juce::String probeInput, probeDeviceName, probedVersion;

    // The one output slot, shared by the request channel and the firmware update.
    std::unique_ptr<MidiOutputPort> output;

    // Request channel
    bool channelBusy = false;
    ChannelOp op = ChannelOp::probe;
    bool awaitingReply = false;
    int retries = 0;
    juce::int64 replyDeadline = 0;
    std::deque<QueuedRequest> queue;
    int totalRequests = 0;
    int doneRequests = 0;
    std::unique_ptr<SysExAckReceiver> channelReceiver;
    juce::String channelInput, channelOutput;
    CallbackTimer channelTick;
    std::function<void()> deferred;

    // Settings operation
    int settingsKind = 0;
    UserConfigParams gatheredUser;
    bool gatheredCalibrating = false;
    QuorinConfigParams gatheredQuorin;
    ConfigDone settingsDone;
    QuorinConfigDone quorinSettingsDone;

    // Wavetable operations, preview and controls watch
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
    int previewSendKind = 0;
    CallbackTimer previewKeepAlive;
    bool watching = false;
    juce::int64 nextWatchTime = 0;
    CallbackTimer controlsPoll;

    // Firmware update
    int fwState = 0;
    juce::String fwModel;
    juce::String normalInput, normalOutput, updateInput, updateOutput, reselectInput;
    // Ports of other units of the same model listed at the start, so that neither a unit that already
    // waited in update mode nor one that never left normal mode is taken for the unit being updated.
    juce::StringArray fwOtherNormalInputs, fwOtherUpdateInputs;
    std::vector<juce::MidiMessage> fwMessages;
    int nextMessage = 0;
    int dataBlockCount = 0;
    int blocksAcked = 0;
    int blockRetries = 0;
    bool awaitingAck = false;
    juce::int64 lastCommandTime = 0;
    int commandRepeats = 0;
    juce::int64 fwDeadline = 0;
    CallbackTimer fwTick;
    std::unique_ptr<SysExAckReceiver> fwReceiver;
    ProgressCallback fwProgress;
    FirmwareDone fwDone;
    FirmwarePhaseCallback fwPhase;

    friend struct DeviceControllerTestAccess; // the device tests drive the channel directly

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceController)
};
