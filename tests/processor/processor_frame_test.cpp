/*
 * Drives the processor through a test rig, and its output stage directly, at frame level. The
 * tests cover clearing of non-finite samples, rates the spaces refuse, every built-in space at the
 * lowest accepted rate, recovery from huge or non-finite bursts, block splitting, the equal-power
 * mix, bypass and cut glides, meter decay and bus layouts. The output-stage tests compare two
 * paths by bit pattern, so even a zero of the other sign counts as a difference.
 */
#include "processor/FenzoOutputStage.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/processor/ProcessorRig.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;
using rfenzo::test::StereoSignal;

namespace
{
// NaN is not equal to itself, so the checks on these samples use std::isfinite rather than
// comparing values.
constexpr auto frameNotANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto frameInfinity = std::numeric_limits<float>::infinity();

/** A block of finite samples with a NaN and infinities planted in both channels. */
juce::AudioBuffer<float> blockWithNonFiniteSamples (int numSamples)
{
    // A slow sine at amplitude 0.25 whose phase is shifted by 7 samples between channels, so the
    // finite samples differ by channel and position and any change to them shows.
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, 0.25f * std::sin (0.01f * (float) (i + 7 * channel)));

    // The non-finite values sit at different places in each channel (NaN at left 3, +inf at right
    // 5, -inf at right 9), so clearing must work per channel and for both signs.
    buffer.setSample (0, 3, frameNotANumber);
    buffer.setSample (1, 5, frameInfinity);
    buffer.setSample (1, 9, -frameInfinity);
    return buffer;
}

void expectNonFiniteClearedAndRestUntouched (const juce::AudioBuffer<float>& before, const juce::AudioBuffer<float>& after)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < before.getNumSamples(); ++i)
        {
            const auto in = before.getSample (channel, i);
            // Each non-finite input must come out as exactly 0, and each finite one exactly equal
            // to its input, so no gain or filtering may touch a block that is not processed.
            EXPECT_EQ (after.getSample (channel, i), std::isfinite (in) ? in : 0.0f) << channel << ":" << i;
        }
}

/** Renders the same noise through a fresh processor prepared with these parameter values. */
StereoSignal render (const std::vector<std::pair<const char*, float>>& settings, double rate, std::size_t length,
                     int blockSize = 512)
{
    // Parameters are set before prepareToPlay, so the processor is prepared with them in place.
    // The fixed noise seed 11 gives every call the same input, so renders with different settings
    // can be compared sample by sample.
    ProcessorRig rig;

    for (const auto& [id, value] : settings)
        rig.setParameter (id, value);

    rig->prepareToPlay (rate, blockSize);
    auto signal = test::stereoNoise (length, 11, 0.5f);
    rig.process (signal, blockSize);
    return signal;
}
} // namespace

//==============================================================================
TEST (ProcessorFrame, UnpreparedBlocksPassWithNonFiniteSamplesCleared)
{
    // Both unprepared states are checked: a processor that was never prepared, and one that was
    // prepared and then released.
    ProcessorRig rig;
    juce::MidiBuffer midi;
    const auto before = blockWithNonFiniteSamples (64);

    auto beforePrepare = before;
    rig->processBlock (beforePrepare, midi);
    expectNonFiniteClearedAndRestUntouched (before, beforePrepare);

    rig->prepareToPlay (48000.0, 64);
    rig->releaseResources();
    auto afterRelease = before;
    rig->processBlock (afterRelease, midi);
    expectNonFiniteClearedAndRestUntouched (before, afterRelease);
}

