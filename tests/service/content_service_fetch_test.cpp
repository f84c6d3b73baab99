/*
 * Runs the content service's catalog fetch against a loopback server and the bounded fetcher on
 * its own. A parameterised suite makes one server misbehaviour per case and checks that a cached
 * catalog at version 1 stays loaded and on disk while a version 2 on the site is refused. A
 * first-run test checks the status text when no catalog exists. A fixture that drips or stalls the
 * catalog checks that cancel and shutdown interrupt a fetch rather than wait for it. Fetcher tests
 * cover the byte bound, chunked progress, refusals made before any request, and file URLs.
 */
#include "service/FenzoContentFetcher.h"
#include "tests/support/Eventually.h"
#include "tests/service/ContentServiceHarness.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;
using test::ContentServiceHarness;
using test::LoopbackContentServer;

// The exact failure text differs by whether a verified catalog already exists; tests compare it
// character for character.
const char* const fetchFailedMessage = "Catalog refresh failed; the last verified catalog remains active.";
const char* const firstFetchFailedMessage = "Catalog refresh failed; no verified catalog is available yet.";

// One failure case: server options, an optional edit applied to the site after version 2 is
// written, and the status message expected.
struct ServerMisbehaviour
{
    const char* description;
    LoopbackContentServer::Options server;
    std::function<void (const juce::File& site)> editSite;
    const char* message;
};

// Lets gtest print a case by its description rather than as raw bytes.
void PrintTo (const ServerMisbehaviour& c, std::ostream* os)
{
    *os << c.description;
}

class ContentServiceServerFailureTest : public ::testing::TestWithParam<ServerMisbehaviour> {};

// Options with a server mode set; the cases pass in only the file the fault is meant for, or
// nothing.
LoopbackContentServer::Options mode (const char* name, const char* only = "")
{
    LoopbackContentServer::Options options;
    options.mode = name;
    options.only = only;
    return options;
}

// Sets only tls; the case expects the fetch to fail, so the service does not accept this server's
// certificate.
LoopbackContentServer::Options untrustedTls()
{
    LoopbackContentServer::Options options;
    options.tls = true;
    return options;
}

// Every misbehaving server leaves the catalog that was verified before in force, in memory and on disk.
TEST_P (ContentServiceServerFailureTest, KeepsTheLastVerifiedCatalog)
{
    // Version 1 is written into the cache and version 2 onto the site, so any accepted fetch would
    // show up as version 2.
    const auto& c = GetParam();
    ContentServiceHarness harness;
    const auto version1 = ContentServiceHarness::makeCatalog (1);
    test::writeCachePair (harness.getCatalogFolder(), version1);
    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (2));

    if (c.editSite)
        c.editSite (harness.getSite());

    ASSERT_TRUE (harness.startServer (c.server).isRunning());
    auto config = harness.makeConfig();
    config.catalogTimeoutMs = 1000;   // bounds the stalled transfer through curl's low-speed limit
    auto service = harness.makeService (config);
    // The service must load the cached version 1 at start, or the later checks would prove
    // nothing.
    ASSERT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u);

    const auto status = ContentServiceHarness::refresh (*service);

    EXPECT_EQ (status.phase, Phase::failed) << status;
    // A failed refresh reports no partial progress.
    EXPECT_EQ (status.progress, 0.0f);
    EXPECT_EQ (status.message, juce::String (c.message));
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u);
    // The cached bytes on disk must be unchanged, not just the catalog in memory.
    EXPECT_EQ (harness.readCachedCatalog(), version1.catalog);
}

