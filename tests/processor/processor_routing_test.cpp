#include "engine/FenzoResponseEngine.h"
#include "engine/ScopedFlushToZero.h"
#include "processor/FenzoPluginSpaces.h"
#include "tests/support/Eventually.h"
#include "tests/processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;
using rfenzo::test::StereoSignal;

namespace
{
constexpr double processorRoutingRate = 48000.0;
constexpr int processorRoutingBlockSize = 480;
constexpr std::size_t changeAt = 48000;          // one second of noise before the change
constexpr std::size_t crossfadeSamples = 24000;  // 0.5 s

/** Noise for the first `noiseLength` samples, silence after. */
StereoSignal noiseThenSilence (std::size_t length, std::size_t noiseLength)
{
    auto signal = test::stereoNoise (length, 21, 0.5f);

    for (auto i = noiseLength; i < length; ++i)
        signal.left[i] = signal.right[i] = 0.0f;

    return signal;
}

/** The renders of the kind changes are compared sample for sample with renders of each space
    alone: bounces, so the host renders them offline. */
void renderOffline (ProcessorRig& rig)
{
    rig->setNonRealtime (true);
}

/** A space at full wet, given noise for a second: what it sounds like left alone. */
StereoSignal ringingOut (FenzoPluginSpace space, std::size_t length)
{
    ProcessorRig rig;
    renderOffline (rig);
    rig->requestSpace (space);
    rig->prepareToPlay (processorRoutingRate, processorRoutingBlockSize);
    auto signal = noiseThenSilence (length, changeAt);
    rig.process (signal, processorRoutingBlockSize);
    return signal;
}

/** The plate alone, given silence for a second and then the noise the changed instance gets. */
StereoSignal plateFromTheChange (std::size_t length)
{
    ProcessorRig rig;
    renderOffline (rig);
    rig->requestSpace (pluginspace::plate);
    rig->prepareToPlay (processorRoutingRate, processorRoutingBlockSize);
    auto signal = test::stereoNoise (length, 21, 0.5f);

    for (std::size_t i = 0; i < changeAt; ++i)
        signal.left[i] = signal.right[i] = 0.0f;

    rig.process (signal, processorRoutingBlockSize);
    return signal;
}

/** A space given noise throughout, switched to the plate after one second. */
StereoSignal changedToPlate (FenzoPluginSpace from, std::size_t length, bool preserveTails, std::size_t tailsOffAt = 0)
{
    ProcessorRig rig;
    renderOffline (rig);
    rig->requestSpace (from);
    rig->preserveTails = preserveTails;
    rig->prepareToPlay (processorRoutingRate, processorRoutingBlockSize);

    auto signal = test::stereoNoise (length, 21, 0.5f);
    rig.process (signal, processorRoutingBlockSize, 0, changeAt);
    rig->requestSpace (pluginspace::plate);

    if (tailsOffAt > changeAt)
    {
        rig.process (signal, processorRoutingBlockSize, changeAt, tailsOffAt);
        rig->preserveTails = false;
        rig.process (signal, processorRoutingBlockSize, tailsOffAt, length);
    }
    else
    {
        rig.process (signal, processorRoutingBlockSize, changeAt, length);
    }

    return signal;
}
} // namespace

//==============================================================================
class AlgorithmicTrim : public testing::TestWithParam<FenzoPluginSpace> {};

TEST_P (AlgorithmicTrim, LevelsTheSpaceByItsTunedTrim)
{
    const auto space = GetParam();
    constexpr std::size_t length = 48000;
    const auto input = test::stereoNoise (length, 5, 0.5f);

    ProcessorRig rig;
    rig->requestSpace (space);
    rig->prepareToPlay (processorRoutingRate, processorRoutingBlockSize);
    auto processed = input;
    rig.process (processed, processorRoutingBlockSize);

    // The same space rendered by a bare engine with the same macros, without any trim.
    FenzoResponseEngine engine;
    ASSERT_TRUE (engine.prepare (processorRoutingRate, processorRoutingBlockSize));
    ASSERT_TRUE (engine.configure (getResponseProfile (static_cast<FenzoResponseSpace> (space))));
    engine.setParameters (rig->readParameters());
    engine.reset();
    auto bare = input;
    {
        const ScopedFlushToZero noDenormals;

        for (std::size_t start = 0; start < length; start += processorRoutingBlockSize)
            engine.processBlock (bare.left.data() + start, bare.right.data() + start, processorRoutingBlockSize);
    }

    const auto measuredDb = 20.0 * std::log10 (test::rms (processed, 0, length) / test::rms (bare, 0, length));
    const float expected[] { 7.0f, -2.0f, 1.1f, -2.4f };
    EXPECT_NEAR (measuredDb, expected[space], 0.05);
}

INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, AlgorithmicTrim, testing::Values (0, 1, 2, 3));

