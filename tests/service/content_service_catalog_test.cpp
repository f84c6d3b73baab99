/*
 * Tests how the content service refreshes, caches and recovers its signed Space catalog, using a
 * harness that serves catalog fixtures from a loopback server and writes cache pairs into the
 * catalog folder. Each test serves a fixture, starts the server, makes a service, then either
 * drives a refresh or waits for start-up recovery to settle. It then checks the status phase,
 * progress and message, the in-memory catalog version and the bytes left in the cache. The cache
 * holds a current pair plus ".previous" and ".tmp" variants, and a parametrised matrix checks
 * which pair start-up adopts. A helper process holding the writer lock on the content root lets
 * tests watch refreshes and recovery wait, cancel, or commit once the lock is released.
 */
#include "tests/support/Eventually.h"
#include "tests/service/ContentServiceHarness.h"
#include "tests/service/WriterLockHolderProcess.h"

#include "service/FenzoContentUrlPolicyTesting.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <thread>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;
using test::ContentServiceHarness;
using test::SignedCatalogFixture;

// Status message of a committed refresh, including a refresh that fetches the same catalog again.
const char* const committedMessage = "Space catalog is current.";
// Expected both when the served catalog is refused and when a newer shared cache is adopted in
// place of the served one.
const char* const rollbackMessage = "Catalog rollback or immutable-version conflict was rejected.";

// Each test gets a fresh harness and fixtures of catalog versions 1 and 2.
class ContentServiceCatalogTest : public ::testing::Test
{
protected:
    // The tests call this after startServer as well, and the next refresh then fetches the newly
    // written catalog.
    void serve (const SignedCatalogFixture& catalog)
    {
        test::writeCatalogSite (harness.getSite(), catalog);
    }

    ContentServiceHarness harness;
    // makeCatalog's second argument is used elsewhere to build a second version 2 with a different
    // timestamp, and so a different digest.
    SignedCatalogFixture version1 = ContentServiceHarness::makeCatalog (1);
    SignedCatalogFixture version2 = ContentServiceHarness::makeCatalog (2);
};

//==============================================================================
TEST_F (ContentServiceCatalogTest, ARefreshVerifiesCachesAndAdoptsTheCatalog)
{
    serve (version1);
    harness.startServer();
    auto service = harness.makeService();
    // No refresh has run and the cache is empty, so there is no snapshot yet.
    EXPECT_FALSE (service->getCatalogSnapshot().has_value());

    const auto status = ContentServiceHarness::refresh (*service);
    // The status returned by refresh is checked as the state the refresh ended in.
    EXPECT_EQ (status.phase, Phase::idle) << status;
    EXPECT_EQ (status.progress, 1.0f);
    EXPECT_EQ (status.message, committedMessage);
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u);
    EXPECT_EQ (harness.readCachedCatalog(), version1.catalog);
    // The first commit has nothing to keep, so no previous file exists yet.
    EXPECT_FALSE (harness.getCatalogFolder().getChildFile ("remote-v1.json.previous").exists());

    // Refreshing to the very same catalog rewrites the pair and keeps the old one as previous.
    EXPECT_EQ (ContentServiceHarness::refresh (*service).message, committedMessage);
    // After the second identical refresh, the kept previous copy has the same bytes as the current
    // one.
    EXPECT_EQ (harness.readCachedCatalog (".previous"), version1.catalog);

    // A new service starts from the cache, without fetching.
    service.reset();
    // Nothing is fetched for this service; version 1 can only come from the cache written above.
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*harness.makeService()), 1u);
}

TEST_F (ContentServiceCatalogTest, AnOlderOrConflictingCatalogIsRefusedAndTheCacheStays)
{
    serve (version2);
    harness.startServer();
    auto service = harness.makeService();
    ASSERT_EQ (ContentServiceHarness::refresh (*service).message, committedMessage);

    // Refused candidates: version 1, which is older than the cached 2, and a same-numbered version
    // 2 whose different timestamp gives different bytes.
    const SignedCatalogFixture refused[] = { version1, ContentServiceHarness::makeCatalog (2, "2026-02-02T00:00:00Z") };

    for (const auto& candidate : refused)
    {
        serve (candidate);
        const auto status = ContentServiceHarness::refresh (*service);

        EXPECT_EQ (status.phase, Phase::failed) << status;
        EXPECT_EQ (status.message, rollbackMessage);
        // The snapshot digest still matches the version 2 bytes, so the in-memory catalog was not
        // replaced.
        EXPECT_EQ (service->getCatalogSnapshot()->catalogSha256, juce::SHA256 (version2.catalog).toHexString());
        EXPECT_EQ (harness.readCachedCatalog(), version2.catalog);
    }
}

