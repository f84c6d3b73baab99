#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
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

/** The built rfenzo-host, started the way a user's shell would, with a pipe to its standard input
    for a test that talks to it while it runs.

    The child gets homeDirectory as its HOME and XDG folders, so whatever the plug-in keeps in the
    user's folders lands in the test's own directory. A run that has not ended after safetyNet (two
    minutes unless a long run asks for more) is killed and reported with exit code 128 + SIGKILL:
    a safety net, not a time limit under test. extraEnvironment adds NAME=VALUE entries to what the
    child inherits.

    Threading: one thread uses a session; sessions are independent.
*/
class HostToolSession
{
public:
    HostToolSession (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                     const std::vector<std::string>& extraEnvironment = {},
                     std::chrono::seconds safetyNet = std::chrono::minutes (2));

    /** Kills a program still running and collects it. */
    ~HostToolSession();

    HostToolSession (const HostToolSession&) = delete;
    HostToolSession& operator= (const HostToolSession&) = delete;

    /** Reads standard output until a whole line that begins with prefix has come and returns it
        (without its newline); nothing when the output ended first or the safety net ended the run. */
    std::optional<std::string> waitForLine (const std::string& prefix);

    /** Writes a line to the program's standard input. */
    bool writeLine (const std::string& line);

    /** Closes standard input, reads both outputs to their end and collects the program. */
    HostToolRun finish();

private:
    /** Waits for output once and takes what came; false when both outputs have ended. */
    bool readSome();

    pid_t child = -1;
    int input = -1;
    int streams[2] { -1, -1 };   // standard output, standard error
    HostToolRun run;
    std::size_t scanned = 0;     // output up to here holds no line waitForLine still looks for
    std::chrono::steady_clock::time_point deadline;
    bool killed = false;
    bool collected = false;
};

/** Runs the built rfenzo-host to its end with nothing on its standard input (see HostToolSession). */
HostToolRun runHostTool (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                         const std::vector<std::string>& extraEnvironment = {},
                         std::chrono::seconds safetyNet = std::chrono::minutes (2));
} // namespace rfenzo::test
