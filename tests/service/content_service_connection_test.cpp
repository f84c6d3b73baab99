// The service's end of the channel against a real client end, real FIFOs and a real content
// service worker. Commands are written into the FIFO before the connection starts, so the order of
// its turns (one message per turn) and the snapshots it sends are fully determined.
#include "service/FenzoContentServiceConnection.h"

#include "service/FenzoContentServiceProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/fixtures/FixtureDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;

const juce::String token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const juce::String digest (juce::String::repeatedString ("ab", 32));

juce::MemoryBlock commandWithToken (const juce::String& command, const juce::String& withToken = token)
{
    return encodeFenzoContentCommand (makeFenzoContentCommand (command), withToken);
}

juce::MemoryBlock connectionBytesOf (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::MemoryBlock downloadCommand (const juce::String& requestId, std::uint32_t packVersion = 3)
{
    return encodeFenzoContentCommand (makeFenzoContentDownloadCommand ("fixture.hall", packVersion, digest, true, requestId), token);
}

/** A content service on a private content root whose catalog URL names a file that is not there,
    so every refresh fails at once without any network, and the client end of a fresh channel.
*/
class ConnectionRig
{
public:
    ConnectionRig()
    {
        FenzoContentServiceConfig config;
        config.catalogUrl = juce::URL (root.getChildFile ("absent/catalog.json")).toString (false);
        config.pluginVersion = "1.1.5";
        config.allowFileUrls = true;

        service = std::make_unique<FenzoSpaceContentService> (root.getChildFile ("content"),
                                                               FenzoContentServiceProgram::makeTrustedKeys (getCompiledContentKey()),
                                                               FenzoSpacePackLimits {}, config);
        EXPECT_TRUE (client.open (getPipeDirectory()));
    }

    ~ConnectionRig()
    {
        connection.reset();
        service.reset();
    }

    juce::File getPipeDirectory() const   { return root.getChildFile ("pipe"); }

    void queue (const juce::MemoryBlock& message)
    {
        ASSERT_TRUE (client.writeMessage (message, 1000));
    }

    bool connect (const juce::String& withToken = token)
    {
        connection = std::make_unique<FenzoContentServiceConnection> (*service, withToken);
        return connection->createAuthenticatedPipe (getPipeDirectory());
    }

    /** The next snapshot; a generous time-out only guards against a hang. */
    std::optional<FenzoContentClientSnapshot> nextSnapshot (int timeoutMs = test::hangLimitMilliseconds)
    {
        juce::MemoryBlock message;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            if (! client.readMessage (message, 100))
                continue;

            FenzoContentClientSnapshot snapshot;
            EXPECT_TRUE (parseFenzoContentSnapshotMessage (message, snapshot, token)) << "a snapshot without the token";
            return snapshot;
        }

        return std::nullopt;
    }

    /** Reads snapshots until one carries this request id; returns how many came before it, or -1. */
    int countSnapshotsBefore (const juce::String& requestId)
    {
        for (int count = 0; count < 1000; ++count)
        {
            const auto snapshot = nextSnapshot();

            if (! snapshot.has_value())
                return -1;

            if (snapshot->status.requestId == requestId)
                return count;

            EXPECT_EQ (snapshot->status.phase, Phase::idle) << "the status changed before the marker";
        }

        return -1;
    }

    bool waitUntilConnectionEnds (int timeoutMs = test::hangLimitMilliseconds)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10)
        {
            if (! connection->isConnectionRunning())
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }

    test::FixtureDirectory root { "rfenzo-connection" };
    std::unique_ptr<FenzoSpaceContentService> service;
    FenzoBoundedIpc client { FenzoBoundedIpc::Role::client };
    std::unique_ptr<FenzoContentServiceConnection> connection;
};

//==============================================================================
struct TurnCase
{
    const char* description;
    std::function<juce::MemoryBlock()> makeMessage;
    int snapshotsPerMessage;   // 1: only the turn's regular snapshot; 2: also an answer

    friend void PrintTo (const TurnCase& c, std::ostream* os)   { *os << c.description; }
};

class ConnectionTurns : public ::testing::TestWithParam<TurnCase> {};

// Each turn reads one message; an accepted command is answered at once and every turn ends with a
// regular snapshot. So before the marker's answer come the start snapshot and, per message,
// one or two snapshots.
TEST_P (ConnectionTurns, AnswersOnlyMessagesThatCarryTheExactToken)
{
    const auto& testCase = GetParam();
    constexpr int messages = 5;
    ConnectionRig rig;

    for (int i = 0; i < messages; ++i)
        rig.queue (testCase.makeMessage());

    rig.queue (downloadCommand ("marker"));
    ASSERT_TRUE (rig.connect());

    EXPECT_EQ (rig.countSnapshotsBefore ("marker"), 1 + messages * testCase.snapshotsPerMessage);
    EXPECT_TRUE (rig.connection->isConnectionRunning());
}

