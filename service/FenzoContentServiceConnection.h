#pragma once

#include "library/FenzoBoundedIpc.h"
#include "service/FenzoSpaceContentService.h"

#include <atomic>

namespace rfenzo
{
/** The content service program's end of the private channel to the plug-in, on the thread
    "Fenzo ipc".

    It opens the FIFO pair the plug-in's content client created (service role), executes the
    commands that carry the exact connection token ("refresh", "download", "repair", "cancel",
    "retry", "shutdown") and answers with status snapshots: one at start, one after every command
    with the token and one after every wait of up to 100 ms for a message. A message without the
    token is dropped with no answer, so nobody without it learns anything from the service.

    The connection ends when the channel closes, when the pipe directory disappears, when a
    snapshot cannot be written, or after "shutdown" once no download, verification or installation
    runs. It never removes the FIFOs or the directory; the plug-in does.

    Threading: construct, call createAuthenticatedPipe and destroy on one thread (the program's
    main thread), which may also poll isChannelOpen() and isConnectionRunning() at any time. Only
    the connection thread reads the channel, writes snapshots and calls the service's requests.
*/
class FenzoContentServiceConnection : private juce::Thread
{
public:
    /** Keeps a reference to the service, which must outlive this object. Nothing is opened. */
    FenzoContentServiceConnection (FenzoSpaceContentService& serviceIn, const juce::String& tokenIn);

    /** Closes this end of the channel, which ends a read or write in progress at once, then stops
        the connection thread. */
    ~FenzoContentServiceConnection() override;

    /** Opens the existing channel in this directory and starts the connection thread.
        False when the token is shorter than 32 characters, when the directory or its FIFOs are
        missing or fail the ownership and permission checks, or when the thread does not start.
    */
    bool createAuthenticatedPipe (const juce::File& newPipeDirectory);

    bool isChannelOpen() const noexcept         { return channel.isOpen(); }
    bool isConnectionRunning() const            { return isThreadRunning(); }

    static constexpr int minimumTokenLength = 32;
    static constexpr int messageWaitMs = 100;
    static constexpr int snapshotWriteTimeoutMs = 250;

private:
    void run() override;

    /** Writes one snapshot of the service's status and catalog; false when it did not go out. */
    bool sendSnapshot();

    /** Handles one incoming message; false when an answer was due and could not be written. */
    bool messageReceived (const juce::MemoryBlock& message);

    bool isBusy() const;

    FenzoSpaceContentService& service;
    const juce::String token;
    juce::File pipeDirectory;
    std::atomic<bool> shutdownRequested { false };
    FenzoBoundedIpc channel { FenzoBoundedIpc::Role::service };

    JUCE_DECLARE_NON_COPYABLE (FenzoContentServiceConnection)
};
} // namespace rfenzo
