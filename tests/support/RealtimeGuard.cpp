// The interposed functions below must stay plain definitions: fortified inline wrappers
// of poll and friends would collide with them.
#undef _FORTIFY_SOURCE

#include "RealtimeGuard.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#if RFENZO_RTGUARD_ENABLED
 #include <atomic>
 #include <cerrno>
 #include <csignal>
 #include <dlfcn.h>
 #include <poll.h>
 #include <pthread.h>
 #include <sched.h>
 #include <semaphore.h>
 #include <sys/select.h>
 #include <time.h>
 #include <unistd.h>
#endif

namespace rfenzo::test
{
const char* RealtimeGuard::kindName (Kind kind) noexcept
{
    switch (kind)
    {
        case Kind::allocation: return "allocation";
        case Kind::free:       return "free";
        case Kind::lock:       return "lock";
        case Kind::wait:       return "wait";
        case Kind::sleep:      return "sleep";
    }

    return "unknown";
}

std::string RealtimeGuard::describe() const
{
    if (! hasViolation())
        return "no violations";

    std::string text = std::to_string (seen.total()) + (seen.total() == 1 ? " violation (" : " violations (");

    const std::pair<std::uint64_t, Kind> perKind[] { { seen.allocations, Kind::allocation },
                                                     { seen.frees,       Kind::free },
                                                     { seen.locks,       Kind::lock },
                                                     { seen.waits,       Kind::wait },
                                                     { seen.sleeps,      Kind::sleep } };
    bool firstKind = true;

    for (const auto& [count, kind] : perKind)
    {
        if (count == 0)
            continue;

        text += (firstKind ? "" : ", ") + std::to_string (count) + " " + kindName (kind);
        firstKind = false;
    }

    char caller[32];
    std::snprintf (caller, sizeof (caller), "%p", first.caller);

    return text + "); first: " + kindName (first.kind) + " in " + first.call + " called from " + caller;
}

#if ! RFENZO_RTGUARD_ENABLED

RealtimeGuard::RealtimeGuard (Mode newMode) noexcept : mode (newMode)  {}
RealtimeGuard::~RealtimeGuard() noexcept                                {}
void RealtimeGuard::disarm() noexcept                                   {}
bool RealtimeGuard::isActive() noexcept                                 { return false; }
RealtimeGuard::Suspend::Suspend() noexcept                              {}
RealtimeGuard::Suspend::~Suspend() noexcept                             {}

} // namespace rfenzo::test

#else

namespace
{
/** The calling thread's armed guards (innermost first, linked through `outer`) and suspensions.
    Initial-exec TLS with constant initialisation: reaching it never allocates or takes a lock,
    which the hooks rely on since they run inside the allocator's own callers. */
struct ThreadState
{
    rfenzo::test::RealtimeGuard* innermost;
    int suspendDepth;
};

constinit thread_local ThreadState threadState __attribute__ ((tls_model ("initial-exec"))) { nullptr, 0 };

bool hooksInterposed = false;
} // namespace

struct RealtimeGuardHooks
{
    static bool isWatching() noexcept
    {
        return threadState.innermost != nullptr && threadState.suspendDepth == 0;
    }

    static void record (RealtimeGuard::Kind kind, const char* call, const void* caller) noexcept
    {
        bool trap = false;

        for (auto* guard = threadState.innermost; guard != nullptr; guard = guard->outer)
        {
            if (! guard->hasViolation())
                guard->first = { kind, call, caller };

            ++countOf (guard->seen, kind);
            trap = trap || guard->mode == RealtimeGuard::Mode::trap;
        }

        if (trap)
            std::raise (SIGTRAP);
    }

    static std::uint64_t& countOf (RealtimeGuard::Counts& counts, RealtimeGuard::Kind kind) noexcept
    {
        switch (kind)
        {
            case RealtimeGuard::Kind::allocation: return counts.allocations;
            case RealtimeGuard::Kind::free:       return counts.frees;
            case RealtimeGuard::Kind::lock:       return counts.locks;
            case RealtimeGuard::Kind::wait:       return counts.waits;
            case RealtimeGuard::Kind::sleep:      break;
        }

        return counts.sleeps;
    }

