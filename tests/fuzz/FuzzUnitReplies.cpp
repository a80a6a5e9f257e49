/*
 * Drives a DeviceController against a fake MIDI transport whose output port answers each sent
 * message at once with a reply cut from the fuzz input. Once an operation reports ok, the test
 * checks that the settings or wavetable data it returns stay in range, and that the operation
 * finishes at most once. Script holds the read cursor over the input, and ScriptedUnit hands each
 * reply to whichever input callback is open. The controller reads its clock from a shared counter,
 * which the test moves on by 400 on each dispatch-loop turn so that unanswered requests can time
 * out. The probe must finish before the operation starts.
 */
#include "FuzzCheck.h"

#include "device/DeviceController.h"
#include "device/SysEx.h"

#include <juce_events/juce_events.h>

// A unit that answers every request the device link sends with what the input holds, so that
// every reply the link parses (identify, settings records of the three models, status replies,
// wavetable status and tables) meets damaged, short, long and contradictory payloads. The first
// byte picks the model and the operation; each further answer takes a length byte and that many
// bytes, either as a payload under the request's own command or, with the length's top bit, as a
// raw frame.
namespace
{
// A cursor over the fuzz input that survives across requests, so consecutive requests consume
// consecutive answers.
struct Script
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    // After the input runs out, every request gets an empty reply with status 0, so the link keeps
    // getting answers rather than silence.
    juce::MidiMessage next (juce::uint8 command)
    {
        if (position >= size)
            return hvnsysex::buildReply (command, 0, {});

        const auto header = data[position++];
        // The low six bits give a length of 0 to 63, clipped to what is left: header 0x45 with 2
        // bytes remaining takes 2 bytes.
        const auto length = std::min ((size_t) (header & 0x3F), size - position);
        hvnsysex::Bytes bytes (data + position, data + position + length);
        position += length;

        if ((header & 0x80) != 0)
        {
            // Framed by hand, the inner bytes are not checked, so the frame may hold high bytes,
            // stray F7s or a command unrelated to the request.
            bytes.insert (bytes.begin(), 0xF0);
            bytes.push_back (0xF7);
            return juce::MidiMessage (bytes.data(), (int) bytes.size());
        }

        // With bit 0x40 set, the first payload byte doubles as the status and also stays in the
        // payload; an empty payload falls back to status 0.
        const auto status = (header & 0x40) != 0 && !bytes.empty() ? bytes.front() : (juce::uint8) 0;
        return hvnsysex::buildReply (command, status, bytes);
    }
};

// Lists exactly one input and one output, both named after the chosen port, so the probe finds a
// single unit of that model.
class ScriptedUnit : public MidiTransport
{
public:
    ScriptedUnit (juce::String portName, Script& s) : name (std::move (portName)), script (s) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override { return { { name, "1" } }; }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return { { name, "1" } }; }

    std::unique_ptr<MidiInputPort> openInput (const juce::String&, juce::MidiInputCallback* callback) override
    {
        struct Port : MidiInputPort
        {
            // The callback is registered on construction and cleared on stop or destruction, so
            // replies sent while no input is open are dropped.
            Port (ScriptedUnit& u, juce::MidiInputCallback* c) : unit (u) { unit.listener = c; }
            ~Port() override { unit.listener = nullptr; }
            void start() override {}
            void stop() override { unit.listener = nullptr; }
            ScriptedUnit& unit;
        };

        return std::make_unique<Port> (*this, callback);
    }

    std::unique_ptr<MidiOutputPort> openOutput (const juce::String&) override
    {
        struct Port : MidiOutputPort
        {
            explicit Port (ScriptedUnit& u) : unit (u) {}

            // The reply is delivered inside this call, before it returns, so the controller
            // receives its answer re-entrantly while still sending.
            bool sendMessageNow (const juce::MidiMessage& m) override
            {
                const auto data = hvnsysex::dataOf (m);
                // A message too short to hold a command byte is answered as command 0.
                const auto command = data.size() > (size_t) hvnsysex::commandIndex ? data[hvnsysex::commandIndex] : 0;
                const auto reply = unit.script.next (command);

                if (unit.listener != nullptr)
                    unit.listener->handleIncomingMidiMessage (nullptr, reply);

                // Sending never fails; every failure the controller sees comes from the replies.
                return true;
            }

            ScriptedUnit& unit;
        };

        return std::make_unique<Port> (*this);
    }

    juce::String name;
    Script& script;
    juce::MidiInputCallback* listener = nullptr;
};

