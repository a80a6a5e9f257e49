#include "DeviceTestSupport.h"
#include "device/UnitTransfer.h"
#include "wavetable/UnitTables.h"

using namespace hvntest;
using DC = DeviceController;
using R = DC::LinkResult;
using PS = DC::PreviewStatus;
using Bytes = std::vector<juce::uint8>;
using Fault = SimulatedUnit::Fault;

namespace
{
constexpr int tableSize = 2048;

// 2048 bytes that differ from table to table and from chunk to chunk.
Bytes testTable (int seed)
{
    Bytes b ((size_t) tableSize);

    for (size_t i = 0; i < b.size(); ++i)
        b[i] = (juce::uint8) ((i * 7 + (size_t) seed * 31 + (i >> 8) * 13) & 0xFF);

    return b;
}

std::vector<Bytes> previewList (int seed)
{
    std::vector<Bytes> list;

    for (int level = 0; level < 8; ++level)
        list.push_back (testTable (seed * 10 + level));

    return list;
}

// head, then data, then the word checksum of data, most significant byte first.
Bytes withChecksum (Bytes head, const Bytes& data)
{
    const auto crc = hvnsysex::crc32Words (data);
    head.insert (head.end(), data.begin(), data.end());

    for (int shift = 24; shift >= 0; shift -= 8)
        head.push_back ((juce::uint8) (crc >> shift));

    return head;
}

// The frame as the protocol lays it out: F0, "HVN", 00 02, command, 00, payload nibbles, F7.
Bytes expectedFrame (juce::uint8 command, const Bytes& payload)
{
    Bytes f{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, command, 0x00 };

    for (auto b : payload)
    {
        f.push_back ((juce::uint8) (b >> 4));
        f.push_back ((juce::uint8) (b & 0x0F));
    }

    f.push_back (0xF7);
    return f;
}

Bytes frameOf (const juce::MidiMessage& m)
{
    return Bytes (m.getRawData(), m.getRawData() + m.getRawDataSize());
}

juce::uint8 commandOf (const juce::MidiMessage& m)
{
    return hvnsysex::isHvnFrame (m) ? m.getSysExData()[5] : 0;
}

Bytes payloadOf (const juce::MidiMessage& m)
{
    return hvnsysex::unpackNibbles (m.getSysExData() + 7, (size_t) m.getSysExDataSize() - 7);
}

std::vector<int> commandsOf (const SimulatedUnit& unit)
{
    std::vector<int> commands;

    for (const auto& m : unit.getReceived())
        commands.push_back (commandOf (m));

    return commands;
}

std::vector<Bytes> payloadsOf (const SimulatedUnit& unit, juce::uint8 command)
{
    std::vector<Bytes> payloads;

    for (const auto& m : unit.getReceived())
        if (commandOf (m) == command)
            payloads.push_back (payloadOf (m));

    return payloads;
}

std::vector<DC::WavetableTable> slotTables (int bank, int wave)
{
    std::vector<DC::WavetableTable> tables;

    for (int level = 0; level < 8; ++level)
    {
        const int index = bank * 32 + wave * 8 + level;
        tables.push_back ({ index, testTable (index) });
    }

    return tables;
}

// The eight tables of all sixteen slots, bank-major: a full upload.
std::vector<DC::WavetableTable> allSlotTables()
{
    std::vector<DC::WavetableTable> tables;

    for (int bank = 0; bank < 4; ++bank)
        for (int wave = 0; wave < 4; ++wave)
            for (auto& t : slotTables (bank, wave))
                tables.push_back (std::move (t));

    return tables;
}

struct UploadOutcome
{
    int calls = 0;
    R result = R::ok;
    DC::WavetableInfo info;
    std::vector<float> progress;

    DC::ProgressCallback onProgress()
    {
        return [this] (float p) { progress.push_back (p); };
    }

    DC::UploadDone onDone()
    {
        return [this] (R r, DC::WavetableInfo i)
        {
            ++calls;
            result = r;
            info = i;
        };
    }
};

struct ReadOutcome
{
    int calls = 0;
    R result = R::ok;
    DC::WavetableInfo info;
    std::map<int, Bytes> tables;
    std::vector<float> progress;

    DC::ProgressCallback onProgress()
    {
        return [this] (float p) { progress.push_back (p); };
    }

    DC::ReadDone onDone()
    {
        return [this] (R r, DC::WavetableInfo i, std::map<int, Bytes> m)
        {
            ++calls;
            result = r;
            info = i;
            tables = std::move (m);
        };
    }
};

using PreviewEvent = std::pair<PS, R>;
} // namespace

class WavetableTransferTest : public DeviceTest
{
protected:
    std::vector<PreviewEvent> previewEvents;
    std::vector<DC::UnitControls> controls;

    // The only Zephra, selected and probed, with an empty log of what it received.
    SimulatedUnit& ready (SimulatedUnit::Options options = {})
    {
        auto& unit = addUnit ("zephra", options);
        make().pollNow();
        controller->selectModel (model ("zephra"));
        EXPECT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
        settle();
        unit.clearReceived();
        controller->onPreviewStatus = [this] (PS s, R r) { previewEvents.push_back ({ s, r }); };
        controller->onUnitControls = [this] (DC::UnitControls c) { controls.push_back (c); };
        return unit;
    }

    static void fillUnit (SimulatedUnit& unit)
    {
        for (int index = 0; index < 128; ++index)
            unit.setTable (index, testTable (index));
    }

    void startPlaying (SimulatedUnit& unit, const std::vector<Bytes>& list)
    {
        previewEvents.clear();
        controller->setDevicePreview (list);
        ASSERT_TRUE (pumpUntil ([&] { return !previewEvents.empty(); }));
        settle();
        ASSERT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::playing, R::ok } }));
        ASSERT_TRUE (unit.isPreviewPlaying());
        unit.clearReceived();
        previewEvents.clear();
    }

    void expectPortsClosed()
    {
        EXPECT_EQ (bus->getOpenInputs(), 0);
        EXPECT_EQ (bus->getOpenOutputs(), 0);
    }
};

// ---------------------------------------------------------------------------------------------
// Upload and read

