#include "service/FenzoContentWriterLock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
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

bool isSameFile (const struct stat& first, const struct stat& second)
{
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// What a look at the lock's name found.
enum class NameState
{
    setRight,   // something was set right there, or it changed meanwhile: worth trying again
    held,       // a file that some process holds a lock on: waited for like any held lock
    stuck       // nothing this process may or can do about it
};

NameState toNameState (bool setRight)
{
    return setRight ? NameState::setRight : NameState::stuck;
}

// Asks the kernel whether any open file description holds a lock on the file, taking none itself:
// a file that may also be someone's file elsewhere is never locked here, not even for a moment.
// Nothing is known when the question cannot be asked.
std::optional<bool> isLockedByAnyone (int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;

    if (::fcntl (fd, F_OFD_GETLK, &probe) != 0)
        return std::nullopt;

    return probe.l_type != F_UNLCK;
}

// A regular file of this user's with other links at the lock's name: either a lock file that got a
// second name while held (a hard link of a backup) or this user's file elsewhere. One that any
// process holds a lock on stays. Only a file nobody holds loses its name here, and the file itself
// is never locked, changed or written: it is opened for reading only to ask the kernel. One that
// cannot be opened so (a mode that shuts this user out) might be held, and is left alone.
NameState removeUnheldSecondName (int folderDescriptor, const char* name)
{
    const int fd = ::openat (folderDescriptor, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return errno == ENOENT ? NameState::setRight : NameState::stuck;

    struct stat opened {}, named {};
    auto state = NameState::stuck;

    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && opened.st_uid == ::geteuid())
    {
        const auto locked = isLockedByAnyone (fd);

        if (opened.st_nlink == 1)
            state = NameState::setRight;   // the other name went meanwhile: a lock file like any other
        else if (locked.value_or (false))
            state = NameState::held;
        else if (locked.has_value() && ::fstatat (folderDescriptor, name, &named, AT_SYMLINK_NOFOLLOW) == 0
                 && isSameFile (named, opened))
            state = toNameState (isGone (::unlinkat (folderDescriptor, name, 0)));
    }

    ::close (fd);
    return state;
}

// Sets right what of this user's stands at the lock's name and cannot be locked, never following
// a link. A regular file with other links goes to removeUnheldSecondName. A regular file of one
// link whose mode shuts this user out gets 0600 back rather than being replaced: a holder that
// opened it earlier keeps a lock that still counts. A link, FIFO, socket or device is removed. A
// directory is removed when empty; a non-empty one is moved aside within the private folder under
// a new name, since deleting what it holds would mean walking a tree this process did not make
// (nothing in it is followed, read or deleted).
NameState setLockNameRight (int folderDescriptor, const char* name)
{
    struct stat info {};

    if (::fstatat (folderDescriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return toNameState (errno == ENOENT);

    if (info.st_uid != ::geteuid())
        return NameState::stuck;

    if (S_ISREG (info.st_mode))
    {
        if (info.st_nlink > 1)
            return removeUnheldSecondName (folderDescriptor, name);

        if ((info.st_mode & 0600) == 0600)
            return NameState::stuck;   // not in the way: the open failed for another reason

        const int fd = ::openat (folderDescriptor, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        const bool set = fd >= 0 && ::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode)
                      && opened.st_uid == ::geteuid() && opened.st_nlink == 1
                      && setModeThroughPathDescriptor (fd, 0600);

        if (fd >= 0)
            ::close (fd);

        return toNameState (set);
    }

    if (! S_ISDIR (info.st_mode))
        return toNameState (isGone (::unlinkat (folderDescriptor, name, 0)));

    if (isGone (::unlinkat (folderDescriptor, name, AT_REMOVEDIR)))
        return NameState::setRight;

    if (errno != ENOTEMPTY && errno != EEXIST)
        return NameState::stuck;

    const auto aside = juce::String (name) + ".set-aside-" + juce::Uuid().toString();
    return toNameState (isGone (::renameat2 (folderDescriptor, name, folderDescriptor, aside.toRawUTF8(), RENAME_NOREPLACE)));
}

// Removals go by name, and what is found free may be locked by someone else the next moment. So
// setting the name right and confirming a lock just taken happen one process at a time: an
// exclusive flock on the private folder, held only while the name is looked at and acted on, and
// tried without waiting. A process that finds another at work leaves the name to it and tries
// again later. The lock file itself is only ever created at the name, never removed while anyone
// holds it, so what one saw there in its turn stays until it acts.
class LockNameTurn
{
public:
    explicit LockNameTurn (int folderDescriptor)
        : descriptor (::openat (folderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          taken (descriptor >= 0 && ::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
    {
    }

    ~LockNameTurn()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool isTaken() const noexcept   { return taken; }

private:
    const int descriptor;
    const bool taken;

    JUCE_DECLARE_NON_COPYABLE (LockNameTurn)
};

// One try at the lock's name: the locked descriptor when entered.
struct NameAttempt
{
    FenzoContentWriterLock::Entry entry = FenzoContentWriterLock::Entry::unusable;
    int descriptor = -1;
    bool worthRetrying = false;
};

NameAttempt lockAtName (int folderDescriptor, const char* name)
{
    using Entry = FenzoContentWriterLock::Entry;

    const int fd = ::openat (folderDescriptor, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};

    if (fd >= 0 && ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
    {
        // Only a file of one link is locked: one with another name may be a file elsewhere too. But
        // it may also be the lock file of a holder that got a second name meanwhile: held, it is
        // waited for; free, its name is set right in turn.
        if (info.st_nlink > 1)
        {
            const bool held = isLockedByAnyone (fd).value_or (false);
            ::close (fd);

            if (held)
                return { Entry::heldElsewhere };
        }
        else
        {
            struct flock request {};
            request.l_type = F_WRLCK;
            request.l_whence = SEEK_SET;

            // Open-file-description locks conflict between descriptions, not processes, so a second
            // object in this process is excluded as well.
            if (::fcntl (fd, F_OFD_SETLK, &request) != 0)
            {
                const bool held = errno == EAGAIN || errno == EACCES;
                ::close (fd);
                return { held ? Entry::heldElsewhere : Entry::unusable };
            }

            // The lock counts only while its file still has the lock's name. Looked at in turn: no
            // process setting the name right can have found this file free before it was locked and
            // still remove its name afterwards.
            const LockNameTurn turn (folderDescriptor);
            struct stat named {};

            if (turn.isTaken() && ::fstatat (folderDescriptor, name, &named, AT_SYMLINK_NOFOLLOW) == 0
                && isSameFile (named, info))
                return { Entry::entered, fd };

            ::close (fd);
            return { Entry::unusable, -1, turn.isTaken() };
        }
    }
    else if (fd >= 0)
    {
        ::close (fd);
    }

    const LockNameTurn turn (folderDescriptor);

    if (! turn.isTaken())
        return {};

    switch (setLockNameRight (folderDescriptor, name))
    {
        case NameState::setRight:  return { Entry::unusable, -1, true };
        case NameState::held:      return { Entry::heldElsewhere };
        case NameState::stuck:     break;
    }

    return {};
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

    // What was set right at the name, or found changed there, is tried again, a few times at most.
    NameAttempt attempt;

    for (int tries = 0; tries < 3 && (tries == 0 || attempt.worthRetrying); ++tries)
        attempt = lockAtName (folder, name.toRawUTF8());

    ::close (folder);

    if (attempt.entry != Entry::entered)
        return attempt.entry;

    descriptor = attempt.descriptor;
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
