#include "convolution/FenzoCapturedSpaceAssets.h"
#include "convolution/FenzoSignatureConvolution.h"
#include "convolution/FenzoTurningSine.h"
#include "tests/convolution/ConvolutionTestSupport.h"

#include <RFenzoUiPrototypeArtData.h>

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <random>
#include <thread>

namespace rfenzo
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr double agreementDb = -80.0;

/** A short stereo response at the host rate (so no resampling), its authored onset at 26.4 ms,
    and the built-in profile with a shorter longest tail to keep the history small. */
struct SignatureFixture
{
    SignatureFixture()
    {
        profile.maxTailSeconds = 0.5f;
        response = { test::makeDecayingResponse (7200, rate, 1267, 0.12, 21),
                     test::makeDecayingResponse (7200, rate, 1267, 0.12, 22) };
        wav = test::encodeFloatWav (response, rate);
    }

    bool prepare (FenzoSignatureConvolution& renderer, const FenzoSignatureParameters& macros = {}, int maximumBlock = blockSize)
    {
        return renderer.prepare (rate, maximumBlock, wav.getData(), wav.getSize(), macros, profile);
    }

    /** The edited response the renderer builds for the macros. */
    juce::AudioBuffer<float> edited (const FenzoSignatureParameters& macros) const
    {
        juce::AudioBuffer<float> decoded (2, (int) response[0].size());

        for (int c = 0; c < 2; ++c)
            decoded.copyFrom (c, 0, response[(size_t) c].data(), (int) response[(size_t) c].size());

        return buildEditedIr (decoded, rate, profile, macros);
    }

    /** The renderer's output for a channel at authored width and no motion: wet gain x (h * mono input). */
    std::vector<double> reference (const test::Signal& mono, const juce::AudioBuffer<float>& ir, int channel) const
    {
        const test::Signal h (ir.getReadPointer (channel), ir.getReadPointer (channel) + ir.getNumSamples());
        auto y = test::convolve (mono, h);

        for (auto& v : y)
            v *= profile.wetGain;

        return y;
    }

    FenzoSignatureProfile profile = abandonedBuildingSignatureProfile();
    std::vector<test::Signal> response;
    juce::MemoryBlock wav;
};

//==============================================================================
TEST (SignatureConvolution, OutputEqualsADoublePrecisionReferenceForAnyBlockSizes)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer, {}, 512));
    EXPECT_EQ (renderer.getCurrentIrSize(), 7200);

    // Hosts vary their block sizes: a seeded sequence from 1 to the prepared maximum.
    test::RendererRun run (renderer, 24000, 1);
    std::mt19937 sizes (5);

    while (run.position < 24000)
        run.process (std::min (24000 - run.position, std::uniform_int_distribution<int> (1, 512) (sizes)));

    const auto ir = fixture.edited ({});
    const auto mono = run.monoInput();
    EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), fixture.reference (mono, ir, 0), 0, 24000), agreementDb);
    EXPECT_LT (test::relativeErrorDb (run.outputRight.data(), fixture.reference (mono, ir, 1), 0, 24000), agreementDb);
}

TEST (SignatureConvolution, OutputEqualsADoublePrecisionReferenceForHostBlocksFrom1To4096)
{
    // Short responses stay in the part the audio thread convolves itself; long ones against small
    // blocks reach the partitions the worker computes, up to the largest.
    struct Case { int maximumBlock; int responseLength; bool changingRuns; };

    for (const auto& [maximumBlock, responseLength, changingRuns] : { Case { 4096, 7200, false }, Case { 4096, 7200, true },
                                                                       Case { 64, 90000, false }, Case { 256, 300000, true } })
    {
        SCOPED_TRACE (testing::Message() << "maximum block " << maximumBlock << ", response " << responseLength
                                         << (changingRuns ? ", changing runs" : ", random sizes"));
        SignatureFixture fixture;
        fixture.profile.maxTailSeconds = 7.0f;
        fixture.response = { test::makeDecayingResponse (responseLength, rate, 1267, responseLength / rate / 3.0, 23),
                             test::makeDecayingResponse (responseLength, rate, 1267, responseLength / rate / 3.0, 24) };
        fixture.wav = test::encodeFloatWav (fixture.response, rate);

        FenzoSignatureConvolution renderer;
        ASSERT_TRUE (fixture.prepare (renderer, {}, maximumBlock));
        const auto total = responseLength + 24000;
        test::RendererRun run (renderer, total, 3);

        for (const auto size : test::hostBlockSizes (total, maximumBlock, changingRuns, (std::uint64_t) maximumBlock))
            run.process (size);

        const auto ir = fixture.edited ({});
        const auto mono = run.monoInput();
        EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), fixture.reference (mono, ir, 0), 0, total), agreementDb);
        EXPECT_LT (test::relativeErrorDb (run.outputRight.data(), fixture.reference (mono, ir, 1), 0, total), agreementDb);
    }
}

