#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

/** Threads seen from outside, as the system schedules them: finding one, reading its real-time
    priority, slowing it down at random moments, and the rights a thread has to run in real time. */
namespace rfenzo::test
{

/** Calls start and returns the system id of the one thread it started; 0 when start fails or it
    did not start exactly one. */
pid_t startAndFindThread (const std::function<bool()>& start);

/** The SCHED_FIFO or SCHED_RR priority the thread runs at; 0 for normal scheduling, -1 when it
    cannot be read. */
int realTimePriorityOf (pid_t thread);

/** Runs work on a new thread at SCHED_FIFO priority (0: normal scheduling) and waits for it; false
    when the priority cannot be set. With a cpu (not -1), the thread runs on that processor only. */
bool runOnThreadAtPriority (int priority, const std::function<void()>& work, int cpu = -1);

/** Waits (yielding, safety net only) until the thread sleeps (state S), as a worker does once it
    has nothing left to compute; false when it did not within the safety net or cannot be read. */
bool waitUntilThreadSleeps (pid_t thread);

/** Sleeps in short steps until the thread has used that much more CPU time, or has run and gone to
    sleep again (it had less to do): a pause that lets a thread on the caller's core that far into
    its work however much else the machine runs there. False when neither happened within the
    safety net or the thread cannot be read. */
bool letThreadRun (pid_t thread, std::chrono::microseconds cpuTime);

/** The highest- and lowest-numbered processors this process may run on; -1 when they cannot be read. */
int lastAllowedCpu();
int firstAllowedCpu();

/** Lets the thread (0: the calling one) run on that processor only; false when it may not. */
bool pinThreadToCpu (pid_t thread, int cpu);

/** CPU time the calling thread has used, in seconds. */
double cpuSecondsOfThisThread();

/** CPU time a thread of this process has used, in seconds; -1 when it cannot be read. */
double cpuSecondsOfThread (pid_t thread);

/** While it lives, watches a real-time thread's progress (a count it raises): once the thread has
    used the limit in CPU time without the count moving, it moves the thread to normal scheduling,
    as the kernel's real-time throttling would where it is on, so that a thread that spins waiting
    for one it keeps from running cannot hang a test. A thread that sleeps while it waits uses no
    CPU time, however long the machine takes to run what it waits for. Its own thread runs at the
    SCHED_FIFO priority given, where it may, so that it runs beside that thread on a single core too.

    Given the thread it waits for (helper), it also measures the longest time the count stood still
    while neither thread used any CPU time: a wait that nothing was working to end. A busy machine
    delays a thread that can run by tens of milliseconds (as real-time throttling pauses one), it
    does not stop it; only a wait that outlasts what it waits for (a lost wake-up, a sleep far too
    long) leaves both idle for long. Looked at every 20 ms. */
class RealTimeStallBreaker
{
public:
    RealTimeStallBreaker (pid_t thread, const std::atomic<std::uint64_t>& progress, std::chrono::milliseconds limit,
                          int priority, pid_t helper = 0);
    ~RealTimeStallBreaker();

    /** Whether it had to lower the thread. */
    bool hasBroken() const noexcept   { return broken.load(); }

    /** The longest the count stood still with neither thread running, so far. */
    std::chrono::milliseconds longestIdleStall() const noexcept   { return std::chrono::milliseconds (longestIdle.load()); }

private:
    std::atomic<bool> stopping { false }, broken { false };
    std::atomic<std::int64_t> longestIdle { 0 };   // milliseconds
    std::thread watcher;
};

/** While it lives, interrupts a thread at random moments (up to 300 µs apart) with a signal whose
    handler sleeps for a random time of up to 300 µs there, wherever the thread was, as a busy machine
    would hold it up. Made, it has sent its first interruption. */
class ThreadSlower
{
public:
    ThreadSlower (pid_t thread, std::uint64_t seed);
    ~ThreadSlower();

    /** Stops the interruptions; returns how many there were. */
    std::uint64_t stop();

private:
    std::atomic<bool> stopping { false };
    std::atomic<std::uint64_t> sent { 0 };
    std::thread sender;
};

/** For as long as it lives, the process's RLIMIT_RTPRIO is the limit given; threads run through
    runWithRights lack the privilege to exceed it (CAP_SYS_NICE) unless privileged is set. Only
    available where the tests run with that privilege (as root) and may set that limit. */
class ScopedRealTimeRights
{
public:
    ScopedRealTimeRights (bool privileged, rlim_t limit);
    ~ScopedRealTimeRights();

    bool isAvailable() const noexcept   { return available; }

    /** Runs work on a new thread with the rights of this scope (threads it starts inherit them). */
    void runWithRights (const std::function<void()>& work) const;

private:
    bool available = false, privileged = false;
    rlimit saved {};
};

} // namespace rfenzo::test
