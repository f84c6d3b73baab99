// The processor's content library operations with real processes: the processor's content
// client starts the test build of the content service program from this executable's
// bundle-like folder, and the program fetches from the loopback content server and installs into
// the content folder of the test's home.
#include "tests/processor/InstalledPackHome.h"
#include "tests/processor/PublishedPack.h"
#include "tests/processor/StateChunkFiles.h"
#include "tests/service/LoopbackContentServer.h"
#include "tests/support/fixtures/FixtureZip.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"
#include "tools/rfenzo-host/ContentServicePrograms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace rfenzo;
using namespace rfenzo::test;
using rfenzo::host::countContentServicePrograms;

namespace
{
using Phase = FenzoSpaceContentPhase;

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

bool isBusy (Phase phase) noexcept
{
    return phase == Phase::downloading || phase == Phase::verifying || phase == Phase::installing;
}

/** Polls until the processor's content snapshot answers and no operation runs. */
FenzoContentClientSnapshot waitUntilIdle (ProcessorRig& rig, const juce::String& requestId = {})
{
    FenzoContentClientSnapshot snapshot;
    eventually ([&]
    {
        snapshot = rig->getContentClientSnapshot();
        return snapshot.available && ! isBusy (snapshot.status.phase) && snapshot.status.requestId == requestId;
    });
    return snapshot;
}

/** Polls until the processor's content snapshot holds this catalog version and no operation runs. */
bool waitForCatalogVersion (ProcessorRig& rig, juce::uint32 catalogVersion)
{
    return eventually ([&]
    {
        const auto snapshot = rig->getContentClientSnapshot();
        return snapshot.catalog.has_value() && snapshot.catalog->catalogVersion == catalogVersion
            && ! isBusy (snapshot.status.phase);
    });
}

/** The editor's poll: the automatic refresh, until the program has taken it. */
bool pollUntilRefreshSent (ProcessorRig& rig)
{
    return eventually ([&] { return rig->refreshContentLibrary (false); });
}
} // namespace

//==============================================================================
TEST (ProcessorContentLibrary, ADownloadedPackIsAdoptedAndPlaysTheStateThatWaitedForIt)
{
    const auto saved = stateWaitingForTheHall();
    ScopedHome home;
    PublishedPack published (hallPack());

    ProcessorRig rig;
    rig->prepareToPlay (rate, blockSize);
    restoreState (rig, saved);
    ASSERT_TRUE (rig->isDownloadRequired());

    ASSERT_TRUE (pollUntilRefreshSent (rig));
    ASSERT_TRUE (waitForCatalogVersion (rig, 1));
    const auto refreshed = rig->getContentClientSnapshot();
    ASSERT_EQ (refreshed.catalog->packs.size(), 1);
    EXPECT_EQ (refreshed.catalog->packs[0].manifestSha256, published.manifestSha256);

    juce::String requestId;
    ASSERT_TRUE (rig->downloadContentSpace ("fixture.hall", 1, published.manifestSha256, true, &requestId));
    EXPECT_EQ (requestId.length(), 32);
    EXPECT_TRUE (requestId.containsOnly ("0123456789abcdef")) << requestId;

    const auto installed = waitUntilIdle (rig, requestId);
    ASSERT_EQ (installed.status.phase, Phase::installed) << installed.status.message;
    EXPECT_TRUE (installed.status.loadAfterInstall);
    EXPECT_EQ (installed.status.spaceId, "fixture.hall");

    // The catalog lists the pack; the waiting state is read again and now selects it.
    rig->requestInstalledSpaceCatalogRefresh();
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));
    EXPECT_EQ (rig->getSelectedSpace(), 6);
    EXPECT_FALSE (rig->getMissingInstalledSpaceInfo().has_value());

    ASSERT_TRUE (eventually ([&]
    {
        auto block = stereoNoise (blockSize, 5, 0.5f);
        rig.process (block, blockSize);
        return ! rig->isDownloadRequired() && rms (block, 0, block.size()) > 1.0e-4;
    })) << "the pack's renderer sounds";

    // Repairing the same pack is a request of its own with an id of its own.
    EXPECT_TRUE (rig->repairContentSpace ("fixture.hall", 1, published.manifestSha256));
    FenzoContentClientSnapshot repaired;
    ASSERT_TRUE (eventually ([&]
    {
        repaired = rig->getContentClientSnapshot();
        return repaired.status.requestId != requestId && ! isBusy (repaired.status.phase);
    }));
    EXPECT_EQ (repaired.status.requestId.length(), 32);
    EXPECT_FALSE (repaired.status.loadAfterInstall);
}

