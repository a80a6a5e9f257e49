#include "io/SafeFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t writeBufferSize = 65536;

// An output stream on a file descriptor that remembers the first failure: a failed or short
// write, a failed seek. The framework's file stream ignores short writes and some failed ones.
class CheckedFileStream final : public juce::OutputStream
{
public:
    explicit CheckedFileStream (int fileDescriptor) : fd (fileDescriptor) { buffer.reserve (writeBufferSize); }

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

        errno = 0;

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
    std::vector<char> buffer;
    juce::int64 position = 0;
    juce::int64 extent = 0;
    bool failed = false;
    int error = 0;
};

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

    return "it is not a regular file";
}

// The file a write to target replaces. A link is kept as a link: the whole chain is followed and
// its last file is the one replaced, so that no link in it becomes a copy. Only a regular file
// (or a name that doesn't exist yet) is written; a folder, a device, a pipe or a socket at the end
// of the chain is refused with the reason. False with the reason when it can't be followed.
bool resolveTarget (const juce::File& target, juce::File& resolved, juce::String& reason)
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
            if (!S_ISREG (info.st_mode))
            {
                reason = kindOfSpecialFile (info.st_mode);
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
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

// One file written beside its target, not yet renamed into place.
struct PendingFile
{
    juce::File target;
    juce::File temp;
};

// A fresh name for the temporary file beside target, hidden and of a fixed length.
juce::String temporaryName (const juce::File& target)
{
    return "." + target.getFileName() + ".tmp-" +
           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16);
}

// Why a file couldn't be made in folder, for an open() that failed with errorNumber.
juce::String createFailureText (const juce::File& folder, int errorNumber)
{
    if (errorNumber == ENOENT)
        return "the folder " + folder.getFullPathName() + " does not exist";

    return fileErrorText (errorNumber);
}

// Writes the content to a fresh temporary file beside the target and syncs it. False (with the
// temporary file removed, and the reason) on any failure.
bool writeTemporary (const juce::File& target, const FileContentWriter& writeContent, PendingFile& pending,
                     juce::String& reason)
{
    const auto folder = target.getParentDirectory();
    juce::File temp;
    int fd = -1;

    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile (temporaryName (target));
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

    // The replacement keeps the permissions of the file it replaces.
    struct stat old;

    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
        ::fchmod (fd, old.st_mode & 07777);

    bool ok = false;
    {
        CheckedFileStream stream (fd);
        const bool produced = writeContent (stream);
        ok = produced && stream.flushBuffer() && !stream.hasFailed();

        if (stream.hasFailed())
            reason = fileErrorText (stream.getError());
        else if (!produced)
            reason = "its content could not be made";

        struct stat written;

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

    if (::close (fd) != 0 && ok)
    {
        reason = fileErrorText (errno);
        ok = false;
    }

    if (!ok)
    {
        ::unlink (temp.getFullPathName().toRawUTF8());
        return false;
    }

    pending = { target, temp };
    return true;
}

void removeTemporaries (const std::vector<PendingFile>& pending, size_t from)
{
    for (auto i = from; i < pending.size(); ++i)
        ::unlink (pending[i].temp.getFullPathName().toRawUTF8());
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

juce::String writeFilesSafely (const std::vector<FileToWrite>& files, juce::String* reasonOut)
{
    std::vector<PendingFile> pending;
    juce::String reason;

    auto failure = [&reason, reasonOut] (const juce::File& target)
    {
        if (reasonOut != nullptr)
            *reasonOut = reason;

        return couldNotWriteText (target, reason);
    };

    // Everything that can be found out before writing is, so that nothing is written when one of
    // the files can't be: a folder in a file's place would stop a rename after others went through.
    std::vector<juce::File> resolved (files.size());

    for (size_t i = 0; i < files.size(); ++i)
        if (!resolveTarget (files[i].target, resolved[i], reason))
            return failure (files[i].target);

    for (size_t i = 0; i < files.size(); ++i)
    {
        PendingFile one;

        if (!writeTemporary (resolved[i], files[i].writeContent, one, reason))
        {
            removeTemporaries (pending, 0);
            return failure (files[i].target);
        }

        pending.push_back (one);
    }

    for (size_t i = 0; i < pending.size(); ++i)
    {
        if (std::rename (pending[i].temp.getFullPathName().toRawUTF8(),
                         pending[i].target.getFullPathName().toRawUTF8()) != 0)
        {
            reason = fileErrorText (errno);
            removeTemporaries (pending, i);
            return failure (files[i].target);
        }
    }

    juce::StringArray folders;

    for (const auto& p : pending)
        folders.addIfNotAlreadyThere (p.target.getParentDirectory().getFullPathName());

    for (const auto& folder : folders)
        syncFolder (juce::File (folder));

    return {};
}

juce::String writeFileSafely (const juce::File& target, const FileContentWriter& writeContent, juce::String* reason)
{
    return writeFilesSafely ({ { target, writeContent } }, reason);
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