TEST (ProcessorFrame, RatesTheAlgorithmicSpacesRefuseLeaveAudioUntouched)
{
    for (const auto rate : { 8000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorRig rig;
        rig->prepareToPlay (rate, 256);
        // At 8 kHz and 384 kHz the processor stays unprepared after prepareToPlay, and blocks must
        // still come out with only their non-finite samples cleared.
        EXPECT_FALSE (rig->isPreparedToProcess());

        const auto before = blockWithNonFiniteSamples (256);
        auto block = before;
        juce::MidiBuffer midi;
        rig->processBlock (block, midi);
        expectNonFiniteClearedAndRestUntouched (before, block);
    }
}

TEST (ProcessorFrame, EveryBuiltInSpaceReverberatesAtTheLowestRateTheProcessorAccepts)
{
    // Just above 9200 Hz, where the algorithmic spaces' upper crossovers lie beyond Nyquist.
    constexpr double lowestRate = 9201.0;
    // 92 samples at 9201 Hz is about 10 ms per block.
    constexpr int blockSize = 92;

    // Spaces 0 to pluginspace::plate inclusive, each on a fresh rig. Mix 1 makes the output the
    // wet signal alone, and the space is requested before prepareToPlay.
    for (FenzoPluginSpace space = 0; space <= pluginspace::plate; ++space)
    {
        SCOPED_TRACE (space);
        ProcessorRig rig;
        rig.setParameter ("RFENZO_MIX", 1.0f);
        rig->requestSpace (space);
        rig->prepareToPlay (lowestRate, blockSize);
        ASSERT_TRUE (rig->isPreparedToProcess());

        // The space's renderer may be built on a worker: wait until the processor shows it alone.
        const auto deadline = std::chrono::steady_clock::now() + test::hangLimit;

        for (;;)
        {
            // Silence is processed one block at a time so the processor can move on. Noise is only
            // sent once the snapshot shows the space with no transition and nothing pending, so
            // the measurement hears no fade. The loop fails if test::hangLimit passes first.
            rig.processSilence (blockSize, blockSize);
            const auto shown = rig->getUiSnapshot();

            if (shown.displayedSpace == space && ! shown.transitioning && ! shown.pending)
                break;

            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the space is never heard";
        }

        // Half a second of noise, then silence: the wet signal alone, ringing on after the input.
        const auto noiseLength = static_cast<std::size_t> (lowestRate / 2);
        // noiseLength is 9201 / 2 = 4600 samples. The signal is twice that long, and its second
        // half is zeroed in both channels.
        auto signal = test::stereoNoise (2 * noiseLength, 3, 0.5f);
        const auto input = signal;
        std::fill (signal.left.begin() + (long) noiseLength, signal.left.end(), 0.0f);
        std::fill (signal.right.begin() + (long) noiseLength, signal.right.end(), 0.0f);
        rig.process (signal, blockSize);

        EXPECT_NE (signal.left, input.left) << "passed through";
        // The wet level is taken over samples 2300 to 4600, the second half of the noise. The tail
        // is taken over 5060 to 6900, about 0.05 s to 0.25 s after the input stops, against a
        // lower threshold of 1e-3.
        EXPECT_GT (test::rms (signal, noiseLength / 2, noiseLength), 1.0e-2) << "no wet signal";
        EXPECT_GT (test::rms (signal, noiseLength + noiseLength / 10, noiseLength + noiseLength / 2), 1.0e-3) << "no tail";
    }
}

TEST (ProcessorFrame, NonFiniteInputNeverReachesTheOutputWhilePrepared)
{
    ProcessorRig rig;
    rig->prepareToPlay (48000.0, 128);
    juce::MidiBuffer midi;

    // Fifty blocks of 128 at 48 kHz, each with fresh NaN and infinities, so faulty input keeps
    // arriving while the reverb state carries on. The first non-finite output sample stops the
    // test.
    for (int blockIndex = 0; blockIndex < 50; ++blockIndex)
    {
        auto block = blockWithNonFiniteSamples (128);
        rig->processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (channel, i))) << blockIndex << " " << channel << ":" << i;
    }
}

