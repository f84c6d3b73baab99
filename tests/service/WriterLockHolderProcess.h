#pragma once

#include "tests/service/ServiceProgramProcess.h"

#include <juce_core/juce_core.h>

namespace rfenzo::test
{
/** Another process that holds a content root's writer lock until this object goes (the helper
    program rfenzo_writer_lock_holder, killed in the destructor; the kernel then frees the lock).
    Started and ended without touching any descriptor but its own, so a service working beside it
    in this process keeps its files however the two interleave. One thread per object.
*/
class WriterLockHolderProcess
{
public:
    explicit WriterLockHolderProcess (const juce::File& contentRoot);
    ~WriterLockHolderProcess()                  { release(); }

    /** True once the other process reported that it holds the lock. */
    bool isHolding() const noexcept             { return holding; }

    /** Ends the other process and waits until it is gone. */
    void release();

private:
    ServiceProgramProcess process;
    bool holding = false;
};

/** Stands for another process at work on the writer lock's name: holds the turn that setting the
    name right and confirming a lock just taken go by (a flock on the lock's private folder) until
    released. Meanwhile every try at the lock finds it unusable, whichever user runs the test; flock
    excludes by open file description, so a lock object of this process is kept out as well.
*/
class WriterLockNameTurn
{
public:
    explicit WriterLockNameTurn (const juce::File& contentRoot);
    ~WriterLockNameTurn()                        { release(); }

    bool isTaken() const noexcept               { return descriptor >= 0; }
    void release();

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (WriterLockNameTurn)
};
} // namespace rfenzo::test
