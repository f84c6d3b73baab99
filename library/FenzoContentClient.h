#pragma once

#include "library/FenzoBoundedIpc.h"
#include "library/FenzoChildProcess.h"
#include "library/FenzoContentIpcProtocol.h"

#include <deque>
#include <mutex>

namespace rfenzo
{
/** The plug-in's side of the content service: one per plug-in process, shared by every
    plug-in instance in it.

    startService() creates the private channel (directory and both FIFOs) first and then, on the
    thread "Fenzo content", starts the content service program with exactly
    "--pipe" <channel directory> "--token" <token>. That thread writes queued commands, at most one
    per pass, and stores every status snapshot that carries the token. When the program ends or
    misbehaves the stored snapshot becomes an unavailable placeholder; nothing is thrown.

    Commands are refused, never blocked: a closed channel, a full queue (32 commands) or a message
    over 1 MiB makes the command operation return false.

    The destructor closes the channel, which ends a read or write in progress at once and removes
    both FIFOs and the directory, and then stops the connector thread; it never waits for the
    program. The program ends by itself once its directory is gone and no download, verification
    or installation runs. It is never killed.

    Threading: the message thread calls startService, the command operations and
    getStatusSnapshot (any thread may read the snapshot or queue a command); the connector thread
    runs the loop and messageReceived. The mutex guards only the queue and the stored snapshot and is
    never held while the channel reads or writes.
*/
class FenzoContentClient : private juce::Thread
{
public:
    /** Nothing is started. A pipe name that is not an absolute path becomes "rfenzo-" followed by
        the name made into a legal file name, in the temporary-files directory.

        @param serviceExecutable  the content service program (see getBundledServiceExecutable)
        @param pipeName           the channel directory's name or absolute path
        @param token              the connection secret, at least 32 characters
    */
    FenzoContentClient (const juce::File& serviceExecutable, const juce::String& pipeName, const juce::String& token);

    /** Removes the channel, which also ends a transfer in progress at once, and stops the connector thread. */
    ~FenzoContentClient() override;

    //==============================================================================
    /** Creates the channel and starts the connector thread, which starts the program. Before
        that, when the channel's name begins with channelNamePrefix, removes the channel
        directories of that name beside it that a killed process left (see removeStaleFenzoChannels).
        True at once while the thread runs. False when the executable is not a regular file (or
        is a symbolic link), the pipe path is empty, the token is shorter than 32 characters, or
        the channel cannot be created. extraArguments follow the five arguments the program needs.
    */
    bool startService (const juce::StringArray& extraArguments = {});

    /** How long at least a frame the program has begun may take to arrive whole before the
        connection ends (FenzoBoundedIpc::defaultFrameCompletionMilliseconds unless set). Call it
        while the connector thread is not running.
    */
    void setFrameCompletionTimeout (int milliseconds) noexcept   { channel.setFrameCompletionTimeout (milliseconds); }

    bool refreshCatalog();
    bool requestSnapshot();
    bool download (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
                   bool loadAfterInstall, const juce::String& requestId = {});
    bool repair (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
                 const juce::String& requestId = {});
    bool cancel();
    bool retry();
    bool requestGracefulShutdown();

    /** Queues one command object; "token" is added as its last key. */
    bool sendCommand (const juce::var& command);

    /** A copy of the latest snapshot. */
    FenzoContentClientSnapshot getStatusSnapshot() const;

    /** Replaces the stored snapshot by the placeholder "Library downloads are not configured". */
    void markUnavailable();

    /** Stores an incoming snapshot when it carries the token; ignores it otherwise.
        Called by the connector thread.
    */
    void messageReceived (const juce::MemoryBlock& message);

    //==============================================================================
    juce::File getPipePath() const                  { return pipePath; }
    bool isConnectorRunning() const                 { return isThreadRunning(); }

    /** The content service program inside the plug-in bundle that holds pluginBinary:
        "Contents/Helpers/RFenzoContentService", two folders up from the binary.
    */
    static juce::File findServiceInBundle (const juce::File& pluginBinary);

    /** findServiceInBundle for the binary this code runs in. */
    static juce::File getBundledServiceExecutable();

    /** The start of the plug-in's channel directory names; stale ones are cleared on start. */
    static constexpr const char* channelNamePrefix = "rfenzo-com.quillory.rfenzo.content.";

    static constexpr int maxQueuedCommands = 32;
    static constexpr int writeTimeoutMs = 250;
    static constexpr int readTimeoutMs = 50;
    static constexpr int minimumTokenLength = 32;

private:
    void run() override;
    void setUnavailableLocked (const juce::String& message);

    const juce::File serviceExecutable;
    const juce::File pipePath;
    const juce::String token;
    FenzoChildProcess childProcess;             // connector thread only
    FenzoBoundedIpc channel { FenzoBoundedIpc::Role::client };
    juce::StringArray arguments;

    mutable std::mutex mutex;
    std::deque<juce::MemoryBlock> commandQueue;
    FenzoContentClientSnapshot storedSnapshot;

    JUCE_DECLARE_NON_COPYABLE (FenzoContentClient)
};
} // namespace rfenzo
