/*
 * Checks the settings read and write operations of DeviceController against simulated units of
 * three models, and the settings codecs on their own. Each fixture test readies one unit, starts
 * an operation with a callback that records its result, then drives timers until that callback
 * fires. Assertions look at the callback's values and at the requests the unit received, using the
 * command byte at offset 5 and the nibble-packed payload from offset 7. The codec tests encode and
 * decode records directly and need no controller.
 */
#include "DeviceTestSupport.h"

using namespace hvntest;
using DC = DeviceController;
using R = DC::LinkResult;
using Bytes = std::vector<juce::uint8>;
using Fault = SimulatedUnit::Fault;

namespace
{
// The payload of the last request with this command that the unit received.
Bytes lastPayload (const SimulatedUnit& unit, juce::uint8 command)
{
    // Stays empty when no matching request was received; when several match, each later one
    // overwrites the earlier, so the last one wins.
    Bytes found;

    for (const auto& m : unit.getReceived())
    {
        // Only well-formed frames are indexed, so the fixed offsets 5 and 7 are read only from
        // messages that passed the frame check.
        if (hvnsysex::isHvnFrame (m) && m.getSysExData()[5] == command)
        {
            auto* d = m.getSysExData();
            found = hvnsysex::unpackNibbles (d + 7, (size_t) m.getSysExDataSize() - 7);
        }
    }

    return found;
}

// Records every call to the operation's callback, so tests can check that it fired exactly once
// and what it delivered.
struct UserOutcome
{
    int calls = 0;
    R result = R::ok;
    UserConfigParams params;
    bool calibrating = false;

    DC::ConfigDone callback()
    {
        // The lambda keeps a pointer to this outcome, so the outcome must outlive the operation
        // that holds the callback.
        return [this] (R r, UserConfigParams p, bool c)
        {
            ++calls;
            result = r;
            params = p;
            calibrating = c;
        };
    }
};

struct QuorinOutcome
{
    int calls = 0;
    R result = R::ok;
    QuorinConfigParams params;

    DC::QuorinConfigDone callback()
    {
        return [this] (R r, QuorinConfigParams p)
        {
            ++calls;
            result = r;
            params = p;
        };
    }
};
} // namespace

class SettingsProtocolTest : public DeviceTest
{
protected:
    // Selects the only unit of the model and lets its probe finish.
    SimulatedUnit& ready (const char* modelId)
    {
        // make() builds the controller and polls at once so the unit is found before the model is
        // selected.
        auto& unit = addUnit (modelId);
        make().pollNow();
        controller->selectModel (model (modelId));
        // firmwareStatus() reaching 1 marks the probe as finished; settle() then drains what is
        // left, so each test starts with the channel free.
        EXPECT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
        settle();
        return unit;
    }

    // Lets silent requests time out until the operation ends.
    template <typename Outcome> void drive (Outcome& outcome, int maxSteps = 10)
    {
        // Ends as soon as the callback has fired once; maxSteps caps how many time-outs are
        // allowed, so a hung operation fails instead of looping.
        DeviceTest::drive ([&] { return outcome.calls > 0; }, maxSteps);
    }
};

