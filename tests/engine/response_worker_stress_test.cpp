// Meaningful under ThreadSanitizer: built in every configuration, it races a control thread against
// an audio thread through the real worker and hand-off, and checks where they settle.
#include "engine/FenzoResponseSpaceWorker.h"
#include "tests/engine/handoff_test_rig.h"
#include "tests/support/Eventually.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

namespace rfenzo::test
{
namespace
{

constexpr int minimumOperations = 3000;
constexpr std::uint64_t minimumAdoptions = 40;
constexpr std::uint64_t maximumBlock = 16;

FenzoResponseSpace randomSpace (std::mt19937& random)
{
    return static_cast<FenzoResponseSpace> (random() % 4);
}

/** What the audio thread saw, copied out after it has been joined. */
struct AudioThreadReport
{
    std::uint64_t nonFiniteSamples = 0;
    RealtimeGuard::Counts violations;
    bool settled = false;
    FenzoResponseSpace finalSpace = FenzoResponseSpace::cathedral;
};

TEST (ResponseWorkerStress, RandomRequestsAndCancelsSettleOnTheLastRequestedSpace)
{
    HandoffRig rig;
    rig.rate = 16000.0;   // short transitions keep the run brief; the races are the same
    rig.block = maximumBlock;
    ASSERT_TRUE (rig.start (FenzoResponseSpace::cathedral));
    FenzoResponseSpaceWorker worker (*rig.handoff);
    ASSERT_TRUE (worker.start());

    std::atomic<bool> preserveTails { false };
    std::atomic<bool> quiet { false };            // control asks the audio thread to stop discarding
    std::atomic<bool> quietSeen { false };
    std::atomic<std::uint64_t> finalEpoch { 0 };  // set once the last request has gone out
    std::atomic<std::uint64_t> adoptions { 0 };  // the control thread goes on until there were enough
    AudioThreadReport report;

    std::thread audioThread ([&]
    {
        std::mt19937 random (1234);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        std::vector<float> left (maximumBlock), right (maximumBlock);
        const ScopedFlushToZero noDenormals;
        auto& handoff = *rig.handoff;
        // Plays until the last request is heard; the limit, from when that went out, only ends a hang.
        std::optional<std::chrono::steady_clock::time_point> giveUp;

        for (;;)
        {
            const auto epoch = finalEpoch.load();

            if (epoch != 0 && ! giveUp.has_value())
                giveUp = std::chrono::steady_clock::now() + hangLimit;

            if (giveUp.has_value() && std::chrono::steady_clock::now() > *giveUp)
                break;

            if (epoch != 0 && ! handoff.isTransitioning() && ! handoff.hasPendingSpace()
                && handoff.getSlotStagedEpoch (handoff.getActiveSlot()) == epoch)
            {
                report.settled = true;
                report.finalSpace = handoff.getActiveSpace();
                break;
            }

            const auto count = 1 + random() % maximumBlock;
            const auto mono = random() % 8 == 0;
            for (std::size_t i = 0; i < count; ++i)
            {
                left[i] = noise (random);
                right[i] = noise (random);
            }

            const auto wasTransitioning = handoff.isTransitioning();
            const auto roll = random() % 1000;
            const auto mayDisturb = ! quiet.load();

            if (! mayDisturb)
                quietSeen.store (true);

            {
                RealtimeGuard guard;
                handoff.setNaturalTransition (preserveTails.load());

                // Resets end transitions early, so that many more adoptions race with the worker.
                if (mayDisturb && roll < 5)
                    handoff.discardPendingPublication();
                else if (mayDisturb && roll < 35)
                    handoff.reset();

                handoff.processBlock (left.data(), mono ? nullptr : right.data(), count,
                                      std::nullopt, worker.desiredEpochAtomicForAudio());
                guard.disarm();

                report.violations.allocations += guard.allocations();
                report.violations.frees += guard.frees();
                report.violations.locks += guard.locks();
                report.violations.waits += guard.waits();
                report.violations.sleeps += guard.sleeps();
            }

            if (! wasTransitioning && handoff.isTransitioning())
                adoptions.fetch_add (1);

            for (std::size_t i = 0; i < count; ++i)
                if (! std::isfinite (left[i]) || (! mono && ! std::isfinite (right[i])))
                    ++report.nonFiniteSamples;
        }
    });

    std::mt19937 random (20240611);
    std::uint64_t requests = 0;

    // Counted rather than timed, so that a slow (sanitized or loaded) run races just as much; the
    // limit only ends a hang.
    const auto giveUp = std::chrono::steady_clock::now() + hangLimit;

    for (int operation = 0; (operation < minimumOperations || adoptions.load() < minimumAdoptions)
                            && std::chrono::steady_clock::now() < giveUp; ++operation)
    {
        const auto roll = random() % 100;
        auto requested = false;

        if (roll < 70)
        {
            auto parameters = processorParameters();
            parameters.decay = static_cast<float> (random() % 100) / 100.0f;
            requested = worker.request (randomSpace (random), parameters) != 0;
            requests += requested ? 1 : 0;
        }
        else if (roll < 90)
        {
            worker.cancelPending();
        }
        else
        {
            preserveTails.store (! preserveTails.load());
        }

        // Mostly a short pause that lets requests overtake builds; now and then a pause long enough
        // for a build to be published, however slow a build is in this configuration.
        if (requested && random() % 4 == 0)
        {
            const auto completed = worker.completedRequestCount();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (50);
            while (worker.completedRequestCount() == completed && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::microseconds (random() % 300));
        }
    }

    // Settle: no more discards or resets, no tails, then one last request.
    preserveTails.store (false);
    quiet.store (true);
    while (! quietSeen.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto lastSpace = randomSpace (random);
    const auto lastEpoch = worker.request (lastSpace, processorParameters());
    ++requests;
    finalEpoch.store (lastEpoch);

    audioThread.join();
    worker.stopAndJoin();

    EXPECT_TRUE (report.settled) << "the last request was never heard";
    EXPECT_EQ (report.finalSpace, lastSpace);
    EXPECT_EQ (report.nonFiniteSamples, 0u);
    EXPECT_GE (adoptions.load(), minimumAdoptions) << "the run exercised too few changes to mean much";
    EXPECT_EQ (worker.submittedRequestCount(), requests);
    EXPECT_LE (worker.completedRequestCount(), requests);
    EXPECT_EQ (report.violations, RealtimeGuard::Counts {})
        << report.violations.allocations << " allocations, " << report.violations.frees << " frees, "
        << report.violations.locks << " locks, " << report.violations.waits << " waits, "
        << report.violations.sleeps << " sleeps on the audio thread";
}

} // namespace
} // namespace rfenzo::test
