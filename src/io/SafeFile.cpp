#include "io/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace
{
constexpr size_t writeBufferSize = 65536;

// An output stream on a file descriptor that remembers the first failure: a failed or short
// write, a failed seek. The framework's file stream ignores short writes and some failed ones.
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (int fileDescriptor, void (*beforeEachCall)()) : fd (fileDescriptor), before (beforeEachCall)
    {
        buffer.reserve (writeBufferSize);
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed)
            return false;

        const auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto chunk = std::min (numBytes, writeBufferSize - buffer.size());
            buffer.insert (buffer.end(), bytes, bytes + chunk);
            bytes += chunk;
            numBytes -= chunk;
            position += (juce::int64) chunk;
            extent = std::max (extent, position);

            if (buffer.size() == writeBufferSize && !flushBuffer())
                return false;
        }

        return true;
    }

    void flush() override { flushBuffer(); }

    juce::int64 getPosition() override { return position; }

    // The WAV writer goes back to fill in its header once the data is written.
    bool setPosition (juce::int64 newPosition) override
    {
        if (!flushBuffer())
            return false;

        before();

        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            return fail();

        position = newPosition;
        return true;
    }

    bool flushBuffer()
    {
        if (failed)
            return false;

        const char* p = buffer.data();
        auto left = buffer.size();

        while (left > 0)
        {
            before();
            const auto written = ::write (fd, p, left);

            if (written < 0 && errno == EINTR)
                continue;

            if (written == 0)
                errno = ENOSPC;

            if (written <= 0)
                return fail();

            p += written;
            left -= (size_t) written;
        }

        buffer.clear();
        return true;
    }

    bool hasFailed() const { return failed; }
    int getError() const { return error; }
    juce::int64 getExtent() const { return extent; }

private:
    bool fail()
    {
        // A write that took nothing without an error is a full disk as far as the caller goes.
        error = errno != 0 ? errno : ENOSPC;
        failed = true;
        buffer.clear();
        return false;
    }

    int fd;
    void (*before)();
    std::vector<char> buffer;
    juce::int64 position = 0;
    juce::int64 extent = 0;
    bool failed = false;
    int error = 0;
};

std::function<void()>& stepHook()
{
    static std::function<void()> hook;
    return hook;
}

// Called before each system call of a write, so that a test can stop the program at any of them.
void step()
{
    if (auto& hook = stepHook())
        hook();
}

// A link is followed at most this many times, as the system itself does.
constexpr int maxLinkHops = 40;

juce::String kindOfSpecialFile (mode_t mode)
{
    if (S_ISDIR (mode))
        return "it is a folder";

    if (S_ISFIFO (mode))
        return "it is a pipe";

    if (S_ISSOCK (mode))
        return "it is a socket";

    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "it is a device";

    if (S_ISLNK (mode))
        return "it is a symbolic link";

    return "it is not a regular file";
}

// The file a write to target replaces. A link is kept as a link: the whole chain is followed and
// its last file is the one replaced, so that no link in it becomes a copy. Only a regular file
// (or a name that doesn't exist yet) is written; a folder, a device, a pipe or a socket at the end
// of the chain is refused with the reason. False with the reason when it can't be followed.
bool resolveTarget (const juce::File& target, juce::File& resolved, juce::String& reason, bool folderWanted = false)
{
    auto path = target.getFullPathName();

    for (int hop = 0;; ++hop)
    {
        struct stat info;

        if (::lstat (path.toRawUTF8(), &info) != 0)
        {
            if (errno == ENOENT)
                break; // a new file, or the end of a dangling link: written there

            reason = fileErrorText (errno);
            return false;
        }

        if (!S_ISLNK (info.st_mode))
        {
            if (folderWanted ? !S_ISDIR (info.st_mode) : !S_ISREG (info.st_mode))
            {
                reason = folderWanted ? juce::String ("it is not a folder") : kindOfSpecialFile (info.st_mode);
                return false;
            }

            break;
        }

        if (hop == maxLinkHops)
        {
            reason = fileErrorText (ELOOP);
            return false;
        }

        char buffer[PATH_MAX];
        const auto length = ::readlink (path.toRawUTF8(), buffer, sizeof (buffer));

        if (length < 0 || (size_t) length >= sizeof (buffer))
        {
            reason = fileErrorText (length < 0 ? errno : ENAMETOOLONG);
            return false;
        }

        const auto next = juce::String::fromUTF8 (buffer, (int) length);
        path = next.startsWithChar ('/') ? next : juce::File (path).getParentDirectory().getFullPathName() + "/" + next;
    }

    resolved = juce::File (path);
    return true;
}