TEST_F (SettingsProtocolTest, ZephraSlopeEncodings)
{
    auto& unit = ready ("zephra");

    struct Case
    {
        double slope;
        int standard;
        Bytes sent;
        double readBack;
    };

    // The slope is scaled by 10000, rounded, limited to 0.5..1.9999 and sent as a big-endian
    // 16-bit value after the standard byte; for example, 1.23456 becomes 12346, which is 0x30
    // 0x3A, and reads back as 1.2346.
    const Case cases[] = {
        { 1.0, 0, { 0, 0x27, 0x10 }, 1.0 },     // 10000
        { 0.3, 1, { 1, 0x13, 0x88 }, 0.5 },     // below the range: 5000
        { 2.5, 0, { 0, 0x4E, 0x1F }, 1.9999 },  // above it: 19999
        { 0.99995, 7, { 1, 0x27, 0x10 }, 1.0 }, // halves away from zero; standard limited to 1
        { 1.23456, -3, { 0, 0x30, 0x3A }, 1.2346 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slope);
        UserOutcome out;
        controller->startConfigWrite ({ c.standard, c.slope, 9 }, out.callback());
        drive (out);
        ASSERT_EQ (out.calls, 1);
        EXPECT_EQ (out.result, R::ok);
        EXPECT_EQ (lastPayload (unit, 0x78), c.sent);
        // The read-back value comes from the unit's get reply, not from the request, so this
        // checks what the unit actually stored.
        EXPECT_EQ (out.params.pitchSlope, c.readBack);
        // The standard byte sent, after limiting, is the value expected back from the read.
        EXPECT_EQ (out.params.pitchStandard, c.sent[0]);
        EXPECT_EQ (out.params.midiChannel, 0); // stays at its default for the Zephra
        EXPECT_FALSE (out.calibrating);
    }

    // A write is a put followed by the read-back, on the wire in that order.
    auto received = unit.getReceived();
    // Only the last two requests are checked, because they belong to the last case in the loop.
    ASSERT_GE (received.size(), 2u);
    EXPECT_EQ (received[received.size() - 2].getSysExData()[5], 0x78);
    EXPECT_EQ (received.back().getSysExData()[5], 0x77);
}

TEST_F (SettingsProtocolTest, ZephraReadGivesExactlyOneAndTheCalibratingFlag)
{
    auto& unit = ready ("zephra");
    // Record layout: format 2, standard, two slope bytes (0x2710 = 10000, so slope 1.0), then a
    // flags byte whose nonzero value is read here as calibrating.
    unit.setSettingsRecord ({ 2, 1, 0x27, 0x10, 0x03 });

    UserOutcome out;
    controller->startConfigRead (out.callback());
    drive (out);
    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    EXPECT_EQ (out.params.pitchSlope, 1.0);
    EXPECT_EQ (out.params.pitchStandard, 1);
    EXPECT_TRUE (out.calibrating);
    // The get request itself carries no payload.
    EXPECT_EQ (lastPayload (unit, 0x77), Bytes());
}

TEST_F (SettingsProtocolTest, CalibratingZephraRefusesAWriteAndNothingIsReadBack)
{
    auto& unit = ready ("zephra");
    unit.setCalibrating (true);
    // Counted after ready() because the probe may already have sent gets.
    const int readsBefore = unit.countReceived (0x77);

    UserOutcome out;
    controller->startConfigWrite ({ 0, 1.1, 0 }, out.callback());
    drive (out);
    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::rejected);
    // The put is sent once and its refusal ends the write, so no read-back get follows.
    EXPECT_EQ (unit.countReceived (0x78), 1);
    EXPECT_EQ (unit.countReceived (0x77), readsBefore);

    // The page then reads the record and learns why.
    UserOutcome read;
    controller->startConfigRead (read.callback());
    drive (read);
    EXPECT_EQ (read.result, R::ok);
    EXPECT_TRUE (read.calibrating);
}

TEST_F (SettingsProtocolTest, UlmiraRecord)
{
    auto& unit = ready ("ulmira");

    UserOutcome out;
    controller->startUlmiraConfigWrite ({ 1, 1.7, 20 }, out.callback());
    drive (out);
    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    // The Ulmira put is only the standard and the channel; 20 is cut down to 15, and the 1.7 slope
    // is dropped.
    EXPECT_EQ (lastPayload (unit, 0x78), (Bytes{ 1, 15 })); // channel limited to 15
    EXPECT_EQ (out.params.pitchStandard, 1);
    EXPECT_EQ (out.params.midiChannel, 15);
    EXPECT_EQ (out.params.pitchSlope, 1.0); // not part of the Ulmira's record
    EXPECT_FALSE (out.calibrating);
}