TEST (ProcessorContentLibrary, InstancesShareOneProgramAndEachSendsOneAutomaticRefresh)
{
    ScopedHome home;
    PublishedPack published (hallPack());
    auto first = std::make_unique<ProcessorRig>();
    auto second = std::make_unique<ProcessorRig>();

    ASSERT_TRUE (pollUntilRefreshSent (*first));
    ASSERT_TRUE (waitForCatalogVersion (*first, 1));
    const auto perRefresh = published.countRequests();
    ASSERT_GT (perRefresh, 0);

    // The editor polls 30 times a second; the automatic refresh goes out once per instance.
    published.publishCatalog (2);

    for (int poll = 0; poll < 30; ++poll)
        EXPECT_TRUE ((*first)->refreshContentLibrary (false));

    ASSERT_TRUE (pollUntilRefreshSent (*second));
    ASSERT_TRUE (waitForCatalogVersion (*second, 2));

    for (int poll = 0; poll < 30; ++poll)
        EXPECT_TRUE ((*second)->refreshContentLibrary (false));

    // A forced refresh goes out every time; each finds the catalog published just before it.
    for (juce::uint32 version = 3; version <= 5; ++version)
    {
        published.publishCatalog (version);
        EXPECT_TRUE ((*first)->refreshContentLibrary (true));
        ASSERT_TRUE (waitForCatalogVersion (*first, version));
    }

    EXPECT_EQ (published.countRequests(), 5 * perRefresh) << "two automatic refreshes and three forced ones";

    // One client: the second instance sees the work the first one asked for, through one program.
    EXPECT_EQ (countContentServicePrograms(), 1);
    EXPECT_EQ ((*second)->getContentClientSnapshot().status.message, (*first)->getContentClientSnapshot().status.message);
    EXPECT_TRUE ((*second)->cancelContentDownload());

    // The program lives as long as an instance holds the client, and ends after the last one.
    first.reset();
    EXPECT_TRUE ((*second)->getContentClientSnapshot().available);
    EXPECT_EQ (countContentServicePrograms(), 1);
    second.reset();
    EXPECT_TRUE (eventually ([] { return countContentServicePrograms() == 0; }));
}

TEST (ProcessorContentLibrary, ACatalogCallbackRepeatingItsSnapshotChangesNothing)
{
    ScopedHome home;
    ProcessorRig rig;
    rig->prepareToPlay (rate, blockSize);
    restoreState (rig, chunkOfTree (waitingStateTree()));
    ASSERT_TRUE (rig->isDownloadRequired());

    ASSERT_TRUE (eventually ([&] { rig->pollInstalledSpaceCatalog(); return rig->getInstalledSpaceCatalogSnapshot()->snapshotId > 0; }));
    const auto adopted = rig->getInstalledSpaceCatalogSnapshot();
    const auto waitingFor = rig->getMissingInstalledSpaceInfo();
    const auto before = savedState (rig);

    // The same snapshot again, as a second callback before the next scan delivers it.
    for (int repeat = 0; repeat < 3; ++repeat)
        EXPECT_FALSE (rig->pollInstalledSpaceCatalog());

    EXPECT_EQ (rig->getInstalledSpaceCatalogSnapshot(), adopted);
    EXPECT_TRUE (rig->isDownloadRequired());
    ASSERT_TRUE (rig->getMissingInstalledSpaceInfo().has_value());
    EXPECT_EQ (rig->getMissingInstalledSpaceInfo()->spaceId, waitingFor->spaceId);
    EXPECT_EQ (savedState (rig), before);
}
