#include "convolution/FenzoConvolutionWorker.h"
#include "convolution/FenzoPartitionedConvolution.h"
#include "convolution/FenzoSpectrumProducts.h"
#include "tests/convolution/ConvolutionTestSupport.h"
#include "tests/convolution/ThreadScheduling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
constexpr double partitionedRate = 48000.0;
constexpr double agreementDb = -80.0;
constexpr int responseLength = 40000;   // a head and three levels at a 64-sample head
// Far more CPU time than any block of the pinned real-time cases takes, under a sanitizer too: a
// block that has used this much without ending spins for a worker it keeps from running.
constexpr auto spinSafetyNet = std::chrono::seconds (5);

/** Two inputs into two outputs through four decaying responses, the inputs seeded noise. */
struct RouteSet
{
    explicit RouteSet (int length = responseLength)
    {
        for (int r = 0; r < 4; ++r)
            responses[(size_t) r] = test::makeDecayingResponse (length, partitionedRate, 0, 0.25, 70 + (std::uint64_t) r);
    }

    /** keptLength -1: the whole responses. */
    std::unique_ptr<FenzoPartitionedConvolution> make (int maximumBlock, FenzoConvolutionWorker& worker,
                                                       int keptLength = -1) const
    {
        std::vector<FenzoConvolutionRoute> routes;

        for (int r = 0; r < 4; ++r)
            routes.push_back ({ r / 2, r % 2, responses[(size_t) r].data(),
                                keptLength < 0 ? (int) responses[(size_t) r].size() : keptLength });

        return FenzoPartitionedConvolution::make (2, 2, routes, maximumBlock, partitionedRate, &worker);
    }

    /** What each output should be for the inputs, the responses cut to their first keptLength samples. */
    std::array<std::vector<double>, 2> reference (const std::array<test::Signal, 2>& inputs, int keptLength = responseLength) const
    {
        std::array<std::vector<double>, 2> outputs;

        for (int r = 0; r < 4; ++r)
        {
            const test::Signal cut (responses[(size_t) r].begin(), responses[(size_t) r].begin() + keptLength);
            const auto part = test::convolve (inputs[(size_t) (r / 2)], cut);
            auto& output = outputs[(size_t) (r % 2)];
            output.resize (part.size(), 0.0);

            for (size_t i = 0; i < part.size(); ++i)
                output[i] += part[i];
        }

        return outputs;
    }

    std::array<test::Signal, 4> responses;
};

struct TwoChannelRun
{
    explicit TwoChannelRun (int total)
        : inputs { test::makeNoise (total, 91), test::makeNoise (total, 92) },
          outputs { test::Signal ((size_t) total), test::Signal ((size_t) total) }
    {
    }

    void process (FenzoPartitionedConvolution& convolution, int numSamples)
    {
        const float* in[] = { inputs[0].data() + position, inputs[1].data() + position };
        float* out[] = { outputs[0].data() + position, outputs[1].data() + position };
        convolution.process (in, out, numSamples);
        position += numSamples;
    }

    std::array<test::Signal, 2> inputs, outputs;
    int position = 0;
};

/** Level blocks that fall due while total samples are rendered from silence, counting only those
    whose job's input ends after the sample position from. */
std::uint64_t dueLevelBlocks (const FenzoPartitionLayout& layout, int total, int from = 0)
{
    std::uint64_t due = 0;

    for (const auto& level : layout.levels)
        due += (std::uint64_t) std::max (0, (total + level.size - 1) / level.size - level.delayBlocks - from / level.size);

    return due;
}

/** Holds the worker asleep at the first runner claim it takes, before it has looked for a job,
    until let go: the moment a worker preempted there by the audio thread leaves the claim taken
    with nothing done. Later claims pass. */
class FirstClaimHolder  : public FenzoPartitionedConvolution::RunnerClaimObserver
{
public:
    void claimTaken() noexcept override
    {
        if (claims.fetch_add (1) > 0)
            return;

        held.store (true);

        for (auto seen = releaseSignal.current(); ! released.load(); seen = releaseSignal.current())
            releaseSignal.waitFor (seen, 1000);
    }

    /** Waits until the worker is held; false only after the safety net. */
    bool waitUntilHeld()    { return test::eventually ([this] { return held.load(); }); }

    /** Lets the worker go; on the audio thread too (an atomic store and a wake). */
    void release() noexcept
    {
        released.store (true);
        releaseSignal.signal();
    }

    /** Lets the worker go when it ends, however the case ends: before the convolution is detached,
        which waits for the worker. */
    struct LetGoAtEnd
    {
        FirstClaimHolder& holder;
        ~LetGoAtEnd()    { holder.release(); }
    };

private:
    std::atomic<std::uint64_t> claims { 0 };
    std::atomic<bool> held { false }, released { false };
    FenzoWakeSignal releaseSignal;
};

/** A worker in real-time mode on a thread of its own, pinned to a processor, and a convolution
    made for it, attached and mapped whole (with the observer given, set before attaching). */
struct PinnedWorkerConvolution
{
    PinnedWorkerConvolution (const RouteSet& routes, int maximumBlock, int cpu,
                             FenzoPartitionedConvolution::RunnerClaimObserver* observer = nullptr)
    {
        worker.setRealTime (true);
        thread = test::startAndFindThread ([this] { return worker.start(); });
        convolution = routes.make (maximumBlock, worker);
        ready = thread > 0 && test::pinThreadToCpu (thread, cpu) && convolution != nullptr;

        if (ready)
        {
            convolution->setRunnerClaimObserver (observer);
            convolution->attachToWorker();
            convolution->mapAllPages();
        }
    }

    FenzoConvolutionWorker worker;   // outlives the convolution attached to it
    pid_t thread = 0;
    std::unique_ptr<FenzoPartitionedConvolution> convolution;
    bool ready = false;
};
} // namespace

