#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace rfenzo::test
{
namespace
{
/** The names of this process's threads as the system shows them (top -H, perf). */
std::multiset<std::string> shownThreadNames()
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
} // namespace

// Linux refuses a thread name longer than 15 bytes, and a thread left unnamed shows as its process.
// A prepared processor's threads, the ones the processor starts and the ones of the spaces it
// prepares, must show the names they were given.
TEST (ProcessorThreadNames, APreparedProcessorsThreadsShowTheirOwnNames)
{
    const ScopedHome home;
    ProcessorRig rig;
    rig->prepareToPlay (48000.0, 512);

    const std::set<std::string> expected { "Fenzo conv", "Fenzo loader", "Fenzo catalog", "Fenzo ir editor", "Fenzo ts editor" };
    std::multiset<std::string> shown;

    // A thread names itself once it runs.
    EXPECT_TRUE (eventually ([&]
    {
        shown = shownThreadNames();
        return std::all_of (expected.begin(), expected.end(), [&] (const auto& name) { return shown.count (name) > 0; });
    }));

    for (const auto& name : expected)
        EXPECT_GT (shown.count (name), 0u) << name;
}
} // namespace rfenzo::test