void syncFolder (const juce::File& folder)
{
    step();
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        step();
        ::fsync (fd);
        step();
        ::close (fd);
    }
}

// A fresh name for a temporary file or folder beside target, hidden and of a fixed length.
juce::String temporaryName (const juce::File& target)
{
    return "." + target.getFileName() + ".tmp-" +
           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
}

// True for a name temporaryName (target) could have given, then or in earlier versions.
bool isTemporaryNameOf (const std::string& entry, const juce::String& targetName)
{
    const auto prefix = ("." + targetName + ".tmp-").toStdString();

    if (entry.size() <= prefix.size() || entry.size() > prefix.size() + 16 ||
        entry.compare (0, prefix.size(), prefix) != 0)
        return false;

    return std::all_of (entry.begin() + (std::ptrdiff_t) prefix.size(), entry.end(),
                        [] (char c) { return std::isxdigit ((unsigned char) c) != 0; });
}

std::vector<std::string> entriesOf (const juce::File& folder)
{
    std::vector<std::string> names;
    step();

    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);

        ::closedir (dir);
    }

    return names;
}

// Removes the files in the folder open as fd (never following a link), or only those named when
// names are given, then the folder itself if that left it empty.
void removeFolderOfFiles (int fd, const juce::File& folder, const juce::StringArray* names = nullptr)
{
    const int listFd = ::dup (fd);

    if (auto* dir = listFd >= 0 ? ::fdopendir (listFd) : nullptr)
    {
        while (const auto* entry = ::readdir (dir))
        {
            struct stat info;

            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0 &&
                (names == nullptr || names->contains (juce::String::fromUTF8 (entry->d_name))) &&
                ::fstatat (fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR (info.st_mode))
            {
                step();
                ::unlinkat (fd, entry->d_name, 0);
            }
        }

        ::closedir (dir);
    }
    else if (listFd >= 0)
    {
        ::close (listFd);
    }

    step();
    ::rmdir (folder.getFullPathName().toRawUTF8());
}

// Removes what writes to target that were killed part-way left beside it: temporary files, and
// temporary folders of files. A write in progress holds a lock on its own, so only abandoned ones
// go; a link of such a name is never followed.
void removeAbandoned (const juce::File& target)
{
    const auto folder = target.getParentDirectory();

    for (const auto& name : entriesOf (folder))
    {
        if (!isTemporaryNameOf (name, target.getFileName()))
            continue;

        const auto path = folder.getChildFile (juce::String::fromUTF8 (name.c_str()));
        step();
        const int fd = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            continue;

        struct stat info;
        step();

        if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &info) == 0)
        {
            if (S_ISREG (info.st_mode))
            {
                step();
                ::unlink (path.getFullPathName().toRawUTF8());
            }
            else if (S_ISDIR (info.st_mode))
            {
                removeFolderOfFiles (fd, path);
            }
        }

        step();
        ::close (fd);
    }
}

// Why a file couldn't be made in folder, for an open() that failed with errorNumber.
juce::String createFailureText (const juce::File& folder, int errorNumber)
{
    if (errorNumber == ENOENT)
        return "the folder " + folder.getFullPathName() + " does not exist";

    return fileErrorText (errorNumber);
}

// Writes the content to the file fd, then checks and syncs it and closes fd. False with the
// reason on any failure.
bool writeAndClose (int fd, const FileContentWriter& writeContent, juce::String& reason)
{
    bool ok = false;
    {
        CheckedFileStream stream (fd, step);
        const bool produced = writeContent (stream);
        ok = produced && stream.flushBuffer() && !stream.hasFailed();

        if (stream.hasFailed())
            reason = fileErrorText (stream.getError());
        else if (!produced)
            reason = "its content could not be made";

        struct stat written;
        step();

        if (ok && ::fsync (fd) != 0)
        {
            reason = fileErrorText (errno);
            ok = false;
        }

        if (ok && (::fstat (fd, &written) != 0 || (juce::int64) written.st_size != stream.getExtent()))
        {
            reason = "the disk kept fewer bytes than were written";
            ok = false;
        }
    }

    step();

    if (::close (fd) != 0 && ok)
    {
        reason = fileErrorText (errno);
        ok = false;
    }

    return ok;
}

