#include "tests/processor/StateChunkFiles.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** The state of an instance that hears the installed hall fully wet; the home must hold the pack. */
juce::MemoryBlock stateSelectingTheHall()
{
    ProcessorRig rig;
    EXPECT_TRUE (waitForInstalledSpaces (rig, 1));
    rig->selectSpaceFromUi (6);
    rig.setParameter ("RFENZO_MIX", 1.0f);
    return savedState (rig);
}

/** Plays noise until the wet signal is heard (the renderer was built and adopted). */
bool waitUntilWetIsHeard (ProcessorRig& rig)
{
    return eventually ([&]
    {
        auto block = stereoNoise (blockSize, 5, 0.5f);
        rig.process (block, blockSize);
        return rms (block, 0, block.size()) > 1.0e-4;
    });
}

/** When a fresh instance that renders offline gets the saved state. */
enum class RestoreOrder
{
    afterTheCatalogWasRead,     // the project was open before the bounce
    beforePreparing,            // a batch export: state, then preparation, then blocks at once
    afterPreparing              // the host restores into an instance already prepared offline
};

StereoSignal renderRestoredOffline (const juce::MemoryBlock& saved, RestoreOrder order)
{
    ProcessorRig rig;

    if (order == RestoreOrder::afterTheCatalogWasRead)
        EXPECT_TRUE (waitForInstalledSpaces (rig, 1));

    // Offline, so every long partition is in each render: blocks handed over back to back in
    // real time would leave out whichever the worker had not finished.
    rig->setNonRealtime (true);

    if (order == RestoreOrder::afterPreparing)
        rig->prepareToPlay (rate, blockSize);

    restoreState (rig, saved);

    if (order != RestoreOrder::afterPreparing)
        rig->prepareToPlay (rate, blockSize);

    EXPECT_EQ (rig->getSelectedSpace(), 6);
    auto signal = stereoNoise (12000, 8, 0.5f);
    rig.process (signal, blockSize);
    return signal;
}

void expectSameRender (const StereoSignal& render, const StereoSignal& reference)
{
    for (std::size_t i = 0; i < reference.size(); i += 7)
        ASSERT_NEAR (render.left[i], reference.left[i], 1.0e-6f) << i;
}
} // namespace

TEST (InstalledSpaces, AnInstalledPackIsSelectedAndHeard)
{
    ScopedHome home;
    home.install (hallPack());
    ProcessorRig rig;
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));

    EXPECT_EQ (rig->stableSpaceIdForIndex (6), "fixture.hall");
    EXPECT_NE (rig->installedManifestForPluginIndex (6), nullptr);
    EXPECT_EQ (rig->installedManifestForPluginIndex (7), nullptr);
    EXPECT_EQ (rig->pluginSpaceFromIndex (100), 6);

    rig->prepareToPlay (rate, blockSize);
    rig->selectSpaceFromUi (6);
    EXPECT_EQ (rig->getSelectedSpace(), 6);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MIX"), rig->installedManifestForPluginIndex (6)->mix);
    EXPECT_EQ (rig->formatMacroValue (2, 1.0f), "Original");

    // Only the wet signal, so that what is heard is the pack.
    rig.setParameter ("RFENZO_MIX", 1.0f);
    ASSERT_TRUE (waitUntilWetIsHeard (rig));
    EXPECT_EQ (rig->getKindRouter().getInstalledKindGain().getTargetValue(), 1.0f);
    EXPECT_FALSE (rig->isDownloadRequired());
}

TEST (InstalledSpaces, AStateWaitingForItsPackSelectsItOnceTheCatalogHasIt)
{
    // Saved where the pack is installed...
    juce::MemoryBlock saved;
    {
        ScopedHome home;
        home.install (hallPack());
        saved = stateSelectingTheHall();
    }

    // ...and opened where it is not, yet.
    ScopedHome home;
    ProcessorRig rig;
    rig->prepareToPlay (rate, blockSize);
    restoreState (rig, saved);

    ASSERT_TRUE (rig->isDownloadRequired());
    ASSERT_TRUE (rig->getMissingInstalledSpaceInfo().has_value());
    EXPECT_EQ (rig->getMissingInstalledSpaceInfo()->spaceId, "fixture.hall");
    EXPECT_EQ (rig->getSelectedSpace(), 0);

    const auto input = stereoNoise (4096, 3, 0.5f);
    auto output = input;
    rig.process (output, blockSize);
    EXPECT_EQ (output.left, input.left) << "dry while the pack is missing";

    home.install (hallPack());
    rig->requestInstalledSpaceCatalogRefresh();
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));

    EXPECT_EQ (rig->getSelectedSpace(), 6);
    EXPECT_FALSE (rig->getMissingInstalledSpaceInfo().has_value());
    ASSERT_TRUE (waitUntilWetIsHeard (rig));
    EXPECT_FALSE (rig->isDownloadRequired());
}

TEST (InstalledSpaces, OfflineTheFirstBlockAlreadySoundsTheRestoredPack)
{
    ScopedHome home;
    home.install (hallPack());

    const auto saved = stateSelectingTheHall();
    ProcessorRig rig;
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));
    restoreState (rig, saved);
    ASSERT_EQ (rig->getSelectedSpace(), 6);

    rig->setNonRealtime (true);
    rig->prepareToPlay (rate, blockSize);
    auto first = stereoNoise (blockSize, 4, 0.5f);
    rig.process (first, blockSize);
    EXPECT_GT (rms (first, 0, first.size()), 1.0e-4) << "no wait in blocks, no dry start";
}