TEST_F (SettingsProtocolTest, InvalidRepliesAreAskedForAgainThenNoValidReply)
{
    struct Case
    {
        const char* model;
        Bytes record;
    };

    // Each record is what the unit answers every get with: Ulmira is format, standard, channel;
    // Zephra is format, standard, two slope bytes, flags; Quorin is format, flags, channel,
    // controller.
    const Case cases[] = {
        { "ulmira", { 1, 0, 16 } },            // channel 16
        { "ulmira", { 2, 0, 3 } },             // format byte 2
        { "ulmira", { 1, 2, 3 } },             // pitch standard 2
        { "zephra", { 1, 0, 0x27, 0x10, 0 } }, // format byte 1
        { "zephra", { 2, 0, 0x27, 0x10 } },    // 4 bytes
        { "quorin", { 1, 3, 0, 32 } },         // controller 32
        { "quorin", { 1, 3, 0, 0 } },          // controller 0
        { "quorin", { 1, 3, 0, 99 } },         // 96..101
        { "quorin", { 1, 3, 0, 120 } },
        { "quorin", { 1, 3, 16, 74 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.model) + " " +
                      juce::String::toHexString (c.record.data(), (int) c.record.size()));
        auto& unit = ready (c.model);
        unit.setFault (0x77, { Fault::Kind::payload, -1, 0, 0, c.record });
        const int before = unit.countReceived (0x77);
        int calls = 0;
        R result = R::ok;

        // Each model has its own read entry point, so the case's model picks which one to call.
        if (juce::String (c.model) == "quorin")
            controller->startQuorinConfigRead ([&] (R r, QuorinConfigParams) { ++calls, result = r; });
        else if (juce::String (c.model) == "ulmira")
            controller->startUlmiraConfigRead ([&] (R r, UserConfigParams, bool) { ++calls, result = r; });
        else
            controller->startConfigRead ([&] (R r, UserConfigParams, bool) { ++calls, result = r; });

        // Adapts the plain counter to drive(), whose template only reads a member named calls.
        struct
        {
            int& calls;
        } outcome{ calls };
        drive (outcome);
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (result, R::noValidReply);
        // One get plus three resends: four invalid replies in a row end the read with
        // noValidReply.
        EXPECT_EQ (unit.countReceived (0x77) - before, 4);

        // The controller is destroyed before the units are cleared, so the next case's ready()
        // builds a new controller and a single unit of its model.
        controller.reset();
        pumpFor (5);
        units.clear();
    }
}

TEST_F (SettingsProtocolTest, QuorinFlagsByteAndAControllerNumberTheReadBackRefuses)
{
    auto& unit = ready ("quorin");

    QuorinOutcome out;
    controller->startQuorinConfigWrite ({ false, true, 3, 21 }, out.callback());
    drive (out);
    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    // Flags byte: bit 0 is ccEnabled and bit 1 is followsLevel, so false and true give 2, followed
    // by channel 3 and controller 21.
    EXPECT_EQ (lastPayload (unit, 0x78), (Bytes{ 2, 3, 21 }));
    EXPECT_FALSE (out.params.ccEnabled);
    EXPECT_TRUE (out.params.followsLevel);
    EXPECT_EQ (out.params.midiChannel, 3);
    EXPECT_EQ (out.params.ccNumber, 21);

    // Flags byte bits beyond 0 and 1 are ignored on reading.
    unit.setSettingsRecord ({ 1, 0xFD, 15, 119 });
    QuorinOutcome read;
    controller->startQuorinConfigRead (read.callback());
    drive (read);
    EXPECT_EQ (read.result, R::ok);
    EXPECT_TRUE (read.params.ccEnabled);
    EXPECT_FALSE (read.params.followsLevel);
    EXPECT_EQ (read.params.ccNumber, 119);

    // Controller 0 is sent as asked, and the read-back then fails to accept it.
    QuorinOutcome zero;
    controller->startQuorinConfigWrite ({ true, true, 0, 0 }, zero.callback());
    drive (zero);
    ASSERT_EQ (zero.calls, 1);
    // The put is not checked against the controller ranges: both flags give 3, then channel 0 and
    // controller 0 are sent as they are.
    EXPECT_EQ (lastPayload (unit, 0x78), (Bytes{ 3, 0, 0 }));
    EXPECT_EQ (zero.result, R::noValidReply);
    // When no reply is accepted, the callback gets default-constructed parameters.
    EXPECT_EQ (zero.params.ccNumber, 74); // the defaults: nothing was accepted
    EXPECT_TRUE (zero.params.ccEnabled);
}

