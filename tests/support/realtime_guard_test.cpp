/*
 * Checks RealtimeGuard against real calls on a platform with /proc-style pthread, semaphore and
 * malloc extensions. A table of guarded calls runs each call once to warm up, then once under a
 * fresh guard, and compares the exact counts per kind and the first call named. Further tests
 * cover the rest of the guard's behaviour: other threads stay uncounted, calls from inside
 * libstdc++ are seen, nested guards and Suspend scopes count as documented, disarming from a
 * foreign thread aborts, and trap mode raises SIGTRAP in a death-test child. The last tests check
 * that forwarded calls keep their results and that a build without hooks stays silent.
 */
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <shared_mutex>
#include <sys/resource.h>
#include <sys/select.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace rfenzo::test
{
// GoogleTest finds this overload by argument-dependent lookup in rfenzo::test, so a failed
// EXPECT_EQ on Counts prints each field by name instead of raw bytes.
void PrintTo (const RealtimeGuard::Counts& counts, std::ostream* stream)
{
    *stream << "{ allocations " << counts.allocations << ", frees " << counts.frees << ", locks " << counts.locks
            << ", waits " << counts.waits << ", sleeps " << counts.sleeps << " }";
}

namespace
{
using Counts = RealtimeGuard::Counts;

// Keeps the compiler from removing an allocation whose result is otherwise unused.
void escape (void* pointer)
{
    // The empty asm takes the pointer as an input and clobbers memory, so the compiler must assume
    // the pointer is read. Without it, a malloc and free pair could be optimised away and the case
    // would count zero.
    asm volatile ("" : : "g" (pointer) : "memory");
}

// Death-test children end by a signal on purpose; they should leave no core files behind.
void disableCoreFiles()
{
    // Soft and hard limits both zero; this runs only inside the death-test statement, so it
    // affects the child process alone.
    const rlimit noCoreFiles { 0, 0 };
    setrlimit (RLIMIT_CORE, &noCoreFiles);
}

// Returns a time one second before now on the given clock, so a timed lock or wait returns at once
// instead of blocking. Callers pass CLOCK_REALTIME to the timed variants and CLOCK_MONOTONIC to
// the clock variants, matching the clock each call measures against.
timespec pastDeadline (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    now.tv_sec -= 1;
    return now;
}

// Shared by the table's captureless lambdas, which cannot capture locals; every case releases what
// it takes, so the next case finds them free.
std::mutex plainMutex;
std::timed_mutex timedMutex;
std::shared_mutex sharedMutex;
pthread_rwlock_t rwlock = PTHREAD_RWLOCK_INITIALIZER;
// The spin lock and the semaphore have no static initializer; SetUpTestSuite initialises them
// before any case runs.
pthread_spinlock_t spinLock;
pthread_mutex_t rawMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t rawCondition = PTHREAD_COND_INITIALIZER;
std::condition_variable condition;
sem_t semaphore;

// One row per intercepted call. run must be a captureless lambda so it converts to a plain
// function pointer and the table stays a constant aggregate. expected is the exact count for one
// steady-state run.
struct GuardedCallCase
{
    const char* name;
    void (*run)();
    Counts expected;
    const char* firstCall;   // nullptr where nothing may be counted
};

// Test output shows only the case name, not the function pointer and counts.
void PrintTo (const GuardedCallCase& guardedCase, std::ostream* stream)  { *stream << guardedCase.name; }

// Expected counts follow what each call reaches in the C library. VectorGrowth traces as follows:
// the first push_back allocates room for one int, the second allocates room for two and frees the
// first buffer, and the destructor frees the second, giving 2 and 2. Realloc counts malloc once
// and realloc as a second allocation, with a single free, giving 2 and 1. Operator new reaches
// malloc, and aligned operator new reaches aligned_alloc. In the condition wait cases the lock
// comes first, so pthread_mutex_lock is named.
const GuardedCallCase guardedCalls[] {
    // Allocator family, directly and through what C++ code really does.
    { "OperatorNewAndDelete", [] { auto* value = new int (1); escape (value); delete value; },
      { .allocations = 1, .frees = 1 }, "malloc" },
    { "AlignedOperatorNew", [] { struct alignas (64) Wide { char bytes[64]; }; auto* wide = new Wide; escape (wide); delete wide; },
      { .allocations = 1, .frees = 1 }, "aligned_alloc" },
    { "VectorGrowth", [] { std::vector<int> values; values.push_back (1); values.push_back (2); escape (values.data()); },
      { .allocations = 2, .frees = 2 }, "malloc" },
    { "MallocAndFree", [] { void* memory = std::malloc (16); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "malloc" },
    { "Calloc", [] { void* memory = std::calloc (4, 16); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "calloc" },
    { "Realloc", [] { void* memory = std::malloc (8); escape (memory); memory = std::realloc (memory, 4096); escape (memory); std::free (memory); },
      { .allocations = 2, .frees = 1 }, "malloc" },
    { "Reallocarray", [] { void* memory = reallocarray (nullptr, 4, 16); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "reallocarray" },
    { "PosixMemalign", [] { void* memory = nullptr; if (posix_memalign (&memory, 64, 64) == 0) escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "posix_memalign" },
    { "AlignedAlloc", [] { void* memory = aligned_alloc (64, 128); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "aligned_alloc" },
    { "Memalign", [] { void* memory = memalign (64, 128); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "memalign" },
    { "Valloc", [] { void* memory = valloc (64); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "valloc" },
    { "Pvalloc", [] { void* memory = pvalloc (64); escape (memory); std::free (memory); },
      { .allocations = 1, .frees = 1 }, "pvalloc" },
    { "StrdupInsideTheCLibrary", [] { char* copy = strdup ("reverb"); escape (copy); std::free (copy); },
      { .allocations = 1, .frees = 1 }, "malloc" },

    // Blocking locks.
    { "StdMutexLock", [] { std::lock_guard lock (plainMutex); },
      { .locks = 1 }, "pthread_mutex_lock" },
    { "TimedMutexTryLockFor", [] { if (timedMutex.try_lock_for (std::chrono::milliseconds (1))) timedMutex.unlock(); },
      { .locks = 1 }, "pthread_mutex_clocklock" },
    { "PthreadMutexTimedlock", [] { auto deadline = pastDeadline (CLOCK_REALTIME); if (pthread_mutex_timedlock (&rawMutex, &deadline) == 0) pthread_mutex_unlock (&rawMutex); },
      { .locks = 1 }, "pthread_mutex_timedlock" },
    { "SharedMutexLockShared", [] { std::shared_lock lock (sharedMutex); },
      { .locks = 1 }, "pthread_rwlock_rdlock" },
    { "SharedMutexLock", [] { std::unique_lock lock (sharedMutex); },
      { .locks = 1 }, "pthread_rwlock_wrlock" },
    { "RwlockTimedrdlock", [] { auto deadline = pastDeadline (CLOCK_REALTIME); if (pthread_rwlock_timedrdlock (&rwlock, &deadline) == 0) pthread_rwlock_unlock (&rwlock); },
      { .locks = 1 }, "pthread_rwlock_timedrdlock" },
    { "RwlockTimedwrlock", [] { auto deadline = pastDeadline (CLOCK_REALTIME); if (pthread_rwlock_timedwrlock (&rwlock, &deadline) == 0) pthread_rwlock_unlock (&rwlock); },
      { .locks = 1 }, "pthread_rwlock_timedwrlock" },
    { "RwlockClockrdlock", [] { auto deadline = pastDeadline (CLOCK_MONOTONIC); if (pthread_rwlock_clockrdlock (&rwlock, CLOCK_MONOTONIC, &deadline) == 0) pthread_rwlock_unlock (&rwlock); },
      { .locks = 1 }, "pthread_rwlock_clockrdlock" },
    { "RwlockClockwrlock", [] { auto deadline = pastDeadline (CLOCK_MONOTONIC); if (pthread_rwlock_clockwrlock (&rwlock, CLOCK_MONOTONIC, &deadline) == 0) pthread_rwlock_unlock (&rwlock); },
      { .locks = 1 }, "pthread_rwlock_clockwrlock" },

    // Waits. Deadlines lie in the past and semaphores are posted first, so nothing blocks.
    { "ConditionVariableWaitUntil", [] { std::unique_lock lock (plainMutex); condition.wait_until (lock, std::chrono::steady_clock::now() - std::chrono::seconds (1)); },
      { .locks = 1, .waits = 1 }, "pthread_mutex_lock" },
    { "PthreadCondTimedwait", [] { pthread_mutex_lock (&rawMutex); auto deadline = pastDeadline (CLOCK_REALTIME); pthread_cond_timedwait (&rawCondition, &rawMutex, &deadline); pthread_mutex_unlock (&rawMutex); },
      { .locks = 1, .waits = 1 }, "pthread_mutex_lock" },
    { "SemWait", [] { sem_post (&semaphore); sem_wait (&semaphore); },
      { .waits = 1 }, "sem_wait" },
    { "SemTimedwait", [] { sem_post (&semaphore); auto deadline = pastDeadline (CLOCK_REALTIME); sem_timedwait (&semaphore, &deadline); },
      { .waits = 1 }, "sem_timedwait" },
    { "SemClockwait", [] { sem_post (&semaphore); auto deadline = pastDeadline (CLOCK_MONOTONIC); sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline); },
      { .waits = 1 }, "sem_clockwait" },
    { "PollWithTimeout", [] { poll (nullptr, 0, 1); },
      { .waits = 1 }, "poll" },
    { "PpollWithTimeout", [] { timespec timeout { 0, 1000 }; ppoll (nullptr, 0, &timeout, nullptr); },
      { .waits = 1 }, "ppoll" },
    { "SelectWithTimeout", [] { timeval timeout { 0, 1 }; select (0, nullptr, nullptr, nullptr, &timeout); },
      { .waits = 1 }, "select" },
    { "PselectWithTimeout", [] { timespec timeout { 0, 1000 }; pselect (0, nullptr, nullptr, nullptr, &timeout, nullptr); },
      { .waits = 1 }, "pselect" },

    // Sleeps.
    { "ThisThreadSleepFor", [] { std::this_thread::sleep_for (std::chrono::microseconds (1)); },
      { .sleeps = 1 }, "nanosleep" },
    { "ClockNanosleep", [] { timespec duration { 0, 1000 }; clock_nanosleep (CLOCK_MONOTONIC, 0, &duration, nullptr); },
      { .sleeps = 1 }, "clock_nanosleep" },
    { "Usleep", [] { usleep (1); },
      { .sleeps = 1 }, "usleep" },
    { "Sleep", [] { sleep (0); },
      { .sleeps = 1 }, "sleep" },
    { "ThisThreadYield", [] { std::this_thread::yield(); },
      { .sleeps = 1 }, "sched_yield" },

    // What the audio thread may do.
    { "MutexTryLock", [] { if (plainMutex.try_lock()) plainMutex.unlock(); },
      {}, nullptr },
    { "RwlockTryLocks", [] { if (pthread_rwlock_tryrdlock (&rwlock) == 0) pthread_rwlock_unlock (&rwlock);
                             // Each try-lock is unlocked before the next, so the write try-lock
                             // finds the rwlock free. Neither try-lock may count.
                             if (pthread_rwlock_trywrlock (&rwlock) == 0) pthread_rwlock_unlock (&rwlock); },
      {}, nullptr },
    { "SpinLock", [] { pthread_spin_lock (&spinLock); pthread_spin_unlock (&spinLock); },
      {}, nullptr },
    { "FreeOfNull", [] { std::free (nullptr); },
      {}, nullptr },
    { "PollAndSelectWithZeroTimeout", [] { poll (nullptr, 0, 0); timeval timeout { 0, 0 }; select (0, nullptr, nullptr, nullptr, &timeout); },
      {}, nullptr },
    { "AtomicsAndNotify", [] { static std::atomic<int> counter; counter.fetch_add (1); condition.notify_all(); sem_post (&semaphore); sem_trywait (&semaphore); },
      {}, nullptr },
};

//==============================================================================
class RealtimeGuardTest : public ::testing::Test
{
protected:
    // Runs before the suite's first test. The semaphore starts at zero, so each semaphore case
    // posts before it waits and never blocks.
    static void SetUpTestSuite()
    {
        pthread_spin_init (&spinLock, PTHREAD_PROCESS_PRIVATE);
        sem_init (&semaphore, 0, 0);
    }

    // RFENZO_RTGUARD_ENABLED comes from the build. Without hooks, every count would be zero and
    // the table could not pass, so the fixture's tests are skipped.
    void SetUp() override
    {
        if (! RFENZO_RTGUARD_ENABLED)
            GTEST_SKIP() << "built with RFENZO_RTGUARD=OFF";

        // Fails here rather than letting every case report zero counts: hooks compiled in but
        // never reached would otherwise look like a broken table.
        ASSERT_TRUE (RealtimeGuard::isActive()) << "the hooks are built in, but the process does not call them";
    }
};

class GuardedCallTest : public RealtimeGuardTest,
                        public ::testing::WithParamInterface<GuardedCallCase>
{
};

TEST_P (GuardedCallTest, IsCountedByKindAndNamesTheFirstCall)
{
    const auto& guardedCase = GetParam();

    // First use may set things up (lazy binding, locale, arenas); only the steady state matters.
    guardedCase.run();

    // Armed only after the warm-up run, so one-time setup costs stay out of the counts. It is
    // disarmed before any assertion, because assertions and describe() allocate.
    RealtimeGuard guard;
    guardedCase.run();
    guard.disarm();

    // Exact equality: any extra hidden call the case makes, such as a second allocation, fails
    // here and is printed by describe().
    EXPECT_EQ (guard.counts(), guardedCase.expected) << guard.describe();

    // Rows with a null firstCall are the calls an audio thread may make. They must leave the guard
    // empty, and describe() must report that.
    if (guardedCase.firstCall == nullptr)
    {
        EXPECT_FALSE (guard.hasViolation());
        EXPECT_EQ (guard.describe(), "no violations");
    }
    else
    {
        ASSERT_TRUE (guard.hasViolation());
        EXPECT_STREQ (guard.firstViolation().call, guardedCase.firstCall);
        // caller is the return address into the code that made the call, so it is non-null
        // whenever a violation was recorded.
        EXPECT_NE (guard.firstViolation().caller, nullptr);
        EXPECT_NE (guard.describe().find (std::string ("in ") + guardedCase.firstCall + " called from"), std::string::npos)
            << guard.describe();
    }
}

// Names each instantiated test after its row, for example Calls/GuardedCallTest.Usleep.
INSTANTIATE_TEST_SUITE_P (Calls, GuardedCallTest, ::testing::ValuesIn (guardedCalls),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (RealtimeGuardTest, CountsOnlyTheArmingThreadWhileArmed)
{
    // Both threads hand off by spinning on atomics, because atomic loads reach no intercepted
    // call; a condition wait would itself count on the arming thread.
    std::atomic<bool> armed { false }, workerDone { false };

    std::thread worker ([&]
    {
        while (! armed.load())
            ;

        // The worker allocates, frees, locks and sleeps while the guard is armed; none of this may
        // count, because the guard counts only its own thread.
        void* memory = std::malloc (64);
        escape (memory);
        std::free (memory);
        std::lock_guard lock (plainMutex);
        std::this_thread::sleep_for (std::chrono::microseconds (1));
        workerDone = true;
    });

    RealtimeGuard guard;
    armed = true;

    while (! workerDone.load())
        ;

    guard.disarm();

    // This malloc comes after disarm, so it checks that a disarmed guard stops counting.
    void* memory = std::malloc (64);
    escape (memory);
    std::free (memory);

    EXPECT_EQ (guard.counts(), Counts {}) << guard.describe();
    // The join comes after the assertion and the disarm: pthread_join would count as a wait on
    // this thread.
    worker.join();
}

TEST_F (RealtimeGuardTest, SeesCallsMadeInsideTheStandardLibrary)
{
    // std::condition_variable::wait and std::thread::join live in libstdc++, which reaches
    // pthread_cond_wait and pthread_join only if the executable exports the hooks.
    std::mutex mutex;
    std::condition_variable ready;
    bool notified = false;
    std::atomic<bool> waiting { false };

    std::thread notifier ([&]
    {
        while (! waiting.load())
            ;

        std::lock_guard lock (mutex);
        notified = true;
        ready.notify_one();
    });

    // Armed after the notifier thread exists, since creating a thread allocates.
    RealtimeGuard guard;

    {
        // The only lock this thread takes through pthread_mutex_lock; the notifier's lock happens
        // on another thread and is not counted.
        std::unique_lock lock (mutex);
        waiting = true;
        // Setting waiting while holding the mutex means the notifier can lock and notify only
        // after this thread has entered the wait, so notified is still false on the first check.
        ready.wait (lock, [&] { return notified; });
    }

    notifier.join();
    guard.disarm();

    EXPECT_EQ (guard.locks(), 1u) << guard.describe();
    // At least two: one condition wait and one pthread_join. The wait may repeat after a spurious
    // wakeup, hence EXPECT_GE rather than equality.
    EXPECT_GE (guard.waits(), 2u) << "a condition wait and a join: " << guard.describe();
    EXPECT_STREQ (guard.firstViolation().call, "pthread_mutex_lock");
}

TEST_F (RealtimeGuardTest, NestedGuardsCountTheirOwnSpansAndSuspendHidesCalls)
{
    const auto allocateAndFree = []
    {
        void* memory = std::malloc (32);
        escape (memory);
        std::free (memory);
    };

    // The outer guard should end with the first allocate-and-free (1 and 1) plus the inner span's
    // lock (1). The suspended allocation is hidden, and the yield happens after the outer guard is
    // disarmed.
    RealtimeGuard outer;
    allocateAndFree();

    Counts innerCounts;
    RealtimeGuard::Violation innerFirst;

    {
        RealtimeGuard inner;
        std::lock_guard lock (plainMutex);
        // Copied while the inner guard is still armed and the lock is held; copying Counts and
        // Violation allocates nothing.
        innerCounts = inner.counts();
        innerFirst = inner.firstViolation();
    }

    {
        RealtimeGuard::Suspend suspend;
        allocateAndFree();
        // A Suspend hides the allocations made by this assertion from every guard of the thread.
        EXPECT_TRUE (outer.isArmed()) << "assertions are fine inside a suspension";
    }

    // Disarming the outer guard first leaves the inner one counting.
    RealtimeGuard lastInner;
    outer.disarm();
    // Counted as a sleep, and only by lastInner, because outer is already disarmed.
    std::this_thread::yield();
    lastInner.disarm();

    EXPECT_EQ (innerCounts, (Counts { .locks = 1 }));
    EXPECT_STREQ (innerFirst.call, "pthread_mutex_lock");
    EXPECT_EQ (outer.counts(), (Counts { .allocations = 1, .frees = 1, .locks = 1 })) << outer.describe();
    EXPECT_STREQ (outer.firstViolation().call, "malloc");
    EXPECT_EQ (lastInner.counts(), (Counts { .sleeps = 1 })) << lastInner.describe();
}

TEST_F (RealtimeGuardTest, RefusesToBeDisarmedByAnotherThread)
{
    // The arming thread would otherwise keep a dangling guard in its list.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The guard is disarmed from a second thread; the child must die with this message instead of
    // returning.
    EXPECT_DEATH ({
                      disableCoreFiles();
                      RealtimeGuard guard;
                      std::thread other ([&] { guard.disarm(); });
                      other.join();
                  },
                  "disarmed on a thread that did not arm it");
}

//==============================================================================
struct TrapCase
{
    // One trap scenario: the guard's mode, whether RFENZO_RTGUARD_TRAP=1 is set before arming, the
    // calls to make, and whether SIGTRAP is expected.
    const char* name;
    RealtimeGuard::Mode mode;
    bool trapFromEnvironment;
    void (*run)();
    bool expectTrap;
};

void PrintTo (const TrapCase& trapCase, std::ostream* stream)  { *stream << trapCase.name; }

class TrapTest : public RealtimeGuardTest,
                 public ::testing::WithParamInterface<TrapCase>
{
};

// Runs in the death test's child: the guard either raises SIGTRAP or the child exits with 0.
[[noreturn]] void runTrapCase (const TrapCase& trapCase)
{
    disableCoreFiles();

    // The environment is set or cleared before the guard is built, because the header says the
    // variable is read when a guard is armed. Clearing it keeps a value inherited from the parent
    // out of the count-mode cases.
    if (trapCase.trapFromEnvironment)
        setenv ("RFENZO_RTGUARD_TRAP", "1", 1);
    else
        unsetenv ("RFENZO_RTGUARD_TRAP");

    {
        RealtimeGuard guard (trapCase.mode);
        trapCase.run();
    }

    // _Exit ends the child with code 0 at once. If the statement returned normally, GoogleTest
    // would report the death test as failed instead of checking the exit code.
    std::_Exit (0);
}

TEST_P (TrapTest, RaisesSigtrapAtTheOffendingCallOnlyWhenAsked)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto& trapCase = GetParam();

    // The two no-trap rows show that a suspended allocation and a try-lock never trap, and that
    // count mode without the environment variable counts the allocation but lets the child exit
    // normally.
    if (trapCase.expectTrap)
        EXPECT_EXIT (runTrapCase (trapCase), ::testing::KilledBySignal (SIGTRAP), "");
    else
        EXPECT_EXIT (runTrapCase (trapCase), ::testing::ExitedWithCode (0), "");
}

const TrapCase trapCases[] {
    { "TrapModeOnAllocation", RealtimeGuard::Mode::trap, false,
      [] { void* memory = std::malloc (8); escape (memory); std::free (memory); }, true },
    { "EnvironmentOnLock", RealtimeGuard::Mode::count, true,
      [] { std::lock_guard lock (plainMutex); }, true },
    { "TrapModeSuspendedAndTryLock", RealtimeGuard::Mode::trap, false,
      [] { { RealtimeGuard::Suspend suspend; void* memory = std::malloc (8); escape (memory); std::free (memory); }
           if (plainMutex.try_lock()) plainMutex.unlock(); }, false },
    { "CountModeOnAllocation", RealtimeGuard::Mode::count, false,
      [] { void* memory = std::malloc (8); escape (memory); std::free (memory); }, false },
};

INSTANTIATE_TEST_SUITE_P (Modes, TrapTest, ::testing::ValuesIn (trapCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (RealtimeGuardTest, ForwardedCallsKeepTheirResults)
{
    // Runs without a guard: it checks that the interposed forwarders pass the C library's results,
    // contents and error codes through unchanged.
    auto* zeroed = static_cast<unsigned char*> (std::calloc (64, 1));
    ASSERT_NE (zeroed, nullptr);
    EXPECT_EQ (std::count (zeroed, zeroed + 64, 0), 64);

    std::memset (zeroed, 0x5a, 64);
    auto* grown = static_cast<unsigned char*> (std::realloc (zeroed, 1 << 16));
    ASSERT_NE (grown, nullptr);
    EXPECT_EQ (std::count (grown, grown + 64, 0x5a), 64) << "realloc keeps the contents";
    std::free (grown);

    // SIZE_MAX / 2 times 4 overflows size_t, so reallocarray must refuse with ENOMEM instead of
    // allocating a wrapped, small size.
    volatile std::size_t hugeCount = SIZE_MAX / 2;   // opaque, so the compiler cannot see the overflow
    errno = 0;
    EXPECT_EQ (reallocarray (nullptr, hugeCount, 4), nullptr);
    EXPECT_EQ (errno, ENOMEM) << "a size that overflows is refused";

    // Zero and 24 are not powers of two, and 4 is smaller than a pointer on 64-bit targets, so
    // each must give EINVAL and leave the output pointer untouched.
    for (const std::size_t badAlignment : { std::size_t { 0 }, std::size_t { 4 }, std::size_t { 24 } })
    {
        void* memory = nullptr;
        EXPECT_EQ (posix_memalign (&memory, badAlignment, 16), EINVAL) << "alignment " << badAlignment;
        EXPECT_EQ (memory, nullptr);
    }

    void* aligned = nullptr;
    ASSERT_EQ (posix_memalign (&aligned, 256, 100), 0);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (aligned) % 256, 0u);
    std::free (aligned);

    const auto pageSize = static_cast<std::uintptr_t> (sysconf (_SC_PAGESIZE));
    void* pageAligned = valloc (10);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (pageAligned) % pageSize, 0u);
    std::free (pageAligned);

    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock (mutex);
    // A condition variable that is never notified: the timed wait must come back as a timeout.
    EXPECT_EQ (never.wait_for (lock, std::chrono::milliseconds (1)), std::cv_status::timeout);
}

// A plain TEST without the fixture, so it also runs in builds without hooks, where the fixture's
// SetUp would skip it.
TEST (RealtimeGuardBuild, IsActiveExactlyWhenBuiltIn)
{
    EXPECT_EQ (RealtimeGuard::isActive(), RFENZO_RTGUARD_ENABLED != 0);

    if (! RFENZO_RTGUARD_ENABLED)
    {
        RealtimeGuard guard;
        void* memory = std::malloc (8);
        escape (memory);
        std::free (memory);
        guard.disarm();
        EXPECT_EQ (guard.counts(), Counts {}) << "a guard built without hooks stays silent";
    }
}

} // namespace
} // namespace rfenzo::test
