#include "service/FenzoContentWriterLock.h"

#include "tests/service/WriterLockHolderProcess.h"
#include "tests/support/fixtures/FixtureDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

TEST_F (ContentWriterLockTest, AnotherHolderIsWaitedForPastTheUnusableBoundUntilItEnds)
{
    test::WriterLockHolderProcess holder (root.getDirectory());
    ASSERT_TRUE (holder.isHolding());

    // The holder ends only after the waiter has slept well past the bound of an unusable lock.
    FenzoContentWriterLock lock (root.getDirectory());
    int contentions = 0, sleeps = 0;
    const auto sleepThenEndHolder = [&] (int milliseconds)
    {
        sleepFor (milliseconds);

        if (++sleeps == 20)
            holder.release();
    };

    const auto outcome = lock.acquire (cancelRequested, sleepThenEndHolder, [&] { ++contentions; }, { 100, 120000 });

    EXPECT_EQ (outcome, FenzoContentWriterLock::Acquisition::acquired) << "a live holder was taken for a broken lock";
    EXPECT_GE (sleeps, 20);
    EXPECT_EQ (contentions, 1) << "the waiting action runs once, at the first contention";
    lock.exit();
}

TEST_F (ContentWriterLockTest, AHolderThatNeverEndsIsGivenUpOnAtItsBound)
{
    test::WriterLockHolderProcess holder (root.getDirectory());
    ASSERT_TRUE (holder.isHolding());

    FenzoContentWriterLock lock (root.getDirectory());
    int contentions = 0;
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor, [&] { ++contentions; }, { 5000, 300 }),
               FenzoContentWriterLock::Acquisition::heldTooLong);
    EXPECT_EQ (contentions, 1);
    EXPECT_FALSE (lock.isHeld());

    holder.release();
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor), FenzoContentWriterLock::Acquisition::acquired)
        << "the kernel frees the lock of a process that ended";
    lock.exit();
}

TEST_F (ContentWriterLockTest, ALockThatCannotBeTakenIsGivenUpOnSoonAndNeverReadsAsHeld)
{
    // A file where the content root should be: the lock cannot even be made.
    const auto blocked = root.getChildFile ("root-is-a-file");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));

    FenzoContentWriterLock lock (blocked);
    int contentions = 0;
    EXPECT_EQ (lock.enter(), FenzoContentWriterLock::Entry::unusable);
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor, [&] { ++contentions; }, { 200, 120000 }),
               FenzoContentWriterLock::Acquisition::unavailable);
    EXPECT_EQ (contentions, 0) << "no holder was there to wait for";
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

TEST_F (ContentWriterLockTest, DamageAnotherProcessIsSettingRightIsLeftToIt)
{
    // Damage is set right by one process at a time, so that none removes by name the lock file
    // another has just made in its place. This test stands for a process that is at it.
    FenzoContentWriterLock lock (root.getDirectory());
    ASSERT_TRUE (lock.getLockFolder().createDirectory());
    test::makeFixtureFifo (lock.getLockFile());
    test::WriterLockNameTurn turn (root.getDirectory());
    ASSERT_TRUE (turn.isTaken());

    EXPECT_EQ (lock.enter(), FenzoContentWriterLock::Entry::unusable);
    struct stat info {};
    EXPECT_EQ (::lstat (lock.getLockFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode)) << "the name was set right while another process was at it";

    turn.release();
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor), FenzoContentWriterLock::Acquisition::acquired);
    lock.exit();
}

