#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace rfenzo::test
{
/** A content service program started as a real child process: its own argument list, this
    process's environment with the given variables changed, standard output and standard error
    collected in one file. It is killed (SIGKILL) and reaped when the object goes.

    One thread per object.
*/
class ServiceProgramProcess
{
public:
    /** Starts executable with arguments (the program path comes first automatically). */
    ServiceProgramProcess (const juce::File& executable,
                           const juce::StringArray& arguments,
                           const juce::StringPairArray& environmentChanges = {});

    /** The same with arguments as raw bytes, which need not be text. */
    ServiceProgramProcess (const juce::File& executable,
                           const std::vector<std::string>& rawArguments,
                           const juce::StringPairArray& environmentChanges = {});
    ~ServiceProgramProcess();

    bool hasStarted() const noexcept            { return pid > 0; }

    /** The exit code once the program ended by itself within the time-out; nothing otherwise
        (still running, or ended by a signal).
    */
    std::optional<int> waitForExit (int timeoutMs);

    /** True while the program has not ended. */
    bool isRunning();

    /** Ends the program with SIGKILL and reaps it. */
    void kill();

    /** What the program wrote to standard output and standard error. */
    juce::String getOutput() const              { return outputFile.getFile().loadFileAsString(); }

private:
    bool reap (bool block);

    pid_t pid = -1;
    bool reaped = false;
    bool endedBySignal = false;
    int exitCode = -1;
    juce::TemporaryFile outputFile;
};
} // namespace rfenzo::test
