#include "FenzoBoundedIpc.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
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
} // namespace

//==============================================================================
FenzoBoundedIpc::FenzoBoundedIpc (Role roleIn)
    : role (roleIn)
{
}

FenzoBoundedIpc::~FenzoBoundedIpc()
{
    close();
}

//==============================================================================
bool FenzoBoundedIpc::open (const juce::File& newDirectory)
{
    close();
    directory = newDirectory;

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

    {
        // A write in progress sees the closed flag after its current poll and gives up;
        // waiting for it keeps it from writing into a descriptor number that was reused.
        const std::lock_guard<std::mutex> lock (writeMutex);
        closeDescriptor (readDescriptor);
        closeDescriptor (writeDescriptor);
    }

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
    std::uint8_t header[4] = { static_cast<std::uint8_t> (length >> 24),
                               static_cast<std::uint8_t> (length >> 16),
                               static_cast<std::uint8_t> (length >> 8),
                               static_cast<std::uint8_t> (length) };

    const std::lock_guard<std::mutex> lock (writeMutex);

    // transfer only reads from the buffer when writing.
    return transfer (header, sizeof (header), Direction::write, timeoutMilliseconds)
        && transfer (const_cast<void*> (data), numBytes, Direction::write, timeoutMilliseconds);
}

bool FenzoBoundedIpc::readMessage (juce::MemoryBlock& payload, int timeoutMilliseconds)
{
    if (! isOpen())
        return false;

    pollfd waiting { readDescriptor.load(), POLLIN, 0 };

    if (::poll (&waiting, 1, juce::jmax (0, timeoutMilliseconds)) <= 0)
        return false;

    const auto refuseFrame = [this, &payload]
    {
        payload.reset();
        close();
        return false;
    };

    // The caller's time-out is how long to wait for a frame to begin. Once it has begun, the
    // rest is already on its way: a writer descheduled between its pieces on a busy machine must
    // not cost the connection, so the frame gets at least the frame completion time-out to finish.
    const auto frameTimeout = juce::jmax (timeoutMilliseconds, frameCompletionMilliseconds);
    std::uint8_t header[4] {};

    if (! transfer (header, sizeof (header), Direction::read, frameTimeout))
        return refuseFrame();

    const auto length = (static_cast<std::uint32_t> (header[0]) << 24)
                      | (static_cast<std::uint32_t> (header[1]) << 16)
                      | (static_cast<std::uint32_t> (header[2]) << 8)
                      | static_cast<std::uint32_t> (header[3]);

    // The bound is checked before the buffer is sized, so a hostile header allocates nothing.
    if (length == 0 || length > maxPayloadBytes)
        return refuseFrame();

    payload.setSize (length, false);

    if (! transfer (payload.getData(), length, Direction::read, frameTimeout))
        return refuseFrame();

    return true;
}

bool FenzoBoundedIpc::transfer (void* buffer, size_t numBytes, Direction direction, int timeoutMilliseconds)
{
    using Clock = std::chrono::steady_clock;

    if (numBytes == 0)
        return true;

    const auto deadline = Clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMilliseconds));
    const bool writing = direction == Direction::write;
    auto* bytes = static_cast<char*> (buffer);
    size_t moved = 0;

    while (moved < numBytes)
    {
        if (closedFlag.load())
            return false;

        const auto remainingMilliseconds
            = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (remainingMilliseconds < 1)
            return false;

        const int descriptor = writing ? writeDescriptor.load() : readDescriptor.load();
        pollfd ready { descriptor, static_cast<short> (writing ? POLLOUT : POLLIN), 0 };
        const int pollResult = ::poll (&ready, 1, static_cast<int> (juce::jmin<long long> (remainingMilliseconds, INT_MAX)));

        if (pollResult < 0 && errno == EINTR)
            continue;

        if (pollResult <= 0)
            return false;

        const auto count = writing ? ::write (descriptor, bytes + moved, numBytes - moved)
                                   : ::read (descriptor, bytes + moved, numBytes - moved);

        if (count > 0)
            moved += static_cast<size_t> (count);
        else if (count < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        else
            return false;
    }

    return true;
}
} // namespace rfenzo
