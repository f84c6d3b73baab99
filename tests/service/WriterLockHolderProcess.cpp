/*
 * Starts the lock-holder helper with the content root as its only argument. The lock counts as
 * held only after the helper writes exactly "locked\n" to its pipe. WriterLockNameTurn instead
 * takes an exclusive flock on the lock folder from within this process.
 */
#include "tests/service/WriterLockHolderProcess.h"

#include "service/FenzoContentWriterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace rfenzo::test
{
WriterLockHolderProcess::WriterLockHolderProcess (const juce::File& contentRoot)
    : process (juce::File (RFENZO_WRITER_LOCK_HOLDER), juce::StringArray { contentRoot.getFullPathName() }, {},
               ServiceProgramProcess::Output::pipe)
{
    char reply[8] = {};
    // readOutputExactly blocks until 7 bytes arrive or output ends; a helper that exits early
    // gives fewer bytes and holding stays false.
    holding = process.hasStarted() && process.readOutputExactly (reply, 7) == 7 && juce::String (reply, 7) == "locked\n";
}

void WriterLockHolderProcess::release()
{
    // Killed and reaped: its lock is free once this returns.
    process.kill();
    holding = false;
}

WriterLockNameTurn::WriterLockNameTurn (const juce::File& contentRoot)
    : descriptor (::open (FenzoContentWriterLock (contentRoot).getLockFolder().getFullPathName().toRawUTF8(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    // LOCK_EX without LOCK_NB blocks until the lock is granted; on failure the descriptor is
    // closed and isTaken becomes false.
    if (descriptor >= 0 && ::flock (descriptor, LOCK_EX) != 0)
        release();
}

void WriterLockNameTurn::release()
{
    if (descriptor >= 0)
        ::close (std::exchange (descriptor, -1));
}
} // namespace rfenzo::test
