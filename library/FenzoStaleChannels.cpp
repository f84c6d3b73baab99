/*
 * Finds and removes dead channel directories among the children of a folder whose names extend a
 * prefix. Each candidate is opened once as a directory descriptor; ownership, age, contents and
 * the two FIFOs are all checked through that descriptor, which is kept open until the checks end.
 * Only when every check passes are the FIFOs unlinked and the directory removed. The count of
 * directories actually removed is returned.
 */
#include "library/FenzoStaleChannels.h"

#include "library/FenzoBoundedIpc.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
constexpr const char* fifoNames[] = { FenzoBoundedIpc::clientToServiceName, FenzoBoundedIpc::serviceToClientName };

// Uses AT_SYMLINK_NOFOLLOW so a link named like a FIFO is judged as the link itself and fails the
// FIFO test.
bool isOwnFifo (int directory, const char* name)
{
    struct stat info {};
    return ::fstatat (directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISFIFO (info.st_mode) && info.st_uid == ::geteuid();
}

// Opening a FIFO for writing without blocking fails with ENXIO exactly when nobody has it open
// for reading; both ends of a channel hold theirs open read-write while they use it.
bool hasNoPeer (int directory, const char* name)
{
    const int fd = ::openat (directory, name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (fd >= 0)
    {
        ::close (fd);
        return false;
    }

    return errno == ENXIO;
}

// The count of two proves both names exist, because a directory cannot list one name twice.
bool holdsOnlyTheFifos (int directory)
{
    // fdopendir takes over the descriptor it gets and closedir closes it, so it is handed a
    // duplicate and the caller's descriptor stays open.
    const int listed = ::dup (directory);
    DIR* stream = listed >= 0 ? ::fdopendir (listed) : nullptr;

    if (stream == nullptr)
    {
        if (listed >= 0)
            ::close (listed);

        return false;
    }

    int fifos = 0;
    bool onlyFifos = true;

    while (const auto* entry = ::readdir (stream))
    {
        const std::string name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        if (name == fifoNames[0] || name == fifoNames[1])
            ++fifos;
        else
            onlyFifos = false;
    }

    ::closedir (stream);
    return onlyFifos && fifos == 2;
}

bool removeIfStale (int folder, const std::string& name, int minimumAgeSeconds)
{
    const int directory = ::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (directory < 0)
        return false;

    struct stat info {};
    // Adding or removing an entry updates a directory's mtime, so a channel still being set up
    // looks young. With minimumAgeSeconds 60 and an mtime 30 seconds old, 30 < 60 and the
    // directory is kept.
    bool stale = ::fstat (directory, &info) == 0 && info.st_uid == ::geteuid()
                 && ::time (nullptr) - info.st_mtime >= minimumAgeSeconds
                 && holdsOnlyTheFifos (directory);

    // The && short-circuits, so no FIFO is opened once a check has failed, and hasNoPeer only ever
    // opens a confirmed FIFO of our own.
    for (const auto* fifo : fifoNames)
        stale = stale && isOwnFifo (directory, fifo) && hasNoPeer (directory, fifo);

    // The unlink results are not checked; the final rmdir fails on its own if either FIFO remains.
    if (stale)
        for (const auto* fifo : fifoNames)
            ::unlinkat (directory, fifo, 0);

    ::close (directory);

    // Fails, leaving the directory, when anything appeared in it meanwhile.
    return stale && ::unlinkat (folder, name.c_str(), AT_REMOVEDIR) == 0;
}
} // namespace

int removeStaleFenzoChannels (const juce::File& folder, const juce::String& namePrefix, int minimumAgeSeconds)
{
    // An empty prefix would match every child, so it removes nothing.
    if (namePrefix.isEmpty())
        return 0;

    const int folderDescriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (folderDescriptor < 0)
        return 0;

    const int listed = ::dup (folderDescriptor);
    DIR* stream = listed >= 0 ? ::fdopendir (listed) : nullptr;

    if (stream == nullptr)
    {
        if (listed >= 0)
            ::close (listed);

        ::close (folderDescriptor);
        return 0;
    }

    const std::string prefix = namePrefix.toStdString();
    int removed = 0;

    while (const auto* entry = ::readdir (stream))
    {
        const std::string name (entry->d_name);

        // The size test skips a child named exactly the prefix; at least one byte must follow it.
        if (name.size() > prefix.size() && name.compare (0, prefix.size(), prefix) == 0
            && removeIfStale (folderDescriptor, name, minimumAgeSeconds))
            ++removed;
    }

    ::closedir (stream);
    ::close (folderDescriptor);
    return removed;
}
} // namespace rfenzo
