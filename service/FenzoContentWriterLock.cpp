#include "service/FenzoContentWriterLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
constexpr const char* lockFolderName = "Locks";

// The content root, created when missing; it may be reached through a link (the caller's
// choice) but must belong to this user.
int openContentRoot (const juce::File& contentRoot)
{
    if (! contentRoot.isDirectory() && ! contentRoot.createDirectory())
        return -1;

    const int fd = ::open (contentRoot.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};

    if (fd >= 0 && (::fstat (fd, &info) != 0 || info.st_uid != ::geteuid()))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

// "Locks" in the root. A stray file or link standing in its place (a damaged root) is removed
// and the folder made again; anything else that is not this user's private folder is refused.
int openPrivateFolder (int rootDescriptor)
{
    struct stat existing {};

    if (::fstatat (rootDescriptor, lockFolderName, &existing, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (existing.st_mode)
        && existing.st_uid == ::geteuid())
        ::unlinkat (rootDescriptor, lockFolderName, 0);

    if (::mkdirat (rootDescriptor, lockFolderName, 0700) != 0 && errno != EEXIST)
        return -1;

    const int fd = ::openat (rootDescriptor, lockFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return -1;

    struct stat info {};

    // A folder someone else owns could be swapped or watched by them: never use it.
    if (::fstat (fd, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid()
        || ((info.st_mode & 077) != 0 && ::fchmod (fd, 0700) != 0))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

int openLockFile (int folderDescriptor, const juce::String& name)
{
    const int fd = ::openat (folderDescriptor, name.toRawUTF8(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);

    if (fd < 0)
        return -1;

    struct stat info {};

    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
} // namespace

FenzoContentWriterLock::FenzoContentWriterLock (const juce::File& contentRootIn)
    : contentRoot (contentRootIn),
      name (makeLockName (contentRootIn))
{
}

FenzoContentWriterLock::~FenzoContentWriterLock()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::String FenzoContentWriterLock::makeLockName (const juce::File& contentRoot)
{
    return "com.quillory.rfenzo.content." + juce::String::toHexString (contentRoot.getFullPathName().hashCode64());
}

bool FenzoContentWriterLock::tryEnter()
{
    if (holdCount > 0)
    {
        ++holdCount;
        return true;
    }

    const int root = openContentRoot (contentRoot);

    if (root < 0)
        return false;

    const int folder = openPrivateFolder (root);
    ::close (root);

    if (folder < 0)
        return false;

    const int fd = openLockFile (folder, name);
    ::close (folder);

    if (fd < 0)
        return false;

    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;

    // Open-file-description locks conflict between descriptions, not processes, so a second
    // object in this process is excluded as well. The file itself is never removed: a waiter could
    // otherwise lock a file that no longer has the name.
    if (::fcntl (fd, F_OFD_SETLK, &request) != 0)
    {
        ::close (fd);
        return false;
    }

    descriptor = fd;
    holdCount = 1;
    return true;
}

void FenzoContentWriterLock::exit()
{
    jassert (holdCount > 0);

    if (holdCount <= 0 || --holdCount > 0)
        return;

    ::close (descriptor);
    descriptor = -1;
}

FenzoContentWriterLock::Acquisition FenzoContentWriterLock::acquire (const std::atomic<bool>& cancelRequested,
                                                                     const std::function<void (int)>& sleepFor,
                                                                     const std::function<void()>& onFirstContention,
                                                                     int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    bool contended = false;

    for (;;)
    {
        if (cancelRequested.load())
            return Acquisition::cancelled;

        if (tryEnter())
            return Acquisition::acquired;

        if (! contended)
        {
            contended = true;

            if (onFirstContention)
                onFirstContention();
        }

        const auto remainingMs = (double) timeoutMs - (juce::Time::getMillisecondCounterHiRes() - start);

        if (remainingMs < 1.0)
            return Acquisition::timedOut;

        sleepFor ((int) juce::jmin (remainingMs, (double) acquireStepMs));
    }
}
} // namespace rfenzo
