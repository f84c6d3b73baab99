#include "tests/processor/StateChunkFiles.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

    const auto render = [&saved]
    {
        ProcessorRig rig;
        EXPECT_TRUE (waitForInstalledSpaces (rig, 1));
        restoreState (rig, saved);
        EXPECT_EQ (rig->getSelectedSpace(), 6);
        // Offline, so every long partition is in both renders: blocks handed over back to back in
        // real time would leave out whichever the worker had not finished.
        rig->setNonRealtime (true);
        rig->prepareToPlay (rate, blockSize);
        auto signal = stereoNoise (12000, 8, 0.5f);
        rig.process (signal, blockSize);
        return signal;
    };

    const auto first = render();
    const auto second = render();
    EXPECT_GT (rms (first, 0, first.size()), 1.0e-3);

    for (std::size_t i = 0; i < first.size(); i += 7)
        ASSERT_NEAR (second.left[i], first.left[i], 1.0e-6f) << i;
}
