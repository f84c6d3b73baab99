/*
 * Tests FenzoBoundedIpc, a channel of two FIFOs in one directory that carries frames made of a
 * 4-byte big-endian length followed by the payload. The client role creates the directory and
 * FIFOs with private modes and removes them when it closes or reopens. The service role only opens
 * an existing channel after checking the kind, mode and owner of each entry, and it removes
 * nothing. RawFifoPeer stands in for either end using plain POSIX calls, so tests can send exact
 * bytes, cut-off frames or nothing at all. BoundedIpcTest gives each test its own temporary
 * directory, where the channel path does not exist until the test creates it.
 */
#include "library/FenzoBoundedIpc.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace rfenzo
{
namespace
{
using Role = FenzoBoundedIpc::Role;
using Bytes = std::vector<std::uint8_t>;

// Generous: only a safety net so a broken peer cannot hang the suite.
constexpr int patientMilliseconds = test::hangLimitMilliseconds;

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// lstat does not follow a symbolic link, so a link reports its own type. Any failure gives 0,
// which matches no S_IS* test and has no permission bits.
mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (pathOf (file).c_str(), &info) == 0 ? info.st_mode : 0;
}

// A dangling symbolic link counts as existing, since lstat looks at the link itself.
bool exists (const juce::File& file)
{
    struct stat info {};
    return ::lstat (pathOf (file).c_str(), &info) == 0;
}

juce::MemoryBlock blockOf (const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

// Gives the same bytes for the same seed, so a payload of a given size and seed can be rebuilt and
// compared byte for byte.
Bytes patternedBytes (size_t size, std::uint32_t seed)
{
    Bytes bytes (size);
    std::uint32_t state = seed;

    for (auto& byte : bytes)
    {
        // One linear congruential step; the multiplication and addition wrap modulo 2^32, as
        // unsigned arithmetic does.
        state = state * 1664525u + 1013904223u;
        // Only the top byte is kept, since the low bits of such a generator repeat with short
        // periods.
        byte = static_cast<std::uint8_t> (state >> 24);
    }

    return bytes;
}

/** The other end of a FIFO, spoken with plain POSIX calls only. */
class RawFifoPeer
{
public:
    // On Linux, opening a FIFO for both reading and writing returns at once without waiting for
    // another end, and the peer then counts as both a reader and a writer. O_NONBLOCK makes
    // transfers report EAGAIN instead of blocking.
    explicit RawFifoPeer (const juce::File& fifo)
        : descriptor (::open (pathOf (fifo).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC))
    {
    }

    ~RawFifoPeer()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }

    bool isValid() const { return descriptor >= 0; }

    bool writeAll (const Bytes& bytes)
    {
        // write does not change the bytes; the cast only lets both directions share move.
        return move (const_cast<std::uint8_t*> (bytes.data()), bytes.size(), true);
    }

    // Returns an empty vector when the bytes do not all arrive, so a partial read cannot be
    // mistaken for data.
    Bytes readExactly (size_t size)
    {
        Bytes bytes (size);

        if (! move (bytes.data(), size, false))
            bytes.clear();

        return bytes;
    }

    bool hasWaitingBytes()
    {
        // A zero time-out makes this a check that does not wait.
        pollfd ready { descriptor, POLLIN, 0 };
        return ::poll (&ready, 1, 0) > 0;
    }

private:
    // Moves all size bytes in pieces, waiting at most patientMilliseconds for each piece to become
    // possible. It returns false on a time-out, a poll error, any error but EAGAIN, or a read of 0
    // bytes, which means the FIFO has ended.
    bool move (std::uint8_t* data, size_t size, bool writing)
    {
        size_t done = 0;

        while (done < size)
        {
            pollfd ready { descriptor, static_cast<short> (writing ? POLLOUT : POLLIN), 0 };

            if (::poll (&ready, 1, patientMilliseconds) <= 0)
                return false;

            const auto count = writing ? ::write (descriptor, data + done, size - done)
                                       : ::read (descriptor, data + done, size - done);

            // EAGAIN after a ready poll is retried on the next turn of the loop; a count of 0 is
            // not retried.
            if (count > 0)
                done += static_cast<size_t> (count);
            else if (! (count < 0 && errno == EAGAIN))
                return false;
        }

        return true;
    }

    int descriptor = -1;
};

// Gives each test a fresh private temporary directory and removes it afterwards; channel names a
// path inside it that does not exist yet.
class BoundedIpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("rfenzo-ipc-test-XXXXXX").getFullPathName().toStdString();
        // mkdtemp replaces the trailing XXXXXX in the string itself, so base takes the real name
        // from pattern afterwards.
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
        base = juce::File (pattern);
        channel = base.getChildFile ("channel");
    }

    void TearDown() override
    {
        // false keeps the deletion from following symbolic links, so links a test makes are
        // removed without touching their targets.
        base.deleteRecursively (false);
    }

    juce::File fifo (const char* name) const { return channel.getChildFile (name); }
    juce::File clientToService() const { return fifo (FenzoBoundedIpc::clientToServiceName); }
    juce::File serviceToClient() const { return fifo (FenzoBoundedIpc::serviceToClientName); }

    // Builds a channel by hand, so its modes can be anything a test wants.
    void makeChannelByHand (mode_t directoryMode, mode_t clientToServiceMode, mode_t serviceToClientMode)
    {
        // mkfifo's mode is reduced by the umask and chmod's is not, so each entry is made private
        // first and then set exactly. The directory's mode is set last, after everything inside it
        // exists.
        ASSERT_EQ (::mkdir (pathOf (channel).c_str(), 0700), 0);
        ASSERT_EQ (::mkfifo (pathOf (clientToService()).c_str(), 0600), 0);
        ASSERT_EQ (::mkfifo (pathOf (serviceToClient()).c_str(), 0600), 0);
        ASSERT_EQ (::chmod (pathOf (clientToService()).c_str(), clientToServiceMode), 0);
        ASSERT_EQ (::chmod (pathOf (serviceToClient()).c_str(), serviceToClientMode), 0);
        ASSERT_EQ (::chmod (pathOf (channel).c_str(), directoryMode), 0);
    }

    juce::File base, channel;
};