// Faulty input of every kind, finite but far beyond any real signal (bursts of 1e30, 1e37 and the
// largest float, a sustained DC at the largest float) or not finite, through every kind of space at
// several rates and block sizes: every output sample is finite, and a second after the burst the
// space plays the steady sine at the level it had before.
TEST (ProcessorFrame, FaultyInputNeverMakesTheOutputNonFiniteAndEverySpacePlaysOn)
{
    // alternating flips the burst's sign every 16 samples. seconds is the burst length: 64 samples
    // at 48 kHz for most bursts (128 at 96 kHz) and half a second for the DC.
    struct Burst { const char* name; float value; bool alternating; double seconds; };
    struct Space { FenzoPluginSpace space; double rate; int blockSize; };
    constexpr auto largest = std::numeric_limits<float>::max();
    constexpr double settleSeconds = 3.0, recoverySeconds = 1.0, windowSeconds = 0.5;

    const Burst bursts[] = { { "1e30", 1.0e30f, false, 64 / 48000.0 }, { "1e37", 1.0e37f, false, 64 / 48000.0 },
                             { "largest float, alternating", largest, true, 64 / 48000.0 },
                             { "largest float DC", largest, false, 0.5 }, { "NaN", frameNotANumber, false, 64 / 48000.0 },
                             { "infinity", frameInfinity, false, 64 / 48000.0 }, { "minus infinity", -frameInfinity, false, 64 / 48000.0 } };
    // Spaces 0 to 5 are built in and 6 is the one installed space. Each is paired with its own
    // rate and block size, including the sizes 480, 192 and 64.
    const Space spaces[] = { { 0, 44100.0, 64 }, { 1, 48000.0, 128 }, { 2, 96000.0, 512 }, { 3, 48000.0, 480 },
                             { 4, 44100.0, 256 }, { 5, 96000.0, 64 }, { 6, 48000.0, 192 } };

    // The pack is installed into a scoped home before any rig exists. Each rig waits until it sees
    // one installed space, so space 6 can be selected.
    test::ScopedHome home;
    home.install (test::hallPack());

    for (const auto& space : spaces)
    {
        SCOPED_TRACE (testing::Message() << "space " << space.space << " at " << space.rate << " Hz, blocks of " << space.blockSize);
        ProcessorRig rig;
        ASSERT_TRUE (test::waitForInstalledSpaces (rig, 1));
        // Chosen before the host prepares, so that the space is built once, for these settings.
        rig->setNonRealtime (true);
        rig->selectSpaceFromUi (space.space);
        rig.setParameter ("RFENZO_MIX", 0.7f);
        rig->prepareToPlay (space.rate, space.blockSize);

        const auto samples = [&] (double seconds) { return (std::size_t) std::lround (seconds * space.rate); };
        // Each burst owns a period of 1 s recovery + 0.5 s window + 0.5 s margin = 2 s, for
        // example 96000 samples at 48 kHz. For the 0.5 s DC burst, the after-window ends exactly
        // where the next burst starts.
        const auto period = samples (recoverySeconds + windowSeconds + 0.5);
        // A 440 Hz sine at 0.5 runs 3 s to settle, then one period per burst, and each burst
        // overwrites it in both channels.
        auto signal = test::sine (samples (settleSeconds) + std::size (bursts) * period, 440.0, space.rate, 0.5f);
        std::vector<std::pair<std::size_t, std::size_t>> burstSpans;

        for (size_t b = 0; b < std::size (bursts); ++b)
        {
            const auto start = samples (settleSeconds) + b * period;
            const auto end = start + samples (bursts[b].seconds);

            for (auto i = start; i < end; ++i)
            {
                // (i / 16) % 2 counts from sample 0 of the whole signal, not from the burst start,
                // so the first run of a burst may be shorter than 16.
                const auto value = bursts[b].alternating && (i / 16) % 2 == 1 ? -bursts[b].value : bursts[b].value;
                signal.left[i] = signal.right[i] = value;
            }

            burstSpans.emplace_back (start, end);
        }

        // All bursts go through one continuous run, so each later burst meets whatever state the
        // earlier ones left.
        rig.process (signal, space.blockSize);

        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_TRUE (std::isfinite (signal.left[i]) && std::isfinite (signal.right[i])) << "sample " << i;

        for (size_t b = 0; b < std::size (bursts); ++b)
        {
            SCOPED_TRACE (bursts[b].name);
            const auto [start, end] = burstSpans[b];
            // The level over the 0.5 s just before the burst is compared with the 0.5 s that
            // starts 1 s after it ends. Within 1.5 dB means a ratio of about 0.84 to 1.19.
            const auto before = test::rms (signal, start - samples (windowSeconds), start);
            const auto after = test::rms (signal, end + samples (recoverySeconds), end + samples (recoverySeconds + windowSeconds));
            // A near-silent output before the burst would make the ratio meaningless, so that
            // level must first exceed 0.01.
            ASSERT_GT (before, 0.01);
            EXPECT_NEAR (20.0 * std::log10 (after / before), 0.0, 1.5);
        }
    }
}