TEST_F (ContentServiceCatalogTest, ANewerCatalogCommittedByAnotherProcessIsAdoptedBeforeCommitting)
{
    serve (version1);
    // The port is kept so loopback requests can be pointed back at this server once the other
    // harness has started its own.
    const int port = harness.startServer().getPort();
    auto service = harness.makeService();
    ASSERT_EQ (ContentServiceHarness::refresh (*service).message, committedMessage);

    // Another content service on the same root commits version 2 meanwhile.
    test::ContentServiceHarness otherSite;
    {
        test::writeCatalogSite (otherSite.getSite(), version2);
        otherSite.startServer();
        // Built by this harness but with the other site's config, so it commits into the shared
        // root while fetching from the other server.
        auto other = harness.makeService (otherSite.makeConfig());
        ASSERT_EQ (ContentServiceHarness::refresh (*other).message, committedMessage);
    }
    test::setLoopbackContentServerPort (port);

    // This process still fetches version 1: the shared cache wins, nothing is rolled back.
    const auto status = ContentServiceHarness::refresh (*service);
    // The refusal message still appears, yet the service now reports version 2: the refresh
    // adopted the newer shared cache rather than rolling it back.
    EXPECT_EQ (status.message, rollbackMessage) << status;
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 2u);
    EXPECT_EQ (harness.readCachedCatalog(), version2.catalog);

    // Once the server publishes version 3 it is committed on top of the adopted version 2.
    const auto version3 = ContentServiceHarness::makeCatalog (3);
    serve (version3);
    EXPECT_EQ (ContentServiceHarness::refresh (*service).message, committedMessage);
    EXPECT_EQ (harness.readCachedCatalog(), version3.catalog);
    // The adopted version 2 becomes the previous pair when version 3 commits.
    EXPECT_EQ (harness.readCachedCatalog (".previous"), version2.catalog);
}

//==============================================================================
struct CachedFiles
{
    const char* description;
    // Lays out cache files in the given folder from the two fixtures before the service is made.
    std::function<void (const juce::File& folder, const SignedCatalogFixture& v1, const SignedCatalogFixture& v2)> write;
    juce::uint32 versionAfterStart;      /**< catalog in memory once recovery has run; 0: none */
    const char* currentAfterStart;       /**< "v1" or "" (not checked) */
};

// Reuses the catalog fixture so each row has the harness and both versions.
class ContentServiceRecoveryTest : public ContentServiceCatalogTest,
                                   public ::testing::WithParamInterface<CachedFiles> {};

// Makes gtest print only the row's description when naming a failing parameter.
void PrintTo (const CachedFiles& c, std::ostream* os)
{
    *os << c.description;
}

TEST_P (ContentServiceRecoveryTest, StartsFromTheBestVerifiedPair)
{
    const auto& c = GetParam();
    // The files must exist before makeService so start-up recovery sees them.
    c.write (harness.getCatalogFolder(), version1, version2);

    auto service = harness.makeService();
    const auto status = ContentServiceHarness::waitUntilSettled (*service);

    EXPECT_EQ (status.phase, Phase::idle) << status;
    // Start-up recovery settles with an empty message, unlike a refresh, which reports the
    // committed message.
    EXPECT_TRUE (status.message.isEmpty()) << status;
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), c.versionAfterStart);

    // Rows with an empty string skip this file check.
    if (juce::String (c.currentAfterStart) == "v1")
    {
        EXPECT_EQ (harness.readCachedCatalog(), version1.catalog);
    }
}

// Only the signature file is overwritten, so the pair's catalog stays but can no longer be
// verified.
void corrupt (const juce::File& folder, const juce::String& suffix)
{
    folder.getChildFile ("remote-v1.sig" + suffix).replaceWithText ("not a signature");
}

// Examples from the rows: a corrupt current pair with a valid previous loads version 1 and leaves
// it as current; a lone ".tmp" pair is ignored (version 0); a valid current pair is used even when
// the previous one is newer.
INSTANTIATE_TEST_SUITE_P (Matrix, ContentServiceRecoveryTest, ::testing::Values (
    CachedFiles { "empty cache", [] (auto, auto&, auto&) {}, 0, "" },
    CachedFiles { "valid current pair", [] (auto folder, auto& v1, auto&) { test::writeCachePair (folder, v1); }, 1, "v1" },
    CachedFiles { "corrupt current, valid previous", [] (auto folder, auto& v1, auto& v2) {
                      test::writeCachePair (folder, v2);
                      corrupt (folder, {});
                      test::writeCachePair (folder, v1, ".previous"); }, 1, "v1" },
    CachedFiles { "current missing, valid previous", [] (auto folder, auto& v1, auto&) {
                      test::writeCachePair (folder, v1, ".previous"); }, 1, "v1" },
    CachedFiles { "only the pending pair", [] (auto folder, auto& v1, auto&) {
                      test::writeCachePair (folder, v1, ".tmp"); }, 0, "" },
    CachedFiles { "corrupt current, corrupt previous", [] (auto folder, auto& v1, auto& v2) {
                      test::writeCachePair (folder, v2);
                      corrupt (folder, {});
                      test::writeCachePair (folder, v1, ".previous");
                      corrupt (folder, ".previous"); }, 0, "" },
    CachedFiles { "valid current, newer previous", [] (auto folder, auto& v1, auto& v2) {
                      test::writeCachePair (folder, v1);
                      test::writeCachePair (folder, v2, ".previous"); }, 1, "v1" }),
    [] (const ::testing::TestParamInfo<CachedFiles>& info)
    {
        // gtest parameter names must be alphanumeric, so only ASCII letters are kept: "empty
        // cache" becomes "emptycache".
        return juce::String (info.param.description).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
    });

