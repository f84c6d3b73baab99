#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace rfenzo
{
/** The cross-process writer lock of one content root: every cache write and every installation
    of every content service process that shares the root happens while it is held.

    The lock is named "com.quillory.rfenzo.content." followed by the root's full path hashed
    with String::hashCode64 in hexadecimal. Its file lives in "Locks" inside the content root
    itself, a private folder (mode 0700, owned by the effective user) that no other account can
    create or take, unlike a fixed name in the shared temporary folder; every process that shares
    the root meets there whatever its environment, and nothing that repairs the root's other
    folders touches it. The file is opened without following links. It is locked with an
    open-file-description lock, so it excludes other processes and also every other
    FenzoContentWriterLock object of this process; the kernel releases it when the holder ends,
    however it ends. (The framework's inter-process lock is per process on Linux and reports
    success when it cannot open its file.)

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

    /** Takes the lock without waiting. True when it is now held by this object; taking it again
        while held only counts, and each success needs one exit().
    */
    bool tryEnter();

    /** Gives up one hold; the lock is released with the last one. */
    void exit();

    bool isHeld() const noexcept                   { return holdCount > 0; }

    //==============================================================================
    enum class Acquisition
    {
        acquired,
        cancelled,   /**< the cancel flag was set before the lock was taken */
        timedOut     /**< the lock stayed taken for the whole time-out */
    };

    static constexpr int acquireTimeoutMs = 5000;
    static constexpr int acquireStepMs = 25;

    /** Tries the lock until it is taken, the cancel flag is set or the time-out has passed,
        sleeping at most acquireStepMs between tries through sleepFor (which may return early).
        onFirstContention, when given, runs once the first time the lock is found taken.
    */
    Acquisition acquire (const std::atomic<bool>& cancelRequested,
                         const std::function<void (int milliseconds)>& sleepFor,
                         const std::function<void()>& onFirstContention = {},
                         int timeoutMs = acquireTimeoutMs);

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