//==============================================================================
TEST_F (BoundedIpcTest, ClientCreatesAPrivateChannelThatCarriesFramesBothWays)
{
    FenzoBoundedIpc client (Role::client);
    FenzoBoundedIpc service (Role::service);

    // The client creates the channel. Masking with 07777 keeps the permission and special bits of
    // st_mode and drops the file type.
    ASSERT_TRUE (client.open (channel));
    EXPECT_EQ (modeOf (channel) & 07777, 0700u);
    EXPECT_TRUE (S_ISDIR (modeOf (channel)));

    for (const auto& file : { clientToService(), serviceToClient() })
    {
        EXPECT_TRUE (S_ISFIFO (modeOf (file))) << file.getFileName();
        EXPECT_EQ (modeOf (file) & 07777, 0600u) << file.getFileName();
    }

    // The service can only open a channel the client has already created.
    ASSERT_TRUE (service.open (channel));
    EXPECT_TRUE (client.isOpen());
    EXPECT_TRUE (service.isOpen());

    const auto request = patternedBytes (3000, 1);
    // One byte is the smallest payload, since an empty one is refused.
    const auto answer = patternedBytes (1, 2);
    juce::MemoryBlock received;

    // Each direction has its own FIFO, so the request and the answer cannot cross.
    ASSERT_TRUE (client.writeMessage (blockOf (request), 1000));
    ASSERT_TRUE (service.readMessage (received, 1000));
    EXPECT_EQ (received, blockOf (request));

    ASSERT_TRUE (service.writeMessage (blockOf (answer), 1000));
    ASSERT_TRUE (client.readMessage (received, 1000));
    EXPECT_EQ (received, blockOf (answer));

    // With nothing waiting, a read gives up and the channel stays usable.
    EXPECT_FALSE (client.readMessage (received, 50));
    EXPECT_TRUE (client.isOpen());
    EXPECT_FALSE (service.readMessage (received, 50));
    EXPECT_TRUE (service.isOpen());
}