    static void arm (RealtimeGuard& guard) noexcept
    {
        guard.outer = threadState.innermost;
        threadState.innermost = &guard;
        guard.armed = true;
    }

    static void disarm (RealtimeGuard& guard) noexcept
    {
        // Usually the innermost guard, but disarm() may end an outer guard first.
        for (auto** link = &threadState.innermost; *link != nullptr; link = &(*link)->outer)
        {
            if (*link == &guard)
            {
                *link = guard.outer;
                guard.outer = nullptr;
                guard.armed = false;
                return;
            }
        }

        // Left in place, the arming thread would keep a dangling guard in its list.
        static constexpr char message[] = "RealtimeGuard disarmed on a thread that did not arm it\n";
        [[maybe_unused]] auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        std::abort();
    }
};

//==============================================================================
RealtimeGuard::RealtimeGuard (Mode newMode) noexcept : mode (newMode)
{
    // getenv neither allocates nor locks.
    if (const char* trapSetting = std::getenv ("RFENZO_RTGUARD_TRAP"); trapSetting != nullptr && trapSetting[0] == '1')
        mode = Mode::trap;

    RealtimeGuardHooks::arm (*this);
}

RealtimeGuard::~RealtimeGuard() noexcept
{
    disarm();
}

void RealtimeGuard::disarm() noexcept
{
    if (armed)
        RealtimeGuardHooks::disarm (*this);
}

bool RealtimeGuard::isActive() noexcept
{
    return hooksInterposed;
}

RealtimeGuard::Suspend::Suspend() noexcept   { ++threadState.suspendDepth; }
RealtimeGuard::Suspend::~Suspend() noexcept  { --threadState.suspendDepth; }

} // namespace rfenzo::test

//==============================================================================
namespace
{
using rfenzo::test::RealtimeGuardHooks;
using Kind = rfenzo::test::RealtimeGuard::Kind;

void* resolveNext (const char* name, const char* version) noexcept
{
    void* symbol = version != nullptr ? dlvsym (RTLD_NEXT, name, version) : nullptr;

    if (symbol == nullptr)
        symbol = dlsym (RTLD_NEXT, name);

    if (symbol == nullptr)
    {
        static constexpr char message[] = "RealtimeGuard cannot find a function it forwards to\n";
        [[maybe_unused]] auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
        std::abort();
    }

    return symbol;
}
} // namespace

// Counts the call when the thread is armed; the caller is the code that called the hook.
#define RFENZO_RTGUARD_SEE(kind, call)                                                    \
    do {                                                                                   \
        if (RealtimeGuardHooks::isWatching())                                              \
            RealtimeGuardHooks::record (kind, call, __builtin_return_address (0));         \
    } while (false)

// Every function forwarded through a symbol lookup, with the version to ask for. The condition
// functions name their current version because an unversioned lookup can yield the old one.
#define RFENZO_RTGUARD_FORWARDS(X)                \
    X (pthread_mutex_lock, nullptr)               \
    X (pthread_mutex_timedlock, nullptr)          \
    X (pthread_mutex_clocklock, nullptr)          \
    X (pthread_rwlock_rdlock, nullptr)            \
    X (pthread_rwlock_wrlock, nullptr)            \
    X (pthread_rwlock_timedrdlock, nullptr)       \
    X (pthread_rwlock_timedwrlock, nullptr)       \
    X (pthread_rwlock_clockrdlock, nullptr)       \
    X (pthread_rwlock_clockwrlock, nullptr)       \
    X (pthread_cond_wait, "GLIBC_2.3.2")          \
    X (pthread_cond_timedwait, "GLIBC_2.3.2")     \
    X (pthread_cond_clockwait, nullptr)           \
    X (sem_wait, nullptr)                         \
    X (sem_timedwait, nullptr)                    \
    X (sem_clockwait, nullptr)                    \
    X (pthread_join, nullptr)                     \
    X (poll, nullptr)                             \
    X (ppoll, nullptr)                            \
    X (select, nullptr)                           \
    X (pselect, nullptr)                          \
    X (nanosleep, nullptr)                        \
    X (clock_nanosleep, nullptr)                  \
    X (usleep, nullptr)                           \
    X (sleep, nullptr)                            \
    X (sched_yield, nullptr)

