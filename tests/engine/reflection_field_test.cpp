/*
 * Checks ThreeBandSplitter and SyntheticReflectionField. The tests cover: the three bands summing
 * back to the input, density and width moving gains while keeping energy, echoes leaving after
 * their scaled delay, block and per-sample rendering agreeing while the scale glides, and how bad
 * rates, profiles and input are handled. configuredField prepares a field for a rate and then
 * configures it with a profile, the order configure needs. render drives a field sample by sample
 * or in blocks, always inside the realtime check, and firstNonZero finds an impulse's arrival in
 * the output.
 */
#include "engine/SyntheticReflectionField.h"
#include "engine/ThreeBandSplitter.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

using namespace rfenzo;

namespace
{
// Two zero-filled output channels of equal length.
struct StereoBlock
{
    std::vector<float> left, right;
    explicit StereoBlock (std::size_t n) : left (n), right (n) {}
};

// Prepare must come first, because configure on an unprepared field fails.
std::unique_ptr<SyntheticReflectionField> configuredField (const ResponseProfileDefinition& profile, double rate = 48000.0)
{
    auto field = std::make_unique<SyntheticReflectionField>();
    EXPECT_TRUE (field->prepare (rate));
    EXPECT_TRUE (field->configure (profile));
    return field;
}

float energyOf (const std::array<float, 4>& g)
{
    return g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3];
}

/** Renders in blocks of blockSize through processBlock, or sample by sample when blockSize is 0. */
StereoBlock render (SyntheticReflectionField& field, const std::vector<float>& left, const std::vector<float>* right,
                    std::size_t blockSize)
{
    // The right input may be null. The per-sample path then feeds left to both channels, while the
    // block path passes null through; the mono test checks that the two agree.
    StereoBlock out (left.size());
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        if (blockSize == 0)
        {
            for (std::size_t n = 0; n < left.size(); ++n)
                std::tie (out.left[n], out.right[n]) = field.processSample (left[n], right != nullptr ? (*right)[n] : left[n]);
            return;
        }

        for (std::size_t start = 0; start < left.size(); start += blockSize)
        {
            // The last block takes whatever is left, e.g. 3000 samples in blocks of 700 end with a
            // block of 200.
            const auto count = std::min (blockSize, left.size() - start);
            field.processBlock (left.data() + start, right != nullptr ? right->data() + start : nullptr,
                                out.left.data() + start, out.right.data() + start, count);
        }
    }));
    return out;
}

// Returns the length when every sample is zero.
std::size_t firstNonZero (const std::vector<float>& x)
{
    for (std::size_t n = 0; n < x.size(); ++n)
        if (x[n] != 0.0f)
            return n;

    return x.size();
}
} // namespace

TEST (ThreeBandSplitter, BandsSumToTheInputAndAConstantSettlesInTheLowBand)
{
    ThreeBandSplitter splitter;
    // Crossovers at 260 Hz and 4600 Hz for a 48 kHz rate.
    splitter.setCrossovers (48000.0, 260.0, 4600.0);
    const auto noise = test::seededNoise (1000, 6, 1.0f);

    for (const auto x : noise)
    {
        const auto bands = splitter.process (x);
        // For every noise sample the three bands add back to the input within 1e-6.
        ASSERT_NEAR (bands.low + bands.mid + bands.high, x, 1.0e-6f);
    }

    ThreeBandSplitter::Bands settled;

    // One second of a constant 0.7 settles all of it into the low band.
    for (int n = 0; n < 48000; ++n)
        settled = splitter.process (0.7f);

    EXPECT_NEAR (settled.low, 0.7f, 1.0e-5f);
    EXPECT_NEAR (settled.mid, 0.0f, 1.0e-5f);
    EXPECT_NEAR (settled.high, 0.0f, 1.0e-5f);

    // An infinite input gives bands that sum to zero and clears both filter states.
    const auto cleared = splitter.process (std::numeric_limits<float>::infinity());
    EXPECT_EQ (cleared.low + cleared.mid + cleared.high, 0.0f);
    EXPECT_EQ (splitter.lowState, 0.0f);
    EXPECT_EQ (splitter.highState, 0.0f);
}

