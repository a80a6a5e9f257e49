/*
 * Builds one SettingsOperation per read or write and submits it to the channel. Each reply payload
 * is decoded into a single gathered record, and finish hands that record and the result to the
 * caller's callback. The per-model entry points differ only in the codec they pass and in the
 * wrapper that gives their callback the user or quorin part of the record.
 */
#include "device/DeviceController.h"
#include "device/SysEx.h"

#include <optional>

// The unit settings protocol: a read is one get; a write is a put followed by a read-back. What
// each model's record holds is its codec's business.

namespace
{
// Holds the codec by reference, so the codec must outlive the operation until finish.
class SettingsOperation : public LinkOperation
{
public:
    SettingsOperation (const SettingsCodec& c, std::optional<SettingsRecord> write, DeviceController::SettingsDone d)
        : codec (c), toWrite (std::move (write)), done (std::move (d))
    {
    }

    Priority priority() const override { return Priority::request; }

    std::vector<Request> start() override
    {
        std::vector<Request> requests;

        // The put expects a status reply; the get that follows returns the record that decode
        // fills.
        if (toWrite)
            requests.push_back ({ hvnsysex::putSettings, codec.encode (*toWrite), hvnsysex::status });

        requests.push_back ({ hvnsysex::getSettings, {}, hvnsysex::getSettings });
        return requests;
    }

    Verdict onReply (const Request&, const Bytes& payload, std::vector<Request>&) override
    {
        // A payload the codec cannot decode is answered invalid.
        return codec.decode (payload, gathered) ? Verdict::accepted : Verdict::invalid;
    }

    void finish (Result result) override
    {
        // done runs on failure too, with whatever gathered holds at that point.
        if (done)
            done (result, gathered);
    }

private:
    const SettingsCodec& codec;
    std::optional<SettingsRecord> toWrite;
    SettingsRecord gathered;
    DeviceController::SettingsDone done;
};
} // namespace

void DeviceController::runSettings (const SettingsCodec& codec, const SettingsRecord* toWrite, SettingsDone done)
{
    // The record is copied into the optional because startSettingsWrite passes the address of its
    // own by-value parameter, which is gone once this returns; a null pointer makes a read.
    std::optional<SettingsRecord> record;

    if (toWrite != nullptr)
        record = *toWrite;

    channel.submit (std::make_unique<SettingsOperation> (codec, std::move (record), std::move (done)));
}

void DeviceController::startSettingsRead (const SettingsCodec& codec, SettingsDone done)
{
    runSettings (codec, nullptr, std::move (done));
}

void DeviceController::startSettingsWrite (const SettingsCodec& codec, SettingsRecord record, SettingsDone done)
{
    runSettings (codec, &record, std::move (done));
}

namespace
{
// Gives the callback the user part and the calibrating flag of the read-back record; an empty done
// makes it a no-op.
DeviceController::SettingsDone userDone (DeviceController::ConfigDone done)
{
    return [d = std::move (done)] (DeviceController::LinkResult r, const SettingsRecord& record)
    {
        if (d)
            d (r, record.user, record.calibrating);
    };
}

DeviceController::SettingsDone quorinDone (DeviceController::QuorinConfigDone done)
{
    return [d = std::move (done)] (DeviceController::LinkResult r, const SettingsRecord& record)
    {
        if (d)
            d (r, record.quorin);
    };
}

// Only the user part is set; the rest stays default.
SettingsRecord userRecord (const UserConfigParams& params)
{
    SettingsRecord record;
    record.user = params;
    return record;
}

SettingsRecord quorinRecord (const QuorinConfigParams& params)
{
    SettingsRecord record;
    record.quorin = params;
    return record;
}
} // namespace

void DeviceController::startConfigRead (ConfigDone done)
{
    // The zephra and ulmira calls share the user record and callback shape and differ only in
    // codec.
    startSettingsRead (zephraSettingsCodec(), userDone (std::move (done)));
}

void DeviceController::startConfigWrite (UserConfigParams params, ConfigDone done)
{
    startSettingsWrite (zephraSettingsCodec(), userRecord (params), userDone (std::move (done)));
}

void DeviceController::startUlmiraConfigRead (ConfigDone done)
{
    startSettingsRead (ulmiraSettingsCodec(), userDone (std::move (done)));
}

void DeviceController::startUlmiraConfigWrite (UserConfigParams params, ConfigDone done)
{
    startSettingsWrite (ulmiraSettingsCodec(), userRecord (params), userDone (std::move (done)));
}

void DeviceController::startQuorinConfigRead (QuorinConfigDone done)
{
    startSettingsRead (quorinSettingsCodec(), quorinDone (std::move (done)));
}

void DeviceController::startQuorinConfigWrite (QuorinConfigParams params, QuorinConfigDone done)
{
    startSettingsWrite (quorinSettingsCodec(), quorinRecord (params), quorinDone (std::move (done)));
}