//==============================================================================
TEST (KindChange, ACrossfadeBetweenKindsKeepsEqualPowerOverHalfASecond)
{
    constexpr auto length = changeAt + 2 * crossfadeSamples;
    const auto cathedral = ringingOut (pluginspace::cathedral, length);
    const auto plate = plateFromTheChange (length);
    const auto changed = changedToPlate (pluginspace::cathedral, length, false);

    for (std::size_t i = 0; i < changeAt; ++i)
        ASSERT_EQ (changed.left[i], cathedral.left[i]) << i;

    // From the change on the cathedral gets no input and its share falls as cos (c pi / 2), while the
    // plate gets the input and rises as sin (c pi / 2), c moving linearly over 0.5 s: constant power.
    for (std::size_t i = changeAt; i < length; i += 61)
    {
        const auto c = std::min (1.0f, static_cast<float> (i - changeAt + 1) / static_cast<float> (crossfadeSamples));
        const auto angle = c * std::numbers::pi_v<float> / 2.0f;
        const auto expectedLeft = std::cos (angle) * cathedral.left[i] + std::sin (angle) * plate.left[i];
        const auto expectedRight = std::cos (angle) * cathedral.right[i] + std::sin (angle) * plate.right[i];
        ASSERT_NEAR (changed.left[i], expectedLeft, 1.0e-4f) << i;
        ASSERT_NEAR (changed.right[i], expectedRight, 1.0e-4f) << i;
    }

    EXPECT_GT (test::rms (plate, changeAt, length), 1.0e-3) << "the plate is heard";
}

TEST (KindChange, NaturalChangeLetsTheAlgorithmicTailRingOutUnderTheNewSpace)
{
    constexpr auto length = changeAt + 2 * 48000;
    const auto cathedral = ringingOut (pluginspace::cathedral, length);
    const auto plate = plateFromTheChange (length);
    const auto changed = changedToPlate (pluginspace::cathedral, length, true);

    // The cathedral rings on untouched while the plate fades in over 20 ms (960 samples).
    for (std::size_t i = changeAt; i < length; i += 37)
    {
        const auto fadeIn = std::min (1.0f, static_cast<float> (i - changeAt + 1) / 960.0f);
        ASSERT_NEAR (changed.left[i], cathedral.left[i] + fadeIn * plate.left[i], 1.0e-4f) << i;
        ASSERT_NEAR (changed.right[i], cathedral.right[i] + fadeIn * plate.right[i], 1.0e-4f) << i;
    }

    EXPECT_GT (test::rms (cathedral, length - 4800, length), 1.0e-4) << "still ringing two seconds on";
}

/** The outgoing space: the cathedral leaves for another kind, the abandoned building for another
    captured space, whose change the captured family runs itself. */
class TailsSwitchedOff : public testing::TestWithParam<FenzoPluginSpace> {};

TEST_P (TailsSwitchedOff, EndTheOutgoingTailWithin50Milliseconds)
{
    constexpr auto length = changeAt + 2 * 48000;
    constexpr auto offAt = changeAt + 24000;
    const auto outgoing = ringingOut (GetParam(), length);
    const auto plate = plateFromTheChange (length);
    const auto changed = changedToPlate (GetParam(), length, true, offAt);

    auto tailHeard = 0.0f;

    for (auto i = offAt; i < offAt + 1200; ++i)
        tailHeard = std::max (tailHeard, std::abs (changed.left[i] - plate.left[i]));

    EXPECT_GT (tailHeard, 1.0e-4f) << "the fade takes its 50 ms";

    for (auto i = offAt + 2400; i < length; i += 13)
    {
        ASSERT_NEAR (changed.left[i], plate.left[i], 1.0e-5f) << i;
        ASSERT_NEAR (changed.right[i], plate.right[i], 1.0e-5f) << i;
    }

    EXPECT_GT (test::rms (outgoing, offAt + 2400, length), 1.0e-3) << "the outgoing space alone would still ring";
}

INSTANTIATE_TEST_SUITE_P (KindChange, TailsSwitchedOff, testing::Values (pluginspace::cathedral, pluginspace::abandonedBuilding),
                          [] (const auto& info) { return info.param == pluginspace::cathedral ? "ToAnotherKind" : "WithinTheCapturedFamily"; });

TEST (KindChange, BackToAnAlgorithmicSpaceAfterACapturedOne)
{
    ProcessorRig rig;
    rig->prepareToPlay (processorRoutingRate, processorRoutingBlockSize);
    rig->requestSpace (pluginspace::plate);
    rig.processSilence (crossfadeSamples + 4800, processorRoutingBlockSize);
    ASSERT_FLOAT_EQ (rig->getKindRouter().getCapturedKindGain().getCurrentValue(), 1.0f);

    rig->requestSpace (pluginspace::cathedral + 2);

    // The worker builds the concrete stair on its own thread; once that is heard, the captured share
    // falls away and the new space gets the input. The deadline only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + test::hangLimit;
    auto noise = test::stereoNoise (processorRoutingBlockSize, 9, 0.5f);
    auto settledBlocks = 0;

    while (settledBlocks < 100 && std::chrono::steady_clock::now() < deadline)
    {
        auto block = noise;
        rig.process (block, processorRoutingBlockSize);
        const auto& gain = rig->getKindRouter().getCapturedKindGain();

        if (gain.getCurrentValue() == 0.0f && ! gain.isSmoothing())
            ++settledBlocks;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ASSERT_EQ (settledBlocks, 100);
    auto heard = test::stereoNoise (4800, 10, 0.5f);
    rig.process (heard, processorRoutingBlockSize);
    EXPECT_GT (test::rms (heard, 0, heard.size()), 1.0e-3) << "the new space is heard";
    EXPECT_FLOAT_EQ (rig->getKindRouter().getTrim().getTargetValue(), pluginspace::algorithmicTrimGain (2));
}