TEST (SyntheticReflectionField, TierGainsHoldTheCathedralsEnergyAcrossDensities)
{
    auto field = configuredField (getCathedralProfile());
    // Energies of the three tiers at unity gain.
    EXPECT_NEAR (field->getTierEnergy (ReflectionTier::core), 13.4412f, 1.0e-3f);
    EXPECT_NEAR (field->getTierEnergy (ReflectionTier::secondary), 2.2101f, 1.0e-3f);
    EXPECT_NEAR (field->getTierEnergy (ReflectionTier::tertiary), 0.6669f, 1.0e-3f);

    struct Case { float density, core, secondary, tertiary; };
    // At density 0.6 every tier has unity gain. At density 0 only core sounds, and 1.1018² ×
    // 13.4412 ≈ 16.317 matches the unity total 13.4412 + 2.2101 + 0.6669 = 16.318.
    const Case cases[] = { { 0.0f, 1.1018f, 0.0f, 0.0f },
                           { 0.2f, 1.0919f, 0.3640f, 0.0f },
                           { 0.4f, 1.0576f, 0.7050f, 0.5288f },
                           { 0.6f, 1.0f, 1.0f, 1.0f },
                           { 1.0f, 0.9492f, 1.1866f, 1.2815f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.density);
        field->setDensity (c.density);
        EXPECT_NEAR (field->getTierGain (ReflectionTier::core), c.core, 1.0e-4f);
        EXPECT_NEAR (field->getTierGain (ReflectionTier::secondary), c.secondary, 1.0e-4f);
        EXPECT_NEAR (field->getTierGain (ReflectionTier::tertiary), c.tertiary, 1.0e-4f);
    }

    // A NaN density yields the same tertiary gain as density 1.
    field->setDensity (std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR (field->getTierGain (ReflectionTier::tertiary), 1.2815f, 1.0e-4f);
}

TEST (SyntheticReflectionField, DensityKeepsTheSummedEnergyOfEveryProfile)
{
    for (const auto space : { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                              FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber })
    {
        auto field = configuredField (getResponseProfile (space));
        const auto total = field->getTierEnergy (ReflectionTier::core) + field->getTierEnergy (ReflectionTier::secondary)
                         + field->getTierEnergy (ReflectionTier::tertiary);

        for (const auto density : { 0.0f, 0.15f, 0.3f, 0.5f, 0.75f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "space " << static_cast<int> (space) << ", density " << density);
            field->setDensity (density);
            float energy = 0.0f;

            for (const auto tier : { ReflectionTier::core, ReflectionTier::secondary, ReflectionTier::tertiary })
                energy += field->getTierGain (tier) * field->getTierGain (tier) * field->getTierEnergy (tier);

            // At every density, gain² × energy summed over the tiers must equal the unity-gain
            // total within a relative 1e-5.
            EXPECT_NEAR (energy, total, total * 1.0e-5f);
        }

        // At each profile's default density the tertiary gain is unity.
        field->setDensity (getResponseProfile (space).getMacro (ResponseMacro::density).defaultValue);
        EXPECT_FLOAT_EQ (field->getTierGain (ReflectionTier::tertiary), 1.0f);
    }
}

TEST (SyntheticReflectionField, WidthNarrowsEveryEchoAtConstantEnergy)
{
    const auto& profile = getCathedralProfile();
    auto field = configuredField (profile);

    for (const auto width : { 0.0f, 0.3f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (width);
        field->setWidth (width);

        for (std::size_t i = 0; i < profile.reflectionCount; ++i)
            EXPECT_NEAR (energyOf (field->getWidthMap (i)), energyOf (profile.reflections[i].gains), 1.0e-5f) << "event " << i;
    }

    field->setWidth (1.0f);

    // At full width the map returns the profile's gains unchanged.
    for (std::size_t i = 0; i < profile.reflectionCount; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (field->getWidthMap (i)[k], profile.reflections[i].gains[k], 1.0e-6f);

    field->setWidth (0.0f);
    field->reset();
    const auto left = test::seededNoise (4096, 3, 0.5f);
    const auto right = test::seededNoise (4096, 4, 0.5f);
    // At zero width, two different noise inputs still come out as identical left and right
    // channels.
    const auto out = render (*field, left, &right, 512);
    EXPECT_EQ (out.left, out.right);
}

TEST (SyntheticReflectionField, EchoesLeaveAfterTheirScaledDelay)
{
    // The cathedral's first reflection sits at 2 ms: 96 samples at 48 kHz, 192 at scale 2.
    auto field = configuredField (getCathedralProfile());
    std::vector<float> impulse (2048, 0.0f);
    impulse[0] = 1.0f;

    // The per-sample path and the 512-sample block path must place the first echo on the same
    // sample.
    for (const auto blockSize : { std::size_t { 0 }, std::size_t { 512 } })
    {
        SCOPED_TRACE (blockSize);
        field->reset();
        const auto out = render (*field, impulse, nullptr, blockSize);
        EXPECT_EQ (firstNonZero (out.left), 96u);
    }

    // Setting a scale starts a ramp rather than a jump, and 4800 silent samples finish it at
    // exactly 2.
    field->setScaleMultiplier (2.0f);
    EXPECT_TRUE (field->isScaleRamping());
    const std::vector<float> silence (4800, 0.0f);
    render (*field, silence, nullptr, 512);
    EXPECT_FALSE (field->isScaleRamping());
    EXPECT_EQ (field->getCurrentScale(), 2.0f);

    field->reset();
    const auto out = render (*field, impulse, nullptr, 512);
    EXPECT_EQ (firstNonZero (out.left), 192u);
}

TEST (SyntheticReflectionField, ScaleRampRendersSampleBySampleAndBlocksResumeAfterIt)
{
    auto blockField = configuredField (getCathedralProfile());
    auto sampleField = configuredField (getCathedralProfile());
    const auto input = test::smoothNoise (12000, 21, 0.5f);

    for (auto* field : { blockField.get(), sampleField.get() })
        field->setScaleMultiplier (1.4f);

    // The ramp lasts 4800 samples: the first 4608 of the block render must equal the per-sample one.
    const std::vector<float> head (input.begin(), input.begin() + 4608);
    // 4608 is nine blocks of 512, still short of the ramp's end, so the ramp is running when the
    // block render stops.
    const auto block = render (*blockField, head, nullptr, 512);
    const auto sample = render (*sampleField, head, nullptr, 0);
    EXPECT_EQ (block.left, sample.left);
    EXPECT_EQ (block.right, sample.right);
    EXPECT_TRUE (blockField->isScaleRamping());

    // The remaining 7392 samples finish the ramp in both fields.
    const std::vector<float> tail (input.begin() + 4608, input.end());
    const auto blockTail = render (*blockField, tail, nullptr, 512);
    const auto sampleTail = render (*sampleField, tail, nullptr, 0);
    EXPECT_FALSE (blockField->isScaleRamping());

    // Past the ramp the block path reads linearly, the sample path cubically: close, not equal.
    double difference = 0.0, energy = 0.0;

    // The first 1024 samples of the tail are left out, and the squared difference must stay under
    // a thousandth of the output energy.
    for (std::size_t n = 1024; n < tail.size(); ++n)
    {
        difference += std::pow (blockTail.left[n] - sampleTail.left[n], 2.0);
        energy += std::pow (sampleTail.left[n], 2.0);
    }

    EXPECT_NE (blockTail.left, sampleTail.left);
    EXPECT_LT (difference, 1.0e-3 * energy);
}

TEST (SyntheticReflectionField, ScaleAutomationRendersInBlocksExactlyAsSampleBySample)
{
    // A new scale every block, up and down, long enough for the lines to wrap; odd block sizes
    // leave samples over after the blocks' groups of eight.
    struct Case
    {
        FenzoResponseSpace space;
        double rate;
        std::size_t blockSize;
    };

    for (const auto& c : { Case { FenzoResponseSpace::cathedral, 48000.0, 300 }, Case { FenzoResponseSpace::chamber, 96000.0, 517 } })
    {
        SCOPED_TRACE (c.blockSize);
        auto blockField = configuredField (getResponseProfile (c.space), c.rate);
        auto sampleField = configuredField (getResponseProfile (c.space), c.rate);
        // 1.7 seconds is 81600 samples at 48 kHz and 163200 at 96 kHz; blocks of 300 leave 4
        // samples over a group of eight, and blocks of 517 leave 5.
        const auto length = static_cast<std::size_t> (1.7 * c.rate);
        const auto input = test::smoothNoise (length, 5, 0.5f);
        StereoBlock block (length), sample (length);
        std::size_t glideEnd = 0;

        for (std::size_t start = 0, b = 0; start < length; start += c.blockSize, ++b)
        {
            const auto count = std::min (c.blockSize, length - start);

            // Before each block that ends before three quarters of the length, both fields get the
            // same new multiplier, which lies between 0.3 and 1.9.
            if (start + c.blockSize < length * 3 / 4)
            {
                const auto multiplier = 1.1f + 0.8f * std::sin (0.9f * static_cast<float> (b));
                blockField->setScaleMultiplier (multiplier);
                sampleField->setScaleMultiplier (multiplier);
            }

            // Checked before the block runs, so glideEnd marks the end of the last block that
            // began during a ramp.
            if (blockField->isScaleRamping())
                glideEnd = start + count;

            blockField->processBlock (input.data() + start, nullptr, block.left.data() + start, block.right.data() + start, count);

            for (std::size_t n = start; n < start + count; ++n)
                std::tie (sample.left[n], sample.right[n]) = sampleField->processSample (input[n], input[n]);
        }

        // By the end the last ramp is over, and ramping lasted past half the length, so the exact
        // comparison covers most of the render.
        ASSERT_FALSE (blockField->isScaleRamping());
        ASSERT_GT (glideEnd, length / 2);
        const std::vector<float> blockLeft (block.left.begin(), block.left.begin() + static_cast<std::ptrdiff_t> (glideEnd));
        const std::vector<float> sampleLeft (sample.left.begin(), sample.left.begin() + static_cast<std::ptrdiff_t> (glideEnd));
        const std::vector<float> blockRight (block.right.begin(), block.right.begin() + static_cast<std::ptrdiff_t> (glideEnd));
        const std::vector<float> sampleRight (sample.right.begin(), sample.right.begin() + static_cast<std::ptrdiff_t> (glideEnd));
        EXPECT_EQ (blockLeft, sampleLeft);
        EXPECT_EQ (blockRight, sampleRight);
        // A summed square above 1 shows that the compared output is not silence.
        EXPECT_GT (std::inner_product (blockLeft.begin(), blockLeft.end(), blockLeft.begin(), 0.0), 1.0);
    }
}

TEST (SyntheticReflectionField, MonoInputEqualsIdenticalStereoChannels)
{
    auto mono = configuredField (getChamberProfile());
    auto stereo = configuredField (getChamberProfile());
    const auto input = test::seededNoise (3000, 5, 0.5f);

    // The mono field gets a null right input and the stereo field gets the same buffer twice; both
    // outputs must match bit for bit.
    const auto monoOut = render (*mono, input, nullptr, 700);
    const auto stereoOut = render (*stereo, input, &input, 700);
    EXPECT_EQ (monoOut.left, stereoOut.left);
    EXPECT_EQ (monoOut.right, stereoOut.right);
}

TEST (SyntheticReflectionField, RefusesRatesAndProfilesItCannotRender)
{
    SyntheticReflectionField field;

    // Each of these rates is refused, including NaN; 192000 is accepted below.
    for (const auto rate : { 0.0, 8000.0, 9200.0, 192001.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_FALSE (field.prepare (rate)) << rate;

    EXPECT_FALSE (field.configure (getCathedralProfile())) << "unprepared";
    ASSERT_TRUE (field.prepare (192000.0));

    // An upper crossover beyond 0.45 of the rate is lowered to it; a pair that then no longer rises is refused.
    auto profile = getCathedralProfile();
    profile.lateHighCrossoverHz = 96000.0f;
    // At 192 kHz the bound is 0.45 × 192000 = 86400 Hz, so 96000 is lowered and accepted; a low
    // crossover of 90000 then lies above the lowered high one and is refused.
    EXPECT_TRUE (field.configure (profile));
    profile.lateLowCrossoverHz = 90000.0f;
    EXPECT_FALSE (field.configure (profile));

    profile = getCathedralProfile();
    // A profile at version 2 is refused.
    profile.profileVersion = 2;
    EXPECT_FALSE (field.configure (profile));

    // After a refused configure the field renders nothing, even though an earlier configure
    // succeeded: processSample returns silence.
    EXPECT_EQ (field.processSample (1.0f, 1.0f), std::make_pair (0.0f, 0.0f));
    std::vector<float> input (64, 1.0f), left (64, 7.0f), right (64, 7.0f);
    field.processBlock (input.data(), input.data(), left.data(), right.data(), 64);
    EXPECT_EQ (left, std::vector<float> (64, 7.0f)) << "an unconfigured field leaves the outputs alone";
}

TEST (SyntheticReflectionField, NonFiniteInputCountsAsSilence)
{
    auto field = configuredField (getCathedralProfile());
    auto input = test::seededNoise (4096, 9, 0.5f);
    // One infinite and one NaN sample in the input.
    input[100] = std::numeric_limits<float>::infinity();
    input[2000] = std::numeric_limits<float>::quiet_NaN();
    const auto out = render (*field, input, nullptr, 512);
    // Neither channel may hold a non-finite sample anywhere in the render.
    EXPECT_EQ (test::countNonFinite (out.left) + test::countNonFinite (out.right), 0u);
}
