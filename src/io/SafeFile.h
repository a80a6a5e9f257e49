#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The program's one way to write a file, and its one way to read a file of bounded size.
//
// A write goes to a temporary file in the target's folder; every write to it is checked, it is
// flushed and synced, its size is checked against what was written, and only then is it renamed
// over the target. Any failure removes the temporary file and leaves the old target as it was;
// a temporary file left by a program that was killed is removed by the next write there. A link
// is followed to its end (a chain of at most 40) and the file there replaced, the links kept;
// a device, a pipe or a socket is never written.

// Produces a file's content; returns false when it could not produce all of it.
using FileContentWriter = std::function<bool (juce::OutputStream&)>;

// The system's reason for a failed file operation (an errno value) in words that end a message:
// "no space left on the disk", "permission denied", "the file system is read-only"...
juce::String fileErrorText (int errorNumber);

// "Couldn't write " + the file's name, then ": " + the reason when there is one: the one text
// every failed write reports.
juce::String couldNotWriteText (const juce::File& target, const juce::String& reason = {});

// Why target can't be written, found out without writing it (its folder is missing or is a file,
// it is a folder, the folder is read-only...), or an empty String when nothing stands in the way.
juce::String writeTargetProblem (const juce::File& target);

// Writes target safely. Returns an empty String on success, otherwise couldNotWriteText (target,
// reason); when reason is given it receives the reason alone.
juce::String writeFileSafely (const juce::File& target, const FileContentWriter& writeContent,
                              juce::String* reason = nullptr);
juce::String writeFileSafely (const juce::File& target, const void* data, size_t size, juce::String* reason = nullptr);

struct FileInFolder
{
    juce::String name;
    FileContentWriter writeContent;
};

// Writes a folder of files as one state: they are all written and synced in a fresh folder
// beside it, which then takes the folder's place in one rename. A reader finds the old files or
// the new ones, never a mixture, even when the program is killed at any point; what a killed
// write left behind is removed by the next write to the same place. A folder holding anything
// but the files written is refused (it would be lost with the old folder). Returns an empty
// String on success, otherwise the text of the file or folder that failed (and its reason alone
// in reason).
juce::String writeFolderSafely (const juce::File& folder, const std::vector<FileInFolder>& files,
                                juce::String* reason = nullptr);

// For tests: called before each system call a write makes, so that a test can stop the program
// at each of them in turn.
void setFileWriteStepHook (std::function<void()> hook);

enum class FileReadResult
{
    ok,
    missing,    // nothing of that name
    unreadable, // it is there but can't be opened (permission, a loop of links...)
    notRegular, // a folder, a device, a pipe, a socket
    tooLarge,   // larger than the format allows; nothing was read
    failed      // a read error
};

// Reads a whole regular file of at most maxBytes. Pipes and devices are refused without
// waiting on them, and a file is never read past maxBytes, whatever size it reports. Unless the
// result is ok, reason (when given) receives why, in words that end a message: "there is no such
// file", "it is a folder", "permission denied"...
FileReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                                juce::String* reason = nullptr);

// What readRegularFile would say about the file without reading it: ok, missing, unreadable,
// notRegular or tooLarge.
FileReadResult checkRegularFile (const juce::File& file, juce::int64 maxBytes, juce::String* reason = nullptr);