TEST_F (WavetableTransferTest, OneTableIsSentWithTheLayoutAndAStatusRequestInThirds)
{
    auto& u = ready();
    const auto data = testTable (5);
    UploadOutcome out;
    controller->startWavetableUpload ({ { 0x12B, data } }, 2, { 1, 3, 4, 4 }, out.onProgress(), out.onDone());
    drive ([&] { return out.calls > 0; });

    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    ASSERT_EQ (out.progress.size(), 3u);
    EXPECT_FLOAT_EQ (out.progress[0], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ (out.progress[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ (out.progress[2], 1.0f);

    const auto sent = u.getReceived();
    ASSERT_EQ (sent.size(), 3u);
    // The index travels as its low byte: 0x12B is table 0x2B, level 3 of slot (1, 1).
    const auto tableFrame = frameOf (sent[0]);
    EXPECT_EQ (tableFrame.size(), 8u + 2u * 2053u + 1u);
    EXPECT_EQ (tableFrame, expectedFrame (0x70, withChecksum ({ 0x2B }, data)));
    EXPECT_EQ (frameOf (sent[1]),
               (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x72, 0x00, 0, 2, 0, 1, 0, 3, 0, 4, 0, 4, 0xF7 }));
    EXPECT_EQ (frameOf (sent[2]), (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x73, 0x00, 0xF7 }));
    EXPECT_EQ (u.getTable (0x2B), data);

    // The info is what the unit said after the upload: one level of slot 5 makes no slot, and
    // slot 4 (bank 1, wave 0) is missing from the new layout.
    EXPECT_EQ (out.info.format, 3);
    EXPECT_EQ (out.info.bankCount, 2);
    EXPECT_EQ (out.info.slotMask, 0x000F);
    EXPECT_FALSE (out.info.setComplete);
    EXPECT_EQ (out.info.waveCounts, (std::array<int, 4>{ 1, 3, 4, 4 }));
    expectPortsClosed();
}

// The worked upload of docs/protocol.md, byte for byte: a silent slot 0 with one bank of one wave.
TEST_F (WavetableTransferTest, DocumentedUploadGoesOutByteForByte)
{
    auto hex = [] (const char* text)
    {
        Bytes bytes;

        for (const auto& token : juce::StringArray::fromTokens (text, " ", ""))
            bytes.push_back ((juce::uint8) token.getHexValue32());

        return bytes;
    };

    auto& u = ready();
    const auto levels = buildUnitTableBytes (std::vector<float> (1024, 0.0f));
    std::vector<DC::WavetableTable> tables;
    UnitTransfer::addSlot (tables, 0, 0, levels);

    Bytes flat;

    for (int i = 0; i < 1024; ++i)
        flat.insert (flat.end(), { 0x00, 0x80 });

    ASSERT_EQ (levels[0], flat);
    EXPECT_EQ (hvnsysex::crc32Words (flat), 0xFE0ACDFDu);

    UploadOutcome out;
    controller->startWavetableUpload (tables, 1, { 1, 4, 4, 4 }, out.onProgress(), out.onDone());
    drive ([&] { return out.calls > 0; });
    ASSERT_EQ (out.result, R::ok);

    const auto received = u.getReceived();
    ASSERT_EQ (received.size(), 10u);

    const auto first = frameOf (received[0]);
    ASSERT_EQ (first.size(), 4115u);
    EXPECT_EQ (Bytes (first.begin(), first.begin() + 18),
               hex ("F0 48 56 4E 00 02 70 00 00 00 00 00 08 00 00 00 08 00"));
    EXPECT_EQ (Bytes (first.end() - 9, first.end()), hex ("0F 0E 00 0A 0C 0D 0F 0D F7"));

    for (int level = 1; level < 8; ++level)
    {
        const auto frame = frameOf (received[(size_t) level]);
        EXPECT_EQ (Bytes (frame.begin() + 8, frame.begin() + 10), (Bytes{ 0x00, (juce::uint8) level }));
        EXPECT_TRUE (std::equal (frame.begin() + 10, frame.end(), first.begin() + 10));
    }

    EXPECT_EQ (frameOf (received[8]), hex ("F0 48 56 4E 00 02 72 00 00 01 00 01 00 04 00 04 00 04 F7"));
    EXPECT_EQ (frameOf (received[9]), hex ("F0 48 56 4E 00 02 73 00 F7"));

    // The answers, as the unit builds them, and what the upload made of the last one.
    EXPECT_EQ (frameOf (hvnsysex::buildReply (hvnsysex::status, hvnsysex::accepted, {}, 0x00, 0x02)),
               hex ("F0 48 56 4E 00 02 7A 00 F7"));
    EXPECT_EQ (
        frameOf (hvnsysex::buildReply (hvnsysex::getWavetableStatus, 0, { 3, 1, 0, 0x0F, 1, 1, 4, 4, 4 }, 0x00, 0x02)),
        hex ("F0 48 56 4E 00 02 73 00 00 03 00 01 00 00 00 0F 00 01 00 01 00 04 00 04 00 04 F7"));
    EXPECT_EQ (out.info.format, 3);
    EXPECT_EQ (out.info.bankCount, 1);
    EXPECT_EQ (out.info.slotMask, 0x000F);
    EXPECT_TRUE (out.info.setComplete);
    EXPECT_EQ (out.info.waveCounts, (std::array<int, 4>{ 1, 4, 4, 4 }));

    // The worked firmware block and its two answers.
    const auto block = hvnsysex::buildRequest (hvnsysex::dataBlock, { 0x00, 0x00, 0x12, 0x34, 0x56, 0x78 });
    EXPECT_EQ (frameOf (block), hex ("F0 48 56 4E 00 02 7E 00 00 00 00 00 01 02 03 04 05 06 07 08 F7"));
    EXPECT_TRUE (FirmwareUpdater::fwIsBlock (block));
    EXPECT_EQ (frameOf (hvnsysex::buildReply (hvnsysex::status, hvnsysex::tryAgain, {}, 0x00, 0x02)),
               hex ("F0 48 56 4E 00 02 7A 01 F7"));
    EXPECT_EQ (frameOf (hvnsysex::buildRequest (hvnsysex::erase)), hex ("F0 48 56 4E 00 02 7C 00 F7"));
    EXPECT_EQ (frameOf (hvnsysex::buildRequest (hvnsysex::restart)), hex ("F0 48 56 4E 00 02 7D 00 F7"));
}

TEST_F (WavetableTransferTest, FullUploadThenReadGivesBackEveryLevelZeroTable)
{
    auto& u = ready();
    u.clearTables();
    const auto tables = allSlotTables();

    UploadOutcome up;
    controller->startWavetableUpload (tables, 4, { 4, 4, 4, 4 }, up.onProgress(), up.onDone());
    drive ([&] { return up.calls > 0; });
    ASSERT_EQ (up.calls, 1);
    EXPECT_EQ (up.result, R::ok);
    EXPECT_EQ (up.progress.size(), 130u);
    EXPECT_FLOAT_EQ (up.progress.back(), 1.0f);
    EXPECT_EQ (up.info.slotMask, 0xFFFF);
    EXPECT_TRUE (up.info.setComplete);

    for (int index = 0; index < 128; ++index)
        ASSERT_EQ (u.getTable (index), testTable (index)) << "table " << index;

    ReadOutcome in;
    controller->startWavetableRead (in.onProgress(), in.onDone());
    drive ([&] { return in.calls > 0; });
    ASSERT_EQ (in.calls, 1);
    EXPECT_EQ (in.result, R::ok);
    ASSERT_EQ (in.tables.size(), 16u);

    for (const auto& [slot, bytes] : in.tables)
        EXPECT_EQ (bytes, testTable (slot * 8)) << "slot " << slot;

    EXPECT_EQ (in.progress.size(), 129u);
    EXPECT_FLOAT_EQ (in.progress.back(), 1.0f);
    expectPortsClosed();
}

TEST_F (WavetableTransferTest, ReadFetchesTheHeldSlotsInsideTheReportedLayout)
{
    struct Case
    {
        const char* what;
        Bytes status;
        std::vector<int> slots;
    };

    const Case cases[] = {
        { "mask 0x0011, two banks of one wave", { 3, 2, 0x00, 0x11, 0, 1, 1, 0, 0 }, { 0, 4 } },
        { "held slots beyond a bank's wave count", { 3, 1, 0xFF, 0xFF, 1, 2, 4, 4, 4 }, { 0, 1 } },
        { "a bank count above four stops at slot 15", { 3, 9, 0x80, 0x01, 1, 4, 4, 4, 4 }, { 0, 15 } },
        { "bank count 0", { 3, 0, 0xFF, 0xFF, 1, 4, 4, 4, 4 }, {} },
    };

    auto& u = ready();
    fillUnit (u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        u.clearReceived();
        u.setFault (0x73, { Fault::Kind::payload, 1, 0, 0, c.status });
        ReadOutcome out;
        controller->startWavetableRead (out.onProgress(), out.onDone());
        drive ([&] { return out.calls > 0; });

        ASSERT_EQ (out.calls, 1);
        EXPECT_EQ (out.result, R::ok);
        EXPECT_EQ (out.info.bankCount, c.status[1]);
        EXPECT_EQ (out.info.slotMask, (c.status[2] << 8) | c.status[3]);

        std::vector<int> keys;
        std::vector<Bytes> expectedRequests;

        for (const auto& [slot, bytes] : out.tables)
        {
            keys.push_back (slot);
            EXPECT_EQ (bytes, testTable (slot * 8)) << "slot " << slot;
        }

        for (int slot : c.slots)
            for (int chunk = 0; chunk < 8; ++chunk)
                expectedRequests.push_back ({ (juce::uint8) (slot * 8), (juce::uint8) chunk });

        EXPECT_EQ (keys, c.slots);
        EXPECT_EQ (payloadsOf (u, 0x71), expectedRequests);
        EXPECT_EQ (out.progress.size(), 1 + expectedRequests.size());

        ASSERT_FALSE (out.progress.empty());
        EXPECT_FLOAT_EQ (out.progress.back(), 1.0f);
    }
}

TEST_F (WavetableTransferTest, DamagedAnswersAreAskedForAgain)
{
    auto& u = ready();
    u.clearTables();

    for (auto& t : slotTables (0, 0))
        u.setTable (t.index, t.data);

    u.setWavetableLayout (1, { 1, 1, 1, 1 });
    const auto table = testTable (0);
    const Bytes otherChunk = withChecksum ({ 0, 5 }, Bytes (table.begin() + 5 * 256, table.begin() + 6 * 256));
    Bytes shortChunk = withChecksum ({ 0, 0 }, Bytes (table.begin(), table.begin() + 256));
    shortChunk.pop_back();

    struct Case
    {
        const char* what;
        std::function<void()> damage;
        juce::uint8 command;
    };

    const Case cases[] = {
        { "a chunk with a wrong checksum", [&] { u.setBadChunkChecksums (1); }, 0x71 },
        { "a chunk answering another request",
          [&] {
              u.setFault (0x71, { Fault::Kind::payload, 1, 0, 0, otherChunk });
          },
          0x71 },
        { "a chunk of 261 bytes",
          [&] {
              u.setFault (0x71, { Fault::Kind::payload, 1, 0, 0, shortChunk });
          },
          0x71 },
        { "an odd number of nibbles",
          [&] {
              u.setFault (0x71, { Fault::Kind::garbage, 1 });
          },
          0x71 },
        { "a status record of format 2",
          [&] {
              u.setFault (0x73, { Fault::Kind::payload, 1, 0, 0, { 2, 1, 0, 1, 1, 1, 1, 1, 1 } });
          },
          0x73 },
        { "a status record of 8 bytes",
          [&] {
              u.setFault (0x73, { Fault::Kind::payload, 1, 0, 0, { 3, 1, 0, 1, 1, 1, 1, 1 } });
          },
          0x73 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        u.clearFaults();
        u.clearReceived();
        c.damage();
        ReadOutcome out;
        controller->startWavetableRead (nullptr, out.onDone());
        drive ([&] { return out.calls > 0; });

        ASSERT_EQ (out.calls, 1);
        EXPECT_EQ (out.result, R::ok);
        EXPECT_EQ (out.tables, (std::map<int, Bytes>{ { 0, table } }));
        EXPECT_EQ (out.info.slotMask, 1);
        const auto resent = payloadsOf (u, c.command);
        ASSERT_GE (resent.size(), 2u);
        EXPECT_EQ (resent[0], resent[1]); // the same request again
        EXPECT_EQ (u.countReceived (0x71), 8 + (c.command == 0x71 ? 1 : 0));
        EXPECT_EQ (u.countReceived (0x73), 1 + (c.command == 0x73 ? 1 : 0));
    }
}

TEST_F (WavetableTransferTest, FourBadChecksumsEndTheReadWithNoValidReply)
{
    auto& u = ready();
    u.setBadChunkChecksums (4);
    ReadOutcome out;
    controller->startWavetableRead (out.onProgress(), out.onDone());
    drive ([&] { return out.calls > 0; });

    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::noValidReply);
    EXPECT_EQ (out.info.slotMask, 0x000F); // the status was accepted before the chunks failed
    EXPECT_TRUE (out.tables.empty());
    EXPECT_EQ (payloadsOf (u, 0x71), std::vector<Bytes> (4, Bytes{ 0, 0 }));
    EXPECT_EQ (out.progress.size(), 1u);
    expectPortsClosed();
}

// An acknowledgement is only as sure as the timing that credited it: a unit that answered for a table
// it does not keep (as when another request's answer was taken for it) gets that slot once more, and
// an upload whose slot the unit still lacks after that fails instead of reporting it stored.
class UploadCheckedAgainstTheUnit : public WavetableTransferTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (UploadCheckedAgainstTheUnit, SlotsTheUnitLacksGoAgainOnceThenFail)
{
    const int forgotten = GetParam();
    SimulatedUnit::Options options;
    options.forgetTable = UnitTransfer::tableIndex (4, 3); // B2 · W0, level 3: a slot the unit was shipped without
    options.forgetCount = forgotten;
    auto& u = ready (options);

    std::vector<DC::WavetableTable> tables;

    for (auto slot : { std::pair<int, int>{ 0, 0 }, { 0, 1 }, { 1, 0 } })
        for (auto& t : slotTables (slot.first, slot.second))
            tables.push_back (std::move (t));

    UploadOutcome out;
    controller->startWavetableUpload (tables, 2, { 2, 1, 1, 1 }, out.onProgress(), out.onDone());
    drive ([&] { return out.calls > 0; });
    ASSERT_EQ (out.calls, 1);

    const bool repaired = forgotten <= 1;
    const int tablesSent = (int) tables.size() + (forgotten >= 1 ? UnitTransfer::levelsPerSlot : 0);
    EXPECT_EQ (u.countReceived (0x70), tablesSent);
    EXPECT_EQ (u.countReceived (0x73), forgotten >= 1 ? 2 : 1);
    EXPECT_EQ (u.getTable (options.forgetTable).empty(), !repaired);

    if (repaired)
    {
        EXPECT_EQ (out.result, R::ok);
        EXPECT_EQ (UnitTransfer::completeSlots (out.info.acknowledgedTables), (std::vector<int>{ 0, 1, 4 }));
        EXPECT_EQ (out.info.acknowledgedTables.size(), tables.size());
    }
    else
    {
        EXPECT_EQ (out.result, R::rejected);
        EXPECT_EQ (UnitTransfer::completeSlots (out.info.acknowledgedTables), (std::vector<int>{ 0, 1 }));
    }

    expectPortsClosed();
}

INSTANTIATE_TEST_SUITE_P (ForgottenPuts, UploadCheckedAgainstTheUnit, ::testing::Values (0, 1, 2));

// An upload says exactly which tables the unit acknowledged, also when it ends part-way.
TEST_F (WavetableTransferTest, AnUploadReportsTheTablesAcknowledged)
{
    auto& u = ready();
    std::vector<DC::WavetableTable> tables;

    for (auto slot : { std::pair<int, int>{ 0, 0 }, { 0, 1 }, { 1, 0 } })
        for (auto& t : slotTables (slot.first, slot.second))
            tables.push_back (std::move (t));

    auto indicesOf = [] (const std::vector<DC::WavetableTable>& list, size_t count)
    {
        std::vector<int> indices;

        for (size_t i = 0; i < count; ++i)
            indices.push_back (list[i].index);

        return indices;
    };

    // The eleventh table is refused.
    UploadOutcome cut;
    controller->startWavetableUpload (
        tables, 2, { 2, 1, 1, 1 },
        [&] (float p)
        {
            cut.progress.push_back (p);

            if (cut.progress.size() == 10)
                u.setFault (0x70, { Fault::Kind::refuse, 1 });
        },
        cut.onDone());
    drive ([&] { return cut.calls > 0; });

    ASSERT_EQ (cut.calls, 1);
    EXPECT_EQ (cut.result, R::rejected);
    EXPECT_EQ (cut.info.acknowledgedTables, indicesOf (tables, 10));
    EXPECT_EQ (UnitTransfer::completeSlots (cut.info.acknowledgedTables), std::vector<int>{ 0 });

    UploadOutcome whole;
    controller->startWavetableUpload (tables, 2, { 2, 1, 1, 1 }, whole.onProgress(), whole.onDone());
    drive ([&] { return whole.calls > 0; });

    ASSERT_EQ (whole.result, R::ok);
    EXPECT_EQ (whole.info.acknowledgedTables, indicesOf (tables, tables.size()));
    EXPECT_EQ (UnitTransfer::completeSlots (whole.info.acknowledgedTables), (std::vector<int>{ 0, 1, 4 }));
}

TEST_F (WavetableTransferTest, UnplugDuringAnUploadEndsItAtOnceWithOutputFailed)
{
    auto& u = ready();
    std::vector<DC::WavetableTable> tables = slotTables (0, 0);

    for (auto& t : slotTables (0, 1))
        tables.push_back (std::move (t));

    UploadOutcome out;
    controller->startWavetableUpload (
        tables, 1, { 2, 1, 1, 1 },
        [&] (float p)
        {
            if (out.progress.empty())
                u.unplug();
            out.progress.push_back (p);
        },
        out.onDone());

    // The next table finds the port gone: with the clock standing still, no time-out is waited out.
    ASSERT_TRUE (pumpUntil ([&] { return out.calls > 0; }));
    settle();
    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::outputFailed);
    EXPECT_EQ (out.progress.size(), 1u);
    EXPECT_EQ (out.info.format, 0);
    expectPortsClosed();
}

