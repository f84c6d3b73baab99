#include "library/FenzoChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rfenzo
{
namespace
{
/** Collects the exit of programs that were let go while still running, so none stays a zombie of
    the host. A program is never waited for on the caller's thread: it may still finish a download.
    One thread polls while there is anything to collect and ends when there is not. The plug-in's
    module stays mapped however often a host unloads it, so a program that outlives an unload is
    still collected; the thread is joined when the process ends (a program still running then is
    left to the host).
*/
class ChildReaper
{
public:
    static ChildReaper& getInstance()
    {
        static ChildReaper instance;
        return instance;
    }

    ~ChildReaper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();
    }

    void adopt (pid_t processId)
    {
        std::lock_guard<std::mutex> lock (mutex);
        pending.push_back (processId);
        collectLocked();

        if (pending.empty() || running)
            return;

        // The last thread has ended (it ends once nothing is left), so this join does not wait.
        if (thread.joinable())
            thread.join();

        try
        {
            thread = std::thread ([this] { run(); });
            running = true;
        }
        catch (...)
        {
            // No thread now: the next adoption tries again and collects these too.
        }
    }

private:
    ChildReaper() = default;

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! stopping)
        {
            collectLocked();

            if (pending.empty())
                break;

            wake.wait_for (lock, std::chrono::milliseconds (pollIntervalMs));
        }

        running = false;
    }

    void collectLocked()
    {
        pending.erase (std::remove_if (pending.begin(), pending.end(), [] (pid_t processId)
        {
            int status = 0;
            pid_t collected = 0;

            do
            {
                collected = ::waitpid (processId, &status, WNOHANG);
            }
            while (collected < 0 && errno == EINTR);

            // Collected now, or no longer a child of this process to collect.
            return collected != 0;
        }), pending.end());
    }

    static constexpr int pollIntervalMs = 50;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<pid_t> pending;
    std::thread thread;
    bool running = false;
    bool stopping = false;
};
} // namespace

//==============================================================================
FenzoChildProcess::~FenzoChildProcess()
{
    forget();
}

void FenzoChildProcess::forget()
{
    if (standardErrorReadEnd >= 0)
        ::close (standardErrorReadEnd);

    // Still running or not yet collected: collected later, off this thread.
    if (processId > 0)
        ChildReaper::getInstance().adopt (processId);

    standardErrorReadEnd = -1;
    processId = 0;
}

bool FenzoChildProcess::start (const juce::StringArray& arguments)
{
    // An earlier program that already ended is collected; one still running is left alone.
    if (processId > 0)
        isRunning();

    forget();

    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    // Everything the child needs exists before it is created: the argument texts, the pointer list
    // and the pipe. Close-on-exec keeps both pipe ends out of any later program; the dup2 below
    // gives the child its own standard error without that flag.
    std::vector<std::string> texts;
    texts.reserve ((size_t) arguments.size());

    for (const auto& argument : arguments)
        texts.emplace_back (argument.toStdString());

    std::vector<char*> pointers;

    for (auto& text : texts)
        pointers.push_back (text.data());

    pointers.push_back (nullptr);

    int pipeEnds[2] = { -1, -1 };

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);

    // Nothing else of this process reaches the program: a host's descriptors (its session's
    // files, pipes, sockets) opened without close-on-exec would otherwise stay open in it.
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    pid_t child = 0;
    const int result = ::posix_spawn (&child, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (result != 0)
    {
        ::close (pipeEnds[0]);
        return false;
    }

    processId = child;
    standardErrorReadEnd = pipeEnds[0];
    return true;
}

bool FenzoChildProcess::isRunning()
{
    if (processId <= 0)
        return false;

    int status = 0;
    pid_t collected = 0;

    do
    {
        collected = ::waitpid (processId, &status, WNOHANG);
    }
    while (collected < 0 && errno == EINTR);

    if (collected == 0)
        return true;

    // Ended and collected, or no longer this process's child to ask about: either way it is gone.
    processId = 0;
    return false;
}
} // namespace rfenzo
