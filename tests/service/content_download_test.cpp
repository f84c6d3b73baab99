// The content service's installations at the level of the service object: local archives (which
// the pipe connection does not expose) and the writer-lock paths of a download. Archives are real
// packs written by the rfenzo-fixtures tool; the writer lock is held by another real process.
// Downloads through the whole program are tested end to end with the content client.
#include "tests/service/ContentServiceHarness.h"
#include "tests/service/WriterLockHolderProcess.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;
using test::ContentServiceHarness;

const char* const cancelledMessage = "Space download was cancelled.";
const char* const lockUnavailableMessage = "The Content Service writer lock is unavailable; the Space Pack was not installed.";

/** A real pack archive written by the fixture tool, with its size and digest. */
struct ToolArchive
{
    juce::File file;
    juce::int64 bytes = 0;
    juce::String sha256;
};

ToolArchive writeToolArchive (const juce::File& file, const juce::String& spaceId = "fixture.hall", int packVersion = 1)
{
    juce::ChildProcess tool;
    const bool started = tool.start (juce::StringArray { RFENZO_FIXTURES_TOOL, "archive", file.getFullPathName(),
                                                         "--space-id", spaceId, "--pack-version", juce::String (packVersion) });
    EXPECT_TRUE (started && tool.waitForProcessToFinish (60000) && tool.getExitCode() == 0) << tool.readAllProcessOutput();

    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return { file, (juce::int64) bytes.getSize(), juce::SHA256 (bytes).toHexString() };
}

// The digest of the archive's "manifest.json", which a catalog entry names.
juce::String readManifestSha256 (const juce::File& archive)
{
    juce::ZipFile zip (archive);
    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (zip.getIndexOfFileName ("manifest.json")));
    juce::MemoryBlock manifest;

    if (entry != nullptr)
        entry->readIntoMemoryBlock (manifest);

    return juce::SHA256 (manifest).toHexString();
}

FenzoLocalSpaceDownloadRequest localRequest (const ToolArchive& archive)
{
    return { archive.file, archive.bytes, archive.sha256 };
}

class ContentDownloadTest : public ::testing::Test
{
protected:
    /** Installs and returns every distinct status it saw, ending with the settled one. */
    std::vector<FenzoSpaceContentStatus> installLocally (FenzoSpaceContentService& service, const FenzoLocalSpaceDownloadRequest& request)
    {
        std::vector<FenzoSpaceContentStatus> seen;
        EXPECT_TRUE (service.requestLocalArchive (request));

        for (int i = 0; i < 60000; ++i)
        {
            const auto status = service.getStatus();

            if (seen.empty() || seen.back().message != status.message || seen.back().phase != status.phase)
                seen.push_back (status);

            if (status.phase != Phase::downloading && status.phase != Phase::verifying && status.phase != Phase::installing)
                break;

            juce::Thread::sleep (1);
        }

        return seen;
    }

    /** A real pack archive on the loopback server and a signed catalog (version 1) that lists it,
        served beside it; returns the catalog. */
    test::SignedCatalogFixture servePack (const test::LoopbackContentServer::Options& serverOptions = {})
    {
        servedArchive = writeToolArchive (harness.getSite().getChildFile ("fixture.hall-v1.rfenzopack"));
        server = &harness.startServer (serverOptions);

        auto entry = test::makeRemotePackEntry ("fixture.hall", 1);
        servedManifestSha256 = readManifestSha256 (servedArchive.file);
        entry.set ("archiveBytes", servedArchive.bytes)
             .set ("archiveSha256", servedArchive.sha256)
             .set ("manifestSha256", servedManifestSha256)
             .set ("downloadUrl", harness.makeConfig().catalogUrl.replace ("catalog.json", "fixture.hall-v1.rfenzopack"));
        servedEntry = entry;
        const auto catalog = test::signCatalog (test::makeRemoteCatalogDocument (1, { entry }));
        test::writeCatalogSite (harness.getSite(), catalog);
        return catalog;
    }