TEST_F (ContentServiceCatalogTest, SynchronisationAdoptsANewerPreviousPair)
{
    test::writeCachePair (harness.getCatalogFolder(), version1);
    test::writeCachePair (harness.getCatalogFolder(), version2, ".previous");
    serve (version1);
    harness.startServer();

    auto service = harness.makeService();
    ASSERT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u) << "start-up reads the current pair only";

    // The refresh finds the newer previous pair in the shared cache; it reports the refusal of the
    // served version 1 but adopts version 2.
    EXPECT_EQ (ContentServiceHarness::refresh (*service).message, rollbackMessage);
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 2u);
}

TEST_F (ContentServiceCatalogTest, PairsOfOneVersionWithTwoDigestsBlockEveryRefresh)
{
    test::writeCachePair (harness.getCatalogFolder(), version2);
    // Current and previous both claim version 2 with different bytes.
    test::writeCachePair (harness.getCatalogFolder(), ContentServiceHarness::makeCatalog (2, "2026-03-03T00:00:00Z"), ".previous");
    // A newer version 3 is served, yet the conflict blocks it.
    serve (ContentServiceHarness::makeCatalog (3));
    harness.startServer();

    auto service = harness.makeService();
    EXPECT_EQ (ContentServiceHarness::waitUntilSettled (*service).phase, Phase::idle) << "the current pair is valid: no recovery";

    // Run twice to show a failed refresh does not clear the conflict.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto status = ContentServiceHarness::refresh (*service);
        EXPECT_EQ (status.phase, Phase::failed);
        EXPECT_EQ (status.message, "Shared catalog has an immutable-version conflict.");
        EXPECT_EQ (harness.readCachedCatalog(), version2.catalog);
    }
}

//==============================================================================
class ContentServiceLockedElsewhereTest : public ContentServiceCatalogTest
{
protected:
    // The lock holder starts after the service exists and must be holding before any test body
    // runs.
    void SetUp() override
    {
        serve (version1);
        server = &harness.startServer();
        service = harness.makeService();
        holder = std::make_unique<test::WriterLockHolderProcess> (harness.getContentRoot());
        ASSERT_TRUE (holder->isHolding());
    }

    // Points at the server returned by startServer, which the harness keeps.
    test::LoopbackContentServer* server = nullptr;
    std::unique_ptr<FenzoSpaceContentService> service;
    std::unique_ptr<test::WriterLockHolderProcess> holder;
};

TEST_F (ContentServiceLockedElsewhereTest, TheRefreshSaysItWaitsForAnotherRFenzoAndCommitsWhenItFinishes)
{
    // Returns true when the refresh request is accepted.
    ASSERT_TRUE (service->refreshCatalog());
    ASSERT_TRUE (ContentServiceHarness::waitForMessage (*service, FenzoSpaceContentService::waitingForAnotherMessage))
        << service->getStatus();
    // The refresh reports the downloading phase while it waits for the lock.
    EXPECT_EQ (service->getStatus().phase, Phase::downloading);
    EXPECT_FALSE (service->refreshCatalog()) << "still busy while it waits";
    // Nothing is written, not even the catalog folder, until the lock is taken.
    EXPECT_FALSE (harness.getCatalogFolder().exists());

    // Once the holder lets go, the waiting refresh takes the lock and commits.
    holder->release();
    const auto status = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (status.phase, Phase::idle) << status;
    EXPECT_EQ (status.message, committedMessage);
    EXPECT_EQ (harness.readCachedCatalog(), version1.catalog);
}

