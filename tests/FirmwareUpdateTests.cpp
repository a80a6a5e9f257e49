#include "DeviceTestSupport.h"
#include "device/DemoFirmware.h"
#include "device/FirmwareFile.h"

#include <algorithm>
#include <array>
#include <set>

using namespace hvntest;
using DC = DeviceController;
using FR = DC::FirmwareResult;
using Phase = DC::FirmwarePhase;
using Fault = SimulatedUnit::Fault;

namespace
{
// Refuses to open the inputs it is told about, to reach ackInputFailed.
class PickyTransport : public MidiTransport
{
public:
    explicit PickyTransport (std::shared_ptr<MidiTransport> t) : inner (std::move (t)) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override { return inner->getAvailableInputs(); }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return inner->getAvailableOutputs(); }
    std::unique_ptr<MidiInputPort> openInput (const juce::String& id, juce::MidiInputCallback* cb) override
    {
        return refusedInputs.count (id) != 0 ? nullptr : inner->openInput (id, cb);
    }
    std::unique_ptr<MidiOutputPort> openOutput (const juce::String& id) override { return inner->openOutput (id); }

    std::set<juce::String> refusedInputs;

private:
    std::shared_ptr<MidiTransport> inner;
};

struct Update
{
    int doneCalls = 0;
    FR result = FR::success;
    std::vector<Phase> phases;
    std::vector<float> progress;
    juce::int64 lastEventAt = 0; // protocol time of the last phase or progress call
};
} // namespace

class FirmwareUpdateTest : public DeviceTest
{
protected:
    TempFolder folder;

    juce::File writeFile (const juce::String& fileModel, const juce::String& version, int blocks,
                          bool withVerify = true)
    {
        auto file = folder.dir.getNonexistentChildFile (fileModel + "-" + version, ".hvnfw");
        writeDemoFirmware (file, fileModel, version, blocks, withVerify);
        return file;
    }

    SimulatedUnit& unitFor (const char* modelId, SimulatedUnit::UpdateSwitches switches = {}, bool updateMode = false)
    {
        switches.reenumerateDelayMs = 15;
        auto& unit = addUnit (modelId, "1.0.0", updateMode);
        unit.setUpdateSwitches (switches);
        return unit;
    }

    void selectOnly (const char* modelId)
    {
        if (controller == nullptr)
            make();

        controller->pollNow();
        controller->selectModel (model (modelId));
        waitFor ([this] { return firmwareStatus() != 0; }, 500);
        settle();
    }

    void start (Update& u, const juce::File& file)
    {
        controller->startFirmwareUpdate (
            file,
            [this, &u] (float p)
            {
                u.progress.push_back (p);
                u.lastEventAt = clock.t->load();
            },
            [&u] (FR r)
            {
                ++u.doneCalls;
                u.result = r;
            },
            [this, &u] (Phase p)
            {
                u.phases.push_back (p);
                u.lastEventAt = clock.t->load();
            });
    }

    // Runs the update to its end; `jumps` moves the clock on whenever nothing happens for a while.
    void finish (Update& u, int jumpMs = 0, int maxJumps = 0)
    {
        for (int i = 0; i <= maxJumps && u.doneCalls == 0; ++i)
        {
            if (waitFor ([&u] { return u.doneCalls > 0; }, jumpMs > 0 ? 450 : 3000))
                break;
            clock.advance (jumpMs);
        }

        settle (20);
    }

    static std::vector<Phase> phasesUpTo (Phase last)
    {
        std::vector<Phase> p;
        for (int i = 0; i <= (int) last; ++i)
            p.push_back ((Phase) i);
        return p;
    }
};

