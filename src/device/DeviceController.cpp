/*
 * Wires one MIDI transport to a request channel, a unit registry, a wavetable protocol and a
 * firmware updater, all sharing one clock and an optional tick scheduler, and joins them through
 * lambdas that capture this. A one-second watch timer runs pollNow (scan, auto-select, firmware
 * probe) except while an update runs. The registry refuses selection changes while isBusy holds.
 * Starting an update blocks the channel and stops the wavetable side and the watch; firmwareEnded
 * reverses that and reselects the unit the update left. The destructor switches a held preview
 * off, then detaches callbacks before members go.
 */
#include "device/DeviceController.h"

namespace
{
constexpr int watchIntervalMs = 1000;
} // namespace

juce::int64 DeviceController::defaultClock()
{
    // The high-resolution counter gives milliseconds as a double; the cast drops the fraction.
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

// Members are built in header order (channel, registry, wavetable, firmware, watch), so registry
// can take channel. An empty clock falls back to defaultClock. The firmware updater's port lister
// calls registry only when invoked, not here.
DeviceController::DeviceController (std::shared_ptr<MidiTransport> t, Clock c, hvnlink::TickScheduler* ticks)
    : transport (std::move (t)), clock (c ? std::move (c) : Clock (&DeviceController::defaultClock)),
      channel (*transport, clock, ticks), registry (*transport, channel, clock),
      wavetable (*transport, channel, clock, ticks),
      firmware (
          *transport, clock, [this] { return registry.listPorts(); }, ticks),
      watch (ticks)
{
    watch.callback = [this] { pollNow(); };
    jassert (transport != nullptr);

    // Asked on each request, so the channel always follows the registry's current selection rather
    // than a copy.
    channel.target = [this] { return registry.selectedTarget(); };

    // While an update, a channel operation or a held preview is under way, the registry keeps its
    // selection.
    registry.selectionLocked = [this] { return isBusy(); };

    // Forwarded through a wrapper so the public callback can be set or replaced after construction
    // and may stay empty.
    wavetable.onPreviewStatus = [this] (PreviewStatus status, LinkResult result)
    {
        if (onPreviewStatus)
            onPreviewStatus (status, result);
    };
    wavetable.onUnitControls = [this] (UnitControls controls)
    {
        if (onUnitControls)
            onUnitControls (controls);
    };

    firmware.onEnded = [this] (const juce::String& reselectInput) { firmwareEnded (reselectInput); };
}

DeviceController::~DeviceController()
{
    // A unit left playing a preview would keep doing so after the program is gone.
    const auto& state = registry.getStateView();

    // Sent only when a preview is held and a unit is connected; otherwise there is nothing to
    // silence.
    if (wavetable.previewHeld() && state.isConnected())
        wavetable.sendPreviewOffOnDestruction (state.getOutputIdentifier());

    // Stopped and cleared before members are destroyed, since the callback captures this.
    watch.stopTimer();
    watch.callback = nullptr;

    // The parts go in reverse order; none of them may call back into the others meanwhile.
    channel.target = nullptr;
    firmware.onEnded = nullptr;
}

void DeviceController::pollNow()
{
    // While the updater owns the unit, the registry neither rescans, reselects nor probes.
    if (firmware.isRunning())
        return;

    registry.scanPorts();
    registry.autoSelect();
    registry.probeFirmware();
}

bool DeviceController::isBusy() const
{
    return firmware.isRunning() || !channel.takesRequest() || wavetable.previewHeld();
}

void DeviceController::startWatching()
{
    // One scan at once, so the port list does not wait a full interval for the first tick.
    registry.scanPorts();
    watch.startTimer (watchIntervalMs);
}

void DeviceController::selectModel (const DeviceDefinition& definition)
{
    registry.selectModel (definition.id);
}

void DeviceController::selectUnit (const juce::String& inputIdentifier)
{
    registry.selectUnit (inputIdentifier);
}

void DeviceController::leaveModel()
{
    registry.leaveModel();
}

// ---------------------------------------------------------------------------------------------
// Firmware update

void DeviceController::startFirmwareUpdate (juce::File firmwareFile, ProgressCallback progress, FirmwareDone done,
                                            FirmwarePhaseCallback phase)
{
    // A second start while one runs is ignored, without calling done.
    if (firmware.isRunning())
        return;

    // A channel that is not free for a request reports busy through done and leaves everything
    // running.
    if (!channel.takesRequest())
    {
        if (done)
            done (FirmwareResult::busy);
        return;
    }

    // Whatever the wavetable side holds in the background gives way.
    channel.block();
    wavetable.stopForFirmware();
    watch.stopTimer();

    // The unit is taken from the current selection: connection flag, model of the selected input's
    // entry, and both port identifiers.
    const auto& state = registry.getStateView();
    const auto input = state.getInputIdentifier();
    FirmwareUpdater::Unit unit{ state.isConnected(), DeviceState::unitOf (state.findUnit (input)).definitionId, input,
                                state.getOutputIdentifier() };
    firmware.start (firmwareFile, unit, std::move (progress), std::move (done), std::move (phase));
}

// The update has ended: the watch resumes, and the unit it leaves behind becomes the selected one.
void DeviceController::firmwareEnded (const juce::String& reselectInput)
{
    // Order matters: probes are forgotten so versions are read again after flashing, ports
    // rescanned, the unit left behind forced in before autoSelect, and only then the watch and
    // probe resume.
    channel.unblock();
    registry.forgetProbes();
    registry.refreshSelected();
    registry.scanPorts();

    if (reselectInput.isNotEmpty())
        registry.forceSelect (reselectInput);

    registry.autoSelect();
    watch.startTimer (watchIntervalMs);
    registry.probeFirmware();
}

// ---------------------------------------------------------------------------------------------
// Wavetables

void DeviceController::startWavetableUpload (std::vector<WavetableTable> tables, int bankCount,
                                             std::array<int, 4> waveCounts, ProgressCallback progress, UploadDone done)
{
    wavetable.startWavetableUpload (std::move (tables), bankCount, waveCounts, std::move (progress), std::move (done));
}

void DeviceController::startWavetableRead (ProgressCallback progress, ReadDone done)
{
    wavetable.startWavetableRead (std::move (progress), std::move (done));
}

void DeviceController::setDevicePreview (std::vector<Bytes> tables)
{
    wavetable.setDevicePreview (std::move (tables));
}

void DeviceController::stopDevicePreview()
{
    wavetable.stopDevicePreview();
}

void DeviceController::watchUnitControls (bool on)
{
    wavetable.watchUnitControls (on);
}

const char* DeviceController::toString (LinkResult result)
{
    return hvnlink::toString (result);
}

const char* DeviceController::toString (FirmwareResult result)
{
    // The switch has no default, so a value outside the listed ones falls through to "unknown".
    switch (result)
    {
    case FirmwareResult::success:
        return "success";
    case FirmwareResult::notConnected:
        return "notConnected";
    case FirmwareResult::busy:
        return "busy";
    case FirmwareResult::invalidFile:
        return "invalidFile";
    case FirmwareResult::wrongModel:
        return "wrongModel";
    case FirmwareResult::outputFailed:
        return "outputFailed";
    case FirmwareResult::ackInputFailed:
        return "ackInputFailed";
    case FirmwareResult::noUpdateMode:
        return "noUpdateMode";
    case FirmwareResult::eraseFailed:
        return "eraseFailed";
    case FirmwareResult::badBlock:
        return "badBlock";
    case FirmwareResult::verifyFailed:
        return "verifyFailed";
    case FirmwareResult::flashedNoReturn:
        return "flashedNoReturn";
    case FirmwareResult::severalInUpdateMode:
        return "severalInUpdateMode";
    }

    return "unknown";
}

const char* DeviceController::toString (FirmwarePhase phase)
{
    switch (phase)
    {
    case FirmwarePhase::rebooting:
        return "rebooting";
    case FirmwarePhase::erasing:
        return "erasing";
    case FirmwarePhase::uploading:
        return "uploading";
    case FirmwarePhase::verifying:
        return "verifying";
    case FirmwarePhase::restarting:
        return "restarting";
    }

    return "unknown";
}

const char* DeviceController::toString (PreviewStatus status)
{
    // Every status other than playing reads as "off".
    return status == PreviewStatus::playing ? "playing" : "off";
}
