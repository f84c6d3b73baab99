#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace rfenzo::test
{
/** What one run of a program left behind. */
struct HostToolRun
{
    int exitCode = -1;   /**< the exit status; 128 + signal number when a signal ended it */
    std::string output;  /**< everything written to standard output */
    std::string errors;  /**< everything written to standard error */
};

/** Runs the built rfenzo-host the way a user's shell would and collects what it printed.

    The child gets homeDirectory as its HOME and XDG folders, so whatever the plug-in keeps in the
    user's folders lands in the test's own directory. A run that has not ended after safetyNet (two
    minutes unless a long run asks for more) is killed and reported with exit code 128 + SIGKILL:
    a safety net, not a time limit under test. extraEnvironment adds NAME=VALUE entries to what the
    child inherits.

    Threading: any thread; runs are independent.
*/
HostToolRun runHostTool (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                         const std::vector<std::string>& extraEnvironment = {},
                         std::chrono::seconds safetyNet = std::chrono::minutes (2));
} // namespace rfenzo::test