TEST_F (BoundedIpcTest, ServiceEndClosesAtOnceWhenTheClientsEndsAreGoneButTheDirectoryStays)
{
    // As after a crash of the plug-in: its descriptors close, its directory stays behind.
    makeChannelByHand (0700, 0600, 0600);
    // The raw peers hold both FIFOs open, standing in for a client process.
    auto writer = std::make_unique<RawFifoPeer> (clientToService());
    auto reader = std::make_unique<RawFifoPeer> (serviceToClient());
    ASSERT_TRUE (writer->isValid() && reader->isValid());

    FenzoBoundedIpc service (Role::service);
    ASSERT_TRUE (service.open (channel));
    // The header 00 00 00 02 announces two payload bytes, "hi".
    ASSERT_TRUE (writer->writeAll ({ 0x00, 0x00, 0x00, 0x02, 'h', 'i' }));

    juce::MemoryBlock received;
    ASSERT_TRUE (service.readMessage (received, 1000));
    EXPECT_FALSE (service.readMessage (received, 20)) << "nothing more waiting";
    EXPECT_TRUE (service.isOpen()) << "a quiet peer is no departed peer";

    // Closing both raw descriptors leaves the service's FIFO with no writer, so its next read sees
    // the end of the FIFO.
    writer.reset();
    reader.reset();

    // A read that waited for its time-out took all of it (a time-out never ends early): one back
    // sooner saw the end, however slowly a busy machine ran it.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (service.readMessage (received, patientMilliseconds));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, patientMilliseconds) << "the end of the FIFO is seen without waiting";
    EXPECT_FALSE (service.isOpen());
    EXPECT_TRUE (exists (channel)) << "the service still removes nothing";
}

TEST_F (BoundedIpcTest, OnlyTheClientThatCreatedTheChannelRemovesIt)
{
    FenzoBoundedIpc client (Role::client);
    FenzoBoundedIpc service (Role::service);
    ASSERT_TRUE (client.open (channel));
    ASSERT_TRUE (service.open (channel));

    service.close();
    EXPECT_FALSE (service.isOpen());
    EXPECT_TRUE (exists (clientToService()));
    EXPECT_TRUE (exists (serviceToClient()));
    EXPECT_TRUE (exists (channel));

    client.close();
    EXPECT_FALSE (client.isOpen());
    EXPECT_FALSE (exists (clientToService()));
    EXPECT_FALSE (exists (serviceToClient()));
    EXPECT_FALSE (exists (channel));

    juce::MemoryBlock received;
    // A closed end refuses transfers instead of reopening the removed FIFOs.
    EXPECT_FALSE (client.writeMessage (blockOf (patternedBytes (4, 3)), 100));
    EXPECT_FALSE (client.readMessage (received, 10));
}

TEST_F (BoundedIpcTest, ReopeningStartsAFreshChannelAndRemovesThePreviousOne)
{
    const auto other = base.getChildFile ("other");
    FenzoBoundedIpc client (Role::client);

    ASSERT_TRUE (client.open (channel));
    // Opening a second path while already open removes the first channel.
    ASSERT_TRUE (client.open (other));
    EXPECT_FALSE (exists (channel));
    EXPECT_TRUE (exists (other));

    client.close();
    // After close the path is gone again, so the same client can create it anew.
    ASSERT_TRUE (client.open (other));
    EXPECT_TRUE (client.isOpen());
    EXPECT_EQ (client.getDirectory(), other);
}

TEST_F (BoundedIpcTest, DescriptorsAreNotInheritedByChildProcesses)
{
    FenzoBoundedIpc client (Role::client);
    ASSERT_TRUE (client.open (channel));

    // Only descriptors whose target lies inside the channel directory count; the trailing slash
    // keeps a sibling such as "channel-other" from matching.
    const auto channelPrefix = pathOf (channel) + "/";
    int channelDescriptors = 0;
    auto* listing = ::opendir ("/proc/self/fd");
    ASSERT_NE (listing, nullptr);

    while (auto* entry = ::readdir (listing))
    {
        // atoi of "." or ".." gives 0, but such entries are skipped before descriptor is used.
        const int descriptor = std::atoi (entry->d_name);
        // The buffer is zero-filled and readlink is given one byte less than its size, so the
        // result, which readlink does not terminate, always ends in a null.
        char target[4096] {};
        const auto linkPath = std::string ("/proc/self/fd/") + entry->d_name;

        if (entry->d_name[0] == '.' || ::readlink (linkPath.c_str(), target, sizeof (target) - 1) <= 0)
            continue;

        if (std::string (target).rfind (channelPrefix, 0) == 0)
        {
            ++channelDescriptors;
            // With FD_CLOEXEC set, an exec in a child closes the descriptor, so the child cannot
            // keep the FIFO open.
            EXPECT_NE (::fcntl (descriptor, F_GETFD) & FD_CLOEXEC, 0) << target;
        }
    }

    ::closedir (listing);
    // Exactly one descriptor per FIFO.
    EXPECT_EQ (channelDescriptors, 2);
}