// Writes the content to a fresh temporary file beside target, syncs it and renames it over
// target. False (with the temporary file removed, and the reason) on any failure.
bool replaceFile (const juce::File& target, const FileContentWriter& writeContent, juce::String& reason)
{
    removeAbandoned (target);

    const auto folder = target.getParentDirectory();
    juce::File temp;
    int fd = -1;

    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile (temporaryName (target));
        step();
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
        {
            reason = createFailureText (folder, errno);
            return false;
        }
    }

    if (fd < 0)
    {
        reason = fileErrorText (EEXIST);
        return false;
    }

    // Held while the file is written: a write to the same place running now leaves it alone.
    step();
    ::flock (fd, LOCK_EX | LOCK_NB);

    // The replacement keeps the permissions of the file it replaces.
    struct stat old;

    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
    {
        step();
        ::fchmod (fd, old.st_mode & 07777);
    }

    bool ok = writeAndClose (fd, writeContent, reason);
    step();

    if (ok && std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        reason = fileErrorText (errno);
        ok = false;
    }

    if (!ok)
    {
        step();
        ::unlink (temp.getFullPathName().toRawUTF8());
        return false;
    }

    syncFolder (folder);
    return true;
}

// Swaps two names in one step; false with errno set where the file system can't.
bool exchangeNames (const juce::File& a, const juce::File& b)
{
#ifdef SYS_renameat2
    return ::syscall (SYS_renameat2, AT_FDCWD, a.getFullPathName().toRawUTF8(), AT_FDCWD,
                      b.getFullPathName().toRawUTF8(), RENAME_EXCHANGE) == 0;
#else
    errno = EINVAL;
    return false;
#endif
}

juce::String sizeText (juce::int64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return juce::String (bytes / (1024 * 1024)) + " MB";

    if (bytes >= 1024 && bytes % 1024 == 0)
        return juce::String (bytes / 1024) + " KB";

    return juce::String (bytes) + " bytes";
}

FileReadResult tooLarge (juce::int64 maxBytes, juce::String* reason)
{
    if (reason != nullptr)
        *reason = "it is larger than the " + sizeText (maxBytes) + " such a file can have";

    return FileReadResult::tooLarge;
}

// What a file's status says about reading it: ok, notRegular or tooLarge.
FileReadResult classify (const struct stat& info, juce::int64 maxBytes, juce::String* reason)
{
    if (!S_ISREG (info.st_mode))
    {
        if (reason != nullptr)
            *reason = kindOfSpecialFile (info.st_mode);

        return FileReadResult::notRegular;
    }

    return (juce::int64) info.st_size > maxBytes ? tooLarge (maxBytes, reason) : FileReadResult::ok;
}

// What an open() or stat() that failed with errorNumber says about reading the file.
FileReadResult openFailure (int errorNumber, juce::String* reason)
{
    const bool missing = errorNumber == ENOENT || errorNumber == ENOTDIR;

    if (reason != nullptr)
        *reason = missing ? juce::String ("there is no such file") : fileErrorText (errorNumber);

    return missing ? FileReadResult::missing : FileReadResult::unreadable;
}
} // namespace

juce::String fileErrorText (int errorNumber)
{
    switch (errorNumber)
    {
    case ENOSPC:
        return "no space left on the disk";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file would be larger than the system allows";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "the file system is read-only";
    case EISDIR:
        return "it is a folder";
    case ENOENT:
        return "there is no such file or folder";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ELOOP:
        return "too many symbolic links";
    case ENAMETOOLONG:
        return "the name is too long";
    case EIO:
        return "the disk reported an input/output error";
    case EMFILE:
    case ENFILE:
        return "too many files are open";
    case ETXTBSY:
    case EBUSY:
        return "the file is busy";
    case EEXIST:
        return "no free temporary name beside it";
    default:
        break;
    }

    // The system's own words, in the case of a message's second half.
    auto text = juce::String (std::strerror (errorNumber));
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}