TEST_F (FirmwareUpdateTest, TenBlocksFlashAZephra)
{
    auto& unit = unitFor ("zephra");
    selectOnly ("zephra");
    ASSERT_EQ (state()["firmwareVersion"].toString(), "1.0.0");

    Update u;
    start (u, writeFile ("zephra", "1.5.0", 10));
    EXPECT_TRUE (controller->isBusy());
    finish (u);

    ASSERT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::success);
    EXPECT_EQ (u.phases, phasesUpTo (Phase::restarting));
    ASSERT_EQ (u.progress.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (u.progress[i], (float) (i + 1) / 10.0f);

    EXPECT_EQ (unit.countReceived (0x7A), 1);
    EXPECT_EQ (unit.countReceived (0x7C), 1);
    EXPECT_EQ (unit.countReceived (0x7E), 10);
    EXPECT_EQ (unit.countReceived (0x7F), 1);
    EXPECT_EQ (unit.countReceived (0x7D), 1);
    EXPECT_FALSE (controller->isBusy());

    // Selected again, probed again, and it reports the new version.
    ASSERT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (selected(), unit.getNormalIdentifier());
    EXPECT_EQ (state()["firmwareVersion"].toString(), "1.5.0");
    EXPECT_EQ (unit.getFirmwareVersion(), "1.5.0");
}

TEST_F (FirmwareUpdateTest, RefusalsAtTheStart)
{
    unitFor ("zephra");
    make().pollNow();
    const auto good = writeFile ("zephra", "1.1.0", 2);

    Update notConnected;
    start (notConnected, good);
    EXPECT_EQ (notConnected.doneCalls, 1);
    EXPECT_EQ (notConnected.result, FR::notConnected);
    EXPECT_TRUE (notConnected.phases.empty());

    selectOnly ("zephra");

    Update invalid;
    auto damaged = folder.dir.getChildFile ("damaged.hvnfw");
    damaged.replaceWithText ("HVNFW");
    start (invalid, damaged);
    EXPECT_EQ (invalid.doneCalls, 1);
    EXPECT_EQ (invalid.result, FR::invalidFile);

    Update wrongModel;
    start (wrongModel, writeFile ("quorin", "2.0.0", 2));
    EXPECT_EQ (wrongModel.doneCalls, 1);
    EXPECT_EQ (wrongModel.result, FR::wrongModel);
    EXPECT_TRUE (wrongModel.phases.empty());

    // A settings read holds the channel: busy.
    int reads = 0;
    controller->startConfigRead ([&] (DC::LinkResult, UserConfigParams, bool) { ++reads; });
    Update busy;
    start (busy, good);
    EXPECT_EQ (busy.doneCalls, 1);
    EXPECT_EQ (busy.result, FR::busy);
    ASSERT_TRUE (waitFor ([&] { return reads == 1; }));
    settle();
    EXPECT_EQ (reads, 1);
}

TEST_F (FirmwareUpdateTest, SecondStartWhileRunningDoesNothing)
{
    unitFor ("zephra");
    selectOnly ("zephra");
    const auto file = writeFile ("zephra", "1.2.0", 3);

    Update first, second;
    start (first, file);
    start (second, file);
    finish (first);
    EXPECT_EQ (first.doneCalls, 1);
    EXPECT_EQ (first.result, FR::success);
    EXPECT_EQ (second.doneCalls, 0);
    EXPECT_TRUE (second.phases.empty());
}

TEST_F (FirmwareUpdateTest, OutputThatCannotBeOpened)
{
    bus->addInput ("Zephra MIDI 1", "60-0"); // no output to pair with
    make();
    selectOnly ("zephra");
    Update u;
    start (u, writeFile ("zephra", "1.2.0", 3));
    EXPECT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::outputFailed);
    EXPECT_EQ (u.phases, phasesUpTo (Phase::rebooting));
}

TEST_F (FirmwareUpdateTest, UpdateModeInputThatCannotBeOpened)
{
    auto& unit = unitFor ("zephra");
    auto picky = std::make_shared<PickyTransport> (bus);
    picky->refusedInputs.insert (unit.getUpdateIdentifier());
    controller = std::make_unique<DC> (picky, clock.function(), ticks());
    selectOnly ("zephra");

    Update u;
    start (u, writeFile ("zephra", "1.2.0", 3));
    finish (u);
    EXPECT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::ackInputFailed);
    EXPECT_EQ (u.phases, phasesUpTo (Phase::rebooting));
    EXPECT_EQ (selected(), unit.getUpdateIdentifier()); // left in update mode: selected there
}

