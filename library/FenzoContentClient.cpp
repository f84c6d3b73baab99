#include "library/FenzoContentClient.h"

#include "library/FenzoStaleChannels.h"

#include <optional>
#include <sys/stat.h>

namespace rfenzo
{
namespace
{
juce::File makePipePath (const juce::String& pipeName)
{
    if (juce::File::isAbsolutePath (pipeName))
        return juce::File (pipeName);

    return juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("rfenzo-" + juce::File::createLegalFileName (pipeName));
}

// lstat, so neither a symbolic link nor a FIFO or device named like the program is started.
bool isRegularFileNotLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

//==============================================================================
FenzoContentClient::FenzoContentClient (const juce::File& serviceExecutableIn, const juce::String& pipeName, const juce::String& tokenIn)
    : juce::Thread ("Fenzo content"),
      serviceExecutable (serviceExecutableIn),
      pipePath (makePipePath (pipeName)),
      token (tokenIn)
{
}

FenzoContentClient::~FenzoContentClient()
{
    // Closing first ends a read or write in progress at once: the host's thread that releases the
    // last instance never waits for a program stopped in the middle of a frame. The directory's
    // removal also tells the program to end once no download, verification or installation runs,
    // all that a "shutdown" command would ask.
    channel.close();
    signalThreadShouldExit();
    stopThread (-1);
}

//==============================================================================
bool FenzoContentClient::startService (const juce::StringArray& extraArguments)
{
    if (isThreadRunning())
        return true;

    if (! isRegularFileNotLink (serviceExecutable) || pipePath.getFullPathName().isEmpty() || token.length() < minimumTokenLength)
        return false;

    if (! extraArguments.isEmpty() || arguments.isEmpty())
    {
        arguments = { serviceExecutable.getFullPathName(), "--pipe", pipePath.getFullPathName(), "--token", token };
        arguments.addArray (extraArguments);
    }

    {
        const std::lock_guard<std::mutex> lock (mutex);
        commandQueue.clear();
        setUnavailableLocked ("Starting Content Service");
    }

    // Channels of plug-in processes that were killed stay behind otherwise; only those of this
    // user that nobody uses any more go.
    if (pipePath.getFileName().startsWith (channelNamePrefix))
        removeStaleFenzoChannels (pipePath.getParentDirectory(), channelNamePrefix);

    // The channel exists before the program starts, so the program only opens it.
    if (! channel.open (pipePath))
        return false;

    return startThread (juce::Thread::Priority::low);
}

bool FenzoContentClient::refreshCatalog()           { return sendCommand (makeFenzoContentCommand ("refresh")); }
bool FenzoContentClient::requestSnapshot()          { return sendCommand (makeFenzoContentCommand ("snapshot")); }
bool FenzoContentClient::cancel()                   { return sendCommand (makeFenzoContentCommand ("cancel")); }
bool FenzoContentClient::retry()                    { return sendCommand (makeFenzoContentCommand ("retry")); }
bool FenzoContentClient::requestGracefulShutdown()  { return sendCommand (makeFenzoContentCommand ("shutdown")); }

bool FenzoContentClient::download (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
                                   bool loadAfterInstall, const juce::String& requestId)
{
    return sendCommand (makeFenzoContentDownloadCommand (spaceId, packVersion, manifestSha256, loadAfterInstall, requestId));
}

bool FenzoContentClient::repair (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
                                 const juce::String& requestId)
{
    return sendCommand (makeFenzoContentRepairCommand (spaceId, packVersion, manifestSha256, requestId));
}

bool FenzoContentClient::sendCommand (const juce::var& command)
{
    auto message = encodeFenzoContentCommand (command, token);

    if (message.getSize() > maxFenzoContentMessageBytes || ! channel.isOpen())
        return false;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        if ((int) commandQueue.size() >= maxQueuedCommands)
            return false;

        commandQueue.push_back (std::move (message));
    }

    notify();
    return true;
}

FenzoContentClientSnapshot FenzoContentClient::getStatusSnapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return storedSnapshot;
}

void FenzoContentClient::markUnavailable()
{
    const std::lock_guard<std::mutex> lock (mutex);
    setUnavailableLocked ("Library downloads are not configured");
}

void FenzoContentClient::messageReceived (const juce::MemoryBlock& message)
{
    // A fresh snapshot: a message without "packs" also clears the stored catalog.
    FenzoContentClientSnapshot received;

    if (! parseFenzoContentSnapshotMessage (message, received, token))
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    storedSnapshot = std::move (received);
}

//==============================================================================
juce::File FenzoContentClient::findServiceInBundle (const juce::File& pluginBinary)
{
    return pluginBinary.getParentDirectory().getParentDirectory().getChildFile ("Helpers/RFenzoContentService");
}

juce::File FenzoContentClient::getBundledServiceExecutable()
{
    // Inside a plug-in this is the plug-in's own binary, not the host's.
    return findServiceInBundle (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

//==============================================================================
void FenzoContentClient::run()
{
    // Only standard error is captured, and never read: the program writes no log.
    if (childProcess.start (arguments))
    {
        juce::MemoryBlock incoming;

        while (! threadShouldExit() && childProcess.isRunning() && channel.isOpen())
        {
            std::optional<juce::MemoryBlock> command;

            {
                const std::lock_guard<std::mutex> lock (mutex);

                if (! commandQueue.empty())
                {
                    command = std::move (commandQueue.front());
                    commandQueue.pop_front();
                }
            }

            if (command.has_value() && ! channel.writeMessage (*command, writeTimeoutMs))
                break;

            if (channel.readMessage (incoming, readTimeoutMs))
                messageReceived (incoming);
        }
    }

    markUnavailable();
}

void FenzoContentClient::setUnavailableLocked (const juce::String& message)
{
    storedSnapshot.available = false;
    storedSnapshot.status.downloadsConfigured = false;
    storedSnapshot.status.phase = FenzoSpaceContentPhase::unavailable;
    storedSnapshot.status.message = message;
}
} // namespace rfenzo
