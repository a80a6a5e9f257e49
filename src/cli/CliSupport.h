#pragma once

#include "device/DeviceController.h"
#include "io/TextMarks.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Shared pieces of halvane-cli: options, the JSON line writer, and a session that owns the
// transport and the DeviceController and drives the message loop.
namespace hvncli
{
enum ExitStatus
{
    exitOk = 0,
    exitRefused = 1, // the device or a file says no
    exitUsage = 2
};

struct Options
{
    bool trace = false;
    int unit = 1; // 1-based over units in model table order, then slot order
    bool help = false;
    bool version = false;
    juce::String command;
    juce::StringArray arguments;
    // Gives the transport a command talks to the units through; chosen by main.
    std::function<std::shared_ptr<MidiTransport>()> makeTransport;
};

// Builds one JSON object with keys in the order they are added.
class JsonObject
{
public:
    JsonObject& add (const juce::String& key, const juce::String& value);
    JsonObject& add (const juce::String& key, const char* value) { return add (key, juce::String (value)); }
    JsonObject& add (const juce::String& key, int value);
    JsonObject& add (const juce::String& key, bool value);
    JsonObject& add (const juce::String& key, double value);
    JsonObject& addRaw (const juce::String& key, const juce::String& json);
    juce::String toString() const;

    static juce::String quote (const juce::String& text);

private:
    juce::StringArray members;
};

// Prints one line on standard output.
void printJson (const juce::String& json);

// Progress and messages go to standard error.
void printError (const juce::String& text);

// " — ", between a result and its reason.
using hvntext::dash;
// The result of a command whose file could not be written.
extern const char* const notSavedResult;

// The one FILE argument of a command, in the working folder; nothing after printing the usage when
// the arguments are not just one file (an option given after the command is no file).
std::optional<juce::File> fileArgument (const Options& options, const char* usage);

// Why target can't be written, printed as "Not saved — …"; empty when it can be. Asked before
// any unit is, so that a long read never ends with nowhere to put it.
juce::String refuseUnwritableTarget (const juce::File& target);

// A progress bar on standard error: redrawn in place on a terminal, one line per percent otherwise.
class ProgressBar
{
public:
    ProgressBar();
    void show (float progress);
    void end();

private:
    const bool interactive;
    bool shown = false;
    int lastPercent = -1;
};

class Session
{
public:
    explicit Session (const Options& options);
    ~Session();

    DeviceController& getController() { return *controller; }

    // Runs the message loop until the condition holds or the time runs out.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

    // Reads the selected unit's settings with the codec, or writes `toWrite` and reads them back,
    // to the operation's end; `out` gets what the unit gave. noValidReply when it never ended.
    DeviceController::LinkResult transferSettings (const SettingsCodec& codec, const SettingsRecord* toWrite,
                                                   SettingsRecord& out);

    // Scans and returns the units sorted by model table order, then slot.
    std::vector<UnitEntry> scanUnits();

    // Opens the model of the given unit and selects it; waits for the probe to settle.
    void selectAndProbe (const UnitEntry& unit, int timeoutMs = 3000);

    // Selects the unit picked by --unit; false (with a message) when there is no such unit.
    bool selectChosenUnit (const Options& options, UnitEntry& chosen);

    // The unit's USB port path, and the name given to it there (empty when none).
    juce::String portPath (const UnitEntry& unit);
    juce::String unitName (const UnitEntry& unit);

private:
    std::unique_ptr<DeviceController> controller;
};
} // namespace hvncli
