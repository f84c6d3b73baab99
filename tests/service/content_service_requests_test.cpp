#include "tests/service/ContentServiceHarness.h"
#include "tests/service/WriterLockHolderProcess.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;
using test::ContentServiceHarness;

constexpr int safetyTimeoutMs = 120000;   // only for a hang

const juce::String manifestDigest (juce::String::repeatedString ("b", 64));

FenzoRemoteSpaceDownloadRequest hallRequest (const juce::String& requestId = {}, bool loadAfterInstall = true)
{
    return { "fixture.hall", 1, manifestDigest, requestId, loadAfterInstall };
}

bool isUuidText (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

class ContentServiceRequestsTest : public ::testing::Test
{
protected:
    ContentServiceHarness harness;
};

TEST_F (ContentServiceRequestsTest, MalformedDownloadRequestsAreRefusedWithoutTouchingTheStatus)
{
    auto service = harness.makeService();
    const FenzoRemoteSpaceDownloadRequest refused[] = {
        { "Fixture.Hall", 1, manifestDigest, {}, false },
        { "fixture..hall", 1, manifestDigest, {}, false },
        { "fixture.hall", 0, manifestDigest, {}, false },
        { "fixture.hall", 1, manifestDigest.toUpperCase(), {}, false },
        { "fixture.hall", 1, manifestDigest.dropLastCharacters (1), {}, false },
    };

    for (const auto& request : refused)
    {
        SCOPED_TRACE (request.spaceId + " " + juce::String (request.packVersion) + " " + request.manifestSha256);
        EXPECT_FALSE (service->requestDownload (request));
        EXPECT_FALSE (service->repair (request));
        EXPECT_EQ (service->getStatus().phase, Phase::idle);
        EXPECT_TRUE (service->getStatus().message.isEmpty());
    }
}

TEST_F (ContentServiceRequestsTest, AnAcceptedDownloadCarriesItsIdentityToTheEnd)
{
    auto service = harness.makeService();
    ASSERT_TRUE (service->requestDownload (hallRequest ({}, true)));

    const auto accepted = service->getStatus();
    EXPECT_EQ (accepted.spaceId, "fixture.hall");
    EXPECT_EQ (accepted.packVersion, 1u);
    EXPECT_EQ (accepted.manifestSha256, manifestDigest);
    EXPECT_TRUE (isUuidText (accepted.requestId)) << accepted.requestId;
    EXPECT_TRUE (accepted.loadAfterInstall);
    EXPECT_TRUE (accepted.downloadsConfigured);

    const auto ended = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (ended.phase, Phase::failed) << ended;
    EXPECT_EQ (ended.message, "No verified catalog is available.");
    EXPECT_EQ (ended.requestId, accepted.requestId);
    EXPECT_EQ (ended.spaceId, "fixture.hall");
    EXPECT_TRUE (ended.loadAfterInstall);
}

TEST_F (ContentServiceRequestsTest, RetryRepeatsTheLastRequestWithANewId)
{
    test::LoopbackContentServer::Options holdCatalog;
    holdCatalog.mode = "hold";
    holdCatalog.only = "catalog.json";
    auto& server = harness.startServer (holdCatalog);
    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (1));

    auto service = harness.makeService();
    EXPECT_FALSE (service->retry()) << "nothing to retry yet";

    ASSERT_TRUE (service->repair (hallRequest ("first-request", false)));
    ContentServiceHarness::waitUntilSettled (*service);

    ASSERT_TRUE (service->retry());
    const auto retried = service->getStatus();
    EXPECT_EQ (retried.spaceId, "fixture.hall");
    EXPECT_EQ (retried.packVersion, 1u);
    EXPECT_EQ (retried.manifestSha256, manifestDigest);
    EXPECT_FALSE (retried.loadAfterInstall);
    EXPECT_TRUE (isUuidText (retried.requestId)) << retried.requestId;
    ContentServiceHarness::waitUntilSettled (*service);

    // Sent while a catalog refresh runs, a retry is kept like the download it repeats, and runs
    // as the refresh ends.
    ASSERT_TRUE (service->refreshCatalog());
    ASSERT_TRUE (server.waitForRequest ("catalog.json", safetyTimeoutMs));
    ASSERT_TRUE (service->retry());
    const auto kept = service->getStatus();
    EXPECT_EQ (kept.message, "Refreshing Space catalog.");
    EXPECT_EQ (kept.spaceId, "fixture.hall");
    EXPECT_TRUE (isUuidText (kept.requestId) && kept.requestId != retried.requestId) << kept.requestId;

    ASSERT_TRUE (harness.getSite().getChildFile ("catalog.json.release").create().wasOk());
    const auto ended = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (ended.requestId, kept.requestId) << ended;
    EXPECT_NE (ended.message, "Space catalog is current.") << "the retry ran after the refresh";
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), 1u);
}

