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

TEST_F (ContentWriterLockTest, IsNamedAfterTheContentRootAndKeptInAPrivateFolderInsideIt)
{
    // A missing root is made: the lock is taken before anything else is written there.
    const auto contentRoot = root.getChildFile ("Quillory/R-Fenzo");
    FenzoContentWriterLock lock (contentRoot);
    EXPECT_EQ (lock.getName(), "com.quillory.rfenzo.content."
                                   + juce::String::toHexString (contentRoot.getFullPathName().hashCode64()));
    EXPECT_NE (lock.getName(), FenzoContentWriterLock::makeLockName (root.getChildFile ("other")));
    EXPECT_EQ (lock.getLockFile(), contentRoot.getChildFile ("Locks").getChildFile (lock.getName()))
        << "never in the shared temporary folder, where any account could take the name first";

    ASSERT_TRUE (lock.tryEnter());
    struct stat info {};
    ASSERT_EQ (::lstat (lock.getLockFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());
    EXPECT_TRUE (lock.getLockFile().existsAsFile());
    lock.exit();
}

TEST_F (ContentWriterLockTest, StillWorksWhenTheRootsLockFolderWasDamagedAndRefusesAForeignOne)
{
    FenzoContentWriterLock lock (root.getDirectory());
    const auto folder = lock.getLockFolder();

    // A stray file or a link in the folder's place (a damaged root) is replaced, the link's target untouched.
    const auto target = root.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("stray"));
    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
    ASSERT_TRUE (folder.deleteRecursively());
    test::makeFixtureSymbolicLink (target.getFullPathName(), folder);
    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
    EXPECT_TRUE (folder.isDirectory() && ! folder.isSymbolicLink());
    EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A folder that belongs to another account is never used.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        EXPECT_FALSE (lock.tryEnter());
        ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 0, 0), 0);
        EXPECT_TRUE (lock.tryEnter());
        lock.exit();
    }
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
    ASSERT_TRUE (lock.getLockFolder().createDirectory());
    test::makeFixtureSymbolicLink (target.getFullPathName(), lock.getLockFile());

    EXPECT_FALSE (lock.tryEnter());
    EXPECT_FALSE (target.exists()) << "the link was followed";
    lock.getLockFile().deleteFile();

    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
}
} // namespace
} // namespace rfenzo
