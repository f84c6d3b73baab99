// The content path end to end with real processes: the plug-in's content client starts the test
// build of the content service program, which fetches a signed catalog and pack archives from the
// loopback content server, checks them and installs them into a private content root; the
// installed-space catalog then lists what arrived. Where a test needs the program's exit code or
// must kill it at a chosen moment, it starts the program itself and speaks on the channel directly.
#include "library/FenzoContentClient.h"
#include "library/FenzoInstalledSpaceCatalog.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/service/LoopbackContentServer.h"
#include "tests/service/ServiceProgramProcess.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/FixtureZip.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"

#include <gtest/gtest.h>

#include <csignal>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;

const juce::String token = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
const juce::File testingService (RFENZO_TESTING_SERVICE_PATH);
constexpr int safetyTimeoutMs = 120000;   // only for a hang: a loaded machine must not fail a wait

const char* const receiptFailure = "Space download failed or its catalog receipt did not match.";
const char* const unavailableVersion = "The requested immutable Space version is unavailable.";

bool isBusy (Phase phase) noexcept
{
    return phase == Phase::downloading || phase == Phase::verifying || phase == Phase::installing;
}

/** Polls for the event a test waits on; the deadline only ends a hang. */
template <typename Condition>
bool waitFor (Condition condition, int timeoutMs = safetyTimeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 2)
    {
        if (condition())
            return true;

        juce::Thread::sleep (2);
    }

    return condition();
}

std::vector<FenzoTrustedContentKey> testKeys()
{
    return { test::FixtureSigningKey::testContentKey().asTrustedKey() };
}

juce::String describe (const FenzoSpaceContentStatus& status)
{
    return "phase " + juce::String ((int) status.phase) + ", progress " + juce::String (status.progress) + ", \"" + status.message + "\"";
}

//==============================================================================
/** A content root, a site served by the loopback server, and one published pack. */
class ContentSite
{
public:
    ContentSite (const test::LoopbackContentServer::Options& serverOptions = {})
        : server (site.getDirectory(), serverOptions)
    {
        EXPECT_TRUE (server.isRunning());
    }

    /** Builds the pack's archive, serves it, and publishes a signed catalog that lists it.
        editArchiveEntries may change the archive's entries, editEntry the catalog entry.
    */
    void publish (const test::PackSpec& newSpec,
                  const std::function<void (test::FixtureJson&)>& editEntry = {},
                  const std::function<void (std::vector<test::FixtureZipEntry>&)>& editArchiveEntries = {},
                  juce::uint32 catalogVersion = 1)
    {
        spec = newSpec;
        const auto built = test::buildPack (spec);
        auto entries = test::makePackZipEntries (built.files);

        if (editArchiveEntries)
            editArchiveEntries (entries);

        archive = test::writeFixtureZip (entries);
        manifestSha256 = built.manifestSha256;
        EXPECT_TRUE (test::writeFixtureFile (site.getChildFile (getArchiveName()), archive));

        auto entry = test::makeRemotePackEntry (spec.spaceId, spec.packVersion);
        entry.set ("archiveBytes", (juce::int64) archive.getSize())
             .set ("archiveSha256", test::fixtureSha256 (archive))
             .set ("manifestSha256", manifestSha256)
             .set ("downloadUrl", server.getUrl (getArchiveName()));

        if (editEntry)
            editEntry (entry);

        test::writeCatalogSite (site.getDirectory(), test::signCatalog (test::makeRemoteCatalogDocument (catalogVersion, { entry })));
    }

    juce::String getArchiveName() const
    {
        return spec.spaceId + "-v" + juce::String (spec.packVersion) + ".rfenzopack";
    }

    /** The options that point the test build of the program at this site and content root. */
    juce::StringArray getTestingOptions (int installDelayMs = 0) const
    {
        juce::StringArray options { "--testing-content-root", getContentRoot().getFullPathName(),
                                    "--testing-catalog-url", server.getUrl ("catalog.json"),
                                    "--testing-signature-url", server.getUrl ("catalog.sig"),
                                    "--testing-loopback-port", juce::String (server.getPort()) };

        if (installDelayMs > 0)
            options.addArray ({ "--testing-allow-file-urls", "--testing-install-delay-ms", juce::String (installDelayMs) });

        return options;
    }

