/*
 * Maps each supported unit model to a codec that turns a SettingsRecord into a put-settings
 * payload, turns a get-settings reply back into the record, and describes the record's fields for
 * generic editing. Each codec is a function-local static, reached through its accessor or through
 * findSettingsCodec by model id. getFields returns a static vector, so the SettingsField pointers
 * that findField hands out stay valid for the program's life. A value should pass
 * SettingsField::accepts before it goes to a field's set, since set truncates integer fields and
 * encode only clamps. Replies carry the format byte first; encoded payloads do not.
 */
#include "device/SettingsCodec.h"

#include <cmath>

namespace
{
// The slope travels as a 16-bit fixed-point integer equal to the value times 10000: 1.2345 becomes
// 12345, which is sent as bytes 0x30 and 0x39.
constexpr int slopeScale = 10000;
constexpr int slopeMinRaw = 5000;  // 0.5
constexpr int slopeMaxRaw = 19999; // 1.9999
constexpr double slopeMin = 0.5;
constexpr double slopeMax = 1.9999;

using Type = SettingsField::Type;

// Shared by the Zephra and Ulmira codecs, which both keep it in record.user. The setter casts to
// int and truncates, so a value must pass accepts first to stay whole.
const SettingsField pitchStandardField{ "pitchStandard",
                                        Type::integer,
                                        0,
                                        1,
                                        true,
                                        [] (const SettingsRecord& r) { return (double) r.user.pitchStandard; },
                                        [] (SettingsRecord& r, double v) { r.user.pitchStandard = (int) v; },
                                        nullptr };

const SettingsField userChannelField{ "midiChannel",
                                      Type::integer,
                                      0,
                                      15,
                                      true,
                                      [] (const SettingsRecord& r) { return (double) r.user.midiChannel; },
                                      [] (SettingsRecord& r, double v) { r.user.midiChannel = (int) v; },
                                      nullptr };

// The Zephra reply holds the format byte 2, the pitch standard, the slope's high and low bytes,
// then a byte whose bit 0 is the calibration flag.
class ZephraCodec : public SettingsCodec
{
public:
    juce::String getModel() const override { return "zephra"; }
    juce::uint8 getFormat() const override { return 2; }
    size_t getRecordSize() const override { return 5; }

    const std::vector<SettingsField>& getFields() const override
    {
        // Built once, on the first call. calibrating is listed but not writable, which matches
        // encode: the payload has no byte for it.
        static const std::vector<SettingsField> fields{
            pitchStandardField,
            { "pitchSlope", Type::real, slopeMin, slopeMax, true,
              [] (const SettingsRecord& r) { return r.user.pitchSlope; },
              [] (SettingsRecord& r, double v) { r.user.pitchSlope = v; }, nullptr },
            { "calibrating", Type::boolean, 0, 1, false,
              [] (const SettingsRecord& r) { return r.calibrating ? 1.0 : 0.0; },
              [] (SettingsRecord& r, double v) { r.calibrating = v != 0.0; }, nullptr }
        };
        return fields;
    }

    hvnlink::Bytes encode (const SettingsRecord& record) const override
    {
        const auto& p = record.user;
        int raw;

        // Slopes out of range are clamped to the wire limits rather than rejected: 2.5 is sent as
        // 19999, and 0.3 as 5000.
        if (p.pitchSlope < slopeMin)
            raw = slopeMinRaw;
        else if (p.pitchSlope > slopeMax)
            raw = slopeMaxRaw;
        else
            raw = (int) std::lround (p.pitchSlope * slopeScale); // halves away from zero

        // Three bytes with no format byte: the pitch standard clamped to 0 or 1, then raw
        // big-endian. raw is at most 19999, so the high byte never exceeds 78.
        return { (juce::uint8) juce::jlimit (0, 1, p.pitchStandard), (juce::uint8) (raw >> 8),
                 (juce::uint8) (raw & 0xFF) };
    }

    bool decode (const hvnlink::Bytes& p, SettingsRecord& record) const override
    {
        // The size check comes first, so reading p[1] through p[4] stays in bounds. A pitch
        // standard above 1 marks the reply as not this model's. On false, record is left
        // untouched.
        if (p.size() != getRecordSize() || p[0] != getFormat() || p[1] > 1)
            return false;

        // The slope is taken as the unit reports it; only sending limits it.
        const int raw = (p[2] << 8) | p[3];
        record.user.pitchStandard = p[1];
        // A raw value can reach 65535, which gives a slope of 6.5535, beyond the field's maximum.
        record.user.pitchSlope = raw / (double) slopeScale;
        // Only bit 0 of the last byte is read; the other bits are ignored.
        record.calibrating = (p[4] & 1) != 0;
        return true;
    }
};

// Ulmira shares format byte 1 with Quorin; the reply size, 3 against 4, and the model id keep them
// apart.
class UlmiraCodec : public SettingsCodec
{
public:
    juce::String getModel() const override { return "ulmira"; }
    juce::uint8 getFormat() const override { return 1; }
    size_t getRecordSize() const override { return 3; }

    const std::vector<SettingsField>& getFields() const override
    {
        static const std::vector<SettingsField> fields{ pitchStandardField, userChannelField };
        return fields;
    }

    hvnlink::Bytes encode (const SettingsRecord& record) const override
    {
        const auto& p = record.user;
        // Two bytes, each clamped into its field's range.
        return { (juce::uint8) juce::jlimit (0, 1, p.pitchStandard),
                 (juce::uint8) juce::jlimit (0, 15, p.midiChannel) };
    }

