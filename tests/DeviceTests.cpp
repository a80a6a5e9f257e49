/*
 * Checks the device link at each layer, from raw bytes up to the controller. The SysEx tests fix
 * the frame layout, the nibble packing, the word checksum and the reply filter used by
 * SysExAckReceiver. That receiver arms on a VirtualMidiBus input and disarms after its expected
 * replies or a timeout. The DeviceTest cases drive a DeviceController over simulated units on a
 * test clock: they add units or ports, call make() and pollNow(), then select a model. They check
 * pairing, slots, selection, the firmware probe, and the request channel's retries, priorities and
 * port reuse. The later tests cover frame pacing, PacedSender, LinkTiming deadlines, the
 * transports, and how simulated units are parsed and kept between runs.
 */
#include "DeviceTestSupport.h"
#include "device/LinkTiming.h"
#include "device/SysExPacing.h"
#include "sim/DefaultTransport.h"

#include <cstdlib>

using namespace hvntest;
using DC = DeviceController;
using R = DC::LinkResult;
using Bytes = std::vector<juce::uint8>;

namespace
{
// Copies every stored byte of the message, so a SysEx message yields the whole frame from F0 to
// F7, which is what the framing tests compare against.
Bytes rawBytes (const juce::MidiMessage& m)
{
    return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
}

// JUCE's createSysExMessage puts F0 and F7 around the given bytes, so callers pass only the data
// between them, as the filter cases do.
juce::MidiMessage sysex (const Bytes& data)
{
    return juce::MidiMessage::createSysExMessage (data.data(), (int) data.size());
}

// Counts every property, child and order change on the tree it listens to, so a test can prove
// that a poll caused no notification of any kind.
struct TreeCounter : juce::ValueTree::Listener
{
    int changes = 0;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { ++changes; }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++changes; }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { ++changes; }
};
} // namespace

// ---------------------------------------------------------------------------------------------
// SysEx layer

TEST (SysExLayer, FramesByteForByte)
{
    // With no payload, the command follows the fixed six-byte header and is followed by a single
    // 0x00 and then F7.
    EXPECT_EQ (rawBytes (hvnsysex::buildRequest (0x6F)),
               (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x6F, 0x00, 0xF7 }));
    // Each payload byte goes out as two bytes, high nibble first: 0xA5 becomes 0x0A, 0x05, so
    // every data byte stays below 0x80.
    EXPECT_EQ (rawBytes (hvnsysex::buildRequest (0x75, { 0xA5 })),
               (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x75, 0x00, 0x0A, 0x05, 0xF7 }));
    // Three payload bytes become six: 0x00 gives 00 00, 0x27 gives 02 07 and 0x10 gives 01 00.
    EXPECT_EQ (rawBytes (hvnsysex::buildRequest (0x78, { 0x00, 0x27, 0x10 })),
               (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x78, 0x00, 0x00, 0x00, 0x02, 0x07, 0x01, 0x00, 0xF7 }));

    const Bytes nibbles{ 0x0A, 0x05, 0x1F, 0x23 }; // high bits of each nibble byte are ignored
    // Pairs of low nibbles are joined: 0x0A, 0x05 gives 0xA5, and 0x1F, 0x23 gives 0xF3, with the
    // 1 and the 2 dropped.
    EXPECT_EQ (hvnsysex::unpackNibbles (nibbles.data(), nibbles.size()), (Bytes{ 0xA5, 0xF3 }));
}

// The update-mode marker is one rule for link, pages and shell; its case does not matter.
TEST (UpdateMode, MarkerInThePortNameInAnyCase)
{
    // Only the underscore form of the marker counts: "Zephra DFU MIDI 1", with a space, is a
    // normal port, and an empty name never counts.
    const struct
    {
        const char* name;
        bool updateMode;
    } cases[] = {
        { "Zephra_DFU MIDI 1", true }, { "Zephra_dfu MIDI 1", true },  { "Ulmira_Dfu", true },
        { "Zephra MIDI 1", false },    { "Zephra DFU MIDI 1", false }, { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isUpdateModeName (c.name), c.updateMode) << c.name;
}

// One description of a link result serves the pages (status line) and the command line.
TEST (LinkResultText, NamesStatusTextsAndSentences)
{
    using hvnlink::LinkResult;
    // The separator is built from explicit UTF-8 bytes, so the expected busy text matches what
    // statusText places between its two halves.
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

    EXPECT_EQ (hvnlink::statusText (LinkResult::rejected, "values"), "Device rejected the values");
    EXPECT_EQ (hvnlink::statusText (LinkResult::busy, "data"), "Device busy" + dash + "another transfer is running");
    EXPECT_TRUE (hvnlink::statusText (LinkResult::ok, "data").isEmpty());
    EXPECT_TRUE (hvnlink::explanation (LinkResult::ok).isEmpty());
    EXPECT_EQ (hvnlink::explanation (LinkResult::noValidReply),
               "The unit did not answer properly; nothing more was sent.");

    // Every failure has its own name, text and sentence.
    juce::StringArray names, texts, sentences;

    // Results 1 through 7 are each cast and must each add a new entry to all three arrays; if two
    // results shared a name, a text or a sentence, that array would end below 7.
    for (int r = 1; r <= 7; ++r)
    {
        const auto result = (LinkResult) r;
        names.addIfNotAlreadyThere (hvnlink::toString (result));
        texts.addIfNotAlreadyThere (hvnlink::statusText (result, "data"));
        sentences.addIfNotAlreadyThere (hvnlink::explanation (result));
    }

    EXPECT_EQ (names.size(), 7);
    EXPECT_EQ (texts.size(), 7);
    EXPECT_EQ (sentences.size(), 7);
    // None of the seven falls back to the name "unknown", and none has the empty status text that
    // ok gives.
    EXPECT_FALSE (names.contains ("unknown"));
    EXPECT_FALSE (texts.contains (""));
    // The controller's own toString gives the enumerator's spelling as it stands.
    EXPECT_EQ (juce::String (DeviceController::toString (LinkResult::inputFailed)), "inputFailed");
}

TEST (SysExLayer, WordChecksum)
{
    const std::string withNewline = "abcd\n";
    // "abcd" alone and "abcd" plus a newline give the same value, so the fifth byte, which does
    // not fill a four-byte word, is not counted.
    EXPECT_EQ (hvnsysex::crc32Words ((const juce::uint8*) withNewline.data(), 4), 0x612BC14Du);
    EXPECT_EQ (hvnsysex::crc32Words ((const juce::uint8*) withNewline.data(), withNewline.size()), 0x612BC14Du);
    // Three bytes fill no word at all and give the same 0 as an empty buffer passed as a null
    // pointer.
    EXPECT_EQ (hvnsysex::crc32Words ((const juce::uint8*) "abc", 3), 0u);
    EXPECT_EQ (hvnsysex::crc32Words (nullptr, 0), 0u);
}

TEST (SysExLayer, ReplyFilter)
{
    // One filter is reused for every case; the loop sets each switch anew so no case inherits the
    // last one's settings, and replyCode is reset to {0, 2} each time.
    SysExAckReceiver::ReplyFilter f;
    f.expectCommand = 0x7A;
    f.expectStatus = 0;

    struct Case
    {
        Bytes data;
        bool acceptAll, anyStatus, matchCode, expected;
    };

    // Data bytes after F0: 0–2 are the fixed header, 3–4 the reply code, 5 the command and 6 the
    // status. acceptAll skips the command and status checks but not the length, header or
    // reply-code checks, as the "reply code differs" case shows.
    const Case cases[] = {
        { { 0x48, 0x56, 0x4E, 0, 2, 0x7A, 0 }, false, false, false, true },      // exactly 7 data bytes
        { { 0x48, 0x56, 0x4E, 0, 2, 0x7A }, true, false, false, false },         // 6 bytes: too short
        { { 0x48, 0x56, 0x4F, 0, 2, 0x7A, 0 }, true, false, false, false },      // wrong magic
        { { 0x48, 0x56, 0x4E, 0, 2, 0x7A, 1 }, false, false, false, false },     // wrong status
        { { 0x48, 0x56, 0x4E, 0, 2, 0x7A, 1 }, false, true, false, true },       // any status
        { { 0x48, 0x56, 0x4E, 0, 2, 0x6F, 0 }, false, true, false, false },      // wrong command
        { { 0x48, 0x56, 0x4E, 0, 2, 0x6F, 9, 1, 2 }, true, false, false, true }, // accept all
        { { 0x48, 0x56, 0x4E, 0, 3, 0x7A, 0 }, true, false, true, false },       // reply code differs
        { { 0x48, 0x56, 0x4E, 0, 2, 0x7A, 0 }, false, false, true, true },       // reply code matches
    };

    for (const auto& c : cases)
    {
        f.acceptAll = c.acceptAll;
        f.anyStatus = c.anyStatus;
        f.matchCode = c.matchCode;
        f.replyCode[0] = 0;
        f.replyCode[1] = 2;
        EXPECT_EQ (SysExAckReceiver::passesFilter (f, sysex (c.data)), c.expected)
            << juce::String::toHexString (c.data.data(), (int) c.data.size());
    }

    // A note-on is not SysEx, so it fails even with the last case's switches still set.
    EXPECT_FALSE (SysExAckReceiver::passesFilter (f, juce::MidiMessage::noteOn (1, 60, 1.0f)));
}

// One bus input named like a unit, under identifier "7-0"; reply() sends a built reply frame from
// that input to the host, as a unit would.
class ReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override { bus.addInput ("Zephra MIDI 1", "7-0"); }

    void reply (juce::uint8 command, juce::uint8 status, const Bytes& payload = {})
    {
        bus.sendToHost ("7-0", hvnsysex::buildReply (command, status, payload));
    }

    VirtualMidiBus bus;
};