TEST (ProcessorFrame, BlocksAreWorkedThroughInPiecesOfThePreparedSize)
{
    struct Case { double rate; int maximumBlock; int pieceSize; };

    // Expected piece sizes: 4096 is split into 2048, a zero or negative maximum still prepares
    // with pieces of 1, and 333 is kept as is.
    for (const auto& c : { Case { 44100.0, 4096, 2048 }, Case { 48000.0, 0, 1 }, Case { 48000.0, -5, 1 },
                           Case { 96000.0, 333, 333 } })
    {
        SCOPED_TRACE (c.maximumBlock);
        ProcessorRig rig;
        rig->prepareToPlay (c.rate, c.maximumBlock);
        EXPECT_TRUE (rig->isPreparedToProcess());
        EXPECT_EQ (rig->getPreparedBlockSize(), c.pieceSize);
    }

    // One block of 4096 samples sounds exactly like the same audio given as two blocks of 2048.
    const auto whole = render ({}, 44100.0, 4096 * 3, 4096);
    // render feeds blocks of 4096, which a prepare of 4096 cuts into pieces of 2048. Feeding the
    // 2048 halves by hand must therefore give the same samples exactly.
    ProcessorRig halves;
    halves->prepareToPlay (44100.0, 4096);
    auto signal = test::stereoNoise (4096 * 3, 11, 0.5f);
    halves.process (signal, 2048);
    EXPECT_EQ (whole.left, signal.left);
    EXPECT_EQ (whole.right, signal.right);
}

TEST (ProcessorFrame, MixBlendsWetAndDryWithEqualPower)
{
    constexpr auto length = std::size_t { 24000 };
    const auto dry = test::stereoNoise (length, 11, 0.5f);
    const auto wet = render ({ { "RFENZO_MIX", 1.0f } }, 48000.0, length);

    // Mix 0 must return the dry noise exactly, with no wet leakage and no gain.
    EXPECT_EQ (render ({ { "RFENZO_MIX", 0.0f } }, 48000.0, length).left, dry.left);
    EXPECT_EQ (render ({ { "RFENZO_MIX", 0.0f } }, 48000.0, length).right, dry.right);

    const auto half = render ({ { "RFENZO_MIX", 0.5f } }, 48000.0, length);
    // At mix 0.5 both gains are sqrt(0.5) ≈ 0.7071, so two uncorrelated signals of equal power
    // keep that power in the blend. Every 97th sample is checked against the blend of the separate
    // mix-0 input and mix-1 render.
    const auto g = std::sqrt (0.5f);

    for (std::size_t i = 0; i < length; i += 97)
    {
        EXPECT_NEAR (half.left[i], g * dry.left[i] + g * wet.left[i], 1.0e-5f) << i;
        EXPECT_NEAR (half.right[i], g * dry.right[i] + g * wet.right[i], 1.0e-5f) << i;
    }

    // The first 4800 samples (0.1 s) are left out of the wet level.
    EXPECT_GT (test::rms (wet, 4800, length), 0.01) << "the wet signal is not silent";
}