    FenzoRemoteSpaceDownloadRequest servedPackRequest (const juce::String& requestId, bool loadAfterInstall = false) const
    {
        return { "fixture.hall", 1, servedManifestSha256, requestId, loadAfterInstall };
    }

    juce::StringArray listStagingLeftovers() const
    {
        juce::StringArray names;

        for (const auto& entry : harness.getStagingFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        return names;
    }

    ContentServiceHarness harness;
    test::LoopbackContentServer* server = nullptr;
    test::FixtureDirectory archives { "rfenzo-local-archives" };
    ToolArchive servedArchive;
    juce::String servedManifestSha256;
    std::optional<test::FixtureJson> servedEntry;
};

//==============================================================================
TEST_F (ContentDownloadTest, ALocalArchiveIsCopiedCheckedAndInstalled)
{
    const auto archive = writeToolArchive (archives.getChildFile ("hall.RFENZOPACK"), "fixture.local", 4);
    auto service = harness.makeService();

    const auto seen = installLocally (*service, localRequest (archive));
    ASSERT_FALSE (seen.empty());
    const auto& last = seen.back();
    EXPECT_EQ (last.phase, Phase::installed) << last;
    EXPECT_EQ (last.message, "Space Pack installed.");
    EXPECT_EQ (last.progress, 1.0f);
    EXPECT_EQ (last.spaceId, "fixture.local") << "the status names the installed manifest";
    EXPECT_EQ (last.packVersion, 4u);

    const juce::StringArray texts { "Preparing local Space download.", "Copying local Space archive.", "Verifying archive receipt.",
                                    "Validating and installing Space Pack.", "Space Pack installed." };
    int previous = -1;

    for (const auto& status : seen)
    {
        SCOPED_TRACE (status.message);
        const auto index = texts.indexOf (status.message);
        EXPECT_GE (index, previous) << "the local steps follow each other in order";
        previous = index;
    }

    EXPECT_TRUE (harness.getContentRoot().getChildFile ("Spaces/fixture.local/4").isDirectory());
    service->shutdown();   // joins the worker, so the operation has ended completely
    EXPECT_EQ (listStagingLeftovers(), juce::StringArray()) << "the staged copy is gone";
    EXPECT_TRUE (archive.file.existsAsFile()) << "the source archive is left as it was";
}

struct ReceiptCase
{
    const char* description;
    std::function<void (FenzoLocalSpaceDownloadRequest&)> edit;
    juce::String expectedMessage;