// onData gets the data from the command byte on, without the header or F0/F7, and leaves the
// payload packed: 0xA5 arrives as 0x0A, 0x05.
TEST_F (ReceiverTest, AcceptAllDeliversBytesFromTheCommandOn)
{
    SysExAckReceiver::ReplyFilter f;
    f.acceptAll = true;
    SysExAckReceiver receiver (bus, f, nullptr, nullptr);
    std::vector<Bytes> got;
    receiver.onData = [&] (const Bytes& b) { got.push_back (b); };

    ASSERT_TRUE (receiver.open ("7-0"));
    // A second open on an armed receiver fails instead of opening the input again.
    EXPECT_FALSE (receiver.open ("7-0")); // armed already
    reply (0x33, 0x44, { 0xA5 });
    reply (0x7A, 0x00);

    ASSERT_TRUE (pumpUntil ([&] { return got.size() == 2; }));
    EXPECT_EQ (got[0], (Bytes{ 0x33, 0x44, 0x0A, 0x05 }));
    EXPECT_EQ (got[1], (Bytes{ 0x7A, 0x00 }));
}

TEST_F (ReceiverTest, ExpectedRepliesDisarmAndCloseTheInput)
{
    SysExAckReceiver::ReplyFilter f;
    f.expectCommand = 0x7A;
    f.anyStatus = true;
    // After one matching reply the receiver disarms and closes its input, so the later reply with
    // status 6 is never reported; the callback gets the status and index 0 for that first reply.
    f.expectedReplies = 1;
    std::vector<std::pair<int, int>> got; // status, index
    SysExAckReceiver receiver (
        bus, f,
        [&] (const juce::uint8*, juce::uint8 status, int index) {
            got.push_back ({ status, index });
        },
        nullptr);

    ASSERT_TRUE (receiver.open ("7-0"));
    EXPECT_EQ (bus.getOpenInputs(), 1);
    reply (0x7A, 5);
    ASSERT_TRUE (pumpUntil ([&] { return !got.empty(); }));
    EXPECT_FALSE (receiver.isArmed());
    EXPECT_EQ (bus.getOpenInputs(), 0);

    reply (0x7A, 6);
    bus.flush();
    // flush pushes the second reply through the bus, and the pump gives any stray callback time to
    // run before the count is checked.
    pumpFor (30);
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0], std::make_pair (5, 0));
}

TEST_F (ReceiverTest, TimeOutDisarmsOnce)
{
    SysExAckReceiver::ReplyFilter f;
    // Nothing is ever sent back, so the 20 ms timeout fires; the extra 60 ms of pumping shows it
    // fires only once.
    f.timeoutMs = 20;
    int timeouts = 0;
    SysExAckReceiver receiver (bus, f, nullptr, [&] { ++timeouts; });

    ASSERT_TRUE (receiver.open ("7-0"));
    ASSERT_TRUE (pumpUntil ([&] { return timeouts > 0; }));
    pumpFor (60);
    EXPECT_EQ (timeouts, 1);
    EXPECT_FALSE (receiver.isArmed());
    EXPECT_EQ (bus.getOpenInputs(), 0);
}

TEST_F (ReceiverTest, ReplyAfterDisposalIsDropped)
{
    SysExAckReceiver::ReplyFilter f;
    f.acceptAll = true;
    // The counter lives in a shared_ptr captured by value, so it can still be read after the
    // receiver and its callback are deleted.
    auto calls = std::make_shared<std::atomic<int>> (0);
    auto receiver = std::make_unique<SysExAckReceiver> (bus, f, nullptr, nullptr);
    receiver->onData = [calls] (const Bytes&) { ++*calls; };
    ASSERT_TRUE (receiver->open ("7-0"));

    // Deletion is queued first; the reply is posted behind it by the MIDI thread.
    auto* raw = receiver.release();
    juce::MessageManager::callAsync ([raw] { delete raw; });
    // The MIDI callback is called on the test thread after the deletion was queued; whatever it
    // queues must not reach onData once that deletion has run, so the count stays 0.
    raw->handleIncomingMidiMessage (nullptr, hvnsysex::buildReply (0x6F, 0, { 1 }));

    pumpFor (30);
    EXPECT_EQ (calls->load(), 0);
}

// ---------------------------------------------------------------------------------------------
// Registry

