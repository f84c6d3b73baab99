// The content client against a stand-in program (content_client_peer) that records every frame
// it receives: real child processes, real FIFOs, no mocks of the client's parts.
#include "library/FenzoContentClient.h"
#include "library/FenzoStaleChannels.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;

const juce::String token = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const juce::String digest (juce::String::repeatedString ("cd", 32));
constexpr int safetyTimeoutMs = 120000;   // only for a hang: a loaded machine must not fail a wait

/** Polls for the event a test waits on; the deadline only ends a hang. */
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = safetyTimeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 5)
    {
        if (condition())
            return true;

        juce::Thread::sleep (5);
    }

    return condition();
}

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The running child of this process whose command line names the given channel directory; 0 when none. */
pid_t findChildServing (const juce::File& pipe)
{
    return (pid_t) host::findChildServing (pipe.getFullPathName().toStdString());
}

/** What each open descriptor of a process refers to, by number. */
std::map<int, juce::String> openDescriptorsOf (pid_t process)
{
    std::map<int, juce::String> descriptors;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (process) + "/fd", error))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), error);
        descriptors[std::stoi (entry.path().filename().string())] = error ? juce::String ("?") : juce::String (target.string());
    }

    return descriptors;
}

/** A client whose program is the recording peer, with its channel in a private directory. */
class ClientRig
{
public:
    explicit ClientRig (juce::File executable = juce::File (RFENZO_CONTENT_CLIENT_PEER), const juce::String& clientToken = token)
        : client (std::make_unique<FenzoContentClient> (executable, getPipe().getFullPathName(), clientToken))
    {
    }

    juce::File getPipe() const           { return scratch.getChildFile ("pipe"); }
    juce::File getRecord() const         { return scratch.getChildFile ("record.txt"); }

    bool start (bool silent = false, const juce::String& stall = {})
    {
        juce::StringArray extra { "--record", getRecord().getFullPathName() };

        if (silent)
            extra.add ("--silent");

        if (stall.isNotEmpty())
            extra.addArray ({ "--stall", stall });

        return client->startService (extra);
    }

    bool waitUntilAvailable()
    {
        return waitFor ([this] { return client->getStatusSnapshot().available; });
    }

    /** The recorded lines once the peer has written at least count of them. */
    juce::StringArray waitForRecord (int count)
    {
        juce::StringArray lines;
        waitFor ([&]
        {
            lines = juce::StringArray::fromLines (getRecord().loadFileAsString().trimEnd());
            lines.removeEmptyStrings();
            return lines.size() >= count;
        });
        return lines;
    }

    test::FixtureDirectory scratch { "rfenzo-client" };
    std::unique_ptr<FenzoContentClient> client;
};

//==============================================================================
TEST (ContentClient, StartsWithAnIdlePlaceholderAndRefusesCommandsWithoutAChannel)
{
    ClientRig rig;
    const auto snapshot = rig.client->getStatusSnapshot();
    EXPECT_FALSE (snapshot.available);
    EXPECT_EQ (snapshot.status.phase, Phase::idle);
    EXPECT_TRUE (snapshot.status.downloadsConfigured);
    EXPECT_FALSE (snapshot.catalog.has_value());

    EXPECT_FALSE (rig.client->refreshCatalog());
    EXPECT_FALSE (rig.client->requestSnapshot());
    EXPECT_FALSE (rig.client->download ("fixture.hall", 1, digest, true));
    EXPECT_FALSE (rig.client->repair ("fixture.hall", 1, digest));
    EXPECT_FALSE (rig.client->cancel());
    EXPECT_FALSE (rig.client->retry());
    EXPECT_FALSE (rig.client->requestGracefulShutdown());
    EXPECT_FALSE (rig.getPipe().exists()) << "nothing is created before startService";
}

