#include "tests/host/HostToolProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rfenzo::test
{
namespace
{
std::vector<std::string> makeEnvironment (const std::filesystem::path& homeDirectory)
{
    const std::vector<std::string> replaced { "HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=" };
    std::vector<std::string> environment;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        const auto isReplaced = std::any_of (replaced.begin(), replaced.end(),
                                             [&] (const auto& prefix) { return variable.rfind (prefix, 0) == 0; });
        if (! isReplaced)
            environment.push_back (variable);
    }

    environment.push_back ("HOME=" + homeDirectory.string());
    environment.push_back ("XDG_CONFIG_HOME=" + (homeDirectory / ".config").string());
    environment.push_back ("XDG_DATA_HOME=" + (homeDirectory / ".local/share").string());
    environment.push_back ("XDG_CACHE_HOME=" + (homeDirectory / ".cache").string());
    return environment;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

HostToolRun runHostTool (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                         const std::vector<std::string>& extraEnvironment, std::chrono::seconds safetyNet)
{
    HostToolRun run;
    int outputPipe[2] {}, errorPipe[2] {};

    if (pipe2 (outputPipe, O_CLOEXEC) != 0 || pipe2 (errorPipe, O_CLOEXEC) != 0)
    {
        run.errors = "pipe failed";
        return run;
    }

    std::vector<std::string> argv { RFENZO_HOST_TOOL_PATH };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto environment = makeEnvironment (homeDirectory);
    environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    auto argvPointers = pointersTo (argv);
    auto environmentPointers = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errorPipe[1], STDERR_FILENO);

    pid_t child = -1;
    const auto spawned = posix_spawn (&child, argv.front().c_str(), &actions, nullptr,
                                      argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    close (outputPipe[1]);
    close (errorPipe[1]);

    if (spawned != 0)
    {
        close (outputPipe[0]);
        close (errorPipe[0]);
        run.errors = "could not start " + argv.front();
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + safetyNet;
    pollfd streams[2] { { outputPipe[0], POLLIN, 0 }, { errorPipe[0], POLLIN, 0 } };
    std::string* targets[2] { &run.output, &run.errors };
    bool killed = false;

    while (streams[0].fd >= 0 || streams[1].fd >= 0)
    {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (! killed && remaining.count() <= 0)
        {
            kill (child, SIGKILL);
            killed = true;
        }

        if (poll (streams, 2, killed ? -1 : (int) std::max<long long> (1, remaining.count())) < 0)
            continue;

        for (int i = 0; i < 2; ++i)
        {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;

            char buffer[4096];
            const auto count = read (streams[i].fd, buffer, sizeof (buffer));

            if (count > 0)
            {
                targets[i]->append (buffer, (size_t) count);
            }
            else if (count < 0 && errno == EINTR)
            {
                continue;
            }
            else
            {
                close (streams[i].fd);
                streams[i].fd = -1;
            }
        }
    }

    int status = 0;

    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        ;

    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return run;
}
} // namespace rfenzo::test
