/*
 * Tests for the program's safe writers and bounded readers: single files, whole folders of files,
 * settings and wavetable sets. Each test builds its targets in a temporary folder and then checks
 * the written content, the exact error text and the folder listing. FileSizeLimit makes writes run
 * out of room on demand. A fork-and-kill loop uses setFileWriteStepHook to end a write before any
 * chosen step. The hostile-input test builds damaged WAV headers, ZIP archives and oversized
 * sparse files with writeZip and wavHeader, and expects each to be refused with a message rather
 * than a crash or a long wait.
 */
#include "AudioTestUtil.h"
#include "TestUtil.h"

#include "device/FirmwareFile.h"
#include "io/SafeFile.h"
#include "settings/Settings.h"
#include "wavetable/AudioImport.h"
#include "wavetable/WavetableSetFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// While alive, no file of this process can grow past the limit: a write beyond it fails as on a
// full disk (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    // Saves the current soft and hard file-size limits and the SIGXFSZ handler so the destructor
    // can put both back exactly; only the soft limit is lowered, so the raise back in the
    // destructor is allowed.
    explicit FileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &old);
        // Without ignoring SIGXFSZ the kernel would end the test process at the first write past
        // the limit; ignored, that write fails with EFBIG, which the writers report as a too-large
        // file.
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // The hard limit is kept from the saved value, so restoring the old soft limit later
        // cannot be refused.
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        // Restores the limit before the handler, so no write can exceed the small limit while
        // SIGXFSZ would again end the process.
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
    }

private:
    rlimit old{};
    void (*oldHandler) (int) = nullptr;
};

// 1024 bytes: small enough that every write in the limited cases goes past it, e.g. 10000 bytes of
// 'x' or 4096 copies of a five-character line, while the old contents written before the limit are
// far smaller.
constexpr rlim_t smallDisk = 1024;

// Fills waves 0 to 3 of bank 0 with sine sources of 4000 samples each, so a written set carries
// enough audio to run past smallDisk.
WavetableSet setWithAudio()
{
    WavetableSet set;

    for (int wave = 0; wave < 4; ++wave)
        set.slots[0][(size_t) wave].source = hvntest::sine (0.01 * (wave + 1), 4000, 0.0, 0.5f);

    return set;
}

// Lists the direct children of a folder by name only, without recursion, so a temporary file or
// folder left beside a target shows up as an extra name.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());

    // Sorted case-sensitively so two listings taken before and after a write compare equal
    // regardless of the order the file system returns them in.
    names.sort (false);
    return names;
}
} // namespace