TEST (ContentClient, PlacesAPlainPipeNameInTheTemporaryFolder)
{
    const FenzoContentClient plain ({}, "instance:7/a", token);
    EXPECT_EQ (plain.getPipePath().getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
    EXPECT_TRUE (plain.getPipePath().getFileName().startsWith ("rfenzo-"));
    EXPECT_FALSE (plain.getPipePath().getFileName().containsAnyOf (":/"));

    const FenzoContentClient absolute ({}, "/run/some/where", token);
    EXPECT_EQ (absolute.getPipePath(), juce::File ("/run/some/where"));
}

struct StartRefusal
{
    const char* description;
    std::function<juce::File (const test::FixtureDirectory& scratch)> makeExecutable;
    juce::String token;

    friend void PrintTo (const StartRefusal& c, std::ostream* os)   { *os << c.description; }
};

class ContentClientStartRefusals : public ::testing::TestWithParam<StartRefusal> {};

TEST_P (ContentClientStartRefusals, StartNothing)
{
    const auto& testCase = GetParam();
    test::FixtureDirectory scratch ("rfenzo-client-refusal");
    FenzoContentClient client (testCase.makeExecutable (scratch), scratch.getChildFile ("pipe").getFullPathName(), testCase.token);

    EXPECT_FALSE (client.startService());
    EXPECT_FALSE (client.isConnectorRunning());
    EXPECT_FALSE (scratch.getChildFile ("pipe").exists());
    EXPECT_FALSE (client.getStatusSnapshot().available);
}

INSTANTIATE_TEST_SUITE_P (Starts, ContentClientStartRefusals, ::testing::Values (
    StartRefusal { "token of 31 characters", [] (const auto&) { return juce::File (RFENZO_CONTENT_CLIENT_PEER); }, token.substring (0, 31) },
    StartRefusal { "missing executable", [] (const auto& scratch) { return scratch.getChildFile ("absent"); }, token },
    StartRefusal { "executable is a directory", [] (const auto& scratch) { return scratch.getDirectory(); }, token },
    StartRefusal { "executable is a symbolic link", [] (const auto& scratch)
                   {
                       const auto link = scratch.getChildFile ("link");
                       test::makeFixtureSymbolicLink (RFENZO_CONTENT_CLIENT_PEER, link);
                       return link;
                   }, token },
    StartRefusal { "executable is a FIFO", [] (const auto& scratch)
                   {
                       const auto fifo = scratch.getChildFile ("fifo");
                       test::makeFixtureFifo (fifo);
                       return fifo;
                   }, token }),
    [] (const ::testing::TestParamInfo<StartRefusal>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

//==============================================================================
TEST (ContentClient, CreatesTheChannelFirstAndHandsItToTheProgram)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    EXPECT_TRUE (rig.getPipe().isDirectory()) << "the channel exists when startService returns";
    EXPECT_EQ (rig.client->getStatusSnapshot().status.message, "Starting Content Service");

    // The peer opens the channel only when it was created first and named on its command line.
    ASSERT_TRUE (rig.waitUntilAvailable());
    const auto snapshot = rig.client->getStatusSnapshot();
    EXPECT_EQ (snapshot.status.message, "peer ready");
    EXPECT_TRUE (snapshot.status.downloadsConfigured);
    EXPECT_TRUE (snapshot.catalog.has_value()) << "a snapshot naming a catalog version carries a catalog";
}

TEST (ContentClient, WritesCommandsInOrderWithTheTokenLastAndKeepsTheQueueOnASecondStart)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.waitUntilAvailable());

    constexpr int commands = FenzoContentClient::maxQueuedCommands;

    for (int i = 0; i < commands; ++i)
        ASSERT_TRUE (rig.client->download ("fixture.hall", 7, digest, i % 2 == 0, "request-" + juce::String (i)));

    EXPECT_TRUE (rig.client->startService()) << "a start while the connector runs is a no-op";

    const auto lines = rig.waitForRecord (commands);
    ASSERT_EQ (lines.size(), commands) << "no queued command was dropped";

    for (int i = 0; i < commands; ++i)
    {
        SCOPED_TRACE (i);
        auto expected = makeFenzoContentDownloadCommand ("fixture.hall", 7, digest, i % 2 == 0, "request-" + juce::String (i));
        EXPECT_EQ (lines[i], encodeFenzoContentCommand (expected, token).toString());
        EXPECT_TRUE (lines[i].endsWith ("\"token\": \"" + token + "\"}"));
    }
}