juce::String couldNotWriteText (const juce::File& target, const juce::String& reason)
{
    return "Couldn't write " + target.getFileName() + (reason.isNotEmpty() ? ": " + reason : juce::String());
}

juce::String writeTargetProblem (const juce::File& target)
{
    juce::File resolved;
    juce::String reason;

    if (!resolveTarget (target, resolved, reason))
        return reason;

    // The temporary file beside it has the longest name.
    if (temporaryName (resolved).getNumBytesAsUTF8() > NAME_MAX)
        return fileErrorText (ENAMETOOLONG);

    const auto folder = resolved.getParentDirectory();
    struct stat info;

    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return createFailureText (folder, errno);

    if (!S_ISDIR (info.st_mode))
        return fileErrorText (ENOTDIR);

    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return fileErrorText (errno);

    return {};
}

void setFileWriteStepHook (std::function<void()> hook)
{
    stepHook() = std::move (hook);
}

juce::String writeFolderSafely (const juce::File& folder, const std::vector<FileInFolder>& files,
                                juce::String* reasonOut)
{
    juce::String reason;

    auto failure = [&reason, reasonOut] (const juce::File& what)
    {
        if (reasonOut != nullptr)
            *reasonOut = reason;

        return couldNotWriteText (what, reason);
    };

    juce::File resolved;

    if (!resolveTarget (folder, resolved, reason, true))
        return failure (folder);

    removeAbandoned (resolved);

    struct stat old;
    const bool existed = ::stat (resolved.getFullPathName().toRawUTF8(), &old) == 0;

    // The folder is the state written: a file in it that is not one of the written ones would
    // be lost with the old folder, so it is refused rather than removed.
    if (existed)
    {
        for (const auto& file : files)
            removeAbandoned (resolved.getChildFile (file.name));

        for (const auto& entry : entriesOf (resolved))
        {
            const auto name = juce::String::fromUTF8 (entry.c_str());

            if (std::none_of (files.begin(), files.end(), [&name] (const FileInFolder& f) { return f.name == name; }))
            {
                reason = "it holds " + name + ", which is not one of the files written there";
                return failure (folder);
            }

            struct stat info;
            const auto path = resolved.getChildFile (name);

            if (::lstat (path.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG (info.st_mode))
            {
                reason = kindOfSpecialFile (info.st_mode);
                return failure (path);
            }
        }
    }

    const auto parent = resolved.getParentDirectory();
    juce::File fresh;
    bool made = false;

    for (int attempt = 0; attempt < 16 && !made; ++attempt)
    {
        fresh = parent.getChildFile (temporaryName (resolved));
        step();
        made = ::mkdir (fresh.getFullPathName().toRawUTF8(), 0777) == 0;

        if (!made && errno != EEXIST)
        {
            reason = createFailureText (parent, errno);
            return failure (folder);
        }
    }

    step();
    const int freshFd = made ? ::open (fresh.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;

    if (freshFd < 0)
    {
        reason = fileErrorText (made ? errno : EEXIST);
        return failure (folder);
    }

    // Held until the old folder is gone: a write to the same place running now leaves it alone.
    step();
    ::flock (freshFd, LOCK_EX | LOCK_NB);

    if (existed)
    {
        step();
        ::fchmod (freshFd, old.st_mode & 07777);
    }

    auto giveUp = [&] (const juce::File& what)
    {
        removeFolderOfFiles (freshFd, fresh);
        step();
        ::close (freshFd);
        return failure (what);
    };

    for (const auto& file : files)
    {
        const auto path = fresh.getChildFile (file.name);
        step();
        const int fd = ::open (path.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            reason = fileErrorText (errno);
            return giveUp (resolved.getChildFile (file.name));
        }

        if (!writeAndClose (fd, file.writeContent, reason))
            return giveUp (resolved.getChildFile (file.name));
    }

    step();

    if (::fsync (freshFd) != 0)
    {
        reason = fileErrorText (errno);
        return giveUp (folder);
    }

    // One rename puts the whole new folder in place: a reader sees the old files or the new ones.
    // A file system that can't swap two names has the old folder moved aside first, so that for a
    // moment there is no folder, but never a mixture.
    step();
    auto aside = fresh;
    bool switched =
        existed ? exchangeNames (fresh, resolved)
                : std::rename (fresh.getFullPathName().toRawUTF8(), resolved.getFullPathName().toRawUTF8()) == 0;

    if (!switched && existed && (errno == EINVAL || errno == ENOSYS))
    {
        aside = parent.getChildFile (temporaryName (resolved));
        step();
        switched = std::rename (resolved.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;
        step();
        switched =
            switched && std::rename (fresh.getFullPathName().toRawUTF8(), resolved.getFullPathName().toRawUTF8()) == 0;
    }

    if (!switched)
    {
        reason = fileErrorText (errno);
        return giveUp (folder);
    }

    syncFolder (parent);

    // The old folder, now under a temporary name, holds only the files it was checked to hold.
    if (existed)
    {
        step();
        const int oldFd = ::open (aside.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (oldFd >= 0)
        {
            juce::StringArray written;

            for (const auto& file : files)
                written.add (file.name);

            removeFolderOfFiles (oldFd, aside, &written);
            step();
            ::close (oldFd);
        }
    }

    step();
    ::close (freshFd);
    return {};
}

juce::String writeFileSafely (const juce::File& target, const FileContentWriter& writeContent, juce::String* reasonOut)
{
    juce::File resolved;
    juce::String reason;

    if (resolveTarget (target, resolved, reason) && replaceFile (resolved, writeContent, reason))
        return {};

    if (reasonOut != nullptr)
        *reasonOut = reason;

    return couldNotWriteText (target, reason);
}

juce::String writeFileSafely (const juce::File& target, const void* data, size_t size, juce::String* reason)
{
    return writeFileSafely (
        target, [data, size] (juce::OutputStream& out) { return size == 0 || out.write (data, size); }, reason);
}

FileReadResult checkRegularFile (const juce::File& file, juce::int64 maxBytes, juce::String* reason)
{
    struct stat info;

    if (file.getFullPathName().isEmpty())
        return openFailure (ENOENT, reason);

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return openFailure (errno, reason);

    // The same question readRegularFile asks first: may it be opened for reading at all?
    if (S_ISREG (info.st_mode) && ::access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
        return openFailure (errno, reason);

    return classify (info, maxBytes, reason);
}

FileReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                                juce::String* reason)
{
    if (file.getFullPathName().isEmpty())
        return openFailure (ENOENT, reason);

    // Opening a pipe for reading would wait for a writer; without blocking it opens at once and
    // is then refused by its type.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        // A folder opens for reading; a device or pipe that refuses to open is still not a file.
        struct stat info;

        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && !S_ISREG (info.st_mode))
            return classify (info, maxBytes, reason);

        return openFailure (errno, reason);
    }

    struct stat info;
    auto result = FileReadResult::ok;

    if (::fstat (fd, &info) != 0)
    {
        result = FileReadResult::failed;

        if (reason != nullptr)
            *reason = fileErrorText (errno);
    }
    else
    {
        result = classify (info, maxBytes, reason);
    }

    if (result == FileReadResult::ok)
    {
        // The reported size is only a hint: the file may grow while it is read.
        juce::MemoryBlock read ((size_t) info.st_size + 1);
        juce::int64 total = 0;

        for (;;)
        {
            if ((juce::int64) read.getSize() <= total)
                read.setSize ((size_t) std::min (maxBytes + 1, total * 2 + 4096));

            const auto want = (juce::int64) read.getSize() - total;
            const auto got = ::read (fd, static_cast<char*> (read.getData()) + total, (size_t) want);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
            {
                result = FileReadResult::failed;

                if (reason != nullptr)
                    *reason = fileErrorText (errno);

                break;
            }

            if (got == 0)
                break;

            total += got;

            if (total > maxBytes)
            {
                result = tooLarge (maxBytes, reason);
                break;
            }
        }

        if (result == FileReadResult::ok)
        {
            read.setSize ((size_t) total);
            data = std::move (read);
        }
    }

    ::close (fd);
    return result;
}