TEST (InstalledSpaces, ARestoredInstanceSoundsLikeTheSavedOne)
{
    ScopedHome home;
    home.install (hallPack());
    const auto saved = stateSelectingTheHall();

    const auto first = renderRestoredOffline (saved, RestoreOrder::afterTheCatalogWasRead);
    const auto second = renderRestoredOffline (saved, RestoreOrder::afterTheCatalogWasRead);
    EXPECT_GT (rms (first, 0, first.size()), 1.0e-3);
    expectSameRender (second, first);
}

TEST (InstalledSpaces, AnOfflineRenderRightAfterARestoreIsThePackFromItsFirstSample)
{
    // The instance renders before the message thread has read any catalog scan: the scan is slow
    // (many empty version folders), or it races the restore and the preparation.
    struct Case { const char* name; int emptyVersionFolders; RestoreOrder order; int renders; };
    const Case cases[] = { { "slow first scan, restored before preparing", 1000, RestoreOrder::beforePreparing, 1 },
                           { "slow first scan, restored after preparing", 1000, RestoreOrder::afterPreparing, 1 },
                           { "racing the first scan, restored before preparing", 0, RestoreOrder::beforePreparing, 20 },
                           { "racing the first scan, restored after preparing", 0, RestoreOrder::afterPreparing, 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedHome home;
        home.install (hallPack());
        home.addEmptyVersionFolders ("fixture.empty", c.emptyVersionFolders);
        const auto saved = stateSelectingTheHall();
        const auto reference = renderRestoredOffline (saved, RestoreOrder::afterTheCatalogWasRead);
        ASSERT_GT (rms (reference, 0, reference.size()), 1.0e-3);
        const auto input = stereoNoise (blockSize, 8, 0.5f);
        ASSERT_NE (std::vector<float> (reference.left.begin(), reference.left.begin() + blockSize), input.left)
            << "the reference itself starts dry";

        for (int r = 0; r < c.renders; ++r)
        {
            SCOPED_TRACE (r);
            expectSameRender (renderRestoredOffline (saved, c.order), reference);
        }
    }
}

// A batch export prepares offline on the host's thread before the catalog's first scan has ended:
// the preparation waits for that scan, but the editor's poll on the message thread goes on.
TEST (InstalledSpaces, AnOfflinePreparationWaitingForTheFirstScanLeavesTheEditorsPollFree)
{
    // An editor frozen for a second is one a user sees, and a fifth of the five seconds a poll that
    // waits for the first scan would freeze it; the poll itself takes tens of microseconds, also on
    // two cores kept busy. The scan is held ten times as long, so a poll that waits for it (or for
    // anything the scan holds) returns, late, far beyond the bound, and the case still ends.
    constexpr auto noticeableFreeze = std::chrono::milliseconds (1000);
    constexpr int scanHoldMilliseconds = 10000;

    ScopedHome home;
    home.install (hallPack());
    const auto saved = stateSelectingTheHall();

    // Every scan of the catalog stops in the middle of its work (the hall read, nothing published,
    // whatever the scan holds still held) until the scans are let go: the first scan has not ended
    // while the preparation waits and the poll runs.
    const auto scanHeld = std::make_shared<juce::WaitableEvent> (true);
    const auto scansLetGo = std::make_shared<juce::WaitableEvent> (true);
    ProcessorRig rig ([scanHeld, scansLetGo] { scanHeld->signal(); scansLetGo->wait (hangLimitMilliseconds); });
    restoreState (rig, saved);
    const auto restoredMissing = rig->getMissingInstalledSpaceInfo().has_value();

    rig->setNonRealtime (true);
    std::atomic<bool> preparationReturned { false };
    std::thread host ([&] { rig->prepareToPlay (rate, blockSize); preparationReturned = true; scansLetGo->signal(); });
    const auto waiting = eventually ([&] { return rig->isWaitingForFirstCatalogScan() || preparationReturned.load(); })
                      && ! preparationReturned.load();
    const auto scanWasHeld = scanHeld->wait (hangLimitMilliseconds);

    // What the editor's timer calls, with the scan held. The scans are let go once it has returned,
    // or once the hold is over. The preparation still waiting once it has returned shows it waited
    // neither for the scan's end nor for the preparation.
    juce::WaitableEvent pollReturned;
    std::thread letGo ([&] { pollReturned.wait (scanHoldMilliseconds); scansLetGo->signal(); });
    const auto pollStarted = std::chrono::steady_clock::now();
    rig->pollInstalledSpaceCatalog();
    (void) rig->getUiSnapshot();
    const auto pollTook = std::chrono::steady_clock::now() - pollStarted;
    const auto pollReturnedFirst = rig->isWaitingForFirstCatalogScan();
    pollReturned.signal();
    letGo.join();
    host.join();

    ASSERT_TRUE (restoredMissing) << "the restored state waits for the pack";
    ASSERT_TRUE (waiting) << "the preparation did not wait for the first scan";
    ASSERT_TRUE (scanWasHeld) << "the first scan never read the installed hall";
    EXPECT_TRUE (pollReturnedFirst) << "the poll waited for the scan or for the preparation";
    EXPECT_LT (pollTook, noticeableFreeze) << "the poll waited for the scan, "
                                           << std::chrono::duration_cast<std::chrono::milliseconds> (pollTook).count() << " ms";

    // The export still starts with the pack, read against the first scan.
    EXPECT_EQ (rig->getSelectedSpace(), 6);
    auto first = stereoNoise (blockSize, 4, 0.5f);
    rig.process (first, blockSize);
    EXPECT_GT (rms (first, 0, first.size()), 1.0e-4);
}