TEST_F (DeviceTest, ModelTableAndInitialState)
{
    // Before any poll: three models in table order with their pages, a state tree with exactly six
    // properties in a fixed order (getPropertyName indexes by position), and no port opened.
    make();
    const auto& defs = controller->getDefinitions();
    ASSERT_EQ (defs.size(), 3u);
    EXPECT_EQ (defs[0].id, "ulmira");
    EXPECT_EQ (defs[1].id, "zephra");
    EXPECT_EQ (defs[2].id, "quorin");
    EXPECT_EQ (defs[1].displayName, "Zephra");
    EXPECT_EQ (defs[1].creatureImage, "creature_zephra");
    EXPECT_FLOAT_EQ (defs[2].glyphHeight, 32.0f);
    ASSERT_EQ (defs[1].pages.size(), 3u);
    EXPECT_EQ (defs[1].pages[2].id, "waveform");
    EXPECT_EQ (defs[1].pages[2].kind, "waveform");
    EXPECT_EQ (defs[0].pages[0].title, "USER CONFIG");

    const char* names[] = { "connected",        "deviceName",     "inputIdentifier",
                            "outputIdentifier", "firmwareStatus", "firmwareVersion" };
    ASSERT_EQ (state().getNumProperties(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (state().getPropertyName (i).toString(), names[i]);

    EXPECT_EQ (state().getType().toString(), "DeviceState");
    EXPECT_EQ (bus->getInputOpenCount() + bus->getOutputOpenCount(), 0);
    EXPECT_FALSE (controller->isBusy());
}

TEST_F (DeviceTest, PairsTheSameIdentifierFirstThenTheNthMatchingOutput)
{
    // "Keyboard" matches no model and is left out. The Quorin input's output is "Somewhere" under
    // the same identifier 30-0, which beats the name rule, and the second Zephra input pairs with
    // the second Zephra-named output, 21-1.
    bus->addInput ("Keyboard", "1-0");
    bus->addInput ("Zephra MIDI 1", "20-0");
    bus->addInput ("Zephra MIDI 1", "21-0");
    bus->addInput ("Quorin MIDI 1", "30-0");
    bus->addOutput ("Zephra MIDI 1", "20-1", nullptr);
    bus->addOutput ("Quorin out", "31-1", nullptr);
    bus->addOutput ("Zephra MIDI 1", "21-1", nullptr);
    bus->addOutput ("Somewhere", "30-0", nullptr);

    make().pollNow();
    // Units are listed in input order, not table order, and slots are numbered per model: the
    // Quorin unit has slot 1 though it comes third.
    const auto u = controller->getUnits();
    ASSERT_EQ (u.size(), 3u);
    EXPECT_EQ (u[0].definitionId, "zephra");
    EXPECT_EQ (u[0].inputIdentifier, "20-0");
    EXPECT_EQ (u[0].outputIdentifier, "20-1");
    EXPECT_EQ (u[1].outputIdentifier, "21-1");
    EXPECT_EQ (u[2].definitionId, "quorin");
    EXPECT_EQ (u[2].outputIdentifier, "30-0"); // same identifier beats the name rule
    EXPECT_EQ (u[2].slot, 1);
    EXPECT_EQ (u[1].slot, 2);
}

TEST_F (DeviceTest, NameMatchingTwoModelsBelongsToTheFirstInTableOrder)
{
    // Each name holds two model names and goes to the one earlier in table order (ulmira, zephra,
    // quorin): the bridge becomes a Zephra and the hub an Ulmira. Neither has an output, so the
    // output identifier stays empty.
    bus->addInput ("Quorin-Zephra Bridge", "5-0");
    bus->addInput ("Zephra/Ulmira Hub", "6-0");
    make().pollNow();
    const auto u = controller->getUnits();
    ASSERT_EQ (u.size(), 2u);
    EXPECT_EQ (u[0].definitionId, "zephra");
    EXPECT_EQ (u[1].definitionId, "ulmira");
    EXPECT_EQ (u[0].outputIdentifier, "");
}

TEST_F (DeviceTest, UnpairedUnitFailsToOpenAndIsRetriedNoSoonerThanTwoSeconds)
{
    std::atomic<int> identifies{ 0 };
    // A Zephra input with no output: selecting still marks the unit connected, but with nothing to
    // send to, no output is opened.
    bus->addInput ("Zephra MIDI 1", "40-0");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    EXPECT_TRUE ((bool) state()["connected"]);
    EXPECT_EQ (state()["outputIdentifier"].toString(), "");
    EXPECT_EQ (bus->getOutputOpenCount(), 0);

    // An output appears: the listing changes, but the next attempt waits for its time.
    bus->addOutput ("Zephra MIDI 1", "41-0", [&] (const juce::MidiMessage&) { ++identifies; });
    // The poll puts the new output into the state at once, but the open is retried only 2,000 ms
    // after the failed attempt. At 1,999 ms nothing opens; at 2,001 ms the output opens and the
    // probe goes out.
    controller->pollNow();
    EXPECT_EQ (state()["outputIdentifier"].toString(), "41-0");
    clock.advance (1999);
    controller->pollNow();
    EXPECT_EQ (bus->getOutputOpenCount(), 0);

    clock.advance (2);
    controller->pollNow();
    EXPECT_EQ (bus->getOutputOpenCount(), 1);
    bus->flush();
    // flush delivers the queued probe to the output's callback, which counts it.
    EXPECT_EQ (identifies.load(), 1);
}

TEST_F (DeviceTest, SlotsAreKeptWhilePluggedAndTheLowestFreeSlotIsReused)
{
    auto& a = addUnit ("zephra");
    auto& b = addUnit ("zephra");
    addUnit ("quorin");
    make().pollNow();

    auto slotOf = [this] (const SimulatedUnit& u)
    {
        for (auto& e : controller->getUnits())
            if (e.inputIdentifier == u.getIdentifier())
                return e.slot;
        return 0;
    };

    EXPECT_EQ (slotOf (a), 1);
    EXPECT_EQ (slotOf (b), 2);
    EXPECT_EQ (slotOf (*units[2]), 1);

    // Unplugging a frees slot 1 without renumbering b; the next Zephra, c, takes that lowest free
    // slot rather than 3.
    a.unplug();
    controller->pollNow();
    EXPECT_EQ (slotOf (b), 2);

    auto& c = addUnit ("zephra");
    controller->pollNow();
    EXPECT_EQ (slotOf (c), 1);
    EXPECT_EQ (slotOf (b), 2);
}

TEST_F (DeviceTest, UnitInUpdateModeIsListedSelectedAndNeverProbed)
{
    // The third argument puts the unit in update mode, so its port name carries the marker.
    auto& u = addUnit ("ulmira", "1.0.0", true);
    make().pollNow();
    ASSERT_EQ (controller->getUnits().size(), 1u);
    EXPECT_EQ (controller->getUnits()[0].deviceName, "Ulmira_DFU MIDI 1");

    // In update mode the unit counts as connected, but its firmware status stays 0 and no probe
    // (0x6F) or output open happens, even after 5 s and another poll.
    controller->selectModel (model ("ulmira"));
    EXPECT_TRUE ((bool) state()["connected"]);
    EXPECT_EQ (firmwareStatus(), 0);
    clock.advance (5000);
    controller->pollNow();
    settle();
    EXPECT_EQ (u.countReceived (0x6F), 0);
    EXPECT_EQ (bus->getOutputOpenCount(), 0);
}

TEST_F (DeviceTest, AutoSelectPrefersTheLowestSlotThenTheLastUsedUnit)
{
    auto& a = addUnit ("zephra");
    auto& b = addUnit ("zephra");
    make().pollNow();

    // selectUnit needs a model chosen first; without one the call is dropped and nothing connects.
    controller->selectUnit (b.getIdentifier()); // no model chosen: ignored
    EXPECT_FALSE ((bool) state()["connected"]);

    controller->selectModel (model ("zephra"));
    EXPECT_EQ (selected(), a.getIdentifier());
    controller->selectUnit (b.getIdentifier());
    EXPECT_EQ (selected(), b.getIdentifier());

    // leaveModel disconnects and clears the selection but keeps b as last used, and the next
    // selectModel prefers it over a in the lower slot.
    controller->leaveModel();
    EXPECT_FALSE ((bool) state()["connected"]);
    EXPECT_EQ (selected(), "");

    controller->selectModel (model ("zephra"));
    EXPECT_EQ (selected(), b.getIdentifier()); // last used, although in slot 2
}

TEST_F (DeviceTest, LostUnitWaitsForASingleCandidateOrItsReturn)
{
    // With three units of one model, losing the selected one leaves two candidates, so none is
    // chosen in its place.
    auto& a = addUnit ("zephra");
    auto& b = addUnit ("zephra");
    auto& c = addUnit ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_EQ (selected(), a.getIdentifier());

    a.unplug();
    controller->pollNow();
    EXPECT_FALSE ((bool) state()["connected"]);
    EXPECT_EQ (selected(), "");

    // It comes back under the same identifier: selected again by the refresh alone.
    a.plug();
    controller->pollNow();
    EXPECT_TRUE ((bool) state()["connected"]);
    EXPECT_EQ (selected(), a.getIdentifier());

    a.unplug();
    controller->pollNow();
    EXPECT_EQ (selected(), "");
    // With a and c gone, only b is left, and a lone candidate is taken without any selectUnit
    // call.
    c.unplug();
    controller->pollNow();
    EXPECT_EQ (selected(), b.getIdentifier()); // the only candidate left
}

TEST_F (DeviceTest, ScanThatChangesNothingNotifiesNobody)
{
    addUnit ("zephra");
    addUnit ("quorin");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    // The probe settles first, so its own state writes happen before the listener is added.
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    settle();

    TreeCounter counter;
    state().addListener (&counter);
    controller->pollNow();
    controller->pollNow();
    settle();
    // Two polls over unchanged ports and units produce no property, child or order change at all.
    EXPECT_EQ (counter.changes, 0);
    state().removeListener (&counter);
}

TEST_F (DeviceTest, ProbeOutcomes)
{
    // Each case names the fault applied to the probe command 0x6F, then the firmware status,
    // version text and number of probe sends it expects.
    struct Case
    {
        const char* name;
        Fault fault;
        int status;
        const char* version;
        int sends;
    };

    // A 16-byte payload is too short, and a 17-byte one whose first byte is zero is refused too;
    // both count as invalid replies.
    Bytes shortPayload (16, 0x31);
    Bytes zeroFirst (17, 0x31);
    zeroFirst[0] = 0;
    // The version keeps printable bytes up to the first zero: the leading 2, 0x01 and 0x7F are
    // dropped, and the zero ends the text before 'x', giving "v1.2".
    Bytes odd{ 2, 'v', '1', 0x01, '.', 0x7F, '2', 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0 };

    // Invalid, missing or garbled replies are retried until four sends in all have been made, then
    // the status becomes 2; an explicit refusal ends the probe after one send.
    const Case cases[] = {
        { "valid", {}, 1, "1.4.2", 1 },
        { "printable only, up to the first zero", { Fault::Kind::payload, -1, 0, 0, odd }, 1, "v1.2", 1 },
        { "too short", { Fault::Kind::payload, -1, 0, 0, shortPayload }, 2, "", 4 },
        { "byte 0 zero", { Fault::Kind::payload, -1, 0, 0, zeroFirst }, 2, "", 4 },
        { "refused", { Fault::Kind::refuse, -1, 0, 2, {} }, 2, "", 1 },
        { "no answer", { Fault::Kind::noReply }, 2, "", 4 },
        { "garbage", { Fault::Kind::garbage }, 2, "", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& u = addUnit ("zephra", "1.4.2");
        u.setFault (0x6F, c.fault);
        make().pollNow();
        controller->selectModel (model ("zephra"));
        driveProbe();
        settle();

        EXPECT_EQ (firmwareStatus(), c.status);
        EXPECT_EQ (state()["firmwareVersion"].toString(), c.version);
        EXPECT_EQ (u.countReceived (0x6F), c.sends);

        // Settled: not asked again however long it waits.
        clock.advance (10000);
        controller->pollNow();
        settle();
        EXPECT_EQ (u.countReceived (0x6F), c.sends);

        // The controller is destroyed and the loop pumped before the units are cleared, so each
        // case starts with a new controller and a new unit.
        controller.reset();
        pumpFor (5);
        units.clear();
    }
}

TEST_F (DeviceTest, ProbeCacheGoesWithAListingChange)
{
    auto& u = addUnit ("zephra", "2.0.1");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (state()["firmwareVersion"].toString(), "2.0.1");

    // Unplugging drops the cached result and sets the status back to 0; when the unit returns with
    // other firmware it is probed again, which is the second 0x6F and the new version.
    u.unplug();
    controller->pollNow();
    EXPECT_EQ (firmwareStatus(), 0);
    u.setFirmwareVersion ("2.0.2");
    u.plug();
    controller->pollNow();
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (state()["firmwareVersion"].toString(), "2.0.2");
    EXPECT_EQ (u.countReceived (0x6F), 2);
}

// ---------------------------------------------------------------------------------------------
// Request channel

TEST_F (DeviceTest, ChannelSendsFourTimes300msApartThenGivesUp)
{
    auto& u = addUnit ("zephra");
    // The probe is never answered. No answer time is known yet, so each wait lasts 300 ms.
    u.setFault (0x6F, { Fault::Kind::noReply });
    make().pollNow();
    controller->selectModel (model ("zephra"));
    settle();
    EXPECT_EQ (u.countReceived (0x6F), 1);

    for (int send = 2; send <= 4; ++send)
    {
        clock.advance (299); // the channel's ticks on the way find the deadline not yet passed
        settle();
        EXPECT_EQ (u.countReceived (0x6F), send - 1);
        // Two more ms pass the 300 ms deadline, and the next send follows.
        clock.advance (2);
        ASSERT_TRUE (pumpUntil ([&] { return u.countReceived (0x6F) == send; }));
    }

    EXPECT_EQ (firmwareStatus(), 0);
    // After the fourth send, its deadline must also pass before the probe gives up with status 2;
    // by then the channel has closed both ports.
    expire();
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 2; })); // noValidReply
    EXPECT_EQ (u.countReceived (0x6F), 4);
    EXPECT_EQ (bus->getOpenInputs(), 0);
    EXPECT_EQ (bus->getOpenOutputs(), 0);
}

