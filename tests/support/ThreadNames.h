#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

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
} // namespace rfenzo::test