//==============================================================================
// A worker that never runs is the slowest worker there is: every level block is late, and the
// audio thread computes each one itself, in real time as in exact output, still without
// allocating, locking or sleeping. In real time each is counted as late; none is left out.
TEST (PartitionedConvolution, AWorkerThatNeverRunsLeavesNoLevelBlockOutInRealTimeOrExactOutput)
{
    const RouteSet routes;
    const auto total = responseLength + 8000;

    for (const auto realTime : { true, false })
    {
        SCOPED_TRACE (realTime ? "real time" : "exact");
        FenzoConvolutionWorker idleWorker;
        idleWorker.setRealTime (realTime);
        auto convolution = routes.make (64, idleWorker);
        ASSERT_NE (convolution, nullptr);
        ASSERT_EQ (convolution->getLayout().levels.size(), 3u);
        convolution->attachToWorker();
        TwoChannelRun run (total);
        test::RealtimeGuard::Counts seen;

        for (const auto size : test::hostBlockSizes (total, 64, false, 5))
            test::runGuarded (seen, [&] { run.process (*convolution, size); });

        EXPECT_EQ (seen.total(), 0u) << test::describeCounts (seen);
        EXPECT_EQ (idleWorker.getLatePartitionCount(), realTime ? dueLevelBlocks (convolution->getLayout(), total) : 0u);

        const auto expected = routes.reference (run.inputs);

        for (size_t o = 0; o < 2; ++o)
            EXPECT_LT (test::relativeErrorDb (run.outputs[o].data(), expected[o], 0, total), agreementDb) << "output " << o;
    }
}

// A worker slowed at random points, inside its jobs (holding the runner claim) and between them,
// as a busy machine slows it: in real time the audio thread completes what is late itself, also
// beside the worker inside a job, without sleeping, and the output is the exact output with no
// level block left out, bit for bit the output of an audio thread that computes every job.
TEST (PartitionedConvolution, AWorkerSlowedAtRandomPointsLeavesNoLevelBlockOutInRealTime)
{
    const RouteSet routes;
    const auto total = 4 * responseLength;

    for (const auto maximumBlock : { 64, 512 })
    {
        SCOPED_TRACE (maximumBlock);
        FenzoConvolutionWorker worker;
        worker.setRealTime (true);
        const auto workerThread = test::startAndFindThread ([&] { return worker.start(); });
        ASSERT_GT (workerThread, 0);
        auto convolution = routes.make (maximumBlock, worker);
        ASSERT_NE (convolution, nullptr);
        convolution->attachToWorker();
        TwoChannelRun run (total);
        test::RealtimeGuard::Counts seen;
        std::uint64_t slowDowns = 0;

        {
            test::ThreadSlower slower (workerThread, (std::uint64_t) maximumBlock);

            for (const auto size : test::hostBlockSizes (total, maximumBlock, true, 31))
                test::runGuarded (seen, [&] { run.process (*convolution, size); });

            slowDowns = slower.stop();
        }

        EXPECT_GT (slowDowns, 0u);
        EXPECT_EQ (seen.total(), 0u) << test::describeCounts (seen);

        const auto expected = routes.reference (run.inputs);

        for (size_t o = 0; o < 2; ++o)
            EXPECT_LT (test::relativeErrorDb (run.outputs[o].data(), expected[o], 0, total), agreementDb) << "output " << o;

        // Bit for bit what the audio thread gives computing every job itself, whoever computed which.
        FenzoConvolutionWorker idleWorker;
        auto computing = routes.make (maximumBlock, idleWorker);
        ASSERT_NE (computing, nullptr);
        computing->attachToWorker();
        TwoChannelRun computingRun (total);

        for (const auto size : test::hostBlockSizes (total, maximumBlock, true, 31))
            computingRun.process (*computing, size);

        for (size_t o = 0; o < 2; ++o)
            EXPECT_TRUE (run.outputs[o] == computingRun.outputs[o]) << "output " << o;
    }
}

