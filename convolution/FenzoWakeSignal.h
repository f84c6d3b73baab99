#pragma once

#include <atomic>
#include <cstdint>

namespace rfenzo
{

/** A wake-up that one thread sleeps on, with a time limit, and any thread gives, the audio thread
    included: signal never allocates, locks or waits (an atomic add and one wake system call).

    The sleeper reads the count before it looks for work and sleeps only while the count is still
    what it read, so a signal given in between is never lost.

    @code
    const auto seen = wake.current();
    if (! workIsWaiting())
        wake.waitFor (seen, 200);
    @endcode
*/
class FenzoWakeSignal
{
public:
    std::uint32_t current() const noexcept     { return count.load (std::memory_order_acquire); }

    /** Sleeps until a signal given after current() returned seen, or until milliseconds have passed. */
    void waitFor (std::uint32_t seen, int milliseconds) noexcept;

    void signal() noexcept;

private:
    std::atomic<std::uint32_t> count { 0 };
};

} // namespace rfenzo