TEST (SignatureConvolution, AMacroChangeHandsOverOnceWithOneCrossfadeThenMatchesTheNewResponse)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 40 * blockSize, 2);
    run.processBlocks (16, blockSize);

    // A later onset makes the new response unlike the old one, so every crossfade sample counts.
    FenzoSignatureParameters changed;
    changed.distance = 1.0f;
    changed.decay = 0.8f;
    changed.tone = 0.3f;
    renderer.setParameters (changed);
    ASSERT_TRUE (test::waitForPublication (renderer));

    // Block 16 takes the published convolution and catches it up; block 17 swaps it in.
    run.processBlocks (24, blockSize);
    EXPECT_EQ (renderer.getHandoverCount(), 1u);
    EXPECT_EQ (renderer.getBuildCount(), 1u);
    EXPECT_EQ (renderer.getAppliedGeneration(), 1u);
    EXPECT_EQ (renderer.getCrossfadeSamples(), 2400);
    EXPECT_FALSE (renderer.isCrossfading());

    const auto mono = run.monoInput();
    const auto oldIr = fixture.edited ({});
    const auto newIr = fixture.edited (changed);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        test::expectHandover (c == 0 ? run.outputLeft : run.outputRight, run.position, fixture.reference (mono, oldIr, c),
                              fixture.reference (mono, newIr, c), 17 * blockSize, 2400, agreementDb);
    }
}

TEST (SignatureConvolution, SeveralQuickChangesBuildOnceWithTheLatestValues)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 30 * blockSize, 3);
    run.processBlocks (8, blockSize);

    FenzoSignatureParameters latest;

    for (const auto decay : { 0.6f, 0.7f, 0.9f })
    {
        latest.decay = decay;
        renderer.setParameters (latest);
    }

    ASSERT_TRUE (test::waitForPublication (renderer));
    run.processBlocks (22, blockSize);

    EXPECT_EQ (renderer.getRequestedGeneration(), 3u);
    EXPECT_EQ (renderer.getHandoverCount(), 1u);
    EXPECT_EQ (renderer.getBuildCount(), 1u);
    const auto after = fixture.reference (run.monoInput(), fixture.edited (latest), 0);
    EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), after, 9 * blockSize + 2400, run.position), agreementDb);
}

TEST (SignatureConvolution, MotionAndWidthNeverRebuild)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 60 * blockSize, 4);

    FenzoSignatureParameters moving;
    moving.motion = 1.0f;
    moving.width = 0.2f;
    renderer.setParameters (moving);

    // Give the editor thread time to (wrongly) react.
    for (int i = 0; i < 60; ++i)
    {
        run.process (blockSize);
        juce::Thread::sleep (2);
    }

    EXPECT_EQ (renderer.getRequestedGeneration(), 0u);
    EXPECT_EQ (renderer.getBuildCount(), 0u);
    EXPECT_EQ (renderer.getHandoverCount(), 0u);
}