    juce::File getContentRoot() const        { return root.getChildFile ("content"); }
    juce::File getVersionDirectory() const   { return getContentRoot().getChildFile ("Spaces/" + spec.spaceId + "/" + juce::String (spec.packVersion)); }

    bool wasArchiveRequested()               { return server.waitForRequest (getArchiveName(), 0); }

    /** Lets a server in "hold" mode send the rest of the archive. */
    void releaseArchive() const
    {
        EXPECT_TRUE (site.getChildFile (getArchiveName() + ".release").create().wasOk());
    }

    /** Names in "Staging" that an operation of the program may leave behind, once the operation
        that reported its end has also finished its clean-up (the status may go out a moment earlier).
    */
    juce::StringArray listStagingLeftovers() const
    {
        juce::StringArray names;

        waitFor ([&]
        {
            names.clear();

            for (const auto& entry : getContentRoot().getChildFile ("Staging").findChildFiles (juce::File::findFilesAndDirectories, false))
                if (entry.getFileName().startsWith ("download-") || entry.getFileName().startsWith ("import-"))
                    names.add (entry.getFileName());

            return names.isEmpty();
        });

        return names;
    }

    /** The installed-space catalog's view after a fresh scan of the content root. */
    const FenzoSpacePackManifest* rescanAndFind (FenzoInstalledSpaceCatalog& catalog) const
    {
        const auto snapshot = catalog.refresh();
        const auto* found = snapshot->findLatest (spec.spaceId);
        return found != nullptr && found->manifestSha256 == manifestSha256 ? found : nullptr;
    }

    test::FixtureDirectory root { "rfenzo-e2e-root" };
    test::FixtureDirectory site { "rfenzo-e2e-site" };
    test::LoopbackContentServer server;
    test::PackSpec spec;
    juce::MemoryBlock archive;
    juce::String manifestSha256;
};

/** A content client of the test build of the program, and what it stored over time. */
class ClientSession
{
public:
    ClientSession (const ContentSite& site, int installDelayMs = 0)
        : client (testingService, pipes.getChildFile ("pipe").getFullPathName(), token)
    {
        EXPECT_TRUE (client.startService (site.getTestingOptions (installDelayMs)));
        EXPECT_TRUE (waitFor ([this] { return client.getStatusSnapshot().available; })) << "the program answers";
    }

    /** Refreshes the catalog and waits for its end. */
    FenzoContentClientSnapshot refresh()
    {
        EXPECT_TRUE (client.refreshCatalog());
        EXPECT_TRUE (waitFor ([this]
        {
            const auto snapshot = client.getStatusSnapshot();
            return snapshot.status.phase != Phase::idle || snapshot.status.message.isNotEmpty();
        }));
        return waitUntilSettled ({});
    }

    /** Polls the stored snapshot until the operation of this request has ended, keeping every
        status that differed from the one before.
    */
    FenzoContentClientSnapshot waitUntilSettled (const juce::String& requestId)
    {
        FenzoContentClientSnapshot snapshot;
        waitFor ([&]
        {
            snapshot = client.getStatusSnapshot();
            const auto& status = snapshot.status;

            if (status.requestId != requestId)
                return false;

            if (history.empty() || history.back().phase != status.phase || history.back().message != status.message
                || history.back().progress != status.progress)
                history.push_back (status);

            return ! isBusy (status.phase) && status.phase != Phase::unavailable;
        });
        return snapshot;
    }

    test::FixtureDirectory pipes { "rfenzo-e2e-pipe" };
    FenzoContentClient client;
    std::vector<FenzoSpaceContentStatus> history;
};

