#pragma once

#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <utility>

namespace rfenzo::test
{

/** Runs a render with the real-time guard armed on this thread; fails with the guard's summary
    when it saw an allocation, free, lock, wait or sleep. The callable itself must not assert. */
template <typename Render>
::testing::AssertionResult rendersRealtimeSafe (Render&& render)
{
    RealtimeGuard guard;
    std::forward<Render> (render)();
    guard.disarm();

    if (guard.violations() == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << guard.describe();
}

} // namespace rfenzo::test
