/*
 * Runs the Python content server as a child process with its standard output piped, and a reader
 * thread splits that output into lines kept under a mutex. The constructor waits for the first
 * line and takes the port from a "PORT <n>" line. The wait helpers then block on the condition
 * variable until an exact line appears. The destructor kills the process so the pipe reaches end
 * of file and the reader thread can be joined.
 */
#include "tests/service/LoopbackContentServer.h"

#include <chrono>
#include <cstdlib>

namespace rfenzo::test
{
void removeProxySettings()
{
    // Each spelling is removed on its own; the no_proxy lists below then send the loopback names
    // direct even if a proxy variable not named here remains.
    for (auto* name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        ::unsetenv (name);

    ::setenv ("no_proxy", "127.0.0.1,localhost,::1", 1);
    ::setenv ("NO_PROXY", "127.0.0.1,localhost,::1", 1);
}

// tlsDirectory is set whether or not TLS is on, so getCertificateFile always names a path.
LoopbackContentServer::LoopbackContentServer (const juce::File& siteDirectory, const Options& options,
                                              const juce::String& pathPrefix)
    : tls (options.tls),
      tlsDirectory (siteDirectory.getChildFile (".tls"))
{
    removeProxySettings();

    juce::StringArray arguments { RFENZO_SOURCE_DIR "/tests/service/server/content_server.py",
                                  "--site", siteDirectory.getFullPathName(),
                                  "--mode", options.mode,
                                  "--drip-bytes", juce::String (options.dripBytes),
                                  "--drip-ms", juce::String (options.dripMs),
                                  "--idle-seconds", "120" };

    if (options.only.isNotEmpty())
        arguments.addArray ({ "--only", options.only });

    if (pathPrefix.isNotEmpty())
        arguments.addArray ({ "--path-prefix", pathPrefix });

    // Inside the site but never served (hidden, one level down); deleted with the site.
    if (options.tls)
        arguments.addArray ({ "--tls-dir", tlsDirectory.getFullPathName() });

    // The system interpreter directly (Debian's python3): version-manager shims cost seconds per start.
    process = std::make_unique<ServiceProgramProcess> (juce::File ("/usr/bin/python3"), arguments, juce::StringPairArray(),
                                                       ServiceProgramProcess::Output::pipe);

    // After a failed spawn no reader is started and port stays 0, so isRunning is false and the
    // destructor has no thread to join.
    if (! process->hasStarted())
        return;

    reader = std::thread ([this] { readOutput(); });

    std::unique_lock<std::mutex> lock (linesMutex);
    // Wakes on the first line or on the end of output; after 30 seconds with neither, port stays
    // 0.
    linesChanged.wait_for (lock, std::chrono::seconds (30), [this] { return outputEnded || ! lines.isEmpty(); });

    // Only the first line is looked at: any other first line, such as an error, leaves port 0.
    if (! lines.isEmpty() && lines[0].startsWith ("PORT "))
        port = lines[0].fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
}

LoopbackContentServer::~LoopbackContentServer()
{
    // Killed and reaped; its output then ends, and the reader with it, before the pipe is closed.
    process->kill();

    if (reader.joinable())
        reader.join();
}

juce::String LoopbackContentServer::getUrl (const juce::String& name) const
{
    return juce::String (tls ? "https" : "http") + "://127.0.0.1:" + juce::String (port) + "/" + name;
}

bool LoopbackContentServer::waitForRequest (const juce::String& name, int timeoutMs)
{
    // Lines must match whole, so the server has to print exactly "GET /catalog.json" for the name
    // "catalog.json".
    return waitForLine ("GET /" + name, timeoutMs);
}

bool LoopbackContentServer::waitForResponse (const juce::String& name, int timeoutMs)
{
    return waitForLine ("DONE /" + name, timeoutMs);
}

bool LoopbackContentServer::waitForLine (const juce::String& line, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (linesMutex);
    // Lines are never removed, so a line logged before the call returns true at once. The end of
    // output does not stop the wait early.
    return linesChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                  [this, &line] { return lines.contains (line); });
}

int LoopbackContentServer::getRequestCount()
{
    // Counts GET lines for every name.
    const std::lock_guard<std::mutex> lock (linesMutex);
    int count = 0;

    for (const auto& line : lines)
        if (line.startsWith ("GET "))
            ++count;

    return count;
}

void LoopbackContentServer::readOutput()
{
    juce::String line;
    char c = 0;

    // Reads one byte at a time until end of output (0) or an error (-1); a last line without a
    // newline is dropped.
    while (process->readOutput (&c, 1) == 1)
    {
        if (c != '\n')
        {
            // Each byte becomes one character of that code, with no UTF-8 decoding.
            line << juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
            continue;
        }

        const std::lock_guard<std::mutex> lock (linesMutex);
        // The finished line is moved in and line is left empty for the next one.
        lines.add (std::exchange (line, {}));
        linesChanged.notify_all();
    }

    const std::lock_guard<std::mutex> lock (linesMutex);
    // Lets the constructor's wait end early when the server exits without a line.
    outputEnded = true;
    linesChanged.notify_all();
}
} // namespace rfenzo::test