// Every writer of the program, made to fail after its file opened: the old file stays as it
// was, the failure is reported, and no temporary file is left behind.
TEST (SafeWrite, EveryWriterKeepsTheOldFileWhenTheDiskFills)
{
    // One writer under test: the file it replaces, a call that performs the write, and the exact
    // text that call must return when the disk is full.
    struct Case
    {
        const char* name;
        juce::File target;
        std::function<juce::String()> write; // the error text, empty on success
        juce::String failure;
    };

    hvntest::TempFolder temp;
    const auto& d = temp.dir;
    // Adapts writers that only return a bool to the same string form, so the full-disk result
    // "failed" and success "" can be compared like the error texts of the other writers.
    auto boolResult = [] (bool ok) { return ok ? juce::String() : juce::String ("failed"); };

    const std::vector<Case> cases{
        { "bytes", d.getChildFile ("data.bin"),
          [&d]
          {
              // 10000 bytes against the 1024-byte limit guarantees the write fails part-way rather
              // than before it starts.
              const std::vector<char> bytes (10000, 'x');
              return writeFileSafely (d.getChildFile ("data.bin"), bytes.data(), bytes.size());
          },
          "Couldn't write data.bin: the file would be larger than the system allows" },
        { "wavetable set", d.getChildFile ("set.hvnwt"),
          [&d] { return writeWavetableSet (setWithAudio(), d.getChildFile ("set.hvnwt")); },
          "Couldn't write set.hvnwt: the file would be larger than the system allows" },
        { "cycle WAV", d.getChildFile ("wav/B1_W0.wav"),
          [&]
          { return boolResult (writeCycleWav (d.getChildFile ("wav/B1_W0.wav"), hvntest::sine (1.0 / 1024, 1024))); },
          "failed" },
        { "settings", settingsFile(),
          [&] {
              // 300 repetitions of a nine-character line give 2700 bytes of value, more than the
              // 1024-byte limit once written into the settings file.
              return boolResult (writeSetting ("wavetable.filePool", juce::String::repeatedString ("/a/b.wav\n", 300)));
          },
          "failed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cycle WAV target sits in a "wav" subfolder that must exist before an old file can be
        // placed there.
        ASSERT_TRUE (c.target.getParentDirectory().createDirectory());
        // The old content is valid settings XML so that, in the settings case, the later
        // readSetting can find lastFolder.audio; for the other targets it only needs to be
        // recognisable text.
        const juce::String old ("<PROPERTIES><VALUE name=\"lastFolder.audio\" val=\"/old\"/></PROPERTIES>");
        ASSERT_TRUE (c.target.replaceWithText (old));

        // The settings file's lock stays beside it once made.
        if (c.target == settingsFile())
        {
            // Creating the lock before taking the listing means its presence afterwards does not
            // count as a leftover file.
            ASSERT_TRUE (c.target.getSiblingFile (c.target.getFileName() + ".lock").create());
        }

        // Taken after the old file and any lock exist, so the comparison afterwards catches only
        // files the write itself created.
        const auto before = filesIn (c.target.getParentDirectory());

        juce::String result;
        {
            // The limit lives only for this block; the destructor restores it before the second
            // write, which must succeed.
            FileSizeLimit limit (smallDisk);
            result = c.write();
        }

        EXPECT_EQ (result, c.failure);
        EXPECT_EQ (c.target.loadFileAsString(), old);
        EXPECT_EQ (filesIn (c.target.getParentDirectory()), before) << "no temporary file is left behind";

        // With room on the disk the same write replaces the file, again leaving nothing else.
        EXPECT_EQ (c.write(), "");
        // Proves the unlimited write really replaced the file, not merely returned success.
        EXPECT_NE (c.target.loadFileAsString(), old);
        EXPECT_EQ (filesIn (c.target.getParentDirectory()), before);
    }

    // Checks that writeSetting rewrote only its own key and kept the one stored in the old
    // settings content.
    EXPECT_EQ (readSetting ("lastFolder.audio", {}), "/old") << "the settings write kept the other keys";
    settingsFile().deleteFile();
}

TEST (SafeWrite, ReplacesWholeKeepingPermissionsAndLinks)
{
    hvntest::TempFolder temp;
    const auto real = temp.dir.getChildFile ("real.bin");
    const auto link = temp.dir.getChildFile ("link.bin");
    ASSERT_TRUE (real.replaceWithText ("old"));
    // Mode 0600 is set on the real file so the test can see whether the replacement keeps the
    // permissions rather than taking the process default.
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    // Writing through the link must replace the file it points to; 11 is the length of "new
    // content".
    EXPECT_EQ (writeFileSafely (link, "new content", 11), "");
    EXPECT_TRUE (link.isSymbolicLink()) << "the link stays a link";
    EXPECT_EQ (real.loadFileAsString(), "new content");

    struct stat info;
    ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // Exactly the link and its target remain, so no temporary file survived beside them.
    EXPECT_EQ (filesIn (temp.dir), juce::StringArray ({ "link.bin", "real.bin" }));
}

// Each way a write can be stopped before it starts, with the reason it reports, and the same
// reason found out without writing; nothing in the folder changes.
TEST (SafeWrite, SaysWhyAWriteFailed)
{
    hvntest::TempFolder temp;
    const auto& d = temp.dir;
    const auto aFile = d.getChildFile ("plain.txt");
    ASSERT_TRUE (aFile.replaceWithText ("plain"));
    const auto fifo = d.getChildFile ("pipe");
    // A named pipe with mode 0600; opening it for writing would block without a reader, so the
    // writer must refuse it before opening.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto locked = d.getChildFile ("locked");
    ASSERT_TRUE (locked.createDirectory());
    // Mode 0555 leaves the folder readable and enterable but not writable, so a file cannot be
    // created in it by an ordinary user.
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0555), 0);

    // Makes a symbolic link with the given target text, relative ones resolved from d, and returns
    // the link's file; the target need not exist.
    auto link = [&d] (const char* name, const juce::String& to)
    {
        const auto f = d.getChildFile (name);
        EXPECT_EQ (::symlink (to.toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
        return f;
    };

    struct Case
    {
        const char* what;
        juce::File target;
        juce::String reason;
    };

    const std::vector<Case> cases{
        { "a folder", d.getChildFile ("locked"), "it is a folder" },
        { "a missing folder", d.getChildFile ("none/x.bin"),
          "the folder " + d.getChildFile ("none").getFullPathName() + " does not exist" },
        { "a file as its folder", aFile.getChildFile ("x.bin"), "a part of the path is not a folder" },
        { "a read-only folder", locked.getChildFile ("x.bin"), "permission denied" },
        { "a pipe", fifo, "it is a pipe" },
        { "a link to a pipe", link ("to-pipe", "pipe"), "it is a pipe" },
        { "a link to a device", link ("to-null", "/dev/null"), "it is a device" },
        { "a link to a link to a folder", link ("to-to-locked", "to-locked"), "it is a folder" },
        { "a link to itself", link ("self", "self"), "too many symbolic links" },
        { "a name too long", d.getChildFile (juce::String::repeatedString ("n", 250)), "the name is too long" },
    };
    // Made after the case list, yet before the loop, so "to-to-locked" resolves through it when
    // the cases run; a symlink may be created before its target exists.
    link ("to-locked", locked.getFullPathName());

    // Every case must fail without creating or removing anything, so the listing is compared after
    // the loop.
    const auto before = filesIn (d);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Root may write anywhere: the read-only folder is then tried by an ordinary user.
        const bool asOrdinaryUser = c.reason == "permission denied" && ::geteuid() == 0;
        // writeTargetProblem reports the reason without writing; it must agree with what
        // writeFileSafely reports when it actually tries.
        const auto problem = asOrdinaryUser ? hvntest::asOrdinaryUser ([&c] { return writeTargetProblem (c.target); })
                                            : writeTargetProblem (c.target);
        const auto written = asOrdinaryUser
                                 ? hvntest::asOrdinaryUser ([&c] { return writeFileSafely (c.target, "x", 1); })
                                 : writeFileSafely (c.target, "x", 1);

        EXPECT_EQ (problem, c.reason);
        // The full error is "Couldn't write" and the file name, then the reason, e.g. "Couldn't
        // write pipe: it is a pipe".
        EXPECT_EQ (written, "Couldn't write " + c.target.getFileName() + ": " + c.reason);

        if (!asOrdinaryUser)
        {
            juce::String reason;
            // With a reason pointer the returned text is ignored and the bare reason is checked
            // instead; skipped for the ordinary-user run, since the pointer would be filled in
            // another process.
            writeFileSafely (c.target, "x", 1, &reason);
            EXPECT_EQ (reason, c.reason) << "the reason alone";
        }
    }

    EXPECT_EQ (filesIn (d), before);
    // Nothing was created inside the read-only folder, not even a temporary file.
    EXPECT_EQ (filesIn (locked), juce::StringArray());
    EXPECT_EQ (aFile.loadFileAsString(), "plain");
    // A new name in a writable folder and an existing plain file both have no problem, so the
    // check does not refuse everything.
    EXPECT_EQ (writeTargetProblem (d.getChildFile ("new.bin")), "");
    EXPECT_EQ (writeTargetProblem (aFile), "");
}

