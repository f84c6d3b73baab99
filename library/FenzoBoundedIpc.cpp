#include "FenzoBoundedIpc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
std::string pathInside (const juce::File& directory, const char* name)
{
    return directory.getChildFile (name).getFullPathName().toStdString();
}

bool isPrivateDirectory (const struct stat& info)
{
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool isPrivateFifo (const struct stat& info)
{
    return S_ISFIFO (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0177) == 0;
}

// lstat, so a symbolic link planted in place of the FIFO is refused instead of followed.
bool isPrivateFifoAt (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 && isPrivateFifo (info);
}

// Non-blocking, so the open never waits for the other end; close-on-exec so the service
// started as a child does not inherit the plug-in's descriptors. fstat on the descriptor
// confirms that what was opened is still the FIFO that was checked.
int openPrivateFifo (const std::string& path, int accessMode)
{
    const int descriptor = ::open (path.c_str(), accessMode | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);

    if (descriptor < 0)
        return -1;

    struct stat info {};

    if (::fstat (descriptor, &info) != 0 || ! isPrivateFifo (info))
    {
        ::close (descriptor);
        return -1;
    }

    return descriptor;
}

void closeDescriptor (std::atomic<int>& descriptor)
{
    const int previous = descriptor.exchange (-1);

    if (previous >= 0)
        ::close (previous);
}

std::uint32_t lengthOf (const std::uint8_t (&header)[4])
{
    return (static_cast<std::uint32_t> (header[0]) << 24)
         | (static_cast<std::uint32_t> (header[1]) << 16)
         | (static_cast<std::uint32_t> (header[2]) << 8)
         | static_cast<std::uint32_t> (header[3]);
}
} // namespace

//==============================================================================
FenzoBoundedIpc::FenzoBoundedIpc (Role roleIn)
    : role (roleIn),
      closeSignal (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

FenzoBoundedIpc::~FenzoBoundedIpc()
{
    close();

    if (closeSignal >= 0)
        ::close (closeSignal);
}

//==============================================================================
bool FenzoBoundedIpc::open (const juce::File& newDirectory)
{
    close();
    directory = newDirectory;

    // Without the close signal a stalled peer could hold whoever closes: no channel then.
    if (closeSignal < 0)
        return false;

    // The signal stays raised from the last close until here.
    eventfd_t raised = 0;
    ::eventfd_read (closeSignal, &raised);

    if ((role == Role::client && ! createChannel()) || ! openChecked())
    {
        // Leaves no half-open descriptor behind; a client also removes what it just created.
        close();
        return false;
    }

    return true;
}

bool FenzoBoundedIpc::createChannel()
{
    const auto path = directory.getFullPathName().toStdString();

    // mkdir fails on any existing path, so a path that is already there is never touched.
    if (path.empty() || ::mkdir (path.c_str(), 0700) != 0)
        return false;

    ownsChannel = true;

    // Explicit modes: the umask may have taken bits away, never added them, but be certain.
    if (::chmod (path.c_str(), 0700) != 0)
        return false;

    for (const auto* name : { clientToServiceName, serviceToClientName })
    {
        const auto fifoPath = pathInside (directory, name);

        if (::mkfifo (fifoPath.c_str(), 0600) != 0 || ::chmod (fifoPath.c_str(), 0600) != 0)
            return false;
    }

    return true;
}

bool FenzoBoundedIpc::openChecked()
{
    const auto path = directory.getFullPathName().toStdString();
    struct stat info {};

    if (path.empty() || ::lstat (path.c_str(), &info) != 0 || ! isPrivateDirectory (info))
        return false;

    const bool isClient = role == Role::client;
    const auto readPath = pathInside (directory, isClient ? serviceToClientName : clientToServiceName);
    const auto writePath = pathInside (directory, isClient ? clientToServiceName : serviceToClientName);

    if (! isPrivateFifoAt (readPath) || ! isPrivateFifoAt (writePath))
        return false;

    // The client opens both FIFOs read-write: it makes them before the service runs, and the
    // service may be restarted on them. The service reads through a read-only end, so once the
    // client's ends are all closed (the plug-in quit or crashed, its directory perhaps left behind)
    // its reads see the end of the FIFO and the channel closes at once. Its write end stays
    // read-write: a write then never raises SIGPIPE, which would end the whole program.
    readDescriptor = openPrivateFifo (readPath, isClient ? O_RDWR : O_RDONLY);

    if (readDescriptor.load() < 0)
        return false;

    writeDescriptor = openPrivateFifo (writePath, O_RDWR);

    if (writeDescriptor.load() < 0)
        return false;

    closedFlag = false;
    openFlag = true;
    return true;
}

void FenzoBoundedIpc::close()
{
    closedFlag = true;
    openFlag = false;

    // Wakes a read or write in progress at once; both locks below are then given up promptly.
    if (closeSignal >= 0)
        ::eventfd_write (closeSignal, 1);

    // Waiting for the transfers to leave keeps them from using a descriptor number that was reused.
    const std::scoped_lock lock (writeMutex, readMutex);
    closeDescriptor (readDescriptor);
    closeDescriptor (writeDescriptor);
    pendingFrame = {};

    if (role == Role::client && ownsChannel && directory.getFullPathName().isNotEmpty())
    {
        ::unlink (pathInside (directory, clientToServiceName).c_str());
        ::unlink (pathInside (directory, serviceToClientName).c_str());
        ::rmdir (directory.getFullPathName().toRawUTF8());
    }

    ownsChannel = false;
}

//==============================================================================
bool FenzoBoundedIpc::writeMessage (const juce::MemoryBlock& payload, int timeoutMilliseconds)
{
    return writeMessage (payload.getData(), payload.getSize(), timeoutMilliseconds);
}

bool FenzoBoundedIpc::writeMessage (const void* data, size_t numBytes, int timeoutMilliseconds)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxPayloadBytes || ! isOpen())
        return false;

    const auto length = static_cast<std::uint32_t> (numBytes);
    const std::uint8_t header[4] = { static_cast<std::uint8_t> (length >> 24),
                                     static_cast<std::uint8_t> (length >> 16),
                                     static_cast<std::uint8_t> (length >> 8),
                                     static_cast<std::uint8_t> (length) };
    const auto timeout = std::chrono::milliseconds (juce::jmax (0, timeoutMilliseconds));

    const std::lock_guard<std::mutex> lock (writeMutex);

    return writeAll (header, sizeof (header), Clock::now() + timeout)
        && writeAll (data, numBytes, Clock::now() + timeout);
}