TEST_F (ContentServiceRequestsTest, WhileADownloadRunsEveryOtherRequestIsRefused)
{
    juce::MemoryBlock archive;
    archive.setSize (200000, true);
    harness.getSite().getChildFile ("fixture.hall-v1.rfenzopack").replaceWithData (archive.getData(), archive.getSize());

    test::LoopbackContentServer::Options slow;
    slow.mode = "drip";
    slow.only = "fixture.hall-v1.rfenzopack";
    slow.dripBytes = 64;
    auto& server = harness.startServer (slow);

    auto entry = test::makeRemotePackEntry ("fixture.hall", 1);
    entry.set ("downloadUrl", server.getUrl ("fixture.hall-v1.rfenzopack"))
         .set ("archiveBytes", (juce::int64) archive.getSize())
         .set ("archiveSha256", juce::SHA256 (archive).toHexString());
    test::writeCachePair (harness.getCatalogFolder(), test::signCatalog (test::makeRemoteCatalogDocument (1, { entry })));
    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (1));

    auto service = harness.makeService();
    ASSERT_TRUE (service->requestDownload (hallRequest ("download-1")));
    ASSERT_TRUE (server.waitForRequest ("fixture.hall-v1.rfenzopack", safetyTimeoutMs));

    EXPECT_FALSE (service->refreshCatalog());
    EXPECT_FALSE (service->requestDownload (hallRequest ("download-2")));
    EXPECT_FALSE (service->retry());
    EXPECT_EQ (service->getStatus().requestId, "download-1") << "a refused request leaves the status alone";
    EXPECT_EQ (service->getStatus().phase, Phase::downloading);

    service->cancel();
    const auto ended = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (ended.phase, Phase::cancelled) << ended;
    EXPECT_EQ (ended.message, "Space download failed or its catalog receipt did not match.");
    EXPECT_EQ (ended.requestId, "download-1");
}

TEST_F (ContentServiceRequestsTest, ACancelWithNothingRunningDoesNotStopTheNextRequest)
{
    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (1));
    harness.startServer();
    auto service = harness.makeService();

    service->cancel();
    EXPECT_EQ (service->getStatus().phase, Phase::idle) << "cancel never changes the status by itself";
    EXPECT_EQ (ContentServiceHarness::refresh (*service).message, "Space catalog is current.");
}

TEST_F (ContentServiceRequestsTest, NothingIsAcceptedWithoutACatalogUrlOrAfterShutdown)
{
    auto unconfigured = harness.makeService (FenzoContentServiceConfig {});
    EXPECT_FALSE (unconfigured->refreshCatalog());
    unconfigured.reset();

    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (1));
    harness.startServer();
    auto service = harness.makeService();
    service->shutdown();

    EXPECT_FALSE (service->refreshCatalog());
    EXPECT_FALSE (service->requestDownload (hallRequest()));
    EXPECT_EQ (service->getStatus().phase, Phase::idle);
}

//==============================================================================
class StagingCleanUpTest : public ContentServiceRequestsTest
{
protected:
    juce::File stage (const juce::String& name, bool directory = false)
    {
        const auto entry = harness.getStagingFolder().getChildFile (name);
        EXPECT_TRUE (directory ? entry.getChildFile ("inner/file.wav").create().wasOk() : entry.create().wasOk());
        return entry;
    }

