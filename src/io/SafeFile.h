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

// "Couldn't write " + the file's name: the one text every failed write reports.
juce::String couldNotWriteText (const juce::File& target);

// Writes target safely. Returns an empty String on success, otherwise couldNotWriteText (target).
juce::String writeFileSafely (const juce::File& target, const FileContentWriter& writeContent);
juce::String writeFileSafely (const juce::File& target, const void* data, size_t size);

struct FileToWrite
{
    juce::File target;
    FileContentWriter writeContent;
};

// Writes several files as one result: every one is complete and synced beside its target
// before the first is renamed into place, so a failure (or the program being killed while
// writing) leaves the old files rather than a mix of old and new. Returns an empty String on
// success, otherwise the text of the first file that failed.
juce::String writeFilesSafely (const std::vector<FileToWrite>& files);

enum class FileReadResult
{
    ok,
    missing,    // nothing of that name, or it can't be opened
    notRegular, // a folder, a device, a pipe, a socket
    tooLarge,   // larger than the format allows; nothing was read
    failed      // a read error
};

// Reads a whole regular file of at most maxBytes. Pipes and devices are refused without
// waiting on them, and a file is never read past maxBytes, whatever size it reports.
FileReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

// What readRegularFile would say about the file without reading it: ok, missing, notRegular or
// tooLarge.
FileReadResult checkRegularFile (const juce::File& file, juce::int64 maxBytes);
