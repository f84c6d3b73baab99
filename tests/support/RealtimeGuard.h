#pragma once

#include <cstdint>
#include <string>

namespace rfenzo::test
{
/** Catches what an audio thread must never do: allocate, free, block on a lock, wait or sleep.

    While a guard is armed, the thread that created it has its calls to the allocator family
    (malloc, free, calloc, realloc, reallocarray, posix_memalign, aligned_alloc, memalign, valloc,
    pvalloc, and so every operator new and delete), to blocking locks (pthread mutex lock, timed
    and clock lock, rwlock read and write locks), to waits (condition waits, semaphore waits,
    pthread_join, poll/ppoll/select/pselect with a timeout other than zero) and to sleeps
    (nanosleep, clock_nanosleep, usleep, sleep, sched_yield) counted per kind. The guard library
    defines these functions in the test executable and forwards each to the C library, so calls
    made inside shared libraries (libc, libstdc++) are seen as well.

    Not counted: try-locks (pthread_mutex_trylock, rwlock try-locks, pthread_spin_lock and spin
    locks built on atomics), unlocks, free (nullptr), polls and selects with a zero timeout,
    atomic waits (they reach the kernel without a library call), and every call from any other
    thread. sched_yield counts as a sleep: it gives the processor away, and the only reason to
    call it is to spin on a lock the audio thread should only have tried.

    @code
    {
        RealtimeGuard guard;
        processor.processBlock (buffer, midi);
        guard.disarm();
        EXPECT_EQ (guard.violations(), 0u) << guard.describe();
    }
    @endcode

    GoogleTest assertions allocate: put them after disarm() (or after the guard's scope, with the
    counts copied out), or inside a Suspend scope.

    Guards nest: each counts what its own armed span saw, so an outer guard also sees what an
    inner one counted. Mode::trap, or RFENZO_RTGUARD_TRAP=1 in the environment when a guard is
    armed, raises SIGTRAP at the offending call so a debugger stops on its stack.

    Threading: a guard belongs to the thread that created it. Arm, disarm, query and destroy it
    on that thread only (or query it after that thread has been joined).

    Built with the CMake option RFENZO_RTGUARD=OFF (sanitizer builds), nothing is interposed:
    the API stays, every count stays zero and isActive() is false.
*/
class RealtimeGuard
{
public:
    enum class Mode
    {
        count,  /**< count violations and let the call go on */
        trap    /**< raise SIGTRAP at each violation, then let the call go on */
    };

    enum class Kind
    {
        allocation,
        free,
        lock,
        wait,
        sleep
    };

    /** Violations per kind. */
    struct Counts
    {
        std::uint64_t allocations = 0;
        std::uint64_t frees       = 0;
        std::uint64_t locks       = 0;
        std::uint64_t waits       = 0;
        std::uint64_t sleeps      = 0;

        std::uint64_t total() const noexcept  { return allocations + frees + locks + waits + sleeps; }
        bool operator== (const Counts&) const = default;
    };

    /** The first violation a guard saw. */
    struct Violation
    {
        Kind kind = Kind::allocation;
        const char* call = "";          /**< the intercepted function, e.g. "malloc" */
        const void* caller = nullptr;   /**< return address into the code that called it */
    };

    //==============================================================================
    /** Arms the calling thread. Never allocates. */
    explicit RealtimeGuard (Mode newMode = Mode::count) noexcept;

    /** Disarms if still armed. */
    ~RealtimeGuard() noexcept;

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    /** Stops counting; the counts stay readable. Calling it again does nothing. */
    void disarm() noexcept;

    bool isArmed() const noexcept                { return armed; }

    //==============================================================================
    /** The counts of this guard's armed span. Never allocates. */
    Counts counts() const noexcept               { return seen; }
    std::uint64_t violations() const noexcept    { return seen.total(); }
    std::uint64_t allocations() const noexcept   { return seen.allocations; }
    std::uint64_t frees() const noexcept         { return seen.frees; }
    std::uint64_t locks() const noexcept         { return seen.locks; }
    std::uint64_t waits() const noexcept         { return seen.waits; }
    std::uint64_t sleeps() const noexcept        { return seen.sleeps; }

    bool hasViolation() const noexcept           { return seen.total() > 0; }

    /** Valid only when hasViolation(). */
    Violation firstViolation() const noexcept    { return first; }

    /** A one-line summary: "no violations", or the counts per kind and the first call.
        Allocates: call it after disarm() or inside a Suspend scope. */
    std::string describe() const;

    static const char* kindName (Kind kind) noexcept;

    /** True when the hooks are built in and really intercept the process's calls. */
    static bool isActive() noexcept;

    //==============================================================================
    /** Stops every guard of the calling thread from counting while it lives, e.g. around a
        check inside an armed span. Nests. Belongs to the thread that created it. */
    class Suspend
    {
    public:
        Suspend() noexcept;
        ~Suspend() noexcept;

        Suspend (const Suspend&) = delete;
        Suspend& operator= (const Suspend&) = delete;
    };

private:
    friend struct RealtimeGuardHooks;

    Mode mode;
    bool armed = false;
    Counts seen;
    Violation first;
    RealtimeGuard* outer = nullptr;
};

} // namespace rfenzo::test