// Every request of the update that the unit can refuse or leave unanswered, and what the update
// makes of it. An unanswered request is given exactly its limit of protocol time, counted from the
// moment it went out, and the update gives up at the first tick past it; a refusal ends the update
// before any limit could run out.
TEST_F (FirmwareUpdateTest, RefusedAndUnansweredRequests)
{

    // The request the fault hits, and how long the update waits for its answer.
    struct Hit
    {
        juce::uint8 request;
        int block;      // which data block, for dataBlock
        Fault fault;    // none: the file leaves the request out
        int deadlineMs; // 0: the answer itself ends the update
    };

    struct Expected
    {
        FR result;
        Phase lastPhase;
        int progressSteps, blocks; // blocks acknowledged, out of the file's
        // How often the unit got enterUpdateMode, erase, dataBlock, verify and restart.
        std::array<int, 5> received;
        bool leftInUpdateMode;
    };

    struct Row
    {
        const char* name;
        Hit hit;
        Expected expected;
    };

    using namespace hvnsysex;
    const Fault silent{ Fault::Kind::noReply };
    const Fault missing{};

    const Row rows[] = {
        { "reboot unanswered: the unit stays in normal mode, asked twice more",
          { enterUpdateMode, -1, silent, 12000 },
          { FR::noUpdateMode, Phase::rebooting, 0, 3, { 3, 0, 0, 0, 0 }, false } },
        { "erase refused",
          { erase, -1, { Fault::Kind::refuse }, 0 },
          { FR::eraseFailed, Phase::erasing, 0, 3, { 1, 1, 0, 0, 0 }, true } },
        { "erase unanswered",
          { erase, -1, silent, 15000 },
          { FR::eraseFailed, Phase::erasing, 0, 3, { 1, 1, 0, 0, 0 }, true } },
        { "first block refused with status 5",
          { dataBlock, 0, { Fault::Kind::refuse, 1, 0, 5 }, 0 },
          { FR::badBlock, Phase::uploading, 0, 2, { 1, 1, 1, 0, 0 }, true } },
        { "second block unanswered",
          { dataBlock, 1, { Fault::Kind::noReply, 1 }, 3000 },
          { FR::badBlock, Phase::uploading, 1, 2, { 1, 1, 2, 0, 0 }, true } },
        { "fifth block asked for again three times: sent again, the update carries on",
          { dataBlock, 4, { Fault::Kind::tryAgain, 3 }, 0 },
          { FR::success, Phase::restarting, 6, 6, { 1, 1, 6 + 3, 1, 1 }, false } },
        { "fifth block asked for again four times: a bad block",
          { dataBlock, 4, { Fault::Kind::tryAgain, 4 }, 0 },
          { FR::badBlock, Phase::uploading, 4, 6, { 1, 1, 4 + 4, 0, 0 }, true } },
        { "verify refused with status 3",
          { verify, -1, { Fault::Kind::refuse, -1, 0, 3 }, 0 },
          { FR::verifyFailed, Phase::verifying, 3, 3, { 1, 1, 3, 1, 0 }, true } },
        { "verify unanswered",
          { verify, -1, silent, 8000 },
          { FR::verifyFailed, Phase::verifying, 3, 3, { 1, 1, 3, 1, 0 }, true } },
        { "verify missing from the file: nothing is restarted",
          { verify, -1, missing, 0 },
          { FR::verifyFailed, Phase::uploading, 3, 3, { 1, 1, 3, 0, 0 }, true } },
        { "restart unanswered: the unit never comes back, asked three times more",
          { restart, -1, silent, 12000 },
          { FR::flashedNoReturn, Phase::restarting, 2, 2, { 1, 1, 2, 1, 4 }, true } },
    };

    const std::array<juce::uint8, 5> commands{ enterUpdateMode, erase, dataBlock, verify, restart };
    const auto expectedCount = [&] (const Expected& expected, juce::uint8 command)
    { return expected.received[(size_t) (std::find (commands.begin(), commands.end(), command) - commands.begin())]; };
    constexpr int tickMs = 200; // the update's own tick

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto& hit = row.hit;
        const auto& expected = row.expected;
        controller.reset();
        settle (5);
        units.clear();

        // The reboot and the restart have no answer of their own: a unit that lets them go
        // unanswered is one that never changes mode.
        SimulatedUnit::UpdateSwitches switches;
        switches.neverEnterUpdateMode = hit.request == enterUpdateMode;
        switches.neverComeBack = hit.request == restart;

        if (hit.request == dataBlock)
        {
            switches.faultyBlock = hit.block;
            switches.blockFault = hit.fault;
        }

        auto& unit = unitFor ("zephra", switches);

        if (hit.request == erase || hit.request == verify)
            unit.setFault (hit.request, hit.fault);

        selectOnly ("zephra");
        ASSERT_EQ (firmwareStatus(), 1);

        Update u;
        start (u, writeFile ("zephra", "1.3.0", expected.blocks, hit.fault.kind != Fault::Kind::none));

        // The update reaches the request the fault hits; it went out with the last phase or progress call.
        ASSERT_TRUE (waitFor (
            [&]
            {
                return u.doneCalls > 0 || (u.phases.size() > (size_t) expected.lastPhase &&
                                           (int) u.progress.size() >= expected.progressSteps);
            },
            10000));

        if (hit.deadlineMs > 0)
        {
            const auto deadline = u.lastEventAt + hit.deadlineMs;
            ASSERT_EQ (u.doneCalls, 0);
            ASSERT_LE (clock.t->load(), deadline);
            clock.advance ((int) (deadline - clock.t->load()));
            settle (5);
            EXPECT_EQ (u.doneCalls, 0) << "the limit itself is not yet past";
            bus->flush();
            EXPECT_EQ (unit.countReceived (hit.request), expectedCount (expected, hit.request))
                << "every repeat went out in time";
            ASSERT_TRUE (waitFor ([&] { return u.doneCalls > 0; }, tickMs + 50)) << "gives up at the next tick";
        }
        else
        {
            // Inside the shortest limit (3 s for a block), so no time-out can have ended it.
            ASSERT_TRUE (waitFor ([&] { return u.doneCalls > 0; }, 2900));
        }

        settle (20);
        EXPECT_EQ (u.doneCalls, 1);
        EXPECT_EQ (u.result, expected.result) << DC::toString (u.result);
        EXPECT_EQ (u.phases, phasesUpTo (expected.lastPhase));
        ASSERT_EQ ((int) u.progress.size(), expected.progressSteps);
        for (size_t i = 0; i < u.progress.size(); ++i)
            EXPECT_FLOAT_EQ (u.progress[i], (float) (i + 1) / (float) expected.blocks);

        bus->flush();
        for (auto command : commands)
            EXPECT_EQ (unit.countReceived (command), expectedCount (expected, command)) << "command " << (int) command;

        // What the unit holds afterwards, and where the update leaves the selection.
        const bool success = expected.result == FR::success;
        EXPECT_FALSE (controller->isBusy());
        EXPECT_EQ (unit.getFirmwareVersion(), success ? "1.3.0" : "1.0.0");
        EXPECT_EQ (unit.isInUpdateMode(), expected.leftInUpdateMode);
        EXPECT_EQ (selected(), expected.leftInUpdateMode ? unit.getUpdateIdentifier() : unit.getNormalIdentifier());
        EXPECT_TRUE ((bool) state()["connected"]);

        if (expected.leftInUpdateMode)
        {
            EXPECT_EQ (firmwareStatus(), 0); // a unit in update mode answers no probe
        }
        else
        {
            // Probed again in normal mode: it reports what it now runs.
            EXPECT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
            EXPECT_EQ (state()["firmwareVersion"].toString(), success ? "1.3.0" : "1.0.0");
        }

        // The update's own output and acknowledgement input are closed; an idle controller holds none.
        EXPECT_TRUE (waitFor ([this] { return bus->getOpenInputs() == 0 && bus->getOpenOutputs() == 0; }, 1000));

        // Nothing of the update is left to fire: no second done call once every limit is long past.
        clock.advance (15000 + tickMs);
        settle (20);
        EXPECT_EQ (u.doneCalls, 1);
        EXPECT_EQ (u.phases, phasesUpTo (expected.lastPhase));
        EXPECT_EQ ((int) u.progress.size(), expected.progressSteps);
    }
}