TEST (ProcessorFrame, BypassFadesToTheDryInputIn20Milliseconds)
{
    constexpr auto rate = 48000.0;
    ProcessorRig rig;
    rig->prepareToPlay (rate, 480);
    auto warmUp = test::stereoNoise (48000, 3, 0.5f);
    // One second of noise first fills the reverb, so the processed output differs from the dry
    // input when bypass begins.
    rig.process (warmUp, 480);

    rig.setParameter ("RFENZO_BYPASS", 1.0f);
    const auto dry = test::stereoNoise (4800, 5, 0.5f);
    auto out = dry;
    // 20 ms at 48 kHz is 960 samples, the first two 480-sample blocks.
    rig.process (out, 480);

    // Halfway through the fade the output is neither the processed nor the dry signal...
    EXPECT_GT (std::abs (out.left[480] - dry.left[480]) + std::abs (out.left[481] - dry.left[481]), 1.0e-4f);

    // ...and from sample 960 on it is the dry input exactly.
    for (std::size_t i = 960; i < dry.size(); ++i)
    {
        ASSERT_EQ (out.left[i], dry.left[i]) << i;
        ASSERT_EQ (out.right[i], dry.right[i]) << i;
    }
}

TEST (ProcessorFrame, CutsFilterOnlyTheWetSignal)
{
    constexpr auto rate = 48000.0;
    constexpr auto length = std::size_t { 48000 };

    // Low cut 1 is a 1000 Hz high-pass: a 100 Hz tone through the wet path loses most of its level.
    const auto lowTone = [&] (float lowCut, float mix)
    {
        ProcessorRig rig;
        rig.setParameter ("RFENZO_LOW_CUT", lowCut);
        rig.setParameter ("RFENZO_MIX", mix);
        rig->prepareToPlay (rate, 512);
        auto signal = test::sine (length, 100.0, rate, 0.5f);
        rig.process (signal, 512);
        // The level is taken over the second half of the second, from 0.5 s to 1 s.
        return test::rms (signal, length / 2, length);
    };

    EXPECT_LT (lowTone (1.0f, 1.0f), 0.1 * lowTone (0.0f, 1.0f));
    EXPECT_NEAR (lowTone (1.0f, 0.0f), lowTone (0.0f, 0.0f), 1.0e-9) << "the dry signal is never filtered";

    // High cut 0 is a 1000 Hz low-pass: a 6 kHz tone loses most of its wet level.
    const auto highTone = [&] (float highCut)
    {
        ProcessorRig rig;
        rig.setParameter ("RFENZO_HIGH_CUT", highCut);
        rig->prepareToPlay (rate, 512);
        auto signal = test::sine (length, 6000.0, rate, 0.5f);
        rig.process (signal, 512);
        return test::rms (signal, length / 2, length);
    };

    // High cut 1 is the open end and passes the 6 kHz tone, while high cut 0 must leave less than
    // a tenth of its level.
    EXPECT_LT (highTone (0.0f), 0.1 * highTone (1.0f));
}

TEST (OutputStage, CornersFollowTheCutsAndStayBelowTheRateLimit)
{
    struct Case { double rate; float lowCut; float highCut; float lowHz; float highHz; };

    // Low corners follow 20·50^lowCut Hz and high corners 1000·20^highCut Hz, so 0.5 gives 141.42
    // and 4472.14. At 44100 Hz a high cut of 0.999 would give about 19940 Hz, but the expected
    // 19845 is 0.45 × 44100, so the corner is held below that share of the rate.
    for (const auto& c : { Case { 44100.0, 0.0f, 0.999f, 20.0f, 19845.0f },
                           Case { 48000.0, 1.0f, 0.0f, 1000.0f, 1000.0f },
                           Case { 96000.0, 0.5f, 0.5f, 141.42136f, 4472.136f },
                           Case { 48000.0, 0.0f, 1.0f, 20.0f, 1000.0f } })
    {
        SCOPED_TRACE (c.rate);
        FenzoOutputStage stage;
        stage.prepare (c.rate, 64, { 1.0f, c.lowCut, c.highCut, 0.0f });
        EXPECT_NEAR (stage.getLowCutHz(), c.lowHz, 0.01f);
        EXPECT_NEAR (stage.getHighCutHz(), c.highHz, 0.01f);
    }
}

