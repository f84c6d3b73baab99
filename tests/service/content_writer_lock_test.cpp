#include "service/FenzoContentWriterLock.h"

#include "tests/service/WriterLockHolderProcess.h"
#include "tests/support/fixtures/FixtureDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace rfenzo
{
namespace
{
void sleepFor (int milliseconds)
{
    juce::Thread::sleep (milliseconds);
}

class ContentWriterLockTest : public ::testing::Test
{
protected:
    ~ContentWriterLockTest() override
    {
        FenzoContentWriterLock (root.getDirectory()).getLockFile().deleteFile();
    }

    test::FixtureDirectory root { "rfenzo-writer-lock" };
    std::atomic<bool> cancelRequested { false };
};

TEST_F (ContentWriterLockTest, IsNamedAfterTheContentRootAndKeptInAPrivateFolder)
{
    FenzoContentWriterLock lock (root.getDirectory());
    EXPECT_EQ (lock.getName(), "com.quillory.rfenzo.content."
                                   + juce::String::toHexString (root.getDirectory().getFullPathName().hashCode64()));
    EXPECT_NE (lock.getName(), FenzoContentWriterLock::makeLockName (root.getChildFile ("other")));

    ASSERT_TRUE (lock.tryEnter());
    struct stat info {};
    ASSERT_EQ (::lstat (FenzoContentWriterLock::getLockFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    lock.exit();
}

TEST_F (ContentWriterLockTest, TwoObjectsInOneProcessExcludeEachOther)
{
    FenzoContentWriterLock first (root.getDirectory()), second (root.getDirectory());

    ASSERT_TRUE (first.tryEnter());
    EXPECT_FALSE (second.tryEnter()) << "the framework's per-process lock would let this through";

    EXPECT_TRUE (first.tryEnter()) << "the holder may enter again";
    first.exit();
    EXPECT_FALSE (second.tryEnter()) << "one exit per enter before the lock is free";

    first.exit();
    EXPECT_TRUE (second.tryEnter());
    EXPECT_FALSE (first.tryEnter());
    second.exit();
}

TEST_F (ContentWriterLockTest, AnotherProcessHoldingTheLockMakesAcquisitionTimeOutAfterFiveSeconds)
{
    test::WriterLockHolderProcess holder (root.getDirectory());
    ASSERT_TRUE (holder.isHolding());

    FenzoContentWriterLock lock (root.getDirectory());
    int contentions = 0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto outcome = lock.acquire (cancelRequested, sleepFor, [&] { ++contentions; });
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (outcome, FenzoContentWriterLock::Acquisition::timedOut);
    EXPECT_GE (elapsedMs, 4990.0);
    EXPECT_EQ (contentions, 1) << "the waiting action runs once, at the first contention";
    EXPECT_FALSE (lock.isHeld());

    holder.release();
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor), FenzoContentWriterLock::Acquisition::acquired)
        << "the kernel frees the lock of a process that ended";
    lock.exit();
}

TEST_F (ContentWriterLockTest, ALockHeldHereExcludesAnotherProcess)
{
    const auto otherProcessTakesLock = [this]
    {
        juce::ChildProcess other;

        if (! other.start (juce::StringArray { RFENZO_WRITER_LOCK_HOLDER, root.getDirectory().getFullPathName(), "--try" }, 0))
            return -1;

        other.waitForProcessToFinish (60000);
        return (int) other.getExitCode();
    };

    FenzoContentWriterLock lock (root.getDirectory());
    ASSERT_TRUE (lock.tryEnter());
    EXPECT_EQ (otherProcessTakesLock(), 3);

    lock.exit();
    EXPECT_EQ (otherProcessTakesLock(), 0);
}

TEST_F (ContentWriterLockTest, ACancelWhileWaitingEndsTheWait)
{
    test::WriterLockHolderProcess holder (root.getDirectory());
    ASSERT_TRUE (holder.isHolding());

    FenzoContentWriterLock lock (root.getDirectory());
    std::thread canceller ([this] { juce::Thread::sleep (200); cancelRequested.store (true); });
    const auto outcome = lock.acquire (cancelRequested, sleepFor);
    canceller.join();

    EXPECT_EQ (outcome, FenzoContentWriterLock::Acquisition::cancelled);
}

TEST_F (ContentWriterLockTest, NeverFollowsALinkPlantedAtTheLockFile)
{
    FenzoContentWriterLock lock (root.getDirectory());
    const auto target = root.getChildFile ("target");
    ASSERT_TRUE (FenzoContentWriterLock::getLockFolder().createDirectory());
    test::makeFixtureSymbolicLink (target.getFullPathName(), lock.getLockFile());

    EXPECT_FALSE (lock.tryEnter());
    EXPECT_FALSE (target.exists()) << "the link was followed";
    lock.getLockFile().deleteFile();

    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
}
} // namespace
} // namespace rfenzo