// The transport faults report a failed fetch. The two cases whose bytes arrive intact but carry a
// bad signature report a failed verification.
INSTANTIATE_TEST_SUITE_P (Servers, ContentServiceServerFailureTest, ::testing::Values (
    ServerMisbehaviour { "catalog not found", mode ("missing", "catalog.json"), {}, fetchFailedMessage },
    ServerMisbehaviour { "signature not found", mode ("missing", "catalog.sig"), {}, fetchFailedMessage },
    ServerMisbehaviour { "redirect", mode ("redirect"), {}, fetchFailedMessage },
    ServerMisbehaviour { "signature one byte too long", mode ("extra", "catalog.sig"), {}, fetchFailedMessage },
    ServerMisbehaviour { "large catalog cut one byte short", mode ("truncate", "catalog.json"),
                         [] (const juce::File& site) {
                             // Larger than a chunk, so the transfer error arrives after the first reads.
                             test::writeCatalogSite (site, test::signCatalogPaddedTo (test::makeRemoteCatalogDocument (2), 120000)); },
                         fetchFailedMessage },
    ServerMisbehaviour { "signature cut one byte short", mode ("truncate", "catalog.sig"), {}, fetchFailedMessage },
    ServerMisbehaviour { "stalled catalog", mode ("stall", "catalog.json"), {}, fetchFailedMessage },
    ServerMisbehaviour { "untrusted certificate", untrustedTls(), {}, fetchFailedMessage },
    ServerMisbehaviour { "catalog of 131073 bytes", {},
                         [] (const juce::File& site) {
                             // 131073 is one byte past 128 KiB (131072). The case expects a fetch
                             // failure, not a verification failure.
                             test::writeCatalogSite (site, test::signCatalogPaddedTo (test::makeRemoteCatalogDocument (2), 131073)); },
                         fetchFailedMessage },
    ServerMisbehaviour { "honest 63-byte signature", {},
                         [] (const juce::File& site) {
                             // The genuine signature is cut to its first 63 bytes. The server
                             // serves it honestly, so only verification can reject it.
                             juce::MemoryBlock signature;
                             site.getChildFile ("catalog.sig").loadFileAsData (signature);
                             site.getChildFile ("catalog.sig").replaceWithData (signature.getData(), 63); },
                         "Catalog verification failed; the last verified catalog remains active." },
    ServerMisbehaviour { "catalog signed by a stranger", {},
                         [] (const juce::File& site) {
                             // Signed correctly but with a key derived from a different seed, so
                             // the signature checks out against a key the service does not trust.
                             test::writeCatalogSite (site, test::signCatalog (test::makeRemoteCatalogDocument (2),
                                                                              test::FixtureSigningKey::derived ("stranger"))); },
                         "Catalog verification failed; the last verified catalog remains active." }),
    [] (const ::testing::TestParamInfo<ServerMisbehaviour>& info)
    {
        // Only letters and digits are kept, because gtest names may not hold spaces or hyphens;
        // "63-byte" becomes "63byte".
        return juce::String (info.param.description).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString();
    });

// On a first run there is no earlier catalog to fall back on: a catalog that does not verify says so
// instead of claiming one remains active.
TEST (ContentServiceFirstRun, ACatalogThatDoesNotVerifyClaimsNoEarlierCatalog)
{
    // No cache pair is written, so the service starts with no catalog, as the assertion below
    // checks.
    ContentServiceHarness harness;
    test::writeCatalogSite (harness.getSite(), test::signCatalog (test::makeRemoteCatalogDocument (2),
                                                                   test::FixtureSigningKey::derived ("stranger")));
    ASSERT_TRUE (harness.startServer ({}).isRunning());
    auto service = harness.makeService (harness.makeConfig());
    ASSERT_FALSE (service->getCatalogSnapshot().has_value());

    const auto status = ContentServiceHarness::refresh (*service);

    EXPECT_EQ (status.phase, Phase::failed) << status;
    EXPECT_EQ (status.message, juce::String ("Catalog verification failed; no verified catalog is available yet."));
    // A rejected catalog must not become the first snapshot.
    EXPECT_FALSE (service->getCatalogSnapshot().has_value());
}