TEST (OutputStage, MixAndCutsGlideOver50MillisecondsAndBypassOver20)
{
    FenzoOutputStage stage;
    stage.prepare (48000.0, 64, { 0.0f, 0.0f, 1.0f, 0.0f });
    // Mix goes from 0 to 1 and bypass from 0 to 1 with jump false, so both glide. 50 ms and 20 ms
    // at 48 kHz are 2400 and 960 frames.
    stage.setTargets ({ 1.0f, 0.0f, 1.0f, 1.0f }, false);

    auto mixDoneAt = -1, bypassDoneAt = -1;

    for (int i = 0; i < 4000; ++i)
    {
        float left = 0.0f, right = 0.0f;
        stage.processFrame (0.0f, 0.0f, 0.0f, 0.0f, true, left, right);

        // i + 1 is the count of frames processed when the ramp first reports it has finished.
        if (mixDoneAt < 0 && ! stage.getMixRamp().isSmoothing())
            mixDoneAt = i + 1;

        if (bypassDoneAt < 0 && ! stage.getBypassRamp().isSmoothing())
            bypassDoneAt = i + 1;
    }

    EXPECT_EQ (mixDoneAt, 2400);
    EXPECT_EQ (bypassDoneAt, 960);
}

// The cut stage's own filter, which it can see the state of, computes exactly what the framework's
// filter does: same types, corners moving, silence after sound, both channels.
TEST (OutputStage, CutFilterMatchesTheFrameworkFilterBitForBit)
{
    using FrameworkFilter = juce::dsp::StateVariableTPTFilter<float>;

    for (const auto rate : { 44100.0, 96000.0 })
    {
        for (const auto highpass : { false, true })
        {
            SCOPED_TRACE (std::to_string (rate) + (highpass ? " high-pass" : " low-pass"));
            FenzoCutFilter ours;
            FrameworkFilter theirs;
            ours.setType (highpass ? FenzoCutFilter::Type::highpass : FenzoCutFilter::Type::lowpass);
            theirs.setType (highpass ? juce::dsp::StateVariableTPTFilterType::highpass : juce::dsp::StateVariableTPTFilterType::lowpass);
            ours.setSampleRate (rate);
            theirs.prepare ({ rate, 512, 2 });
            juce::Random random (11);
            auto mismatches = 0;

            for (int i = 0; i < 96000; ++i)
            {
                // Every 4000 samples both filters get the same new corner, 20·1000^u Hz between 20
                // Hz and 20 kHz, so mid-stream coefficient changes are compared too.
                if (i % 4000 == 0)
                {
                    const auto corner = 20.0f * std::pow (1000.0f, random.nextFloat());
                    ours.setCutoffFrequency (corner);
                    theirs.setCutoffFrequency (corner);
                }

                for (int channel = 0; channel < 2; ++channel)
                {
                    // From sample 30000 the input alternates +0 and -0, so the decaying state and
                    // the handling of signed zeros are compared in silence. Each channel draws its
                    // own random sample, fed identically to both filters.
                    const auto input = i < 30000 ? random.nextFloat() - 0.5f : (i % 2 == 0 ? 0.0f : -0.0f);
                    const auto a = ours.processSample (channel, input);
                    const auto b = theirs.processSample (channel, input);
                    mismatches += std::bit_cast<std::uint32_t> (a) != std::bit_cast<std::uint32_t> (b) ? 1 : 0;
                }
            }

            EXPECT_EQ (mismatches, 0);
        }
    }
}