TEST_F (SettingsProtocolTest, ReadIsDeferredBehindTheProbeAndASecondOneIsBusy)
{
    auto& unit = addUnit ("zephra");
    // A late answer to identify keeps the probe pending after selectModel, so the read below has
    // to wait for it.
    unit.setFault (0x6F, { Fault::Kind::late, 1, 80 });
    make().pollNow();
    controller->selectModel (model ("zephra")); // the probe holds the channel

    UserOutcome first, second;
    controller->startConfigRead (first.callback());
    // The read is queued behind the probe, not refused, so its callback has not fired yet.
    EXPECT_EQ (first.calls, 0);
    EXPECT_TRUE (controller->isBusy());
    controller->startConfigRead (second.callback());
    // A second operation while one is pending is refused at once with busy, inside the start call.
    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (second.result, R::busy);

    ASSERT_TRUE (pumpUntil ([&] { return first.calls > 0; }));
    settle();
    EXPECT_EQ (first.calls, 1);
    EXPECT_EQ (first.result, R::ok);
    EXPECT_EQ (firmwareStatus(), 1);
    EXPECT_EQ (unit.countReceived (0x6F), 1);

    // In order on the wire: identify, then the read.
    const auto received = unit.getReceived();
    // Exactly two requests were sent, identify and then the deferred get: the probe was not
    // repeated.
    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ (received[1].getSysExData()[5], 0x77);
}

TEST_F (SettingsProtocolTest, ForegroundOperationMakesTheNextOneBusy)
{
    ready ("zephra");
    UserOutcome first, second;
    QuorinOutcome third;
    // The write starts at once because ready() left the channel free; the two later starts find it
    // taken.
    controller->startConfigWrite ({ 0, 1.0, 0 }, first.callback());
    controller->startConfigRead (second.callback());
    controller->startQuorinConfigRead (third.callback());
    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (second.result, R::busy);
    EXPECT_EQ (third.result, R::busy);
    EXPECT_TRUE (controller->isBusy());
    drive (first);
    EXPECT_EQ (first.calls, 1);
    EXPECT_EQ (first.result, R::ok);
    // The busy state clears only after the foreground operation's callback has run.
    EXPECT_FALSE (controller->isBusy());
}

TEST_F (SettingsProtocolTest, RefusedAtOnceWithoutAUsableUnit)
{
    addUnit ("zephra", "1.0.0", true);
    make().pollNow();

    UserOutcome none;
    // No model is selected yet, so there is no unit to use and the call is refused with
    // notConnected.
    controller->startConfigRead (none.callback());
    EXPECT_EQ (none.calls, 1);
    EXPECT_EQ (none.result, R::notConnected);

    controller->selectModel (model ("zephra"));
    QuorinOutcome dfu;
    // With the model selected, the only unit is in update mode, so even a Quorin write is refused
    // at once without being sent.
    controller->startQuorinConfigWrite ({}, dfu.callback());
    EXPECT_EQ (dfu.calls, 1);
    EXPECT_EQ (dfu.result, R::updateMode);
}

TEST_F (SettingsProtocolTest, SilentUnitEndsWithNoValidReplyAfterFourSends)
{
    auto& unit = ready ("ulmira");
    unit.setNoReply (true);
    UserOutcome out;
    controller->startUlmiraConfigRead (out.callback());
    drive (out);
    EXPECT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::noValidReply);
    // The same four-send limit applies when the unit is silent and every attempt times out.
    EXPECT_EQ (unit.countReceived (0x77), 4);
}

