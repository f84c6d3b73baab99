// The content client against a stand-in program (content_client_peer) that records every frame
// it receives: real child processes, real FIFOs, no mocks of the client's parts.
#include "library/FenzoContentClient.h"
#include "tests/support/fixtures/FixtureDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;

const juce::String token = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const juce::String digest (juce::String::repeatedString ("cd", 32));
constexpr int safetyTimeoutMs = 10000;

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

    bool start (bool silent = false)
    {
        juce::StringArray extra { "--record", getRecord().getFullPathName() };

        if (silent)
            extra.add ("--silent");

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
} // namespace
} // namespace rfenzo