//==============================================================================
TEST (ContentEndToEnd, RefreshThenDownloadInstallsThePackWithEveryPhaseInOrder)
{
    ContentSite site ({ "drip", {}, false, 2048, 20 });
    test::PackSpec spec;
    spec.spaceId = "fixture.cathedral";
    spec.packVersion = 3;
    spec.framesPerRoute = 24000;
    site.publish (spec);

    // The install delay keeps "installing" on screen long enough to be seen every time.
    ClientSession session (site, 400);
    const auto refreshed = session.refresh();
    EXPECT_EQ (refreshed.status.message, "Space catalog is current.");
    ASSERT_TRUE (refreshed.catalog.has_value());
    ASSERT_EQ (refreshed.catalog->packs.size(), 1);
    EXPECT_EQ (refreshed.catalog->packs[0].manifestSha256, site.manifestSha256);

    session.history.clear();
    ASSERT_TRUE (session.client.download (spec.spaceId, spec.packVersion, site.manifestSha256, true, "e2e-request-1"));
    const auto settled = session.waitUntilSettled ("e2e-request-1");

    ASSERT_EQ (settled.status.phase, Phase::installed) << describe (settled.status);
    EXPECT_EQ (settled.status.message, "Space Pack installed.");
    EXPECT_EQ (settled.status.progress, 1.0f);
    EXPECT_EQ (settled.status.spaceId, spec.spaceId);
    EXPECT_EQ (settled.status.packVersion, spec.packVersion);
    EXPECT_EQ (settled.status.manifestSha256, site.manifestSha256);
    EXPECT_TRUE (settled.status.loadAfterInstall);

    // Phases only move forward, each with its own text; progress never falls while downloading
    // and is 1 from the moment the archive is in hand.
    const std::map<Phase, juce::StringArray> texts {
        { Phase::downloading, { "Preparing Space download.", "Downloading Space Pack." } },
        { Phase::verifying, { "Verifying Space Pack." } },
        { Phase::installing, { "Installing Space Pack." } },
        { Phase::installed, { "Space Pack installed." } } };
    std::set<Phase> seen;
    float lastProgress = 0.0f;

    for (size_t i = 0; i < session.history.size(); ++i)
    {
        const auto& status = session.history[i];
        SCOPED_TRACE (describe (status));
        ASSERT_TRUE (texts.count (status.phase) == 1);
        EXPECT_TRUE (texts.at (status.phase).contains (status.message));
        EXPECT_GE ((int) status.phase, i == 0 ? 0 : (int) session.history[i - 1].phase);
        EXPECT_GE (status.progress, lastProgress);
        EXPECT_TRUE (status.phase == Phase::downloading || status.progress == 1.0f);
        lastProgress = status.progress;
        seen.insert (status.phase);
    }

    EXPECT_EQ (seen.count (Phase::downloading), 1u);
    EXPECT_EQ (seen.count (Phase::installing), 1u);

    ASSERT_TRUE (site.getVersionDirectory().isDirectory());
    EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());

    FenzoInstalledSpaceCatalog catalog (site.getContentRoot(), testKeys(), "1.1.5", {}, [] {});
    const auto* listed = site.rescanAndFind (catalog);
    ASSERT_NE (listed, nullptr) << "the catalog rescan lists the new pack";
    EXPECT_EQ (listed->packVersion, spec.packVersion);
}

//==============================================================================
struct HostileCase
{
    const char* description;
    test::LoopbackContentServer::Options serverOptions;
    std::function<void (test::FixtureJson& entry, const ContentSite& site)> editEntry;
    bool requestAnotherManifestDigest;
    juce::String expectedMessage;
    bool archiveFetched;
    std::function<void (std::vector<test::FixtureZipEntry>&)> editArchiveEntries = {};

    friend void PrintTo (const HostileCase& c, std::ostream* os)   { *os << c.description; }
};

class HostileDownloads : public ::testing::TestWithParam<HostileCase> {};

TEST_P (HostileDownloads, FailWithTheirReasonAndInstallNothing)
{
    const auto& testCase = GetParam();
    ContentSite site (testCase.serverOptions);
    site.publish ({}, [&] (test::FixtureJson& entry) { if (testCase.editEntry) testCase.editEntry (entry, site); },
                  testCase.editArchiveEntries);

    ClientSession session (site);
    ASSERT_EQ (session.refresh().status.message, "Space catalog is current.");

    const auto digest = testCase.requestAnotherManifestDigest ? test::fixtureSha256 (site.archive) : site.manifestSha256;
    ASSERT_TRUE (session.client.download (site.spec.spaceId, site.spec.packVersion, digest, false, "hostile"));
    const auto settled = session.waitUntilSettled ("hostile");

    EXPECT_EQ (settled.status.phase, Phase::failed) << describe (settled.status);
    EXPECT_EQ (settled.status.message, testCase.expectedMessage);
    EXPECT_EQ (site.wasArchiveRequested(), testCase.archiveFetched);
    EXPECT_FALSE (site.getVersionDirectory().exists());
    EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());
}