TEST_F (WavetableTransferTest, FullUploadArrivesWholeOverALinkThatDropsLongEvents)
{
    struct Case
    {
        int maxEvent;
        R result;
    };

    // A kernel that drops events longer than its 4,096-byte buffer loses every 4,115-byte table sent
    // as one event; cut into small events they all arrive. A link that drops even those loses them.
    for (const auto& c : { Case{ 4096, R::ok }, Case{ 200, R::noValidReply } })
    {
        SCOPED_TRACE (c.maxEvent);
        TearDown();
        auto& u = ready();
        u.clearTables();
        bus->setLinkFaults (u.getIdentifier(), { c.maxEvent, {} });
        const auto tables = allSlotTables();

        UploadOutcome up;
        controller->startWavetableUpload (tables, 4, { 4, 4, 4, 4 }, up.onProgress(), up.onDone());
        drive ([&] { return up.calls > 0; });
        ASSERT_EQ (up.calls, 1);
        EXPECT_EQ (up.result, c.result);

        for (int index = 0; index < 128; ++index)
            ASSERT_EQ (u.getTable (index), c.result == R::ok ? testTable (index) : Bytes()) << "table " << index;
    }
}

// A request sent twice may draw two answers; status answers do not say whose they are. The second
// must not be taken for the next table's, and must not cost the next table a resend.
TEST_F (WavetableTransferTest, AnAnswerOwedToAResentTableIsNeverTakenForTheNext)
{
    struct Case
    {
        const char* what;
        Fault fault;           // on table 0's first send
        std::set<int> dropped; // frames of the upload lost on the link
        int table0Received;
    };

    const Case cases[] = {
        // Both sends of table 0 are answered, the first 400 ms late; table 1's first frame (the third
        // on the link) is lost: it must be sent again, not confirmed by table 0's second answer.
        { "late answer, then a lost frame", { Fault::Kind::late, 1, 400 }, { 2 }, 2 },
        // Only the second send of table 0 arrives: nothing more is owed, and nothing is lost.
        { "lost first send", {}, { 0 }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        auto& u = ready();
        u.clearTables();
        u.setFault (0x70, c.fault);
        const int framesBefore = bus->getFramesSentTo (u.getIdentifier());
        std::set<int> dropped;

        for (int frame : c.dropped)
            dropped.insert (framesBefore + frame);

        bus->setLinkFaults (u.getIdentifier(), { 0, dropped });

        UploadOutcome up;
        controller->startWavetableUpload (slotTables (0, 0), 1, { 1, 1, 1, 1 }, up.onProgress(), up.onDone());
        ASSERT_TRUE (runUntil ([&] { return up.calls > 0; }, 20000));
        runFor (1000); // whatever else the unit still sends has arrived by now

        ASSERT_EQ (up.calls, 1);
        EXPECT_EQ (up.result, R::ok);
        EXPECT_EQ (up.info.slotMask, 0x0001);

        for (int index = 0; index < 8; ++index)
            EXPECT_EQ (u.getTable (index), testTable (index)) << "table " << index;

        // Each table once, but table 0 twice and a table whose frame was lost on the link once more.
        std::map<int, int> sends;

        for (const auto& payload : payloadsOf (u, 0x70))
            ++sends[payload[0]];

        EXPECT_EQ (sends[0], c.table0Received);

        for (int index = 1; index < 8; ++index)
            EXPECT_EQ (sends[index], 1) << "table " << index; // the lost frame never reached the unit

        EXPECT_EQ (u.countReceived (0x72), 1);
        EXPECT_EQ (u.countReceived (0x73), 1);
    }
}

// A late chunk answer is credited to the chunk it carries, never taken for a wrong answer to the
// next one: a unit that answers the first chunk request only after its resend costs no more sends.
TEST_F (WavetableTransferTest, ALateChunkAnswerCostsTheNextChunkNothing)
{
    auto& u = ready();
    fillUnit (u);
    u.setWavetableLayout (1, { 1, 1, 1, 1 });
    u.setFault (0x71, { Fault::Kind::late, 1, 500 });

    ReadOutcome in;
    controller->startWavetableRead (in.onProgress(), in.onDone());
    ASSERT_TRUE (runUntil ([&] { return in.calls > 0; }, 20000));
    ASSERT_EQ (in.result, R::ok);
    EXPECT_EQ (in.tables, (std::map<int, Bytes>{ { 0, testTable (0) } }));

    const auto chunks = payloadsOf (u, 0x71);
    ASSERT_EQ (chunks.size(), 9u); // chunk 0 twice, the others once
    EXPECT_EQ (chunks[0], chunks[1]);
}
TEST_F (WavetableTransferTest, FailedSendsCountAtOnceAndFourEndWithOutputFailed)
{
    struct Case
    {
        int failedWrites;
        R result;
        int tablesReceived;
    };

    // Each failed send is one of the four attempts; none waits for a reply deadline.
    for (const auto& c : { Case{ 1, R::ok, 8 }, Case{ 3, R::ok, 8 }, Case{ 4, R::outputFailed, 0 } })
    {
        SCOPED_TRACE (c.failedWrites);
        TearDown();
        auto& u = ready();
        bus->setLinkFaults (u.getIdentifier(), { 0, {}, c.failedWrites });

        // The clock never moves here, so no reply deadline can pass.
        UploadOutcome up;
        controller->startWavetableUpload (slotTables (0, 0), 1, { 1, 1, 1, 1 }, up.onProgress(), up.onDone());
        ASSERT_TRUE (pumpUntil ([&] { return up.calls > 0; }));
        settle();
        ASSERT_EQ (up.calls, 1);
        EXPECT_EQ (up.result, c.result);
        EXPECT_EQ (u.countReceived (0x70), c.tablesReceived);
        expectPortsClosed();
    }
}

// A frame the unit's input buffer could not hold goes again at once at the floor pace, with
// nothing sent in a burst, so that it arrives whole at a classic MIDI cable's speed; and the reply
// deadline waits for the time the unit needs to take a paced frame in.
TEST_F (WavetableTransferTest, ACutFrameGoesAgainAtTheFloorPaceAndArrivesWhole)
{
    auto& u = ready();
    u.clearTables();
    // 3 bytes/ms through a 2 KB buffer: a 4,115-byte table sent at the fast pace is cut.
    bus->setLinkFaults (u.getIdentifier(), { 0, {}, 0, 3, 2048 });
    const auto id = u.getIdentifier();
    const int before = bus->getFramesSentTo (id);
    const auto sent = [&] { return bus->getFramesSentTo (id) - before; };
    auto& channel = controller->getRequestChannel();

    UploadOutcome up;
    controller->startWavetableUpload (slotTables (0, 0), 1, { 1, 1, 1, 1 }, up.onProgress(), up.onDone());
    EXPECT_EQ (channel.getOutput()->getPace(), 128000);

    // The first send is cut; the second goes at the floor and is answered before any third send.
    ASSERT_TRUE (runUntil ([&] { return sent() == 2; }, 2000));
    EXPECT_EQ (channel.getOutput()->getPace(), 3125);
    EXPECT_GT (bus->getBytesLostTo (id), 0);
    EXPECT_EQ (u.countReceived (0x70), 0);
    ASSERT_TRUE (runUntil ([&] { return u.countReceived (0x70) == 1; }, 2000));
    EXPECT_EQ (u.getTable (0), testTable (0));

    ASSERT_TRUE (runUntil ([&] { return up.calls > 0; }, 60000));
    EXPECT_EQ (up.result, R::ok);

    for (int index = 0; index < 8; ++index)
        EXPECT_EQ (u.getTable (index), testTable (index)) << "table " << index;

    // The tables after it go at the pace that got through, and the pace climbs back by steps: the
    // first step is too fast for this unit and costs one more cut; it is tried again only after a
    // run of whole frames below it.
    EXPECT_EQ (u.countReceived (0x70), 8); // every table arrived whole once
    EXPECT_LE (sent(), 10 + 3);
    EXPECT_LE (channel.getPace(), 6250);
}
// A unit that takes frames in only as fast as the fast pace sends them, through a 4 KB input buffer,
// and now and then stalls for a moment, as a unit does that is busy elsewhere: the stall cuts a frame
// sent too fast. The lost frames must not slow the rest of the upload: the pace after a cut comes
// from what the unit takes in (not from its answer time, 40 ms here), climbs back at once to just
// below the pace that lost it, and goes back up to that pace only as long as doing so pays. The
// upload ends within a bound of what the same unit with a large buffer needs, with every table right.
TEST_F (WavetableTransferTest, ASmallBufferedUnitThatStallsUploadsCloseToALargeBufferedOne)
{
    struct Row
    {
        const char* what;
        int intakePerMs; // bytes per ms the unit takes in
        int stallEveryFrames;
        int stallMs;
        int maxSends;       // for 128 tables, a layout and a status
        double maxSlowdown; // against the large buffer
    };

    // A stall of 60 ms cuts a frame at any pace above 48,000 bytes per second; each cut costs at
    // least the deadline, a slower resend and the wait for the answers it may still draw. A unit
    // whose intake is short of the fast pace and that stalls often, as units starved by a busy host
    // do, cuts every stalled frame above about 60,000 bytes per second, while the frames below that
    // go as fast as its intake allows: a pace that loses a frame again right after it was tried again
    // is then tried only after many frames, for each try costs far more than it could gain (1.8 times
    // the large buffer's time when such a pace was tried every few frames).
    const Row rows[] = {
        { "takes 128 bytes/ms, stalls 60 ms at every 16th frame", 128, 16, 60, 130 + 9, 1.4 },
        { "takes 60 bytes/ms, stalls 50 ms at every third frame", 60, 3, 50, 130 + 8, 1.3 },
    };

    struct Run
    {
        juce::int64 ms = 0;
        juce::int64 bytesLost = 0;
        int sends = 0;
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);

        const auto upload = [&] (int bufferBytes)
        {
            Run run;
            TearDown();
            SimulatedUnit::Options options;
            options.answerDelayMs = 40;
            auto& u = ready (options);
            u.clearTables();
            const auto id = u.getIdentifier();
            bus->setLinkFaults (id, { 0, {}, 0, row.intakePerMs, bufferBytes, row.stallEveryFrames, row.stallMs });
            const int before = bus->getFramesSentTo (id);
            const auto start = clock.t->load();

            UploadOutcome up;
            controller->startWavetableUpload (allSlotTables(), 4, { 4, 4, 4, 4 }, up.onProgress(), up.onDone());
            EXPECT_TRUE (runUntil ([&] { return up.calls > 0; }, 120000, 5));
            run.ms = clock.t->load() - start;
            run.sends = bus->getFramesSentTo (id) - before;
            run.bytesLost = bus->getBytesLostTo (id);
            EXPECT_EQ (up.result, R::ok);

            for (int index = 0; index < 128; ++index)
                EXPECT_EQ (u.getTable (index), testTable (index)) << "table " << index;

            return run;
        };

        const auto large = upload (0);
        const auto small = upload (4096);
        SCOPED_TRACE (juce::String::formatted ("large buffer %d ms, %d sends; 4 KB buffer %d ms, %d sends",
                                               (int) large.ms, large.sends, (int) small.ms, small.sends)
                          .toStdString());

        EXPECT_EQ (large.bytesLost, 0);
        EXPECT_EQ (large.sends, 130);
        EXPECT_GT (small.bytesLost, 0); // the stalls did cut frames
        EXPECT_LE (small.sends, row.maxSends);
        EXPECT_LE ((double) small.ms, row.maxSlowdown * (double) large.ms);
    }
}

