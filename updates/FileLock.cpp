#include "updates/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvn::updates
{
namespace
{
int openLockFile (const char* path)
{
    // Non-blocking open as well: a FIFO put in the lock's place must not stall the caller.
    const int fd = ::open (path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);

    if (fd < 0)
        return -1;

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
} // namespace

FileLock::FileLock (const juce::File& lockFile)
{
    const auto* path = lockFile.getFullPathName().toRawUTF8();
    int fd = openLockFile (path);

    // A lock file is only ever a regular file. Anything else of this user in its place (a FIFO, a
    // directory, a link) would keep every later lock from being taken, so it is removed, never
    // followed, and the lock tried once more. A regular file is never removed: another process
    // may hold its lock.
    if (fd < 0 && removeUnlessRegularFile (lockFile))
        fd = openLockFile (path);

    if (fd < 0)
        return;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return;
    }

    descriptor = fd;
}

bool removeUnlessRegularFile (const juce::File& file)
{
    struct stat info {};
    const auto* path = file.getFullPathName().toRawUTF8();

    if (::lstat (path, &info) != 0 || S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
        return false;

    if (S_ISDIR (info.st_mode))
        return file.deleteRecursively (false);

    return ::unlink (path) == 0;
}

FileLock::~FileLock()
{
    if (descriptor >= 0)
    {
        ::flock (descriptor, LOCK_UN);
        ::close (descriptor);
    }
}
} // namespace dvn::updates