    friend void PrintTo (const ReceiptCase& c, std::ostream* os)   { *os << c.description; }
};

class LocalReceipts : public ContentDownloadTest, public ::testing::WithParamInterface<ReceiptCase> {};

TEST_P (LocalReceipts, FailAfterTheCopyAndInstallNothing)
{
    const auto archive = writeToolArchive (archives.getChildFile ("hall.rfenzopack"));
    auto service = harness.makeService();
    auto request = localRequest (archive);
    GetParam().edit (request);

    const auto last = installLocally (*service, request).back();
    EXPECT_EQ (last.phase, Phase::failed) << last;
    EXPECT_EQ (last.message, GetParam().expectedMessage);
    EXPECT_FALSE (harness.getContentRoot().getChildFile ("Spaces/fixture.hall").exists());
    service->shutdown();   // joins the worker, so the operation has ended completely
    EXPECT_EQ (listStagingLeftovers(), juce::StringArray());
}

INSTANTIATE_TEST_SUITE_P (Receipts, LocalReceipts, ::testing::Values (
    ReceiptCase { "one byte more expected", [] (auto& r) { ++r.expectedBytes; }, "Space archive receipt does not match the catalog." },
    ReceiptCase { "one byte less expected", [] (auto& r) { --r.expectedBytes; }, "Space archive receipt does not match the catalog." },
    ReceiptCase { "another digest", [] (auto& r) { r.sha256 = juce::String::repeatedString ("0", 64); }, "Space archive receipt does not match the catalog." },
    ReceiptCase { "not a pack at all", [] (auto& r)
                  {
                      juce::MemoryBlock noise;
                      noise.setSize (512);
                      juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
                      r.archive.replaceWithData (noise.getData(), noise.getSize());
                      r.expectedBytes = (juce::int64) noise.getSize();
                      r.sha256 = juce::SHA256 (noise).toHexString();
                  }, "Space Pack archive entry count is invalid." }),
    [] (const ::testing::TestParamInfo<ReceiptCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

TEST_F (ContentDownloadTest, LocalRequestsThatCannotBeCheckedAreRefusedUpFront)
{
    const auto archive = writeToolArchive (archives.getChildFile ("hall.rfenzopack"));
    const auto link = archives.getChildFile ("link.rfenzopack");
    test::makeFixtureSymbolicLink (archive.file.getFullPathName(), link);
    const auto fifo = archives.getChildFile ("fifo.rfenzopack");
    test::makeFixtureFifo (fifo);
    const auto zip = archives.getChildFile ("hall.zip");
    archive.file.copyFileTo (zip);
    const auto folder = archives.getChildFile ("folder.rfenzopack");
    folder.createDirectory();

    auto service = harness.makeService();
    const auto valid = localRequest (archive);
    const FenzoLocalSpaceDownloadRequest refused[] = {
        { link, valid.expectedBytes, valid.sha256 },
        { fifo, valid.expectedBytes, valid.sha256 },
        { zip, valid.expectedBytes, valid.sha256 },
        { folder, valid.expectedBytes, valid.sha256 },
        { archives.getChildFile ("absent.rfenzopack"), valid.expectedBytes, valid.sha256 },
        { archive.file, 0, valid.sha256 },
        { archive.file, harness.limits.maxArchiveBytes + 1, valid.sha256 },
        { archive.file, valid.expectedBytes, valid.sha256.toUpperCase() },
    };

    for (const auto& request : refused)
    {
        SCOPED_TRACE (request.archive.getFileName() + " " + juce::String (request.expectedBytes) + " " + request.sha256);
        EXPECT_FALSE (service->requestLocalArchive (request));
        EXPECT_EQ (service->getStatus().phase, Phase::idle);
    }
}

//==============================================================================
enum class LockBlockage
{
    anotherRFenzo,        // another process holds it
    anotherAccountsObject // it cannot be taken for a reason of its own
};

struct LockCase
{
    const char* description;
    bool remote;
    LockBlockage blockage;
    bool cancel;
    Phase expectedPhase;
    float expectedProgress;
    juce::String expectedMessage;

    friend void PrintTo (const LockCase& c, std::ostream* os)   { *os << c.description; }
};

class WriterLockTaken : public ContentDownloadTest, public ::testing::WithParamInterface<LockCase> {};

// While the writer lock is not had nothing is staged or installed. Another R-Fenzo holding it is
// waited for (the status says so) until a cancel ends the wait; a lock that cannot be taken for a
// reason of its own ends the installation as unavailable.
TEST_P (WriterLockTaken, EndsTheInstallationBeforeAnythingIsStaged)
{
    const auto& testCase = GetParam();
    test::writeCachePair (harness.getCatalogFolder(), servePack());
    auto service = harness.makeService();
    std::unique_ptr<test::WriterLockHolderProcess> holder;

    if (testCase.blockage == LockBlockage::anotherRFenzo)
    {
        holder = std::make_unique<test::WriterLockHolderProcess> (harness.getContentRoot());
        ASSERT_TRUE (holder->isHolding());
    }
    else if (! harness.blockWriterLockWithAnotherAccountsObject())
    {
        GTEST_SKIP() << "only root can plant another account's object";
    }

    if (testCase.remote)
        ASSERT_TRUE (service->requestDownload (servedPackRequest ("locked")));
    else
        ASSERT_TRUE (service->requestLocalArchive (localRequest (servedArchive)));

    if (testCase.cancel)
    {
        ASSERT_TRUE (ContentServiceHarness::waitForMessage (*service, FenzoSpaceContentService::waitingForAnotherMessage));
        EXPECT_EQ (service->getStatus().progress, testCase.expectedProgress) << "a download has its archive in hand";
        service->cancel();
    }

    const auto ended = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (ended.phase, testCase.expectedPhase) << ended;
    EXPECT_EQ (ended.progress, testCase.expectedProgress);
    EXPECT_EQ (ended.message, testCase.expectedMessage);
    service->shutdown();
    EXPECT_EQ (listStagingLeftovers(), juce::StringArray());
    EXPECT_FALSE (harness.getContentRoot().getChildFile ("Spaces").exists());
}

INSTANTIATE_TEST_SUITE_P (Installations, WriterLockTaken, ::testing::Values (
    LockCase { "download cancelled while another process holds the lock", true, LockBlockage::anotherRFenzo, true,
               Phase::cancelled, 1.0f, cancelledMessage },
    LockCase { "local install cancelled while another process holds the lock", false, LockBlockage::anotherRFenzo, true,
               Phase::cancelled, 0.0f, cancelledMessage },
    LockCase { "download meets a lock that cannot be taken", true, LockBlockage::anotherAccountsObject, false,
               Phase::failed, 1.0f, lockUnavailableMessage },
    LockCase { "local install meets a lock that cannot be taken", false, LockBlockage::anotherAccountsObject, false,
               Phase::failed, 0.0f, lockUnavailableMessage }),
    [] (const ::testing::TestParamInfo<LockCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

TEST_F (ContentDownloadTest, ADownloadWaitsForAnotherRFenzoAndInstallsWhenItFinishes)
{
    test::writeCachePair (harness.getCatalogFolder(), servePack());
    auto service = harness.makeService();
    test::WriterLockHolderProcess holder (harness.getContentRoot());
    ASSERT_TRUE (holder.isHolding());

    ASSERT_TRUE (service->requestDownload (servedPackRequest ("waits", true)));
    ASSERT_TRUE (ContentServiceHarness::waitForMessage (*service, FenzoSpaceContentService::waitingForAnotherMessage));
    const auto waiting = service->getStatus();
    EXPECT_EQ (waiting.phase, Phase::downloading) << "busy: the card shows the download on its way";
    EXPECT_EQ (waiting.requestId, "waits");
    EXPECT_FALSE (harness.getContentRoot().getChildFile ("Spaces").exists());

    holder.release();
    const auto ended = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (ended.phase, Phase::installed) << ended;
    EXPECT_EQ (ended.requestId, "waits");
    EXPECT_TRUE (harness.getContentRoot().getChildFile ("Spaces/fixture.hall/1").isDirectory());
}

//==============================================================================
// Commands the plug-in sends while the cached catalog is being recovered at start, or, outside
// recovery, while a catalog refresh runs (the plug-in's automatic one). Recovery is held by
// another R-Fenzo holding the writer lock; the cache's current pair is gone, and the ".previous"
// pair it is recovered from lists the served pack. Without recovery the current pair lists it.
// The server holds the refreshed catalog back until the test has seen the status of the refresh
// (the one that runs first after recovery, or the one running). Some cases make the recovery
// fail, or find nothing it can verify, once the commands have been kept.
enum class Command { refresh, download, repair, otherPackDownload, cancel };

/** What the service is doing when the commands arrive. */
enum class During { recovery, refresh };

/** How the recovery goes wrong, if it does. */
enum class RecoveryFault
{
    none,
    lockUnusable,         // once the other R-Fenzo has ended, the lock cannot be taken for a reason of its own
    previousUnreadable,   // the ".previous" catalog is no file that can be read
    restoreFails          // the ".previous" pair is verified, but cannot be written over the current one
};

/** Every distinct status a service shows while this lives (phase, sentence and request, with the
    milliseconds since it began), polled from a thread of its own, and the test's own steps in
    between. A case that failed prints it as it ends, however it ended, so that its output says
    which way the recovery went and when. */
class StatusHistory
{
public:
    explicit StatusHistory (const FenzoSpaceContentService& serviceToWatch)
        : service (serviceToWatch), poller ([this] { poll(); })
    {
    }

    ~StatusHistory()
    {
        stopping = true;
        poller.join();

        if (::testing::Test::HasFailure())
            ADD_FAILURE() << "the case failed; statuses seen:\n" << lines.joinIntoString ("\n");
    }

    void mark (const juce::String& step)   { add ("-- " + step); }

private:
    void poll()
    {
        FenzoSpaceContentStatus last;
        bool first = true;

        while (! stopping)
        {
            const auto status = service.getStatus();

            if (std::exchange (first, false) || status.phase != last.phase || status.message != last.message
                || status.requestId != last.requestId)
            {
                std::ostringstream line;
                line << status << ", request \"" << status.requestId << "\"";
                add (line.str());
                last = status;
            }

            juce::Thread::sleep (1);
        }
    }

    void add (const juce::String& line)
    {
        const auto elapsed = juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started);
        const std::lock_guard<std::mutex> lock (mutex);
        lines.add (juce::String (elapsed).paddedLeft (' ', 7) + " ms  " + line);
    }

    const FenzoSpaceContentService& service;
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::mutex mutex;
    juce::StringArray lines;
    std::atomic<bool> stopping { false };
    std::thread poller;
};

/** One command and what the status says right after it: its phase, its sentence and the request
    it names (empty: none). */
struct RecoveryStep
{
    Command command;
    bool accepted;
    Phase phase;
    juce::String message;
    juce::String namedRequest;
};

struct RecoveryCase
{
    const char* description;
    std::vector<RecoveryStep> steps;
    juce::String namedDuringRefresh;       // by the status of a kept refresh as it runs
    Phase expectedPhase;
    juce::String expectedMessage;
    juce::String expectedNamedRequest;
    juce::uint32 expectedCatalogVersion;   // 2 once a refresh ran
    During during = During::recovery;
    RecoveryFault fault = RecoveryFault::none;

    friend void PrintTo (const RecoveryCase& c, std::ostream* os)   { *os << c.description; }
};

class CommandsDuringRecovery : public ContentDownloadTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P (CommandsDuringRecovery, AnswerAtOnceAndRunWhenItEnds)
{
    const auto& testCase = GetParam();
    const bool duringRecovery = testCase.during == During::recovery;
    test::LoopbackContentServer::Options holdCatalog;
    holdCatalog.mode = "hold";
    holdCatalog.only = "catalog.json";
    const auto catalogFolder = harness.getCatalogFolder();
    test::writeCachePair (catalogFolder, servePack (holdCatalog), duringRecovery ? ".previous" : "");
    test::writeCatalogSite (harness.getSite(), test::signCatalog (test::makeRemoteCatalogDocument (2, { *servedEntry })));
    std::unique_ptr<test::WriterLockHolderProcess> holder;

    if (testCase.fault == RecoveryFault::previousUnreadable)
    {
        ASSERT_TRUE (catalogFolder.getChildFile ("remote-v1.json.previous").deleteFile());
        test::makeFixtureFifo (catalogFolder.getChildFile ("remote-v1.json.previous"));
    }

    // A folder where the current catalog goes: the restore's rename over it fails, even for root.
    if (testCase.fault == RecoveryFault::restoreFails)
    {
        ASSERT_TRUE (catalogFolder.getChildFile ("remote-v1.json").createDirectory().wasOk());
    }

    if (duringRecovery)
    {
        holder = std::make_unique<test::WriterLockHolderProcess> (harness.getContentRoot());
        ASSERT_TRUE (holder->isHolding());
    }

    auto service = harness.makeService();
    StatusHistory history (*service);
    bool refreshHeld = ! duringRecovery;   // a refresh waits for the held catalog

    if (duringRecovery)
    {
        ASSERT_TRUE (ContentServiceHarness::waitForMessage (*service, "Recovering cached Space catalog."));
    }
    else
    {
        ASSERT_TRUE (service->refreshCatalog());
        ASSERT_TRUE (server->waitForRequest ("catalog.json", 120000));
    }

    for (size_t i = 0; i < testCase.steps.size(); ++i)
    {
        const auto& step = testCase.steps[i];
        SCOPED_TRACE ((int) i);
        const auto index = juce::String ((int) i);
        bool accepted = true;

        switch (step.command)
        {
            case Command::refresh:           accepted = service->refreshCatalog(); refreshHeld |= accepted; break;
            case Command::download:          accepted = service->requestDownload (servedPackRequest ("download-" + index, true)); break;
            case Command::repair:            accepted = service->repair (servedPackRequest ("repair-" + index)); break;
            case Command::otherPackDownload: accepted = service->requestDownload ({ "fixture.room", 1, servedManifestSha256, "other-" + index, true }); break;
            case Command::cancel:            service->cancel(); break;
        }

        EXPECT_EQ (accepted, step.accepted);

        // A cancel stops a running refresh, and the pack kept behind it ends cancelled in its
        // place as the interrupted fetch returns.
        if (step.command == Command::cancel && ! duringRecovery)
        {
            ContentServiceHarness::waitUntilSettled (*service);
            refreshHeld = false;
        }

        // What the cards see at once: the recovery or the refresh naming the kept pack, or that
        // pack's cancel.
        const auto now = service->getStatus();
        EXPECT_EQ (now.phase, step.phase) << now;
        EXPECT_EQ (now.message, step.message);
        EXPECT_EQ (now.requestId, step.namedRequest);
        EXPECT_EQ (now.spaceId, step.namedRequest.isEmpty() ? "" : "fixture.hall");
    }

    // Taken before the other R-Fenzo ends, so that the lock is never had.
    std::optional<test::WriterLockNameTurn> stuckTurn;

    if (testCase.fault == RecoveryFault::lockUnusable)
    {
        stuckTurn.emplace (harness.getContentRoot());
        ASSERT_TRUE (stuckTurn->isTaken());
    }

    holder.reset();
    history.mark ("the other R-Fenzo has ended");

    if (refreshHeld)
    {
        ASSERT_TRUE (server->waitForRequest ("catalog.json", 120000));
        const auto refreshing = service->getStatus();
        EXPECT_EQ (refreshing.phase, Phase::downloading) << refreshing;
        EXPECT_EQ (refreshing.message, "Refreshing Space catalog.");
        EXPECT_EQ (refreshing.requestId, testCase.namedDuringRefresh) << "a kept pack's card goes on showing it on its way";
        EXPECT_TRUE (harness.getSite().getChildFile ("catalog.json.release").create().wasOk());
        history.mark ("the refreshed catalog is released");
    }

    // The recovery has ended once its catalog (or the refresh's) is in memory; a cancelled
    // download leaves nothing busy meanwhile. Nothing is busy after a failure, which is final.
    const auto settled = [&service, &testCase]
    {
        const auto phase = service->getStatus().phase;
        return (ContentServiceHarness::getCatalogVersion (*service) == testCase.expectedCatalogVersion || phase == Phase::failed)
            && phase != Phase::downloading && phase != Phase::verifying && phase != Phase::installing;
    };

    EXPECT_TRUE (test::eventually (settled));

    const auto ended = service->getStatus();
    EXPECT_EQ (ended.phase, testCase.expectedPhase) << ended;
    EXPECT_EQ (ended.message, testCase.expectedMessage);
    EXPECT_EQ (ended.requestId, testCase.expectedNamedRequest);
    EXPECT_EQ (ContentServiceHarness::getCatalogVersion (*service), testCase.expectedCatalogVersion)
        << "the recovery went on, and a kept refresh ran after it";

    service->shutdown();
    const auto installed = harness.getContentRoot().getChildFile ("Spaces/fixture.hall/1").isDirectory();
    EXPECT_EQ (installed, testCase.expectedPhase == Phase::installed);
    EXPECT_FALSE (harness.getContentRoot().getChildFile ("Spaces/fixture.room").exists());
    EXPECT_EQ (listStagingLeftovers(), juce::StringArray());
}

const juce::String recoveryStatus ("Recovering cached Space catalog.");
const juce::String refreshStatus ("Refreshing Space catalog.");
const juce::String packInstalled ("Space Pack installed.");

INSTANTIATE_TEST_SUITE_P (Start, CommandsDuringRecovery, ::testing::Values (
    RecoveryCase { "a download", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" } },
                   {}, Phase::installed, packInstalled, "download-0", 1 },
    RecoveryCase { "a repair", { { Command::repair, true, Phase::verifying, recoveryStatus, "repair-0" } },
                   {}, Phase::installed, packInstalled, "repair-0", 1 },
    RecoveryCase { "a refresh then a repair", { { Command::refresh, true, Phase::verifying, recoveryStatus, {} },
                                                { Command::repair, true, Phase::verifying, recoveryStatus, "repair-1" } },
                   "repair-1", Phase::installed, packInstalled, "repair-1", 2 },
    RecoveryCase { "a download then a refresh", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" },
                                                  { Command::refresh, true, Phase::verifying, recoveryStatus, "download-0" } },
                   "download-0", Phase::installed, packInstalled, "download-0", 2 },
    RecoveryCase { "a repair sent twice", { { Command::repair, true, Phase::verifying, recoveryStatus, "repair-0" },
                                            { Command::repair, false, Phase::verifying, recoveryStatus, "repair-0" } },
                   {}, Phase::installed, packInstalled, "repair-0", 1 },
    RecoveryCase { "a download then another packs download", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" },
                                                               { Command::otherPackDownload, false, Phase::verifying, recoveryStatus, "download-0" } },
                   {}, Phase::installed, packInstalled, "download-0", 1 },
    RecoveryCase { "a download then a cancel", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" },
                                                 { Command::cancel, true, Phase::cancelled, cancelledMessage, "download-0" } },
                   {}, Phase::cancelled, cancelledMessage, "download-0", 1 },
    RecoveryCase { "a download a cancel then the download again", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" },
                                                                    { Command::cancel, true, Phase::cancelled, cancelledMessage, "download-0" },
                                                                    { Command::download, true, Phase::verifying, recoveryStatus, "download-2" } },
                   {}, Phase::installed, packInstalled, "download-2", 1 },
    RecoveryCase { "a download a refresh then a cancel", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" },
                                                           { Command::refresh, true, Phase::verifying, recoveryStatus, "download-0" },
                                                           { Command::cancel, true, Phase::cancelled, cancelledMessage, "download-0" } },
                   {}, Phase::idle, "Space catalog is current.", {}, 2 },
    RecoveryCase { "a repair during a refresh", { { Command::repair, true, Phase::downloading, refreshStatus, "repair-0" } },
                   "repair-0", Phase::installed, packInstalled, "repair-0", 2, During::refresh },
    RecoveryCase { "a download during a refresh", { { Command::download, true, Phase::downloading, refreshStatus, "download-0" } },
                   "download-0", Phase::installed, packInstalled, "download-0", 2, During::refresh },
    RecoveryCase { "a repair sent twice during a refresh", { { Command::repair, true, Phase::downloading, refreshStatus, "repair-0" },
                                                             { Command::repair, false, Phase::downloading, refreshStatus, "repair-0" } },
                   "repair-0", Phase::installed, packInstalled, "repair-0", 2, During::refresh },
    RecoveryCase { "a download then another packs download during a refresh",
                   { { Command::download, true, Phase::downloading, refreshStatus, "download-0" },
                     { Command::otherPackDownload, false, Phase::downloading, refreshStatus, "download-0" } },
                   "download-0", Phase::installed, packInstalled, "download-0", 2, During::refresh },
    RecoveryCase { "a download then a cancel during a refresh", { { Command::download, true, Phase::downloading, refreshStatus, "download-0" },
                                                                  { Command::cancel, true, Phase::cancelled, cancelledMessage, "download-0" } },
                   {}, Phase::cancelled, cancelledMessage, "download-0", 1, During::refresh },
    // The kept request is answered, and its answer names why there is no catalog to install from.
    RecoveryCase { "a download when the lock cannot be taken", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" } },
                   {}, Phase::failed, "Cached catalog recovery could not acquire the writer lock; the Space Pack was not installed.",
                   "download-0", 0, During::recovery, RecoveryFault::lockUnusable },
    // The kept refresh fails on the lock as well, after the recovery: its reason is the latest.
    RecoveryCase { "a refresh then a repair when the lock cannot be taken", { { Command::refresh, true, Phase::verifying, recoveryStatus, {} },
                                                                              { Command::repair, true, Phase::verifying, recoveryStatus, "repair-1" } },
                   "repair-1", Phase::failed, lockUnavailableMessage,
                   "repair-1", 0, During::recovery, RecoveryFault::lockUnusable },
    RecoveryCase { "a repair when the previous pair cannot be read", { { Command::repair, true, Phase::verifying, recoveryStatus, "repair-0" } },
                   {}, Phase::failed, "No verified catalog could be recovered from the cache; the Space Pack was not installed.",
                   "repair-0", 0, During::recovery, RecoveryFault::previousUnreadable },
    RecoveryCase { "a download when the restore fails", { { Command::download, true, Phase::verifying, recoveryStatus, "download-0" } },
                   {}, Phase::failed, "Verified catalog backup could not be restored; the Space Pack was not installed.",
                   "download-0", 0, During::recovery, RecoveryFault::restoreFails }),
    [] (const ::testing::TestParamInfo<RecoveryCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });

// A failed start-up recovery leaves no catalog; each refresh that then fails for a reason of its own
// becomes the reason a download, and its Retry, give, until a refresh brings a catalog.
TEST_F (ContentDownloadTest, ADownloadWithoutACatalogNamesTheLatestReasonThereIsNone)
{
    const auto signedCatalog = servePack();
    const auto catalogFolder = harness.getCatalogFolder();
    test::writeCachePair (catalogFolder, signedCatalog, ".previous");
    ASSERT_TRUE (catalogFolder.getChildFile ("remote-v1.json").createDirectory().wasOk());   // the restore fails

    auto service = harness.makeService();
    const auto recovered = ContentServiceHarness::waitUntilSettled (*service);
    ASSERT_EQ (recovered.message, "Verified catalog backup could not be restored.") << recovered;

    ASSERT_TRUE (service->requestDownload (servedPackRequest ("first")));
    const auto first = ContentServiceHarness::waitUntilSettled (*service);
    EXPECT_EQ (first.phase, Phase::failed) << first;
    EXPECT_EQ (first.message, "Verified catalog backup could not be restored; the Space Pack was not installed.");

    struct Step
    {
        const char* description;
        std::function<void()> serve;
        juce::String refreshed;   // the refresh's own sentence
        Phase retried;
        juce::String retriedMessage;
    };

    const auto site = harness.getSite();
    const Step steps[] = {
        { "the server has no catalog", [&] { ASSERT_TRUE (site.getChildFile ("catalog.json").deleteFile()); },
          "Catalog refresh failed; no verified catalog is available yet.",
          Phase::failed, "Catalog refresh failed; the Space Pack was not installed." },
        { "the catalog is signed by a key the plug-in does not trust",
          [&] { test::writeCatalogSite (site, test::signCatalogBytes (signedCatalog.catalog, test::FixtureSigningKey::derived ("stranger"))); },
          "Catalog verification failed; no verified catalog is available yet.",
          Phase::failed, "Catalog verification failed; the Space Pack was not installed." },
        { "the signed catalog is back and the cache can be written",
          [&] { test::writeCatalogSite (site, signedCatalog); ASSERT_TRUE (catalogFolder.getChildFile ("remote-v1.json").deleteFile()); },
          "Space catalog is current.", Phase::installed, packInstalled },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.description);
        step.serve();

        const auto refreshed = ContentServiceHarness::refresh (*service);
        EXPECT_EQ (refreshed.message, step.refreshed) << refreshed;

        ASSERT_TRUE (service->retry());
        const auto retried = ContentServiceHarness::waitUntilSettled (*service);
        EXPECT_EQ (retried.phase, step.retried) << retried;
        EXPECT_EQ (retried.message, step.retriedMessage);
    }
}
} // namespace
} // namespace rfenzo