TEST_F (FirmwareUpdateTest, FileWithUnsendableMessagesIsRefusedBeforeAnythingIsSent)
{
    auto& unit = unitFor ("zephra");
    selectOnly ("zephra");
    unit.clearReceived();

    auto messages = hvndemofirmware::makeImageMessages ("1.6.0", 3, true);
    auto payload = hvnfirmware::payloadOf (messages);
    payload[payload.size() / 2] |= 0x80; // a data byte of the second block gets its top bit
    const auto data = hvnfirmware::buildFile ("zephra", "1.6.0", payload);
    auto file = folder.dir.getChildFile ("eight-bit.hvnfw");
    file.replaceWithData (data.getData(), data.getSize());

    Update u;
    start (u, file);
    EXPECT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::invalidFile);
    EXPECT_TRUE (u.phases.empty());
    settle();

    for (juce::uint8 command : { 0x7A, 0x7C, 0x7E, 0x7F })
        EXPECT_EQ (unit.countReceived (command), 0) << (int) command;

    EXPECT_FALSE (unit.isInUpdateMode());
}

TEST_F (FirmwareUpdateTest, MessageThatCannotGoOutEndsTheUpdateAtOnce)
{
    struct Case
    {
        const char* what;
        bool eraseFails;
        Phase lastPhase;
    };

    // With the clock standing still, neither case waits for a time-out.
    for (const auto& c : { Case{ "the erase request is refused by the port", true, Phase::erasing },
                           Case{ "the unit goes after the first block", false, Phase::uploading } })
    {
        SCOPED_TRACE (c.what);
        controller.reset();
        units.clear();
        auto& unit = unitFor ("zephra");
        selectOnly ("zephra");

        if (c.eraseFails)
            bus->setLinkFaults (unit.getUpdateIdentifier(), { 0, {}, 1 });

        Update u;
        controller->startFirmwareUpdate (
            writeFile ("zephra", "1.6.0", 4),
            [&] (float p)
            {
                u.progress.push_back (p);
                unit.unplug();
            },
            [&] (FR r)
            {
                ++u.doneCalls;
                u.result = r;
            },
            [&] (Phase p) { u.phases.push_back (p); });
        finish (u);

        ASSERT_EQ (u.doneCalls, 1);
        EXPECT_EQ (u.result, FR::outputFailed);
        EXPECT_EQ (u.phases, phasesUpTo (c.lastPhase));
        EXPECT_EQ (unit.countReceived (0x7E), c.eraseFails ? 0 : 1);
    }
}