// A write through a chain of links replaces the file at its end and keeps every link a link,
// relative or absolute; a chain longer than the system follows is refused.
TEST (SafeWrite, FollowsTheWholeChainOfLinks)
{
    hvntest::TempFolder temp;
    const auto& d = temp.dir;
    const auto sub = d.getChildFile ("sub");
    ASSERT_TRUE (sub.createDirectory());
    const auto real = sub.getChildFile ("file.bin");
    ASSERT_TRUE (real.replaceWithText ("old"));

    // Fails the test at once if any link cannot be made; the target text is stored as given,
    // relative or absolute.
    auto link = [] (const juce::File& at, const juce::String& to)
    { ASSERT_EQ (::symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); };

    const auto link1 = d.getChildFile ("link1");
    const auto link2 = d.getChildFile ("link2");
    const auto link3 = sub.getChildFile ("link3");
    link (link1, "sub/file.bin");          // relative to its own folder
    link (link2, link1.getFullPathName()); // absolute
    link (link3, "../link2");              // relative, through the parent
    const auto dangling = d.getChildFile ("dangling");
    link (dangling, "sub/new.bin");

    // Writing through link3 follows link3 to ../link2, then link1, then sub/file.bin: three hops
    // of mixed kinds ending at real.
    for (const auto& through : { link1, link2, link3 })
    {
        SCOPED_TRACE (through.getFullPathName());
        // Each pass writes a distinct text, so a pass that left the previous content would be
        // caught.
        const auto content = "through " + through.getFileName();
        EXPECT_EQ (writeFileSafely (through, content.toRawUTF8(), (size_t) content.length()), "");
        EXPECT_EQ (real.loadFileAsString(), content);

        // All three links are checked after each write, since replacing the file at the end must
        // not turn any link along the way into a plain file.
        for (const auto& l : { link1, link2, link3 })
            EXPECT_TRUE (l.isSymbolicLink()) << l.getFileName();
    }

    // A dangling link is written at its end, as the shell would.
    EXPECT_EQ (writeFileSafely (dangling, "new", 3), "");
    EXPECT_TRUE (dangling.isSymbolicLink());
    // The dangling link named sub/new.bin, so the write creates that file and leaves the link in
    // place.
    EXPECT_EQ (sub.getChildFile ("new.bin").loadFileAsString(), "new");

    // 41 links in a row: one more than the system itself follows.
    auto previous = real;

    // chain0 points to sub/file.bin and each later chainN to chainN-1, so chain40 needs 41 link
    // hops to reach the file.
    for (int i = 0; i < 41; ++i)
    {
        const auto next = d.getChildFile ("chain" + juce::String (i));
        // Only chain0 points at the real file, by the path relative to d; each later link names
        // the previous one.
        link (next, previous.getFileName() == "file.bin" ? juce::String ("sub/file.bin") : previous.getFileName());
        previous = next;
    }

    // Linux follows at most 40 links in one lookup, so the 41-hop chain fails with ELOOP, reported
    // as too many symbolic links.
    EXPECT_EQ (writeFileSafely (previous, "far", 3), "Couldn't write chain40: too many symbolic links");
    // chain39 needs exactly 40 hops, the most the system follows, so it succeeds.
    EXPECT_EQ (writeFileSafely (d.getChildFile ("chain39"), "near", 4), "");
    EXPECT_EQ (real.loadFileAsString(), "near");
    EXPECT_TRUE (d.getChildFile ("chain0").isSymbolicLink());
    // sub holds file.bin, link3 and new.bin, exactly three entries.
    EXPECT_EQ (sub.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3) << "no temporary file is left";
}