TEST (ContentClient, TheProgramHoldsOnlyItsStandardStreamsAndItsChannel)
{
    // Descriptors a host opened without close-on-exec: a session file and a pipe.
    test::FixtureDirectory scratch ("rfenzo-client-descriptors");
    const auto session = scratch.getChildFile ("session.wav");
    ASSERT_TRUE (session.replaceWithText ("audio"));
    const int sessionFile = ::open (session.getFullPathName().toRawUTF8(), O_RDONLY);
    int hostPipe[2] = { -1, -1 };
    ASSERT_GE (sessionFile, 0);
    ASSERT_EQ (::pipe (hostPipe), 0);

    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.waitUntilAvailable()) << "the program has opened its channel";
    const auto program = findChildServing (rig.getPipe());
    ASSERT_GT (program, 0);

    const auto descriptors = openDescriptorsOf (program);
    ::close (sessionFile);
    ::close (hostPipe[0]);
    ::close (hostPipe[1]);

    ASSERT_TRUE (descriptors.count (0) && descriptors.count (1) && descriptors.count (2));
    EXPECT_EQ (descriptors.at (0), "/dev/null");
    EXPECT_EQ (descriptors.at (1), "/dev/null");
    EXPECT_TRUE (descriptors.at (2).startsWith ("pipe:")) << "standard error is the captured pipe";

    // Beside the two FIFOs, the program's own end of the channel holds one eventfd, its close signal.
    int eventDescriptors = 0;

    for (const auto& [number, target] : descriptors)
    {
        if (number <= 2)
            continue;

        if (target == "anon_inode:[eventfd]")
            ++eventDescriptors;
        else
            EXPECT_TRUE (target.startsWith (rig.getPipe().getFullPathName() + "/")) << number << " -> " << target;
    }

    EXPECT_LE (eventDescriptors, 1);
}

TEST (ContentClient, TheProgramIsCollectedOnceItEndsAfterTheClientIsGone)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.waitUntilAvailable());
    const auto program = findChildServing (rig.getPipe());
    ASSERT_GT (program, 0);

    // The destructor does not wait for the program; it ends once its channel is gone and is
    // then collected in the background, leaving no zombie behind.
    rig.client.reset();
    const auto procEntry = juce::File ("/proc/" + juce::String (program));
    EXPECT_TRUE (waitFor ([&] { return ! procEntry.exists(); })) << "the program stayed behind as a zombie";
}

TEST (ContentClient, ClearsChannelsAKilledProcessLeftButNoneInUse)
{
    test::FixtureDirectory scratch ("rfenzo-client-stale");
    const juce::String prefix (FenzoContentClient::channelNamePrefix);

    const auto makeChannel = [&] (const juce::String& name, bool old = true)
    {
        const auto directory = scratch.getChildFile (name);
        EXPECT_EQ (::mkdir (directory.getFullPathName().toRawUTF8(), 0700), 0);

        for (const auto* fifo : { "client-to-service", "service-to-client" })
            EXPECT_EQ (::mkfifo (directory.getChildFile (fifo).getFullPathName().toRawUTF8(), 0600), 0);

        if (old)
        {
            const struct timeval longAgo[2] = { { ::time (nullptr) - 3600, 0 }, { ::time (nullptr) - 3600, 0 } };
            EXPECT_EQ (::utimes (directory.getFullPathName().toRawUTF8(), longAgo), 0);
        }

        return directory;
    };

    const auto dead = makeChannel (prefix + "dead");
    const auto alive = makeChannel (prefix + "alive");
    const int peer = ::open (alive.getChildFile ("service-to-client").getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (peer, 0);
    const auto young = makeChannel (prefix + "young", false);
    const auto otherName = makeChannel ("rfenzo-other.dead");

    const auto withMore = makeChannel (prefix + "more");
    ASSERT_TRUE (withMore.getChildFile ("notes.txt").replaceWithText ("mine"));
    const struct timeval longAgo[2] = { { ::time (nullptr) - 3600, 0 }, { ::time (nullptr) - 3600, 0 } };
    ASSERT_EQ (::utimes (withMore.getFullPathName().toRawUTF8(), longAgo), 0);

    const auto target = makeChannel ("target");
    const auto link = scratch.getChildFile (prefix + "link");
    test::makeFixtureSymbolicLink (target.getFullPathName(), link);

    // Starting a client whose channel is named like the plug-in's clears the dead one beside it.
    ClientRig rig;
    FenzoContentClient client (juce::File (RFENZO_CONTENT_CLIENT_PEER), scratch.getChildFile (prefix + "new").getFullPathName(), token);
    ASSERT_TRUE (client.startService ({ "--record", rig.getRecord().getFullPathName() }));
    EXPECT_FALSE (dead.exists());

    for (const auto& kept : { alive, young, otherName, withMore, target })
        EXPECT_TRUE (kept.getChildFile ("service-to-client").exists()) << kept.getFileName();

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (waitFor ([&] { return client.getStatusSnapshot().available; })) << "its own new channel works";

    ::close (peer);
    EXPECT_EQ (removeStaleFenzoChannels (scratch.getDirectory(), prefix), 1) << "once its last peer is gone";
    EXPECT_FALSE (alive.exists());
    EXPECT_TRUE (client.getPipePath().isDirectory()) << "a channel in use is never removed";
}

TEST (ContentClient, FillsUpMissingRequestIdsAndSendsRepairsWithoutLoading)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.client->download ("fixture.hall", 2, digest, true));
    ASSERT_TRUE (rig.client->repair ("fixture.hall", 2, digest, "given"));

    const auto lines = rig.waitForRecord (2);
    ASSERT_EQ (lines.size(), 2);

    const auto download = juce::JSON::parse (lines[0]);
    EXPECT_EQ (download["requestId"].toString().length(), 32);
    EXPECT_TRUE (download["requestId"].toString().containsOnly ("0123456789abcdef"));

    const auto repair = juce::JSON::parse (lines[1]);
    EXPECT_EQ (repair["command"].toString(), "repair");
    EXPECT_EQ (repair["requestId"].toString(), "given");
    EXPECT_FALSE ((bool) repair["loadAfterInstall"]);
}