TEST_F (SettingsProtocolTest, TryAgainOnThePutResendsIt)
{
    auto& unit = ready ("zephra");
    unit.setFault (0x78, { Fault::Kind::tryAgain, 2 });
    UserOutcome out;
    controller->startConfigWrite ({ 1, 1.5, 0 }, out.callback());
    drive (out);
    EXPECT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    // Each try-again answer to the put causes it to be sent again; here that makes three puts in
    // total before the read-back.
    EXPECT_EQ (unit.countReceived (0x78), 3);
    EXPECT_EQ (out.params.pitchSlope, 1.5);
}

// What a put carries comes back from the unit's get as the same values, for every field of every
// model at the ends of its range; a reply of another size or format is not taken for a record.
TEST (SettingsCodecs, EveryWritableFieldSurvivesAPutAndAGet)
{
    for (const auto* model : { "zephra", "ulmira", "quorin" })
    {
        SCOPED_TRACE (model);
        const auto* codec = findSettingsCodec (model);
        ASSERT_NE (codec, nullptr);

        for (const auto& field : codec->getFields())
        {
            if (!field.writable)
                continue;

            SCOPED_TRACE (field.name);

            for (double value : { field.minimum, field.maximum })
            {
                // An end of the range that the field itself refuses is skipped, so only values a
                // put could carry are tried.
                if (!field.accepts (value))
                    continue;

                SettingsRecord written;
                field.set (written, value);

                // The unit stores the put payload and answers a get with format, record (and, on a
                // Zephra, the calibration flags).
                hvnlink::Bytes reply{ codec->getFormat() };
                const auto put = codec->encode (written);
                reply.insert (reply.end(), put.begin(), put.end());
                // Zero padding to the record size fills any trailing bytes the put does not carry,
                // such as the Zephra's flags, with zero.
                reply.resize (codec->getRecordSize(), 0);

                SettingsRecord read;
                ASSERT_TRUE (codec->decode (reply, read));
                // The 1.0e-4 tolerance matches the Zephra slope's step of 1/10000.
                EXPECT_NEAR (field.get (read), value, 1.0e-4);
            }
        }

        SettingsRecord anything;
        hvnlink::Bytes reply (codec->getRecordSize(), 0);
        reply[0] = codec->getFormat();
        auto wrongFormat = reply;
        // Only the format byte differs from a correctly sized reply, so its rejection is caused by
        // the format check alone.
        wrongFormat[0] = (juce::uint8) (codec->getFormat() + 1);
        auto tooLong = reply;
        tooLong.push_back (0);
        EXPECT_FALSE (codec->decode (wrongFormat, anything));
        EXPECT_FALSE (codec->decode (tooLong, anything));
        EXPECT_FALSE (codec->decode ({}, anything));
    }
}

// The ranges the codecs give are what a unit takes: whatever a field accepts a put keeps as it is,
// and the Quorin's controller numbers leave out the reserved ones.
TEST (SettingsCodecs, FieldsAcceptTheirRangeOnly)
{
    const auto& cc = *quorinSettingsCodec().findField ("ccNumber");
    EXPECT_TRUE (cc.accepts (1));
    EXPECT_TRUE (cc.accepts (119));
    // 74.5 is refused for not being a whole number; the others are refused as reserved.
    for (double reserved : { 0.0, 6.0, 32.0, 38.0, 96.0, 101.0, 120.0, 74.5 })
        EXPECT_FALSE (cc.accepts (reserved)) << reserved;

    const auto& slope = *zephraSettingsCodec().findField ("pitchSlope");
    EXPECT_TRUE (slope.accepts (0.5));
    EXPECT_TRUE (slope.accepts (1.9999));
    EXPECT_FALSE (slope.accepts (0.4999));
    // The top of the range is 1.9999, so 2.0 is just outside it; NaN fails every range check.
    EXPECT_FALSE (slope.accepts (2.0));
    EXPECT_FALSE (slope.accepts (std::nan ("")));

    EXPECT_EQ (zephraSettingsCodec().findField ("calibrating")->writable, false);
    // A field missing from a codec gives nullptr, the same as an unknown model name does for
    // findSettingsCodec.
    EXPECT_EQ (ulmiraSettingsCodec().findField ("pitchSlope"), nullptr);
    EXPECT_EQ (findSettingsCodec ("nothing"), nullptr);
}
