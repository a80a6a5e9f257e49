/*
 * Provides the shared runtime of the command-line commands: error and progress text on standard
 * error, one JSON line per result on standard output, checks on file arguments and write targets,
 * a progress bar, and a Session. Session builds the transport, wrapped in a tracer when asked, and
 * the DeviceController over it. It then drives the JUCE message loop by polling, so the
 * controller's asynchronous callbacks run while a command waits. JsonObject collects "key":value
 * pieces and joins them in the order they were added. A command creates a Session, scans or
 * selects a unit, then pumps the loop until a callback reports completion.
 */
#include "cli/CliSupport.h"

#include "device/DeviceDefinition.h"
#include "device/UnitNames.h"
#include "io/JsonText.h"
#include "io/SafeFile.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace hvncli
{
// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation; every printError call shares it, so each caller's line comes out whole.
static std::mutex& errorLock()
{
    static std::mutex lock;
    return lock;
}

void printError (const juce::String& text)
{
    std::lock_guard<std::mutex> lock (errorLock());
    // std::endl also flushes, so each message appears as soon as it is printed.
    std::cerr << text.toStdString() << std::endl;
}

const char* const notSavedResult = "notSaved";

std::optional<juce::File> fileArgument (const Options& options, const char* usage)
{
    // The usage text is printed for no argument, for several, and for a single argument that looks
    // like an option.
    if (options.arguments.size() != 1 || options.arguments[0].startsWith ("--"))
    {
        printError (usage);
        return std::nullopt;
    }

    // A relative argument is resolved against the working folder; an absolute one is used as it
    // is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (options.arguments[0]);
}

juce::String refuseUnwritableTarget (const juce::File& target)
{
    // An empty problem means the target can be written, and so does the empty result.
    const auto problem = writeTargetProblem (target);

    if (problem.isEmpty())
        return {};

    // The formatted error is returned as well as printed, so the caller can also put it in its
    // JSON result.
    const auto error = couldNotWriteText (target, problem);
    printError ("Not saved" + dash + error);
    return error;
}

void printJson (const juce::String& json)
{
    std::cout << json.toStdString() << std::endl;
}

juce::String JsonObject::quote (const juce::String& text)
{
    return quoteJsonString (text);
}

JsonObject& JsonObject::add (const juce::String& key, const juce::String& value)
{
    return addRaw (key, quote (value));
}

JsonObject& JsonObject::add (const juce::String& key, int value)
{
    return addRaw (key, juce::String (value));
}

JsonObject& JsonObject::add (const juce::String& key, bool value)
{
    return addRaw (key, value ? "true" : "false");
}

JsonObject& JsonObject::add (const juce::String& key, double value)
{
    // Fifteen significant digits at most, so 0.9876 stays 0.9876; whole numbers keep one decimal.
    char buffer[40];
    // For example 2.0 prints as "2" and becomes "2.0", while 1e20 prints as "1e+20" and is kept
    // because it has an 'e'.
    std::snprintf (buffer, sizeof (buffer), "%.15g", value);
    juce::String text (buffer);

    if (!text.containsAnyOf (".eE"))
        text << ".0";

    return addRaw (key, text);
}

JsonObject& JsonObject::addRaw (const juce::String& key, const juce::String& json)
{
    // Only the key is quoted; the value goes in unchanged, so callers of addRaw must pass text
    // that is already JSON.
    members.add (quote (key) + ":" + json);
    return *this;
}

juce::String JsonObject::toString() const
{
    return "{" + members.joinIntoString (",") + "}";
}

Session::Session (const Options& options)
{
    // makeTransport must be set before a Session is built.
    jassert (options.makeTransport != nullptr);
    std::shared_ptr<MidiTransport> transport = options.makeTransport();

    // With tracing, the real transport is wrapped, and every message is printed to standard error
    // with "> " when sent and "< " when received.
    if (options.trace)
        transport =
            std::make_shared<TracingMidiTransport> (transport, [] (bool outgoing, const juce::MidiMessage& m)
                                                    { printError ((outgoing ? "> " : "< ") + toHexFrame (m)); });

    controller = std::make_unique<DeviceController> (transport);
}

Session::~Session()
{
    // The controller is destroyed first; the dispatch run below then gives the callbacks queued
    // for deletion a chance to run.
    controller.reset();
    // Let the receivers handed to callAsync for deletion go before the transport does.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

bool Session::pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The deadline is fixed once, from the high-resolution millisecond counter.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!condition())
    {
        // The condition is tested once more at the deadline, so a completion that arrives in the
        // last slice still counts.
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return condition();

        // The loop runs in 5 ms slices, so queued callbacks can run and change what the condition
        // sees.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

DeviceController::LinkResult Session::transferSettings (const SettingsCodec& codec, const SettingsRecord* toWrite,
                                                        SettingsRecord& out)
{
    bool finished = false;
    auto result = DeviceController::LinkResult::noValidReply;
    // The callback stores the result and the record, and only then sets finished, which is what
    // the wait below watches.
    auto done = [&] (DeviceController::LinkResult r, SettingsRecord record)
    {
        result = r;
        out = record;
        finished = true;
    };

    if (toWrite != nullptr)
        controller->startSettingsWrite (codec, *toWrite, done);
    else
        controller->startSettingsRead (codec, done);

    // The wait is capped at 30 seconds; without a finished callback, noValidReply is returned.
    pumpUntil ([&] { return finished; }, 30000);
    return finished ? result : DeviceController::LinkResult::noValidReply;
}

std::vector<UnitEntry> Session::scanUnits()
{
    controller->pollNow();
    auto units = controller->getUnits();
    const auto& defs = controller->getDefinitions();

    // A unit ranks by the position of its definition in the controller's table; a definition not
    // found ranks after all known ones.
    auto rank = [&defs] (const UnitEntry& u)
    {
        for (size_t i = 0; i < defs.size(); ++i)
            if (defs[i].id == u.definitionId)
                return (int) i;
        return (int) defs.size();
    };

    // Units are ordered by rank, then by slot; stable_sort keeps the scan order when both are
    // equal.
    std::stable_sort (units.begin(), units.end(),
                      [&] (const UnitEntry& a, const UnitEntry& b)
                      { return rank (a) != rank (b) ? rank (a) < rank (b) : a.slot < b.slot; });

    return units;
}

void Session::selectAndProbe (const UnitEntry& unit, int timeoutMs)
{
    const auto& state = controller->getDeviceStateView();

    // The model is selected only for a known definition, and only when the state is not already
    // connected to this unit's input.
    if (auto* def = controller->findDefinition (unit.definitionId))
        if (state.getInputIdentifier() != unit.inputIdentifier || !state.isConnected())
            controller->selectModel (*def);

    controller->selectUnit (unit.inputIdentifier);

    // A unit in update mode is selected but not probed, so there is nothing to wait for.
    if (isUpdateModeName (unit.deviceName))
        return;

    // The wait ends when the state shows this unit and its firmware status has moved past
    // unprobed, or when timeoutMs (3000 by default) runs out.
    pumpUntil (
        [&] {
            return state.getInputIdentifier() == unit.inputIdentifier &&
                   state.getFirmwareStatus() != FirmwareStatus::unprobed;
        },
        timeoutMs);
}

bool Session::selectChosenUnit (const Options& options, UnitEntry& chosen)
{
    const auto units = scanUnits();

    if (units.empty())
    {
        printError ("No units found.");
        return false;
    }

    if (options.unit < 1 || options.unit > (int) units.size())
    {
        printError ("There is no unit " + juce::String (options.unit) + "; " + juce::String ((int) units.size()) +
                    " found.");
        return false;
    }

    // options.unit is 1-based: --unit 2 with three units found picks units[1].
    chosen = units[(size_t) options.unit - 1];
    selectAndProbe (chosen);
    return true;
}

juce::String Session::portPath (const UnitEntry& unit)
{
    return controller->getPortPath (unit.inputIdentifier);
}

juce::String Session::unitName (const UnitEntry& unit)
{
    return UnitNames().getName (unit.definitionId, portPath (unit));
}

// The bar draws in place only when file descriptor 2, standard error, is a terminal.
ProgressBar::ProgressBar() : interactive (isatty (2) != 0) {}

void ProgressBar::show (float progress)
{
    const int width = 30;
    // Only the bar is clamped to 0..1; the percent is not. For example, 0.5 fills 15 of 30 cells
    // and shows " 50%".
    const int filled = juce::roundToInt (juce::jlimit (0.0f, 1.0f, progress) * width);
    const int percent = juce::roundToInt (progress * 100.0f);

    if (!interactive && percent == lastPercent)
        return; // a log gets one line per percent, not one per request

    // lastPercent starts at -1, so the first call always draws.
    lastPercent = percent;
    const auto bar = "[" + juce::String::repeatedString ("#", filled) +
                     juce::String::repeatedString ("-", width - filled) + "] " +
                     juce::String (percent).paddedLeft (' ', 3) + "%";

    if (interactive)
        std::cerr << "\r" << bar.toStdString() << std::flush;
    else
        printError (bar);

    shown = true;
}

void ProgressBar::end()
{
    // An empty line ends an in-place bar with a newline; in a log every bar line already ended.
    if (shown && interactive)
        printError ("");
    shown = false;
}
} // namespace hvncli
