/*
 * Lets tests observe and steer threads as the Linux scheduler sees them, through /proc/self/task,
 * sched_* calls and raw system calls: finding the kernel id of a thread a call starts, reading or
 * setting real-time priority and processor affinity, and reading a thread's run state and CPU
 * time. The state and CPU-time readers drive the waits in waitUntilThreadSleeps and letThreadRun,
 * and the watcher thread of RealTimeStallBreaker, which compares a progress count with CPU time
 * every 20 ms. ThreadSlower shares one process-wide sleep length with a SIGUSR2 handler installed
 * once per process. ScopedRealTimeRights changes RLIMIT_RTPRIO for its lifetime.
 */
#include "tests/convolution/ThreadScheduling.h"
#include "tests/support/Eventually.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace rfenzo::test
{
namespace
{
constexpr int slowDownSignal = SIGUSR2;
constexpr int capSysNice = 23;
// Written by a ThreadSlower's sender just before each signal and read by the handler when it runs,
// so the handler sleeps for whatever value is current then; every ThreadSlower in the process
// shares it.
std::atomic<long> slowDownNanoseconds { 0 };

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> threads;

    if (auto* directory = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (directory))
            if (entry->d_name[0] != '.')
                threads.insert ((pid_t) std::stol (entry->d_name));

        closedir (directory);
    }

    return threads;
}

extern "C" void sleepInHandler (int)
{
    // The system call itself: the test's allocation and sleep guard wraps the library's functions.
    const timespec pause { 0, slowDownNanoseconds.load (std::memory_order_relaxed) };
    // Sleeps the interrupted thread itself, wherever it was; a draw of 150 microseconds arrives
    // here as 150000 nanoseconds.
    syscall (SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &pause, nullptr);
}

void installSlowDownHandler()
{
    // Installed for good: a signal still on its way when a slower stops must not end the process.
    static const bool installed = []
    {
        struct sigaction action {};
        action.sa_handler = sleepInHandler;
        // SA_RESTART makes restartable system calls the interrupted thread was in resume after the
        // handler rather than fail with EINTR.
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        // The static local runs this once per process; a failed sigaction is neither retried nor
        // reported.
        return sigaction (slowDownSignal, &action, nullptr) == 0;
    }();
    (void) installed;
}

// Version 3 capget fills two words for the calling thread; the first holds capabilities 0 to 31,
// which is why the nice bit is read and cleared in data[0].
bool capabilities (__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    return syscall (SYS_capget, &header, data) == 0;
}
} // namespace

pid_t startAndFindThread (const std::function<bool()>& start)
{
    // A sanitizer starts a thread of its own along with the first one the process makes: make that
    // happen before looking.
    std::thread ([] {}).join();
    const auto before = threadsOfThisProcess();

    if (! start())
        return 0;

    std::vector<pid_t> added;

    for (const auto thread : threadsOfThisProcess())
        if (before.count (thread) == 0)
            added.push_back (thread);

    // Zero when no new thread, or more than one, appears; a thread start made that has already
    // exited before the second listing is not seen.
    return added.size() == 1 ? added.front() : 0;
}

int realTimePriorityOf (pid_t thread)
{
    const auto policy = sched_getscheduler (thread);

    if (policy < 0)
        return -1;

    // The policy can carry the SCHED_RESET_ON_FORK flag; without masking it, a reset-on-fork FIFO
    // thread would read as normal scheduling and give 0.
    const auto base = policy & ~SCHED_RESET_ON_FORK;

    if (base != SCHED_FIFO && base != SCHED_RR)
        return 0;

    sched_param parameters {};
    return sched_getparam (thread, &parameters) == 0 ? parameters.sched_priority : -1;
}

bool runOnThreadAtPriority (int priority, const std::function<void()>& work, int cpu)
{
    bool ran = false;

    std::thread ([&]
    {
        // Pinned before the priority is raised, thread 0 meaning this new thread; a failed pin or
        // a refused SCHED_FIFO priority returns with ran still false and work never run.
        if (cpu >= 0 && ! pinThreadToCpu (0, cpu))
            return;

        if (priority > 0)
        {
            sched_param parameters {};
            parameters.sched_priority = priority;

            if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) != 0)
                return;
        }

        work();
        ran = true;
    }).join();

    return ran;
}