// A fast unit answers a table before the channel's next tick: the answer still teaches the channel
// the unit's answer time and intake, which set the pace after a frame that is lost.
TEST_F (WavetableTransferTest, AnswersBeforeTheNextTickStillTeachTheLinkTiming)
{
    auto& u = ready();
    u.clearTables();
    auto& channel = controller->getRequestChannel();

    UploadOutcome up;
    controller->startWavetableUpload (slotTables (0, 0), 1, { 1, 1, 1, 1 }, up.onProgress(), up.onDone());
    ASSERT_TRUE (runUntil ([&] { return up.calls > 0; }, 5000, 1));
    EXPECT_EQ (up.result, R::ok);
    EXPECT_TRUE (channel.getTiming().hasAnswerTimes());
    EXPECT_GE (channel.getTiming().intakePace(), 128000);
}

// The link under the faults units show: a unit that loses table requests, answers late, or takes
// frames in slowly through a small input buffer. Every full upload and read ends `ok` with the right
// tables, and the sends stay within a bound: at most two more per request the unit lost, and for a
// unit that is merely late or slow, resends only among the first requests, while the channel learns.
TEST_F (WavetableTransferTest, FullUploadAndReadThroughAFaultyUnitEndOkWithinTheirSends)
{
    struct Row
    {
        const char* what;
        int dropEvery = 0;    // every Nth table request lost by the unit
        int lateMs = 0;       // every answer this late
        int intakePerMs = 0;  // bytes per ms the unit takes in (0: at once)
        int bufferBytes = 0;  // its input buffer (0: unlimited)
        int learningRequests; // requests of each operation that may be resent though nothing was lost
    };

    const Row rows[] = {
        { "fast, large input buffer", 0, 0, 0, 0, 0 },
        { "loses 1 table request in 100", 100, 0, 0, 0, 0 },
        { "loses 1 table request in 10", 10, 0, 0, 0, 0 },
        { "answers 150 ms late", 0, 150, 0, 0, 0 },
        { "answers 400 ms late", 0, 400, 0, 0, 3 },
        { "4 KB input buffer, takes 128 bytes/ms", 0, 0, 128, 4096, 1 },
        { "4 KB input buffer, takes 32 bytes/ms", 0, 0, 32, 4096, 1 },
        { "64 KB input buffer, takes 8 bytes/ms", 0, 0, 8, 65536, 1 },
        { "takes 3 bytes/ms, a classic MIDI cable's speed", 0, 0, 3, 65536, 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TearDown();
        SimulatedUnit::Options options;
        options.answerDelayMs = row.lateMs;
        options.dropEvery = row.dropEvery;
        auto& u = ready (options);
        u.clearTables();
        const auto id = u.getIdentifier();
        bus->setLinkFaults (id, { 0, {}, 0, row.intakePerMs, row.bufferBytes });

        // Sends per request, in the order the requests first went out; lost ones count too.
        const auto sendsOf = [&] (juce::uint8 command)
        {
            std::vector<std::pair<Bytes, int>> counts;

            for (const auto& m : u.getReceived())
            {
                if (commandOf (m) != command)
                    continue;

                const auto payload = payloadOf (m);
                const auto key = command == 0x70 ? Bytes{ payload[0] } : payload;

                if (counts.empty() || counts.back().first != key)
                    counts.push_back ({ key, 0 });

                ++counts.back().second;
            }

            return counts;
        };

        const auto expectSends =
            [&] (juce::uint8 command, int requests, int framesBefore, int droppedBefore, const char* operation)
        {
            SCOPED_TRACE (operation);
            const int dropped = u.getDroppedRequests() - droppedBefore;
            const int sends = bus->getFramesSentTo (id) - framesBefore;
            EXPECT_LE (sends, requests + row.learningRequests + 2 * dropped);

            if (dropped > 0)
                return;

            const auto counts = sendsOf (command);

            for (size_t i = (size_t) row.learningRequests; i < counts.size(); ++i)
                EXPECT_EQ (counts[i].second, 1) << "request " << i;
        };

        int frames = bus->getFramesSentTo (id);
        int dropped = u.getDroppedRequests();
        u.clearReceived();
        UploadOutcome up;
        controller->startWavetableUpload (allSlotTables(), 4, { 4, 4, 4, 4 }, up.onProgress(), up.onDone());
        ASSERT_TRUE (runUntil ([&] { return up.calls > 0; }, 400000));
        ASSERT_EQ (up.result, R::ok);
        EXPECT_EQ (up.info.slotMask, 0xFFFF);

        for (int index = 0; index < 128; ++index)
            ASSERT_EQ (u.getTable (index), testTable (index)) << "table " << index;

        expectSends (0x70, 130, frames, dropped, "upload");
        runFor (3000); // answers still owed come before the next operation

        frames = bus->getFramesSentTo (id);
        dropped = u.getDroppedRequests();
        u.clearReceived();
        ReadOutcome in;
        controller->startWavetableRead (in.onProgress(), in.onDone());
        ASSERT_TRUE (runUntil ([&] { return in.calls > 0; }, 400000));
        ASSERT_EQ (in.result, R::ok);
        ASSERT_EQ (in.tables.size(), 16u);

        for (const auto& [slot, bytes] : in.tables)
            EXPECT_EQ (bytes, testTable (slot * 8)) << "slot " << slot;

        expectSends (0x71, 129, frames, dropped, "read");
    }
}

TEST_F (WavetableTransferTest, RefusalsComeAtOnceAndExactlyOnce)
{
    auto& zephra = addUnit ("zephra");
    auto& inUpdateMode = addUnit ("zephra", "1.0.0", true);
    make().pollNow();
    controller->selectModel (model ("zephra"));
    ASSERT_TRUE (pumpUntil ([this] { return firmwareStatus() == 1; }));
    ASSERT_EQ (selected(), zephra.getIdentifier());
    settle();

    auto expectRefusals = [&] (R expected)
    {
        UploadOutcome up;
        ReadOutcome in;
        controller->startWavetableUpload (slotTables (0, 0), 1, { 1, 1, 1, 1 }, up.onProgress(), up.onDone());
        controller->startWavetableRead (in.onProgress(), in.onDone());
        EXPECT_EQ (up.calls, 1);
        EXPECT_EQ (up.result, expected);
        EXPECT_EQ (up.info.format, 0);
        EXPECT_EQ (in.calls, 1);
        EXPECT_EQ (in.result, expected);
        EXPECT_TRUE (in.tables.empty());
        EXPECT_TRUE (up.progress.empty() && in.progress.empty());
        settle();
        EXPECT_EQ (up.calls + in.calls, 2);
    };

    {
        SCOPED_TRACE ("a settings read holds the channel");
        zephra.setFault (0x77, { Fault::Kind::late, 1, 60 });
        int settingsCalls = 0;
        controller->startConfigRead ([&] (R, UserConfigParams, bool) { ++settingsCalls; });
        expectRefusals (R::busy);
        EXPECT_TRUE (pumpUntil ([&] { return settingsCalls == 1; }));
    }
    {
        SCOPED_TRACE ("update mode");
        controller->selectUnit (inUpdateMode.getIdentifier());
        expectRefusals (R::updateMode);
    }
    {
        SCOPED_TRACE ("no unit");
        controller->leaveModel();
        expectRefusals (R::notConnected);
    }

    EXPECT_EQ (zephra.countReceived (0x70) + zephra.countReceived (0x73), 0);
}

TEST_F (WavetableTransferTest, TransferWaitsForTheControlsPollAndKeepsItsPorts)
{
    auto& u = ready();
    u.setFault (0x76, { Fault::Kind::late, 1, 60 });
    controller->watchUnitControls (true);
    ASSERT_TRUE (pumpUntil ([&] { return u.countReceived (0x76) == 1; }));

    ReadOutcome out;
    controller->startWavetableRead (nullptr, out.onDone());
    EXPECT_EQ (out.calls, 0); // waits behind the poll
    EXPECT_TRUE (controller->isBusy());
    drive ([&] { return out.calls > 0; });

    ASSERT_EQ (out.calls, 1);
    EXPECT_EQ (out.result, R::ok);
    EXPECT_EQ (out.tables.size(), 4u);
    const auto commands = commandsOf (u);
    ASSERT_GE (commands.size(), 2u);
    EXPECT_EQ (commands[0], 0x76);
    EXPECT_EQ (commands[1], 0x73);
    EXPECT_EQ (bus->getInputOpenCount(), 2); // the probe's, then the one the watch keeps
    EXPECT_EQ (bus->getOpenInputs(), 1);

    controller->watchUnitControls (false);
    drive ([&] { return bus->getOpenInputs() == 0; });
    expectPortsClosed();
}

// ---------------------------------------------------------------------------------------------
// On-unit preview

TEST_F (WavetableTransferTest, PreviewSendsItsTablesThenSwitchesOnAndStopSwitchesOff)
{
    auto& u = ready();
    const auto list = previewList (1);
    controller->setDevicePreview (list);
    ASSERT_TRUE (pumpUntil ([&] { return !previewEvents.empty(); }));
    settle();

    EXPECT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::playing, R::ok } }));
    const auto sent = u.getReceived();
    ASSERT_EQ (sent.size(), 9u);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (frameOf (sent[i]), expectedFrame (0x74, withChecksum ({ (juce::uint8) i }, list[i])));

    EXPECT_EQ (frameOf (sent[8]), (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x75, 0x00, 0x00, 0x01, 0xF7 }));
    EXPECT_EQ (u.getPreviewTables(), list);
    EXPECT_TRUE (u.isPreviewPlaying());
    EXPECT_TRUE (controller->isBusy());
    EXPECT_EQ (bus->getOpenInputs(), 1); // kept for the keep-alive

    u.clearReceived();
    controller->stopDevicePreview();
    EXPECT_EQ (previewEvents.back(), PreviewEvent (PS::off, R::ok));
    drive ([&] { return !u.isPreviewPlaying() && bus->getOpenInputs() == 0; });

    const auto off = u.getReceived();
    ASSERT_EQ (off.size(), 1u);
    EXPECT_EQ (frameOf (off[0]), (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x75, 0x00, 0x00, 0x00, 0xF7 }));
    EXPECT_EQ (previewEvents.size(), 2u);
    EXPECT_FALSE (controller->isBusy());
    expectPortsClosed();
}

