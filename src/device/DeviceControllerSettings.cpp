#include "device/DeviceController.h"
#include "device/SysEx.h"

#include <cmath>

// Unit settings protocol: six operations that move the settings records over the
// request channel. A write is a put followed by a read-back.

namespace
{
constexpr juce::uint8 zephraFormat = 2;
constexpr juce::uint8 ulmiraFormat = 1;
constexpr juce::uint8 quorinFormat = 1;
constexpr int slopeScale = 10000;
constexpr int slopeMinRaw = 5000;  // 0.5
constexpr int slopeMaxRaw = 19999; // 1.9999

DeviceController::Bytes encodeZephra (const UserConfigParams& p)
{
    int raw;

    if (p.pitchSlope < 0.5)
        raw = slopeMinRaw;
    else if (p.pitchSlope > 1.9999)
        raw = slopeMaxRaw;
    else
        raw = (int)std::lround (p.pitchSlope * slopeScale); // halves away from zero

    return {(juce::uint8)juce::jlimit (0, 1, p.pitchStandard), (juce::uint8) (raw >> 8), (juce::uint8) (raw & 0xFF)};
}

DeviceController::Bytes encodeUlmira (const UserConfigParams& p)
{
    return {(juce::uint8)juce::jlimit (0, 1, p.pitchStandard), (juce::uint8)juce::jlimit (0, 15, p.midiChannel)};
}

DeviceController::Bytes encodeQuorin (const QuorinConfigParams& p)
{
    return {(juce::uint8) ((p.ccEnabled ? 1 : 0) | (p.followsLevel ? 2 : 0)),
            (juce::uint8)juce::jlimit (0, 15, p.midiChannel), (juce::uint8)juce::jlimit (0, 119, p.ccNumber)};
}

bool isUsableCcNumber (int cc)
{
    return cc >= 1 && cc <= 119 && cc != 6 && cc != 32 && cc != 38 && !(cc >= 96 && cc <= 101);
}
} // namespace

bool DeviceController::openSettingsChannel (std::function<void()> repeat,
                                            const std::function<void (WavetableResult)>& refuse)
{
    if (channelBusy)
    {
        if (channelHeldBackground() && fwState == 0 && deferred == nullptr)
            deferred = std::move (repeat);
        else
            refuse (WavetableResult::busy);

        return false;
    }

    if (fwState != 0)
    {
        refuse (WavetableResult::busy);
        return false;
    }

    const auto result = wtBegin();

    if (result != WavetableResult::ok)
    {
        refuse (result);
        return false;
    }

    return true;
}

void DeviceController::beginSettings (int kind)
{
    op = ChannelOp::settings;
    settingsKind = kind;
    gatheredUser = {};
    gatheredCalibrating = false;
    gatheredQuorin = {};
}

void DeviceController::startConfigRead (ConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredUser, gatheredCalibrating); };

    if (!openSettingsChannel ([this, done] { startConfigRead (done); }, refuse))
        return;

    beginSettings (zephraSettings);
    settingsDone = std::move (done);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

void DeviceController::startConfigWrite (UserConfigParams params, ConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredUser, gatheredCalibrating); };

    if (!openSettingsChannel ([this, params, done] { startConfigWrite (params, done); }, refuse))
        return;

    beginSettings (zephraSettings);
    settingsDone = std::move (done);
    enqueue (hvnsysex::putSettings, encodeZephra (params), hvnsysex::status);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

void DeviceController::startUlmiraConfigRead (ConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredUser, false); };

    if (!openSettingsChannel ([this, done] { startUlmiraConfigRead (done); }, refuse))
        return;

    beginSettings (ulmiraSettings);
    settingsDone = std::move (done);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

void DeviceController::startUlmiraConfigWrite (UserConfigParams params, ConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredUser, false); };

    if (!openSettingsChannel ([this, params, done] { startUlmiraConfigWrite (params, done); }, refuse))
        return;

    beginSettings (ulmiraSettings);
    settingsDone = std::move (done);
    enqueue (hvnsysex::putSettings, encodeUlmira (params), hvnsysex::status);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

void DeviceController::startQuorinConfigRead (QuorinConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredQuorin); };

    if (!openSettingsChannel ([this, done] { startQuorinConfigRead (done); }, refuse))
        return;

    beginSettings (quorinSettings);
    quorinSettingsDone = std::move (done);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

void DeviceController::startQuorinConfigWrite (QuorinConfigParams params, QuorinConfigDone done)
{
    auto refuse = [this, done] (WavetableResult r) { done (r, gatheredQuorin); };

    if (!openSettingsChannel ([this, params, done] { startQuorinConfigWrite (params, done); }, refuse))
        return;

    beginSettings (quorinSettings);
    quorinSettingsDone = std::move (done);
    enqueue (hvnsysex::putSettings, encodeQuorin (params), hvnsysex::status);
    enqueue (hvnsysex::getSettings, {}, hvnsysex::getSettings);
    sendFirst();
}

DeviceController::PayloadVerdict DeviceController::handleSettingsReply (const Bytes& p)
{
    if (op != ChannelOp::settings)
        return PayloadVerdict::invalid;

    switch (settingsKind)
    {
    case zephraSettings:
    {
        if (p.size() != 5 || p[0] != zephraFormat || p[1] > 1)
            return PayloadVerdict::invalid;

        // The slope is taken as the unit reports it; only sending limits it.
        const int raw = (p[2] << 8) | p[3];
        gatheredUser.pitchStandard = p[1];
        gatheredUser.pitchSlope = raw / (double)slopeScale;
        gatheredCalibrating = (p[4] & 1) != 0;
        return PayloadVerdict::accepted;
    }

    case ulmiraSettings:
        if (p.size() != 3 || p[0] != ulmiraFormat || p[1] > 1 || p[2] > 15)
            return PayloadVerdict::invalid;

        gatheredUser.pitchStandard = p[1];
        gatheredUser.midiChannel = p[2];
        return PayloadVerdict::accepted;

    case quorinSettings:
        if (p.size() != 4 || p[0] != quorinFormat || p[2] > 15 || !isUsableCcNumber (p[3]))
            return PayloadVerdict::invalid;

        gatheredQuorin.ccEnabled = (p[1] & 1) != 0;
        gatheredQuorin.followsLevel = (p[1] & 2) != 0;
        gatheredQuorin.midiChannel = p[2];
        gatheredQuorin.ccNumber = p[3];
        return PayloadVerdict::accepted;

    default:
        return PayloadVerdict::invalid;
    }
}

void DeviceController::finishSettings (WavetableResult result)
{
    if (settingsKind == quorinSettings)
    {
        auto done = std::move (quorinSettingsDone);
        quorinSettingsDone = nullptr;

        if (done)
            done (result, gatheredQuorin);

        return;
    }

    auto done = std::move (settingsDone);
    settingsDone = nullptr;

    if (done)
        done (result, gatheredUser, settingsKind == zephraSettings && gatheredCalibrating);
}
