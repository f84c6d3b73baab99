/*
 * Checks how FenzoKindRouter handles switches between space kinds. RouterRig wires the router to a
 * real handoff, worker, captured manager and installed runtime, and the test itself stages
 * engines, so a publication can land between rendering and endBlock. One test publishes the
 * concrete stair in the middle of a block and checks that the captured gain still falls to zero.
 * The other turns on tail preservation partway through a crossfade and checks that fade levels and
 * tails carry over.
 */
#include "processor/FenzoKindRouter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr double kindRouterRate = 48000.0;
// 480 samples at 48000 Hz make 10 ms per block.
constexpr int kindRouterBlockSize = 480;

/** The router with real families, driven block by block from the test, which also plays the
    response worker, so that a publication can land at an exact point inside a block. */
struct RouterRig
{
    FenzoResponseSlotHandoff handoff;
    FenzoResponseSpaceWorker worker { handoff };
    FenzoCapturedSpaceManager captured;
    FenzoInstalledSpaceRuntime installed;
    FenzoKindRouter router { handoff, worker, captured, installed };
    // The same parameters go to configureInitial and into every block context, so nothing about
    // the response changes between blocks.
    FenzoResponseParameters parameters { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f, false };
    // The dry input is a constant 0.1 on both channels. left and right are the output buffers.
    std::vector<float> dryLeft = std::vector<float> (kindRouterBlockSize, 0.1f), dryRight = dryLeft;
    std::vector<float> left = dryLeft, right = dryRight;

    RouterRig (FenzoPluginSpace startSpace)
    {
        EXPECT_TRUE (handoff.prepare (kindRouterRate, kindRouterBlockSize));
        EXPECT_TRUE (handoff.configureInitial (pluginspace::toResponseSpace (startSpace), parameters));
        EXPECT_TRUE (captured.prepare (kindRouterRate, kindRouterBlockSize, startSpace, FenzoCapturedSpaceParameters {}));
        // An empty catalog snapshot means no installed space can sound.
        EXPECT_TRUE (installed.prepare (kindRouterRate, kindRouterBlockSize, std::make_shared<const FenzoInstalledSpaceCatalogSnapshot>(), -1));
        router.prepare (kindRouterRate, kindRouterBlockSize, startSpace);
        router.prepareKindState (startSpace, 0);
    }

    FenzoKindRouter::BlockContext contextFor (FenzoPluginSpace space) const
    {
        FenzoKindRouter::BlockContext context;
        context.selectedSpace = space;
        context.response = parameters;
        return context;
    }

    // Runs everything in a block except endBlock: beginBlock, refilling the outputs from the dry
    // input, renderPiece and sumPiece. This lets a test act between rendering and the block's
    // housekeeping.
    void renderBody (const FenzoKindRouter::BlockContext& context)
    {
        router.beginBlock (context);
        left = dryLeft;
        right = dryRight;
        router.renderPiece (dryLeft.data(), dryRight.data(), left.data(), right.data(), kindRouterBlockSize);
        router.sumPiece (left.data(), right.data(), kindRouterBlockSize);
    }

    void block (FenzoPluginSpace space)
    {
        const auto context = contextFor (space);
        renderBody (context);
        router.endBlock (context);
    }
};
} // namespace

TEST (KindRouter, ASpacePublishedDuringTheBlockThatLeavesACapturedSpaceIsNotLost)
{
    RouterRig rig (pluginspace::plate);
    // Starting on the plate gives the captured kind the full share of 1.
    ASSERT_EQ (rig.router.getCapturedKindGain().getCurrentValue(), 1.0f);

    // The concrete stair is requested; its engine is published while the audio thread is inside
    // the block, after the block-boundary adoption and before the block's housekeeping.
    const auto context = rig.contextFor (2);
    // Stops before endBlock, so the publication below falls inside this block.
    rig.renderBody (context);
    // Staged with the epoch the worker currently wants, so the handoff must report it as
    // published.
    EXPECT_EQ (rig.handoff.workerStageSpace (FenzoResponseSpace::concreteStair, rig.parameters, 0,
                                             rig.worker.desiredEpochAtomicForAudio()),
               FenzoResponseSlotHandoff::StageResult::published);
    rig.router.endBlock (context);

    // The next block adopts the published engine at its boundary.
    rig.block (2);
    EXPECT_EQ (rig.handoff.getActiveSpace(), FenzoResponseSpace::concreteStair);

    // At most 200 blocks (2 s at 10 ms each) for the captured share to reach zero. The loop stops
    // early once it does.
    for (int i = 0; i < 200 && rig.router.getCapturedKindGain().getCurrentValue() > 0.0f; ++i)
        rig.block (2);

    EXPECT_EQ (rig.router.getCapturedKindGain().getCurrentValue(), 0.0f) << "the captured share gave way";
}

TEST (KindRouter, EnteringNaturalModeKeepsEveryKindAtItsCrossfadeLevel)
{
    RouterRig rig (pluginspace::cathedral);
    // This first plate block starts the crossfade away from the cathedral.
    rig.block (pluginspace::plate);

    // A quarter of the way into a crossfade to the plate, the option is switched on.
    for (int i = 0; i < 12; ++i)
        rig.block (pluginspace::plate);

    const auto c = rig.router.getCapturedKindGain().getCurrentValue();
    ASSERT_GT (c, 0.2f);
    ASSERT_LT (c, 0.3f);

    auto context = rig.contextFor (pluginspace::plate);
    context.preserveTails = true;
    rig.router.beginBlock (context);

    EXPECT_TRUE (rig.router.isNaturalKindChange());
    EXPECT_EQ (rig.router.getCurrentKind(), FenzoSpaceKind::captured);
    EXPECT_NEAR (rig.router.getKindFadeIn (FenzoSpaceKind::captured).getCurrentValue(),
                 std::sin (c * std::numbers::pi_v<float> / 2.0f), 1.0e-6f);
    EXPECT_TRUE (rig.router.getKindTail (FenzoSpaceKind::algorithmic).isActive()) << "the cathedral rings out";
    EXPECT_FALSE (rig.router.getKindTail (FenzoSpaceKind::installed).isActive()) << "nothing installed sounded";
}
