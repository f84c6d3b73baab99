#include "tests/processor/InstalledPackHome.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace rfenzo::test
{
// Linux refuses a thread name longer than 15 bytes, and a thread left unnamed shows as its process.
// A prepared processor's threads, the ones the processor starts and the ones of the spaces it
// prepares, must show the names they were given.
TEST (ProcessorThreadNames, APreparedProcessorsThreadsShowTheirOwnNames)
{
    const ScopedHome home;
    ProcessorRig rig;
    rig->prepareToPlay (48000.0, 512);

    const std::set<std::string> expected { "Fenzo conv", "Fenzo loader", "Fenzo catalog", "Fenzo ir editor", "Fenzo ts editor",
                                          "Fenzo response" };
    std::multiset<std::string> shown;

    // A thread names itself once it runs.
    EXPECT_TRUE (eventually ([&]
    {
        shown = threadNames();
        return std::all_of (expected.begin(), expected.end(), [&] (const auto& name) { return shown.count (name) > 0; });
    }));

    for (const auto& name : expected)
        EXPECT_GT (shown.count (name), 0u) << name;
}
} // namespace rfenzo::test