// Both threads on one core, the audio thread at real-time priority p and the worker following it
// at p - 1, as in a one-core machine or a host that pins its audio thread: the worker runs only
// while the audio thread waits between blocks. Caught with the runner claim by blocks that follow
// back to back, it holds jobs that later blocks need, the largest level's among them. Those blocks
// never wait for it (it could not run before they end): none spins or sleeps for it at all, as the
// convolution counts every pause and every sleep it takes for the worker wherever it takes them,
// nothing else sleeps, nothing is left out and the output is, bit for bit, the one an audio thread
// that computes everything gives. A pause of each length lets the worker into a different job; in
// the last round the worker is held asleep at the first claim it takes, before it has looked for a
// job, for as long as the blocks run back to back: the moment a worker preempted there leaves the
// claim taken with nothing to show where it runs, opened on purpose rather than left to the
// scheduler. The verdict counts what the blocks did, so what else runs on the core, which a
// block's wall and CPU time grow with, cannot move it.
TEST (PartitionedConvolution, ABlockThatFindsTheWorkerInsideItsJobOnItsOwnCoreWaitsForNothing)
{
    constexpr int audioPriority = 30, blockSize = 512;
    const auto cpu = test::lastAllowedCpu();
    ASSERT_GE (cpu, 0);

    if (! test::runOnThreadAtPriority (audioPriority, [] {}, cpu))
        GTEST_SKIP() << "the tests may not run a thread at SCHED_FIFO " << audioPriority << " on processor " << cpu;

    const RouteSet routes ((int) (6.0 * partitionedRate));   // levels up to 65,536 samples at 512-sample blocks
    // The largest level's first block comes due at twice its size, its second at three times.
    FenzoConvolutionWorker idleWorker;
    auto computing = routes.make (blockSize, idleWorker);
    ASSERT_NE (computing, nullptr);
    const auto& layout = computing->getLayout();
    ASSERT_EQ (layout.levels.back().size, 65536);
    const auto largest = layout.levels.back().size;
    const auto total = 4 * largest;   // the input ring's length: no job's window is lapped
    computing->attachToWorker();
    computing->mapAllPages();
    TwoChannelRun computingRun (total);
    double computingWorst = 0.0;

    // The output of an audio thread that computes all its jobs itself, and (reported) what a block costs it.
    ASSERT_TRUE (test::runOnThreadAtPriority (audioPriority, [&]
    {
        while (computingRun.position < total)
        {
            const auto started = test::cpuSecondsOfThisThread();
            computingRun.process (*computing, blockSize);
            computingWorst = std::max (computingWorst, 1000.0 * (test::cpuSecondsOfThisThread() - started));
        }
    }, cpu));

    struct Round
    {
        const char* name;
        int pauseMicroseconds;
        bool heldAtFirstClaim;
    };

    for (const auto& round : { Round { "paused 300 us", 300, false }, Round { "paused 1500 us", 1500, false },
                               Round { "held at its first claim", 300, true } })
    {
        SCOPED_TRACE (round.name);
        FirstClaimHolder holder;   // outlives the convolution it observes
        PinnedWorkerConvolution pinned (routes, blockSize, cpu, round.heldAtFirstClaim ? &holder : nullptr);
        const FirstClaimHolder::LetGoAtEnd letGo { holder };
        ASSERT_TRUE (pinned.ready);
        ASSERT_TRUE (! round.heldAtFirstClaim || holder.waitUntilHeld()) << "the worker took no claim";
        auto& worker = pinned.worker;
        auto& convolution = pinned.convolution;
        TwoChannelRun run (total);
        run.inputs = computingRun.inputs;
        test::RealtimeGuard::Counts seen;
        std::atomic<std::uint64_t> blocksDone { 0 };
        std::uint64_t lateWhileHeld = 0;
        double worst = 0.0;
        int worstAt = 0;
        bool stallBroken = false;
        const auto pause = std::chrono::microseconds (round.pauseMicroseconds);

        ASSERT_TRUE (test::runOnThreadAtPriority (audioPriority, [&]
        {
            // A safety net only: a block waiting for the worker here would otherwise never end.
            test::RealTimeStallBreaker breaker ((pid_t) syscall (SYS_gettid), blocksDone, spinSafetyNet, audioPriority + 10);

            const auto processBlock = [&]
            {
                worker.followAudioThread();
                const auto started = test::cpuSecondsOfThisThread();
                test::runGuarded (seen, [&] { run.process (*convolution, blockSize); });
                const auto took = 1000.0 * (test::cpuSecondsOfThisThread() - started);
                blocksDone.fetch_add (1);

                if (took > worst)
                {
                    worst = took;
                    worstAt = run.position;
                }
            };

            // Back to back until the largest level's first job has its input, a pause that lets the
            // worker into the jobs it now has (unless it is held), back to back past that job's
            // deadline, then with pauses between blocks as a host plays, so the worker catches up.
            while (run.position < largest + blockSize)
                processBlock();

            if (! round.heldAtFirstClaim)
                std::this_thread::sleep_for (pause);

            while (run.position < 2 * largest + blockSize)
                processBlock();

            lateWhileHeld = worker.getLatePartitionCount();
            holder.release();

            while (run.position < total)
            {
                processBlock();
                std::this_thread::sleep_for (pause);
            }

            stallBroken = breaker.hasBroken();
        }, cpu));

        EXPECT_EQ (worker.getRealTimePriority(), audioPriority - 1);
        EXPECT_GT (worker.getLatePartitionCount(), 0u);

        if (round.heldAtFirstClaim)
        {
            EXPECT_GT (lateWhileHeld, 0u) << "no level block came due while the worker held the claim";
        }

        EXPECT_EQ (seen.total(), 0u) << test::describeCounts (seen);
        EXPECT_EQ (convolution->getPausesForRunner(), 0u) << "blocks spun for a worker they keep from running ("
                                                          << convolution->getClaimSpins() << " of the spins for the claim)";
        EXPECT_EQ (convolution->getSleepsForRunner(), 0u) << "blocks slept for a worker they keep from running";
        EXPECT_FALSE (stallBroken) << "a block spun for longer than the safety net";

        // Computed beside the worker, a block is summed as the worker sums it: the same bits.
        for (size_t o = 0; o < 2; ++o)
            EXPECT_TRUE (run.outputs[o] == computingRun.outputs[o]) << "output " << o << " differs from computing everything";

        std::cout << "[ figures ] " << round.name << ": " << worker.getLatePartitionCount() << " late level blocks ("
                  << lateWhileHeld << " by the largest level's first deadline); most CPU in a block " << worst
                  << " ms at sample " << worstAt << " (computing everything: " << computingWorst << " ms)\n";
    }
}