TEST_F (WavetableTransferTest, TransferStartedDuringAPreviewStopsItFirst)
{
    auto& u = ready();

    for (const bool isRead : { true, false })
    {
        SCOPED_TRACE (isRead ? "read" : "upload");
        startPlaying (u, previewList (2));

        ReadOutcome in;
        UploadOutcome up;

        if (isRead)
            controller->startWavetableRead (nullptr, in.onDone());
        else
            controller->startWavetableUpload (slotTables (0, 2), 1, { 4, 4, 4, 4 }, nullptr, up.onDone());

        EXPECT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::off, R::ok } }));
        drive ([&] { return in.calls + up.calls > 0; });

        EXPECT_EQ (in.calls + up.calls, 1);
        EXPECT_EQ (isRead ? in.result : up.result, R::ok);
        const auto sent = u.getReceived();
        ASSERT_GE (sent.size(), 2u);
        EXPECT_EQ (commandOf (sent[0]), 0x75);
        EXPECT_EQ (payloadOf (sent[0]), Bytes{ 0 });
        EXPECT_EQ (commandOf (sent[1]), isRead ? 0x73 : 0x70);
        EXPECT_EQ (u.countReceived (0x75), 1);
        EXPECT_FALSE (u.isPreviewPlaying());
        EXPECT_FALSE (controller->isBusy());
        EXPECT_EQ (previewEvents.size(), 1u);
        expectPortsClosed();
    }
}

