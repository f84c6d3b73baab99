#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace rfenzo::test
{
/** A content service program, or another program a test runs beside the code under test (the
    writer lock holder, the loopback server), started as a real child process with posix_spawn:
    its own argument list, this process's environment with the given variables changed, standard
    output and standard error collected in one file, or standard output sent through a pipe that
    readOutput reads (standard error then goes nowhere). It is killed (SIGKILL) and reaped
    when the object goes, and the pipe is closed then, once.

    The framework's child process is no substitute while other threads of the test open files: it
    forks this threaded process, and once its output has been read it closes the pipe's descriptor
    twice, so the second close may take whatever another thread has just opened under that number
    (a service's catalog file, say).

    One thread per object; one other thread may call readOutput meanwhile.
*/
class ServiceProgramProcess
{
public:
    /** Where the program's standard output goes. */
    enum class Output { file, pipe };

    /** Starts executable with arguments (the program path comes first automatically). */
    ServiceProgramProcess (const juce::File& executable,
                           const juce::StringArray& arguments,
                           const juce::StringPairArray& environmentChanges = {},
                           Output output = Output::file);

    /** The same with arguments as raw bytes, which need not be text. */
    ServiceProgramProcess (const juce::File& executable,
                           const std::vector<std::string>& rawArguments,
                           const juce::StringPairArray& environmentChanges = {},
                           Output output = Output::file);
    ~ServiceProgramProcess();

    ServiceProgramProcess (const ServiceProgramProcess&) = delete;
    ServiceProgramProcess& operator= (const ServiceProgramProcess&) = delete;

    bool hasStarted() const noexcept            { return pid > 0; }

    /** The exit code once the program ended by itself within the time-out; nothing otherwise
        (still running, or ended by a signal).
    */
    std::optional<int> waitForExit (int timeoutMs);

    /** True while the program has not ended. */
    bool isRunning();

    /** Ends the program with SIGKILL and reaps it. */
    void kill();

    /** What the program wrote to standard output and standard error (Output::file). */
    juce::String getOutput() const              { return outputFile.getFile().loadFileAsString(); }

    /** Reads what the program writes to standard output (Output::pipe), waiting for some: the
        number of bytes read, 0 once the program and all it started have ended, -1 on an error. */
    int readOutput (void* destination, int maxBytes);

    /** Reads exactly this many bytes, unless the output ends first; the bytes read. */
    int readOutputExactly (void* destination, int numBytes);

private:
    bool reap (bool block);

    pid_t pid = -1;
    int outputPipe = -1;
    bool reaped = false;
    bool endedBySignal = false;
    int exitCode = -1;
    juce::TemporaryFile outputFile;
};
} // namespace rfenzo::test
