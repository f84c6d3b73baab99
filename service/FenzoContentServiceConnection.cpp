#include "service/FenzoContentServiceConnection.h"

namespace rfenzo
{
namespace
{
// Compares every byte whatever the first difference, so the time taken says nothing about how
// much of a guessed token was right.
bool isSameToken (const juce::String& received, const juce::String& expected) noexcept
{
    const auto receivedBytes = received.getNumBytesAsUTF8();

    if (receivedBytes != expected.getNumBytesAsUTF8())
        return false;

    const auto* a = received.toRawUTF8();
    const auto* b = expected.toRawUTF8();
    unsigned char difference = 0;

    for (size_t i = 0; i < receivedBytes; ++i)
        difference |= (unsigned char) (a[i] ^ b[i]);

    return difference == 0;
}

FenzoRemoteSpaceDownloadRequest makeRequest (const FenzoContentCommand& command)
{
    FenzoRemoteSpaceDownloadRequest request;
    request.spaceId = command.spaceId;
    request.packVersion = command.packVersion;
    request.manifestSha256 = command.manifestSha256;
    request.requestId = command.requestId;
    request.loadAfterInstall = command.loadAfterInstall;
    return request;
}
} // namespace

//==============================================================================
FenzoContentServiceConnection::FenzoContentServiceConnection (FenzoSpaceContentService& serviceIn, const juce::String& tokenIn)
    : juce::Thread ("Fenzo ipc"),
      service (serviceIn),
      token (tokenIn)
{
}

FenzoContentServiceConnection::~FenzoContentServiceConnection()
{
    // Closing first ends a read or write in progress at once, so ending never waits for a
    // plug-in stopped in the middle of a frame.
    channel.close();
    signalThreadShouldExit();
    stopThread (-1);
}

bool FenzoContentServiceConnection::createAuthenticatedPipe (const juce::File& newPipeDirectory)
{
    if (token.length() < minimumTokenLength || isThreadRunning() || ! channel.open (newPipeDirectory))
        return false;

    pipeDirectory = newPipeDirectory;
    shutdownRequested.store (false);
    return startThread (juce::Thread::Priority::normal);
}

//==============================================================================
void FenzoContentServiceConnection::run()
{
    if (! sendSnapshot())
        return;

    juce::MemoryBlock message;

    while (! threadShouldExit())
    {
        // The plug-in removes the directory when it goes; the descriptors this end holds open
        // would never report that by themselves.
        if (! channel.isOpen() || ! pipeDirectory.isDirectory())
            return;

        if (channel.readMessage (message, messageWaitMs) && ! messageReceived (message))
            return;

        if (! sendSnapshot())
            return;

        if (shutdownRequested.load() && ! isBusy())
            return;
    }
}

bool FenzoContentServiceConnection::sendSnapshot()
{
    const auto message = makeFenzoContentSnapshotMessage (service.getStatus(), service.getCatalogSnapshot(), token);

    if (message.getSize() > maxFenzoContentMessageBytes)
        return false;

    return channel.writeMessage (message, snapshotWriteTimeoutMs);
}

bool FenzoContentServiceConnection::messageReceived (const juce::MemoryBlock& message)
{
    FenzoContentCommand command;

    if (! parseFenzoContentCommandMessage (message, command) || ! isSameToken (command.token, token))
        return true;

    if (command.command == "shutdown")
    {
        shutdownRequested.store (true);
        return sendSnapshot();
    }

    // After a shutdown request only the loop's regular snapshots go out.
    if (shutdownRequested.load())
        return true;

    if (command.command == "refresh")
        service.refreshCatalog();
    else if (command.command == "cancel")
        service.cancel();
    else if (command.command == "retry")
        service.retry();
    else if (command.command == "download")
        service.requestDownload (makeRequest (command));
    else if (command.command == "repair")
        service.repair (makeRequest (command));

    // Whether a request was accepted shows in the status this snapshot carries.
    return sendSnapshot();
}

bool FenzoContentServiceConnection::isBusy() const
{
    return isBusyContentPhase (service.getStatus().phase);
}
} // namespace rfenzo
