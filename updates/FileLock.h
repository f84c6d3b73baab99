#pragma once

#include <juce_core/juce_core.h>

namespace dvn::updates
{
/** An exclusive lock on a file, only ever tried, never waited for.

    The file is opened for reading and writing, created with permissions 0600 if missing, and
    never through a symbolic link; the lock belongs to this open file (flock), so two guards in one
    process exclude each other just as guards in two processes do. The lock is released and the
    file closed when the guard ends; a process that dies loses its locks with it.

    Something of this user that is not a regular file in the lock file's place (a FIFO, a
    directory, a link) is removed and the lock tried again; it could never be a lock of ours.
    A failed open or lock counts as not obtained. One thread per guard.
*/
class FileLock
{
public:
    explicit FileLock (const juce::File& lockFile);
    ~FileLock();

    /** True when this guard holds the lock. */
    bool isLocked() const noexcept          { return descriptor >= 0; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};

/** Removes what stands at file when it belongs to this user and is not a regular file: a link
    (never what it points to), a FIFO or a whole directory. True when something was removed.
*/
bool removeUnlessRegularFile (const juce::File& file);
} // namespace dvn::updates