TEST_F (DeviceTest, TryAgainCountsAsARetry)
{
    auto& patient = addUnit ("zephra", "3.0.0");
    // The unit asks to try again three times and then answers. Each try-again uses one of the four
    // sends, so it is the fourth send that is answered.
    patient.setFault (0x6F, { Fault::Kind::tryAgain, 3 });
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() != 0; }));
    EXPECT_EQ (firmwareStatus(), 1); // the fourth send was answered
    EXPECT_EQ (patient.countReceived (0x6F), 4);

    controller.reset();
    units.clear();
    auto& stubborn = addUnit ("zephra");
    // If the unit asks to try again forever, the four sends run out and the probe ends with status
    // 2; no fifth send follows the settle.
    stubborn.setFault (0x6F, { Fault::Kind::tryAgain, -1 });
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() != 0; }));
    EXPECT_EQ (firmwareStatus(), 2);
    settle();
    EXPECT_EQ (stubborn.countReceived (0x6F), 4);
}

TEST_F (DeviceTest, StatusZeroIsIgnoredWhileAnEchoIsAwaited)
{
    auto& u = addUnit ("zephra", "1.1.0");
    // One reply with status 0 arrives while the probe awaits an echo, so it counts as neither an
    // answer nor a refusal. The status stays 0 with no resend until the deadline passes, and the
    // second send is answered.
    u.setFault (0x6F, { Fault::Kind::refuse, 1, 0, 0 }); // one status reply 0
    make().pollNow();
    controller->selectModel (model ("zephra"));
    settle (60);
    EXPECT_EQ (firmwareStatus(), 0);
    EXPECT_EQ (u.countReceived (0x6F), 1);

    expire();
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() != 0; }));
    EXPECT_EQ (firmwareStatus(), 1);
    EXPECT_EQ (u.countReceived (0x6F), 2);
}