TEST_F (WavetableTransferTest, SecondTransferWhileTheFirstWaitsIsBusy)
{
    auto& u = ready();
    startPlaying (u, previewList (3));

    ReadOutcome first;
    UploadOutcome second;
    ReadOutcome third;
    controller->startWavetableRead (nullptr, first.onDone());
    controller->startWavetableUpload (slotTables (1, 1), 2, { 4, 4, 4, 4 }, nullptr, second.onDone());
    controller->startWavetableRead (nullptr, third.onDone());

    EXPECT_EQ (second.calls, 1);
    EXPECT_EQ (second.result, R::busy);
    EXPECT_EQ (third.calls, 1);
    EXPECT_EQ (third.result, R::busy);
    EXPECT_TRUE (third.tables.empty());

    drive ([&] { return first.calls > 0; });
    EXPECT_EQ (first.calls, 1);
    EXPECT_EQ (first.result, R::ok);
    EXPECT_EQ (second.calls + third.calls, 2);
    EXPECT_EQ (u.countReceived (0x70), 0);
}

TEST_F (WavetableTransferTest, TwoPreviewsInARowWhileTheChannelIsBusySendOnlyTheSecondList)
{
    auto& u = ready();
    u.setFault (0x77, { Fault::Kind::late, 1, 80 });
    int settingsCalls = 0;
    R settingsResult = R::busy;
    controller->startConfigRead (
        [&] (R r, UserConfigParams, bool)
        {
            ++settingsCalls;
            settingsResult = r;
        });

    const auto first = previewList (4);
    const auto second = previewList (5);
    controller->setDevicePreview (first);
    controller->setDevicePreview (second);
    ASSERT_TRUE (pumpUntil ([&] { return !previewEvents.empty(); }));
    settle();

    EXPECT_EQ (settingsCalls, 1);
    EXPECT_EQ (settingsResult, R::ok);
    EXPECT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::playing, R::ok } }));

    std::vector<Bytes> expected;

    for (size_t i = 0; i < second.size(); ++i)
        expected.push_back (withChecksum ({ (juce::uint8) i }, second[i]));

    EXPECT_EQ (payloadsOf (u, 0x74), expected);
    EXPECT_EQ (payloadsOf (u, 0x75), std::vector<Bytes>{ Bytes{ 1 } });
    EXPECT_EQ (commandsOf (u).front(), 0x77);
    EXPECT_EQ (commandsOf (u).back(), 0x75);
    EXPECT_EQ (u.getPreviewTables(), second);
}

