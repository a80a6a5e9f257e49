#pragma once

#include "device/LinkOperation.h"
#include "device/WavetableProtocol.h"

#include <map>

// The wavetable operations on the request channel. Each builds its requests, reads its answers and
// reports its own result.

// Tables, then the bank layout, then a status request whose answer says what the unit now plays.
class UploadOperation : public LinkOperation
{
public:
    UploadOperation (std::vector<WavetableProtocol::WavetableTable> tables, int bankCount,
                     std::array<int, 4> waveCounts, WavetableProtocol::ProgressCallback progress,
                     WavetableProtocol::UploadDone done);

    Priority priority() const override { return Priority::request; }
    std::vector<Request> start() override;
    Verdict onReply (const Request& request, const Bytes& payload, std::vector<Request>& more) override;
    void onAnswered (const Request& request, int answered, int total) override;
    void finish (Result result) override;

private:
    std::vector<WavetableProtocol::WavetableTable> tables;
    int bankCount;
    std::array<int, 4> waveCounts;
    WavetableProtocol::ProgressCallback progress;
    WavetableProtocol::UploadDone done;
    WavetableProtocol::WavetableInfo info;
    bool sentAgain = false;   // the slots the unit lacked at the end went once more
    std::vector<int> lacking; // slots sent whole that the unit still lacks at the end
};

// A status request, then the level-0 table of every slot the unit holds and plays, in chunks.
class ReadOperation : public LinkOperation
{
public:
    ReadOperation (WavetableProtocol::ProgressCallback progress, WavetableProtocol::ReadDone done);

    Priority priority() const override { return Priority::request; }
    std::vector<Request> start() override;
    Verdict onReply (const Request& request, const Bytes& payload, std::vector<Request>& more) override;
    void onAnswered (const Request& request, int answered, int total) override;
    void finish (Result result) override;

private:
    WavetableProtocol::ProgressCallback progress;
    WavetableProtocol::ReadDone done;
    WavetableProtocol::WavetableInfo info;
    std::map<int, Bytes> tables;
};

// One step of the on-unit preview: what it sends is decided when its turn comes, from what the
// preview needs then.
class PreviewOperation : public LinkOperation
{
public:
    explicit PreviewOperation (WavetableProtocol& protocol) : owner (protocol) {}

    Priority priority() const override { return Priority::urgent; }
    bool prepare() override { return owner.takePreviewStep (step, tables); }
    std::vector<Request> start() override;
    void finish (Result result) override { owner.previewStepDone (step, result); }

private:
    WavetableProtocol& owner;
    WavetableProtocol::PreviewStep step = WavetableProtocol::PreviewStep::tablesAndOn;
    std::vector<Bytes> tables;
};

// One look at the unit's controls.
class WatchControlsOperation : public LinkOperation
{
public:
    explicit WatchControlsOperation (WavetableProtocol& protocol) : owner (protocol) {}

    Priority priority() const override { return Priority::background; }
    std::vector<Request> start() override;
    Verdict onReply (const Request& request, const Bytes& payload, std::vector<Request>& more) override;
    void finish (Result result) override { owner.controlsRead (result, controls); }

private:
    WavetableProtocol& owner;
    WavetableProtocol::UnitControls controls;
};