TEST_F (ContentServiceCatalogTest, ALockThatCannotBeTakenFailsTheRefreshAsUnavailable)
{
    // Returns false where the harness cannot plant another account's object, and the test is then
    // skipped.
    if (! harness.blockWriterLockWithAnotherAccountsObject())
        GTEST_SKIP() << "only root can plant another account's object";

    serve (version1);
    harness.startServer();
    auto service = harness.makeService();
    const auto status = ContentServiceHarness::refresh (*service);

    EXPECT_EQ (status.phase, Phase::failed) << status;
    // The refresh fails before any progress, leaving neither a snapshot nor a catalog folder.
    EXPECT_EQ (status.progress, 0.0f);
    EXPECT_EQ (status.message, "The Content Service writer lock is unavailable; the verified cache was not changed.");
    EXPECT_FALSE (service->getCatalogSnapshot().has_value());
    EXPECT_FALSE (harness.getCatalogFolder().exists());
}

TEST_F (ContentServiceLockedElsewhereTest, ACancelWhileWaitingCancelsTheRefresh)
{
    ASSERT_TRUE (service->refreshCatalog());
    // Cancelled once the worker says it waits for the lock, however long a busy machine takes there.
    ASSERT_TRUE (ContentServiceHarness::waitForMessage (*service, FenzoSpaceContentService::waitingForAnotherMessage))
        << service->getStatus();
    // Cancelled only after the waiting message, so the cancel lands while the lock is still held
    // elsewhere.
    service->cancel();
    const auto status = ContentServiceHarness::waitUntilSettled (*service);

    EXPECT_EQ (status.phase, Phase::cancelled) << status;
    EXPECT_EQ (status.message, "Catalog refresh was cancelled.");
    EXPECT_FALSE (harness.getCatalogFolder().exists());
}

TEST_F (ContentServiceCatalogTest, RecoveryWaitsForAnotherRFenzoHoldingTheWriterLock)
{
    // Only a previous pair exists, so start-up must recover it, and recovery needs the writer
    // lock.
    test::writeCachePair (harness.getCatalogFolder(), version1, ".previous");
    auto holder = std::make_unique<test::WriterLockHolderProcess> (harness.getContentRoot());
    ASSERT_TRUE (holder->isHolding());

    auto waiting = harness.makeService();
    // While recovery waits for the lock the service reports the verifying phase with this message.
    ASSERT_TRUE (ContentServiceHarness::waitForMessage (*waiting, "Recovering cached Space catalog."));
    EXPECT_EQ (waiting->getStatus().phase, Phase::verifying);

    // Destroying the holder releases the lock, letting recovery finish.
    holder.reset();
    EXPECT_EQ (ContentServiceHarness::waitUntilSettled (*waiting).phase, Phase::idle);
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*waiting), 1u);
    EXPECT_EQ (harness.readCachedCatalog(), version1.catalog);
}

TEST_F (ContentServiceCatalogTest, RecoveryGivesUpOnALockThatCannotBeTaken)
{
    if (! harness.blockWriterLockWithAnotherAccountsObject())
        GTEST_SKIP() << "only root can plant another account's object";

    test::writeCachePair (harness.getCatalogFolder(), version1, ".previous");
    auto service = harness.makeService();
    const auto status = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (status.phase, Phase::failed) << status;
    // Recovery fails when the lock can never be taken, and no catalog is loaded.
    EXPECT_EQ (status.message, "Cached catalog recovery could not acquire the writer lock.");
    EXPECT_FALSE (service->getCatalogSnapshot().has_value());
}

TEST_F (ContentServiceCatalogTest, ARefreshAskedForDuringRecoveryRunsAsRecoveryEnds)
{
    // The plug-in asks for its one automatic refresh as soon as the program answers, which may be
    // while a slow start still recovers the cache; that refresh must not be lost.
    test::writeCachePair (harness.getCatalogFolder(), version1, ".previous");
    serve (version1);
    harness.startServer();
    auto holder = std::make_unique<test::WriterLockHolderProcess> (harness.getContentRoot());
    ASSERT_TRUE (holder->isHolding());

    auto service = harness.makeService();
    // A two-minute limit that only ends the polling below if recovery never reports its waiting
    // message.
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;   // only for a hang

    while (service->getStatus().message != "Recovering cached Space catalog." && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    ASSERT_EQ (service->getStatus().message, "Recovering cached Space catalog.");
    // The first request is accepted and held until recovery ends; a second is refused rather than
    // queued.
    EXPECT_TRUE (service->refreshCatalog()) << "accepted while recovery waits for the lock";
    EXPECT_FALSE (service->refreshCatalog()) << "one refresh waits, not two";
    // The pending refresh does not replace the recovery message while the lock is held.
    EXPECT_EQ (service->getStatus().message, "Recovering cached Space catalog.");
    holder.reset();

    const auto status = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (status.phase, Phase::idle) << status;
    // The committed message shows the held refresh ran after recovery and fetched version 1.
    EXPECT_EQ (status.message, "Space catalog is current.");
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u);
}
} // namespace
} // namespace rfenzo
