#include "settings/Settings.h"

#include "io/SafeFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// The framework's XML properties layout, kept so files written before stay readable.
const juce::String fileTag{ "PROPERTIES" };
const juce::String valueTag{ "VALUE" };
const juce::String nameAttribute{ "name" };
const juce::String valueAttribute{ "val" };

// The file holds a few folders and the file pool; a file larger than this, or nested deeper,
// is damaged. The framework's XML parser recurses once per level, so depth is checked first.
constexpr juce::int64 maxSettingsBytes = 4 * 1024 * 1024;
constexpr int maxSettingsNesting = 32;

std::function<void (const juce::String&)>& noticeHandler()
{
    static std::function<void (const juce::String&)> handler;
    return handler;
}

// True when the text is plain well-formed XML nesting at most limit deep: every tag has a proper
// name, attributes are name="value" pairs, every element is closed by its own name. The
// framework's XML parser recurses once per level and loops for ever on some malformed tags, so
// nothing else reaches it.
bool isPlainXml (const juce::String& text, int limit)
{
    const auto* p = text.toRawUTF8();
    std::vector<std::string> open;

    auto isNameStart = [] (char c) { return std::isalpha ((unsigned char) c) || c == '_' || c == ':'; };
    auto isNameChar = [&isNameStart] (char c)
    { return isNameStart (c) || std::isdigit ((unsigned char) c) || c == '-' || c == '.'; };
    auto skipSpace = [&p]
    {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
    };
    auto readName = [&]() -> std::string
    {
        const auto* start = p;

        if (!isNameStart (*p))
            return {};

        while (isNameChar (*p))
            ++p;

        return std::string (start, p);
    };
    auto skipPast = [&p] (const char* end)
    {
        const auto* found = std::strstr (p, end);

        if (found == nullptr)
            return false;

        p = found + std::strlen (end);
        return true;
    };

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (std::strncmp (p, "<!--", 4) == 0)
        {
            if (!skipPast ("-->"))
                return false;
            continue;
        }

        if (std::strncmp (p, "<![CDATA[", 9) == 0)
        {
            if (open.empty() || !skipPast ("]]>"))
                return false;
            continue;
        }

        if (p[1] == '?')
        {
            if (!skipPast ("?>"))
                return false;
            continue;
        }

        if (p[1] == '/')
        {
            p += 2;
            const auto name = readName();
            skipSpace();

            if (name.empty() || *p != '>' || open.empty() || open.back() != name)
                return false;

            open.pop_back();
            ++p;
            continue;
        }

        ++p;
        const auto name = readName();

        if (name.empty())
            return false;

        for (;;)
        {
            const auto* before = p;
            skipSpace();

            if (*p == '>' || (p[0] == '/' && p[1] == '>'))
                break;

            if (p == before || readName().empty())
                return false;

            skipSpace();

            if (*p++ != '=')
                return false;

            skipSpace();
            const auto quote = *p++;

            if (quote != '"' && quote != '\'')
                return false;

            while (*p != quote)
                if (*p == 0 || *p++ == '<')
                    return false;

            ++p;
        }

        if (*p == '/')
        {
            p += 2;
            continue;
        }

        ++p;
        open.push_back (name);

        if ((int) open.size() > limit)
            return false;
    }

    return open.empty();
}

// The framework's XML parser mishandles references it doesn't know: it steps past the end of
// the text after a hexadecimal one that lacks its ";", and can loop for ever on an "&" that starts
// no reference. The program writes only the standard references and no document type, so a file
// holding anything else is damaged.
bool hasUnusualReference (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return true;

    static const char* const named[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };

    // One pass over the bytes: the file can hold a pool of thousands of lines, each a reference.
    for (const auto* p = std::strchr (text.toRawUTF8(), '&'); p != nullptr; p = std::strchr (p + 1, '&'))
    {
        const auto* rest = p + 1;

        if (std::any_of (std::begin (named), std::end (named),
                         [rest] (const char* n) { return std::strncmp (rest, n, std::strlen (n)) == 0; }))
            continue;

        if (*rest != '#')
            return true;

        const bool hex = rest[1] == 'x' || rest[1] == 'X';
        const auto* digit = rest + (hex ? 2 : 1);
        int digits = 0;

        while (hex ? std::isxdigit ((unsigned char) digit[digits]) : std::isdigit ((unsigned char) digit[digits]))
            ++digits;

        if (digits == 0 || digits > 8 || digit[digits] != ';')
            return true;
    }

    return false;
}

// Reads the file's values in one pass. The framework's XML parser grows a text one reference at
// a time, which takes minutes for a file pool of some thousand lines; the text has passed
// isPlainXml and hasUnusualReference, so only the program's own layout needs reading here.
class SettingsReader
{
public:
    explicit SettingsReader (const char* text) : p (text) {}