// The audio thread at real-time priority and the worker at normal priority on its core, as where a
// host makes its audio thread real-time while the plug-in may not raise its own: the worker runs
// only while the audio thread sleeps. Let into its jobs for a moment, then kept from running by
// blocks back to back for longer than the input ring holds, it is caught inside a job whose window
// a later block would overwrite: that block waits until the job is done, and it must give the core
// away to the worker meanwhile (spinning, it waits for a thread it keeps from running until the
// kernel's real-time throttling, where that is on, lets it run). So of every wait for the worker,
// which the convolution counts wherever it waits, none is a pause of a spin, however short, and
// nothing else waits (the guard); the audio thread's CPU time in any block stays within what
// computing everything costs a block (a net for a spin that bypasses the count), and the output is,
// bit for bit, that of an audio thread that computes every job, also where the job caught is an epoch's
// first (its window reaches back before the epoch's start). Each pause lasts until the worker has
// used a different amount of CPU time, which lets it into a different job however much else runs on
// the core. How long a waiting block takes is the worker's share of the core, which other work on
// the machine takes from it: reported, not judged. What is judged is what the block waits for: the
// end of the job the worker is in and nothing more, as the worker counts it (no job begun once it
// sees the request, but the one of a claim it took before; no claim kept past its job to look for
// more work or to sleep), which is what the worker does, not how fast, so a busy machine cannot
// move it; and that the block wakes once the worker has let go: it never lies asleep while the
// worker has nothing left to do for it, which a busy machine cannot cause either (it delays a
// worker that can run; it does not stop it).
TEST (PartitionedConvolution, ABlockThatMustWaitForANormalWorkerOnItsCoreGivesItTheCore)
{
    constexpr int audioPriority = 30, blockSize = 128;
    const auto cpu = test::lastAllowedCpu();
    ASSERT_GE (cpu, 0);

    if (! test::runOnThreadAtPriority (audioPriority, [] {}, cpu))
        GTEST_SKIP() << "the tests may not run a thread at SCHED_FIFO " << audioPriority << " on processor " << cpu;

    const RouteSet routes (20000);   // levels of 1024 and 4096 samples
    FenzoConvolutionWorker idleWorker;
    auto computing = routes.make (blockSize, idleWorker);
    ASSERT_NE (computing, nullptr);
    const auto largest = computing->getLayout().levels.back().size;
    ASSERT_EQ (largest, 4096);
    const auto ringLength = 4 * largest;   // the input ring: also 128 head blocks
    // Cycles of: a reset (but in the first), blocks back to back until the largest level's first
    // job has its input, a pause for the worker to use this much CPU time, blocks back to back for
    // two laps of the ring.
    constexpr std::array workerMicroseconds { 100, 20, 40, 60, 100, 200, 400, 1000 };
    const auto cycleLength = largest + 2 * ringLength;
    const auto total = (int) workerMicroseconds.size() * cycleLength;
    computing->attachToWorker();
    computing->mapAllPages();
    TwoChannelRun computingRun (total);
    double computingWorstCpu = 0.0;

    ASSERT_TRUE (test::runOnThreadAtPriority (audioPriority, [&]
    {
        while (computingRun.position < total)
        {
            if (computingRun.position % cycleLength == 0 && computingRun.position > 0)
                computing->reset();

            const auto started = test::cpuSecondsOfThisThread();
            computingRun.process (*computing, blockSize);
            computingWorstCpu = std::max (computingWorstCpu, test::cpuSecondsOfThisThread() - started);
        }
    }, cpu));

    PinnedWorkerConvolution pinned (routes, blockSize, cpu);
    ASSERT_TRUE (pinned.ready);
    auto& convolution = pinned.convolution;
    TwoChannelRun run (total);
    run.inputs = computingRun.inputs;
    test::RealtimeGuard::Counts seen;
    std::atomic<std::uint64_t> blocksDone { 0 };
    double worstWall = 0.0, cpuOfWorst = 0.0, worstCpu = 0.0;
    int worstAt = 0;
    bool stallBroken = false, pausesEnded = true;
    auto idleStall = std::chrono::milliseconds (0);

    // The worker is never asked to follow the audio thread: it stays at normal priority.
    ASSERT_TRUE (test::runOnThreadAtPriority (audioPriority, [&]
    {
        // A safety net only: the spinning this guards against ends where real-time throttling is on.
        // It also measures how long a block lay idle with the worker idle too.
        test::RealTimeStallBreaker breaker ((pid_t) syscall (SYS_gettid), blocksDone, spinSafetyNet, audioPriority + 10,
                                            pinned.thread);

        const auto processBlock = [&]
        {
            const auto started = std::chrono::steady_clock::now();
            const auto cpuStarted = test::cpuSecondsOfThisThread();
            test::runGuarded (seen, [&] { run.process (*convolution, blockSize); });
            const auto cpuTook = test::cpuSecondsOfThisThread() - cpuStarted;
            const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            worstCpu = std::max (worstCpu, cpuTook);
            blocksDone.fetch_add (1);

            if (took > worstWall)
            {
                worstWall = took;
                cpuOfWorst = cpuTook;
                worstAt = run.position;
            }
        };

        while (run.position < total)
        {
            if (run.position % cycleLength == 0 && run.position > 0)
                convolution->reset();

            if (run.position % cycleLength == largest)
                pausesEnded &= test::letThreadRun (pinned.thread,
                                                   std::chrono::microseconds (workerMicroseconds[(size_t) (run.position / cycleLength)]));

            processBlock();
        }

        stallBroken = breaker.hasBroken();
        idleStall = breaker.longestIdleStall();
    }, cpu));

    EXPECT_TRUE (pausesEnded) << "the worker did not run in a pause";
    EXPECT_EQ (test::realTimePriorityOf (pinned.thread), 0);
    EXPECT_GT (pinned.worker.getLatePartitionCount(), 0u);
    EXPECT_GT (convolution->getSleepsForRunner(), 0u) << "no block had to wait for the worker";
    // The wait for the worker is a futex wait, which the guard does not see; nothing else may block.
    EXPECT_EQ (seen.total(), 0u) << test::describeCounts (seen);
    EXPECT_FALSE (stallBroken) << "a block spun for longer than the safety net";
    EXPECT_EQ (convolution->getPausesForRunner(), 0u) << "blocks spun for a worker they keep from running ("
                                                      << convolution->getClaimSpins() << " of the spins for the claim)";
    EXPECT_EQ (convolution->getJobsBegunWhenAsked(), 0u) << "the worker began jobs while a block waited for the claim";
    EXPECT_EQ (convolution->getClaimsKeptWhenAsked(), 0u) << "the worker kept the claim a block waited for past its job";
    // The owner looks again every few milliseconds, so it never lies idle long; a wait that
    // outlasts the worker's job by seconds (a wake-up lost, a sleep far too long) does.
    EXPECT_LT (idleStall, std::chrono::seconds (1)) << "a block lay asleep while the worker had nothing left to do";
    EXPECT_LT (worstCpu, 3.0 * computingWorstCpu + 0.020) << "spinning: computing everything costs at most "
                                                          << computingWorstCpu << " s a block";

    for (size_t o = 0; o < 2; ++o)
        EXPECT_TRUE (run.outputs[o] == computingRun.outputs[o]) << "output " << o << " differs from computing everything";

    std::cout << "[ figures ] worst block " << 1000.0 * worstWall << " ms at sample " << worstAt << " (" << 1000.0 * cpuOfWorst
              << " ms on the audio thread); most CPU in a block " << 1000.0 * worstCpu << " ms (computing everything: "
              << 1000.0 * computingWorstCpu << " ms); " << convolution->getSleepsForRunner() << " sleeps for the worker, longest idle "
              << idleStall.count() << " ms; jobs begun when asked " << convolution->getJobsBegunWhenAsked()
              << ", claims kept when asked " << convolution->getClaimsKeptWhenAsked() << "\n";
}