/** Threads that churn the allocator until it goes out of scope: small blocks, kept a while and
    freed in bulk, so the allocator's shared free lists are locked and unlocked all the time. */
class AllocatorChurn
{
public:
    explicit AllocatorChurn (int threadCount)
    {
        for (int i = 0; i < threadCount; ++i)
            threads.emplace_back ([this]
            {
                std::vector<std::unique_ptr<char[]>> blocks;

                while (! stop.load())
                {
                    for (size_t size = 8; size <= 128; size += 8)
                        blocks.emplace_back (new char[size]);

                    if (blocks.size() > 8192)
                        blocks.clear();
                }
            });
    }

    ~AllocatorChurn()
    {
        stop = true;

        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

TEST (ContentClient, StartsItsProgramWhileOtherThreadsAllocate)
{
    // Between creating the child and running the program nothing may take a lock: one another
    // thread held at that moment stays held in the child for good, and the program never starts.
    // A plug-in host allocates on many threads while the client starts it.
    const AllocatorChurn churn (3);

    for (int round = 0; round < 16; ++round)
    {
        SCOPED_TRACE (round);
        ClientRig rig;
        ASSERT_TRUE (rig.start());
        ASSERT_TRUE (rig.client->requestSnapshot());
        ASSERT_TRUE (rig.waitUntilAvailable());
    }
}

TEST (ContentClient, RefusesThe33rdWaitingCommandAndOversizedOnes)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start (true));

    // The peer reads nothing: a command larger than the FIFO's buffer blocks its write until the
    // time-out, the failed write ends the connection, and from then on nothing leaves the queue.
    auto large = makeFenzoContentCommand ("snapshot");
    large.getDynamicObject()->setProperty ("padding", juce::String::repeatedString ("x", 900000));
    ASSERT_TRUE (rig.client->sendCommand (large));
    ASSERT_TRUE (waitFor ([&] { return ! rig.client->isConnectorRunning(); }));
    EXPECT_EQ (rig.client->getStatusSnapshot().status.message, "Library downloads are not configured");

    for (int i = 0; i < FenzoContentClient::maxQueuedCommands; ++i)
        EXPECT_TRUE (rig.client->requestSnapshot()) << i;

    EXPECT_FALSE (rig.client->requestSnapshot()) << "the 33rd waiting command";

    auto tooLarge = makeFenzoContentCommand ("snapshot");
    tooLarge.getDynamicObject()->setProperty ("padding", juce::String::repeatedString ("x", (int) maxFenzoContentMessageBytes));
    EXPECT_FALSE (rig.client->sendCommand (tooLarge));
}

