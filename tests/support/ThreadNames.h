#pragma once

#include "tests/support/Eventually.h"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace rfenzo::test
{
/** The names of this process's threads as the system shows them (top -H, perf), sorted. */
inline std::multiset<std::string> threadNames()
{
    std::multiset<std::string> names;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string name;
        std::getline (comm, name);
        names.insert (name);
    }

    return names;
}

/** How many threads this process has as the system lists them. */
inline std::size_t threadsInProcess()
{
    // A sanitizer runtime starts a helper thread of its own with the first thread the process makes;
    // making one first keeps that helper out of the counts.
    static const bool helpersStarted = [] { std::thread ([] {}).join(); return true; }();
    (void) helpersStarted;

    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

/** The thread count once it has come down to the expected one, or as it stands at the hang limit.
    A joined thread may stay listed for a moment after the join returns (the kernel wakes the joiner
    before it removes the thread), for longer on a busy machine; a thread that never ends keeps the
    count above the expected one. */
inline std::size_t settledThreadCount (std::size_t expected)
{
    auto count = threadsInProcess();
    eventually ([&] { return (count = threadsInProcess()) <= expected; });
    return count;
}
} // namespace rfenzo::test
