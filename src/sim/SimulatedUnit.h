#pragma once

#include "sim/VirtualMidiBus.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <map>
#include <mutex>
#include <vector>

// A unit on the VirtualMidiBus that answers the way the program relies on a real unit to answer,
// with switches for faults.
// Public operations may be called from any thread; the unit's own work runs on the bus thread.
class SimulatedUnit
{
public:
    using Bytes = std::vector<juce::uint8>;

    struct Options
    {
        juce::String model = "zephra"; // a DeviceDefinition id
        juce::String firmwareVersion = "1.0.0";
        bool updateMode = false;    // starts in update mode ("_DFU" ports)
        bool noReply = false;       // answers nothing at all
        int portNumber = 1;         // the "1" of "Zephra MIDI 1"
        juce::File stateFile;       // memory kept between runs when set
        int statusReplyDelayMs = 0; // every status reply (0x7A) leaves this much later
        int answerDelayMs = 0;      // every answer leaves this much after its request came in, in order
        int dropEvery = 0;          // every Nth well-formed table request (0x70, 0x71, 0x74) is lost
        juce::String portPath;      // the USB port it sits in; "sim-" + its number when empty
        // Acknowledges the first `forgetCount` puts of table `forgetTable` without keeping them, as
        // when an answer meant for another request was taken for that table's.
        int forgetTable = -1;
        int forgetCount = 0;
    };

    // What a unit does wrong with a request. `count` requests are affected (-1: every one).
    struct Fault
    {
        enum class Kind
        {
            none,
            noReply,  // silence
            late,     // the normal answer, `delayMs` later
            refuse,   // status reply with `status`
            tryAgain, // status reply 1
            garbage,  // an echo with an odd number of nibbles
            payload   // an echo carrying `payload` instead of the proper record
        };

        Kind kind = Kind::none;
        int count = -1;
        int delayMs = 0;
        juce::uint8 status = 2;
        Bytes payload;
    };

    // Firmware update behaviour.
    struct UpdateSwitches
    {
        bool neverEnterUpdateMode = false;
        bool neverComeBack = false;
        int reenumerateDelayMs = 60; // ports vanish after this, the new ones come after twice this
        int eraseMs = 30;            // a flash erase and an image check take a moment on a real unit
        int verifyMs = 30;
        int faultyBlock = -1; // 0-based data block index that `blockFault` applies to
        Fault blockFault;
    };

    // The unit's normal-mode and update-mode identifiers are "<2n+127>-0" and "<2n+128>-0" for
    // `number` n >= 1, like ALSA "client-port" identifiers; input and output share one.
    SimulatedUnit (VirtualMidiBus& bus, int number, Options options);
    ~SimulatedUnit();

    void plug();
    void unplug();
    bool isPlugged() const;
    bool isInUpdateMode() const;

    juce::String getModel() const { return options.model; }
    juce::String getPortName() const;   // current mode
    juce::String getIdentifier() const; // current mode
    juce::String getNormalIdentifier() const;
    juce::String getUpdateIdentifier() const;
    juce::String getPortPath() const;

    // Faults for one command (0 for every command without its own fault).
    void setFault (juce::uint8 command, Fault fault);
    void clearFaults();
    void setNoReply (bool silent);
    void setUpdateSwitches (UpdateSwitches switches);

    juce::String getFirmwareVersion() const;
    void setFirmwareVersion (const juce::String& version);

    // Settings memory. The Zephra's is {pitchStandard, slope×10000, calibrating},
    // the Ulmira's {pitchStandard, midiChannel}, the Quorin's {flags, midiChannel, ccNumber}.
    void setCalibrating (bool calibrating);
    Bytes getSettingsRecord() const;              // as the unit answers 0x77
    void setSettingsRecord (const Bytes& record); // as 0x77 would report it

    // What the host sent, in order (every frame, whatever the port).
    std::vector<juce::MidiMessage> getReceived() const;
    int countReceived (juce::uint8 command) const;
    void clearReceived();

    // Memory that the wavetable side may extend with its own children; saved with the state file.
    juce::ValueTree getMemoryCopy() const;