// Blocks back to back beside a worker on another core that falls ever further behind, inside long
// jobs most of the time: a block that finds a level block late spins for the runner claim, as the
// worker ends its job in a moment unless it is held up there, but at most half a millisecond in all,
// however many of its levels are late (at the largest level's boundaries all four are due at once).
TEST (PartitionedConvolution, ABlockSpinsForTheClaimAtMostOnceHoweverManyOfItsLevelsAreLate)
{
    constexpr int blockSize = 64;
    const auto audioCpu = test::lastAllowedCpu(), workerCpu = test::firstAllowedCpu();
    ASSERT_GE (workerCpu, 0);

    if (workerCpu == audioCpu)
        GTEST_SKIP() << "the tests may run on one processor only";

    const RouteSet routes ((int) (6.0 * partitionedRate));
    PinnedWorkerConvolution pinned (routes, blockSize, workerCpu);
    ASSERT_TRUE (pinned.ready);
    auto& convolution = pinned.convolution;
    ASSERT_EQ (convolution->getLayout().levels.size(), 4u);
    const auto total = 4 * convolution->getLayout().levels.back().size;
    TwoChannelRun run (total);
    std::uint64_t mostInABlock = 0;

    ASSERT_TRUE (test::runOnThreadAtPriority (0, [&]
    {
        while (run.position < total)
        {
            const auto before = convolution->getClaimSpinsGivenUp();
            run.process (*convolution, blockSize);
            mostInABlock = std::max (mostInABlock, convolution->getClaimSpinsGivenUp() - before);
        }
    }, audioCpu));

    EXPECT_GT (convolution->getClaimSpinsGivenUp(), 0u) << "no block found the worker inside a job for long";
    EXPECT_LE (mostInABlock, 1u);
    std::cout << "[ figures ] spins given up: " << convolution->getClaimSpinsGivenUp() << ", at most " << mostInABlock
              << " in a block\n";
}

// Input that is not finite, or so large that the spectra overflow, makes the output non-finite
// where it reaches it: the convolution starts again from silence at once instead (that block's
// output is cleared), and once the response has passed it is exact again.
TEST (PartitionedConvolution, NonFiniteOutputResetsItAndItPlaysOnExactly)
{
    struct Case { const char* name; float value; };
    const RouteSet routes;
    const auto total = 3 * responseLength;
    const auto burstStart = 10000, burstLength = 64;

    for (const auto& c : { Case { "NaN", std::numeric_limits<float>::quiet_NaN() },
                           Case { "infinity", -std::numeric_limits<float>::infinity() },
                           Case { "1e37", 1.0e37f },
                           Case { "largest float", std::numeric_limits<float>::max() } })
    {
        SCOPED_TRACE (c.name);
        FenzoConvolutionWorker worker;
        ASSERT_TRUE (worker.start());
        auto convolution = routes.make (128, worker);
        ASSERT_NE (convolution, nullptr);
        convolution->attachToWorker();
        TwoChannelRun run (total);

        for (int i = burstStart; i < burstStart + burstLength; ++i)
            run.inputs[0][(size_t) i] = c.value;

        for (const auto size : test::hostBlockSizes (total, 128, false, 41))
            run.process (*convolution, size);

        for (size_t o = 0; o < 2; ++o)
            for (int i = 0; i < total; ++i)
                ASSERT_TRUE (std::isfinite (run.outputs[o][(size_t) i])) << "output " << o << " at " << i;

        // What came before the reset is out of reach once the longest response (and the alignment
        // of the restart to the largest partition) has passed.
        for (int i = burstStart; i < burstStart + burstLength; ++i)
            run.inputs[0][(size_t) i] = 0.0f;

        const auto expected = routes.reference (run.inputs);
        const auto settled = burstStart + burstLength + responseLength + convolution->getLayout().levels.back().size;

        for (size_t o = 0; o < 2; ++o)
            EXPECT_LT (test::relativeErrorDb (run.outputs[o].data(), expected[o], settled, total), agreementDb) << "output " << o;
    }
}