    // False when the root element is not the properties element.
    bool read (std::map<juce::String, juce::String>& values)
    {
        skipMisc();

        if (!takeTag (fileTag))
            return false;

        juce::StringPairArray rootAttributes;

        if (readAttributes (rootAttributes))
            return true; // an empty <PROPERTIES/>

        for (;;)
        {
            skipMisc();

            if (*p == 0)
                return false;

            if (p[1] == '/')
                return true; // the root's end tag

            ++p; // '<'
            const auto tag = readName();
            juce::StringPairArray attributes;
            const bool closed = readAttributes (attributes);
            juce::String child;

            if (!closed)
                child = readContent (tag);

            if (tag == valueTag && attributes[nameAttribute].isNotEmpty())
                values[attributes[nameAttribute]] = child.isNotEmpty() ? child : attributes[valueAttribute];
        }
    }

private:
    static bool isNameChar (char c)
    {
        return std::isalnum ((unsigned char) c) || c == '_' || c == ':' || c == '-' || c == '.' || (c & 0x80) != 0;
    }

    // Skips text, white space, comments and the XML declaration up to the next tag.
    void skipMisc()
    {
        for (;;)
        {
            while (*p != 0 && *p != '<')
                ++p;

            if (std::strncmp (p, "<!--", 4) == 0)
                skipPast ("-->");
            else if (std::strncmp (p, "<?", 2) == 0)
                skipPast ("?>");
            else if (std::strncmp (p, "<![CDATA[", 9) == 0)
                skipPast ("]]>");
            else
                return;
        }
    }

    void skipPast (const char* end)
    {
        const auto* found = std::strstr (p, end);
        p = found != nullptr ? found + std::strlen (end) : p + std::strlen (p);
    }

    bool takeTag (const juce::String& name)
    {
        if (*p != '<')
            return false;

        ++p;
        return readName() == name;
    }

    juce::String readName()
    {
        const auto* start = p;

        while (isNameChar (*p))
            ++p;

        return juce::String::fromUTF8 (start, (int) (p - start));
    }

    // Reads name="value" pairs up to the end of the start tag; true when the element closed there.
    bool readAttributes (juce::StringPairArray& attributes)
    {
        for (;;)
        {
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
                ++p;

            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }

            if (*p == '>' || *p == 0)
            {
                p += *p != 0 ? 1 : 0;
                return false;
            }

            const auto name = readName();

            while (*p != 0 && *p != '"' && *p != '\'')
                ++p;

            const auto quote = *p;
            const auto* start = p + (quote != 0 ? 1 : 0);
            const auto* end = quote != 0 ? std::strchr (start, quote) : start;
            end = end != nullptr ? end : start + std::strlen (start);

            if (!attributes.containsKey (name))
                attributes.set (name, decode (start, end));

            p = *end != 0 ? end + 1 : end;
        }
    }

    // Reads an element's content up to its end tag. The first element in it is the value (a value
    // that is itself XML is stored so), given back as the framework's one-line form of it.
    juce::String readContent (const juce::String& tag)
    {
        const char* childStart = nullptr;
        const char* childEnd = nullptr;
        int depth = 1;

        while (depth > 0 && *p != 0)
        {
            skipMisc();

            if (*p == 0)
                break;

            const auto* tagStart = p;

            if (p[1] == '/')
            {
                skipPast (">");

                if (--depth == 1 && childStart != nullptr && childEnd == nullptr)
                    childEnd = p;

                continue;
            }

            ++p;
            readName();
            juce::StringPairArray ignored;
            const bool closed = readAttributes (ignored);

            if (depth == 1 && childStart == nullptr)
            {
                childStart = tagStart;

                if (closed)
                    childEnd = p;
            }

            depth += closed ? 0 : 1;
        }

        juce::ignoreUnused (tag);

        if (childStart == nullptr || childEnd == nullptr)
            return {};

        const auto child = juce::parseXML (juce::String::fromUTF8 (childStart, (int) (childEnd - childStart)));
        return child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                : juce::String();
    }

    // The text between start and end with its references replaced by the characters they stand for.
    static juce::String decode (const char* start, const char* end)
    {
        std::string out;
        out.reserve ((size_t) (end - start));

        for (const auto* c = start; c < end; ++c)
        {
            if (*c != '&')
            {
                out += *c;
                continue;
            }

            const auto* semicolon = static_cast<const char*> (std::memchr (c, ';', (size_t) (end - c)));

            if (semicolon == nullptr)
            {
                out += *c;
                continue;
            }

            const std::string name (c + 1, semicolon);
            juce::juce_wchar ch = 0;

            if (name == "amp")
                ch = '&';
            else if (name == "lt")
                ch = '<';
            else if (name == "gt")
                ch = '>';
            else if (name == "quot")
                ch = '"';
            else if (name == "apos")
                ch = '\'';
            else if (name.size() > 1 && name[0] == '#')
                ch = (juce::juce_wchar) ((name[1] == 'x' || name[1] == 'X')
                                             ? std::strtoul (name.c_str() + 2, nullptr, 16)
                                             : std::strtoul (name.c_str() + 1, nullptr, 10));

            if (ch == 0 || ch > 0x10ffff)
            {
                out += *c;
                continue;
            }

            char utf8[8] = {};
            juce::CharPointer_UTF8 writer (utf8);
            writer.write (ch);
            out += utf8;
            c = semicolon;
        }

        return juce::String::fromUTF8 (out.data(), (int) out.size());
    }

    const char* p;
};