// Pieces write exactly what frame after frame writes, whether the stage rests on silence (the
// short way) or not: silence with signed zeros, sound dying away, glides, jumps, bypass, mono.
TEST (OutputStage, PiecesMatchFrameByFrameBitForBit)
{
    // frames is the step length, and sound picks noise or signed zeros for the wet input.
    // changeTargets applies later at the start of the step, with jump passed on to setTargets.
    struct Step { int frames; bool sound; bool changeTargets; bool jump; };
    struct Case { const char* name; bool stereo; FenzoOutputStage::Targets start, later; std::vector<Step> steps; };

    const std::vector<Case> cases {
        { "silence, cuts on", true, { 0.5f, 0.3f, 0.4f, 0.0f }, {}, { { 48000, false, false, false } } },
        { "silence, cuts off", true, { 1.0f, 0.0f, 1.0f, 0.0f }, {}, { { 9000, false, false, false } } },
        { "sound dies away", true, { 0.7f, 0.2f, 0.6f, 0.0f }, {}, { { 3000, true, false, false }, { 96000, false, false, false } } },
        { "glides in silence", true, { 0.7f, 0.2f, 0.6f, 0.0f }, { 0.2f, 0.0f, 1.0f, 0.5f },
          { { 4000, false, false, false }, { 6000, false, true, false }, { 4000, false, false, false } } },
        { "jump in silence", true, { 0.7f, 0.0f, 1.0f, 0.0f }, { 0.3f, 0.6f, 0.3f, 0.0f },
          { { 4000, false, false, false }, { 4000, false, true, true }, { 2000, true, false, false }, { 48000, false, false, false } } },
        { "bypassed", true, { 0.5f, 0.3f, 0.4f, 1.0f }, {}, { { 2000, true, false, false }, { 8000, false, false, false } } },
        { "mono", false, { 0.6f, 0.4f, 0.5f, 0.0f }, {}, { { 2000, true, false, false }, { 48000, false, false, false } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FenzoOutputStage byFrame, byPiece;
        // Both stages get the same targets and inputs. Only byPiece is fed in pieces, whose sizes
        // cycle through 1, 7, 64, 512 and 333 and are cut short at the end of each step.
        byFrame.prepare (48000.0, 512, c.start);
        byPiece.prepare (48000.0, 512, c.start);
        juce::Random random (5);
        const std::array<int, 5> pieceSizes { 1, 7, 64, 512, 333 };
        size_t nextSize = 0;
        auto mismatches = 0;

        for (const auto& step : c.steps)
        {
            if (step.changeTargets)
            {
                byFrame.setTargets (c.later, step.jump);
                byPiece.setTargets (c.later, step.jump);
            }

            for (int done = 0; done < step.frames;)
            {
                const auto n = std::min (pieceSizes[nextSize++ % pieceSizes.size()], step.frames - done);
                std::vector<float> wetL ((size_t) n), wetR ((size_t) n), dryL ((size_t) n), dryR ((size_t) n);

                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    // In silence the wet channels hold zeros of opposite signs. The dry input gets
                    // a signed zero every 5th (left) or 7th (right) sample, so zero handling is
                    // exercised on both paths.
                    const auto signedZero = (i % 3 == 0) ? -0.0f : 0.0f;
                    wetL[i] = step.sound ? random.nextFloat() - 0.5f : signedZero;
                    wetR[i] = step.sound ? random.nextFloat() - 0.5f : -signedZero;
                    dryL[i] = i % 5 == 0 ? signedZero : random.nextFloat() - 0.5f;
                    dryR[i] = i % 7 == 0 ? -signedZero : random.nextFloat() - 0.5f;
                }

                auto pieceL = wetL, pieceR = wetR;
                // processPiece writes its output in place over copies of the wet buffers, and a
                // null right pointer means mono. The frame path gets the same inputs with stereo
                // set to false.
                byPiece.processPiece (pieceL.data(), c.stereo ? pieceR.data() : nullptr, dryL.data(), dryR.data(), n);

                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    float left = 0.0f, right = 0.0f;
                    byFrame.processFrame (wetL[i], wetR[i], dryL[i], dryR[i], c.stereo, left, right);
                    mismatches += std::bit_cast<std::uint32_t> (left) != std::bit_cast<std::uint32_t> (pieceL[i]) ? 1 : 0;

                    if (c.stereo)
                        mismatches += std::bit_cast<std::uint32_t> (right) != std::bit_cast<std::uint32_t> (pieceR[i]) ? 1 : 0;
                }

                done += n;
            }
        }

        EXPECT_EQ (mismatches, 0);
    }
}

