/*
 * These tests check FenzoResponseSpaceWorker building spaces for a FenzoResponseSlotHandoff.
 * WorkerRig starts the hand-off on the cathedral space and binds a worker to it. The test thread
 * then requests spaces as the message thread would, and renders blocks as the audio thread would,
 * passing the worker's desired-epoch atomic to every processBlock. The tests cover the worker's
 * single thread and its join, show that a stopped or cancelled request is never heard, and show
 * that only the latest of two requests is heard. They also check that a request finding every slot
 * owned keeps retrying until a slot frees or a cancellation ends it.
 */
#include "engine/FenzoResponseSpaceWorker.h"
#include "tests/engine/handoff_test_rig.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace rfenzo::test
{
namespace
{

constexpr auto workerCathedral = FenzoResponseSpace::cathedral;
constexpr auto workerStair = FenzoResponseSpace::concreteStair;
constexpr auto workerChamber = FenzoResponseSpace::chamber;

/** A prepared hand-off with its worker; the test thread plays the message and the audio thread. */
struct WorkerRig
{
    HandoffRig handoffRig;
    // This relies on member order: handoffRig is declared first, so it is built before the worker
    // takes a reference to its hand-off.
    FenzoResponseSpaceWorker worker { *handoffRig.handoff };

    bool start()
    {
        // The && short-circuits, so the worker is started only once the hand-off has started on
        // the cathedral.
        return handoffRig.start (workerCathedral) && worker.start();
    }

    void render (AudioBuffer& buffer, std::size_t begin, std::size_t count)
    {
        const ScopedFlushToZero noDenormals;

        // Splits count into blocks of handoffRig.block, with a shorter last block; with a block of
        // 512 and a count of 1200, the blocks are 512, 512 and 176.
        for (std::size_t done = 0; done < count; done += handoffRig.block)
            handoffRig.handoff->processBlock (buffer.leftAt (begin + done), buffer.rightAt (begin + done),
                                              std::min<std::size_t> (handoffRig.block, count - done),
                                              std::nullopt, worker.desiredEpochAtomicForAudio());
    }

    FenzoResponseSlotHandoff& handoff()     { return *handoffRig.handoff; }
};

//==============================================================================
TEST (ResponseWorker, RunsOneThreadAndLeavesNoneBehind)
{
    // The thread count taken before the rig exists lets the test see the worker's one thread
    // appear, and later confirm it is gone.
    const auto before = threadsInProcess();
    WorkerRig rig;
    ASSERT_TRUE (rig.handoffRig.start (workerCathedral));
    EXPECT_FALSE (rig.worker.isRunning());
    // A request to a worker that has not started returns epoch 0, meaning refused.
    EXPECT_EQ (rig.worker.request (workerChamber, rig.handoffRig.parameters), 0u) << "not running yet";

    ASSERT_TRUE (rig.worker.start());
    // Starting twice succeeds without a second thread; the next check expects exactly one more
    // thread than before.
    ASSERT_TRUE (rig.worker.start()) << "already running";
    EXPECT_TRUE (rig.worker.isRunning());
    EXPECT_EQ (threadsInProcess(), before + 1);

    // The first accepted request gets epoch 1.
    EXPECT_EQ (rig.worker.request (workerChamber, rig.handoffRig.parameters), 1u);
    rig.worker.stopAndJoin();
    EXPECT_FALSE (rig.worker.isRunning());
    EXPECT_EQ (settledThreadCount (before), before);
    // After stopAndJoin, requests are refused again, and the submitted count stays at the one
    // accepted request.
    EXPECT_EQ (rig.worker.request (workerStair, rig.handoffRig.parameters), 0u) << "stopped";
    EXPECT_EQ (rig.worker.submittedRequestCount(), 1u);

    // A cancellation advances the epoch whether or not the worker runs.
    EXPECT_EQ (rig.worker.cancelPending(), 2u);
    // The epoch is 2 because the single request took 1 and the cancellation took the next.
    EXPECT_EQ (rig.worker.desiredEpochAtomicForAudio()->load(), 2u);
}

TEST (ResponseWorker, StoppingDuringABuildPublishesNothing)
{
    const auto before = threadsInProcess();

    // The stop lands before, during or after the build, depending on timing; never is it heard.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        SCOPED_TRACE (attempt);
        WorkerRig rig;
        ASSERT_TRUE (rig.start());
        ASSERT_GT (rig.worker.request (workerChamber, rig.handoffRig.parameters), 0u);
        rig.worker.stopAndJoin();

        EXPECT_EQ (settledThreadCount (before), before);
        // A stop must leave no space pending in the hand-off.
        EXPECT_FALSE (rig.handoff().hasPendingSpace());

        // One rendered block then shows no crossfade starting, with the cathedral still active.
        auto audio = burstThenSilence (rig.handoffRig.block, 0, false);
        rig.render (audio, 0, rig.handoffRig.block);
        EXPECT_FALSE (rig.handoff().isTransitioning());
        EXPECT_EQ (rig.handoff().getActiveSpace(), workerCathedral);
    }
}

TEST (ResponseWorker, OfTwoQuickRequestsOnlyTheSecondIsHeard)
{
    WorkerRig rig;
    ASSERT_TRUE (rig.start());

    EXPECT_EQ (rig.worker.request (workerChamber, rig.handoffRig.parameters), 1u);
    // Each request takes the next epoch, so the stair at epoch 2 supersedes the chamber at epoch
    // 1.
    EXPECT_EQ (rig.worker.request (workerStair, rig.handoffRig.parameters), 2u);
    ASSERT_TRUE (eventually ([&] { return rig.handoff().getPendingSpace() == workerStair; }));
    EXPECT_EQ (rig.worker.submittedRequestCount(), 2u);
    // The chamber may have finished building before being superseded, so only one completion is
    // guaranteed.
    EXPECT_GE (rig.worker.completedRequestCount(), 1u);

    const auto input = burstThenSilence (30000, 4000, false);
    auto heard = input;
    rig.render (heard, 0, heard.left.size());

    // The reference is a crossfade from the cathedral to the stair starting at sample 0; the
    // rendered audio must match it within 2e-6 on both channels.
    const auto expected = referenceCrossfade (input, rig.handoffRig.rate, rig.handoffRig.block, 0, workerCathedral, workerStair);
    // This ensures the reference is not silent, so a match against it means something.
    ASSERT_GT (peakMagnitude (expected.left, 0, expected.left.size()), 1.0e-3f);
    EXPECT_LT (maxAbsDifference (heard.left, expected.left, 0, heard.left.size()), 2.0e-6f);
    EXPECT_LT (maxAbsDifference (heard.right, expected.right, 0, heard.right.size()), 2.0e-6f);
    EXPECT_EQ (rig.handoff().getActiveSpace(), workerStair);
}

TEST (ResponseWorker, CancelledRequestIsNeverHeard)
{
    WorkerRig rig;
    ASSERT_TRUE (rig.start());
    auto audio = burstThenSilence (rig.handoffRig.block, rig.handoffRig.block, false);

    // Cancelled straight away: the build is skipped, abandoned or dropped, whichever the timing gives.
    const auto epoch = rig.worker.request (workerChamber, rig.handoffRig.parameters);
    EXPECT_EQ (rig.worker.cancelPending(), epoch + 1);

    // Fifty blocks with 1 ms between them give the worker time to finish whatever it was doing; no
    // block may begin a transition.
    for (int block = 0; block < 50; ++block)
    {
        rig.render (audio, 0, rig.handoffRig.block);
        ASSERT_FALSE (rig.handoff().isTransitioning()) << "block " << block;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Cancelled once published: dropped at the next block boundary, its slot freed.
    ASSERT_GT (rig.worker.request (workerStair, rig.handoffRig.parameters), 0u);
    ASSERT_TRUE (eventually ([&] { return rig.handoff().hasPendingSpace(); }));
    rig.worker.cancelPending();
    // One block is enough for the hand-off to see the cancelled epoch and drop the published
    // space.
    rig.render (audio, 0, rig.handoffRig.block);

    EXPECT_FALSE (rig.handoff().hasPendingSpace());
    EXPECT_FALSE (rig.handoff().isTransitioning());
    EXPECT_EQ (rig.handoff().getActiveSpace(), workerCathedral);
    // Slot 0 is left out; slots 1 and up are the ones findWorkerSlot hands out in the helper
    // below, and each must be free again.
    for (std::size_t slot = 1; slot < FenzoResponseSlotHandoff::slotCount; ++slot)
        EXPECT_EQ (rig.handoff().getSlotState (slot), FenzoResponseSlotHandoff::SlotState::free) << "slot " << slot;
}

/** Starts the rig, holds both spare slots the way a stalled build would, requests the chamber and
    waits until the worker, finding no slot free, has begun to try again. */
bool requestWithEverySlotOwned (WorkerRig& rig)
{
    // The two findWorkerSlot calls, made from the test thread, claim slots 1 and 2 in turn, so the
    // worker's build finds nothing free. Each step short-circuits, so the helper returns false at
    // the first step that fails.
    return rig.start()
        && rig.handoff().findWorkerSlot() == 1
        && rig.handoff().findWorkerSlot() == 2
        && rig.worker.request (workerChamber, rig.handoffRig.parameters) > 0
        && eventually ([&] { return rig.worker.slotRetryCount() > 0; });
}

TEST (ResponseWorker, RequestThatFindsEverySlotOwnedIsRetriedNotLost)
{
    WorkerRig rig;
    auto& handoff = rig.handoff();
    ASSERT_TRUE (requestWithEverySlotOwned (rig));
    EXPECT_FALSE (handoff.hasPendingSpace());
    EXPECT_EQ (rig.worker.completedRequestCount(), 0u);

    // Abandoning slot 2 frees one slot, which the worker's next retry should take and publish
    // into.
    handoff.workerAbandonSlot (2);
    ASSERT_TRUE (eventually ([&] { return handoff.hasPendingSpace(); }));
    EXPECT_EQ (handoff.getPendingSpace(), workerChamber);
    EXPECT_TRUE (eventually ([&] { return rig.worker.completedRequestCount() == 1; }));

    auto audio = burstThenSilence (rig.handoffRig.block, 0, false);
    // A single block makes the published chamber the active space.
    rig.render (audio, 0, rig.handoffRig.block);
    EXPECT_EQ (handoff.getActiveSpace(), workerChamber);
}

TEST (ResponseWorker, CancellationEndsTheRetries)
{
    WorkerRig rig;
    auto& handoff = rig.handoff();
    ASSERT_TRUE (requestWithEverySlotOwned (rig));
    rig.worker.cancelPending();

    // Once the retries have stopped, freeing a slot publishes nothing.
    std::uint64_t previous = 0;
    // The retries count as settled when slotRetryCount does not move across a sleep of five retry
    // intervals. Because previous starts at 0 and the count is already above 0, at least two calls
    // are needed.
    ASSERT_TRUE (eventually ([&]
    {
        const auto now = rig.worker.slotRetryCount();
        const auto settled = now == previous;
        previous = now;
        std::this_thread::sleep_for (FenzoResponseSpaceWorker::slotRetryInterval * 5);
        return settled;
    }));

    // A slot freed after the retries end must stay unused: nothing pending and nothing completed.
    handoff.workerAbandonSlot (1);
    std::this_thread::sleep_for (FenzoResponseSpaceWorker::slotRetryInterval * 5);
    EXPECT_FALSE (handoff.hasPendingSpace());
    EXPECT_EQ (rig.worker.completedRequestCount(), 0u);
}

} // namespace
} // namespace rfenzo::test
