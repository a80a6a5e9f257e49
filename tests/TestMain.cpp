#include "TestUtil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// The framework's own step of its message loop (juce_events); true when it dispatched something.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace hvntest
{
namespace
{
std::function<void (int)> testTime;
constexpr int testTimeStepMs = 10;
} // namespace

void setTestTime (std::function<void (int)> advance)
{
    testTime = std::move (advance);
}

void drainMessages()
{
    // Bounded, so that a callback that keeps posting itself can't hold the test here.
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

namespace
{
// Work on real threads (an audio device being opened) takes real time however the test clock
// moves: a wait on the test clock that ran out gives it a little, with the clock held.
bool waitForRealThreads (const std::function<bool()>& condition, int realMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) realMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::Thread::sleep (1);
        drainMessages();
    }

    return true;
}
} // namespace

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    if (testTime)
    {
        for (int elapsed = 0;; elapsed += testTimeStepMs)
        {
            drainMessages();

            if (condition())
                return true;

            if (elapsed >= timeoutMs)
                return waitForRealThreads (condition, juce::jmin (timeoutMs, 1000));

            testTime (testTimeStepMs);
        }
    }

    auto* mm = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();

        mm->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    if (testTime)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += testTimeStepMs)
        {
            drainMessages();
            testTime (juce::jmin (testTimeStepMs, milliseconds - elapsed));
        }

        drainMessages();
        return;
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::String asOrdinaryUser (const std::function<juce::String()>& function)
{
    int fds[2];

    if (::pipe (fds) != 0)
        return "no pipe";

    const auto child = ::fork();

    if (child == 0)
    {
        ::close (fds[0]);
        constexpr uid_t nobody = 65534;
        const auto result =
            ::setgid (nobody) == 0 && ::setuid (nobody) == 0 ? function() : juce::String ("not an ordinary user");
        const auto* bytes = result.toRawUTF8();
        [[maybe_unused]] const auto written = ::write (fds[1], bytes, std::strlen (bytes));
        ::_exit (0);
    }

    ::close (fds[1]);
    juce::MemoryOutputStream out;
    char buffer[4096];

    for (ssize_t got; (got = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        out.write (buffer, (size_t) got);

    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    return out.toUTF8();
}

// ctest runs test processes side by side, so a "first free name" could be picked by two of them
// at once; a fresh UUID can't.
TempFolder::TempFolder()
    : dir (juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("hvn-test-" + juce::Uuid().toString()))
{
    dir.createDirectory();
}

TempFolder::TempFolder (const juce::File& within) : TempFolder()
{
    if (within.isDirectory() && within.hasWriteAccess())
    {
        const auto there = within.getChildFile ("hvn-test-" + juce::Uuid().toString());

        if (there.createDirectory())
        {
            dir.deleteRecursively();
            dir = there;
        }
    }
}

TempFolder::~TempFolder()
{
    dir.deleteRecursively();
}
} // namespace hvntest

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The program remembers folders in ~/.config; tests must neither read the user's settings nor
    // write over them, nor share one file between test processes running side by side.
    // A death test's child process inherits its parent's private home and leaves it to the parent.
    const auto inherited = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const bool ownHome = !inherited.contains ("hvn-test-home-");
    const auto home = ownHome ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("hvn-test-home-" + juce::Uuid().toString())
                              : juce::File (inherited);

    if (ownHome)
    {
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // Automatic backups go under the private home too.
        ::unsetenv ("XDG_DATA_HOME");
    }

    // Run like the program does: as a standalone app the framework initialises Xlib for threads
    // and installs its X error handlers, so a window manager hint that a bare test display lacks
    // is ignored instead of ending the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }

    if (ownHome)
        home.deleteRecursively();

    return result;
}