test::LoopbackContentServer::Options archiveMode (const juce::String& mode)
{
    test::LoopbackContentServer::Options options;
    options.mode = mode;
    options.only = "fixture.hall-v1.rfenzopack";
    return options;
}

INSTANTIATE_TEST_SUITE_P (Downloads, HostileDownloads, ::testing::Values (
    HostileCase { "one byte more than the catalog says", archiveMode ("extra"), {}, false, receiptFailure, true },
    HostileCase { "one byte less than the catalog says", {},
                  [] (test::FixtureJson& entry, const ContentSite& site) { entry.set ("archiveBytes", (juce::int64) site.archive.getSize() + 1); },
                  false, receiptFailure, true },
    HostileCase { "transfer cut one byte short", archiveMode ("truncate"), {}, false, receiptFailure, true },
    HostileCase { "archive digest differs from the catalog", {},
                  [] (test::FixtureJson& entry, const ContentSite&) { entry.set ("archiveSha256", juce::String::repeatedString ("0", 64)); },
                  false, receiptFailure, true },
    HostileCase { "manifest inside differs from the catalog receipt", {},
                  [] (test::FixtureJson& entry, const ContentSite& site) { entry.set ("manifestSha256", test::fixtureSha256 (site.archive)); },
                  true, "The archive manifest receipt did not match the verified catalog.", true },
    HostileCase { "manifest entry stored with a capital M", {}, {}, false, "The archive manifest receipt did not match the verified catalog.", true,
                  [] (std::vector<test::FixtureZipEntry>& entries)
                  {
                      for (auto& entry : entries)
                          if (entry.name == "manifest.json")
                              entry.name = "Manifest.json";
                  } },
    HostileCase { "request names another manifest digest", {}, {}, true, unavailableVersion, false },
    HostileCase { "revoked pack", {}, [] (test::FixtureJson& entry, const ContentSite&) { entry.set ("status", "revoked"); }, false, unavailableVersion, false },
    HostileCase { "pack needs a newer plug in", {}, [] (test::FixtureJson& entry, const ContentSite&) { entry.set ("minimumPluginVersion", "9.0.0"); },
                  false, unavailableVersion, false }),
    [] (const ::testing::TestParamInfo<HostileCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

TEST (ContentEndToEnd, ASignedPackWithNamesStartingWithATildeInstallsNothingAnywhere)
{
    // The program's home folder, which the framework expands a leading "~" to.
    test::FixtureDirectory home { "rfenzo-e2e-home" };
    const std::string previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    ::setenv ("HOME", home.getDirectory().getFullPathName().toRawUTF8(), 1);

    for (const auto* name : { "~/rfenzo-escape.txt", "~/rfenzo-escape-dir/", "~root/rfenzo-escape.txt", "ir/~/rfenzo-escape.txt" })
    {
        SCOPED_TRACE (name);
        ContentSite site;
        site.publish ({}, {}, [name] (std::vector<test::FixtureZipEntry>& entries)
        {
            test::FixtureZipEntry escape;
            escape.name = name;
            escape.data = juce::MemoryBlock ("x", 1);
            entries.insert (entries.begin(), escape);
        });

        ClientSession session (site);
        ASSERT_EQ (session.refresh().status.message, "Space catalog is current.");
        ASSERT_TRUE (session.client.download (site.spec.spaceId, site.spec.packVersion, site.manifestSha256, false, "tilde"));
        const auto settled = session.waitUntilSettled ("tilde");

        EXPECT_EQ (settled.status.phase, Phase::failed) << describe (settled.status);
        EXPECT_EQ (settled.status.message, "Space Pack archive contains an unsafe path.");
        EXPECT_TRUE (site.wasArchiveRequested());
        EXPECT_FALSE (site.getVersionDirectory().exists());
        EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());
        EXPECT_FALSE (site.getContentRoot().getChildFile ("Quarantine").exists()) << "refused before anything was extracted";
        EXPECT_EQ (home.getDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 0)
            << "nothing appears in the home folder";
        EXPECT_FALSE (juce::File ("/root/rfenzo-escape.txt").exists());
    }

    ::setenv ("HOME", previousHome.c_str(), 1);
}

TEST (ContentEndToEnd, ARevokedPackIsNeverFetchedAlsoNotByRepairOrRetry)
{
    ContentSite site;
    site.publish ({}, [] (test::FixtureJson& entry) { entry.set ("status", "revoked"); });
    ClientSession session (site);
    ASSERT_EQ (session.refresh().status.message, "Space catalog is current.");

    ASSERT_TRUE (session.client.download (site.spec.spaceId, 1, site.manifestSha256, true, "first"));
    EXPECT_EQ (session.waitUntilSettled ("first").status.message, unavailableVersion);

    ASSERT_TRUE (session.client.repair (site.spec.spaceId, 1, site.manifestSha256, "mended"));
    EXPECT_EQ (session.waitUntilSettled ("mended").status.message, unavailableVersion);

    // A retry repeats the repair with a new request id of the program's choosing.
    ASSERT_TRUE (session.client.retry());
    ASSERT_TRUE (waitFor ([&] { const auto id = session.client.getStatusSnapshot().status.requestId; return id.isNotEmpty() && id != "mended"; }));
    const auto retried = session.waitUntilSettled (session.client.getStatusSnapshot().status.requestId);
    EXPECT_EQ (retried.status.message, unavailableVersion);
    EXPECT_EQ (retried.status.requestId.length(), 32);

    EXPECT_FALSE (site.wasArchiveRequested());
    EXPECT_FALSE (site.getVersionDirectory().exists());
}

struct CancelCase
{
    const char* description;
    Phase cancelDuring;
    Phase expectedPhase;
    juce::String expectedMessage;
    float expectedProgress;
    bool installed;

    friend void PrintTo (const CancelCase& c, std::ostream* os)   { *os << c.description; }
};

class CancelledDownloads : public ::testing::TestWithParam<CancelCase> {};

// A cancel stops a download up to the moment the writer lock is held; once the import is under way
// it runs to its end.
TEST_P (CancelledDownloads, StopOnlyBeforeTheInstallationBegins)
{
    const auto& testCase = GetParam();
    // The archive arrives only in part until released, so a download is still under way when cancelled.
    ContentSite site ({ "hold", "fixture.hall-v1.rfenzopack" });
    test::PackSpec spec;
    spec.framesPerRoute = 12000;
    site.publish (spec);

    ClientSession session (site, 600);
    ASSERT_EQ (session.refresh().status.message, "Space catalog is current.");
    ASSERT_TRUE (session.client.download (spec.spaceId, 1, site.manifestSha256, false, "to-cancel"));

    if (testCase.cancelDuring != Phase::downloading)
        site.releaseArchive();
    ASSERT_TRUE (waitFor ([&] { const auto status = session.client.getStatusSnapshot().status;
                                return status.requestId == "to-cancel" && status.phase == testCase.cancelDuring; }));
    ASSERT_TRUE (session.client.cancel());

    const auto settled = session.waitUntilSettled ("to-cancel");
    EXPECT_EQ (settled.status.phase, testCase.expectedPhase) << describe (settled.status);
    EXPECT_EQ (settled.status.message, testCase.expectedMessage);
    EXPECT_EQ (settled.status.progress, testCase.expectedProgress);
    EXPECT_EQ (site.getVersionDirectory().isDirectory(), testCase.installed);
    EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());
}