TEST_F (FirmwareUpdateTest, UnitAlreadyInUpdateMode)
{
    auto& unit = unitFor ("zephra", {}, true);
    selectOnly ("zephra");
    EXPECT_EQ (firmwareStatus(), 0);

    Update u;
    start (u, writeFile ("zephra", "1.7.0", 4));
    waitFor ([&] { return u.phases.size() >= 2; });
    bus->flush();
    EXPECT_EQ (unit.countReceived (0x7A), 1); // sent to the "_DFU" output, not answered
    ASSERT_GE (u.phases.size(), 2u);
    EXPECT_EQ (u.phases[1], Phase::erasing);

    finish (u);
    EXPECT_EQ (u.phases, phasesUpTo (Phase::restarting));
    EXPECT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::success);
    EXPECT_FALSE (unit.isInUpdateMode());
    ASSERT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (state()["firmwareVersion"].toString(), "1.7.0");
}

TEST_F (FirmwareUpdateTest, FailedUpdateCanBeStartedAgainFromUpdateMode)
{
    auto& unit = unitFor ("zephra");
    unit.setFault (0x7F, { Fault::Kind::refuse, 1, 0, 2 });
    selectOnly ("zephra");
    const auto file = writeFile ("zephra", "1.8.0", 2);

    Update first;
    start (first, file);
    finish (first);
    ASSERT_EQ (first.result, FR::verifyFailed);
    ASSERT_EQ (selected(), unit.getUpdateIdentifier());

    Update second;
    start (second, file);
    finish (second);
    EXPECT_EQ (second.doneCalls, 1);
    EXPECT_EQ (second.result, FR::success);
    EXPECT_EQ (unit.getFirmwareVersion(), "1.8.0");
}

