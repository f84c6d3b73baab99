#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace rfenzo
{
/** How long FenzoContentWriterLock::acquire() keeps trying. An unusable lock is a fault that
    waiting rarely mends, so it is given up on soon. A holder is another R-Fenzo at work: the
    longest it holds the lock is the import of the largest pack (512 MiB staged, extracted and
    verified, about a minute and a half on a slow disk), so it is waited for far longer than that;
    the bound is there only so that a holder that hangs cannot block this process for good.
*/
struct FenzoWriterLockBounds
{
    int unusableMs = 5000;
    int heldMs = 5 * 60 * 1000;
};

/** The cross-process writer lock of one content root: every cache write and every installation
    of every content service process that shares the root happens while it is held.

    The lock is named "com.quillory.rfenzo.content." followed by the root's full path hashed
    with String::hashCode64 in hexadecimal. Its file lives in "Locks" inside the content root
    itself, a private folder (mode 0700, owned by the effective user) that no other account can
    create or take, unlike a fixed name in the shared temporary folder; every process that shares
    the root meets there whatever its environment, and nothing that repairs the root's other
    folders touches it. The file is opened without following links. Whatever of this user's
    stands in the way (a lock folder this user cannot use, or something at the lock's name that is
    no lockable file) is set right when it is met; another account's objects never are. A file at
    the name with other links is never locked or changed: while any process holds a lock on it (a
    holder's lock file that got a second name, from a backup's hard link say) it is waited for as
    any held lock; once nobody does, only its name here is removed, the file kept under its other
    name. The file is locked with an open-file-description lock, so it excludes other processes and
    also every other FenzoContentWriterLock object of this process; the kernel releases it when the
    holder ends, however it ends. (The framework's inter-process lock is per process on Linux and
    reports success when it cannot open its file.)

    Threading: one object belongs to one thread at a time; use separate objects on separate threads.
*/
class FenzoContentWriterLock
{
public:
    explicit FenzoContentWriterLock (const juce::File& contentRoot);
    ~FenzoContentWriterLock();

    /** "com.quillory.rfenzo.content." + the root's path hash in hexadecimal. */
    static juce::String makeLockName (const juce::File& contentRoot);

    /** The private folder inside the content root that holds the lock file. */
    juce::File getLockFolder() const               { return contentRoot.getChildFile ("Locks"); }

    const juce::String& getName() const noexcept   { return name; }
    juce::File getLockFile() const                 { return getLockFolder().getChildFile (name); }

    /** How one try went. */
    enum class Entry
    {
        entered,
        heldElsewhere,   /**< another holder (a live process, or another object here) has it */
        unusable         /**< it cannot be taken for a reason of its own: an object of another
                              account in the way, a root that is not this user's, no descriptors;
                              or, for a moment, another process setting its name right */
    };

    /** Takes the lock without waiting. Entered means it is now held by this object; taking it again
        while held only counts, and each success needs one exit().
    */
    Entry enter();
    bool tryEnter()                                { return enter() == Entry::entered; }

    /** Gives up one hold; the lock is released with the last one. */
    void exit();

    bool isHeld() const noexcept                   { return holdCount > 0; }

    //==============================================================================
    enum class Acquisition
    {
        acquired,
        cancelled,     /**< the cancel flag was set before the lock was taken */
        unavailable,   /**< it stayed unusable for FenzoWriterLockBounds::unusableMs */
        heldTooLong    /**< another holder kept it for FenzoWriterLockBounds::heldMs */
    };

    static constexpr int acquireStepMs = 25;

    /** Tries the lock until it is taken, the cancel flag is set or a bound has passed, sleeping at
        most acquireStepMs between tries through sleepFor (which may return early). onHeldElsewhere,
        when given, runs once the first time another holder is found to have the lock.
    */
    Acquisition acquire (const std::atomic<bool>& cancelRequested,
                         const std::function<void (int milliseconds)>& sleepFor,
                         const std::function<void()>& onHeldElsewhere = {},
                         FenzoWriterLockBounds bounds = {});

private:
    juce::File contentRoot;
    juce::String name;
    int descriptor = -1;
    int holdCount = 0;

    JUCE_DECLARE_NON_COPYABLE (FenzoContentWriterLock)
};

/** Holds a writer lock that was entered until the scope ends. */
class FenzoScopedWriterLockHold
{
public:
    explicit FenzoScopedWriterLockHold (FenzoContentWriterLock& heldLock) noexcept : lock (heldLock)  {}
    ~FenzoScopedWriterLockHold()                                                                      { lock.exit(); }

private:
    FenzoContentWriterLock& lock;

    JUCE_DECLARE_NON_COPYABLE (FenzoScopedWriterLockHold)
};
} // namespace rfenzo
