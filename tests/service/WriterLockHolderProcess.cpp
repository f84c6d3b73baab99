#include "tests/service/WriterLockHolderProcess.h"

#include "service/FenzoContentWriterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace rfenzo::test
{
WriterLockHolderProcess::WriterLockHolderProcess (const juce::File& contentRoot)
{
    if (! process.start (juce::StringArray { RFENZO_WRITER_LOCK_HOLDER, contentRoot.getFullPathName() },
                         juce::ChildProcess::wantStdOut))
        return;

    char reply[8] = {};
    holding = process.readProcessOutput (reply, 7) == 7 && juce::String (reply, 7) == "locked\n";
}

void WriterLockHolderProcess::release()
{
    if (process.isRunning())
    {
        process.kill();
        process.waitForProcessToFinish (30000);
    }

    holding = false;
}

WriterLockNameTurn::WriterLockNameTurn (const juce::File& contentRoot)
    : descriptor (::open (FenzoContentWriterLock (contentRoot).getLockFolder().getFullPathName().toRawUTF8(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (descriptor >= 0 && ::flock (descriptor, LOCK_EX) != 0)
        release();
}

void WriterLockNameTurn::release()
{
    if (descriptor >= 0)
        ::close (std::exchange (descriptor, -1));
}
} // namespace rfenzo::test
