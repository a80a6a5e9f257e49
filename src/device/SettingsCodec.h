#pragma once

#include "device/ConfigParams.h"
#include "device/LinkTypes.h"

#include <juce_core/juce_core.h>

#include <vector>

// A unit's stored settings, whatever its model: each model's codec reads and writes its own fields.
struct SettingsRecord
{
    UserConfigParams user;
    QuorinConfigParams quorin;
    bool calibrating = false; // Zephra only: reported, never written
};

// One field of a model's settings record, with the values a unit takes.
struct SettingsField
{
    enum class Type
    {
        integer,
        real,
        boolean
    };

    const char* name;
    Type type;
    double minimum;
    double maximum;
    bool writable;
    double (*get) (const SettingsRecord&);
    void (*set) (SettingsRecord&, double);
    bool (*allows) (int value); // further rule for an integer field; null when the range says all

    // True when `value` lies in the range (and, for an integer, is whole and allowed).
    bool accepts (double value) const;
};

// One model's settings record on the wire: the format byte its reply starts with, the reply's
// size, how a record is encoded for a put and decoded from a get, and its fields.
class SettingsCodec
{
public:
    virtual ~SettingsCodec() = default;

    virtual juce::String getModel() const = 0;
    virtual juce::uint8 getFormat() const = 0;
    // The decoded get-settings reply, format byte included.
    virtual size_t getRecordSize() const = 0;
    virtual const std::vector<SettingsField>& getFields() const = 0;

    // The put-settings payload; values out of range are brought into it.
    virtual hvnlink::Bytes encode (const SettingsRecord& record) const = 0;
    // Fills this model's fields of `record` from a get-settings reply; false when the reply is not one.
    virtual bool decode (const hvnlink::Bytes& payload, SettingsRecord& record) const = 0;

    const SettingsField* findField (const juce::String& name) const;
};

// The codec of a model id ("zephra", "ulmira", "quorin"); null for anything else.
const SettingsCodec* findSettingsCodec (const juce::String& model);
const SettingsCodec& zephraSettingsCodec();
const SettingsCodec& ulmiraSettingsCodec();
const SettingsCodec& quorinSettingsCodec();

// A Quorin's control change numbers: 1..119 without those the MIDI standard reserves for data
// entry and bank select.
bool isUsableCcNumber (int cc);