// next_<function>() is the definition that follows ours, looked up once. dlsym may allocate,
// which reaches our malloc and from there glibc's directly, so a lookup never recurses.
#define RFENZO_RTGUARD_DEFINE_NEXT(function, version)                                     \
    decltype (&::function) next_##function() noexcept                                     \
    {                                                                                      \
        static std::atomic<void*> next { nullptr };                                       \
        auto* found = next.load (std::memory_order_relaxed);                              \
        if (found == nullptr)                                                              \
        {                                                                                  \
            found = resolveNext (#function, version);                                      \
            next.store (found, std::memory_order_relaxed);                                \
        }                                                                                  \
        return reinterpret_cast<decltype (&::function)> (found);                          \
    }

namespace
{
RFENZO_RTGUARD_FORWARDS (RFENZO_RTGUARD_DEFINE_NEXT)
} // namespace

// A hook that counts every call and forwards it unchanged.
#define RFENZO_RTGUARD_FORWARD(kind, result, function, parameters, arguments, ...)       \
    result function parameters __VA_ARGS__                                                \
    {                                                                                      \
        RFENZO_RTGUARD_SEE (kind, #function);                                              \
        return next_##function() arguments;                                                \
    }

extern "C"
{
// glibc's own entry points: forwarding to them needs no symbol lookup, so the allocator works
// from the first call of the process, before any constructor has run.
void* __libc_malloc (size_t) noexcept;
void  __libc_free (void*) noexcept;
void* __libc_calloc (size_t, size_t) noexcept;
void* __libc_realloc (void*, size_t) noexcept;
void* __libc_memalign (size_t, size_t) noexcept;
void* __libc_valloc (size_t) noexcept;
void* __libc_pvalloc (size_t) noexcept;

//==============================================================================
void* malloc (size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "malloc");
    return __libc_malloc (size);
}

void free (void* pointer) noexcept
{
    if (pointer != nullptr)
        RFENZO_RTGUARD_SEE (Kind::free, "free");

    __libc_free (pointer);
}

void* calloc (size_t count, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "calloc");
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "realloc");
    return __libc_realloc (pointer, size);
}

void* reallocarray (void* pointer, size_t count, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "reallocarray");

    size_t total = 0;

    if (__builtin_mul_overflow (count, size, &total))
    {
        errno = ENOMEM;
        return nullptr;
    }

    return __libc_realloc (pointer, total);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "posix_memalign");

    // The same checks as glibc's posix_memalign, which forwards to the same aligned allocation.
    if (alignment == 0 || alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    void* memory = __libc_memalign (alignment, size);

    if (memory == nullptr)
        return ENOMEM;

    *result = memory;
    return 0;
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "aligned_alloc");
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "memalign");
    return __libc_memalign (alignment, size);
}

void* valloc (size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "valloc");
    return __libc_valloc (size);
}

void* pvalloc (size_t size) noexcept
{
    RFENZO_RTGUARD_SEE (Kind::allocation, "pvalloc");
    return __libc_pvalloc (size);
}

//==============================================================================
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_mutex_lock, (pthread_mutex_t* mutex), (mutex), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_mutex_timedlock,
                        (pthread_mutex_t* mutex, const timespec* deadline), (mutex, deadline), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_mutex_clocklock,
                        (pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline), (mutex, clock, deadline), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_rdlock, (pthread_rwlock_t* lock), (lock), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_wrlock, (pthread_rwlock_t* lock), (lock), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_timedrdlock,
                        (pthread_rwlock_t* lock, const timespec* deadline), (lock, deadline), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_timedwrlock,
                        (pthread_rwlock_t* lock, const timespec* deadline), (lock, deadline), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_clockrdlock,
                        (pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline), (lock, clock, deadline), noexcept)
RFENZO_RTGUARD_FORWARD (Kind::lock, int, pthread_rwlock_clockwrlock,
                        (pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline), (lock, clock, deadline), noexcept)