TEST_F (DeviceTest, ProgressAfterEachAnsweredRequest)
{
    auto& u = addUnit ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));

    auto& channel = controller->getRequestChannel();
    ASSERT_TRUE (channel.takesRequest());
    std::vector<float> progress;
    std::vector<R> results;
    // Three 0x78 requests: progress is reported once after each is answered, as a fraction of the
    // three, and the result comes once, as ok.
    runUpload (
        channel, { { 0x78, { 0, 0x27, 0x10 } }, { 0x78, { 1, 0x27, 0x10 } }, { 0x78, { 0, 0x13, 0x88 } } }, 0x7A,
        [&] (float p) { progress.push_back (p); }, [&] (R r, DC::WavetableInfo) { results.push_back (r); });

    ASSERT_TRUE (pumpUntil ([&] { return !results.empty(); }));
    settle();
    ASSERT_EQ (progress.size(), 3u);
    EXPECT_FLOAT_EQ (progress[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (progress[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ (progress[2], 1.0f);
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0], R::ok);
    EXPECT_EQ (u.countReceived (0x78), 3);
}

TEST_F (DeviceTest, RefusalEndsTheOperationWithRejected)
{
    auto& u = addUnit ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    // From here on every 0x78 request is refused with status 9.
    u.setFault (0x78, { Fault::Kind::refuse, -1, 0, 9 });

    auto& channel = controller->getRequestChannel();
    ASSERT_TRUE (channel.takesRequest());
    std::vector<R> results;
    runUpload (channel, { { 0x78, { 0, 0x27, 0x10 } }, { 0x78, { 0, 0x27, 0x10 } } }, 0x7A, nullptr,
               [&] (R r, DC::WavetableInfo) { results.push_back (r); });
    ASSERT_TRUE (pumpUntil ([&] { return !results.empty(); }));
    settle();
    // The first refusal ends the operation with rejected, and the second request is never sent.
    EXPECT_EQ (results, std::vector<R>{ R::rejected });
    EXPECT_EQ (u.countReceived (0x78), 1);
}

TEST_F (DeviceTest, RequestsAreRefusedUnpluggedInUpdateModeOrBehindAWaitingOne)
{
    addUnit ("zephra");
    addUnit ("ulmira", "1.0.0", true);
    make().pollNow();
    auto& channel = controller->getRequestChannel();

    // With no model selected the result is notConnected, and with the update-mode model it is
    // updateMode; neither waits.
    EXPECT_EQ (submitNow (channel), R::notConnected);
    controller->selectModel (model ("ulmira"));
    EXPECT_EQ (submitNow (channel), R::updateMode);

    controller->selectModel (model ("zephra")); // the probe takes the channel
    EXPECT_TRUE (channel.isBusy());
    EXPECT_FALSE (controller->isBusy());    // a probe is background work
    EXPECT_EQ (submitNow (channel), R::ok); // waits for the probe
    EXPECT_TRUE (controller->isBusy());
    // One request is already waiting, so a second is refused at once with busy.
    EXPECT_EQ (submitNow (channel), R::busy);
}

TEST_F (DeviceTest, DeferredRequestStartsAfterTheProbeAndBeforeTheNextProbe)
{
    auto& a = addUnit ("zephra", "1.0.0");
    auto& b = addUnit ("zephra", "1.0.1");
    // a's probe is answered once, 80 ms late; choosing b in the meantime queues b's probe behind
    // it.
    a.setFault (0x6F, { Fault::Kind::late, 1, 80 });
    make().pollNow();
    controller->selectModel (model ("zephra")); // probes a; its answer comes late
    controller->selectUnit (b.getIdentifier()); // b's probe has to wait

    auto& channel = controller->getRequestChannel();
    int ran = 0;
    int bProbesWhenRun = -1;
    bool channelFreeWhenRun = false;
    auto waiting = std::make_unique<TestRequests>();
    // onPrepare runs when the request gets the channel. It records how many probes b has had by
    // then and whether the channel reports itself free; returning false ends the request with
    // nothing sent.
    waiting->onPrepare = [&]
    {
        ++ran;
        bus->flush();
        bProbesWhenRun = b.countReceived (0x6F);
        channelFreeWhenRun = !channel.isBusy();
        return false; // nothing left to send
    };
    channel.submit (std::move (waiting));
    EXPECT_TRUE (controller->isBusy());

    ASSERT_TRUE (pumpUntil ([&] { return ran > 0; }));
    EXPECT_EQ (ran, 1);
    // The waiting request ran after a's single probe and before any of b's, and b's probe still
    // ran afterwards, which gives b's version.
    EXPECT_EQ (bProbesWhenRun, 0);
    EXPECT_TRUE (channelFreeWhenRun);
    EXPECT_EQ (a.countReceived (0x6F), 1);

    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (state()["firmwareVersion"].toString(), "1.0.1");
}

// Operations waiting for the channel run by priority (urgent, then the one request, then background
// work), first come first run within one; a second request is refused while one waits.
TEST_F (DeviceTest, WaitingOperationsRunUrgentThenTheRequestThenBackgroundWork)
{
    auto& a = addUnit ("zephra");
    a.setFault (0x6F, { Fault::Kind::late, 1, 80 });
    make().pollNow();
    controller->selectModel (model ("zephra")); // the probe takes the channel; its answer comes late
    auto& channel = controller->getRequestChannel();
    ASSERT_TRUE (channel.runsBackground());

    using P = LinkOperation::Priority;
    juce::StringArray order;
    std::vector<R> results;

    // Four operations are submitted while the probe holds the channel, in the order background,
    // request, urgent, urgent. Each sends 0x77 and expects 0x77 back, and each logs its name when
    // it gets the channel.
    for (const auto& [name, level] : { std::pair<const char*, P>{ "background", P::background },
                                       { "request", P::request },
                                       { "urgent 1", P::urgent },
                                       { "urgent 2", P::urgent } })
    {
        auto op = std::make_unique<TestRequests>();
        op->level = level;
        op->requests = { { 0x77, {}, 0x77 } };
        op->onPrepare = [&order, n = juce::String (name)]
        {
            order.add (n);
            return true;
        };
        op->done = [&results] (R r) { results.push_back (r); };
        channel.submit (std::move (op));
    }

    EXPECT_TRUE (order.isEmpty());
    // A request is already waiting, so the helper's request is refused with busy, while the urgent
    // ones wait.
    EXPECT_EQ (submitNow (channel), R::busy);
    EXPECT_TRUE (channel.hasWaiting (P::urgent));

    ASSERT_TRUE (pumpUntil ([&] { return results.size() == 4; }));
    // Urgent ones run first, in the order they came, then the request, then background work,
    // against the order of submission.
    EXPECT_EQ (order, juce::StringArray ({ "urgent 1", "urgent 2", "request", "background" }));
    EXPECT_EQ (results, std::vector<R> (4, R::ok));
    EXPECT_EQ (a.countReceived (0x77), 4);
    EXPECT_FALSE (channel.isBusy());
}

TEST_F (DeviceTest, PortsAreReusedWhileTheWatchHoldsThemAndClosedOtherwise)
{
    addUnit ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    // After the probe both ports are closed again, because nothing has asked the channel to keep
    // them.
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (bus->getOpenInputs(), 0);
    EXPECT_EQ (bus->getOpenOutputs(), 0);

    auto& channel = controller->getRequestChannel();
    // Runs one upload of a single request and waits for its single result; takesRequest has to
    // hold first.
    auto runOne = [&]
    {
        int done = 0;
        EXPECT_TRUE (channel.takesRequest());
        runUpload (channel, { { 0x78, { 0, 0x27, 0x10 } } }, 0x7A, nullptr, [&] (R, DC::WavetableInfo) { ++done; });
        EXPECT_TRUE (pumpUntil ([&] { return done == 1; }));
    };

    // The channel keeps its ports between operations while its owner says so (a watch or a preview).
    bool held = false;

    // The open counts are cumulative, so comparing with these shows how often each port was
    // opened, while getOpenInputs and getOpenOutputs show what is open now.
    const int inputsBefore = bus->getInputOpenCount();
    const int outputsBefore = bus->getOutputOpenCount();
    held = true;
    channel.keepPorts (held);
    runOne();
    runOne();
    // Two operations while held: each port was opened once in all and is still open afterwards.
    EXPECT_EQ (bus->getInputOpenCount(), inputsBefore + 1);
    EXPECT_EQ (bus->getOutputOpenCount(), outputsBefore + 1);
    EXPECT_EQ (bus->getOpenInputs(), 1);
    EXPECT_EQ (bus->getOpenOutputs(), 1);

    held = false;
    channel.keepPorts (held);
    runOne(); // still on the held ports, closed at its end
    EXPECT_EQ (bus->getOpenInputs(), 0);
    EXPECT_EQ (bus->getOpenOutputs(), 0);
    runOne();
    // The last operation had to open the input a second time, and it closed it at its end.
    EXPECT_EQ (bus->getInputOpenCount(), inputsBefore + 2);
    EXPECT_EQ (bus->getOpenInputs(), 0);
    EXPECT_EQ (bus->getOpenOutputs(), 0);
}

TEST_F (DeviceTest, ControllerGoesWhileAReplyIsOnItsWay)
{
    auto& u = addUnit ("zephra");
    // Every probe reply comes 40 ms late, and the controller is destroyed before it arrives; the
    // test passes if pumping and flushing the late reply afterwards completes.
    u.setFault (0x6F, { Fault::Kind::late, -1, 40 });
    make().pollNow();
    controller->selectModel (model ("zephra"));
    controller.reset();
    pumpFor (80);
    bus->flush();
    pumpFor (10);
    SUCCEED();
}

TEST_F (DeviceTest, WavetableOperationsWithoutASelectedUnitRefuseBeforeReturning)
{
    addUnit ("zephra");
    make().pollNow();
    int calls = 0;
    // calls is checked at 2 right after the two calls with no pumping, so both callbacks must run
    // before their calls return.
    controller->startWavetableUpload ({}, 1, { 1, 0, 0, 0 }, nullptr,
                                      [&] (R r, DC::WavetableInfo)
                                      {
                                          ++calls;
                                          EXPECT_EQ (r, R::notConnected);
                                      });
    controller->startWavetableRead (nullptr,
                                    [&] (R r, DC::WavetableInfo, std::map<int, Bytes> m)
                                    {
                                        ++calls;
                                        EXPECT_EQ (r, R::notConnected);
                                        EXPECT_TRUE (m.empty());
                                    });
    EXPECT_EQ (calls, 2);
}

// ---------------------------------------------------------------------------------------------
// Transports and simulated units

namespace
{
// A SysEx frame of the given size: F0, data bytes, F7.
Bytes sysExFrame (int size)
{
    // Data bytes cycle through 0 to 0x7F, so no inner byte can match F0 or F7; then the two ends
    // are set.
    Bytes frame ((size_t) size);

    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (juce::uint8) (i % 0x80);

    frame.front() = 0xF0;
    frame.back() = 0xF7;
    return frame;
}

// The most bytes a 4,096-byte kernel buffer in front of the unit holds once an event has landed, when
// the unit takes `intake` bytes per millisecond and the buffer starts empty (one frame in flight).
double peakBuffered (const std::vector<hvnpacing::Event>& events, double intake)
{
    // Each event's bytes land when it is sent; by then the unit has taken intake times the send
    // time, but never more than was written. At 1.0 byte per ms, the table's last event at 16.15
    // ms leaves 4,115 − 16.15 = 4,098.85 bytes waiting.
    double peak = 0.0;
    int written = 0;

    for (const auto& e : events)
    {
        written += e.length;
        peak = std::max (peak, written - std::min ((double) written, intake * e.sendAtMs));
    }

    return peak;
}
} // namespace

TEST (SysExPacing, FramesAreCutIntoSmallEventsThatGoOutAtThePace)
{
    using hvnpacing::Event;

    // Each case gives a frame size, the number of events, and the second and last events as
    // offset, length and send time in ms.
    struct Case
    {
        int size;
        size_t events;
        Event second, last;
    };

    // After the first 2,048 bytes, one 256-byte event every 2 ms at the fast pace of 128,000 bytes/s.
    const Case cases[] = {
        { 6, 1, {}, { 0, 6, 0.0 } },
        { 256, 1, {}, { 0, 256, 0.0 } },
        { 257, 2, { 256, 1, 0.0 }, { 256, 1, 0.0 } },
        { 4115, 17, { 256, 256, 0.0 }, { 4096, 19, 2067.0 / 128.0 } },
        { 70000, 274, { 256, 256, 0.0 }, { 69888, 112, (70000.0 - 2048.0) / 128.0 } },
    };

    // 4,115 bytes make 16 events of 256 and a last one of 19 at offset 4,096, sent at (4,115 −
    // 2,048) / 128 = 16.15 ms; 70,000 bytes make 273 full events and one of 112.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const auto frame = sysExFrame (c.size);
        const auto events = hvnpacing::planEvents (c.size, hvnpacing::fastPace);
        ASSERT_EQ (events.size(), c.events);
        EXPECT_EQ (events.back(), c.last);

        if (c.events > 1)
        {
            EXPECT_EQ (events[1], c.second);
        }

        int offset = 0;
        double previous = 0.0;

        for (size_t i = 0; i < events.size(); ++i)
        {
            const auto& e = events[i];
            EXPECT_EQ (e.offset, offset);
            EXPECT_LE (e.length, 256);
            EXPECT_GE (e.sendAtMs, previous);
            previous = e.sendAtMs;

            // Events within the first 2 KB go at once, later ones as the pace allows.
            const int end = e.offset + e.length;
            // An event goes when its last byte is due at 128 bytes per ms after the first 2,048,
            // so the event that ends at 2,304 goes at 2 ms.
            EXPECT_DOUBLE_EQ (e.sendAtMs, end <= 2048 ? 0.0 : (end - 2048) / 128.0);

            // F0 only at the start of the first event, F7 only at the end of the last.
            const auto first = frame.begin() + e.offset;
            // Cutting leaves the bytes as they are: only the first event starts with F0 and only
            // the last ends with F7, and no inner byte can match either.
            EXPECT_EQ (*first == 0xF0, i == 0);
            EXPECT_EQ (*(first + e.length - 1) == 0xF7, i + 1 == events.size());
            offset = end;
        }

        EXPECT_EQ (offset, c.size);
    }

    // A frame of size zero plans no events.
    EXPECT_TRUE (hvnpacing::planEvents (0, hvnpacing::fastPace).empty());

    // A 4,115-byte table request cannot overflow the kernel's 4,096-byte buffer while the unit takes
    // at least 19 bytes in the 16.15 ms the frame takes to go out (1.2 bytes/ms); at 1 byte/ms it can.
    const auto table = hvnpacing::planEvents (4115, hvnpacing::fastPace);
    // At 1.2 bytes per ms the peak is 4,115 − 19.4 ≈ 4,095.6, just under the buffer; at 1.0 it is
    // 4,098.85, just over.
    EXPECT_LE (peakBuffered (table, 1.2), 4096.0);
    EXPECT_GT (peakBuffered (table, 1.0), 4096.0);

    // A unit that takes the pace never has more than the first 2 KB waiting, whatever the frame's size.
    EXPECT_LE (peakBuffered (hvnpacing::planEvents (70000, hvnpacing::fastPace), 128.0), 2048.0);
}