INSTANTIATE_TEST_SUITE_P (Messages, ConnectionTurns, ::testing::Values (
    TurnCase { "snapshot request", [] { return commandWithToken ("snapshot"); }, 2 },
    TurnCase { "unknown command", [] { return commandWithToken ("bogus"); }, 2 },
    TurnCase { "download without pack version", []
               {
                   auto command = makeFenzoContentDownloadCommand ("fixture.hall", 3, digest, false, "refused");
                   command.getDynamicObject()->removeProperty ("packVersion");
                   return encodeFenzoContentCommand (command, token);
               }, 2 },
    TurnCase { "token differing in its last character", [] { return commandWithToken ("refresh", token.dropLastCharacters (1) + "0"); }, 1 },
    TurnCase { "token in upper case", [] { return commandWithToken ("refresh", token.toUpperCase()); }, 1 },
    TurnCase { "shutdown with a wrong token", [] { return commandWithToken ("shutdown", token.toUpperCase()); }, 1 },
    TurnCase { "token with one character more", [] { return commandWithToken ("refresh", token + "0"); }, 1 },
    TurnCase { "no token", [] { return connectionBytesOf ("{\"command\":\"refresh\"}"); }, 1 },
    TurnCase { "not JSON", [] { return connectionBytesOf ("refresh " + token); }, 1 },
    TurnCase { "array root", [] { return connectionBytesOf ("[\"refresh\",\"" + token + "\"]"); }, 1 }),
    [] (const ::testing::TestParamInfo<TurnCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

//==============================================================================
TEST (ContentServiceConnection, HandsEachCommandToTheServiceAndShowsTheResultingStatus)
{
    ConnectionRig rig;
    rig.queue (commandWithToken ("refresh"));
    ASSERT_TRUE (rig.connect());

    auto snapshot = rig.nextSnapshot();
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_EQ (snapshot->status.phase, Phase::idle) << "the start snapshot comes before any command";

    snapshot = rig.nextSnapshot();
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_TRUE (snapshot->available);
    EXPECT_TRUE (snapshot->status.message == "Refreshing Space catalog." || snapshot->status.phase == Phase::failed)
        << "the answer shows the refresh the command started";

    // The catalog file is missing: the refresh fails and the regular snapshots show it.
    for (int i = 0; i < 100 && snapshot.has_value() && snapshot->status.phase != Phase::failed; ++i)
        snapshot = rig.nextSnapshot();

    // A first run: there is no earlier catalog to fall back on, and the text claims none.
    ASSERT_TRUE (snapshot.has_value());
    EXPECT_EQ (snapshot->status.message, "Catalog refresh failed; no verified catalog is available yet.");

    // A download's identity travels into the status; the 64-bit version keeps its low 32 bits.
    auto wide = makeFenzoContentDownloadCommand ("fixture.hall", 3, digest, true, "wide");
    wide.getDynamicObject()->setProperty ("packVersion", (juce::int64) 4294967297);
    rig.queue (encodeFenzoContentCommand (wide, token));

    do
        snapshot = rig.nextSnapshot();
    while (snapshot.has_value() && snapshot->status.requestId != "wide");

    ASSERT_TRUE (snapshot.has_value());
    EXPECT_EQ (snapshot->status.packVersion, 1u);
    EXPECT_EQ (snapshot->status.spaceId, "fixture.hall");
    EXPECT_EQ (snapshot->status.manifestSha256, digest);
    EXPECT_TRUE (snapshot->status.loadAfterInstall);
}

TEST (ContentServiceConnection, ShutdownWhileIdleAnswersFinishesTheTurnAndEnds)
{
    ConnectionRig rig;
    rig.queue (commandWithToken ("shutdown"));
    rig.queue (commandWithToken ("snapshot"));
    ASSERT_TRUE (rig.connect());

    // Everything it sent before it ended waits in the channel, however slowly a busy machine sent it.
    EXPECT_TRUE (rig.waitUntilConnectionEnds());
    int snapshots = 0;

    while (rig.nextSnapshot (100).has_value())
        ++snapshots;

    EXPECT_EQ (snapshots, 3) << "start, the answer to shutdown and the turn's regular snapshot";
    EXPECT_TRUE (rig.getPipeDirectory().isDirectory()) << "the service end never removes the channel";
}

TEST (ContentServiceConnection, EndsWhenThePipeDirectoryDisappears)
{
    ConnectionRig rig;
    ASSERT_TRUE (rig.connect());
    ASSERT_TRUE (rig.nextSnapshot().has_value());

    // The client's close removes both FIFOs and the directory. A writer kept on the FIFO the
    // service reads stands for a peer still there, so only the missing directory can end it.
    const auto toService = rig.getPipeDirectory().getChildFile (FenzoBoundedIpc::clientToServiceName);
    const int keptWriter = ::open (toService.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (keptWriter, 0);

    rig.client.close();
    EXPECT_TRUE (rig.waitUntilConnectionEnds());
    EXPECT_TRUE (rig.connection->isChannelOpen()) << "the end is noticed by the missing directory alone";
    ::close (keptWriter);
}

TEST (ContentServiceConnection, KeepsSendingSnapshotsWhileThePlugInTricklesAFrame)
{
    // A plug-in starved on a loaded machine, or a misbehaving one, may send a frame a byte at a
    // time. The frame may take its time, but the status must keep flowing meanwhile.
    ConnectionRig rig;
    ASSERT_TRUE (rig.connect());
    ASSERT_TRUE (rig.nextSnapshot().has_value());

    const auto toService = rig.getPipeDirectory().getChildFile (FenzoBoundedIpc::clientToServiceName);
    const int trickler = ::open (toService.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (trickler, 0);
    const std::uint8_t header[4] = { 0x00, 0x00, 0x01, 0x00 };
    ASSERT_EQ (::write (trickler, header, sizeof (header)), (ssize_t) sizeof (header));

    constexpr int snapshotsExpected = 10;   // a second's worth at the regular pace
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int snapshots = 0;

    for (; snapshots < snapshotsExpected; ++snapshots)
    {
        const std::uint8_t byte = '{';
        ASSERT_EQ (::write (trickler, &byte, 1), 1);
        ASSERT_TRUE (rig.nextSnapshot().has_value()) << "the connection ended";
    }

    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    ::close (trickler);

    // The frame's own time-outs are 5 s for its header and 5 s more for its payload: a connection
    // that held its snapshots back for the frame took at least the first, however fast the machine.
    EXPECT_LT (elapsedMs, FenzoBoundedIpc::defaultFrameCompletionMilliseconds) << snapshots << " snapshots while the frame trickled";
    EXPECT_TRUE (rig.connection->isConnectionRunning());
}

//==============================================================================
struct RefusedPipeCase
{
    const char* description;
    juce::String token;
    std::function<void (const juce::File& pipeDirectory)> breakChannel;

    friend void PrintTo (const RefusedPipeCase& c, std::ostream* os)   { *os << c.description; }
};

class RefusedPipes : public ::testing::TestWithParam<RefusedPipeCase> {};

TEST_P (RefusedPipes, DoNotStartTheConnection)
{
    const auto& testCase = GetParam();
    ConnectionRig rig;
    testCase.breakChannel (rig.getPipeDirectory());

    EXPECT_FALSE (rig.connect (testCase.token));
    EXPECT_FALSE (rig.connection->isConnectionRunning());
    EXPECT_FALSE (rig.connection->isChannelOpen());
}

INSTANTIATE_TEST_SUITE_P (Channels, RefusedPipes, ::testing::Values (
    RefusedPipeCase { "token of 31 characters", token.substring (0, 31), [] (const juce::File&) {} },
    RefusedPipeCase { "directory gone", token, [] (const juce::File& pipe) { pipe.deleteRecursively(); } },
    RefusedPipeCase { "directory open to others", token, [] (const juce::File& pipe)
                      { ::chmod (pipe.getFullPathName().toRawUTF8(), 0755); } },
    RefusedPipeCase { "FIFO open to the group", token, [] (const juce::File& pipe)
                      { ::chmod (pipe.getChildFile (FenzoBoundedIpc::clientToServiceName).getFullPathName().toRawUTF8(), 0660); } },
    RefusedPipeCase { "FIFO replaced by a file", token, [] (const juce::File& pipe)
                      {
                          const auto fifo = pipe.getChildFile (FenzoBoundedIpc::serviceToClientName);
                          fifo.deleteFile();
                          fifo.replaceWithText ("x");
                          ::chmod (fifo.getFullPathName().toRawUTF8(), 0600);
                      } }),
    [] (const ::testing::TestParamInfo<RefusedPipeCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });
} // namespace
} // namespace rfenzo
