/*
 * runCli finds halvane-cli beside the test executable and starts it through a /bin/sh wrapper. The
 * wrapper sends standard error to a temporary file, ignores SIGXFSZ, and sets a file-size limit
 * when one is asked for. Extra "NAME=VALUE" settings reach the program through /usr/bin/env. The
 * result collects standard output, the exit code, standard error and the output parsed as JSON.
 * jsonKeys lists a JSON object's keys in their stored order.
 */
#include "CliTestUtil.h"

#include <gtest/gtest.h>

namespace hvntest
{
// On any failure the test is marked failed and the run comes back with exitCode still -1.
CliRun runCli (const juce::StringArray& arguments, const juce::StringArray& environment, int fileSizeLimitBlocks)
{
    CliRun run;
    const auto program =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("halvane-cli");

    if (!program.existsAsFile())
    {
        ADD_FAILURE() << "halvane-cli is not built beside the tests: " << program.getFullPathName();
        return run;
    }

    // The shell sends standard error to a file so both streams can be checked apart.
    juce::TemporaryFile errors;
    // An ignored SIGXFSZ stays ignored in the program, so a write past the limit fails instead.
    juce::StringArray command{ "/bin/sh",
                               "-c",
                               "e=\"$1\"; l=\"$2\"; shift 2; trap '' XFSZ; "
                               "if [ \"$l\" -gt 0 ]; then ulimit -f \"$l\"; fi; exec \"$@\" 2>\"$e\"",
                               "sh",
                               errors.getFile().getFullPathName(),
                               juce::String (fileSizeLimitBlocks),
                               "/usr/bin/env" };
    // env applies the NAME=VALUE pairs that come before the program path to this child only.
    command.addArray (environment);
    command.add (program.getFullPathName());
    command.addArray (arguments);

    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "couldn't start halvane-cli";
        return run;
    }

    // Standard output is drained before waiting, so the child can't stall on a full pipe while the
    // test waits for it to exit.
    run.out = process.readAllProcessOutput();

    if (!process.waitForProcessToFinish (60000))
    {
        process.kill();
        ADD_FAILURE() << "halvane-cli did not finish";
        return run;
    }

    run.exitCode = (int) process.getExitCode();
    // Standard error is read only after the program has exited, when the redirected file is
    // complete.
    run.err = errors.getFile().loadFileAsString();
    run.json = juce::JSON::parse (run.out);
    return run;
}

juce::String jsonKeys (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys.joinIntoString (",");
}
} // namespace hvntest
