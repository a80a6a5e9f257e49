#pragma once

#include <juce_core/juce_core.h>

class HVNShell;

// The file the program was started with, by a file manager ("Open with") or from a terminal.
struct FileArgument
{
    enum Kind
    {
        none,         // started without arguments
        wavetableSet, // a readable ".hvnwt"
        firmware,     // a valid ".hvnfw" for a known model
        unusable      // anything else; `problem` says why
    };

    Kind kind = none;
    juce::File file;
    juce::String modelId; // firmware: the model named in the file's header
    juce::String problem;
};

// Looks at the program's arguments (without the program's own name): nothing, or one file given
// as a path (relative to `workingDirectory`) or as a "file://" URL. The file is read to know what it is.
FileArgument inspectFileArgument (const juce::StringArray& arguments, const juce::File& workingDirectory);

// The same from the bytes the program was started with (its own name left out). Each argument
// must be UTF-8, the encoding of file names here: one that isn't names no file the program could
// open, and is unusable rather than read in another encoding.
FileArgument inspectFileArgument (int argc, const char* const* argv, const juce::File& workingDirectory);

// Shows the file where the user acts on it; nothing is replaced or flashed without the usual
// confirmation. A set goes to the Zephra's WAVETABLE page, which asks OPEN SET; a firmware file
// is chosen on the FIRMWARE page of its model; anything else is explained over the selection screen.
void openFileArgument (HVNShell& shell, const FileArgument& argument);