namespace
{
/** The thread's state letter (R, S, D, ...); 0 when it cannot be read. */
char stateOfThread (pid_t thread)
{
    // The state follows the name, which is in parentheses and may hold anything.
    const auto path = "/proc/self/task/" + std::to_string (thread) + "/stat";
    char stat[512] {};
    const auto file = open (path.c_str(), O_RDONLY);

    if (file < 0)
        return 0;

    const auto length = read (file, stat, sizeof (stat) - 1);
    close (file);
    // strrchr takes the last ')', so a name that itself holds ')' cannot mislead; the state letter
    // sits two characters on, after the space. An empty or failed read gives 0.
    const auto* nameEnd = length > 0 ? std::strrchr (stat, ')') : nullptr;
    return nameEnd == nullptr || nameEnd[1] == 0 ? 0 : nameEnd[2];
}
} // namespace

bool waitUntilThreadSleeps (pid_t thread)
{
    const auto giveUp = std::chrono::steady_clock::now() + hangLimit;

    while (std::chrono::steady_clock::now() < giveUp)
    {
        const auto state = stateOfThread (thread);

        if (state == 0)
            return false;

        if (state == 'S')
            return true;

        std::this_thread::yield();
    }

    return false;
}

bool letThreadRun (pid_t thread, std::chrono::microseconds cpuTime)
{
    const auto start = cpuSecondsOfThread (thread);
    const auto wanted = std::chrono::duration<double> (cpuTime).count();
    const auto giveUp = std::chrono::steady_clock::now() + hangLimit;

    if (start < 0.0)
        return false;

    while (std::chrono::steady_clock::now() < giveUp)
    {
        std::this_thread::sleep_for (std::chrono::microseconds (20));
        const auto used = cpuSecondsOfThread (thread) - start;

        // Done when the added CPU time reaches the wish, e.g. 0.0005 s for 500 microseconds, or
        // once the thread has run at all and sleeps again; a later failed clock read makes used
        // negative, so the loop runs on until hangLimit.
        if (used >= wanted || (used > 0.0 && stateOfThread (thread) == 'S'))
            return true;
    }

    return false;
}

namespace
{
int firstAllowedCpuFrom (int start, int step)
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);

    if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return -1;

    // Walks from start by step while inside 0 to CPU_SETSIZE - 1, down from the top for
    // lastAllowedCpu and up from 0 for firstAllowedCpu; -1 when no allowed processor is met.
    for (int cpu = start; cpu >= 0 && cpu < CPU_SETSIZE; cpu += step)
        if (CPU_ISSET (cpu, &allowed))
            return cpu;

    return -1;
}
} // namespace

int lastAllowedCpu()
{
    return firstAllowedCpuFrom (CPU_SETSIZE - 1, -1);
}

int firstAllowedCpu()
{
    return firstAllowedCpuFrom (0, 1);
}

bool pinThreadToCpu (pid_t thread, int cpu)
{
    cpu_set_t only;
    CPU_ZERO (&only);
    CPU_SET (cpu, &only);
    return sched_setaffinity (thread, sizeof (only), &only) == 0;
}

double cpuSecondsOfThisThread()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

double cpuSecondsOfThread (pid_t thread)
{
    // The kernel's clock id for one thread's CPU time (as pthread_getcpuclockid makes it): the
    // inverted thread id, per thread, scheduler-accounted time.
    const auto clock = (clockid_t) ((~(unsigned) thread << 3) | 4u | 2u);
    timespec used {};

    if (clock_gettime (clock, &used) != 0)
        return -1.0;

    return (double) used.tv_sec + 1.0e-9 * (double) used.tv_nsec;
}