bool FenzoBoundedIpc::readMessage (juce::MemoryBlock& payload, int timeoutMilliseconds)
{
    if (! isOpen())
        return false;

    std::unique_lock<std::mutex> lock (readMutex);
    const auto progress = continueFrame (payload, timeoutMilliseconds);
    lock.unlock();

    if (progress == FrameProgress::refused)
    {
        payload.reset();
        close();
    }

    return progress == FrameProgress::whole;
}

FenzoBoundedIpc::FrameProgress FenzoBoundedIpc::continueFrame (juce::MemoryBlock& payload, int timeoutMilliseconds)
{
    const auto callDeadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMilliseconds));
    const auto completion = std::chrono::milliseconds (frameCompletionMilliseconds);
    const int descriptor = readDescriptor.load();
    auto& frame = pendingFrame;

    for (;;)
    {
        if (closedFlag.load())
            return FrameProgress::closed;

        // Takes what the FIFO holds of this frame, never a byte of the next one.
        const bool inHeader = frame.headerBytes < sizeof (frame.header);
        auto* target = inHeader ? frame.header + frame.headerBytes
                                : static_cast<std::uint8_t*> (frame.payload.getData()) + frame.payloadBytes;
        const auto wanted = inHeader ? sizeof (frame.header) - frame.headerBytes
                                     : frame.payload.getSize() - frame.payloadBytes;
        const auto count = ::read (descriptor, target, wanted);

        if (count > 0)
        {
            // Once a frame has begun, the rest is already on its way: a writer descheduled between
            // its pieces on a busy machine must not cost the connection, so the header and then the
            // payload each get at least the frame completion time-out, however many calls that spans.
            if (! frame.begun())
                frame.deadline = std::max (callDeadline, Clock::now() + completion);

            if (! inHeader)
            {
                frame.payloadBytes += static_cast<size_t> (count);

                if (frame.payloadBytes < frame.payload.getSize())
                    continue;

                payload = std::move (frame.payload);
                frame = {};
                return FrameProgress::whole;
            }

            frame.headerBytes += static_cast<size_t> (count);

            if (frame.headerBytes < sizeof (frame.header))
                continue;

            // The bound is checked before the buffer is sized, so a hostile header allocates nothing.
            const auto length = lengthOf (frame.header);

            if (length == 0 || length > maxPayloadBytes)
                return FrameProgress::refused;

            frame.payload.setSize (length, false);
            frame.deadline = std::max (callDeadline, Clock::now() + completion);
            continue;
        }

        // The end of the FIFO: every writer is gone (only the service's read-only end sees it).
        if (count == 0)
            return FrameProgress::refused;

        if (errno == EINTR)
            continue;

        if (errno != EAGAIN)
            return FrameProgress::refused;

        const auto now = Clock::now();

        if (frame.begun() && now >= frame.deadline)
            return FrameProgress::refused;

        const auto waitUntil = frame.begun() ? std::min (callDeadline, frame.deadline) : callDeadline;

        if (now >= waitUntil)
            return FrameProgress::pending;

        switch (waitUntilReady (descriptor, POLLIN, waitUntil))
        {
            case Readiness::closed:  return FrameProgress::closed;
            case Readiness::failed:  return frame.begun() ? FrameProgress::refused : FrameProgress::pending;
            case Readiness::ready:
            case Readiness::timedOut: break;
        }
    }
}

bool FenzoBoundedIpc::writeAll (const void* data, size_t numBytes, Clock::time_point deadline)
{
    const int descriptor = writeDescriptor.load();
    const auto* bytes = static_cast<const char*> (data);
    size_t moved = 0;

    while (moved < numBytes)
    {
        if (closedFlag.load())
            return false;

        const auto count = ::write (descriptor, bytes + moved, numBytes - moved);

        if (count > 0)
        {
            moved += static_cast<size_t> (count);
            continue;
        }

        if (count < 0 && errno == EINTR)
            continue;

        if (! (count < 0 && errno == EAGAIN) || waitUntilReady (descriptor, POLLOUT, deadline) != Readiness::ready)
            return false;
    }

    return true;
}

FenzoBoundedIpc::Readiness FenzoBoundedIpc::waitUntilReady (int descriptor, short events, Clock::time_point deadline) const
{
    // Rounded up, so a wait never ends just short of its deadline and spins on zero-length polls.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();

    if (remaining <= 0)
        return Readiness::timedOut;

    pollfd waiting[2] { { descriptor, events, 0 }, { closeSignal, POLLIN, 0 } };
    const int result = ::poll (waiting, 2, static_cast<int> (juce::jmin<long long> (remaining, INT_MAX)));

    if (result < 0)
        return errno == EINTR ? Readiness::ready : Readiness::failed;

    if (waiting[1].revents != 0)
        return Readiness::closed;

    return result == 0 ? Readiness::timedOut : Readiness::ready;
}
} // namespace rfenzo