INSTANTIATE_TEST_SUITE_P (Moments, CancelledDownloads, ::testing::Values (
    CancelCase { "while downloading", Phase::downloading, Phase::cancelled, receiptFailure, 0.0f, false },
    CancelCase { "while installing", Phase::installing, Phase::installed, "Space Pack installed.", 1.0f, true }),
    [] (const ::testing::TestParamInfo<CancelCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

TEST (ContentEndToEnd, ADownloadChecksThePackAgainstACatalogAnotherProcessCommittedMeanwhile)
{
    // The archive arrives only in part until the second program has started and refreshed.
    ContentSite site ({ "hold", "fixture.hall-v1.rfenzopack" });
    test::PackSpec spec;
    spec.framesPerRoute = 12000;
    site.publish (spec);

    ClientSession downloader (site);
    ASSERT_EQ (downloader.refresh().status.message, "Space catalog is current.");
    ASSERT_TRUE (downloader.client.download (spec.spaceId, 1, site.manifestSha256, false, "outdated"));
    ASSERT_TRUE (site.server.waitForRequest (site.getArchiveName(), safetyTimeoutMs));

    // While the archive arrives, a second program on the same content root commits a newer
    // catalog in which this version's archive has another digest.
    site.publish (spec, [] (test::FixtureJson& entry) { entry.set ("archiveSha256", juce::String::repeatedString ("1", 64)); }, {}, 2);
    ClientSession other (site);
    ASSERT_EQ (other.refresh().status.message, "Space catalog is current.");
    ASSERT_TRUE (isBusy (downloader.client.getStatusSnapshot().status.phase)) << "the first download is still under way";
    site.releaseArchive();

    const auto settled = downloader.waitUntilSettled ("outdated");
    EXPECT_EQ (settled.status.phase, Phase::failed);
    EXPECT_EQ (settled.status.message, "The requested immutable Space version is unavailable in the shared catalog.");
    ASSERT_TRUE (settled.catalog.has_value());
    EXPECT_EQ (settled.catalog->catalogVersion, 2u) << "the first program adopted the shared newer catalog";
    EXPECT_FALSE (site.getVersionDirectory().exists());
}

TEST (ContentEndToEnd, KillingTheProgramTurnsTheClientUnavailablePromptly)
{
    ContentSite site;
    site.publish ({});
    ClientSession session (site);

    // The program's process: the one whose command line names this session's channel (the token
    // is the same in every test, and tests run in parallel).
    const auto pid = (pid_t) host::findChildServing (session.client.getPipePath().getFullPathName().toStdString());

    ASSERT_GT (pid, 0);
    const auto killed = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (::kill (pid, SIGKILL), 0);

    // The client notices within about one read time-out (50 ms); the bound leaves the busiest
    // machine hundreds of times that, and fails a client that notices only on some far longer wait
    // of its own. The long deadline of the wait only ends a hang.
    ASSERT_TRUE (waitFor ([&] { return session.client.getStatusSnapshot().status.phase == Phase::unavailable; }))
        << "the client never noticed the program had gone";
    const auto noticedMs = juce::Time::getMillisecondCounterHiRes() - killed;
    RecordProperty ("noticedAfterMilliseconds", (int) noticedMs);
    EXPECT_LT (noticedMs, 20000.0) << "the client took that long to notice the program had gone";
    const auto snapshot = session.client.getStatusSnapshot();
    EXPECT_FALSE (snapshot.available);
    EXPECT_FALSE (snapshot.status.downloadsConfigured);
    EXPECT_EQ (snapshot.status.message, "Library downloads are not configured");
    EXPECT_FALSE (session.client.isConnectorRunning());
}

TEST (ContentEndToEnd, ThePlugInBundleCarriesTheProgramItStarts)
{
    const auto pluginBinary = juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents/x86_64-linux/R-Fenzo.so");
    const auto helper = FenzoContentClient::findServiceInBundle (pluginBinary);
    EXPECT_EQ (helper, juce::File (RFENZO_BUNDLE_PATH).getChildFile ("Contents/Helpers/RFenzoContentService"));
    ASSERT_TRUE (helper.existsAsFile());

    juce::MemoryBlock bundled, built;
    ASSERT_TRUE (helper.loadFileAsData (bundled));
    ASSERT_TRUE (juce::File (RFENZO_SERVICE_PATH).loadFileAsData (built));
    EXPECT_TRUE (bundled == built) << "the bundle holds the program as built";
}

//==============================================================================
/** The test build of the program started directly, with the channel's client end in the test. */
class DirectSession
{
public:
    DirectSession (const ContentSite& site, const juce::StringArray& extraOptions = {})
    {
        EXPECT_TRUE (channel.open (getPipe()));
        auto arguments = juce::StringArray { "--pipe", getPipe().getFullPathName(), "--token", token };
        arguments.addArray (site.getTestingOptions());
        arguments.addArray (extraOptions);
        process = std::make_unique<test::ServiceProgramProcess> (testingService, arguments);
        EXPECT_TRUE (process->hasStarted());
    }

    juce::File getPipe() const   { return pipes.getChildFile ("pipe"); }

    bool send (const juce::var& command, const juce::String& withToken = token)
    {
        return channel.writeMessage (encodeFenzoContentCommand (command, withToken), 1000);
    }

    /** Reads snapshots until one satisfies the condition and returns it; nothing when the time
        runs out or the program has ended and sent everything.
    */
    std::optional<FenzoContentClientSnapshot> readUntil (const std::function<bool (const FenzoSpaceContentStatus&)>& condition,
                                                         int timeoutMs = safetyTimeoutMs)
    {
        juce::MemoryBlock message;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (juce::Time::getMillisecondCounter() < deadline && channel.isOpen())
        {
            FenzoContentClientSnapshot snapshot;

            if (! channel.readMessage (message, 100))
            {
                if (! process->isRunning())
                    break;

                continue;
            }

            if (parseFenzoContentSnapshotMessage (message, snapshot, token) && condition (snapshot.status))
                return snapshot;
        }

        return std::nullopt;
    }

    test::FixtureDirectory pipes { "rfenzo-e2e-direct" };
    FenzoBoundedIpc channel { FenzoBoundedIpc::Role::client };
    std::unique_ptr<test::ServiceProgramProcess> process;
};

bool refreshDirectly (DirectSession& session)
{
    return session.send (makeFenzoContentCommand ("refresh"))
        && session.readUntil ([] (const auto& status) { return status.message == "Space catalog is current."; }).has_value();
}

TEST (ContentEndToEnd, CommandsWithoutTheExactTokenHaveNoEffect)
{
    ContentSite site;
    site.publish ({});
    DirectSession session (site);
    ASSERT_TRUE (refreshDirectly (session));

    const auto download = makeFenzoContentDownloadCommand (site.spec.spaceId, 1, site.manifestSha256, true, "forged");
    ASSERT_TRUE (session.send (download, token.toUpperCase()));
    ASSERT_TRUE (session.send (download, token.replaceSection (10, 1, "b")));
    ASSERT_TRUE (session.send (makeFenzoContentCommand ("shutdown"), token.toUpperCase()));

    // Commands are handled in order, so once this one shows, the forged ones have been read. A
    // download of a version the catalog does not hold fails without fetching anything.
    const auto unknownDigest = juce::String::repeatedString ("e", 64);
    ASSERT_TRUE (session.send (makeFenzoContentDownloadCommand (site.spec.spaceId, 1, unknownDigest, false, "marker")));

    bool forgedSeen = false;
    const auto marker = session.readUntil ([&] (const auto& status)
    {
        forgedSeen = forgedSeen || status.requestId == "forged";
        return status.requestId == "marker";
    });

    ASSERT_TRUE (marker.has_value()) << "a forged download or shutdown would have kept the marker out";
    EXPECT_FALSE (forgedSeen);
    EXPECT_TRUE (session.process->isRunning());
    EXPECT_FALSE (site.wasArchiveRequested());
    EXPECT_FALSE (site.getVersionDirectory().exists());
}

class ProgramEndsDuringADownload : public ::testing::TestWithParam<const char*> {};

// Whether the plug-in goes away (its end of the channel removes the directory) or asks the
// program to shut down, a download under way is completed, not cancelled, before the program ends.
TEST_P (ProgramEndsDuringADownload, OnlyOnceTheDownloadHasEnded)
{
    const juce::String way (GetParam());
    ContentSite site ({ "drip", "fixture.hall-v1.rfenzopack", false, 1024, 40 });
    test::PackSpec spec;
    spec.framesPerRoute = 12000;
    site.publish (spec);

    DirectSession session (site);
    ASSERT_TRUE (refreshDirectly (session));
    ASSERT_TRUE (session.send (makeFenzoContentDownloadCommand (spec.spaceId, 1, site.manifestSha256, false, "slow")));
    ASSERT_TRUE (session.readUntil ([] (const auto& status) { return status.requestId == "slow" && status.phase == Phase::downloading; }));
    ASSERT_TRUE (site.server.waitForRequest (site.getArchiveName(), safetyTimeoutMs));

    if (way == "channel closed")
    {
        session.channel.close();
    }
    else
    {
        ASSERT_TRUE (session.send (makeFenzoContentCommand ("shutdown")));

        // Snapshots keep coming until the work is done, so the plug-in can still see its end.
        FenzoSpaceContentStatus last;
        session.readUntil ([&] (const auto& status) { last = status; return false; });
        EXPECT_EQ (last.phase, Phase::installed) << describe (last);
        EXPECT_EQ (last.requestId, "slow");
    }

    EXPECT_EQ (session.process->waitForExit (safetyTimeoutMs), std::optional<int> (0));
    EXPECT_TRUE (site.getVersionDirectory().isDirectory()) << "the download was completed, not cancelled";
    EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());
}

INSTANTIATE_TEST_SUITE_P (Ways, ProgramEndsDuringADownload, ::testing::Values ("channel closed", "shutdown command"),
                          [] (const ::testing::TestParamInfo<const char*>& info)
                          {
                              return juce::String (info.param).replaceCharacter (' ', '_').toStdString();
                          });

TEST (ContentEndToEnd, KillingTheProgramWhileItInstallsLeavesNoCorruptVersionAndARetryInstalls)
{
    ContentSite site;
    test::PackSpec spec;
    spec.topology = FenzoSpacePackTopology::trueStereo;
    spec.framesPerRoute = 480000;   // ten seconds: the import takes long enough to be seen and interrupted
    site.publish (spec);

    // Kill points: while the staged archive waits for the import, then at moments inside it.
    struct KillPoint { int installDelayMs; int killAfterMs; };

    for (const auto point : { KillPoint { 600, 150 }, KillPoint { 0, 0 }, KillPoint { 0, 40 }, KillPoint { 0, 250 } })
    {
        SCOPED_TRACE ("kill " + juce::String (point.killAfterMs) + " ms into installing, install delay " + juce::String (point.installDelayMs));
        site.getVersionDirectory().deleteRecursively();

        {
            juce::StringArray delay;

            if (point.installDelayMs > 0)
                delay = { "--testing-allow-file-urls", "--testing-install-delay-ms", juce::String (point.installDelayMs) };

            DirectSession session (site, delay);
            ASSERT_TRUE (refreshDirectly (session));
            ASSERT_TRUE (session.send (makeFenzoContentDownloadCommand (spec.spaceId, 1, site.manifestSha256, false, "doomed")));
            ASSERT_TRUE (session.readUntil ([] (const auto& status) { return status.phase == Phase::installing; }));
            juce::Thread::sleep (point.killAfterMs);
            session.process->kill();
        }

        const auto version = site.getVersionDirectory();

        if (version.exists())
        {
            EXPECT_TRUE (FenzoSpacePackValidator::validateInstalledDirectory (version, testKeys(), {}, FenzoSpacePackValidationDepth::complete).isOk())
                << "a version directory that exists is whole";
        }

        // The next start clears what the killed process staged; then the same request installs.
        DirectSession next (site);
        ASSERT_TRUE (next.readUntil ([] (const auto&) { return true; }));
        EXPECT_EQ (site.listStagingLeftovers(), juce::StringArray());

        ASSERT_TRUE (next.send (makeFenzoContentDownloadCommand (spec.spaceId, 1, site.manifestSha256, false, "again")));
        const auto settled = next.readUntil ([] (const auto& status) { return status.requestId == "again" && ! isBusy (status.phase); });
        ASSERT_TRUE (settled.has_value());
        EXPECT_EQ (settled->status.phase, Phase::installed) << describe (settled->status);
        EXPECT_TRUE (FenzoSpacePackValidator::validateInstalledDirectory (version, testKeys(), {}, FenzoSpacePackValidationDepth::complete).isOk());
    }
}
} // namespace
} // namespace rfenzo