    bool decode (const hvnlink::Bytes& p, SettingsRecord& record) const override
    {
        // A pitch standard above 1 or a channel above 15 rejects the whole reply instead of being
        // clamped, so a malformed reply leaves record unchanged.
        if (p.size() != getRecordSize() || p[0] != getFormat() || p[1] > 1 || p[2] > 15)
            return false;

        record.user.pitchStandard = p[1];
        record.user.midiChannel = p[2];
        return true;
    }
};

// Quorin keeps its settings in record.quorin: a flags byte with ccEnabled in bit 0 and
// followsLevel in bit 1, then the MIDI channel, then the control change number.
class QuorinCodec : public SettingsCodec
{
public:
    juce::String getModel() const override { return "quorin"; }
    juce::uint8 getFormat() const override { return 1; }
    size_t getRecordSize() const override { return 4; }

    const std::vector<SettingsField>& getFields() const override
    {
        // ccNumber passes accepts only if isUsableCcNumber also agrees, so 6 or 100 are refused
        // even though they lie within 1..119.
        static const std::vector<SettingsField> fields{
            { "ccEnabled", Type::boolean, 0, 1, true,
              [] (const SettingsRecord& r) { return r.quorin.ccEnabled ? 1.0 : 0.0; },
              [] (SettingsRecord& r, double v) { r.quorin.ccEnabled = v != 0.0; }, nullptr },
            { "followsLevel", Type::boolean, 0, 1, true,
              [] (const SettingsRecord& r) { return r.quorin.followsLevel ? 1.0 : 0.0; },
              [] (SettingsRecord& r, double v) { r.quorin.followsLevel = v != 0.0; }, nullptr },
            { "midiChannel", Type::integer, 0, 15, true,
              [] (const SettingsRecord& r) { return (double) r.quorin.midiChannel; },
              [] (SettingsRecord& r, double v) { r.quorin.midiChannel = (int) v; }, nullptr },
            { "ccNumber", Type::integer, 1, 119, true,
              [] (const SettingsRecord& r) { return (double) r.quorin.ccNumber; },
              [] (SettingsRecord& r, double v) { r.quorin.ccNumber = (int) v; }, &isUsableCcNumber }
        };
        return fields;
    }

    hvnlink::Bytes encode (const SettingsRecord& record) const override
    {
        const auto& p = record.quorin;
        // Flags example: with ccEnabled and followsLevel both set, the first byte is 3.
        return { (juce::uint8) ((p.ccEnabled ? 1 : 0) | (p.followsLevel ? 2 : 0)),
                 (juce::uint8) juce::jlimit (0, 15, p.midiChannel), (juce::uint8) juce::jlimit (0, 119, p.ccNumber) };
    }

    bool decode (const hvnlink::Bytes& p, SettingsRecord& record) const override
    {
        // A reported cc number outside the usable set fails the whole decode, so 0 or 6 in p[3]
        // returns false.
        if (p.size() != getRecordSize() || p[0] != getFormat() || p[2] > 15 || !isUsableCcNumber (p[3]))
            return false;

        // Flag bits above bit 1 are ignored.
        record.quorin.ccEnabled = (p[1] & 1) != 0;
        record.quorin.followsLevel = (p[1] & 2) != 0;
        record.quorin.midiChannel = p[2];
        record.quorin.ccNumber = p[3];
        return true;
    }
};
} // namespace

bool isUsableCcNumber (int cc)
{
    // For example, 38 is refused by its own test, 99 by the 96..101 range and 120 by the upper
    // bound.
    return cc >= 1 && cc <= 119 && cc != 6 && cc != 32 && cc != 38 && !(cc >= 96 && cc <= 101);
}

bool SettingsField::accepts (double value) const
{
    // isfinite comes first because NaN would pass both range comparisons.
    if (!std::isfinite (value) || value < minimum || value > maximum)
        return false;

    // A real field takes any value in range, such as a slope of 1.23456, which encode then rounds
    // to 12346.
    if (type == Type::real)
        return true;

    // Integer and boolean fields must be whole: 0.5 for a boolean or 3.7 for a channel is refused.
    if (value != std::floor (value))
        return false;

    // The cast is exact here, because value is whole and within range.
    return allows == nullptr || allows ((int) value);
}

const SettingsField* SettingsCodec::findField (const juce::String& name) const
{
    // A linear search by exact, case-sensitive name that returns the first match or null; the
    // pointer refers into the codec's static field list.
    for (const auto& f : getFields())
        if (name == f.name)
            return &f;

    return nullptr;
}

const SettingsCodec& zephraSettingsCodec()
{
    // Constructed on the first call; the same instance is returned every time after that.
    static const ZephraCodec codec;
    return codec;
}

const SettingsCodec& ulmiraSettingsCodec()
{
    static const UlmiraCodec codec;
    return codec;
}

const SettingsCodec& quorinSettingsCodec()
{
    static const QuorinCodec codec;
    return codec;
}

const SettingsCodec* findSettingsCodec (const juce::String& model)
{
    // Ids are compared exactly, so "Zephra" finds nothing. Every lookup goes through all three
    // accessors, so any call constructs all three codecs.
    for (const auto* codec : { &zephraSettingsCodec(), &ulmiraSettingsCodec(), &quorinSettingsCodec() })
        if (codec->getModel() == model)
            return codec;

    return nullptr;
}