//==============================================================================
TEST_F (BoundedIpcTest, LargestFrameGoesOutWhole)
{
    FenzoBoundedIpc client (Role::client);
    ASSERT_TRUE (client.open (channel));
    // The raw peer reads the client-to-service FIFO as the service would.
    RawFifoPeer service (clientToService());
    ASSERT_TRUE (service.isValid());

    const auto payload = patternedBytes (FenzoBoundedIpc::maxPayloadBytes, 4);
    Bytes frame;
    // The frame is far larger than a pipe holds, so the read must run alongside the write, or the
    // write would wait until its time-out.
    std::thread reader ([&] { frame = service.readExactly (4 + payload.size()); });
    const bool written = client.writeMessage (blockOf (payload), patientMilliseconds);
    reader.join();

    ASSERT_TRUE (written);
    ASSERT_EQ (frame.size(), 4 + payload.size());
    // The length field counts the payload only and is big-endian: 00 10 00 00 is 1048576, so this
    // holds only when maxPayloadBytes is that size.
    EXPECT_EQ (Bytes (frame.begin(), frame.begin() + 4), (Bytes { 0x00, 0x10, 0x00, 0x00 }));
    EXPECT_TRUE (std::equal (payload.begin(), payload.end(), frame.begin() + 4));
}

TEST_F (BoundedIpcTest, PayloadsOutsideTheBoundAreRefusedWithoutClosing)
{
    FenzoBoundedIpc client (Role::client);
    ASSERT_TRUE (client.open (channel));
    RawFifoPeer service (clientToService());
    ASSERT_TRUE (service.isValid());

    // One byte over the bound and an empty payload are both refused before anything is written, as
    // the later check that nothing is waiting shows.
    EXPECT_FALSE (client.writeMessage (blockOf (patternedBytes (FenzoBoundedIpc::maxPayloadBytes + 1, 5)), 1000));
    EXPECT_FALSE (client.writeMessage (juce::MemoryBlock(), 1000));
    EXPECT_TRUE (client.isOpen());
    EXPECT_FALSE (service.hasWaitingBytes());
}

TEST_F (BoundedIpcTest, WriteThatFindsNoReaderTimesOutAndKeepsTheChannel)
{
    FenzoBoundedIpc client (Role::client);
    // No one reads the client-to-service FIFO, so the write fills the pipe and gives up after 100
    // ms.
    ASSERT_TRUE (client.open (channel));

    // Far more than a pipe holds, and nobody reads.
    EXPECT_FALSE (client.writeMessage (blockOf (patternedBytes (FenzoBoundedIpc::maxPayloadBytes, 6)), 100));
    EXPECT_TRUE (client.isOpen());
}

