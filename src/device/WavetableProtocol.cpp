#include "device/WavetableProtocol.h"
#include "device/SysEx.h"
#include "device/WavetableOperations.h"

namespace
{
constexpr int previewKeepAliveMs = 500;
constexpr int controlsPollMs = 50;
constexpr int watchRetryDelayMs = 2000;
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

void WavetableProtocol::submitTransfer (std::unique_ptr<LinkOperation> operation)
{
    // Refused before the preview is touched: a refused upload leaves a playing preview alone.
    if (channel.takesRequest() && previewActive)
        endPreview();

    channel.submit (std::move (operation));
}

void WavetableProtocol::startWavetableUpload (std::vector<WavetableTable> tables, int bankCount,
                                              std::array<int, 4> waveCounts, ProgressCallback progress, UploadDone done)
{
    submitTransfer (std::make_unique<UploadOperation> (std::move (tables), bankCount, waveCounts, std::move (progress),
                                                       std::move (done)));
}

void WavetableProtocol::startWavetableRead (ProgressCallback progress, ReadDone done)
{
    submitTransfer (std::make_unique<ReadOperation> (std::move (progress), std::move (done)));
}

// The ports stay open while a preview plays (or still has to be switched off) or the controls are
// watched: the next request then goes out at once.
void WavetableProtocol::holdPorts()
{
    channel.keepPorts (watching || previewHeld());
}

// One preview step waits in the channel at most; what it sends is decided when it runs.
void WavetableProtocol::queuePreviewStep()
{
    holdPorts();

    if (!channel.hasWaiting (LinkOperation::Priority::urgent))
        channel.submit (std::make_unique<PreviewOperation> (*this));
}

bool WavetableProtocol::takePreviewStep (PreviewStep& step, std::vector<Bytes>& tables)
{
    if (previewActive && tablesPending)
    {
        step = PreviewStep::tablesAndOn;
        tables = previewTables;
        tablesPending = keepAlivePending = false;
    }
    else if (previewActive && keepAlivePending)
    {
        step = PreviewStep::keepAlive;
        keepAlivePending = false;
    }
    else if (!previewActive && stopPending)
    {
        step = PreviewStep::previewOff;
        stopPending = false;
    }
    else
    {
        return false;
    }

    holdPorts();
    return true;
}

void WavetableProtocol::clearPreview()
{
    previewKeepAlive.stopTimer();
    previewActive = previewConfirmed = tablesPending = keepAlivePending = false;
    holdPorts();
}

// The preview ends here; its off request goes out once the channel is free (before a waiting
// upload or read).
void WavetableProtocol::endPreview()
{
    stopPending = true;
    clearPreview();

    if (onPreviewStatus)
        onPreviewStatus (PreviewStatus::off, Result::ok);

    queuePreviewStep();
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

    queuePreviewStep();
}

void WavetableProtocol::onKeepAliveTick()
{
    keepAlivePending = true;
    queuePreviewStep();
}

void WavetableProtocol::stopDevicePreview()
{
    if (previewActive)
        endPreview();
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

void WavetableProtocol::previewStepDone (PreviewStep step, Result result)
{
    if (step == PreviewStep::previewOff || !previewActive)
        return;

    if (result != Result::ok)
    {
        // A unit that has lost the preview tables refuses the keep-alive: it gets them again.
        if (step == PreviewStep::keepAlive && result == Result::rejected)
        {
            tablesPending = true;
            queuePreviewStep();
        }
        else
        {
            failPreview (result);
        }

        return;
    }

    if (!previewConfirmed)
    {
        previewConfirmed = true;

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::playing, Result::ok);
    }
}

void WavetableProtocol::watchUnitControls (bool on)
{
    if (on == watching)
        return;

    watching = on;
    holdPorts();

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
    // The watch only looks while nothing else needs the channel.
    if (!watching || channel.isBusy() || channel.isBlocked() || now() < nextWatchTime)
        return;

    channel.submit (std::make_unique<WatchControlsOperation> (*this));
}

void WavetableProtocol::controlsRead (Result result, const UnitControls& controls)
{
    if (result != Result::ok)
    {
        nextWatchTime = now() + watchRetryDelayMs;
        return;
    }

    if (onUnitControls)
        onUnitControls (controls);
}

void WavetableProtocol::stopForFirmware()
{
    stopPending = false;

    if (previewActive)
    {
        clearPreview();

        if (onPreviewStatus)
            onPreviewStatus (PreviewStatus::off, Result::ok);
    }

    previewKeepAlive.stopTimer();
    holdPorts();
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
