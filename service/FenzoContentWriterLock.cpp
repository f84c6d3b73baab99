#include "service/FenzoContentWriterLock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/file.h>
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

// fchmod refuses a descriptor opened with O_PATH; its entry in /proc names exactly the object it
// was opened on, however the path changes meanwhile.
bool setModeThroughPathDescriptor (int pathDescriptor, mode_t mode)
{
    const auto entry = "/proc/self/fd/" + std::to_string (pathDescriptor);
    return ::chmod (entry.c_str(), mode) == 0;
}

// "Locks" in the root. A stray file or link standing in its place (a damaged root) is removed
// and the folder made again, and a folder of this user's with another mode (one this user cannot
// write or search, or one others may) is set back to 0700; anything that is not this user's is
// refused. Opened with O_PATH, which needs no permission on the folder itself, as a base for the
// *at calls below.
int openPrivateFolder (int rootDescriptor)
{
    struct stat existing {};

    if (::fstatat (rootDescriptor, lockFolderName, &existing, AT_SYMLINK_NOFOLLOW) == 0 && ! S_ISDIR (existing.st_mode)
        && existing.st_uid == ::geteuid())
        ::unlinkat (rootDescriptor, lockFolderName, 0);

    if (::mkdirat (rootDescriptor, lockFolderName, 0700) != 0 && errno != EEXIST)
        return -1;

    const int fd = ::openat (rootDescriptor, lockFolderName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return -1;

    struct stat info {};

    // A folder someone else owns could be swapped or watched by them: never use it.
    if (::fstat (fd, &info) != 0 || ! S_ISDIR (info.st_mode) || info.st_uid != ::geteuid()
        || ((info.st_mode & 07777) != 0700 && ! setModeThroughPathDescriptor (fd, 0700)))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}

bool isGone (int result)
{
    return result == 0 || errno == ENOENT;
}

// Sets right what of this user's stands at the lock's name and cannot be locked, never following
// a link. A regular file with other links is this user's file elsewhere as well (a lock file of
// ours only ever has its one name): whatever is done to it here would happen there, so the name is
// removed and the lock made anew. A regular file of one link whose mode shuts this user out gets
// 0600 back rather than being replaced: a holder that opened it earlier keeps a lock that still
// counts. A link, FIFO, socket or device is removed. A directory is removed when empty; a
// non-empty one is moved aside within the private folder under a new name, since deleting what it
// holds would mean walking a tree this process did not make (nothing in it is followed, read or
// deleted). True when something was set right and the lock is worth trying again.
bool setLockNameRight (int folderDescriptor, const char* name)
{
    struct stat info {};

    if (::fstatat (folderDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;

    if (info.st_uid != ::geteuid())
        return false;

    if (S_ISREG (info.st_mode))
    {
        if (info.st_nlink > 1)
            return isGone (::unlinkat (folderDescriptor, name, 0));

        if ((info.st_mode & 0600) == 0600)
            return false;   // not in the way: the open failed for another reason

        const int fd = ::openat (folderDescriptor, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        const bool set = fd >= 0 && ::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode)
                      && opened.st_uid == ::geteuid() && opened.st_nlink == 1
                      && setModeThroughPathDescriptor (fd, 0600);

        if (fd >= 0)
            ::close (fd);

        return set;
    }

    if (! S_ISDIR (info.st_mode))
        return isGone (::unlinkat (folderDescriptor, name, 0));

    if (isGone (::unlinkat (folderDescriptor, name, AT_REMOVEDIR)))
        return true;

    if (errno != ENOTEMPTY && errno != EEXIST)
        return false;

    const auto aside = juce::String (name) + ".set-aside-" + juce::Uuid().toString();
    return isGone (::renameat2 (folderDescriptor, name, folderDescriptor, aside.toRawUTF8(), RENAME_NOREPLACE));
}

// Removals go by name, so of two processes setting the name right at once one could remove the
// lock file that the other has just made in place of the damage and already holds: both would then
// hold the lock. They take turns instead (an exclusive flock on the private folder, held only while the
// name is looked at and set right; the lock file itself is only ever created, never removed, so
// what one saw at the name stays there until it acts). One that finds another at work leaves the
// name to it and tries again later.
bool clearLockName (int folderDescriptor, const char* name)
{
    const int turn = ::openat (folderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (turn < 0)
        return false;

    const bool set = ::flock (turn, LOCK_EX | LOCK_NB) == 0 && setLockNameRight (folderDescriptor, name);
    ::close (turn);
    return set;
}

int openLockFile (int folderDescriptor, const juce::String& name)
{
    for (bool firstTry = true;; firstTry = false)
    {
        const int fd = ::openat (folderDescriptor, name.toRawUTF8(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};

        // Only a file of one link can be the lock: one with another name is a file elsewhere too,
        // never to be locked.
        if (fd >= 0 && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid()
            && info.st_nlink == 1)
            return fd;

        if (fd >= 0)
            ::close (fd);

        if (! firstTry || ! clearLockName (folderDescriptor, name.toRawUTF8()))
            return -1;
    }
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

FenzoContentWriterLock::Entry FenzoContentWriterLock::enter()
{
    if (holdCount > 0)
    {
        ++holdCount;
        return Entry::entered;
    }

    const int root = openContentRoot (contentRoot);

    if (root < 0)
        return Entry::unusable;

    const int folder = openPrivateFolder (root);
    ::close (root);

    if (folder < 0)
        return Entry::unusable;

    const int fd = openLockFile (folder, name);
    ::close (folder);

    if (fd < 0)
        return Entry::unusable;

    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;

    // Open-file-description locks conflict between descriptions, not processes, so a second
    // object in this process is excluded as well. The file itself is never removed: a waiter could
    // otherwise lock a file that no longer has the name.
    if (::fcntl (fd, F_OFD_SETLK, &request) != 0)
    {
        const bool held = errno == EAGAIN || errno == EACCES;
        ::close (fd);
        return held ? Entry::heldElsewhere : Entry::unusable;
    }

    descriptor = fd;
    holdCount = 1;
    return Entry::entered;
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
                                                                     const std::function<void()>& onHeldElsewhere,
                                                                     FenzoWriterLockBounds bounds)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto unusableSince = start;
    bool heldSeen = false;

    for (;;)
    {
        if (cancelRequested.load())
            return Acquisition::cancelled;

        const auto entry = enter();

        if (entry == Entry::entered)
            return Acquisition::acquired;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (entry == Entry::heldElsewhere)
        {
            // A holder that was there may also have been setting the name right: an unusable lock
            // is timed from the last time a holder was seen.
            unusableSince = now;

            if (! std::exchange (heldSeen, true) && onHeldElsewhere)
                onHeldElsewhere();
        }

        const auto remainingMs = entry == Entry::heldElsewhere ? (double) bounds.heldMs - (now - start)
                                                               : (double) bounds.unusableMs - (now - unusableSince);

        if (remainingMs < 1.0)
            return entry == Entry::heldElsewhere ? Acquisition::heldTooLong : Acquisition::unavailable;

        sleepFor ((int) juce::jmin (remainingMs, (double) acquireStepMs));
    }
}
} // namespace rfenzo