//==============================================================================
// Beside a real-time audio thread the worker runs at real-time priority just below it, or as high
// as the process's real-time limit allows when it lacks the privilege, and at normal priority
// where it may not or beside an audio thread at normal priority; it runs on in every case.
TEST (ConvolutionWorker, RunsJustBelowARealTimeAudioThreadWhereAllowedAndNormallyOtherwise)
{
    constexpr int audioPriority = 30;
    struct Case { const char* name; bool privileged; rlim_t limit; int expected; };

    int casesRun = 0;

    for (const auto& c : { Case { "privileged", true, 0, audioPriority - 1 },
                           Case { "limit 10", false, 10, 10 },
                           Case { "no real-time rights", false, 0, 0 } })
    {
        SCOPED_TRACE (c.name);
        test::ScopedRealTimeRights rights (c.privileged, c.limit);

        if (! rights.isAvailable())
        {
            std::cout << "[ skipped ] " << c.name << ": the tests may not set real-time priorities or this limit\n";
            continue;
        }

        ++casesRun;

        FenzoConvolutionWorker worker;
        pid_t workerThread = 0;

        // The worker starts on a thread with the rights of the case, and inherits them.
        rights.runWithRights ([&] { workerThread = test::startAndFindThread ([&] { return worker.start(); }); });
        ASSERT_GT (workerThread, 0);

        for (const auto realTimeAudio : { true, false, true })
        {
            SCOPED_TRACE (realTimeAudio ? "real-time audio thread" : "normal audio thread");
            const auto expected = realTimeAudio ? c.expected : 0;
            ASSERT_TRUE (test::runOnThreadAtPriority (realTimeAudio ? audioPriority : 0, [&]
            {
                // As a host's blocks do (a new thread may reuse the last one's id).
                for (int block = 0; block < 512; ++block)
                    worker.followAudioThread();
            }));
            EXPECT_TRUE (test::keepStepping ([] {}, [&]
            {
                return test::realTimePriorityOf (workerThread) == expected && worker.getRealTimePriority() == expected;
            }));
        }

        // And it still computes what it is given.
        const RouteSet routes;
        auto convolution = routes.make (256, worker);
        ASSERT_NE (convolution, nullptr);
        convolution->attachToWorker();
        TwoChannelRun run (responseLength);

        for (const auto size : test::hostBlockSizes (responseLength, 256, false, 3))
            run.process (*convolution, size);

        const auto reference = routes.reference (run.inputs);
        EXPECT_LT (test::relativeErrorDb (run.outputs[0].data(), reference[0], 0, responseLength), agreementDb);
    }

    if (casesRun == 0)
        GTEST_SKIP() << "the tests run without the privilege to set real-time priorities";
}

// Mapped whole (as the renderers' editor thread does once the audio thread renders), a convolution
// gives its owner no page fault over a whole lap of its input ring, not even while the owner
// computes every level block itself. A first convolution runs the same way beforehand, so that the
// code's own pages are mapped.
TEST (PartitionedConvolution, OnceMappedItsOwnerTakesNoPageFaultsOverALapOfItsRing)
{
    if (test::sanitizerTakesPageFaults)
        GTEST_SKIP() << "the sanitizer's shadow memory takes page faults of its own";

    const RouteSet routes;
    const auto total = 2 * 65536;   // the ring is four of the largest level's 16,384-sample partitions
    const auto sizes = test::hostBlockSizes (total, 64, false, 9);
    std::uint64_t faults = 0;

    for (const auto measured : { false, true })
    {
        FenzoConvolutionWorker idleWorker;
        auto convolution = routes.make (64, idleWorker);
        ASSERT_NE (convolution, nullptr);
        ASSERT_EQ (convolution->getLayout().levels.back().size, 16384);
        convolution->attachToWorker();
        convolution->mapAllPages();
        TwoChannelRun run (total);
        const auto faultsBefore = test::pageFaultsOfThisThread();

        for (const auto size : sizes)
            run.process (*convolution, size);

        // Read in both runs, so the measured one runs no code here for the first time: a code
        // page first executed between the two readings would count as the convolution's fault.
        const auto faultsAfter = test::pageFaultsOfThisThread();

        if (measured)
            faults = faultsAfter - faultsBefore;
    }

    EXPECT_EQ (faults, 0u);
}

// Exact output while a running worker and the audio thread share the jobs: whatever the block
// sizes, after input taken by warm, across a reset, and when the worker stops halfway. Run as fast
// as the audio thread goes, the two share the jobs; run in real time with each block waiting until
// the worker has gone back to sleep, no block may find its partitions missing (none is late) but
// the ones due once the worker has stopped.
TEST (PartitionedConvolution, ExactOutputWhileTheWorkerRunsStopsOrTheInputRestarts)
{
    struct Case { const char* name; int maximumBlock; bool changingRuns; int warmed; bool stopHalfway; bool resetHalfway; };
    const RouteSet routes;

    for (const auto& c : { Case { "random sizes to 4096", 4096, false, 0, false, false },
                           Case { "changing runs to 64", 64, true, 0, false, false },
                           Case { "warmed first", 256, true, 20000, false, false },
                           Case { "worker stops halfway", 128, false, 0, true, false },
                           Case { "reset halfway", 512, true, 0, false, true } })
    for (const auto paced : { false, true })
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (paced ? "real time, each block after the worker sleeps" : "exact, as fast as it goes");
        FenzoConvolutionWorker worker;
        worker.setRealTime (paced);
        const auto workerThread = test::startAndFindThread ([&] { return worker.start(); });
        ASSERT_GT (workerThread, 0);
        auto convolution = routes.make (c.maximumBlock, worker);
        ASSERT_NE (convolution, nullptr);
        convolution->attachToWorker();

        const auto total = c.warmed + 2 * responseLength;
        const auto halfway = c.warmed + responseLength;
        TwoChannelRun run (total);

        if (c.warmed > 0)
        {
            const float* in[] = { run.inputs[0].data(), run.inputs[1].data() };

            for (int done = 0; done < c.warmed; done += c.maximumBlock)
            {
                const float* chunk[] = { in[0] + done, in[1] + done };
                convolution->warm (chunk, std::min (c.maximumBlock, c.warmed - done));
            }

            run.position = c.warmed;
        }

        int resetAt = -1;

        for (const auto size : test::hostBlockSizes (total - c.warmed, c.maximumBlock, c.changingRuns, 17))
        {
            if (paced && (resetAt < 0 || ! c.stopHalfway))
            {
                ASSERT_TRUE (test::waitUntilThreadSleeps (workerThread));
            }

            if (resetAt < 0 && run.position >= halfway)
            {
                resetAt = run.position;

                if (c.stopHalfway)
                    worker.stop();

                if (c.resetHalfway)
                    convolution->reset();
            }

            run.process (*convolution, size);
        }

        if (paced)
        {
            EXPECT_EQ (worker.getLatePartitionCount(), c.stopHalfway ? dueLevelBlocks (convolution->getLayout(), total, resetAt) : 0u);
        }

        auto expected = routes.reference (run.inputs);

        if (c.resetHalfway)
        {
            // After the reset the convolution hears only what came after it.
            std::array<test::Signal, 2> after;

            for (size_t i = 0; i < 2; ++i)
                after[i] = test::Signal (run.inputs[i].begin() + resetAt, run.inputs[i].end());

            const auto tail = routes.reference (after);

            for (size_t o = 0; o < 2; ++o)
                std::copy (tail[o].begin(), tail[o].end(), expected[o].begin() + resetAt);

            EXPECT_LT (test::relativeErrorDb (run.outputs[0].data(), expected[0], resetAt, total), agreementDb) << "after the reset";
        }

        for (size_t o = 0; o < 2; ++o)
            EXPECT_LT (test::relativeErrorDb (run.outputs[o].data(), expected[o], c.warmed, total), agreementDb) << "output " << o;
    }
}

