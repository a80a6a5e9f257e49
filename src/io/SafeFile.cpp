#include "io/SafeFile.h"

#include <cerrno>
#include <cstdio>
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

            if (written <= 0)
                return fail();

            p += written;
            left -= (size_t) written;
        }

        buffer.clear();
        return true;
    }

    bool hasFailed() const { return failed; }
    juce::int64 getExtent() const { return extent; }

private:
    bool fail()
    {
        failed = true;
        buffer.clear();
        return false;
    }

    int fd;
    std::vector<char> buffer;
    juce::int64 position = 0;
    juce::int64 extent = 0;
    bool failed = false;
};

// A link is kept as a link: the file it points to is the one replaced.
juce::File resolveTarget (const juce::File& target)
{
    return target.isSymbolicLink() ? target.getLinkedTarget() : target;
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

// Writes the content to a fresh temporary file beside the target and syncs it. False (with the
// temporary file removed) on any failure.
bool writeTemporary (const juce::File& target, const FileContentWriter& writeContent, PendingFile& pending)
{
    if (target.isDirectory())
        return false;

    const auto folder = target.getParentDirectory();
    juce::File temp;
    int fd = -1;

    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temp = folder.getChildFile ("." + target.getFileName() + ".tmp-" +
                                    juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            return false;
    }

    if (fd < 0)
        return false;

    // The replacement keeps the permissions of the file it replaces.
    struct stat old;

    if (::stat (target.getFullPathName().toRawUTF8(), &old) == 0 && S_ISREG (old.st_mode))
        ::fchmod (fd, old.st_mode & 07777);

    bool ok = false;
    {
        CheckedFileStream stream (fd);
        ok = writeContent (stream) && stream.flushBuffer() && !stream.hasFailed();

        struct stat written;
        ok = ok && ::fsync (fd) == 0 && ::fstat (fd, &written) == 0 &&
             (juce::int64) written.st_size == stream.getExtent();
    }

    ok = (::close (fd) == 0) && ok;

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

// What a file's status says about reading it: ok, notRegular or tooLarge.
FileReadResult classify (const struct stat& info, juce::int64 maxBytes)
{
    if (!S_ISREG (info.st_mode))
        return FileReadResult::notRegular;

    return (juce::int64) info.st_size > maxBytes ? FileReadResult::tooLarge : FileReadResult::ok;
}
} // namespace

juce::String couldNotWriteText (const juce::File& target)
{
    return "Couldn't write " + target.getFileName();
}

juce::String writeFilesSafely (const std::vector<FileToWrite>& files)
{
    std::vector<PendingFile> pending;

    // A folder in a file's place would stop a rename after others went through.
    for (const auto& file : files)
        if (file.target.isDirectory())
            return couldNotWriteText (file.target);

    for (const auto& file : files)
    {
        PendingFile one;

        if (!writeTemporary (resolveTarget (file.target), file.writeContent, one))
        {
            removeTemporaries (pending, 0);
            return couldNotWriteText (file.target);
        }

        pending.push_back (one);
    }

    for (size_t i = 0; i < pending.size(); ++i)
    {
        if (std::rename (pending[i].temp.getFullPathName().toRawUTF8(),
                         pending[i].target.getFullPathName().toRawUTF8()) != 0)
        {
            removeTemporaries (pending, i);
            return couldNotWriteText (files[i].target);
        }
    }

    juce::StringArray folders;

    for (const auto& p : pending)
        folders.addIfNotAlreadyThere (p.target.getParentDirectory().getFullPathName());

    for (const auto& folder : folders)
        syncFolder (juce::File (folder));

    return {};
}

juce::String writeFileSafely (const juce::File& target, const FileContentWriter& writeContent)
{
    return writeFilesSafely ({ { target, writeContent } });
}

juce::String writeFileSafely (const juce::File& target, const void* data, size_t size)
{
    return writeFileSafely (target,
                            [data, size] (juce::OutputStream& out) { return size == 0 || out.write (data, size); });
}

FileReadResult checkRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    struct stat info;

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return FileReadResult::missing;

    return classify (info, maxBytes);
}

FileReadResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    if (file.getFullPathName().isEmpty())
        return FileReadResult::missing;

    // Opening a pipe for reading would wait for a writer; without blocking it opens at once and
    // is then refused by its type.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return FileReadResult::missing;

    struct stat info;
    auto result = ::fstat (fd, &info) != 0 ? FileReadResult::failed : classify (info, maxBytes);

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
                break;
            }

            if (got == 0)
                break;

            total += got;

            if (total > maxBytes)
            {
                result = FileReadResult::tooLarge;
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