TEST (SysExPacing, AFrameStartsWithABurstThatShrinksWithThePace)
{
    // Without a burst only the first event goes at once, and the frame spreads over its full size.
    const auto resend = hvnpacing::planEvents (4115, hvnpacing::floorPace, 0);
    EXPECT_EQ (resend[0].sendAtMs, 0.0);
    EXPECT_GT (resend[1].sendAtMs, 0.0);
    // At the floor of 3.125 bytes per ms with no burst, only the first 256 bytes are free, so the
    // last event goes at (4,115 − 256) / 3.125 ≈ 1,234.9 ms.
    EXPECT_NEAR (resend.back().sendAtMs, (4115.0 - 256.0) / 3.125, 0.01);

    struct Case
    {
        int pace, burst;
    };

    // Each case equals 16 ms worth of the pace, up to 2,048 bytes: 128,000 gives 2,048 and 3,125
    // gives 50, while 1,000,000 would give 16,000 and stops at 2,048.
    for (const auto& c : { Case{ 128000, 2048 }, Case{ 64000, 1024 }, Case{ 3125, 50 }, Case{ 1000000, 2048 } })
        EXPECT_EQ (hvnpacing::burstFor (c.pace), c.burst) << c.pace;

    // fasterPace doubles the pace up to the fast pace: 3,125 becomes 6,250, while 100,000 stops at
    // 128,000.
    EXPECT_EQ (hvnpacing::fasterPace (3125), 6250);
    EXPECT_EQ (hvnpacing::fasterPace (100000), 128000);
}

// The reply deadline follows the unit's answers: 300 ms before any was timed, then the smoothed
// time plus four times its variation (at least 100 ms more), never above 3 s; a request sent again
// waits at least 300 ms.
TEST (LinkTiming, DeadlinesFollowTheAnswersWithinTheirBounds)
{
    struct Case
    {
        const char* what;
        std::vector<double> answers;
        int timeout, resent;
    };

    // A single 400 ms answer gives 1,200 = 400 + 4 × 200, the variation starting at half the first
    // answer. A steady 150 ms leaves almost no variation, so the 100 ms minimum gives 250, and
    // 5,000 ms answers hit the 3,000 cap.
    const Case cases[] = {
        { "nothing timed yet", {}, 300, 300 },
        { "a fast unit", std::vector<double> (20, 5.0), 105, 300 },
        { "always 150 ms late", std::vector<double> (40, 150.0), 250, 300 },
        { "always 400 ms late", std::vector<double> (40, 400.0), 500, 500 },
        { "first 400 ms late", { 400.0 }, 1200, 1200 },
        { "slower than any deadline", std::vector<double> (10, 5000.0), 3000, 3000 },
    };

    for (const auto& c : cases)
    {
        hvnlink::LinkTiming timing;

        for (auto a : c.answers)
            timing.addAnswerTime (a);

        EXPECT_EQ (timing.replyTimeoutMs(), c.timeout) << c.what;

        // A resent request waits the larger of the normal deadline and 300 ms: a fast unit's 105
        // becomes 300, while 500 and 1,200 stay as they are.
        for (int earlier = 1; earlier <= 3; ++earlier)
            EXPECT_EQ (timing.replyTimeoutMs (earlier), c.resent) << c.what << ", after " << earlier;
    }

    // Jitter widens the deadline: alternating 100 and 300 ms keeps it well above the mean.
    hvnlink::LinkTiming jittery;

    for (int i = 0; i < 40; ++i)
        jittery.addAnswerTime (i % 2 == 0 ? 100.0 : 300.0);

    // Alternating 100 and 300 gives a mean of 200, so the variation term has to add more than 250
    // on top of it.
    EXPECT_GT (jittery.replyTimeoutMs(), 450);

    hvnlink::LinkTiming intake;
    EXPECT_EQ (intake.intakePace(), 0);
    intake.addIntake (4115, 1317.0); // a unit at a classic MIDI cable's speed
    // The intake pace is in bytes per second: 4,115 bytes in 1,317 ms is about 3.124 bytes per ms,
    // or 3,124.
    EXPECT_NEAR (intake.intakePace(), 3124, 2);

    // The unit's latency, as short requests show it, is no part of its intake: a frame answered 77 ms
    // after its first byte by a unit that answers in 45 ms went in at 128 bytes per ms, not 53.
    hvnlink::LinkTiming latent;
    latent.addAnswerTime (60.0, true); // a long frame's answer, which may hold its intake too
    EXPECT_EQ (latent.latencyMs(), 60.0);
    latent.addAnswerTime (45.0);
    latent.addAnswerTime (50.0);
    // The long frame's 60 ms set the latency only until short answers came; after 45 and 50 it
    // reads 45.
    EXPECT_EQ (latent.latencyMs(), 45.0);
    latent.addIntake (4115, 77.0);
    // The latency is taken off the frame's time: 77 − 45 = 32 ms for 4,115 bytes is about 128.6
    // bytes per ms, or 128,594 per second.
    EXPECT_NEAR (latent.intakePace(), 128594, 100);

    // A frame the unit kept up with shows only a least intake: a slower one does not lower it, while
    // a frame the unit lagged behind does.
    latent.addIntake (4115, 45.0 + 64.3, true);
    EXPECT_NEAR (latent.intakePace(), 128594, 100);
    latent.addIntake (4115, 45.0 + 128.6, false);
    // The kept-up frame at 4,115 bytes in 64.3 ms (64 bytes per ms) leaves the pace alone; the
    // lagged one at 4,115 in 128.6 ms (32 bytes per ms) moves it a quarter of the way.
    EXPECT_NEAR (latent.intakePace(), 0.75 * 128594 + 0.25 * 32000, 200);
}

TEST (SysExPacing, UnansweredFramesHalveThePaceDownToAFloor)
{
    std::vector<int> paces{ hvnpacing::fastPace };

    // slowerPace returns its argument unchanged at the floor, which ends the loop.
    while (paces.back() != hvnpacing::slowerPace (paces.back()))
        paces.push_back (hvnpacing::slowerPace (paces.back()));

    // Halving stops at 3,125 because 4,000 would become 2,000, below the floor. At that floor a
    // 4,115-byte table still gets its first 2,048 bytes at once, so its last event goes at (4,115
    // − 2,048) / 3.125 ≈ 661.4 ms.
    EXPECT_EQ (paces, (std::vector<int>{ 128000, 64000, 32000, 16000, 8000, 4000, 3125 }));

    // At the floor a table request spreads over about two thirds of a second.
    EXPECT_NEAR (hvnpacing::planEvents (4115, hvnpacing::floorPace).back().sendAtMs, 661.4, 0.1);
}

namespace
{
// Records what a PacedSender writes, and when; can refuse one event or report the port gone.
struct RecordingWriter
{
    // One write call: its bytes and when it happened, so a test can check both content and timing.
    struct Written
    {
        Bytes bytes;
        std::chrono::steady_clock::time_point when;
    };

    // The writer runs on whatever thread the sender writes from, while joined() reads from the
    // test thread; both take this lock.
    std::mutex lock;
    std::vector<Written> written;
    // written.size() is compared before the push, so failAt = 3 refuses the fourth event and
    // leaves three written; it then resets to -1 so only one event fails.
    int failAt = -1; // 0-based event number that fails
    bool gone = false;

    // The returned writer holds this recorder by pointer, so the recorder must outlive any sender
    // that uses it.
    hvnpacing::PacedSender::Writer writer()
    {
        return [this] (const juce::uint8* data, int size)
        {
            std::lock_guard<std::mutex> l (lock);

            // gone is checked before anything else and stays as set, so every write made while it
            // is set reports the port gone.
            if (gone)
                return hvnpacing::PacedSender::WriteResult::gone;

            if ((int) written.size() == failAt)
            {
                failAt = -1;
                return hvnpacing::PacedSender::WriteResult::failed;
            }

            written.push_back ({ Bytes (data, data + size), std::chrono::steady_clock::now() });
            return hvnpacing::PacedSender::WriteResult::ok;
        };
    }