// Motion at rest skips its modulated delay but keeps its ring and phase going: turned up again, it
// sounds as it would had it kept running all along (here, at a depth too small to hear), whatever
// the block sizes that went before.
TEST (SignatureConvolution, MotionTurnedUpAfterRestingSoundsAsIfItHadKeptRunning)
{
    SignatureFixture fixture;
    const test::RestingAndRunningMotion<FenzoSignatureConvolution, FenzoSignatureParameters> motion (fixture, 0.8f, 200, blockSize, 11);
    ASSERT_TRUE (motion.prepared);
    const auto& restingRun = motion.restingRun;
    const auto& runningRun = motion.runningRun;

    float largestDifference = 0.0f, largestSample = 0.0f;

    for (int i = 0; i < restingRun.position; ++i)
    {
        largestDifference = std::max ({ largestDifference, std::abs (restingRun.outputLeft[(size_t) i] - runningRun.outputLeft[(size_t) i]),
                                        std::abs (restingRun.outputRight[(size_t) i] - runningRun.outputRight[(size_t) i]) });
        largestSample = std::max (largestSample, std::abs (runningRun.outputLeft[(size_t) i]));
    }

    ASSERT_GT (largestSample, 0.0f);
    EXPECT_LT (20.0 * std::log10 (largestDifference / largestSample + 1.0e-30), -80.0);
}

// Long silences let the renderer rest; width, motion and a response change meet it resting, sound
// returns in the middle of blocks (once after -0.0, which is no silence to rest through), a width
// ramp still running when the wet sound does (1267 samples after the dry): it gives, bit for bit,
// what computing its stages through the silence gives.
TEST (SignatureConvolution, RestingThroughSilenceGivesTheOutputOfComputingThroughIt)
{
    using Case = test::RestComparisonCase<FenzoSignatureParameters>;
    const auto with = [] (auto change) { FenzoSignatureParameters m; change (m); return std::optional { m }; };
    const auto moving = with ([] (auto& m) { m.motion = 0.6f; });
    SignatureFixture fixture;

    test::expectRestingGivesTheComputedOutput<FenzoSignatureConvolution> (std::vector<Case> {
        { "width ramps while resting, one still ramping as sound returns", {},
          { { 30000, with ([] (auto& m) { m.width = 0.2f; }) }, { 48300, with ([] (auto& m) { m.width = 0.6f; }) },
            { 120000, with ([] (auto& m) { m.width = 0.4f; }) } }, 256, false, true, true },
        { "motion moving, its depth ramping while resting", *moving,
          { { 30000, with ([] (auto& m) { m.motion = 0.3f; }) }, { 47000, with ([] (auto& m) { m.motion = 0.0f; }) },
            { 115000, with ([] (auto& m) { m.motion = 0.8f; }) }, { 129500, with ([] (auto& m) { m.motion = 0.5f; }) } },
          512, true, true, true },
        { "response changes while resting", {},
          { { 30000, with ([] (auto& m) { m.decay = 0.8f; }) }, { 120000, with ([] (auto& m) { m.decay = 0.2f; m.motion = 0.4f; }) } },
          64, false, true, true },
        { "resets while resting, left input only, mono output", *moving, { { 35000, {} }, { 125000, {} } }, 256, true, false, false } },
        [&fixture] (auto& renderer, const auto& start, int maximumBlock) { return fixture.prepare (renderer, start, maximumBlock); }, 13);
}

TEST (SignatureConvolution, HeldSwapsKeepTheActiveResponseUntilReleased)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 40 * blockSize, 5);

    FenzoSignatureParameters changed;
    changed.scale = 0.9f;
    renderer.setParameters (changed);
    ASSERT_TRUE (test::waitForPublication (renderer));

    renderer.setHoldKernelSwaps (true);
    run.processBlocks (20, blockSize);
    EXPECT_EQ (renderer.getHandoverCount(), 0u);
    EXPECT_LT (test::relativeErrorDb (run.outputLeft.data(), fixture.reference (run.monoInput(), fixture.edited ({}), 0),
                                      0, run.position), agreementDb) << "still the old response";

    // Released, the published convolution is caught up with the input recorded meanwhile.
    renderer.setHoldKernelSwaps (false);
    ASSERT_TRUE (test::keepStepping ([&] { run.process (blockSize); }, [&] { return renderer.getHandoverCount() == 1; }));
}

/** Plays a few blocks, has the audio thread take a published density change into warming, then
    resets: the warming convolution belongs to the history before the reset. */
void resetWhileADensityChangeWarms (FenzoSignatureConvolution& renderer, test::RendererRun<FenzoSignatureConvolution>& run)
{
    run.processBlocks (4, blockSize);

    FenzoSignatureParameters changed;
    changed.density = 0.2f;
    renderer.setParameters (changed);
    ASSERT_TRUE (test::waitForPublication (renderer));
    run.process (blockSize);   // takes the published convolution
    renderer.reset();
}