//==============================================================================
RFENZO_RTGUARD_FORWARD (Kind::wait, int, pthread_cond_wait,
                        (pthread_cond_t* condition, pthread_mutex_t* mutex), (condition, mutex))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, pthread_cond_timedwait,
                        (pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline),
                        (condition, mutex, deadline))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, pthread_cond_clockwait,
                        (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline),
                        (condition, mutex, clock, deadline))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, sem_wait, (sem_t* semaphore), (semaphore))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, sem_timedwait, (sem_t* semaphore, const timespec* deadline), (semaphore, deadline))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, sem_clockwait,
                        (sem_t* semaphore, clockid_t clock, const timespec* deadline), (semaphore, clock, deadline))
RFENZO_RTGUARD_FORWARD (Kind::wait, int, pthread_join, (pthread_t thread, void** result), (thread, result))

// Polls and selects with a zero timeout only look; any other timeout may block.
int poll (pollfd* descriptors, nfds_t count, int timeoutMilliseconds)
{
    if (timeoutMilliseconds != 0)
        RFENZO_RTGUARD_SEE (Kind::wait, "poll");

    return next_poll() (descriptors, count, timeoutMilliseconds);
}

int ppoll (pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* signalMask)
{
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0)
        RFENZO_RTGUARD_SEE (Kind::wait, "ppoll");

    return next_ppoll() (descriptors, count, timeout, signalMask);
}

int select (int count, fd_set* readable, fd_set* writable, fd_set* failed, timeval* timeout)
{
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_usec != 0)
        RFENZO_RTGUARD_SEE (Kind::wait, "select");

    return next_select() (count, readable, writable, failed, timeout);
}

int pselect (int count, fd_set* readable, fd_set* writable, fd_set* failed,
             const timespec* timeout, const sigset_t* signalMask)
{
    if (timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0)
        RFENZO_RTGUARD_SEE (Kind::wait, "pselect");

    return next_pselect() (count, readable, writable, failed, timeout, signalMask);
}

//==============================================================================
RFENZO_RTGUARD_FORWARD (Kind::sleep, int, nanosleep, (const timespec* duration, timespec* remaining), (duration, remaining))
RFENZO_RTGUARD_FORWARD (Kind::sleep, int, clock_nanosleep,
                        (clockid_t clock, int flags, const timespec* duration, timespec* remaining),
                        (clock, flags, duration, remaining))
RFENZO_RTGUARD_FORWARD (Kind::sleep, int, usleep, (useconds_t microseconds), (microseconds))
RFENZO_RTGUARD_FORWARD (Kind::sleep, unsigned int, sleep, (unsigned int seconds), (seconds))
RFENZO_RTGUARD_FORWARD (Kind::sleep, int, sched_yield, (), (), noexcept)

//==============================================================================
// Named by the library's link options so the linker always takes this object, hooks included,
// even into a test that never names the guard.
int rfenzo_rtguard_hooks = 0;
} // extern "C"

namespace
{
// Resolves every forward before main, so no armed thread ever pays for a lookup, and checks that
// the process really calls our definitions: the symbols must be exported for shared libraries to
// reach them.
__attribute__ ((constructor)) void resolveForwardsAndCheckInterposition()
{
   #define RFENZO_RTGUARD_RESOLVE(function, version) next_##function();
    RFENZO_RTGUARD_FORWARDS (RFENZO_RTGUARD_RESOLVE)
   #undef RFENZO_RTGUARD_RESOLVE

    const auto isOurs = [] (const char* name, void* ours) { return dlsym (RTLD_DEFAULT, name) == ours; };

    rfenzo::test::hooksInterposed = isOurs ("malloc", reinterpret_cast<void*> (&malloc))
                                 && isOurs ("free", reinterpret_cast<void*> (&free))
                                 && isOurs ("pthread_mutex_lock", reinterpret_cast<void*> (&pthread_mutex_lock))
                                 && isOurs ("pthread_cond_wait", reinterpret_cast<void*> (&pthread_cond_wait))
                                 && isOurs ("nanosleep", reinterpret_cast<void*> (&nanosleep));
}
} // namespace

#endif