TEST_F (FirmwareUpdateTest, OnlyTheSelectedModelsPortsCount)
{
    auto& quorin = unitFor ("quorin");
    auto& zephra = unitFor ("zephra");
    juce::ignoreUnused (quorin);
    selectOnly ("zephra");

    Update u;
    start (u, writeFile ("zephra", "2.0.0", 2));
    finish (u);
    EXPECT_EQ (u.result, FR::success);
    EXPECT_EQ (zephra.getFirmwareVersion(), "2.0.0");
    EXPECT_EQ (quorin.getFirmwareVersion(), "1.0.0");
    EXPECT_EQ (quorin.countReceived (0x7A), 0);
}

// The ports of other units of the same model are told apart from the unit being updated: neither
// a unit that already waits in update mode nor one that stays in normal mode is taken for it.
TEST_F (FirmwareUpdateTest, OtherUnitsOfTheSameModelAreLeftAlone)
{
    auto& waiting = unitFor ("zephra", {}, true);
    auto& other = unitFor ("zephra");
    auto& target = unitFor ("zephra");
    make().pollNow();
    controller->selectModel (model ("zephra"));
    controller->selectUnit (target.getNormalIdentifier());
    ASSERT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
    settle();

    Update u;
    start (u, writeFile ("zephra", "3.0.0", 3));
    finish (u);
    EXPECT_EQ (u.doneCalls, 1);
    EXPECT_EQ (u.result, FR::success);
    EXPECT_EQ (target.getFirmwareVersion(), "3.0.0");
    EXPECT_EQ (other.getFirmwareVersion(), "1.0.0");
    EXPECT_EQ (waiting.countReceived (0x7C), 0);
    EXPECT_EQ (other.countReceived (0x7A), 0);

    ASSERT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
    EXPECT_EQ (selected(), target.getNormalIdentifier());
    EXPECT_EQ (state()["firmwareVersion"].toString(), "3.0.0");
}

TEST_F (FirmwareUpdateTest, AnotherUnitInNormalModeIsNotTakenForTheOneThatNeverCameBack)
{
    unitFor ("zephra");
    SimulatedUnit::UpdateSwitches s;
    s.neverComeBack = true;
    auto& target = unitFor ("zephra", s);
    make().pollNow();
    controller->selectModel (model ("zephra"));
    controller->selectUnit (target.getNormalIdentifier());
    settle();

    Update u;
    start (u, writeFile ("zephra", "3.0.0", 2));
    ASSERT_TRUE (waitFor ([&] { return u.phases.size() == 5; }));
    pumpFor (250);
    EXPECT_EQ (u.doneCalls, 0);
    clock.advance (12001);
    finish (u);
    EXPECT_EQ (u.result, FR::flashedNoReturn);
    EXPECT_EQ (selected(), target.getUpdateIdentifier());
}