TEST (ContentClient, StoresOnlySnapshotsWithItsTokenAndReplacesThemWhole)
{
    ClientRig rig;

    FenzoSpaceContentStatus status;
    status.phase = Phase::downloading;
    status.progress = 0.25f;
    status.message = "Downloading Space Pack.";
    FenzoRemoteCatalogSnapshot catalog;
    catalog.catalogVersion = 4;

    rig.client->messageReceived (makeFenzoContentSnapshotMessage (status, catalog, token));
    auto stored = rig.client->getStatusSnapshot();
    ASSERT_TRUE (stored.available);
    EXPECT_EQ (stored.status.phase, Phase::downloading);
    ASSERT_TRUE (stored.catalog.has_value());
    EXPECT_EQ (stored.catalog->catalogVersion, 4u);

    status.message = "forged";
    rig.client->messageReceived (makeFenzoContentSnapshotMessage (status, catalog, token.toUpperCase()));
    rig.client->messageReceived (makeFenzoContentSnapshotMessage (status, catalog, token.dropLastCharacters (1)));
    rig.client->messageReceived (bytesOf ("{\"phase\": 4}"));
    EXPECT_EQ (rig.client->getStatusSnapshot().status.message, "Downloading Space Pack.");

    rig.client->messageReceived (bytesOf ("{\"token\": \"" + token + "\", \"phase\": 0}"));
    stored = rig.client->getStatusSnapshot();
    EXPECT_TRUE (stored.available);
    EXPECT_EQ (stored.status.phase, Phase::idle);
    EXPECT_FALSE (stored.catalog.has_value()) << "a snapshot without \"packs\" clears the stored catalog";

    rig.client->markUnavailable();
    stored = rig.client->getStatusSnapshot();
    EXPECT_FALSE (stored.available);
    EXPECT_FALSE (stored.status.downloadsConfigured);
    EXPECT_EQ (stored.status.phase, Phase::unavailable);
    EXPECT_EQ (stored.status.message, "Library downloads are not configured");
}

TEST (ContentClient, TurnsUnavailableWhenTheProgramEndsAndStartsOverOnRequest)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.waitUntilAvailable());

    ASSERT_TRUE (rig.client->requestGracefulShutdown());
    ASSERT_TRUE (waitFor ([&] { return rig.client->getStatusSnapshot().status.phase == Phase::unavailable; }));

    auto snapshot = rig.client->getStatusSnapshot();
    EXPECT_EQ (snapshot.status.message, "Library downloads are not configured");
    EXPECT_FALSE (snapshot.status.downloadsConfigured);
    EXPECT_TRUE (snapshot.catalog.has_value()) << "the placeholder keeps the last catalog";

    // A second start recreates the channel (the old directory is this client's) and the program.
    ASSERT_TRUE (waitFor ([&] { return ! rig.client->isConnectorRunning(); }));
    ASSERT_TRUE (rig.start());
    EXPECT_TRUE (rig.waitUntilAvailable());
}

TEST (ContentClient, DestructionRemovesTheChannelAndTheProgramEndsByItself)
{
    ClientRig rig;
    ASSERT_TRUE (rig.start());
    ASSERT_TRUE (rig.waitUntilAvailable());

    rig.client.reset();
    EXPECT_FALSE (rig.getPipe().exists()) << "both FIFOs and the directory are gone";

    const auto lines = rig.waitForRecord (1);
    EXPECT_TRUE (lines.contains ("ended")) << "the program noticed and ended";
}

//==============================================================================
class ContentClientRelease : public ::testing::TestWithParam<const char*> {};

// Releasing the last plug-in instance destroys the client on the host's message thread. A program
// that stops in the middle of a frame would otherwise hold it there until that frame's time-out ran
// out. Here that time-out is the hang limit, counted from the frame's first bytes, which the client
// took just before the release: a release that waited for the frame takes nearly all of it, one
// that does not takes milliseconds, on the busiest machine well under the bound.
constexpr int stalledFrameTimeOutMs = safetyTimeoutMs;
constexpr double releaseBoundMs = 10000.0;

TEST_P (ContentClientRelease, DoesNotWaitForAFrameTheProgramLeftUnfinished)
{
    ClientRig rig;
    rig.client->setFrameCompletionTimeout (stalledFrameTimeOutMs);
    ASSERT_TRUE (rig.start (false, GetParam()));
    ASSERT_TRUE (rig.waitUntilAvailable());
    ASSERT_TRUE (rig.waitForRecord (1).contains ("stalled")) << "the client holds the begun frame";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    rig.client.reset();
    const auto releaseMs = juce::Time::getMillisecondCounterHiRes() - started;

    RecordProperty ("releaseMilliseconds", juce::String (releaseMs, 1).toStdString());
    std::cout << "release with a program stalled (" << GetParam() << "): " << juce::String (releaseMs, 1) << " ms" << std::endl;
    EXPECT_LT (releaseMs, releaseBoundMs) << "the release waited for the program's frame";
    EXPECT_FALSE (rig.getPipe().exists());
}

INSTANTIATE_TEST_SUITE_P (Stalls, ContentClientRelease, ::testing::Values ("header", "payload", "trickle"),
                          [] (const ::testing::TestParamInfo<const char*>& info) { return std::string (info.param); });
} // namespace
} // namespace rfenzo