// Sound, silences longer and shorter than the response reaches, sound again: a convolution that
// rests through the long silences gives, sample for sample, what one that computes through them gives,
// also when a reset comes during a rest and whatever the host's block sizes.
TEST (PartitionedConvolution, RestingThroughSilenceGivesTheOutputOfComputingThroughIt)
{
    struct Case { const char* name; int maximumBlock; bool changingRuns; bool resetWhileResting; };
    const RouteSet routes;

    for (const auto& c : { Case { "fixed 512", 512, false, false },
                           Case { "changing runs to 256", 256, true, false },
                           Case { "random sizes to 4096, reset while resting", 4096, false, true } })
    {
        SCOPED_TRACE (c.name);
        FenzoConvolutionWorker restingWorker, computingWorker;
        restingWorker.setRealTime (true);
        computingWorker.setRealTime (true);
        const auto restingThread = test::startAndFindThread ([&] { return restingWorker.start(); });
        const auto computingThread = test::startAndFindThread ([&] { return computingWorker.start(); });
        ASSERT_GT (restingThread, 0);
        ASSERT_GT (computingThread, 0);
        auto resting = routes.make (c.maximumBlock, restingWorker);
        auto computing = routes.make (c.maximumBlock, computingWorker);
        ASSERT_NE (resting, nullptr);
        ASSERT_NE (computing, nullptr);
        resting->attachToWorker();
        computing->attachToWorker();
        computing->setRestsInSilence (false);

        // Noise in bursts; the long gaps outlast every partition's reach, the short one does not.
        const int longGap = 3 * responseLength, shortGap = responseLength / 2;
        const std::vector<std::pair<int, bool>> stretches { { 9000, true }, { longGap, false }, { 7001, true },
                                                            { shortGap, false }, { 5000, true }, { longGap, false },
                                                            { 3000, true }, { 2 * responseLength, false } };
        int total = 0;

        for (const auto& stretch : stretches)
            total += stretch.first;

        TwoChannelRun restingRun (total), computingRun (total);

        for (int at = 0; const auto& [length, sound] : stretches)
        {
            for (auto& input : restingRun.inputs)
                if (! sound)
                    std::fill (input.begin() + at, input.begin() + at + length, 0.0f);

            at += length;
        }

        computingRun.inputs = restingRun.inputs;
        const auto shortGapStart = 9000 + longGap + 7001;
        bool restedInLongGap = false, restedInShortGap = false, resetDone = false;

        for (const auto size : test::hostBlockSizes (total, c.maximumBlock, c.changingRuns, 29))
        {
            // In real time, each block once the workers sleep: none of them may be late, so a
            // worker never woken after a rest or a reset shows.
            ASSERT_TRUE (test::waitUntilThreadSleeps (restingThread));
            ASSERT_TRUE (test::waitUntilThreadSleeps (computingThread));

            if (c.resetWhileResting && ! resetDone && resting->isResting() && restingRun.position > shortGapStart)
            {
                resting->reset();
                computing->reset();
                resetDone = true;
            }

            restingRun.process (*resting, size);
            computingRun.process (*computing, size);
            const auto inShortGap = restingRun.position > shortGapStart && restingRun.position <= shortGapStart + shortGap;
            (inShortGap ? restedInShortGap : restedInLongGap) |= resting->isResting();
            EXPECT_FALSE (computing->isResting());
        }

        EXPECT_TRUE (restedInLongGap);
        EXPECT_FALSE (restedInShortGap);
        EXPECT_EQ (resetDone, c.resetWhileResting);
        EXPECT_EQ (restingWorker.getLatePartitionCount(), 0u);
        EXPECT_EQ (computingWorker.getLatePartitionCount(), 0u);

        for (size_t o = 0; o < 2; ++o)
        {
            int differing = 0, first = -1;

            for (int i = 0; i < total; ++i)
                if (restingRun.outputs[o][(size_t) i] != computingRun.outputs[o][(size_t) i] && differing++ == 0)
                    first = i;

            EXPECT_EQ (differing, 0) << "output " << o << ", first at sample " << first;
        }
    }
}

