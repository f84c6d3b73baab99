#pragma once

#include "tests/service/ServiceProgramProcess.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace rfenzo::test
{
/** The loopback content server of the tests (server/content_server.py), started in its own
    process on 127.0.0.1 with an ephemeral port and stopped when the object goes.

    Proxy settings are removed from this process's environment first, so that no fetch of a test
    ever leaves the machine through a proxy.

    One thread owns the object; the requests it saw are collected on a reader thread.
*/
class LoopbackContentServer
{
public:
    struct Options
    {
        juce::String mode = "normal";   /**< normal, missing, redirect, extra, truncate, drip, stall, hold */
        juce::String only;              /**< apply the mode to this file name only */
        bool tls = false;               /**< HTTPS with a throwaway self-signed certificate */
        int dripBytes = 256;
        int dripMs = 100;
    };

    /** With a path prefix (say "/plugin-updates/v1/") the site is served below that path only. */
    LoopbackContentServer (const juce::File& siteDirectory, const Options& options, const juce::String& pathPrefix = {});
    ~LoopbackContentServer();

    /** False when the server did not report its port. */
    bool isRunning() const noexcept          { return port > 0; }
    int getPort() const noexcept             { return port; }

    /** "http://127.0.0.1:<port>/<name>" (https with TLS). */
    juce::String getUrl (const juce::String& name) const;

    /** The server's self-signed certificate (PEM) with TLS, made at start for 127.0.0.1. */
    juce::File getCertificateFile() const    { return tlsDirectory.getChildFile ("certificate.pem"); }

    /** Waits until the server has logged a request for "/<name>"; false after the time-out. */
    bool waitForRequest (const juce::String& name, int timeoutMs);

    /** Waits until the server has sent a whole response for "/<name>"; false after the time-out. */
    bool waitForResponse (const juce::String& name, int timeoutMs);

    /** How many requests the server has logged so far. */
    int getRequestCount();

private:
    void readOutput();
    bool waitForLine (const juce::String& line, int timeoutMs);

    std::unique_ptr<ServiceProgramProcess> process;
    std::thread reader;
    std::mutex linesMutex;
    std::condition_variable linesChanged;
    juce::StringArray lines;
    bool outputEnded = false;
    bool tls = false;
    juce::File tlsDirectory;
    int port = 0;
};

/** Removes the proxy variables curl honours from this process's environment. */
void removeProxySettings();
} // namespace rfenzo::test
