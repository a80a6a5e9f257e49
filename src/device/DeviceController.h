#pragma once

#include "device/ConfigParams.h"
#include "device/DeviceDefinition.h"
#include "device/FirmwareUpdater.h"
#include "device/LinkTypes.h"
#include "device/MidiTransport.h"
#include "device/RequestChannel.h"
#include "device/SettingsCodec.h"
#include "device/UnitRegistry.h"
#include "device/WavetableProtocol.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The one object through which the program talks to the units. It owns the parts of the device
// link and is what pages and the command line call: the unit registry (UnitRegistry, which also
// runs the firmware-version probe), the request channel (RequestChannel), which runs one operation at
// a time (the settings operations here, with the models' SettingsCodec; the wavetable ones of
// WavetableProtocol), and the firmware update (FirmwareUpdater), which takes the unit on its own and
// blocks the channel while it runs.
// Everything here runs on the message thread; callbacks are invoked on the message thread.
class DeviceController
{
public:
    using Bytes = hvnlink::Bytes;
    using Clock = hvnlink::Clock;
    static juce::int64 defaultClock();

    using LinkResult = hvnlink::LinkResult;
    using FirmwareResult = hvnlink::FirmwareResult;
    using FirmwarePhase = hvnlink::FirmwarePhase;
    using PreviewStatus = WavetableProtocol::PreviewStatus;
    // What the firmware-version probe learnt of a unit (the DeviceState tree's firmwareStatus).
    using FirmwareStatus = ::FirmwareStatus;

    using CallbackTimer = hvnlink::CallbackTimer;
    using WavetableTable = WavetableProtocol::WavetableTable;
    using WavetableInfo = WavetableProtocol::WavetableInfo;
    using UnitControls = WavetableProtocol::UnitControls;

    using ConfigDone = std::function<void (LinkResult, UserConfigParams, bool calibrating)>;
    using QuorinConfigDone = std::function<void (LinkResult, QuorinConfigParams)>;
    using SettingsDone = std::function<void (LinkResult, SettingsRecord)>;
    using ProgressCallback = std::function<void (float)>;
    using FirmwareDone = std::function<void (FirmwareResult)>;
    using FirmwarePhaseCallback = std::function<void (FirmwarePhase)>;
    using UploadDone = WavetableProtocol::UploadDone;
    using ReadDone = WavetableProtocol::ReadDone;

    // The transport is chosen by the program's entry point: ALSA, or simulated units.
    // Ticks run on juce::Timers unless a scheduler is given; tests give one that their clock drives.
    explicit DeviceController (std::shared_ptr<MidiTransport> transport, Clock clock = {},
                               hvnlink::TickScheduler* ticks = nullptr);
    ~DeviceController();

    // Registry and selection
    void startWatching();
    void selectModel (const DeviceDefinition& definition);
    void selectUnit (const juce::String& inputIdentifier);
    void leaveModel();
    bool isBusy() const;
    // The selected unit's input identifier; kept while that unit is unplugged, empty when none was chosen.
    const juce::String& getSelectedInput() const { return registry.getSelectedInput(); }

    juce::ValueTree& getDeviceState() { return registry.getState(); }
    const juce::ValueTree& getDeviceState() const { return registry.getState(); }
    // The same tree, read through its typed view.
    const DeviceState& getDeviceStateView() const { return registry.getStateView(); }

    // The USB port path of the unit behind an input (see MidiTransport::getPortPath).
    juce::String getPortPath (const juce::String& inputIdentifier) const
    {
        return transport->getPortPath (inputIdentifier);
    }
    const std::vector<DeviceDefinition>& getDefinitions() const { return registry.getDefinitions(); }
    std::vector<UnitEntry> getUnits() const { return registry.getUnits(); }

    // What the firmware-version probe learnt about a plugged unit, selected or not.
    using UnitFirmware = UnitRegistry::UnitFirmware;
    UnitFirmware getUnitFirmware (const juce::String& inputIdentifier) const
    {
        return registry.getUnitFirmware (inputIdentifier);
    }
    const DeviceDefinition* findDefinition (const juce::String& definitionId) const
    {
        return registry.findDefinition (definitionId);
    }

    // Settings: one read and one write driven by the model's codec (one of the three that
    // SettingsCodec.h gives, which live as long as the program), and the named operations of each
    // model on top of them.
    void startSettingsRead (const SettingsCodec& codec, SettingsDone done);
    void startSettingsWrite (const SettingsCodec& codec, SettingsRecord record, SettingsDone done);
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

    std::function<void (PreviewStatus, LinkResult)> onPreviewStatus;
    std::function<void (UnitControls)> onUnitControls;

    // One watch-loop step at once (scan, auto-select, probe), for the CLI and tests.
    void pollNow();
    bool isFirmwareUpdateRunning() const { return firmware.isRunning(); }

    // The parts, for tests and tools that work on one of them.
    RequestChannel& getRequestChannel() { return channel; }
    UnitRegistry& getRegistry() { return registry; }
    FirmwareUpdater& getFirmwareUpdater() { return firmware; }
    WavetableProtocol& getWavetableProtocol() { return wavetable; }

    static const char* toString (LinkResult result);
    static const char* toString (FirmwareResult result);
    static const char* toString (FirmwarePhase phase);
    static const char* toString (PreviewStatus status);

private:
    void runSettings (const SettingsCodec& codec, const SettingsRecord* toWrite, SettingsDone done);
    void firmwareEnded (const juce::String& reselectInput);

    std::shared_ptr<MidiTransport> transport;
    Clock clock;

    RequestChannel channel;
    UnitRegistry registry;
    WavetableProtocol wavetable;
    FirmwareUpdater firmware;
    CallbackTimer watch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceController)
};
