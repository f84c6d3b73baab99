#include "convolution/FenzoWakeSignal.h"

#include <chrono>

#if defined(__linux__)
 #include <linux/futex.h>
 #include <sys/syscall.h>
 #include <unistd.h>
 #include <ctime>
#else
 #include <thread>
#endif

namespace rfenzo
{

static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
               && std::atomic<std::uint32_t>::is_always_lock_free, "the futex word is the atomic itself");

#if defined(__linux__)
// std::atomic's own wait has no time limit, so both sides speak to the futex directly.
static long futex (std::atomic<std::uint32_t>& word, int operation, std::uint32_t value, const timespec* timeout) noexcept
{
    return syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), operation, value, timeout, nullptr, 0);
}

void FenzoWakeSignal::waitFor (std::uint32_t seen, int milliseconds) noexcept
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    // The system returns early when interrupted by a signal handler: sleep again for what is left.
    while (count.load (std::memory_order_acquire) == seen)
    {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds> (until - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return;

        const timespec timeout { (time_t) (left / 1000000000), (long) (left % 1000000000) };
        futex (count, FUTEX_WAIT_PRIVATE, seen, &timeout);
    }
}

void FenzoWakeSignal::signal() noexcept
{
    count.fetch_add (1, std::memory_order_release);
    futex (count, FUTEX_WAKE_PRIVATE, 1, nullptr);
}
#else
// Elsewhere the sleeper looks again every millisecond; the signal is only the atomic add.
void FenzoWakeSignal::waitFor (std::uint32_t seen, int milliseconds) noexcept
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    while (count.load (std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void FenzoWakeSignal::signal() noexcept
{
    count.fetch_add (1, std::memory_order_release);
}
#endif

} // namespace rfenzo