void checkSettings (const UserConfigParams& p)
{
    HVN_FUZZ_CHECK (p.pitchStandard == 0 || p.pitchStandard == 1);
    HVN_FUZZ_CHECK (p.pitchSlope >= 0.5 && p.pitchSlope <= 1.9999);
    HVN_FUZZ_CHECK (p.midiChannel >= 0 && p.midiChannel <= 15);
}

void checkSettings (const QuorinConfigParams& p)
{
    const auto cc = p.ccNumber;
    HVN_FUZZ_CHECK (p.midiChannel >= 0 && p.midiChannel <= 15);
    // A CC number of 1 to 119 other than 6, 32, 38 and 96 to 101.
    HVN_FUZZ_CHECK (cc >= 1 && cc <= 119 && cc != 6 && cc != 32 && cc != 38 && !(cc >= 96 && cc <= 101));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never destroyed: the framework's shutdown at process exit would run after libFuzzer's.
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (init);

    if (size < 1)
        return 0;

    static const char* const ports[] = { "Zephra MIDI 1", "Ulmira MIDI 1", "Quorin MIDI 1" };
    // Byte 10, for example, gives model 1 and operation (10 / 3) % 4 = 3, a wavetable read on the
    // second port.
    const int model = data[0] % 3;
    const int operation = (data[0] / 3) % 4;
    // Position 1 skips the selector byte, so answers start with the second byte.
    Script script{ data, size, 1 };
    auto clockValue = std::make_shared<juce::int64> (1000000);
    auto unit = std::make_shared<ScriptedUnit> (ports[model], script);

    {
        // The controller and its ports are destroyed at the end of this block, before the final
        // dispatch turn below.
        DeviceController controller (unit, [clockValue] { return *clockValue; });
        controller.pollNow();

        const auto units = controller.getUnits();

        // A probe that found no unit leaves nothing to operate on.
        if (units.empty())
            return 0;

        if (auto* definition = controller.findDefinition (units.front().definitionId))
            controller.selectModel (*definition);

        controller.selectUnit (units.front().inputIdentifier);

        int doneCalls = 0;
        auto userDone = [&doneCalls] (DeviceController::LinkResult r, UserConfigParams p, bool)
        {
            ++doneCalls;

            if (r == DeviceController::LinkResult::ok)
                checkSettings (p);
        };
        auto quorinDone = [&doneCalls] (DeviceController::LinkResult r, QuorinConfigParams p)
        {
            ++doneCalls;

            if (r == DeviceController::LinkResult::ok)
                checkSettings (p);
        };
        auto readDone = [&doneCalls] (DeviceController::LinkResult r, DeviceController::WavetableInfo info,
                                      std::map<int, DeviceController::Bytes> tables)
        {
            ++doneCalls;

            if (r == DeviceController::LinkResult::ok)
            {
                // Index must stay below 16 * 8 = 128 and each table must be non-empty.
                HVN_FUZZ_CHECK (info.bankCount >= 0 && info.bankCount <= 4);

                for (const auto& [index, table] : tables)
                    HVN_FUZZ_CHECK (index >= 0 && index < 16 * 8 && !table.empty());
            }
        };

        // Let the probe finish first, as a page would.
        for (int i = 0; i < 20; ++i)
        {
            // Twenty turns move the clock by 8000 in all.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            *clockValue += 400;
        }

        // For the third model, even operations read and odd ones write; the other models map 0 to
        // read, 1 to write and 2 or 3 to a wavetable read.
        if (model == 2)
            operation % 2 == 0 ? controller.startQuorinConfigRead (quorinDone)
                               : controller.startQuorinConfigWrite ({}, quorinDone);
        else if (operation == 0)
            model == 0 ? controller.startConfigRead (userDone) : controller.startUlmiraConfigRead (userDone);
        else if (operation == 1)
            model == 0 ? controller.startConfigWrite ({}, userDone) : controller.startUlmiraConfigWrite ({}, userDone);
        else
            controller.startWavetableRead ([] (float p) { HVN_FUZZ_CHECK (p >= 0.0f && p <= 1.0f); }, readDone);

        // Every request is answered at once; unanswered ones time out as the clock moves.
        for (int i = 0; i < 200 && doneCalls == 0; ++i)
        {
            // At most 200 turns, 80000 clock units, stopping at the first completion.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            *clockValue += 400;
        }

        // A second completion callback for one operation is a failure.
        HVN_FUZZ_CHECK (doneCalls <= 1);
    }

    // One more dispatch turn runs after the controller and its ports are gone.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return 0;
}
