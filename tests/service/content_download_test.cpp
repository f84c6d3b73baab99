// The content service's installations at the level of the service object: local archives (which
// the pipe connection does not expose) and the writer-lock paths of a download. Archives are real
// packs written by the rfenzo-fixtures tool; the writer lock is held by another real process.
// Downloads through the whole program are tested end to end with the content client.
#include "tests/service/ContentServiceHarness.h"
#include "tests/service/WriterLockHolderProcess.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>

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

    juce::StringArray listStagingLeftovers() const
    {
        juce::StringArray names;

        for (const auto& entry : harness.getStagingFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (entry.getFileName());

        return names;
    }

    ContentServiceHarness harness;
    test::FixtureDirectory archives { "rfenzo-local-archives" };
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
struct LockCase
{
    const char* description;
    bool remote;
    bool cancel;
    Phase expectedPhase;
    float expectedProgress;
    juce::String expectedMessage;

    friend void PrintTo (const LockCase& c, std::ostream* os)   { *os << c.description; }
};

class WriterLockTaken : public ContentDownloadTest, public ::testing::WithParamInterface<LockCase> {};

// With another process holding the writer lock nothing is staged or installed: the operation waits
// up to five seconds, or less when cancelled, and reports which of the two ended it.
TEST_P (WriterLockTaken, EndsTheInstallationBeforeAnythingIsStaged)
{
    const auto& testCase = GetParam();
    const auto archive = writeToolArchive (harness.getSite().getChildFile ("fixture.hall-v1.rfenzopack"));
    harness.startServer();

    auto entry = test::makeRemotePackEntry ("fixture.hall", 1);
    entry.set ("archiveBytes", archive.bytes)
         .set ("archiveSha256", archive.sha256)
         .set ("downloadUrl", harness.makeConfig().catalogUrl.replace ("catalog.json", "fixture.hall-v1.rfenzopack"));
    test::writeCatalogSite (harness.getSite(), test::signCatalog (test::makeRemoteCatalogDocument (1, { entry })));

    auto service = harness.makeService();
    ASSERT_EQ (ContentServiceHarness::refresh (*service).message, "Space catalog is current.");

    test::WriterLockHolderProcess holder (harness.getContentRoot());
    ASSERT_TRUE (holder.isHolding());

    if (testCase.remote)
        ASSERT_TRUE (service->requestDownload ({ "fixture.hall", 1, entry.at ("manifestSha256").getText(), "locked", false }));
    else
        ASSERT_TRUE (service->requestLocalArchive (localRequest (archive)));

    if (testCase.cancel)
    {
        // The fetch or copy is over once the lock is awaited; a remote download then shows progress 1.
        for (int i = 0; i < 10000 && service->getStatus().progress < 1.0f && testCase.remote; ++i)
            juce::Thread::sleep (1);

        juce::Thread::sleep (100);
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
    LockCase { "download cancelled at the lock", true, true, Phase::cancelled, 1.0f, cancelledMessage },
    LockCase { "download finds the lock taken", true, false, Phase::failed, 1.0f, lockUnavailableMessage },
    LockCase { "local install cancelled at the lock", false, true, Phase::cancelled, 0.0f, cancelledMessage }),
    [] (const ::testing::TestParamInfo<LockCase>& info)
    {
        return juce::String (info.param.description).replaceCharacter (' ', '_').toStdString();
    });
} // namespace
} // namespace rfenzo