    const juce::String uuid32 = "0123456789abcdef0123456789ABCDEF";
    const juce::String uuid36 = "01234567-89ab-cdef-0123-456789abcdef";
};

TEST_F (StagingCleanUpTest, RemovesOnlyWhatACrashedOperationLeftBehind)
{
    const juce::File removed[] = {
        stage ("download-" + uuid32 + ".rfenzopack"),
        stage ("download-" + uuid36 + ".RFENZOPACK"),
        stage ("import-" + uuid32, true),
        stage ("import-" + uuid36, true),
    };
    const juce::File kept[] = {
        stage ("download-not-a-uuid.rfenzopack"),
        stage ("download-" + uuid32 + ".zip"),
        stage ("download-" + uuid32.dropLastCharacters (1) + ".rfenzopack"),
        stage ("download-0123456789abcdef-0123456789abcdef.rfenzopack"),
        stage ("import-" + uuid32 + "x", true),
        stage ("import-fedcba98-7654-3210-fedc-ba9876543210"),
        stage ("notes.txt"),
    };

    const auto outside = harness.getContentRoot().getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("precious.wav").create().wasOk());
    const auto link = harness.getStagingFolder().getChildFile ("import-" + juce::String::repeatedString ("c", 32));
    test::makeFixtureSymbolicLink (outside.getFullPathName(), link);

    auto service = harness.makeService();
    ASSERT_TRUE (service->waitForStartUpCleanUp (safetyTimeoutMs));

    for (const auto& entry : removed)
        EXPECT_FALSE (entry.exists()) << entry.getFileName();

    for (const auto& entry : kept)
        EXPECT_TRUE (entry.exists()) << entry.getFileName();

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (outside.getChildFile ("precious.wav").exists());
}

TEST_F (StagingCleanUpTest, LeavesStagingAloneWhenItIsALinkOrAnotherProcessHoldsTheLock)
{
    const auto leftover = "download-" + uuid32 + ".rfenzopack";
    const auto elsewhere = harness.getContentRoot().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.getChildFile (leftover).create().wasOk());
    test::makeFixtureSymbolicLink (elsewhere.getFullPathName(), harness.getStagingFolder());

    ASSERT_TRUE (harness.makeService()->waitForStartUpCleanUp (safetyTimeoutMs));
    EXPECT_TRUE (elsewhere.getChildFile (leftover).exists()) << "a linked Staging was followed";

    ASSERT_TRUE (harness.getStagingFolder().deleteFile());
    const auto staged = stage (leftover);
    {
        test::WriterLockHolderProcess holder (harness.getContentRoot());
        ASSERT_TRUE (holder.isHolding());
        ASSERT_TRUE (harness.makeService()->waitForStartUpCleanUp (safetyTimeoutMs));
        EXPECT_TRUE (staged.exists()) << "another process may be using its staged file";
    }

    ASSERT_TRUE (harness.makeService()->waitForStartUpCleanUp (safetyTimeoutMs));
    EXPECT_FALSE (staged.exists());
}

TEST_F (StagingCleanUpTest, ManyLeftoversAreRemovedByTheWorkerWhileRequestsAreAccepted)
{
    // The clean-up runs on the worker: the service takes requests before it has ended, and they
    // run after it.
    constexpr int leftovers = 2000;

    for (int i = 0; i < leftovers; ++i)
        ASSERT_TRUE (harness.getStagingFolder().getChildFile ("import-" + juce::Uuid().toString()).createDirectory());

    test::writeCatalogSite (harness.getSite(), ContentServiceHarness::makeCatalog (1));
    harness.startServer();
    auto service = harness.makeService();
    EXPECT_TRUE (service->refreshCatalog()) << "a request is accepted while the clean-up may still run";
    EXPECT_EQ (ContentServiceHarness::waitUntilSettled (*service).message, "Space catalog is current.");
    ASSERT_TRUE (service->waitForStartUpCleanUp (safetyTimeoutMs));
    EXPECT_EQ (harness.getStagingFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace
} // namespace rfenzo
