#include "convolution/FenzoWakeSignal.h"

#include "tests/support/Eventually.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rfenzo
{
namespace
{
using Clock = std::chrono::steady_clock;

// A sleeper back before its limit was woken; one that was not sleeps the whole limit (a time-out
// never ends early), so this tells the two apart however slowly a busy machine runs the sleeper.
constexpr int sleeperLimitMilliseconds = test::hangLimitMilliseconds;
constexpr auto beforeItsLimit = std::chrono::milliseconds (sleeperLimitMilliseconds);
} // namespace

// A sleeper with a long limit is woken by a signal from another thread, and a signal given between
// reading the count and going to sleep is not lost: the sleeper does not sleep at all. Giving a
// signal is fit for the audio thread: no allocation, lock, wait or sleep.
TEST (WakeSignal, ASignalWakesTheSleeperAndIsNeverLostAndGivingItIsRealTimeSafe)
{
    FenzoWakeSignal wake;

    {
        const auto seen = wake.current();
        test::RealtimeGuard guard;
        wake.signal();
        guard.disarm();
        EXPECT_EQ (guard.violations(), 0u) << guard.describe();

        const auto start = Clock::now();
        wake.waitFor (seen, sleeperLimitMilliseconds);
        EXPECT_LT (Clock::now() - start, beforeItsLimit) << "a signal given before the sleep was lost";
    }

    for (int round = 0; round < 20; ++round)
    {
        std::atomic<bool> woken { false };
        const auto seen = wake.current();

        std::thread sleeper ([&]
        {
            wake.waitFor (seen, sleeperLimitMilliseconds);
            woken = true;
        });

        const auto start = Clock::now();
        std::this_thread::sleep_for (std::chrono::milliseconds (round % 3));
        wake.signal();
        sleeper.join();
        EXPECT_TRUE (woken.load());
        EXPECT_LT (Clock::now() - start, beforeItsLimit) << "round " << round;
    }
}

// Without a signal the sleeper wakes on its own once its limit has passed (never before). The one
// signal it could wake on instead comes only once it is back, or after the hang limit: a sleeper
// that waits for a signal past its limit sleeps that long, far past the bound, which is itself far
// above a 50 ms sleep however busy the machine.
TEST (WakeSignal, WithoutASignalTheSleeperWakesAtItsLimit)
{
    FenzoWakeSignal wake;
    std::mutex lock;
    std::condition_variable changed;
    bool back = false;

    std::thread giver ([&]
    {
        std::unique_lock<std::mutex> held (lock);
        changed.wait_for (held, test::hangLimit, [&] { return back; });
        wake.signal();
    });

    const auto start = Clock::now();
    wake.waitFor (wake.current(), 50);
    const auto slept = Clock::now() - start;

    {
        const std::lock_guard<std::mutex> held (lock);
        back = true;
    }

    changed.notify_one();
    giver.join();
    EXPECT_GE (slept, std::chrono::milliseconds (45));
    EXPECT_LT (slept, std::chrono::seconds (10)) << "it did not wake at its limit";
}

} // namespace rfenzo