TEST_F (ContentWriterLockTest, ALockTakenWhileAnotherProcessSetsTheNameRightIsLetGoUntilItIsDone)
{
    // The other process may have found the lock's file free just before this one locked it, and be
    // about to remove its name: a lock it could not see must not count as held.
    FenzoContentWriterLock lock (root.getDirectory());
    ASSERT_TRUE (lock.tryEnter());
    lock.exit();
    test::WriterLockNameTurn turn (root.getDirectory());
    ASSERT_TRUE (turn.isTaken());

    EXPECT_EQ (lock.enter(), FenzoContentWriterLock::Entry::unusable);
    EXPECT_FALSE (lock.isHeld());

    const int file = ::open (lock.getLockFile().getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (file, 0);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    EXPECT_EQ (::fcntl (file, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ (probe.l_type, F_UNLCK) << "the lock taken meanwhile was kept";
    ::close (file);

    turn.release();
    EXPECT_EQ (lock.acquire (cancelRequested, sleepFor), FenzoContentWriterLock::Acquisition::acquired);
    lock.exit();
}

//==============================================================================
/** Something in the lock's way: planted inside the content root, it returns what of it belongs to
    another account (nothing when the row is about this user's own damage). */
struct LockDamage
{
    const char* description;
    std::function<juce::File (const FenzoContentWriterLock&, const juce::File& outside)> plant;
    bool plantedWhileHeld = false;   /**< another process holds the lock from before the damage until it was tried */
};

// A second name for target, given the mode first: it shares the mode, being the same file.
void plantHardLink (const juce::File& target, mode_t mode, const juce::File& link)
{
    if (::chmod (target.getFullPathName().toRawUTF8(), mode) != 0
        || ::link (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) != 0)
        throw std::runtime_error ("cannot make a hard link at " + link.getFullPathName().toStdString());
}

// Names the held lock's file again at target, as `ln` or a `cp -al` backup of the application data
// does; the file takes target's bytes first, so that they show whether anything wrote to it since.
void nameHeldLockFileAgain (const juce::File& lockFile, const juce::File& target)
{
    const auto bytes = target.loadFileAsString();
    juce::FileOutputStream lockFileInPlace (lockFile);   // the same file: opened, never replaced

    if (! lockFileInPlace.openedOk() || ! lockFileInPlace.writeText (bytes, false, false, nullptr))
        throw std::runtime_error ("cannot write the lock file");

    lockFileInPlace.flush();

    if (! target.deleteFile() || ::link (lockFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw std::runtime_error ("cannot name the lock file at " + target.getFullPathName().toStdString());
}

const LockDamage lockDamages[] = {
    { "an empty directory at the lock's name", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { lock.getLockFile().createDirectory(); return juce::File(); } },
    { "a directory with something in it", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { lock.getLockFile().getChildFile ("kept.txt").create(); return juce::File(); } },
    { "a FIFO", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { test::makeFixtureFifo (lock.getLockFile()); return juce::File(); } },
    { "a link to a file", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { test::makeFixtureSymbolicLink (outside.getChildFile ("target.txt").getFullPathName(), lock.getLockFile()); return juce::File(); } },
    { "a dangling link", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { test::makeFixtureSymbolicLink (outside.getChildFile ("absent").getFullPathName(), lock.getLockFile()); return juce::File(); } },
    { "a file of mode 000", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { lock.getLockFile().create(); ::chmod (lock.getLockFile().getFullPathName().toRawUTF8(), 0); return juce::File(); } },
    { "a hard link to a file elsewhere of mode 0400", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { plantHardLink (outside.getChildFile ("target.txt"), 0400, lock.getLockFile()); return juce::File(); } },
    { "a hard link to a file elsewhere of mode 0644", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { plantHardLink (outside.getChildFile ("target.txt"), 0644, lock.getLockFile()); return juce::File(); } },
    { "a second name elsewhere for the lock file while another process holds it", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { nameHeldLockFileAgain (lock.getLockFile(), outside.getChildFile ("target.txt")); return juce::File(); }, true },
    { "the lock folder at mode 0500", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { ::chmod (lock.getLockFolder().getFullPathName().toRawUTF8(), 0500); return juce::File(); } },
    { "the lock folder at mode 000", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { ::chmod (lock.getLockFolder().getFullPathName().toRawUTF8(), 0); return juce::File(); } },
    { "another account's directory", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { lock.getLockFile().createDirectory(); return lock.getLockFile(); } },
    { "another account's file", [] (const FenzoContentWriterLock& lock, const juce::File&)
      { lock.getLockFile().create(); return lock.getLockFile(); } },
    { "another account's link", [] (const FenzoContentWriterLock& lock, const juce::File& outside)
      { test::makeFixtureSymbolicLink (outside.getChildFile ("absent").getFullPathName(), lock.getLockFile()); return lock.getLockFile(); } },
};

// Hands a tree to a user without following a link in it.
void handOver (const juce::File& top, uid_t user)
{
    const std::filesystem::path path (top.getFullPathName().toStdString());
    ::lchown (path.c_str(), user, user);

    for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
        ::lchown (entry.path().c_str(), user, user);
}

bool areOneFile (const juce::File& first, const juce::File& second)
{
    struct stat a {}, b {};
    return ::lstat (first.getFullPathName().toRawUTF8(), &a) == 0 && ::lstat (second.getFullPathName().toRawUTF8(), &b) == 0
        && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock tried once in another process as that user: 0 taken, 3 held elsewhere, 4 unusable.
int tryLockInAnotherProcess (const juce::File& contentRoot, uid_t user)
{
    juce::StringArray arguments { RFENZO_WRITER_LOCK_HOLDER, contentRoot.getFullPathName(), "--try" };

    if (user != ::geteuid())
        arguments.addArray ({ "--as", juce::String ((int) user) });

    juce::ChildProcess other;

    if (! other.start (arguments, 0) || ! other.waitForProcessToFinish (60000))
        return -1;

    return (int) other.getExitCode();
}

TEST (ContentWriterLockDamageTest, WhatIsInTheWayIsSetRightWhenItIsThisUsersAndRefusedWhenItIsNot)
{
    // Run as root, the lock is tried by an ordinary user, so that modes count, and root's objects
    // stand for another account's.
    const bool asRoot = ::geteuid() == 0;
    const uid_t user = asRoot ? 65534 : ::geteuid();

    for (const auto& damage : lockDamages)
    {
        SCOPED_TRACE (damage.description);
        test::FixtureDirectory fixture ("rfenzo-lock-damage");
        const auto contentRoot = fixture.getChildFile ("root"), outside = fixture.getChildFile ("outside");
        ASSERT_TRUE (outside.createDirectory() && outside.getChildFile ("target.txt").replaceWithText ("precious"));

        const FenzoContentWriterLock lock (contentRoot);
        ASSERT_TRUE (lock.getLockFolder().createDirectory());
        ::chmod (lock.getLockFolder().getFullPathName().toRawUTF8(), 0700);

        // Taken before the tree is handed over, which then hands over the held lock file as well.
        std::unique_ptr<test::WriterLockHolderProcess> holder;

        if (damage.plantedWhileHeld)
        {
            holder = std::make_unique<test::WriterLockHolderProcess> (contentRoot);
            ASSERT_TRUE (holder->isHolding());
        }

        handOver (fixture.getDirectory(), user);
        const auto foreign = damage.plant (lock, outside);
        const auto target = outside.getChildFile ("target.txt");
        struct stat targetBefore {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &targetBefore), 0);

        if (foreign != juce::File() && ! asRoot)
            continue;

        if (asRoot)
        {
            handOver (fixture.getDirectory(), user);

            if (foreign != juce::File())
            {
                ASSERT_EQ (::lchown (foreign.getFullPathName().toRawUTF8(), 0, 0), 0);
            }
        }

        if (holder != nullptr)
        {
            EXPECT_EQ (tryLockInAnotherProcess (contentRoot, user), 3) << "another process took the lock while it was held";
            EXPECT_TRUE (areOneFile (lock.getLockFile(), target)) << "the held lock's file lost its name";

            holder->release();
            EXPECT_EQ (tryLockInAnotherProcess (contentRoot, user), 0) << "the lock stayed shut once its holder ended";
        }
        else
        {
            EXPECT_EQ (tryLockInAnotherProcess (contentRoot, user), foreign == juce::File() ? 0 : 4);
        }

        // Expectations only from here: every row runs whatever an earlier one found.
        struct stat folder {}, file {};
        EXPECT_EQ (::lstat (lock.getLockFolder().getFullPathName().toRawUTF8(), &folder), 0);
        EXPECT_EQ (::lstat (lock.getLockFile().getFullPathName().toRawUTF8(), &file), 0) << "nothing at the lock's name";

        if (foreign == juce::File())
        {
            EXPECT_EQ (folder.st_mode & 07777, 0700u);
            EXPECT_TRUE (S_ISREG (file.st_mode)) << "the lock was not made anew";
            EXPECT_EQ (file.st_uid, user);
            EXPECT_EQ (file.st_nlink, 1u) << "the lock is a file elsewhere too";
        }
        else
        {
            EXPECT_EQ (file.st_uid, 0u) << "another account's object was touched";
        }

        // Nothing was followed: what links pointed at is as it was, and what a directory held is kept.
        struct stat targetAfter {};
        EXPECT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &targetAfter), 0);
        EXPECT_EQ (targetAfter.st_mode, targetBefore.st_mode) << "a file elsewhere had its mode changed";
        EXPECT_EQ (targetAfter.st_nlink, 1u) << "a file elsewhere is still named at the lock";
        EXPECT_EQ (target.loadFileAsString(), "precious");
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

        if (juce::String (damage.description).contains ("something in it"))
        {
            EXPECT_EQ (lock.getLockFolder().findChildFiles (juce::File::findFiles, true, "kept.txt").size(), 1);
        }
    }
}
} // namespace
} // namespace rfenzo