//==============================================================================
RealTimeStallBreaker::RealTimeStallBreaker (pid_t thread, const std::atomic<std::uint64_t>& progress,
                                            std::chrono::milliseconds limit, int priority, pid_t helper)
{
    // progress is captured by reference, so the caller's counter must outlive this breaker.
    watcher = std::thread ([this, thread, &progress, limit, priority, helper]
    {
        sched_param parameters {};
        parameters.sched_priority = priority;
        pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters);

        const auto limitSeconds = std::chrono::duration<double> (limit).count();
        const auto helperUsed = [helper] { return helper > 0 ? cpuSecondsOfThread (helper) : 0.0; };
        auto seen = progress.load();
        auto usedWhenMoved = cpuSecondsOfThread (thread);
        auto lastUsed = usedWhenMoved, lastHelperUsed = helperUsed();
        auto lastActive = std::chrono::steady_clock::now();

        while (! stopping.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            const auto now = std::chrono::steady_clock::now();
            const auto used = cpuSecondsOfThread (thread), helperNow = helperUsed();
            const auto current = progress.load();

            // Any change in the count or in either thread's CPU time counts as activity;
            // otherwise, with a helper, the time since the last activity can raise longestIdle.
            // Only this thread writes longestIdle, so its load, max and store meet no other
            // writer.
            if (current != seen || used != lastUsed || helperNow != lastHelperUsed)
                lastActive = now;
            else if (helper > 0)
                longestIdle.store (std::max (longestIdle.load(),
                                             (std::int64_t) std::chrono::duration_cast<std::chrono::milliseconds> (now - lastActive).count()));

            lastUsed = used;
            lastHelperUsed = helperNow;

            // usedWhenMoved restarts at each count change, so the limit applies to CPU time burned
            // since progress was last seen: with a 200 ms limit, 0.25 s used without the count
            // moving triggers the demotion.
            if (current != seen)
            {
                seen = current;
                usedWhenMoved = used;
            }
            else if (used - usedWhenMoved > limitSeconds && ! broken.load())
            {
                const sched_param normal {};
                // broken records success, so a refused change is tried again on the next pass and
                // a successful one is not repeated.
                broken = sched_setscheduler (thread, SCHED_OTHER, &normal) == 0;
            }
        }
    });
}

RealTimeStallBreaker::~RealTimeStallBreaker()
{
    stopping.store (true);
    watcher.join();
}

//==============================================================================
ThreadSlower::ThreadSlower (pid_t thread, std::uint64_t seed)
{
    installSlowDownHandler();

    sender = std::thread ([this, thread, seed]
    {
        std::mt19937_64 random (seed);
        std::uniform_int_distribution<long> microseconds (0, 300);

        while (! stopping.load())
        {
            // Draws the sleep first (0 to 300 microseconds, stored as nanoseconds), then signals;
            // a later draw can replace it before a delayed handler reads it.
            slowDownNanoseconds.store (1000 * microseconds (random));

            // tgkill aims at that one thread of this process; only accepted sends are counted, so
            // a thread that has exited adds none.
            if (syscall (SYS_tgkill, getpid(), thread, slowDownSignal) == 0)
                sent.fetch_add (1);

            std::this_thread::sleep_for (std::chrono::microseconds (microseconds (random)));
        }
    });

    // Once the first interruption is on its way, however long a busy machine takes to run the sender.
    eventually ([this] { return sent.load() > 0 || stopping.load(); });
}

ThreadSlower::~ThreadSlower()
{
    stop();
}

std::uint64_t ThreadSlower::stop()
{
    // stop can run twice, explicitly and then from the destructor; the joinable check makes the
    // second call only read the count.
    stopping.store (true);

    if (sender.joinable())
        sender.join();

    return sent.load();
}

//==============================================================================
ScopedRealTimeRights::ScopedRealTimeRights (bool shouldBePrivileged, rlim_t limit)
    : privileged (shouldBePrivileged)
{
    __user_cap_data_struct data[2] {};

    // Needs capget to succeed, the nice capability in the calling thread's effective set and the
    // current limit readable; failing any, available stays false and the destructor changes
    // nothing.
    if (! capabilities (data) || (data[0].effective & (1u << capSysNice)) == 0 || getrlimit (RLIMIT_RTPRIO, &saved) != 0)
        return;

    auto changed = saved;
    changed.rlim_cur = limit;
    // The hard limit is raised only when needed so the soft limit fits under it: a saved hard
    // limit of 0 and a limit of 50 give 50 and 50.
    changed.rlim_max = std::max (saved.rlim_max, limit);
    available = setrlimit (RLIMIT_RTPRIO, &changed) == 0;
}

ScopedRealTimeRights::~ScopedRealTimeRights()
{
    if (available)
        setrlimit (RLIMIT_RTPRIO, &saved);
}

void ScopedRealTimeRights::runWithRights (const std::function<void()>& work) const
{
    std::thread ([&]
    {
        // Capabilities belong to a thread: dropping it here leaves every other thread alone.
        __user_cap_data_struct data[2] {};

        // Only the effective bit is cleared; a failed capget or capset lets work run with the
        // rights unchanged.
        if (! privileged && capabilities (data))
        {
            data[0].effective &= ~(1u << capSysNice);
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            syscall (SYS_capset, &header, data);
        }

        work();
    }).join();
}

} // namespace rfenzo::test
