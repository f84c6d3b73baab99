#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace rfenzo
{
/** One end of the private channel between the plug-in and the content service.

    The channel is a directory only the current user may enter (mode 0700) holding two FIFOs
    (mode 0600), one per direction. The client end (the plug-in) creates the directory and both
    FIFOs and removes them when it closes; the service end opens the existing channel and never
    removes anything. Messages travel as frames: a 4-byte big-endian payload length, then 1 to
    maxPayloadBytes bytes of payload. Every read and write runs against a deadline, so neither
    side blocks on the other for longer than the time-out it passes.

    Threading: any number of threads may call writeMessage (frames stay whole); one thread at a
    time calls readMessage. isOpen may be read from any thread. Stop the reading and writing
    threads before calling close or open from another thread: close waits for a write in progress
    to give up, but a read in progress must not race with the descriptors closing.
*/
class FenzoBoundedIpc
{
public:
    enum class Role : std::uint8_t
    {
        client = 0,  /**< creates and removes the channel; reads service-to-client, writes client-to-service */
        service = 1  /**< opens an existing channel; reads client-to-service, writes service-to-client */
    };

    static constexpr std::uint32_t maxPayloadBytes = 1048576;
    /** How long the rest of a frame that has begun may take by default: long enough for a peer
        starved by a loaded machine, short enough that a peer stopped mid-frame ends the connection. */
    static constexpr int defaultFrameCompletionMilliseconds = 5000;
    static constexpr const char* clientToServiceName = "client-to-service";
    static constexpr const char* serviceToClientName = "service-to-client";

    explicit FenzoBoundedIpc (Role roleIn);
    ~FenzoBoundedIpc();

    FenzoBoundedIpc (const FenzoBoundedIpc&) = delete;
    FenzoBoundedIpc& operator= (const FenzoBoundedIpc&) = delete;

    //==============================================================================
    /** Creates (client) or checks (both roles) the channel in this directory and opens both FIFOs.

        The client refuses a path that already exists and leaves it untouched. Both roles refuse
        a directory or FIFO that is a symbolic link, not owned by the effective user, or open to
        anyone else. Returns true when both FIFOs are open.
    */
    bool open (const juce::File& newDirectory);

    /** Ends this end; the client that created the channel also removes both FIFOs and the directory. */
    void close();

    bool isOpen() const noexcept                { return openFlag.load(); }
    Role getRole() const noexcept               { return role; }
    juce::File getDirectory() const             { return directory; }

    //==============================================================================
    /** Sends one frame. Refuses an empty or oversized payload, and refuses when not open.
        A failed write leaves the channel open (possibly with a partial frame in the FIFO):
        callers treat it as the end of the connection.
    */
    bool writeMessage (const void* data, size_t numBytes, int timeoutMilliseconds);
    bool writeMessage (const juce::MemoryBlock& payload, int timeoutMilliseconds);

    /** Receives one frame when one begins to arrive within the time-out.

        Returns false with the channel still open when nothing arrives. A frame that has begun gets
        at least the frame completion time-out for its header and again for its payload. A frame with
        a length of 0 or above maxPayloadBytes, or one cut short before its deadline, closes the
        channel; so does,
        at the service end, the client having closed every end it held (the read sees the FIFO end).
    */
    bool readMessage (juce::MemoryBlock& payload, int timeoutMilliseconds);

    /** Sets how long at least a frame that has begun may take to arrive whole (0: only the time-out
        readMessage is given). Call it before the reading thread starts. */
    void setFrameCompletionTimeout (int milliseconds) noexcept   { frameCompletionMilliseconds = juce::jmax (0, milliseconds); }

private:
    enum class Direction
    {
        write,
        read
    };

    bool openChecked();
    bool createChannel();
    bool transfer (void* buffer, size_t numBytes, Direction direction, int timeoutMilliseconds);

    const Role role;
    int frameCompletionMilliseconds = defaultFrameCompletionMilliseconds;
    juce::File directory;
    std::atomic<int> readDescriptor { -1 };
    std::atomic<int> writeDescriptor { -1 };
    std::atomic<bool> closedFlag { false };
    std::atomic<bool> openFlag { false };
    bool ownsChannel = false;
    std::mutex writeMutex;
};
} // namespace rfenzo