// The update has ports of its own: what the wavetable side does with the request channel's ports
// while the blocks go out (the controls watch switched off, a preview started and stopped) leaves
// them alone, and the update carries on to its end.
TEST_F (FirmwareUpdateTest, WatchAndPreviewLeaveTheUpdatesPortsAlone)
{
    const std::vector<std::pair<const char*, std::function<void (DC&)>>> actions{
        { "watch off", [] (DC& c) { c.watchUnitControls (false); } },
        { "preview on and off",
          [] (DC& c)
          {
              c.setDevicePreview ({ DC::Bytes (2048, 0x40) });
              c.stopDevicePreview();
          } },
    };

    for (const auto& [name, action] : actions)
    {
        SCOPED_TRACE (name);
        controller.reset();
        units.clear();
        auto& unit = unitFor ("zephra");
        selectOnly ("zephra");
        controller->watchUnitControls (true);
        ASSERT_TRUE (waitFor ([&] { return unit.countReceived (0x76) > 0; }));
        settle();

        Update u;
        int acted = 0;
        controller->startFirmwareUpdate (
            writeFile ("zephra", "1.5.0", 4), nullptr,
            [&u] (FR r)
            {
                ++u.doneCalls;
                u.result = r;
            },
            [&] (Phase p)
            {
                // Called just before the first block goes out.
                if (p == Phase::uploading && acted++ == 0)
                    action (*controller);
            });
        finish (u);

        EXPECT_EQ (acted, 1);
        ASSERT_EQ (u.doneCalls, 1);
        EXPECT_EQ (u.result, FR::success);
        EXPECT_EQ (unit.countReceived (0x7E), 4);
        controller->watchUnitControls (false);
        settle();
    }
}

// A second unit of the model comes up in update mode while this one reboots into it. Update-mode
// ports carry no serial number: unless the USB socket tells the two apart, the update stops before
// anything is erased and says so; with the socket known, the right one is flashed.
class TwoUnitsInUpdateMode : public FirmwareUpdateTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (TwoUnitsInUpdateMode, StopBeforeEraseUnlessTheSocketTellsThemApart)
{
    const bool socketsKnown = GetParam();
    auto& target = unitFor ("zephra");
    auto& other = unitFor ("zephra", {}, true);
    other.unplug();

    if (!socketsKnown)
        for (const auto& id : { target.getNormalIdentifier(), target.getUpdateIdentifier(), other.getNormalIdentifier(),
                                other.getUpdateIdentifier() })
            bus->setPortPath (id, {});

    make().pollNow();
    controller->selectModel (model ("zephra"));
    controller->selectUnit (target.getNormalIdentifier());
    ASSERT_TRUE (waitFor ([this] { return firmwareStatus() == 1; }));
    settle();

    Update u;
    start (u, writeFile ("zephra", "3.1.0", 2));
    other.plug();
    finish (u);
    bus->flush();

    EXPECT_EQ (u.doneCalls, 1);

    if (socketsKnown)
    {
        EXPECT_EQ (u.result, FR::success);
        EXPECT_EQ (target.getFirmwareVersion(), "3.1.0");
    }
    else
    {
        EXPECT_EQ (u.result, FR::severalInUpdateMode);
        EXPECT_EQ (u.phases, std::vector<Phase>{ Phase::rebooting });
        EXPECT_EQ (target.countReceived (0x7C), 0);
        EXPECT_EQ (target.getFirmwareVersion(), "1.0.0");
        EXPECT_STREQ (DeviceController::toString (u.result), "severalInUpdateMode");
    }

    EXPECT_EQ (other.countReceived (0x7C), 0);
    EXPECT_EQ (other.getFirmwareVersion(), "1.0.0");
}

INSTANTIATE_TEST_SUITE_P (FirmwareUpdate, TwoUnitsInUpdateMode, ::testing::Bool());
