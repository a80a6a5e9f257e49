#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// The program's one way to write a file, and its one way to read a file of bounded size.
//
// A write goes to a temporary file in the target's folder; every write to it is checked, it is
// flushed and synced, its size is checked against what was written, and only then is it renamed
// over the target. Any failure removes the temporary file and leaves the old target as it was.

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

struct FileToWrite
{
    juce::File target;
    FileContentWriter writeContent;
};

// Writes several files as one result: every one is complete and synced beside its target
// before the first is renamed into place, so a failure (or the program being killed while
// writing) leaves the old files rather than a mix of old and new. Returns an empty String on
// success, otherwise the text of the first file that failed (and its reason alone in reason).
juce::String writeFilesSafely (const std::vector<FileToWrite>& files, juce::String* reason = nullptr);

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