//==============================================================================
class ContentServiceInterruptionTest : public ::testing::Test
{
protected:
    // The fetch's low-speed limit here, far beyond the bound: a stalled fetch ends on its own only
    // this long after the request, and a dripping one fills its first 64 KiB chunk only after about
    // 100 s. A cancel or shutdown that waited for the fetch ends that late, counted from the request;
    // one that interrupts it ends within milliseconds of being asked.
    static constexpr int fetchTimeOutMs = test::hangLimitMilliseconds;
    // Twenty seconds leaves room for a loaded machine yet stays far below the roughly 100 s a
    // dripping fetch needs to fill a chunk.
    static constexpr double interruptBoundMs = 20000.0;

    // A catalog that takes minutes to drip out, far longer than one 64 KiB chunk would wait.
    std::unique_ptr<FenzoSpaceContentService> startSlowRefresh (const char* serverMode)
    {
        // Padded to 120000 bytes, the catalog spans more than one 64 KiB chunk.
        test::writeCatalogSite (harness.getSite(), test::signCatalogPaddedTo (test::makeRemoteCatalogDocument (2), 120000));
        LoopbackContentServer::Options options;
        options.mode = serverMode;
        options.only = "catalog.json";
        // 64 bytes every 100 ms is 640 bytes a second, so the 120000-byte catalog would take about
        // 188 s to arrive.
        options.dripBytes = 64;
        options.dripMs = 100;
        auto& server = harness.startServer (options);

        auto config = harness.makeConfig();
        config.catalogTimeoutMs = fetchTimeOutMs;
        auto service = harness.makeService (config);

        // Taken before refreshCatalog, so the elapsed times count from the request as well as from
        // the cancel or shutdown.
        requested = juce::Time::getMillisecondCounterHiRes();

        // Returns null when the refresh is refused or the server never sees the request; the
        // callers then stop at ASSERT_NE.
        if (! service->refreshCatalog() || ! server.waitForRequest ("catalog.json", test::hangLimitMilliseconds))
            return {};

        // Gives the transfer time to get under way, so the cancel test finds the service in the
        // downloading phase.
        juce::Thread::sleep (300);
        return service;
    }

    /** Milliseconds since the refresh was asked for. */
    double sinceRequest() const      { return juce::Time::getMillisecondCounterHiRes() - requested; }

    ContentServiceHarness harness;
    double requested = 0.0;
};

TEST_F (ContentServiceInterruptionTest, ACancelInterruptsADripFeedingFetchAtOnce)
{
    auto service = startSlowRefresh ("drip");
    ASSERT_NE (service, nullptr);
    EXPECT_EQ (service->getStatus().phase, Phase::downloading);

    // The time to settle is measured from the request, so waiting for the fetch would exceed the
    // bound.
    service->cancel();
    const auto status = ContentServiceHarness::waitUntilSettled (*service);
    const auto elapsedMs = sinceRequest();

    EXPECT_EQ (status.phase, Phase::failed) << status;
    EXPECT_EQ (status.message, firstFetchFailedMessage) << "no earlier catalog exists to fall back on";
    RecordProperty ("settledAfterRequestMilliseconds", (int) elapsedMs);
    EXPECT_LT (elapsedMs, interruptBoundMs) << "the cancel waited for the fetch";
    EXPECT_FALSE (service->getCatalogSnapshot().has_value());
}

TEST_F (ContentServiceInterruptionTest, ShutdownInterruptsAStalledFetch)
{
    auto service = startSlowRefresh ("stall");
    ASSERT_NE (service, nullptr);

    // Elapsed time is read as soon as shutdown returns, so a shutdown that blocked on the fetch
    // shows up in it.
    service->shutdown();
    const auto elapsedMs = sinceRequest();
    RecordProperty ("shutDownAfterRequestMilliseconds", (int) elapsedMs);
    EXPECT_LT (elapsedMs, interruptBoundMs) << "the shutdown waited for the fetch";
    EXPECT_FALSE (service->refreshCatalog()) << "nothing is accepted once the worker has ended";
}

//==============================================================================
class ContentFetcherTest : public ::testing::Test
{
protected:
    // Loopback is allowed because the harness server listens locally; maxBytes is the only bound
    // each test varies.
    FenzoContentFetcher::Options options (juce::int64 maxBytes) const
    {
        FenzoContentFetcher::Options result;
        result.maxBytes = maxBytes;
        result.allowLoopbackServer = true;
        return result;
    }