TEST_F (WavetableTransferTest, KeepAliveRefusedByAUnitThatLostTheTablesSendsThemAgain)
{
    auto& u = ready();
    const auto list = previewList (6);
    startPlaying (u, list);
    u.losePreviewTables();

    // The keep-alive runs on its own 500 ms timer.
    ASSERT_TRUE (pumpUntil ([&] { return u.isPreviewPlaying(); }, 3000));
    settle();

    std::vector<int> expected{ 0x75 };
    expected.insert (expected.end(), 8, 0x74);
    expected.push_back (0x75);
    auto commands = commandsOf (u);
    commands.resize (juce::jmin (commands.size(), expected.size()));
    EXPECT_EQ (commands, expected);
    EXPECT_EQ (payloadsOf (u, 0x75).front(), Bytes{ 1 });
    EXPECT_EQ (u.getPreviewTables(), list);
    EXPECT_TRUE (previewEvents.empty()); // still playing all along
    EXPECT_TRUE (controller->isBusy());
}

TEST_F (WavetableTransferTest, PreviewEndsWhenItCannotBeSent)
{
    struct Case
    {
        const char* what;
        juce::uint8 command;
        Fault fault;
        R result;
    };

    const Case cases[] = {
        { "tables refused", 0x74, { Fault::Kind::refuse, -1, 0, 4 }, R::rejected },
        { "preview-on refused with the tables there", 0x75, { Fault::Kind::refuse, -1, 0, 2 }, R::rejected },
        { "no answer to preview-on", 0x75, { Fault::Kind::noReply, -1 }, R::noValidReply },
    };

    auto& u = ready();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        u.clearFaults();
        u.setFault (c.command, c.fault);
        previewEvents.clear();
        controller->setDevicePreview (previewList (7));
        drive ([&] { return !previewEvents.empty(); });

        EXPECT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::off, c.result } }));
        EXPECT_FALSE (controller->isBusy());
        expectPortsClosed();
    }

    SCOPED_TRACE ("unit gone");
    u.clearFaults();
    u.unplug();
    controller->pollNow();
    previewEvents.clear();
    controller->setDevicePreview (previewList (7));
    EXPECT_EQ (previewEvents, (std::vector<PreviewEvent>{ { PS::off, R::notConnected } }));
    EXPECT_FALSE (controller->isBusy());
}