namespace
{
// Builds the eight entries level0.bin to level7.bin for writeFolderSafely; entry i writes "text
// i". The default bigFile 99 and failingWriter -1 match no index, so by default every entry is one
// line and every writer succeeds.
std::vector<FileInFolder> tablesOf (const juce::String& text, size_t bigFile = 99, int failingWriter = -1)
{
    std::vector<FileInFolder> files;

    for (int i = 0; i < 8; ++i)
    {
        const auto content = text + " " + juce::String (i);
        const size_t size = (size_t) i == bigFile ? 4096 : 1;
        const bool fails = i == failingWriter;
        // The lambda captures content, size and fails by value, since it runs later inside
        // writeFolderSafely after this loop's locals are gone.
        files.push_back ({ "level" + juce::String (i) + ".bin", [content, size, fails] (juce::OutputStream& out)
                           {
                               // Stops at the first failed write so a full disk is reported
                               // through the stream's result.
                               for (size_t n = 0; n < size; ++n)
                                   if (!out.writeText (content, false, false, nullptr))
                                       return false;

                               // A failing writer still writes its whole content first, then
                               // returns false, so its failure comes after data reached the
                               // stream.
                               return !fails;
                           } });
    }

    return files;
}

// What a reader finds in the folder: "old", "new" or "none" when every file is of one state,
// otherwise a description of the mix.
juce::String stateOf (const juce::File& folder)
{
    if (!folder.exists())
        return "none";

    juce::StringArray states;

    for (const auto& name : filesIn (folder))
    {
        const auto text = folder.getChildFile (name).loadFileAsString();
        // The state is the word before the first space; for a repeated big entry such as "new 5new
        // 5" this is still "new".
        const auto state = text.upToFirstOccurrenceOf (" ", false, false);

        // The digit after the last space must match the file's own index, so a file holding
        // another level's content, or any other file, counts as stray.
        if (name != "level" + text.fromLastOccurrenceOf (" ", false, false) + ".bin" || !text.startsWith (state + " "))
            return "a stray file " + name;

        states.addIfNotAlreadyThere (state);
    }

    // Fewer than eight files, or files of two states, is reported as a mix listing both the names
    // and the states.
    if (states.size() != 1 || filesIn (folder).size() != 8)
        return "a mix: " + filesIn (folder).joinIntoString (",") + " of " + states.joinIntoString (",");

    return states[0];
}
} // namespace

