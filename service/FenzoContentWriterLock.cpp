#include "service/FenzoContentWriterLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
int openPrivateFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return -1;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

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

FenzoContentWriterLock::FenzoContentWriterLock (const juce::File& contentRoot)
    : name (makeLockName (contentRoot))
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

juce::File FenzoContentWriterLock::getLockFolder()
{
    // A fixed place rather than TMPDIR: two processes whose environments differ must still meet.
    return juce::File ("/tmp").getChildFile ("com.quillory.rfenzo.locks-" + juce::String ((juce::int64) ::geteuid()));
}

bool FenzoContentWriterLock::tryEnter()
{
    if (holdCount > 0)
    {
        ++holdCount;
        return true;
    }

    const int folder = openPrivateFolder (getLockFolder());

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
