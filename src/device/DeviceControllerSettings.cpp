#include "device/DeviceController.h"
#include "device/SysEx.h"

// The unit settings protocol: a read is one get; a write is a put followed by a read-back. What
// each model's record holds is its codec's business.

void DeviceController::runSettings (const SettingsCodec& codec, const SettingsRecord* toWrite, SettingsDone done)
{
    if (channel.isBusy())
    {
        std::optional<SettingsRecord> record;

        if (toWrite != nullptr)
            record = *toWrite;

        // Background work (probe, watch, preview) lets the request wait for it in the deferral.
        const bool waits =
            channel.heldBackground() &&
            channel.defer ([this, &codec, record, done] { runSettings (codec, record ? &*record : nullptr, done); });

        if (!waits && done)
            done (LinkResult::busy, {});

        return;
    }

    // Refused as busy while a firmware update holds the unit.
    const auto result = channel.wtBegin();

    if (result != LinkResult::ok)
    {
        if (done)
            done (result, {});
        return;
    }

    if (toWrite != nullptr)
        channel.enqueue (hvnsysex::putSettings, codec.encode (*toWrite), hvnsysex::status);

    channel.enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);

    auto gathered = std::make_shared<SettingsRecord>();
    channel.run (RequestChannel::Op::settings, { [&codec, gathered] (juce::uint8, const Bytes& payload) {
                                                    return codec.decode (payload, *gathered)
                                                               ? RequestChannel::Verdict::accepted
                                                               : RequestChannel::Verdict::invalid;
                                                },
                                                 nullptr,
                                                 [gathered, done = std::move (done)] (LinkResult r)
                                                 {
                                                     if (done)
                                                         done (r, *gathered);
                                                 } });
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