    Bytes joined()
    {
        std::lock_guard<std::mutex> l (lock);
        Bytes all;

        for (auto& w : written)
            all.insert (all.end(), w.bytes.begin(), w.bytes.end());

        return all;
    }
};

// Polls every 5 ms up to 400 times, about 2 s, and returns whether sending has finished.
bool waitWhileSending (const hvnpacing::PacedSender& sender)
{
    for (int i = 0; i < 400 && sender.isSending(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    return !sender.isSending();
}
} // namespace

TEST (SysExPacing, SenderSendsTheBurstAtOnceAndThePacedTailInOrder)
{
    RecordingWriter rec;
    hvnpacing::PacedSender sender (rec.writer());
    const auto table = sysExFrame (4115);
    const auto small = sysExFrame (20);

    // send returns once the burst is written; the paced tail goes out after it returns.
    ASSERT_TRUE (sender.send (table.data(), (int) table.size()));
    EXPECT_TRUE (sender.isSending());                             // the caller did not wait for the tail
    ASSERT_TRUE (sender.send (small.data(), (int) small.size())); // waits behind the table
    ASSERT_TRUE (waitWhileSending (sender));
    EXPECT_FALSE (sender.lastFrameFailed());

    Bytes expected = table;
    expected.insert (expected.end(), small.begin(), small.end());
    EXPECT_EQ (rec.joined(), expected);
    // 17 events for the table plus one for the 20-byte frame.
    ASSERT_EQ (rec.written.size(), 18u);

    const auto start = rec.written[0].when;
    const auto since = [&] (size_t i)
    { return std::chrono::duration<double, std::milli> (rec.written[i].when - start).count(); };
    // Writes 0–7 are the 2,048-byte burst; write 8 ends at 2,304 and is due at 2 ms, with 0.1 ms
    // of slack; write 16 is the table's last, due at 16.15 ms.
    EXPECT_LT (since (7), 2.0);   // the first 2 KB at once
    EXPECT_GE (since (8), 1.9);   // then one event per 2 ms
    EXPECT_GE (since (16), 16.0); // the table's last event
}

TEST (SysExPacing, AFailedEventEndsItsFrameAndAGonePortEndsEverything)
{
    RecordingWriter rec;
    hvnpacing::PacedSender sender (rec.writer());
    const auto table = sysExFrame (4115);

    rec.failAt = 3; // inside the burst: the caller learns it at once
    EXPECT_FALSE (sender.send (table.data(), (int) table.size()));
    EXPECT_TRUE (sender.lastFrameFailed());
    // Events 0–2 went, the fourth failed, and the rest of the frame was dropped.
    EXPECT_EQ (rec.written.size(), 3u);

    rec.written.clear();
    rec.failAt = 10; // in the paced tail: the frame's last events never go
    // send still returns true because the eight burst events went; the failure shows only through
    // lastFrameFailed, after the tail stops at ten writes.
    EXPECT_TRUE (sender.send (table.data(), (int) table.size()));
    ASSERT_TRUE (waitWhileSending (sender));
    EXPECT_TRUE (sender.lastFrameFailed());
    EXPECT_EQ (rec.written.size(), 10u);
    EXPECT_FALSE (sender.isGone());

    rec.written.clear();
    EXPECT_TRUE (sender.send (table.data(), (int) table.size())); // a good frame clears the failure
    ASSERT_TRUE (waitWhileSending (sender));
    EXPECT_FALSE (sender.lastFrameFailed());
    EXPECT_EQ (rec.joined(), table);

    // A write that reports the port gone makes send fail at once and sets isGone.
    rec.gone = true;
    EXPECT_FALSE (sender.send (table.data(), (int) table.size()));
    EXPECT_TRUE (sender.isGone());
    rec.gone = false;
    EXPECT_FALSE (sender.send (table.data(), (int) table.size())); // a port that went stays gone
}

// A port that vanishes while nothing is sent is found gone by the sender's own probe; asking the
// sender about itself never waits for a write that hangs in the port.
TEST (SysExPacing, AnIdleSenderFindsItsPortGoneAndNeverBlocksWhoAsks)
{
    std::atomic<bool> there{ true };
    std::mutex writeGate;
    RecordingWriter rec;
    auto write = rec.writer();
    // The empty third argument leaves the sender on real time, and the sender calls the fourth to
    // check for the port while idle, which is how the port vanishes here without any write.
    hvnpacing::PacedSender sender (
        [&] (const juce::uint8* data, int size)
        {
            std::lock_guard<std::mutex> l (writeGate); // a write that hangs while the gate is held
            return write (data, size);
        },
        hvnpacing::fastPace, {}, [&] { return there.load(); });

    const auto table = sysExFrame (4115);
    ASSERT_TRUE (sender.send (table.data(), (int) table.size()));

    {
        // The paced tail hangs in the port: the sender still answers at once.
        std::lock_guard<std::mutex> hang (writeGate);
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < 10; ++i)
        {
            EXPECT_TRUE (sender.isSending());
            EXPECT_FALSE (sender.lastFrameFailed());
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        using Ms = std::chrono::duration<double, std::milli>;
        // Ten queries with 5 ms sleeps take about 50 ms, so the 500 ms bound is only exceeded if a
        // query waited on the hung write.
        EXPECT_LT (Ms (std::chrono::steady_clock::now() - start).count(), 500.0);
    }

    ASSERT_TRUE (waitWhileSending (sender));
    EXPECT_FALSE (sender.isGone());

    there = false;

    // Gives the sender up to about 1 s to find the port gone.
    for (int i = 0; i < 100 && !sender.isGone(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    EXPECT_TRUE (sender.isGone());
    EXPECT_FALSE (sender.send (table.data(), (int) table.size()));
}

// On a given clock the sender keeps no thread: each event goes out at the first catch-up at or
// after its planned time, and a frame waiting behind another starts when that one ended.
TEST (SysExPacing, OnAGivenClockEventsGoOutWhenTheClockReachesThem)
{
    RecordingWriter rec;
    // The clock starts at 5,000, so each step's time is an offset from the frame's start.
    std::atomic<juce::int64> now{ 5000 };
    hvnpacing::PacedSender sender (rec.writer(), hvnpacing::fastPace, [&now] { return now.load(); });
    const auto table = sysExFrame (4115); // 17 events: 8 at once, then one every 2 ms, the last at 16.15 ms
    const auto small = sysExFrame (20);

    ASSERT_TRUE (sender.send (table.data(), (int) table.size()));
    ASSERT_TRUE (sender.send (small.data(), (int) small.size()));

    struct Step
    {
        int atMs;
        size_t written;
    };

    // At 0 ms the 8-event burst goes; at 2 ms the event ending at 2,304; at 15 ms everything up to
    // 3,840; at 16 ms the one ending at 4,096. At 17 ms the last event (due 16.15) goes, and so
    // does the small frame, which starts when the table ended and fits in its own burst.
    for (const auto& step :
         { Step{ 0, 8 }, Step{ 1, 8 }, Step{ 2, 9 }, Step{ 15, 15 }, Step{ 16, 16 }, Step{ 17, 18 } })
    {
        SCOPED_TRACE (step.atMs);
        now = 5000 + step.atMs;
        // catchUp sends whatever is due at the current clock value; nothing goes out between
        // calls.
        sender.catchUp();
        EXPECT_EQ (rec.written.size(), step.written);
    }

    EXPECT_FALSE (sender.isSending());
    EXPECT_FALSE (sender.lastFrameFailed());
    Bytes expected = table;
    expected.insert (expected.end(), small.begin(), small.end());
    EXPECT_EQ (rec.joined(), expected);
}

// On a given clock the bus runs nothing delayed before the clock gets there, a flush then runs what
// is due together with what that sets off at once, and a frame's paced tail reaches the unit only
// as the clock passes its events.
TEST (SimulatedUnits, OnAGivenClockTheBusKeepsItsTime)
{
    VirtualMidiBus bus;
    std::atomic<juce::int64> now{ 1000 };
    std::vector<juce::String> log;
    std::mutex logLock;
    const auto note = [&] (const juce::String& what)
    {
        std::lock_guard<std::mutex> l (logLock);
        log.push_back (what);
    };
    const auto seen = [&]
    {
        std::lock_guard<std::mutex> l (logLock);
        return juce::StringArray (log.data(), (int) log.size()).joinIntoString (",");
    };

    bus.post ([&] { note ("before"); }, 50); // waits 50 ms of real time, then of the clock
    // From here the bus reads its time from now, so the delay of "late" below is counted on that
    // clock, and it is due at 1,100.
    bus.useClock ([&now] { return now.load(); });
    bus.post (
        [&]
        {
            // Posted with no delay from inside a task that was due, so the same flush runs it,
            // right after "late".
            bus.post ([&] { note ("then"); });
            note ("late");
        },
        100);
    bus.addOutput ("unit", "unit-in",
                   [&] (const juce::MidiMessage& m) { note ("frame " + juce::String (m.getRawDataSize())); });

    // 80 ms of real time would have covered the 50 ms delay, yet the log stays empty, because the
    // clock now decides.
    std::this_thread::sleep_for (std::chrono::milliseconds (80));
    bus.flush();
    EXPECT_EQ (seen(), "");

    now = 1050;
    bus.flush();
    EXPECT_EQ (seen(), "before");

    now = 1099;
    bus.flush();
    EXPECT_EQ (seen(), "before");

    now = 1100;
    bus.flush();
    EXPECT_EQ (seen(), "before,late,then");

    auto output = bus.openOutput ("unit-in");
    ASSERT_NE (output, nullptr);
    const auto table = sysExFrame (4115);
    // The frame is paced: its last event is due 16.15 ms after 1,100, so the unit gets the whole
    // 4,115 bytes only once the clock reaches 1,117.
    ASSERT_TRUE (output->sendMessageNow (juce::MidiMessage (table.data(), (int) table.size())));
    bus.flush();
    EXPECT_TRUE (output->isSending());
    EXPECT_EQ (seen(), "before,late,then");

    now = 1117;
    bus.flush();
    EXPECT_FALSE (output->isSending());
    EXPECT_EQ (seen(), "before,late,then,frame 4115");
}

TEST (DeviceTransport, WithoutASequencerThereAreNoPortsAndNothingBreaks)
{
    // A machine without a sequencer lists no inputs; the checks after the branch hold either way.
    auto juceTransport = std::make_shared<AlsaMidiTransport>();
    const bool noSequencer = juceTransport->getAvailableInputs().isEmpty();

    DeviceController controller (juceTransport);
    controller.startWatching();
    controller.pollNow();

    if (noSequencer)
    {
        EXPECT_TRUE (controller.getUnits().empty());
    }

    controller.selectModel (*controller.findDefinition ("zephra"));
    EXPECT_EQ (juceTransport->openInput ("no-such-port", nullptr), nullptr);
    EXPECT_EQ (juceTransport->openOutput ("no-such-port"), nullptr);
    int calls = 0;
    // The read must fail and report before it returns, because calls is checked without pumping.
    controller.startConfigRead (
        [&] (R r, UserConfigParams, bool)
        {
            ++calls;
            EXPECT_NE (r, R::ok);
        });
    EXPECT_EQ (calls, 1);
}

TEST (DeviceTransport, TracingSeesBothDirections)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    // Unit number 1 with default options: a Zephra whose input and output share one identifier.
    SimulatedUnit unit (*bus, 1, {});
    std::mutex lock;
    juce::StringArray lines;
    // Frames sent to the unit are marked "> " and frames coming back "< ".
    auto tracing = std::make_shared<TracingMidiTransport> (bus,
                                                           [&] (bool out, const juce::MidiMessage& m)
                                                           {
                                                               std::lock_guard<std::mutex> l (lock);
                                                               lines.add ((out ? "> " : "< ") + toHexFrame (m));
                                                           });

    {
        DeviceController controller (tracing);
        controller.pollNow();
        controller.selectModel (*controller.findDefinition ("zephra"));
        // Only the probe crosses the link: one request out and one reply in.
        ASSERT_TRUE (pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] == 1; }));
    }