    // Wavetable memory of a Zephra (SimulatedUnitWavetable.cpp): sixteen slots of eight tables,
    // table index bank x 32 + wave x 8 + level, 2048 bytes each, and the bank layout. A slot is held
    // once all eight of its tables are stored. A new unit holds four waves in bank 0.
    struct WavetableStatus
    {
        int bankCount = 0;
        int slotMask = 0; // bit (bank x 4 + wave) per held slot
        bool setComplete = false;
        std::array<int, 4> waveCounts{};
    };

    WavetableStatus getWavetableStatus() const;
    Bytes getTable (int index) const; // empty when the unit holds none
    void setTable (int index, const Bytes& data);
    void setWavetableLayout (int bankCount, std::array<int, 4> waveCounts);
    void clearTables();

    // What 0x76 reports: X and Y as fractions of 4096, and the auxiliary flag.
    void setControls (int x, int y, bool auxFlag);

    // On-unit preview: the tables sent with 0x74 (by position) and whether 0x75 switched it on.
    bool isPreviewPlaying() const;
    std::vector<Bytes> getPreviewTables() const;
    // The unit forgets the preview tables, as its sound engine does when it restarts; a preview-on
    // request is refused until the tables come again.
    void losePreviewTables();

    // The next `count` chunk answers (0x71) carry a wrong checksum; -1: every one.
    void setBadChunkChecksums (int count);

    // Table requests lost so far by `dropEvery` (neither carried out nor answered).
    int getDroppedRequests() const;

private:
    struct Reply
    {
        juce::uint8 command = 0;
        juce::uint8 status = 0;
        Bytes payload;
        bool oddNibbles = false; // a nonsense frame: one stray nibble after the payload
    };

    void handle (const juce::MidiMessage& message);
    bool handleNormal (juce::uint8 command, const Bytes& payload, const juce::MidiMessage& raw, Reply& reply);
    bool handleUpdateMode (juce::uint8 command, const Bytes& payload, Reply& reply, Fault& fault);
    // Wavetable commands 0x70..0x76 (SimulatedUnitWavetable.cpp). True when an answer is set.
    bool handleWavetable (juce::uint8 command, const Bytes& payload, Reply& reply);
    void initWavetableMemory();
    void send (const Reply& reply, int delayMs);
    Fault takeFault (juce::uint8 command);
    void addPortsLocked (bool updateMode);
    void removePortsLocked();
    void switchMode (bool toUpdateMode, bool comeBack);
    // The state file (SimulatedUnitState.cpp): read once at the start; each save merges what this
    // unit changed since into what is on disk, under a lock, so that runs at once lose nothing.
    void loadState();
    void saveStateLocked();
    Bytes identifyPayload() const;

    // Lets work queued on the bus find out, under its lock, whether the unit still exists.
    struct Guard
    {
        std::mutex lock;
        SimulatedUnit* unit = nullptr;
    };

    void postGuarded (std::function<void (SimulatedUnit&)> action, int delayMs);

    VirtualMidiBus& bus;
    std::shared_ptr<Guard> guard;
    const int number;
    Options options;

    mutable std::recursive_mutex lock;
    bool plugged = false;
    bool updateMode = false;
    bool listed = false; // ports currently on the bus
    std::map<int, Fault> faults;
    UpdateSwitches switches;

    juce::ValueTree memory{ "SimulatedUnit" };
    juce::ValueTree stored; // the memory as last read from or written to the state file

    // Update-mode state
    bool erased = false;
    int blocksReceived = 0;
    bool verified = false;
    juce::String pendingVersion;
    juce::uint32 blockChecksum = 0;
    Bytes blockBytes;
    int faultyBlockHits = 0;

    std::vector<juce::MidiMessage> received;

    // Wavetable side: the preview and the controls last only while the unit runs.
    std::map<int, Bytes> previewSlots;
    bool previewPlaying = false;
    int controlX = 2048, controlY = 2048;
    bool controlAux = false;
    int badChunkChecksums = 0;

    int tableRequests = 0; // well-formed ones, counted for `dropEvery`
    int forgotten = 0;     // puts of `forgetTable` acknowledged and not kept
    int droppedRequests = 0;
};