    ContentServiceHarness harness;
    FenzoContentFetcher fetcher;
    // Shared with fetchBounded as its cancel flag. When it is already set, the fetch is refused
    // before any request.
    std::atomic<bool> cancelRequested { false };
};

TEST_F (ContentFetcherTest, FetchesUpToExactlyTheBoundInChunksWithProgress)
{
    juce::MemoryBlock archive;
    juce::Random random (7);

    // Appends one byte of each counter value, giving 150000 bytes of varied content.
    for (int i = 0; i < 150000; ++i)
        archive.append (&i, 1);

    harness.getSite().getChildFile ("fixture.hall-v1.rfenzopack").replaceWithData (archive.getData(), archive.getSize());
    auto& server = harness.startServer();
    const auto url = server.getUrl ("fixture.hall-v1.rfenzopack");

    std::vector<juce::int64> progress;
    // The bound equals the size exactly; the call with size minus 1 below must be refused.
    auto exact = options ((juce::int64) archive.getSize());
    exact.onProgress = [&] (juce::int64 bytes) { progress.push_back (bytes); };

    juce::MemoryBlock received;
    ASSERT_TRUE (fetcher.fetchBounded (url, received, exact, cancelRequested));
    EXPECT_EQ (received, archive);
    // Progress is cumulative per 64 KiB chunk: 65536, then 131072, then the last 18928 bytes bring
    // it to 150000.
    EXPECT_EQ (progress, (std::vector<juce::int64> { 65536, 131072, 150000 }));

    EXPECT_FALSE (fetcher.fetchBounded (url, received, options ((juce::int64) archive.getSize() - 1), cancelRequested));
    EXPECT_TRUE (received.isEmpty()) << "a refused fetch hands back nothing";
}

TEST_F (ContentFetcherTest, RefusesBeforeAnyRequestWhatItMayNotFetch)
{
    harness.getSite().getChildFile ("catalog.json").replaceWithText ("{}");
    auto& server = harness.startServer();
    juce::MemoryBlock received;

    // A bound of zero refuses even the two-byte catalog, before asking.
    EXPECT_FALSE (fetcher.fetchBounded (server.getUrl ("catalog.json"), received, options (0), cancelRequested));

    auto withoutLoopback = options (100);
    withoutLoopback.allowLoopbackServer = false;
    EXPECT_FALSE (fetcher.fetchBounded (server.getUrl ("catalog.json"), received, withoutLoopback, cancelRequested));
    EXPECT_FALSE (fetcher.fetchBounded (server.getUrl ("other.json"), received, options (100), cancelRequested));

    cancelRequested.store (true);
    EXPECT_FALSE (fetcher.fetchBounded (server.getUrl ("catalog.json"), received, options (100), cancelRequested));

    // None of the four refusals above may reach the server, including the one for a file the site
    // lacks.
    EXPECT_EQ (server.getRequestCount(), 0);
}

TEST_F (ContentFetcherTest, ReadsFileUrlsOnlyWhenTheTestBuildAllowsThem)
{
    const auto file = harness.getSite().getChildFile ("local.rfenzopack");
    file.replaceWithText ("local bytes");
    const auto url = juce::URL (file).toString (false);
    juce::MemoryBlock received;

    // File URLs are refused unless the options allow them.
    EXPECT_FALSE (fetcher.fetchBounded (url, received, options (100), cancelRequested));

    auto allowFiles = options (100);
    allowFiles.allowFileUrls = true;
    ASSERT_TRUE (fetcher.fetchBounded (url, received, allowFiles, cancelRequested));
    EXPECT_EQ (received.toString(), "local bytes");

    // "local bytes" is 11 bytes, so a bound of 5 refuses a file URL just as it would a network
    // fetch.
    EXPECT_FALSE (fetcher.fetchBounded (url, received, options (5), cancelRequested));
}
} // namespace
} // namespace rfenzo