TEST (SignatureConvolution, AResetBeforeTheSwapDiscardsTheWarmingConvolutionAndRebuilds)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 400 * blockSize, 6);
    ASSERT_NO_FATAL_FAILURE (resetWhileADensityChangeWarms (renderer, run));

    ASSERT_TRUE (test::keepStepping ([&] { run.process (blockSize); }, [&]
    {
        return renderer.getHandoverCount() == 1 || run.position >= 399 * blockSize;
    }));

    EXPECT_EQ (renderer.getHandoverCount(), 1u);
    EXPECT_EQ (renderer.getAbandonCount(), 1u);
    EXPECT_EQ (renderer.getBuildCount(), 2u);
}

TEST (SignatureConvolution, AResetTheEditorThreadSeesFirstCostsOneRebuild)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 400 * blockSize, 6);
    ASSERT_NO_FATAL_FAILURE (resetWhileADensityChangeWarms (renderer, run));

    // The editor thread rebuilds for the new history before the audio thread has noticed that the
    // convolution it warms is stale; giving that one up afterwards must not cost a third build.
    ASSERT_TRUE (test::keepStepping ([] {}, [&] { return renderer.getPublicationCount() == 2; }));
    run.process (blockSize);
    ASSERT_EQ (renderer.getAbandonCount(), 1u);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));   // room for an unneeded build

    ASSERT_TRUE (test::keepStepping ([&] { run.process (blockSize); }, [&]
    {
        return renderer.getHandoverCount() == 1 || run.position >= 399 * blockSize;
    }));

    EXPECT_EQ (renderer.getHandoverCount(), 1u);
    EXPECT_EQ (renderer.getBuildCount(), 2u);
}

//==============================================================================
TEST (SignatureConvolution, PrepareRefusesBadArgumentsAndStaysSilent)
{
    SignatureFixture fixture;
    auto badProfile = fixture.profile;
    badProfile.minDecaySeconds = 4.0f;   // above the authored decay
    const char garbage[] = "this is not an audio file, only some text";

    struct Case
    {
        const char* name;
        double rate;
        int maximumBlock;
        const void* data;
        size_t size;
        FenzoSignatureProfile profile;
    };

    const std::vector<Case> cases {
        { "no bytes", rate, blockSize, nullptr, 100, fixture.profile },
        { "empty bytes", rate, blockSize, fixture.wav.getData(), 0, fixture.profile },
        { "block size 0", rate, 0, fixture.wav.getData(), fixture.wav.getSize(), fixture.profile },
        { "rate 7999 Hz", 7999.0, blockSize, fixture.wav.getData(), fixture.wav.getSize(), fixture.profile },
        { "rate not finite", std::numeric_limits<double>::quiet_NaN(), blockSize, fixture.wav.getData(), fixture.wav.getSize(), fixture.profile },
        { "invalid profile", rate, blockSize, fixture.wav.getData(), fixture.wav.getSize(), badProfile },
        { "not audio", rate, blockSize, garbage, sizeof (garbage), fixture.profile },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FenzoSignatureConvolution renderer;
        EXPECT_FALSE (renderer.prepare (c.rate, c.maximumBlock, c.data, c.size, {}, c.profile));
        EXPECT_FALSE (renderer.isRunning());

        test::Signal input (64, 0.5f), left (64, 1.0f), right (64, 1.0f);
        renderer.processBlock (input.data(), input.data(), left.data(), right.data(), 64);
        EXPECT_EQ (left, test::Signal (64, 0.0f));
        EXPECT_EQ (right, test::Signal (64, 0.0f));
    }

    // A response file that cannot be read leaves no bytes to prepare from.
    juce::MemoryBlock unread;
    EXPECT_FALSE (juce::File ("/nonexistent/response.wav").loadFileAsData (unread));
    FenzoSignatureConvolution renderer;
    EXPECT_FALSE (renderer.prepare (rate, blockSize, unread.getData(), unread.getSize(), {}, fixture.profile));
}