TEST_F (BoundedIpcTest, ConcurrentWritersNeverInterleaveFrames)
{
    FenzoBoundedIpc client (Role::client);
    FenzoBoundedIpc service (Role::service);
    ASSERT_TRUE (client.open (channel));
    ASSERT_TRUE (service.open (channel));

    // Frames bigger than the pipe's buffer, so an unserialised write would be split.
    constexpr int writers = 3;
    constexpr int framesPerWriter = 8;
    // Each frame is 150000 bytes filled with its writer's letter, 'a', 'b' or 'c', so a frame
    // holding two letters was interleaved.
    constexpr size_t frameBytes = 150000;
    std::atomic<int> failedWrites { 0 };
    std::vector<std::thread> threads;

    // Everything is captured by reference except the writer index, which each thread needs its own
    // copy of.
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back ([&, writer]
        {
            const Bytes frame (frameBytes, static_cast<std::uint8_t> ('a' + writer));

            for (int i = 0; i < framesPerWriter; ++i)
            {
                // A writer that fails stops at once, and its missing frames then show in
                // framesSeen as well as in failedWrites.
                if (! client.writeMessage (blockOf (frame), patientMilliseconds))
                {
                    ++failedWrites;
                    return;
                }
            }
        });

    std::vector<int> framesSeen (writers, 0);

    // The reads run on this thread while the writers write, since the frames would not fit in the
    // pipe otherwise.
    for (int i = 0; i < writers * framesPerWriter; ++i)
    {
        juce::MemoryBlock received;

        if (! service.readMessage (received, patientMilliseconds))
        {
            ADD_FAILURE() << "frame " << i << " did not arrive whole";
            break;
        }

        const auto* data = static_cast<const std::uint8_t*> (received.getData());
        // A first byte below 'a' wraps to a huge index, which the bounds check in whole rejects
        // before framesSeen is indexed.
        const auto writer = static_cast<size_t> (data[0] - 'a');
        // A frame counts only if it has the right size, comes from a known writer, and every byte
        // equals its first.
        const bool whole = received.getSize() == frameBytes && writer < framesSeen.size()
                        && std::all_of (data, data + received.getSize(), [&] (std::uint8_t b) { return b == data[0]; });
        EXPECT_TRUE (whole) << "frame " << i << " mixes bytes of two writers";

        if (whole)
            ++framesSeen[writer];
    }

    // The writers are joined only after all frames are read, since each may be blocked until its
    // frames are taken.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (failedWrites.load(), 0);
    // Each writer's eight frames must arrive whole; frames from different writers may come in any
    // order.
    EXPECT_EQ (framesSeen, std::vector<int> (writers, framesPerWriter));
}

//==============================================================================
struct BadFrame
{
    const char* name;
    Bytes bytes;
};

// Runs the bad frames against a client end and against a service end.
class BoundedIpcBadFrameTest : public BoundedIpcTest,
                               public ::testing::WithParamInterface<Role>
{
};

TEST_P (BoundedIpcBadFrameTest, BadIncomingFrameClosesTheChannel)
{
    // Lengths of 0, 0x00100001 and 0xffffffff lie outside the range from 1 to the bound. The last
    // two frames stop partway: a 2-byte header, and a payload with 4 of its 10 bytes.
    const std::vector<BadFrame> badFrames {
        { "zero length", { 0x00, 0x00, 0x00, 0x00 } },
        { "one byte over the bound", { 0x00, 0x10, 0x00, 0x01 } },
        { "largest length field", { 0xff, 0xff, 0xff, 0xff } },
        { "header cut short", { 0x00, 0x00 } },
        { "payload cut short", { 0x00, 0x00, 0x00, 0x0a, 'a', 'b', 'c', 'd' } },
    };

    const auto role = GetParam();

    for (const auto& badFrame : badFrames)
    {
        SCOPED_TRACE (badFrame.name);

        // The service end needs a client that created the channel.
        FenzoBoundedIpc owner (Role::client);
        // For the client role, owner is never opened and its close at the end acts on an unopened
        // end; the client end creates the channel itself.
        FenzoBoundedIpc end (role);

        if (role == Role::client)
        {
            ASSERT_TRUE (end.open (channel));
        }
        else
        {
            ASSERT_TRUE (owner.open (channel));
            ASSERT_TRUE (end.open (channel));
        }

        {
            // The peer writes to the FIFO this end reads, and its descriptor closes at the end of
            // the block, before the read.
            RawFifoPeer peer (role == Role::client ? serviceToClient() : clientToService());
            ASSERT_TRUE (peer.isValid());
            ASSERT_TRUE (peer.writeAll (badFrame.bytes));
        }

        // Only a peer stopped mid-frame gets here: no need to wait out the default guard.
        end.setFrameCompletionTimeout (0);
        juce::MemoryBlock received;
        // Reading any of the bad frames fails and closes the end, even with 200 ms still left.
        EXPECT_FALSE (end.readMessage (received, 200));
        EXPECT_FALSE (end.isOpen());
        // The client end removes the channel as it closes, while a service end leaves it to the
        // owner.
        EXPECT_EQ (exists (channel), role == Role::service) << "only the client's end removes the channel";

        // Both ends close before the next frame, so the client role can create the channel path
        // again.
        owner.close();
        end.close();
    }
}

