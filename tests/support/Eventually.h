#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace rfenzo::test
{
/** Far longer than anything a test waits for takes, on the busiest machine and under a sanitizer:
    a wait that reaches it has hung. It only ends such a wait, so that the case fails instead of the
    run stopping; no verdict rests on how soon something happens within it. */
constexpr std::chrono::milliseconds hangLimit { 120000 };
constexpr int hangLimitMilliseconds = (int) hangLimit.count();

/** Polls the condition until it holds; false only once the limit has passed without it. */
inline bool eventually (const std::function<bool()>& condition, std::chrono::milliseconds limit = hangLimit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}
} // namespace rfenzo::test
