#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo::test
{
/** Another process that holds a content root's writer lock until this object goes (the helper
    program rfenzo_writer_lock_holder, killed in the destructor; the kernel then frees the lock).
    One thread per object.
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
    juce::ChildProcess process;
    bool holding = false;
};
} // namespace rfenzo::test