    pumpFor (20);    // the receiver is deleted after its last message
    tracing.reset(); // every frame has been reported once the transport and its ports are gone
    std::lock_guard<std::mutex> l (lock);
    // Exactly two frames: the probe request byte for byte, and the reply, checked by its start and
    // its final F7.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "> F0 48 56 4E 00 02 6F 00 F7");
    EXPECT_TRUE (lines[1].startsWith ("< F0 48 56 4E 00 02 6F 00 00 02 03 01 02 0E 03 00"));
    EXPECT_TRUE (lines[1].endsWith (" F7"));
}

// However slowly the trace is written, the link keeps its time: the trace follows on its own thread.
TEST (DeviceTransport, ASlowTraceDoesNotSlowTheLink)
{
    auto bus = std::make_shared<VirtualMidiBus>();
    SimulatedUnit unit (*bus, 1, {});
    std::atomic<int> traced{ 0 };
    auto tracing =
        std::make_shared<TracingMidiTransport> (bus,
                                                [&] (bool, const juce::MidiMessage&)
                                                {
                                                    // Each traced frame costs 400 ms, far more than the
                                                    // whole link needs.
                                                    std::this_thread::sleep_for (std::chrono::milliseconds (400));
                                                    ++traced;
                                                });
    UserConfigParams params;
    int calls = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    {
        DeviceController controller (tracing);
        controller.pollNow();
        controller.selectModel (*controller.findDefinition ("zephra"));
        ASSERT_TRUE (pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] == 1; }));
        controller.startConfigRead (
            [&] (DeviceController::LinkResult, UserConfigParams p, bool)
            {
                params = p;
                ++calls;
            });
        ASSERT_TRUE (pumpUntil ([&] { return calls > 0; }));
    }

    // Four frames each way would take 1.6 s to trace; the link was done long before.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    // Fewer than four frames were traced by the time the read ended, so the trace was still
    // behind.
    EXPECT_LT (traced.load(), 4);
    pumpFor (20);
    tracing.reset();
    // Releasing the transport waits until the trace has caught up, so all four frames are counted.
    EXPECT_EQ (traced.load(), 4);
}

TEST (SimulatedUnits, EnvironmentTextIsParsed)
{
    juce::StringArray problems;
    // Entries are split by commas and options by colons after the model, and a leading space is
    // accepted. An entry with an unknown model or option, or a bad value (maxevent 0, a negative
    // delay, drop 0, a non-numeric intake), is dropped and reported: six here, which leaves six
    // specs.
    const auto specs =
        parseSimulatedUnits ("zephra, zephra:fw=1.4.2,ulmira:dfu,quorin:noreply,bogus,zephra:what,"
                             "zephra:maxevent=4096:replydelay=400,zephra:maxevent=0,zephra:replydelay=-5,"
                             "zephra:drop=100:late=150:intake=128:buffer=4096,zephra:drop=0,zephra:intake=x",
                             &problems);
    ASSERT_EQ (specs.size(), 6u);
    EXPECT_EQ (specs[0].model, "zephra");
    // Without fw a unit has firmware 1.0.0, and maxEventBytes is 0 when maxevent is not given.
    EXPECT_EQ (specs[0].firmwareVersion, "1.0.0");
    EXPECT_EQ (specs[0].maxEventBytes, 0);
    EXPECT_EQ (specs[1].firmwareVersion, "1.4.2");
    EXPECT_TRUE (specs[2].updateMode);
    EXPECT_TRUE (specs[3].noReply);
    EXPECT_EQ (specs[4].maxEventBytes, 4096);
    EXPECT_EQ (specs[4].replyDelayMs, 400);
    EXPECT_EQ (specs[5].dropEvery, 100);
    // The late option sets answerDelayMs, which is separate from the replyDelayMs set by
    // replydelay.
    EXPECT_EQ (specs[5].answerDelayMs, 150);
    EXPECT_EQ (specs[5].intakeBytesPerMs, 128);
    EXPECT_EQ (specs[5].bufferBytes, 4096);
    EXPECT_EQ (problems.size(), 6);
}

TEST (SimulatedUnits, PortsLookLikeARealUnitsAndComeAndGo)
{
    VirtualMidiBus bus;
    SimulatedUnit::Options dfu;
    dfu.model = "zephra";
    dfu.updateMode = true;
    // With default options the unit is a Zephra; b's update mode shows in its port name.
    SimulatedUnit a (bus, 1, {});
    SimulatedUnit b (bus, 2, dfu);

    auto inputs = bus.getAvailableInputs();
    ASSERT_EQ (inputs.size(), 2);
    EXPECT_EQ (inputs[0].name, "Zephra MIDI 1");
    EXPECT_EQ (inputs[1].name, "Zephra_DFU MIDI 1");
    // A simulated unit's output has the same identifier as its input, which the controller's
    // same-identifier pairing picks up.
    EXPECT_EQ (bus.getAvailableOutputs()[0].identifier, inputs[0].identifier);

    // Unplugging removes both of the unit's ports, and plugging it in adds them back.
    a.unplug();
    EXPECT_EQ (bus.getAvailableInputs().size(), 1);
    EXPECT_EQ (bus.getAvailableOutputs().size(), 1);
    a.plug();
    EXPECT_EQ (bus.getAvailableInputs().size(), 2);
}

TEST (SimulatedUnits, MemorySurvivesBetweenRunsWithAStateFolder)
{
    TempFolder folder;
    const auto specs = parseSimulatedUnits ("quorin,zephra:fw=1.0.0");

    {
        // By the time the first environment is destroyed, its units' firmware version and settings
        // record are in the folder; a second environment built from the same specs and folder
        // reads them back.
        SimulatedEnvironment first (specs, folder.dir);
        first.getUnits()[1]->setFirmwareVersion ("1.7.0");
        first.getUnits()[0]->setSettingsRecord ({ 1, 2, 5, 20 });
    }

    SimulatedEnvironment second (specs, folder.dir);
    EXPECT_EQ (second.getUnits()[1]->getFirmwareVersion(), "1.7.0");
    EXPECT_EQ (second.getUnits()[0]->getSettingsRecord(), (Bytes{ 1, 2, 5, 20 }));
    EXPECT_TRUE (folder.dir.getChildFile ("zephra-1.xml").existsAsFile());
}

TEST (SimulatedUnits, DefaultControllerUsesThemWhenTheVariableIsSet)
{
    // The variable is set before makeDefaultTransport runs, and the inner block destroys the
    // controller before the variable is unset.
    setenv ("HVN_SIMULATED_UNITS", "quorin:fw=3.1.0", 1);
    {
        DeviceController controller (makeDefaultTransport());
        controller.pollNow();
        ASSERT_EQ (controller.getUnits().size(), 1u);
        EXPECT_EQ (controller.getUnits()[0].deviceName, "Quorin MIDI 1");
        controller.selectModel (*controller.findDefinition ("quorin"));
        ASSERT_TRUE (pumpUntil ([&] { return (int) controller.getDeviceState()["firmwareStatus"] == 1; }));
        EXPECT_EQ (controller.getDeviceState()["firmwareVersion"].toString(), "3.1.0");
    }
    unsetenv ("HVN_SIMULATED_UNITS");
    // A short pump lets work the controller queued run before the next test.
    pumpFor (5);
}
