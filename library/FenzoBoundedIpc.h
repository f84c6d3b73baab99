#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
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
    time calls readMessage. isOpen may be read from any thread, and close may be called from any
    thread at any time: it wakes a read or write in progress at once, so whoever closes never waits
    for a peer that stopped in the middle of a frame. Call open only while no other thread reads or
    writes.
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

    /** Ends this end at once, also while another thread is inside a read or write, which then
        returns false; the client that created the channel also removes both FIFOs and the directory.
    */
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

    /** Receives one frame; waits no longer than the time-out, also while a frame is arriving.

        Returns false with the channel still open when no whole frame arrived in time. Part of a
        frame read by then is kept and the next call goes on with it: a frame that has begun gets,
        over as many calls as it takes, at least the frame completion time-out for its header and
        again for its payload. A frame with a length of 0 or above maxPayloadBytes, or one not
        whole by that deadline, closes the channel; so does, at the service end, the client having
        closed every end it held (the read sees the FIFO end).
    */
    bool readMessage (juce::MemoryBlock& payload, int timeoutMilliseconds);

    /** Sets how long at least a frame that has begun may take to arrive whole (0: only the time-out
        of the readMessage call it began in). Call it before the reading thread starts. */
    void setFrameCompletionTimeout (int milliseconds) noexcept   { frameCompletionMilliseconds = juce::jmax (0, milliseconds); }

private:
    using Clock = std::chrono::steady_clock;

    enum class Readiness
    {
        ready,
        timedOut,
        closed,
        failed
    };

    enum class FrameProgress
    {
        whole,
        pending,
        refused,
        closed
    };

    /** The frame the reader is in the middle of, kept between calls of readMessage. */
    struct PendingFrame
    {
        std::uint8_t header[4] {};
        size_t headerBytes = 0;
        juce::MemoryBlock payload;
        size_t payloadBytes = 0;
        Clock::time_point deadline {};

        /** Whether a byte of it has arrived (every frame starts with its header). */
        bool begun() const noexcept   { return headerBytes > 0; }
    };

    bool openChecked();
    bool createChannel();
    Readiness waitUntilReady (int descriptor, short events, Clock::time_point deadline) const;
    bool writeAll (const void* data, size_t numBytes, Clock::time_point deadline);
    FrameProgress continueFrame (juce::MemoryBlock& payload, int timeoutMilliseconds);

    const Role role;
    int frameCompletionMilliseconds = defaultFrameCompletionMilliseconds;
    juce::File directory;
    std::atomic<int> readDescriptor { -1 };
    std::atomic<int> writeDescriptor { -1 };
    int closeSignal = -1;   // an eventfd in every wait: close makes it readable, which ends the wait
    std::atomic<bool> closedFlag { false };
    std::atomic<bool> openFlag { false };
    bool ownsChannel = false;
    PendingFrame pendingFrame;   // reader only, under readMutex
    std::mutex writeMutex;
    std::mutex readMutex;
};
} // namespace rfenzo