enum class LoadResult
{
    ok,
    missing,
    unreadable, // there, but this user may not read it: it is not this program's to replace
    damaged
};

LoadResult loadSettings (const juce::File& file, juce::StringPairArray& values, juce::String* reason = nullptr)
{
    juce::MemoryBlock data;
    const auto read = readRegularFile (file, maxSettingsBytes, data, reason);

    // An empty file holds nothing to keep.
    if (read == FileReadResult::missing || (read == FileReadResult::ok && data.getSize() == 0))
        return LoadResult::missing;

    if (read == FileReadResult::unreadable)
        return LoadResult::unreadable;

    if (read != FileReadResult::ok)
        return LoadResult::damaged;

    const auto text = juce::String::createStringFromData (data.getData(), (int) data.getSize());

    if (!isPlainXml (text, maxSettingsNesting) || hasUnusualReference (text))
        return LoadResult::damaged;

    std::map<juce::String, juce::String> stored;

    if (!SettingsReader (text.toRawUTF8()).read (stored))
        return LoadResult::damaged;

    values.addMap (stored);
    return LoadResult::ok;
}

// Renames a damaged file to its name + ".damaged-" + the time, so that nothing in it is lost
// when a fresh file is written. False (with the reason) when it can't be moved.
bool keepDamagedFileAside (const juce::File& file, juce::String& reason)
{
    const auto stamp = juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp);

    for (int n = 2; aside.exists(); ++n)
        aside = file.getSiblingFile (file.getFileName() + ".damaged-" + stamp + "-" + juce::String (n));

    // A rename within the folder, not a write: the damaged bytes stay exactly as they were, and no
    // content passes through the program that the safe write could check.
    if (std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        reason = "it is damaged and couldn't be kept aside (" + fileErrorText (errno) + ")";
        return false;
    }

    const auto notice =
        "The settings file was damaged. It was kept as " + aside.getFileName() + " and a fresh one was started.";

    if (noticeHandler())
        noticeHandler() (notice);

    return true;
}

// How long a write waits for another instance of the program to finish its own; a write takes
// a few milliseconds, so this is only reached when something is stuck, and the message thread
// then goes on without waiting longer.
constexpr int lockWaitMs = 500;

// The advisory lock that lets one process at a time read, change and write the settings file,
// held on a file of its own beside it (the settings file itself is replaced by each write).
class SettingsLock
{
public:
    SettingsLock (const juce::File& settings, int waitMs, juce::String& reason)
    {
        const auto path = settings.getSiblingFile (settings.getFileName() + ".lock");
        fd = ::open (path.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0)
        {
            reason = fileErrorText (errno);
            return;
        }

        // Counted on the clock rather than in sleeps: on a busy machine a 1 ms sleep can last far longer.
        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + waitMs;

        while (!locked)
        {
            locked = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

            if (!locked && (errno != EWOULDBLOCK || juce::Time::getMillisecondCounterHiRes() >= giveUpAt))
            {
                reason = errno == EWOULDBLOCK ? juce::String ("another instance of the program is writing them")
                                              : fileErrorText (errno);
                return;
            }

            if (!locked)
                juce::Thread::sleep (1);
        }
    }

    ~SettingsLock()
    {
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    bool isLocked() const { return locked; }

private:
    int fd = -1;
    bool locked = false;
};

// What this process changed and could not yet save, for the settings file it was meant for. The
// program goes on with these values and saves them with the next write that goes through.
struct UnsavedSettings
{
    std::mutex lock;
    juce::String file;
    juce::StringPairArray values;
    bool failureTold = false;

