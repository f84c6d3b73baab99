#include "tests/service/WriterLockHolderProcess.h"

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
} // namespace rfenzo::test
