#include "library/FenzoChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rfenzo
{
FenzoChildProcess::~FenzoChildProcess()
{
    forget();
}

void FenzoChildProcess::forget()
{
    if (standardErrorReadEnd >= 0)
        ::close (standardErrorReadEnd);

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
    // and the pipe. Close-on-exec keeps both pipe ends out of this and any later program; the
    // dup2 below gives the child its own standard error without that flag.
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
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);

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
