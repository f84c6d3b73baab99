/*
 * Spawns a child with posix_spawn, using argv and envp pointer vectors into std::string storage
 * that stays alive through the call. Standard input always comes from /dev/null. Standard output
 * goes either into the temporary file, joined by standard error, or through a close-on-exec pipe
 * whose read end the object keeps. reap collects the exit state that isRunning, waitForExit and
 * kill share, and the reaped flag keeps a second waitpid from running on the same pid.
 */
#include "tests/service/ServiceProgramProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rfenzo::test
{
namespace
{
// Keeps every inherited entry whose name is not among the changes, then appends each change. For
// example, changes {PATH: "/bin"} drop the inherited PATH and add "PATH=/bin".
std::vector<std::string> makeEnvironment (const juce::StringPairArray& changes)
{
    std::vector<std::string> result;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const auto text = juce::String::fromUTF8 (*entry);

        if (! changes.containsKey (text.upToFirstOccurrenceOf ("=", false, false)))
            result.push_back (*entry);
    }

    for (const auto& name : changes.getAllKeys())
        result.push_back ((name + "=" + changes[name]).toStdString());

    return result;
}

std::vector<std::string> toStdStrings (const juce::StringArray& texts)
{
    std::vector<std::string> result;

    for (const auto& text : texts)
        result.push_back (text.toStdString());

    return result;
}

// The pointers are valid only while texts is alive and unchanged; the final nullptr ends the list
// as argv and envp require.
std::vector<char*> pointersTo (std::vector<std::string>& texts)
{
    std::vector<char*> pointers;

    for (auto& text : texts)
        pointers.push_back (text.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

ServiceProgramProcess::ServiceProgramProcess (const juce::File& executable,
                                              const juce::StringArray& arguments,
                                              const juce::StringPairArray& environmentChanges,
                                              Output output)
    : ServiceProgramProcess (executable, toStdStrings (arguments), environmentChanges, output)
{
}

ServiceProgramProcess::ServiceProgramProcess (const juce::File& executable,
                                              const std::vector<std::string>& rawArguments,
                                              const juce::StringPairArray& environmentChanges,
                                              Output output)
{
    // argv[0] is the full path, which also serves as the spawn path, so no PATH search takes
    // place.
    std::vector<std::string> argumentTexts { executable.getFullPathName().toStdString() };
    argumentTexts.insert (argumentTexts.end(), rawArguments.begin(), rawArguments.end());

    auto environmentTexts = makeEnvironment (environmentChanges);
    auto argv = pointersTo (argumentTexts);
    auto envp = pointersTo (environmentTexts);

    const auto outputPath = outputFile.getFile().getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Both ends close on exec: the program gets the write end only as its standard output.
    int pipeEnds[2] = { -1, -1 };

    if (output == Output::pipe)
    {
        // On failure both ends become -1, and the spawn below is skipped.
        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            pipeEnds[0] = pipeEnds[1] = -1;
        else
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);

        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    else
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error shares the file description and offset of standard output, so both
        // streams land in one file in write order.
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    // pid is -1 when the pipe or the spawn failed, so hasStarted is false.
    if ((output == Output::pipe && pipeEnds[0] < 0)
        || ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);

    // The parent drops its write end so that reads reach end of file once every holder of the
    // write end has closed it.
    if (pipeEnds[1] >= 0)
        ::close (pipeEnds[1]);

    // The read end is kept only for a started child.
    if (pid > 0)
        outputPipe = pipeEnds[0];
    else if (pipeEnds[0] >= 0)
        ::close (pipeEnds[0]);
}

ServiceProgramProcess::~ServiceProgramProcess()
{
    kill();

    if (outputPipe >= 0)
        ::close (outputPipe);
}

int ServiceProgramProcess::readOutput (void* destination, int maxBytes)
{
    for (;;)
    {
        // Retries only on EINTR; in file mode outputPipe is -1 and read fails.
        const auto got = ::read (outputPipe, destination, (size_t) maxBytes);

        if (got >= 0 || errno != EINTR)
            return (int) got;
    }
}

int ServiceProgramProcess::readOutputExactly (void* destination, int numBytes)
{
    auto* bytes = static_cast<char*> (destination);
    int total = 0;

    // Stops short on end of output or an error. For example, asking for 7 bytes when only 3 arrive
    // before the end returns 3.
    while (total < numBytes)
    {
        const auto got = readOutput (bytes + total, numBytes - total);

        if (got <= 0)
            break;

        total += got;
    }

    return total;
}

bool ServiceProgramProcess::reap (bool block)
{
    // Returns false with no process; once reaped it returns true from the stored state without
    // waiting again.
    if (pid <= 0 || reaped)
        return reaped;

    int state = 0;

    // A non-blocking wait gives 0 while the child runs, and -1 on error; either leaves reaped
    // false.
    if (::waitpid (pid, &state, block ? 0 : WNOHANG) != pid)
        return false;

    reaped = true;
    endedBySignal = WIFSIGNALED (state);
    // exitCode is -1 when a signal ended the child.
    exitCode = WIFEXITED (state) ? WEXITSTATUS (state) : -1;
    return true;
}

bool ServiceProgramProcess::isRunning()
{
    return pid > 0 && ! reap (false);
}

std::optional<int> ServiceProgramProcess::waitForExit (int timeoutMs)
{
    // Polls every 5 ms, so a 100 ms time-out checks about 20 times; waited counts only sleep time,
    // so real time can be longer.
    for (int waited = 0; isRunning() && waited < timeoutMs; waited += 5)
        juce::Thread::sleep (5);

    // Gives nothing when the child is still running, was never started, or ended by a signal.
    if (! reaped || endedBySignal)
        return std::nullopt;

    return exitCode;
}

void ServiceProgramProcess::kill()
{
    if (pid <= 0 || reaped)
        return;

    ::kill (pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking reap returns once the child is gone.
    reap (true);
}
} // namespace rfenzo::test