TEST_F (WavetableTransferTest, ControllerGoingAwaySwitchesThePreviewOff)
{
    auto& u = ready();
    startPlaying (u, previewList (8));
    controller.reset();
    bus->flush();

    const auto sent = u.getReceived();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (frameOf (sent[0]), expectedFrame (0x75, { 0 }));
    EXPECT_FALSE (u.isPreviewPlaying());
}

// ---------------------------------------------------------------------------------------------
// Controls watch

TEST_F (WavetableTransferTest, WatchReportsTheUnitsControlsOnTheSamePorts)
{
    auto& u = ready();
    u.setWavetableLayout (3, { 4, 4, 4, 4 });
    u.setControls (0x0ABC, 4095, true);
    controller->watchUnitControls (true);
    ASSERT_TRUE (pumpUntil ([&] { return controls.size() >= 3; }));

    EXPECT_EQ (controls[0].x, 0x0ABC);
    EXPECT_EQ (controls[0].y, 4095);
    EXPECT_EQ (controls[0].bankCount, 3);
    EXPECT_TRUE (controls[0].hasTables);
    EXPECT_TRUE (controls[0].auxFlag);
    EXPECT_EQ (frameOf (u.getReceived().front()), (Bytes{ 0xF0, 0x48, 0x56, 0x4E, 0x00, 0x02, 0x76, 0x00, 0xF7 }));
    EXPECT_EQ (bus->getInputOpenCount(), 2); // the probe's, then one for every poll
    EXPECT_FALSE (controller->isBusy());     // background work

    u.clearTables();
    u.setControls (0, 0, false);
    const auto seen = controls.size();
    ASSERT_TRUE (pumpUntil ([&] { return controls.size() > seen + 1; }));
    EXPECT_FALSE (controls.back().hasTables);
    EXPECT_FALSE (controls.back().auxFlag);
    EXPECT_EQ (controls.back().x, 0);

    controller->watchUnitControls (false);
    drive ([&] { return bus->getOpenInputs() == 0; });
    const int polls = u.countReceived (0x76);
    pumpFor (150);
    EXPECT_EQ (u.countReceived (0x76), polls);
    expectPortsClosed();
}

TEST_F (WavetableTransferTest, UnitPluggedBackUnderTheSameIdentifierGetsFreshPortsForTheWatch)
{
    auto& u = ready();
    controller->watchUnitControls (true);
    ASSERT_TRUE (pumpUntil ([&] { return !controls.empty(); }));
    const int opened = bus->getOutputOpenCount();

    // The scan that misses the unit closes the ports the watch kept open.
    u.unplug();
    controller->pollNow();
    pumpFor (80);
    EXPECT_EQ (bus->getOpenOutputs(), 0);
    EXPECT_EQ (bus->getOpenInputs(), 0);

    u.plug();
    u.setControls (100, 200, false);
    controller->pollNow();
    clock.advance (2001); // polls that failed meanwhile wait two seconds
    controls.clear();
    ASSERT_TRUE (pumpUntil ([&] { return !controls.empty(); }));
    EXPECT_EQ (controls.back().x, 100);
    EXPECT_EQ (bus->getOutputOpenCount(), opened + 1);
    EXPECT_EQ (bus->getOpenOutputs(), 1);
    controller->watchUnitControls (false);
}

TEST_F (WavetableTransferTest, WatchWaitsTwoSecondsAfterAFailedPoll)
{
    auto& u = ready();
    u.setFault (0x76, { Fault::Kind::noReply, 4 });
    controller->watchUnitControls (true);

    for (int send = 1; send <= 4; ++send)
    {
        ASSERT_TRUE (pumpUntil ([&] { return u.countReceived (0x76) == send; })) << "send " << send;
        expire();
    }

    // The fourth silence ends the poll with noValidReply; the wait is counted from then.
    ASSERT_TRUE (runUntil ([this] { return !controller->getRequestChannel().isBusy(); }, 150, 1));
    EXPECT_EQ (u.countReceived (0x76), 4);

    clock.advance (1990);
    settle();
    EXPECT_EQ (u.countReceived (0x76), 4);
    EXPECT_TRUE (controls.empty());

    clock.advance (20);
    ASSERT_TRUE (pumpUntil ([&] { return !controls.empty(); }));
    EXPECT_EQ (controls[0].x, 2048);
}
