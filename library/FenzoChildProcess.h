#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace rfenzo
{
/** A program started as a child process, and whether it still runs.

    The framework's child process forks and then, in the child, builds the argument list on the
    heap before it runs the program. In a process with other threads (a plug-in host always has
    them) an allocator lock that another thread held at the fork stays held in the child for good,
    and the child hangs before the program ever runs. This starts the program with posix_spawn,
    which prepares everything beforehand and does nothing in the child that takes a lock.

    Standard input and output are /dev/null; standard error is captured in a pipe that is never
    read (the program writes no log); no other descriptor of this process reaches the program.
    Every argument is passed as given. The program is never killed: it ends by itself. A program
    let go while it still runs (by a new start or by the destructor) is collected in the background
    once it ends, so it never stays behind as a zombie; nothing waits for it.

    Threading: one thread at a time calls start and isRunning.
*/
class FenzoChildProcess
{
public:
    FenzoChildProcess() = default;

    /** Closes the captured standard error; the program keeps running and is collected once it ends. */
    ~FenzoChildProcess();

    FenzoChildProcess (const FenzoChildProcess&) = delete;
    FenzoChildProcess& operator= (const FenzoChildProcess&) = delete;

    /** Runs arguments[0] (a path, not searched for) with all of arguments as its argument list.
        A program started before is let go, not stopped. False, with nothing running, when the
        list is empty or the program cannot be run (missing, not executable, not a program).
    */
    bool start (const juce::StringArray& arguments);

    /** True until the program has ended; its exit is collected then. */
    bool isRunning();

private:
    void forget();

    pid_t processId = 0;
    int standardErrorReadEnd = -1;
};
} // namespace rfenzo