// A freed convolution leaves its large buffers with the worker and the next one made for it takes
// them, dirty as they are, also when the next response is shorter (blocks trimmed) or longer (blocks
// grown): nothing of the old state may reach the new output.
TEST (PartitionedConvolution, AConvolutionBuiltInAFreedOnesMemoryIsExact)
{
    struct Case { const char* name; int firstLength; int secondLength; };
    const RouteSet routes;

    for (const auto& c : { Case { "same response", responseLength, responseLength },
                           Case { "shorter response", responseLength, 12000 },
                           Case { "longer response", 12000, responseLength } })
    {
        SCOPED_TRACE (c.name);
        FenzoConvolutionWorker worker;
        ASSERT_TRUE (worker.start());
        auto& recycled = worker.getRecycledMemory();

        {
            auto first = routes.make (64, worker, c.firstLength);
            ASSERT_NE (first, nullptr);
            first->attachToWorker();
            TwoChannelRun dirtying (responseLength);

            for (const auto size : test::hostBlockSizes (responseLength, 64, true, 3))
                dirtying.process (*first, size);
        }

        ASSERT_GT (recycled.getKeptBytes(), 0u);
        const auto reusedBefore = recycled.getReuseCount();

        auto second = routes.make (64, worker, c.secondLength);
        ASSERT_NE (second, nullptr);
        EXPECT_GT (recycled.getReuseCount(), reusedBefore);
        second->attachToWorker();

        const auto total = c.secondLength + 8000;
        TwoChannelRun run (total);

        for (const auto size : test::hostBlockSizes (total, 64, true, 23))
            run.process (*second, size);

        const auto expected = routes.reference (run.inputs, c.secondLength);

        for (size_t o = 0; o < 2; ++o)
            EXPECT_LT (test::relativeErrorDb (run.outputs[o].data(), expected[o], 0, total), agreementDb) << "output " << o;
    }
}

//==============================================================================
namespace
{
/** Expects the accumulator to hold start plus, for each response in responses, the run of count
    products of a (stepping aStep) with the response (stepping stride), and nothing written past
    the last bin (still untouched). */
void expectRunSums (const std::vector<float>& accumulator, const test::Signal& start, const float* a, std::ptrdiff_t aStep,
                    const std::vector<const float*>& responses, int stride, int count, int bins, float untouched)
{
    for (int k = 0; k < bins; ++k)
    {
        double real = start[(size_t) (2 * k)], imag = start[(size_t) (2 * k + 1)], scale = std::abs (real) + std::abs (imag);

        for (const auto* b : responses)
        {
            for (int p = 0; p < count; ++p)
            {
                const auto* x = a + p * aStep + 2 * k;
                const auto* y = b + p * stride + 2 * k;
                real += (double) x[0] * y[0] - (double) x[1] * y[1];
                imag += (double) x[0] * y[1] + (double) x[1] * y[0];
                scale += std::abs ((double) x[0]) * (std::abs ((double) y[0]) + std::abs ((double) y[1]))
                       + std::abs ((double) x[1]) * (std::abs ((double) y[0]) + std::abs ((double) y[1]));
            }
        }

        ASSERT_NEAR (accumulator[(size_t) (2 * k)], real, 1.0e-6 * scale) << "bin " << k;
        ASSERT_NEAR (accumulator[(size_t) (2 * k + 1)], imag, 1.0e-6 * scale) << "bin " << k;
    }

    for (auto k = (size_t) (2 * bins); k < accumulator.size(); ++k)
        ASSERT_EQ (accumulator[k], untouched) << "float " << k << " past the last bin was written";
}
} // namespace

// Every vector form this processor can run, single and paired, sums runs of complex products like
// the definition, for bin counts that do and do not fill its vectors, rings read forwards and
// backwards, a pair into one accumulator as well as two, and leaves the floats past the last bin
// alone.
TEST (SpectrumProducts, EveryFormSumsRunsOfProductsAndWritesNothingPastTheLastBin)
{
    struct Case { int bins; int count; bool backwards; };
    const auto forms = getSpectrumRunForms();
    const auto pairForms = getSpectrumRunPairForms();
    ASSERT_FALSE (forms.empty());
    ASSERT_EQ (pairForms.size(), forms.size());

    for (const auto& c : { Case { 1, 1, false }, Case { 7, 2, true }, Case { 8, 3, false }, Case { 65, 64, true },
                           Case { 513, 16, true }, Case { 1025, 5, false }, Case { 33, 0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.bins << " bins, " << c.count << " products" << (c.backwards ? ", backwards" : ""));
        const auto stride = (2 * c.bins + 31) / 16 * 16;
        const auto a = test::makeNoise (std::max (1, c.count) * stride, 3);
        const auto b0 = test::makeNoise (std::max (1, c.count) * stride, 4);
        const auto b1 = test::makeNoise (std::max (1, c.count) * stride, 6);
        const auto start = test::makeNoise (2 * c.bins, 5);
        const std::ptrdiff_t aStep = c.backwards ? -stride : stride;
        const auto* aFirst = a.data() + (c.backwards ? (std::max (1, c.count) - 1) * stride : 0);
        constexpr float untouched = 1234.5f;

        const auto startingAccumulator = [&]
        {
            std::vector<float> accumulator ((size_t) stride, untouched);
            std::copy (start.begin(), start.end(), accumulator.begin());
            return accumulator;
        };

        for (size_t f = 0; f < forms.size(); ++f)
        {
            SCOPED_TRACE (testing::Message() << "form " << f);
            auto single = startingAccumulator();
            forms[f] (single.data(), aFirst, aStep, b0.data(), stride, c.count, c.bins);
            expectRunSums (single, start, aFirst, aStep, { b0.data() }, stride, c.count, c.bins, untouched);

            auto first = startingAccumulator(), second = startingAccumulator();
            pairForms[f] (first.data(), second.data(), aFirst, aStep, b0.data(), b1.data(), stride, c.count, c.bins);
            expectRunSums (first, start, aFirst, aStep, { b0.data() }, stride, c.count, c.bins, untouched);
            expectRunSums (second, start, aFirst, aStep, { b1.data() }, stride, c.count, c.bins, untouched);

            auto both = startingAccumulator();
            pairForms[f] (both.data(), both.data(), aFirst, aStep, b0.data(), b1.data(), stride, c.count, c.bins);
            expectRunSums (both, start, aFirst, aStep, { b0.data(), b1.data() }, stride, c.count, c.bins, untouched);
        }
    }
}

} // namespace rfenzo
