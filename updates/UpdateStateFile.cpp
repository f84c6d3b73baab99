#include "updates/UpdateStateFile.h"

#include "updates/FileLock.h"

#include "library/FenzoJsonPrescan.h"
#include "library/FenzoJsonText.h"
#include "library/FenzoUtf8.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvn::updates
{
namespace
{
juce::var emptyObject()
{
    return juce::var (new juce::DynamicObject());
}

bool isStoredInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

// Reads at most limit + 1 bytes, so that an oversized file is told apart without reading it all.
bool readBounded (int fd, juce::MemoryBlock& bytes, size_t limit)
{
    bytes.setSize (limit + 1);
    size_t total = 0;

    while (total < bytes.getSize())
    {
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return false;

        if (got == 0)
            break;

        total += (size_t) got;
    }

    bytes.setSize (total);
    return total <= limit;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}

bool replaceFile (const juce::File& target, const juce::String& text)
{
    const auto temporary = target.getSiblingFile (target.getFileName() + ".tmp");
    const auto* temporaryPath = temporary.getFullPathName().toRawUTF8();

    // Writes happen only under the ".lock" lock, so a temporary file found here was left by a
    // process that died while writing: it is safe to remove, and so is anything else of this
    // user in its place (a directory would otherwise block every later write).
    if (! removeUnlessRegularFile (temporary))
        ::unlink (temporaryPath);

    const int fd = ::open (temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const bool written = writeAll (fd, text.toRawUTF8(), text.getNumBytesAsUTF8()) && ::fsync (fd) == 0;

    if (::close (fd) != 0 || ! written || ::rename (temporaryPath, target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporaryPath);
        return false;
    }

    return true;
}

bool fitsReader (const juce::String& text)
{
    return text.getNumBytesAsUTF8() <= (size_t) maximumStateBytes;
}
} // namespace

juce::File getUpdatesFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("DVN").getChildFile ("Updates").getChildFile ("v1");
}

StateFiles StateFiles::forProduct (const juce::File& folder, const juce::String& productId)
{
    return { folder.getChildFile (productId + ".json"),
             folder.getChildFile (productId + ".lock"),
             folder.getChildFile (productId + ".request.lock") };
}

StateRead readState (const juce::File& stateFile)
{
    StateRead result;
    result.object = emptyObject();

    // Non-blocking and without following links: a FIFO or a link in the file's place reads as empty.
    const int fd = ::open (stateFile.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    result.existed = fd >= 0 || errno != ENOENT;

    if (fd >= 0)
    {
        struct stat info {};
        juce::MemoryBlock bytes;

        if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && readBounded (fd, bytes, (size_t) maximumStateBytes))
        {
            const auto text = rfenzo::FenzoUtf8::decode (bytes);
            juce::var parsed;

            if (text.has_value() && rfenzo::FenzoJsonPrescan::isWithinBounds (*text) && juce::JSON::parse (*text, parsed).wasOk()
                && parsed.getDynamicObject() != nullptr)
                result.object = parsed;
        }

        ::close (fd);
    }

    result.jsonText = toStateText (result.object);
    return result;
}

juce::String toStateText (const juce::var& object)
{
    // Not the framework's writer alone: it would split a character outside the basic plane (in a
    // stored feed's labels, say) into two halves that its parser never joins again.
    return rfenzo::writeJsonKeepingText (object, 15);
}

bool writeState (const juce::File& stateFile, juce::var& object)
{
    auto text = toStateText (object);

    if (! fitsReader (text))
    {
        // A feed near its own limit can grow past the state's limit once escaped as a JSON
        // string; storing it would make every later read reset all preferences.
        auto* properties = object.getDynamicObject();
        properties->setProperty ("feed", juce::String());
        properties->setProperty ("fetchedAt", 0);
        text = toStateText (object);

        if (! fitsReader (text))
            return false;
    }

    return replaceFile (stateFile, text);
}

juce::int64 readStateInteger (const juce::var& state, const juce::Identifier& key)
{
    const auto value = state[key];
    return isStoredInteger (value) ? (juce::int64) value : 0;
}

Preferences readPreferences (const juce::var& state, bool includeBetaByDefault)
{
    Preferences preferences;
    preferences.automatic = state["automatic"].isBool() ? (bool) state["automatic"] : true;
    preferences.beta = state["beta"].isBool() ? (bool) state["beta"] : includeBetaByDefault;
    preferences.lastAttempt = readStateInteger (state, "lastAttempt");
    preferences.fetchedAt = readStateInteger (state, "fetchedAt");
    preferences.shownAt = readStateInteger (state, "shownAt");
    preferences.snoozeUntil = readStateInteger (state, "snoozeUntil");

    if (const auto* skipped = state["skipped"].getArray())
        for (const auto& element : *skipped)
            if (isStoredInteger (element))
                preferences.skipped.push_back ((juce::int64) element);

    return preferences;
}

void putPreferences (juce::var& state, const Preferences& preferences)
{
    auto* properties = state.getDynamicObject();
    jassert (properties != nullptr);

    juce::Array<juce::var> skipped;

    for (auto sequence : preferences.skipped)
        skipped.add (sequence);

    properties->setProperty ("automatic", preferences.automatic);
    properties->setProperty ("beta", preferences.beta);
    properties->setProperty ("lastAttempt", preferences.lastAttempt);
    properties->setProperty ("fetchedAt", preferences.fetchedAt);
    properties->setProperty ("shownAt", preferences.shownAt);
    properties->setProperty ("snoozeUntil", preferences.snoozeUntil);
    properties->setProperty ("skipped", skipped);
}
} // namespace dvn::updates