    // Forgets what belonged to another settings file (another home folder).
    void useFile (const juce::String& path)
    {
        if (file != path)
        {
            file = path;
            values.clear();
            failureTold = false;
        }
    }
};

UnsavedSettings& unsaved()
{
    static UnsavedSettings state;
    return state;
}

juce::String settingsXml (const juce::StringPairArray& values)
{
    juce::XmlElement doc (fileTag);

    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys()[i]);

        // A value that is itself XML is stored as an element, as the framework does.
        if (auto child = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute (valueAttribute, values.getAllValues()[i]);
    }

    return doc.toString();
}
} // namespace

juce::PropertiesFile::Options settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Halvane_Config_Tool";
    options.filenameSuffix = ".settings";
    options.folderName = ".config/Halvane";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File settingsFile()
{
    return settingsFileOptions().getDefaultFile();
}

void setSettingsNoticeHandler (std::function<void (const juce::String&)> handler)
{
    noticeHandler() = std::move (handler);
}

juce::String readSetting (const juce::String& key, const juce::String& defaultValue)
{
    const auto file = settingsFile();
    {
        auto& state = unsaved();
        const std::lock_guard<std::mutex> l (state.lock);
        state.useFile (file.getFullPathName());

        if (state.values.containsKey (key))
            return state.values[key];
    }

    juce::StringPairArray values;

    if (loadSettings (file, values) != LoadResult::ok || !values.containsKey (key))
        return defaultValue;

    return values[key];
}

namespace
{
// Merges the changed values into what is on disk now and writes the result, holding the lock.
// Empty on success, otherwise why it failed.
juce::String saveChanges (const juce::File& file, const juce::StringPairArray& changed, int waitMs)
{
    const auto folder = file.getParentDirectory();

    // Made here if missing; another process making it at the same moment is no failure.
    if (!folder.isDirectory() && !folder.createDirectory() && !folder.isDirectory())
    {
        const auto problem = writeTargetProblem (file);
        return problem.isNotEmpty() ? problem : fileErrorText (errno);
    }

    juce::String reason;
    const SettingsLock lock (file, waitMs, reason);

    if (!lock.isLocked())
        return reason;

    juce::StringPairArray values;
    const auto loaded = loadSettings (file, values, &reason);

    if (loaded == LoadResult::unreadable)
        return reason;

    if (loaded == LoadResult::damaged && !keepDamagedFileAside (file, reason))
        return reason;

    for (int i = 0; i < changed.size(); ++i)
        values.set (changed.getAllKeys()[i], changed.getAllValues()[i]);

    const auto xml = settingsXml (values);
    reason.clear();
    writeFileSafely (file, xml.toRawUTF8(), xml.getNumBytesAsUTF8(), &reason);
    return reason;
}
} // namespace

bool writeSetting (const juce::String& key, const juce::String& value)
{
    const auto file = settingsFile();
    auto& state = unsaved();
    juce::String notice;
    bool saved = false;
    {
        const std::lock_guard<std::mutex> l (state.lock);
        state.useFile (file.getFullPathName());
        state.values.set (key, value);
        const auto reason = saveChanges (file, state.values, lockWaitMs);
        saved = reason.isEmpty();

        if (saved)
        {
            state.values.clear();
            state.failureTold = false;
        }
        else if (!state.failureTold)
        {
            state.failureTold = true;
            notice = couldNotWriteText (file, reason) + ". Settings changed now are kept until Halvane Tool closes.";
        }
    }

    if (notice.isNotEmpty() && noticeHandler())
        noticeHandler() (notice);

    return saved;
}

bool saveUnsavedSettings (int waitMs)
{
    const auto file = settingsFile();
    auto& state = unsaved();
    const std::lock_guard<std::mutex> l (state.lock);
    state.useFile (file.getFullPathName());

    if (state.values.size() == 0)
        return true;

    if (saveChanges (file, state.values, waitMs).isNotEmpty())
        return false;

    state.values.clear();
    state.failureTold = false;
    return true;
}

juce::File getLastFolder (const juce::String& context)
{
    const auto path = readSetting ("lastFolder." + context, {});

    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
    {
        const juce::File folder (path);

        if (folder.isDirectory())
            return folder;
    }

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void setLastFolder (const juce::String& context, const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;

    const auto folder = chosen.isDirectory() ? chosen : chosen.getParentDirectory();
    writeSetting ("lastFolder." + context, folder.getFullPathName());
}

namespace
{
const juce::String askBeforeReplacingKey{ "askBeforeReplacingUnitTables" };
} // namespace

bool askBeforeReplacingUnitTables()
{
    return readSetting (askBeforeReplacingKey, "1") != "0";
}

void setAskBeforeReplacingUnitTables (bool ask)
{
    writeSetting (askBeforeReplacingKey, ask ? "1" : "0");
}