TEST_F (BoundedIpcTest, AFrameWhoseWriterStallsMidwayArrivesWholeWhileEachReadKeepsItsTimeOut)
{
    // A loaded machine can deschedule the writer between the pieces of one frame for longer than
    // the reader's time-out. The frame is kept and continued by the next read, and no read waits
    // longer than its own time-out meanwhile: the service end sends its snapshots between reads.
    FenzoBoundedIpc client (Role::client);
    ASSERT_TRUE (client.open (channel));
    RawFifoPeer service (serviceToClient());
    ASSERT_TRUE (service.isValid());

    // A read that waited for the rest of the frame would wait its completion time-out, all of it.
    constexpr int readTimeOut = 50;
    // The completion time-out is set to the whole patient span, so a read that waited for the rest
    // of the frame would take far longer than readTimeOut.
    client.setFrameCompletionTimeout (patientMilliseconds);
    juce::MemoryBlock received;
    // The header announces 5 payload bytes, but only "he" is sent.
    ASSERT_TRUE (service.writeAll ({ 0x00, 0x00, 0x00, 0x05, 'h', 'e' }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (client.readMessage (received, readTimeOut));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, patientMilliseconds) << "the read waited for the rest of the frame";
    EXPECT_TRUE (client.isOpen());
    // The reader took all 6 bytes out of the FIFO and keeps them for the next read.
    EXPECT_FALSE (service.hasWaitingBytes()) << "the begun frame is held by the reader";

    // A second read with nothing new also fails, keeps the begun frame, and leaves the channel
    // open.
    EXPECT_FALSE (client.readMessage (received, readTimeOut));
    ASSERT_TRUE (service.writeAll ({ 'l', 'l', 'o' }));

    bool read = false;

    // Up to 100 reads of 50 ms each, stopping at the first success or if the end closes.
    for (int attempt = 0; attempt < 100 && ! read && client.isOpen(); ++attempt)
        read = client.readMessage (received, readTimeOut);

    EXPECT_TRUE (read);
    // The three later bytes join the two held ones to make one frame.
    EXPECT_EQ (received.toString(), "hello");
    EXPECT_TRUE (client.isOpen());
}

/** Bytes waiting in a FIFO, seen through any of its descriptors. */
int bytesWaitingIn (const juce::File& fifo)
{
    // Opens a descriptor of its own; FIONREAD counts the bytes in the pipe, which every descriptor
    // of the FIFO shares. It returns -1 when the FIFO cannot be opened or queried, since waiting
    // keeps its starting value.
    const int descriptor = ::open (pathOf (fifo).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int waiting = -1;
    ::ioctl (descriptor, FIONREAD, &waiting);
    ::close (descriptor);
    return waiting;
}

// Whoever closes the channel (a plug-in instance going away, the service ending) must not wait for
// a peer that stopped in the middle of a frame: close ends a read or write in progress at once.
TEST_F (BoundedIpcTest, CloseEndsAReadOrWriteInProgressAtOnce)
{
    struct Case
    {
        const char* name;
        Bytes peerSends;              // what the peer writes before it stops
        bool writing;                 // the end's own transfer: a write into a FIFO nobody reads
    };

    // The cases are a header claiming 256 bytes with nothing after it, the same header followed by
    // 3 of those bytes, and a maximum-size write into a FIFO nobody reads.
    const std::vector<Case> cases {
        { "read after the header", { 0x00, 0x00, 0x01, 0x00 }, false },
        { "read in the payload", { 0x00, 0x00, 0x01, 0x00, 'a', 'b', 'c' }, false },
        { "write into a full FIFO", {}, true },
    };

    // A close that waited for the stalled peer would wait this long, all of it.
    constexpr int stalledPeerTimeOut = patientMilliseconds;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FenzoBoundedIpc client (Role::client);
        ASSERT_TRUE (client.open (channel));
        // Set to the whole patient span, so a read or write that waited for the stalled peer would
        // outlast the timing check on close.
        client.setFrameCompletionTimeout (stalledPeerTimeOut);
        RawFifoPeer peer (serviceToClient());
        ASSERT_TRUE (peer.isValid());
        ASSERT_TRUE (c.peerSends.empty() || peer.writeAll (c.peerSends));

        // Starts as true, so only a transfer that really returned false passes the check.
        std::atomic<bool> transferred { true };
        const auto frame = patternedBytes (FenzoBoundedIpc::maxPayloadBytes, 7);
        std::thread transfer ([&]
        {
            juce::MemoryBlock received;
            transferred = c.writing ? client.writeMessage (blockOf (frame), stalledPeerTimeOut)
                                    : client.readMessage (received, stalledPeerTimeOut);
        });

        // The transfer is under way once the reader has taken the peer's bytes, or once the writer
        // has filled the FIFO as far as it takes.
        const auto busyFifo = c.writing ? clientToService() : serviceToClient();
        // Checks once a millisecond, at most patientMilliseconds times, until the reader has taken
        // the peer's bytes or the writer has put at least 4096 bytes into the FIFO.
        int waiting = 0;

        for (int polls = 0; polls < patientMilliseconds; ++polls)
        {
            waiting = bytesWaitingIn (busyFifo);

            if (c.writing ? waiting >= 4096 : waiting == 0)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        // Close runs on this thread while the transfer thread is still inside its call.
        client.close();
        transfer.join();
        const auto closeMs = juce::Time::getMillisecondCounterHiRes() - started;

        // The whole close, including joining the transfer thread, must take less than the stalled
        // peer's time-out.
        EXPECT_LT (closeMs, stalledPeerTimeOut) << "close waited for the stalled peer";
        EXPECT_FALSE (transferred.load());
        // The client's close removes the channel even when it cuts off a transfer.
        EXPECT_FALSE (exists (channel));
    }
}

// Names each instance "client" or "service".
INSTANTIATE_TEST_SUITE_P (BothRoles, BoundedIpcBadFrameTest, ::testing::Values (Role::client, Role::service),
                          [] (const auto& info) { return info.param == Role::client ? "client" : "service"; });

//==============================================================================
TEST_F (BoundedIpcTest, ClientLeavesAnExistingPathUntouched)
{
    const auto link = base.getChildFile ("link");
    const auto target = base.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("keep.txt").replaceWithText ("keep"));
    // The mode 0755 is checked again at the end, so any chmod made through either path would show.
    ASSERT_EQ (::chmod (pathOf (target).c_str(), 0755), 0);
    ASSERT_EQ (::symlink (pathOf (target).c_str(), pathOf (link).c_str()), 0);

    // A real directory and a link to one: the client must refuse both, neither reusing nor
    // replacing them.
    for (const auto& existing : { target, link })
    {
        SCOPED_TRACE (pathOf (existing));
        FenzoBoundedIpc client (Role::client);
        EXPECT_FALSE (client.open (existing));
        EXPECT_FALSE (client.isOpen());
        // Closing an end whose open failed must not remove anything.
        client.close();
    }

    EXPECT_TRUE (S_ISLNK (modeOf (link)));
    EXPECT_EQ (modeOf (target) & 07777, 0755u);
    EXPECT_EQ (target.getChildFile ("keep.txt").loadFileAsString(), "keep");
    // No FIFO appeared in the target through either path.
    EXPECT_FALSE (exists (target.getChildFile (FenzoBoundedIpc::clientToServiceName)));
}

TEST_F (BoundedIpcTest, ServiceRefusesAChannelOthersCouldReach)
{
    struct Case
    {
        const char* name;
        mode_t directoryMode, clientToServiceMode, serviceToClientMode;
    };

    // Each case loosens one mode: the directory for others or for the group, a FIFO for the group,
    // or the owner's execute bit on a FIFO.
    const std::vector<Case> cases {
        { "directory readable by others", 0755, 0600, 0600 },
        { "directory open to the group", 0710, 0600, 0600 },
        { "read FIFO with group access", 0700, 0660, 0600 },
        { "write FIFO with group access", 0700, 0600, 0660 },
        { "FIFO executable by its owner", 0700, 0700, 0600 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The service opens a hand-made channel with no client at all, so only the modes decide
        // the outcome.
        makeChannelByHand (c.directoryMode, c.clientToServiceMode, c.serviceToClientMode);

        FenzoBoundedIpc service (Role::service);
        EXPECT_FALSE (service.open (channel));
        EXPECT_FALSE (service.isOpen());
        EXPECT_TRUE (exists (clientToService())) << "the service never removes anything";

        // Removed so the next case can build the channel afresh.
        ASSERT_TRUE (base.getChildFile ("channel").deleteRecursively (false));
    }

    // The same steps with private modes succeed, which shows the refusals come from the modes.
    makeChannelByHand (0700, 0600, 0600);
    FenzoBoundedIpc service (Role::service);
    EXPECT_TRUE (service.open (channel)) << "the same channel with private modes opens";
}

TEST_F (BoundedIpcTest, ServiceRefusesLinksAndOtherKindsOfFile)
{
    const auto realChannel = base.getChildFile ("real");

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
    };

    // Each case builds a channel that would open except for one thing: a link in place of the
    // directory or of a FIFO, a regular file in place of a FIFO, or a missing FIFO or directory.
    const std::vector<Case> cases {
        { "symbolic link in place of the directory", [&]
          {
              makeChannelByHand (0700, 0600, 0600);
              ASSERT_TRUE (channel.moveFileTo (realChannel));
              // The link points to the full private channel, so only the link itself is wrong.
              ASSERT_EQ (::symlink (pathOf (realChannel).c_str(), pathOf (channel).c_str()), 0);
          } },
        { "symbolic link in place of a FIFO", [&]
          {
              makeChannelByHand (0700, 0600, 0600);
              const auto elsewhere = channel.getChildFile ("elsewhere");
              ASSERT_EQ (::mkfifo (pathOf (elsewhere).c_str(), 0600), 0);
              ASSERT_EQ (::unlink (pathOf (serviceToClient()).c_str()), 0);
              // elsewhere is a real private FIFO inside the channel directory, and the link
              // carrying the FIFO's name points to it.
              ASSERT_EQ (::symlink (pathOf (elsewhere).c_str(), pathOf (serviceToClient()).c_str()), 0);
          } },
        { "regular file in place of a FIFO", [&]
          {
              makeChannelByHand (0700, 0600, 0600);
              ASSERT_EQ (::unlink (pathOf (clientToService()).c_str()), 0);
              ASSERT_TRUE (clientToService().replaceWithText ("not a pipe"));
              // A regular file with the FIFO's private mode, so only its kind differs.
              ASSERT_EQ (::chmod (pathOf (clientToService()).c_str(), 0600), 0);
          } },
        { "missing FIFO", [&]
          {
              makeChannelByHand (0700, 0600, 0600);
              ASSERT_EQ (::unlink (pathOf (serviceToClient()).c_str()), 0);
          } },
        { "missing directory", [] {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.arrange();

        FenzoBoundedIpc service (Role::service);
        EXPECT_FALSE (service.open (channel));
        EXPECT_FALSE (service.isOpen());

        ::unlink (pathOf (channel).c_str());
        // The unlink just before removes a link left at the channel path and fails without effect
        // on a directory; these calls then remove whatever each case left.
        channel.deleteRecursively (false);
        realChannel.deleteRecursively (false);
    }
}

TEST_F (BoundedIpcTest, ServiceRefusesAChannelOwnedBySomeoneElse)
{
    // Changing the owner needs root, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing an owner needs root";

    constexpr uid_t otherUser = 65534;

    // Changes the owner of one of the three entries at a time, leaving the others owned by the
    // test's user.
    for (const auto* owned : { "directory", FenzoBoundedIpc::clientToServiceName, FenzoBoundedIpc::serviceToClientName })
    {
        SCOPED_TRACE (owned);
        makeChannelByHand (0700, 0600, 0600);
        const auto target = std::string (owned) == "directory" ? channel : fifo (owned);
        // (gid_t) -1 leaves the group unchanged.
        ASSERT_EQ (::chown (pathOf (target).c_str(), otherUser, (gid_t) -1), 0);

        FenzoBoundedIpc service (Role::service);
        EXPECT_FALSE (service.open (channel));

        // Removed so the next case can build the channel afresh.
        ASSERT_TRUE (channel.deleteRecursively (false));
    }
}
} // namespace
} // namespace rfenzo
