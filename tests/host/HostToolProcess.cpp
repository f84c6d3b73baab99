/*
 * Starts the built host tool as a child process with posix_spawn, with its standard input on one
 * end of a Unix socket pair and its standard output and error on two pipes, and lets a test read
 * from it, write to it and wait for it. The constructor creates the descriptors and spawns the
 * program. waitForLine and writeLine talk to the running program, and finish closes its input,
 * drains both outputs through readSome and reaps the child. readSome also watches the deadline and
 * kills the child once it has passed. The collected flag makes finish and the destructor reap the
 * child at most once.
 */
#include "tests/host/HostToolProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rfenzo::test
{
namespace
{
// Copies the parent's environment without HOME and the three XDG folder variables, then adds those
// four pointing into homeDirectory. The prefixes keep their '=', so HOME_EXTRA=1 is kept while
// HOME=/x is dropped.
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

// The pointers point into the strings' own buffers, so the vector must stay alive and unchanged
// until posix_spawn has used them. The trailing null ends the list, as exec expects.
std::vector<char*> nullTerminatedPointers (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

HostToolSession::HostToolSession (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                                  const std::vector<std::string>& extraEnvironment, std::chrono::seconds safetyNet)
    : deadline (std::chrono::steady_clock::now() + safetyNet)
{
    // -1 marks a descriptor that was not created, so the failure path closes only what exists.
    int outputPipe[2] { -1, -1 }, errorPipe[2] { -1, -1 }, inputPair[2] { -1, -1 };

    // A socket for standard input, so that a line written after the program ended fails with
    // EPIPE (send with MSG_NOSIGNAL) instead of ending the test with SIGPIPE.
    if (pipe2 (outputPipe, O_CLOEXEC) != 0 || pipe2 (errorPipe, O_CLOEXEC) != 0
        || socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
    {
        for (const auto descriptor : { outputPipe[0], outputPipe[1], errorPipe[0], errorPipe[1] })
            if (descriptor >= 0)
                close (descriptor);

        // collected is set so that neither finish nor the destructor kills or waits for a child
        // that never started; finish then returns exit code -1 with this message.
        run.errors = "pipe failed";
        collected = true;
        return;
    }

    std::vector<std::string> argv { RFENZO_HOST_TOOL_PATH };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    auto environment = makeEnvironment (homeDirectory);
    environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    auto argvPointers = nullTerminatedPointers (argv);
    auto environmentPointers = nullTerminatedPointers (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // dup2 in the child clears close-on-exec on the copies, so the program keeps them as 0, 1 and
    // 2, while the originals, opened with CLOEXEC, close at exec.
    posix_spawn_file_actions_adddup2 (&actions, inputPair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errorPipe[1], STDERR_FILENO);

    const auto spawned = posix_spawn (&child, argv.front().c_str(), &actions, nullptr,
                                      argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    // The parent drops the child's ends, so reading the outputs reaches end of file once the child
    // has closed its copies, and not before.
    close (inputPair[1]);
    close (outputPipe[1]);
    close (errorPipe[1]);
    input = inputPair[0];
    streams[0] = outputPipe[0];
    streams[1] = errorPipe[0];

    // posix_spawn reports failure through its return value. The read ends stay open but give end
    // of file at once, so finish returns exit code -1 with this message.
    if (spawned != 0)
    {
        child = -1;
        collected = true;
        run.errors = "could not start " + argv.front();
    }
}

HostToolSession::~HostToolSession()
{
    // After finish, collected is set and nothing is killed; otherwise the running program is
    // killed and reaped so that no zombie is left.
    if (! collected && child > 0)
    {
        kill (child, SIGKILL);
        finish();
    }

    for (const auto descriptor : { input, streams[0], streams[1] })
        if (descriptor >= 0)
            close (descriptor);
}

bool HostToolSession::readSome()
{
    if (streams[0] < 0 && streams[1] < 0)
        return false;

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

    // Past the deadline the child is killed once. From then on, poll waits without a timeout,
    // because the outputs close when the killed program's descriptors do.
    if (! killed && remaining.count() <= 0)
    {
        kill (child, SIGKILL);
        killed = true;
    }

    pollfd waiting[2] { { streams[0], POLLIN, 0 }, { streams[1], POLLIN, 0 } };

    // poll ignores entries with a negative descriptor, so an ended stream is skipped. A failed
    // poll, such as one interrupted by a signal, returns true so the caller polls again.
    if (poll (waiting, 2, killed ? -1 : (int) std::max<long long> (1, remaining.count())) < 0)
        return true;

    std::string* targets[2] { &run.output, &run.errors };

    for (int i = 0; i < 2; ++i)
    {
        if (streams[i] < 0 || waiting[i].revents == 0)
            continue;

        char buffer[4096];
        const auto count = read (streams[i], buffer, sizeof (buffer));

        // Zero bytes means end of file. Any error other than an interrupted read is treated the
        // same way: the stream is closed and marked as ended.
        if (count > 0)
        {
            targets[i]->append (buffer, (size_t) count);
        }
        else if (! (count < 0 && errno == EINTR))
        {
            close (streams[i]);
            streams[i] = -1;
        }
    }

    return true;
}

std::optional<std::string> HostToolSession::waitForLine (const std::string& prefix)
{
    for (;;)
    {
        // scanned persists across calls, so each complete line is examined only once. Lines that
        // do not match are consumed, and a partial last line waits for its newline. With output a,
        // then ready 1, then par, and prefix ready, it skips a, returns ready 1 and leaves scanned
        // at par.
        for (auto end = run.output.find ('\n', scanned); end != std::string::npos; end = run.output.find ('\n', scanned))
        {
            const auto line = run.output.substr (scanned, end - scanned);
            scanned = end + 1;

            if (line.rfind (prefix, 0) == 0)
                return line;
        }

        if (killed || ! readSome())
            return std::nullopt;
    }
}

bool HostToolSession::writeLine (const std::string& line)
{
    const auto text = line + "\n";
    // With MSG_NOSIGNAL, writing to a program that has closed its input gives a failed send rather
    // than SIGPIPE. A short send also counts as a failure. After finish, input is -1, so this
    // returns false.
    return input >= 0 && send (input, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
}

HostToolRun HostToolSession::finish()
{
    // Closing standard input first gives the program end of file there, so a program that reads
    // until the end can exit while the outputs are drained.
    if (input >= 0)
    {
        close (input);
        input = -1;
    }

    while (readSome())
        ;

    if (! collected)
    {
        int status = 0;

        while (waitpid (child, &status, 0) < 0 && errno == EINTR)
            ;

        collected = true;
        // A normal exit keeps its status, and a signal maps to 128 plus its number, so a SIGKILL
        // from the deadline reads as 137.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    return run;
}

HostToolRun runHostTool (const std::vector<std::string>& arguments, const std::filesystem::path& homeDirectory,
                         const std::vector<std::string>& extraEnvironment, std::chrono::seconds safetyNet)
{
    // The session is a temporary, and finish closes standard input at once, so the tool sees an
    // empty input. The destructor then finds the child already collected.
    return HostToolSession (arguments, homeDirectory, extraEnvironment, safetyNet).finish();
}
} // namespace rfenzo::test