TEST (SignatureConvolution, ABlockLongerThanPreparedGivesSilence)
{
    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));

    const auto input = test::makeNoise (blockSize + 1, 7);
    test::Signal left (blockSize + 1, 1.0f), right (blockSize + 1, 1.0f);
    renderer.processBlock (input.data(), input.data(), left.data(), right.data(), blockSize + 1);
    EXPECT_EQ (left, test::Signal (blockSize + 1, 0.0f));
    EXPECT_EQ (right, test::Signal (blockSize + 1, 0.0f));
}

TEST (SignatureConvolution, AMonoResponseGivesEqualChannelsAtAnyWidth)
{
    const auto mono = test::encodeFloatWav ({ test::makeDecayingResponse (4800, rate, 100, 0.05, 8) }, rate);
    FenzoSignatureParameters wide;
    wide.width = 1.0f;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (renderer.prepare (rate, blockSize, mono.getData(), mono.getSize(), wide));

    test::RendererRun run (renderer, 20 * blockSize, 9);
    run.processBlocks (20, blockSize);
    EXPECT_EQ (run.outputLeft, run.outputRight);
}

TEST (SignatureConvolution, KeepsAtMostTheLongestTailOfTheFile)
{
    const auto longFile = test::encodeFloatWav ({ test::makeNoise (292800, 10, 0.01f), test::makeNoise (292800, 11, 0.01f) }, rate);
    auto profile = abandonedBuildingSignatureProfile();
    profile.maxTailSeconds = 5.0f;

    FenzoSignatureConvolution renderer;
    EXPECT_TRUE (renderer.prepare (rate, blockSize, longFile.getData(), longFile.getSize(), {}, profile));
    EXPECT_EQ (renderer.getDecodedResponse().getNumSamples(), 240000);
}

TEST (SignatureConvolution, EmbeddedAbandonedBuildingPreparesAtCommonRates)
{
    int size = 0;
    const auto* wav = RFenzoUiPrototypeArtData::getNamedResource (abandonedBuildingResponseAsset.resourceName, size);

    for (const auto& [hostRate, expectedIrSize] : { std::pair { 48000.0, 384000 }, std::pair { 44100.0, 352800 } })
    {
        SCOPED_TRACE (hostRate);
        FenzoSignatureConvolution renderer;
        ASSERT_TRUE (renderer.prepare (hostRate, 512, wav, (size_t) size, {}));
        EXPECT_EQ (renderer.getResponseSampleRate(), 96000.0);
        EXPECT_EQ (renderer.getDecodedResponse().getNumSamples(), 768000);
        EXPECT_EQ (renderer.getCurrentIrSize(), expectedIrSize);
    }
}

//==============================================================================
TEST (SignatureConvolution, AudioThreadNeverAllocatesLocksOrWaitsThroughAMacroSweep)
{
    // Without the guard (sanitizer builds) the counts stay 0 and the sweep still exercises every hand-over.
    ::testing::Test::RecordProperty ("realtimeGuard", test::RealtimeGuard::isActive() ? "active" : "not built in");

    SignatureFixture fixture;
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (fixture.prepare (renderer));
    test::RendererRun run (renderer, 400 * blockSize, 12);
    test::RealtimeGuard::Counts seen;
    const auto guarded = [&seen] (auto&& audioWork) { test::runGuarded (seen, audioWork); };

    FenzoSignatureParameters macros;

    for (int step = 0; step < 8; ++step)
    {
        // Response, motion and width macros all move; every response change is handed over and crossfaded.
        macros.decay = 0.3f + 0.08f * step;
        macros.tone = 0.7f - 0.05f * step;
        macros.motion = 0.1f * step;
        macros.width = 0.2f + 0.1f * step;
        guarded ([&] { renderer.setParameters (macros); run.process (blockSize); });
        ASSERT_TRUE (test::waitForPublication (renderer));
        guarded ([&] { run.processBlocks (14, blockSize); });

        if (step == 4)
            guarded ([&] { renderer.reset(); renderer.suspend(); });
    }

    EXPECT_GE (renderer.getHandoverCount(), 7u);
    EXPECT_EQ (seen, test::RealtimeGuard::Counts {}) << test::describeCounts (seen);
}