TEST (ProcessorFrame, MetersFallToOneOverEIn350Milliseconds)
{
    constexpr auto rate = 48000.0;
    ProcessorRig rig;
    rig.setParameter ("RFENZO_BYPASS", 1.0f);
    // Bypass is set before prepare, so the meters see the input unchanged: +1 and -1 at full scale
    // must both read 1.0.
    rig->prepareToPlay (rate, 480);

    StereoSignal fullScale (480);
    std::fill (fullScale.left.begin(), fullScale.left.end(), 1.0f);
    std::fill (fullScale.right.begin(), fullScale.right.end(), -1.0f);
    rig.process (fullScale, 480);
    EXPECT_FLOAT_EQ (rig->getOutputLevel (0), 1.0f);
    EXPECT_FLOAT_EQ (rig->getOutputLevel (1), 1.0f);

    // 16800 samples of silence is 0.35 s. The level must then be e^-1 ≈ 0.368, a decay time
    // constant of 350 ms.
    rig.processSilence (static_cast<std::size_t> (0.35 * rate), 480);
    EXPECT_NEAR (rig->getOutputLevel (0), std::exp (-1.0f), 1.0e-3f);
    EXPECT_NEAR (rig->getOutputLevel (1), std::exp (-1.0f), 1.0e-3f);
}

TEST (ProcessorFrame, OneOutputChannelShowsOnBothMeters)
{
    ProcessorRig rig;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (rig->setBusesLayout (mono));
    rig.setParameter ("RFENZO_BYPASS", 1.0f);
    rig->prepareToPlay (48000.0, 256);

    // A single sample of -0.5 on the only channel must read 0.5 on meter 1 as well as meter 0.
    juce::AudioBuffer<float> buffer (1, 256);
    buffer.clear();
    buffer.setSample (0, 10, -0.5f);
    rig.processBuffer (buffer);

    EXPECT_FLOAT_EQ (rig->getOutputLevel (0), 0.5f);
    EXPECT_FLOAT_EQ (rig->getOutputLevel (1), 0.5f);
}

TEST (ProcessorFrame, MonoAndStereoLayoutsAreAcceptedAndMixedOnesRefused)
{
    ProcessorRig rig;
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (rig->checkBusesLayoutSupported (layout (mono, mono)));
    EXPECT_TRUE (rig->checkBusesLayoutSupported (layout (stereo, stereo)));
    EXPECT_FALSE (rig->checkBusesLayoutSupported (layout (stereo, mono)));
    EXPECT_FALSE (rig->checkBusesLayoutSupported (layout (mono, stereo)));
    EXPECT_FALSE (rig->checkBusesLayoutSupported (layout (juce::AudioChannelSet::quadraphonic(),
                                                          juce::AudioChannelSet::quadraphonic())));
    // Besides the layouts, the processor reports a 60 s tail and names its buses Input and Output.
    EXPECT_EQ (rig->getTailLengthSeconds(), 60.0);
    EXPECT_EQ (rig->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (rig->getBus (false, 0)->getName(), "Output");
}