// Eight files written as one folder: one that fails leaves the eight old ones, not a mixture.
TEST (SafeWrite, AFolderOfFilesIsReplacedWhole)
{
    // Each case has exactly one thing go wrong at level5.bin: either it grows past smallDisk or
    // its writer returns false.
    struct Case
    {
        const char* name;
        size_t bigFile;    // this one is larger than the disk allows
        int failingWriter; // this one's content writer fails part-way
        juce::String reason;
    };

    for (const auto& c :
         { Case{ "the disk fills at the sixth", 5, -1, "the file would be larger than the system allows" },
           Case{ "the sixth can't be made", 99, 5, "its content could not be made" } })
    {
        SCOPED_TRACE (c.name);
        hvntest::TempFolder temp;
        const auto tables = temp.dir.getChildFile ("tables");
        // Writes the old folder without a size limit, so the failing write has a complete old
        // state to keep.
        ASSERT_EQ (writeFolderSafely (tables, tablesOf ("old")), "");
        EXPECT_EQ (stateOf (tables), "old");

        juce::String error, reason;
        {
            FileSizeLimit limit (smallDisk);
            // The error names level5.bin because levels 0 to 4 are one line each and fit; level 5
            // is the first that fails.
            error = writeFolderSafely (tables, tablesOf ("new", c.bigFile, c.failingWriter), &reason);
        }

        EXPECT_EQ (error, "Couldn't write level5.bin: " + c.reason);
        EXPECT_EQ (reason, c.reason);
        EXPECT_EQ (stateOf (tables), "old");
        // Only "tables" remains in the temporary folder: whatever staging folder the write used
        // has been removed.
        EXPECT_EQ (filesIn (temp.dir), juce::StringArray ({ "tables" })) << "no temporary folder is left behind";
    }

    // The folder is the written state: something else in it, or a file in its place, is refused.
    hvntest::TempFolder temp;
    const auto tables = temp.dir.getChildFile ("tables");
    ASSERT_EQ (writeFolderSafely (tables, tablesOf ("old")), "");
    // A file the writer did not produce makes the folder refuse replacement, and it must survive
    // along with the old levels.
    ASSERT_TRUE (tables.getChildFile ("notes.txt").replaceWithText ("mine"));
    EXPECT_EQ (writeFolderSafely (tables, tablesOf ("new")),
               "Couldn't write tables: it holds notes.txt, which is not one of the files written there");
    EXPECT_EQ (tables.getChildFile ("notes.txt").loadFileAsString(), "mine");
    EXPECT_EQ (tables.getChildFile ("level0.bin").loadFileAsString(), "old 0");

    const auto aFile = temp.dir.getChildFile ("file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    // A plain file where the folder should be is refused rather than replaced by a folder.
    EXPECT_EQ (writeFolderSafely (aFile, tablesOf ("new")), "Couldn't write file: it is not a folder");

    // A link to a folder keeps being a link; the folder at its end is replaced.
    const auto link = temp.dir.getChildFile ("link");
    // A relative link to "real", which does not exist yet; the first folder write creates it at
    // the link's end.
    ASSERT_EQ (::symlink ("real", link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (writeFolderSafely (link, tablesOf ("old")), "");
    ASSERT_EQ (writeFolderSafely (link, tablesOf ("new")), "");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (stateOf (temp.dir.getChildFile ("real")), "new");
}

// A write killed before any one of its system calls leaves what was there or what was being
// written, never a mixture, whatever was there before; the next write to the same place removes
// what the killed one left behind.
TEST (SafeWrite, AKillAtAnyStepLeavesTheOldStateOrTheNew)
{
    // One kind of write: a whole folder or a single file, with or without old content already in
    // place.
    struct Case
    {
        const char* name;
        bool folderBefore; // a folder of old files is there (or nothing)
        bool oneFile;      // one file written, not a folder
    };

    for (const auto& c : { Case{ "a folder of eight replaced", true, false },
                           Case{ "a folder of eight made", false, false }, Case{ "one file replaced", true, true } })
    {
        SCOPED_TRACE (c.name);
        // In memory where there is such a file system: a hundred rounds of syncs on a disk take long.
        hvntest::TempFolder temp (juce::File ("/dev/shm"));
        const auto target = temp.dir.getChildFile ("tables");

        // The single-file case writes only level0.bin, in the same "text 0" form the folder writer
        // gives its first entry.
        auto write = [&] (const juce::String& text)
        {
            if (c.oneFile)
                return writeFileSafely (target.getChildFile ("level0.bin"), [text] (juce::OutputStream& out)
                                        { return out.writeText (text + " 0", false, false, nullptr); });

            return writeFolderSafely (target, tablesOf (text));
        };

        auto state = [&]
        {
            if (!c.oneFile)
                return stateOf (target);

            const auto text = target.getChildFile ("level0.bin").loadFileAsString();
            // Any content other than the complete old or new line, such as a partly written file,
            // is reported as torn.
            return text == "old 0"   ? juce::String ("old")
                   : text == "new 0" ? juce::String ("new")
                                     : "a torn file: " + text;
        };

        // Lists anything besides the target in the temporary folder, and inside the target
        // anything not named level?.bin, i.e. what a killed write left behind.
        auto strays = [&]
        {
            auto found = filesIn (temp.dir);
            found.removeString ("tables");

            if (target.isDirectory())
                for (const auto& name : filesIn (target))
                    if (!name.matchesWildcard ("level?.bin", false))
                        found.add ("tables/" + name);

            return found;
        };

        // kills counts runs ended by the hook, oldStates and newStates the state each left, and
        // mostLeft the largest number of stray names seen at once.
        int kills = 0, oldStates = 0, newStates = 0, mostLeft = 0;

        // Each pass kills the write one step later; the loop ends at the first pass whose write
        // completes, so steps up to 999 are only reached if the write makes that many calls.
        for (int step = 0; step < 1000; ++step)
        {
            // Every pass starts from the same state, so a previous pass cannot affect where this
            // one fails.
            ASSERT_TRUE (target.deleteRecursively());

            if (c.folderBefore)
            {
                // The single-file writer needs its folder to exist; the folder writer creates the
                // folder itself.
                ASSERT_TRUE (c.oneFile ? target.createDirectory() : juce::Result::ok());
                ASSERT_EQ (write ("old"), "");
            }

            ASSERT_EQ (strays(), juce::StringArray());
            // The write runs in a child so SIGKILL ends only the child, leaving the parent to
            // inspect the disk as the child left it.
            const auto child = ::fork();

            if (child == 0)
            {
                int calls = 0;
                // The hook counts each write step in the child; at the step-th one the child kills
                // itself, so pass 0 dies before the first step, pass 1 before the second, and so
                // on.
                setFileWriteStepHook (
                    [&calls, step]
                    {
                        // SIGKILL cannot be caught, so no cleanup code in the writer runs, as with
                        // a real crash or power loss.
                        if (calls++ == step)
                            ::raise (SIGKILL);
                    });
                ::_exit (write ("new").isEmpty() ? 0 : 1);
            }

            int status = 0;
            ASSERT_EQ (::waitpid (child, &status, 0), child);
            const auto now = state();

            // A normal exit means the step count passed the write's last step: it finished, so the
            // state must be new with nothing left over.
            if (WIFEXITED (status))
            {
                EXPECT_EQ (WEXITSTATUS (status), 0);
                EXPECT_EQ (now, "new");
                EXPECT_EQ (strays(), juce::StringArray());
                break;
            }

            ASSERT_TRUE (WIFSIGNALED (status));
            ++kills;
            // A killed write must leave exactly the prior state, which is "none" when no folder
            // existed, or the complete new one.
            oldStates += now == (c.folderBefore ? "old" : "none") ? 1 : 0;
            newStates += now == "new" ? 1 : 0;
            EXPECT_TRUE (now == "new" || now == (c.folderBefore ? "old" : "none"))
                << "killed at call " << step << ": " << now;
            // Leftovers are allowed after a kill; only their largest count is recorded, then the
            // next write must clean them up.
            mostLeft = std::max (mostLeft, strays().size());

            // The next write goes through and takes away what the killed one left.
            ASSERT_EQ (write ("new"), "");
            EXPECT_EQ (state(), "new");
            ASSERT_EQ (strays(), juce::StringArray());
        }

        // More than ten kills shows the hook fired across many distinct steps, not just at the
        // start.
        EXPECT_GT (kills, 10);
        EXPECT_GT (oldStates, 0);
        EXPECT_GT (newStates, 0) << "the last calls come after the switch";
        std::cout << c.name << ": killed at each of " << kills << " calls; " << oldStates << " left the old state, "
                  << newStates << " the new; at most " << mostLeft << " left behind, each removed by the next write\n";
    }
}

//==============================================================================
TEST (BoundedRead, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    hvntest::TempFolder temp;
    const auto fifo = temp.dir.getChildFile ("pipe.hvnfw");
    // A named pipe: opening it for reading would wait for a writer, so the reader must refuse it
    // without opening.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto big = temp.dir.getChildFile ("big.bin");
    ASSERT_TRUE (big.replaceWithText (juce::String::repeatedString ("x", 200)));
    const auto small = temp.dir.getChildFile ("small.bin");
    ASSERT_TRUE (small.replaceWithText ("abc"));

    const auto secret = temp.dir.getChildFile ("secret.bin");
    ASSERT_TRUE (secret.replaceWithText ("abc"));
    // Mode 0 denies reading to anyone but root, giving the permission-denied case.
    ASSERT_EQ (::chmod (secret.getFullPathName().toRawUTF8(), 0), 0);
    const auto loop = temp.dir.getChildFile ("loop");
    // A link to itself fails with ELOOP on lookup, giving "too many symbolic links".
    ASSERT_EQ (::symlink ("loop", loop.getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File file;
        FileReadResult expected;
        juce::String reason;
    };

    for (const auto& c :
         { Case{ fifo, FileReadResult::notRegular, "it is a pipe" },
           Case{ juce::File ("/dev/zero"), FileReadResult::notRegular, "it is a device" },
           Case{ temp.dir, FileReadResult::notRegular, "it is a folder" },
           Case{ temp.dir.getChildFile ("none"), FileReadResult::missing, "there is no such file" },
           Case{ small.getChildFile ("x"), FileReadResult::missing, "there is no such file" },
           Case{ juce::File(), FileReadResult::missing, "there is no such file" },
           Case{ loop, FileReadResult::unreadable, "too many symbolic links" },
           Case{ secret, FileReadResult::unreadable, "permission denied" },
           Case{ big, FileReadResult::tooLarge, "it is larger than the 100 bytes such a file can have" },
           Case{ small, FileReadResult::ok, "" } })
    {
        SCOPED_TRACE (c.file.getFullPathName());
        juce::MemoryBlock data;
        juce::String readReason, checkReason;

        // Renders the result enum as its integer plus the reason for both readRegularFile and
        // checkRegularFile, so one comparison checks both functions agree.
        auto read = [&]
        {
            // 100 is the size limit: big.bin at 200 bytes is too large, small.bin at 3 bytes fits.
            return juce::String ((int) readRegularFile (c.file, 100, data, &readReason)) + " " + readReason + " / " +
                   juce::String ((int) checkRegularFile (c.file, 100, &checkReason)) + " " + checkReason;
        };

        // Root reads anything: the file without permissions is then tried by an ordinary user.
        const bool asOrdinaryUser = c.file == secret && ::geteuid() == 0;
        // Root reads a mode-0 file, so that case alone is run as an ordinary user when the tests
        // run as root.
        const auto result = asOrdinaryUser ? hvntest::asOrdinaryUser (read) : read();
        const auto expected = juce::String ((int) c.expected) + " " + c.reason;
        EXPECT_EQ (result, expected + " / " + expected);
        // data is only filled on success, with the three bytes of "abc"; every refusal leaves it
        // empty.
        EXPECT_EQ (data.getSize(), c.expected == FileReadResult::ok ? 3u : 0u);

        if (!asOrdinaryUser)
        {
            // Same call without a reason pointer returns the same result.
            EXPECT_EQ (readRegularFile (c.file, 100, data), c.expected) << "the reason is optional";
        }
    }
}

//==============================================================================
namespace
{
// Builds a ZIP archive of the given entries, replacing any file already at that path, and returns
// the file.
juce::File writeZip (const juce::File& file, const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [name, data] : entries)
        builder.addEntry (new juce::MemoryInputStream (data, true), name.endsWith (".json") ? 9 : 0, name,
                          juce::Time (2024, 0, 1, 0, 0));

    // juce::FileOutputStream appends to an existing file, so the old one is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    builder.writeToStream (out, nullptr);
    return file;
}

// Builds a 46-byte PCM WAV header with the channel count, bit depth and data-chunk size chosen by
// the caller; the other fields are fixed.
juce::MemoryBlock wavHeader (int channels, int bits, juce::uint32 dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // RIFF size 38 is the total of 46 bytes less the eight of the "RIFF" tag and this field.
    out.writeInt (38);
    out.write ("WAVEfmt ", 8);
    // A 16-byte fmt chunk, followed by format tag 1, which means integer PCM.
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    // 48000 Hz sample rate, byte rate 192000 and block align 4, the values for two 16-bit
    // channels, whatever channel count and bit depth are claimed.
    out.writeInt (48000);
    out.writeInt (192000);
    out.writeShort (4);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    // The data chunk claims dataBytes while only the two zero bytes after it exist, so a reader
    // that trusts the claimed size would try to allocate it.
    out.writeInt ((int) dataBytes);
    out.writeShort (0);
    return out.getMemoryBlock();
}

// The start of a version 2 set manifest up to the opening of its slot array; callers append
// elements and close the array and object.
const juce::String slotManifestHead{ R"({"format":"hvn-wavetable-set","version":2,"slots":[)" };
} // namespace

// Files a user may be handed, each read as the program reads it: a clear refusal, never a crash,
// a hang or gigabytes of memory. (Each took hours, gigabytes or a crash before; halvane-bench
// times them.)
TEST (HostileInput, EachIsRefusedClearlyAndQuickly)
{
    hvntest::TempFolder temp;
    const auto& d = temp.dir;
    juce::AudioFormatManager formats;
    // Sets up the same decoders the import path uses, so audio is read here as the program reads
    // it.
    registerImportFormats (formats);

    const auto fifo = d.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Writes the bytes to a file of that name in d and returns the file.
    auto fileWith = [&d] (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto f = d.getChildFile (name);
        f.replaceWithData (data.getData(), data.getSize());
        return f;
    };

    // Turns a decode into text: "decoded" on success, otherwise the refusal naming the file.
    auto importText = [&formats] (const juce::File& f)
    {
        DecodedAudio decoded;
        return decodeFirstChannel (formats, f, decoded) ? juce::String ("decoded") : "Can't decode " + f.getFileName();
    };
    // Reduces a firmware parse to its numeric status, so every refusal below compares as the same
    // "status 1".
    auto firmwareText = [] (const juce::File& f)
    { return "status " + juce::String ((int) parseFirmwareFile (f).status); };
    // bankCount 3 marks the set before reading; a failed open that changed it is reported, since a
    // refusal must leave the caller's set untouched.
    auto setText = [] (const juce::File& f)
    {
        WavetableSet set;
        set.bankCount = 3;
        const auto error = openWavetableSetFile (f, set);
        // On success the set may change freely, so the check applies only when there is an error.
        return error.isEmpty() || set.bankCount == 3 ? error : "a failed read changed the set: " + error;
    };

    // A set whose manifest names one large entry 131,065 times.
    const auto longFlac = hvntest::flacOf (hvntest::sine (0.0123, wtMaxSourceSamples, 0.0, 0.9f));
    // One slot element, with its trailing comma, naming entry "x" for bank 0 wave 0; repeated
    // 131065 times, then a last element for wave 1 closes the array.
    const auto oneElement = R"({"bank":0,"wave":0,"audio":"x"},)";
    const auto manyElements = writeZip (
        d.getChildFile ("many.hvnwt"),
        { { "x", longFlac },
          { "manifest.json", hvntest::textBlock (slotManifestHead + juce::String::repeatedString (oneElement, 131065) +
                                                 R"({"bank":0,"wave":1}]})") } });

    // The same short FLAC entry with one byte of a frame changed: once behind a ZIP checksum that
    // no longer matches, once behind a recomputed one, so only the frame checksum tells.
    const auto goodFlac = hvntest::flacOf (hvntest::sine (0.01, 20000));
    // A copy of the good FLAC with the byte 200 from its end changed; XOR with a nonzero mask
    // always alters it.
    auto badFlac = goodFlac;
    static_cast<char*> (badFlac.getData())[badFlac.getSize() - 200] ^= 0x5a;
    const auto manifest1 = hvntest::textBlock (slotManifestHead + R"({"bank":1,"wave":2,"audio":"a.flac"}]})");
    const auto goodSet =
        writeZip (d.getChildFile ("good.hvnwt"), { { "a.flac", goodFlac }, { "manifest.json", manifest1 } });
    juce::MemoryBlock zipBad;
    goodSet.loadFileAsData (zipBad);
    auto* zipBytes = static_cast<char*> (zipBad.getData());
    const char* zipStart = zipBytes;
    const auto* zipEnd = zipStart + zipBad.getSize();
    // Finds where the stored FLAC begins in the archive by its first 64 bytes, then flips the same
    // byte there, so the ZIP's stored CRC no longer matches its data.
    const auto* flacStart = std::search (zipStart, zipEnd, static_cast<const char*> (goodFlac.getData()),
                                         static_cast<const char*> (goodFlac.getData()) + 64);
    ASSERT_NE (flacStart, zipEnd);
    const auto flacAt = (int) (flacStart - zipStart);
    // flacAt plus the FLAC's size less 200 lands on the same byte inside the archive as in
    // badFlac.
    zipBytes[flacAt + (int) goodFlac.getSize() - 200] ^= 0x5a;
    // Zipping badFlac afresh gives a matching ZIP checksum, so only the FLAC frame checksum can
    // reveal the change.
    const auto zipCrcBad = fileWith ("zipcrc.hvnwt", zipBad);
    const auto flacCrcBad =
        writeZip (d.getChildFile ("flaccrc.hvnwt"), { { "a.flac", badFlac }, { "manifest.json", manifest1 } });

    // Larger than sixteen full slots can take; sparse, so it costs no disk.
    const auto huge = d.getChildFile ("huge.hvnwt");
    // "PK" makes the start look like a ZIP; truncate then extends it to 3 << 30 bytes, 3 GiB,
    // without writing the gap.
    ASSERT_TRUE (huge.replaceWithText ("PK"));
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) 3 << 30), 0);

    struct Case
    {
        const char* what;
        std::function<juce::String()> read;
        juce::String expected;
    };

    // Each case runs one reader on one input and compares its text: a decoder refusal, a firmware
    // status, or a set-open error, with "" for a set that opens.
    const std::vector<Case> cases{
        { "46-byte WAV of 32,768 channels and 65,535-bit samples",
          [&] { return importText (fileWith ("a.wav", wavHeader (32768, 65535, 0xffffffff))); }, "Can't decode a.wav" },
        { "WAV of 32,768 channels of 16 bits claiming 4 GB",
          [&] { return importText (fileWith ("b.wav", wavHeader (32768, 16, 0xffffffff))); }, "Can't decode b.wav" },
        { "a pipe as audio", [&] { return importText (fifo); }, "Can't decode pipe" },
        { "a pipe as firmware", [&] { return firmwareText (fifo); }, "status 1" },
        { "/dev/zero as firmware", [&] { return firmwareText (juce::File ("/dev/zero")); }, "status 1" },
        { "a folder as firmware", [&] { return firmwareText (d); }, "status 1" },
        { "a .hvnfw link to /dev/zero",
          [&]
          {
              // A .hvnfw name does not make a device a firmware file; following the link must
              // still find /dev/zero and refuse it.
              const auto link = d.getChildFile ("zero.hvnfw");
              juce::File ("/dev/zero").createSymbolicLink (link, true);
              return firmwareText (link);
          },
          "status 1" },
        { "a pipe as a set", [&] { return setText (fifo); }, "Couldn't read pipe: it is a pipe" },
        { "a 3 GB file as a set", [&] { return setText (huge); },
          "huge.hvnwt is not a wavetable set: it is larger than the 36 MB such a file can have" },
        { "131,065 slot elements naming one entry", [&] { return setText (manyElements); }, "" },
        { "version 2^63",
          [&]
          {
              // 9223372036854775808 is one more than the largest signed 64-bit integer, so the
              // version cannot be held as one.
              return setText (writeZip (
                  d.getChildFile ("v63.hvnwt"),
                  { { "manifest.json",
                      hvntest::textBlock (R"({"format":"hvn-wavetable-set","version":9223372036854775808})") } }));
          },
          "v63.hvnwt is damaged" },
        { "version 1e300",
          [&]
          {
              // 1e300 is a valid JSON number but far beyond any integer type.
              return setText (writeZip (
                  d.getChildFile ("v300.hvnwt"),
                  { { "manifest.json", hvntest::textBlock (R"({"format":"hvn-wavetable-set","version":1e300})") } }));
          },
          "v300.hvnwt is damaged" },
        { "a changed byte behind the ZIP checksum", [&] { return setText (zipCrcBad); },
          "zipcrc.hvnwt is damaged: the audio of B2 W2 fails its checksum" },
        { "a changed byte behind a FLAC frame checksum", [&] { return setText (flacCrcBad); },
          "flaccrc.hvnwt is damaged: the audio of B2 W2 fails its checksum" },
        { "the same set undamaged", [&] { return setText (goodSet); }, "" },
    };

    // A reader that hung on a pipe or device, or allocated the claimed sizes, would stall or fail
    // here instead of returning its text.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (c.read(), c.expected);
    }

    // The large entry is decoded once and given to the slot its elements name.
    WavetableSet set;
    // The set named one entry 131065 times and still opens, the entry decoded to fill bank 0 wave
    // 0.
    ASSERT_EQ (openWavetableSetFile (manyElements, set), "");
    // The source holds all wtMaxSourceSamples samples of the long FLAC, so none were cut when the
    // decoded entry was shared.
    EXPECT_EQ (set.slots[0][0].source.size(), (size_t) wtMaxSourceSamples);
}