// The audio thread takes no page fault from its first block on: what it writes first is mapped
// when the renderer is prepared, and the first block wakes the editor thread to map the whole
// kernel, which it leaves alone while the renderer is not heard. A first renderer plays the same
// blocks beforehand, so that the code's own pages are mapped.
TEST (SignatureConvolution, TheAudioThreadTakesNoPageFaultsFromItsFirstBlock)
{
    SignatureFixture fixture;
    constexpr int blocks = 40;   // 0.21 s, all before the editor thread need have mapped anything

    for (const auto measured : { false, true })
    {
        FenzoSignatureConvolution renderer;
        ASSERT_TRUE (fixture.prepare (renderer));
        renderer.setRealTimeRendering (true);   // the worker's pages are the editor thread's to map
        test::RendererRun run (renderer, blocks * blockSize, 13);
        EXPECT_EQ (renderer.getKernelMappingCount(), 0u);

        const auto faultsBefore = test::pageFaultsOfThisThread();
        run.processBlocks (blocks, blockSize);
        const auto faultsAfter = test::pageFaultsOfThisThread();   // in both runs: see below

        // Compared only now, so the measured run executes no code for the first time between the
        // two readings (a code page first run there would count as the renderer's fault).
        if (measured && ! test::sanitizerTakesPageFaults)
        {
            EXPECT_EQ (faultsAfter - faultsBefore, 0u);
        }

        EXPECT_TRUE (test::keepStepping ([] {}, [&] { return renderer.getKernelMappingCount() == 1; }));
    }
}

TEST (SignatureConvolution, ShutdownDuringALongBuildReturnsPromptly)
{
    int size = 0;
    const auto* wav = RFenzoUiPrototypeArtData::getNamedResource (abandonedBuildingResponseAsset.resourceName, size);
    FenzoSignatureConvolution renderer;
    ASSERT_TRUE (renderer.prepare (48000.0, 512, wav, (size_t) size, {}));

    // The longest edit of the building: twelve seconds at 96 kHz on both channels.
    FenzoSignatureParameters longest;
    longest.decay = longest.scale = longest.distance = 1.0f;
    renderer.setParameters (longest);
    ASSERT_TRUE (test::keepStepping ([] {}, [&] { return renderer.getBuildCount() == 1; }));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto stopped = std::async (std::launch::async, [&renderer] { renderer.shutdown(); });
    ASSERT_EQ (stopped.wait_for (std::chrono::seconds (60)), std::future_status::ready) << "safety net";
    ::testing::Test::RecordProperty ("shutdownMilliseconds", (int) (juce::Time::getMillisecondCounterHiRes() - started));
    EXPECT_FALSE (renderer.isRunning());
    EXPECT_FALSE (renderer.isThreadRunning());
}

// The motion modulators' sine, turned step by step, stays on the exact sine through a long block of
// small steps that change from sample to sample (a smoothed depth) or stay the same.
TEST (TurningSine, StaysOnTheExactSineThroughALongBlockOfSmallSteps)
{
    struct Case { const char* name; double startPhase; double rate; bool changingSteps; };

    for (const auto& c : { Case { "changing steps at 48 kHz", 0.3, 48000.0, true },
                           Case { "changing steps at 22.05 kHz", 5.9, 22050.0, true },
                           Case { "a fixed step at 44.1 kHz", 2.0, 44100.0, false } })
    {
        SCOPED_TRACE (c.name);
        std::mt19937 random (5);
        std::uniform_real_distribution<double> depth (0.0, 1.0);
        FenzoTurningSine sine (c.startPhase);
        const auto fixedStep = 6.283185307179586 * 0.44 / c.rate;
        const auto shift = 1.73;
        auto phase = c.startPhase;

        for (int i = 0; i < 8192; ++i)
        {
            ASSERT_NEAR (sine.getSine(), std::sin (phase), 1.0e-10) << "step " << i;
            ASSERT_NEAR (sine.getShiftedSine (std::sin (shift), std::cos (shift)), std::sin (phase + shift), 1.0e-10) << "step " << i;
            const auto step = c.changingSteps ? 6.283185307179586 * (0.13 + 0.31 * depth (random)) / c.rate : fixedStep;
            phase += step;

            if (c.changingSteps)
                sine.advance (step);
            else
                sine.turn (std::sin (step), std::cos (step));
        }
    }
}

} // namespace
} // namespace rfenzo
