/*
 * Tests VelvetLateField, the late stage that renders stereo output from lateBranchCount looped
 * branches. Each branch has low, mid and high loop gains and weights for its pulses. prepare
 * accepts a rate and configure a profile. Setters for scale, decay, tone and density then change
 * loop periods, gains and pulse weights, some through ramps that only rendering advances. Output
 * comes from processSample or processBlock. The tests hold the two paths against each other:
 * bit-identical while gain ramps or scale glides run, and close otherwise. Rate and crossover
 * limits and non-finite input are checked as well.
 */
#include "engine/VelvetLateField.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <tuple>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr std::array allSpaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                                 FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber };

// Allocated on the heap and checked with EXPECT_TRUE, because ASSERT_TRUE cannot be used in a
// helper that returns a value.
std::unique_ptr<VelvetLateField> configuredLateField (const ResponseProfileDefinition& profile, double rate = 48000.0)
{
    auto field = std::make_unique<VelvetLateField>();
    EXPECT_TRUE (field->prepare (rate));
    EXPECT_TRUE (field->configure (profile));
    return field;
}

struct Stereo
{
    std::vector<float> left, right;
};

/** Renders through processBlock in blocks of blockSize, or through processSample when it is 0. */
Stereo renderLateField (VelvetLateField& field, const std::vector<float>& input, std::size_t blockSize)
{
    // Block size 0 selects the per-sample path, which feeds the input to both channels; the block
    // path passes a null right input instead. All rendering runs inside rendersRealtimeSafe, whose
    // result must be true.
    Stereo out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        if (blockSize == 0)
        {
            for (std::size_t n = 0; n < input.size(); ++n)
                std::tie (out.left[n], out.right[n]) = field.processSample (input[n], input[n]);
            return;
        }

        // The last block is cut to what remains, so lengths that are not a multiple of the block
        // size are covered.
        for (std::size_t start = 0; start < input.size(); start += blockSize)
            field.processBlock (input.data() + start, nullptr, out.left.data() + start, out.right.data() + start,
                                std::min (blockSize, input.size() - start));
    }));
    return out;
}

// Relative RMS error of a against b. A silent b reads as 1.0, a full mismatch, instead of dividing
// by zero.
double relativeDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double difference = 0.0, energy = 0.0;

    for (std::size_t n = 0; n < a.size(); ++n)
    {
        difference += std::pow (static_cast<double> (a[n]) - b[n], 2.0);
        energy += static_cast<double> (b[n]) * b[n];
    }

    return energy > 0.0 ? std::sqrt (difference / energy) : 1.0;
}
} // namespace

TEST (VelvetLateField, LoopPeriodsFollowTheScale)
{
    // Branch 0's period of 5428.32 samples is 113.09 ms at 48 kHz, and branch index 4 reads 0.
    // Doubling the scale starts a 960-sample gain ramp and a 4800-sample delay glide. After 4799
    // samples only the glide still runs, and one more sample ends it at exactly twice the period.
    auto field = configuredLateField (getCathedralProfile());
    EXPECT_NEAR (field->getPeriodSamples (0), 5428.32, 1.0e-3);
    EXPECT_EQ (field->getPeriodSamples (4), 0.0);

    // The delays glide for 100 ms; the loop gains reach their new values after 20 ms.
    field->setScaleMultiplier (2.0f);
    EXPECT_EQ (field->getLoopGainSamplesLeft(), 960u);
    renderLateField (*field, std::vector<float> (4799, 0.0f), 512);
    EXPECT_TRUE (field->isScaleRamping());
    EXPECT_FALSE (field->isLoopGainRamping());
    renderLateField (*field, std::vector<float> (1, 0.0f), 512);
    EXPECT_FALSE (field->isScaleRamping());
    EXPECT_NEAR (field->getPeriodSamples (0), 10856.64, 1.0e-3);
}

TEST (VelvetLateField, LoopGainsGiveTheBranchDecayPerBand)
{
    auto field = configuredLateField (getCathedralProfile());
    const auto gains = field->getLoopGains (0);

    // Loop length 113.09 ms * 1.32 = 0.149279 s in every band.
    EXPECT_NEAR (gains.low, 0.83660f, 1.0e-4f);
    EXPECT_NEAR (gains.mid, std::pow (10.0, -3.0 * 0.149279 / 4.8) * std::pow (10.0, 0.149279 * -0.2 / 20.0), 1.0e-5);
    EXPECT_NEAR (gains.mid, 0.80391f, 1.0e-4f);
    EXPECT_NEAR (gains.high, 0.68231f, 1.0e-4f);
    EXPECT_EQ (field->getLoopGains (4).mid, 0.0f);

    // Tone shortens the low band's decay and lengthens the high band's; decay scales all three.
    field->setTone (1.0f);
    const auto bright = field->getLoopGains (0);
    EXPECT_LT (bright.low, gains.low);
    EXPECT_FLOAT_EQ (bright.mid, gains.mid);
    EXPECT_GT (bright.high, gains.high);

    field->setTone (0.5f);
    field->setDecaySeconds (9.6f);
    const auto longer = field->getLoopGains (0);
    // With the extra loss term divided out, the log of the mid gain is proportional to 1/decay, so
    // doubling the decay from 4.8 s to 9.6 s halves it.
    EXPECT_NEAR (std::log (longer.mid / std::pow (10.0f, 0.149279f * -0.2f / 20.0f)),
                 0.5f * std::log (gains.mid / std::pow (10.0f, 0.149279f * -0.2f / 20.0f)), 1.0e-5f);
}

TEST (VelvetLateField, LoopGainsStayBelowUnityAtTheLongestDecayOfEveryProfile)
{
    // Worst case for each profile: tone 1 lengthens the high band, scale 0.25 quarters the loops
    // (a shorter loop brings each gain nearer 1 at a fixed decay), and a huge decay is clamped to
    // decayMaxSeconds. Every band gain must still be above 0 and at most 0.99995.
    for (const auto space : allSpaces)
    {
        const auto& profile = getResponseProfile (space);
        auto field = configuredLateField (profile);
        field->setTone (1.0f);
        field->setScaleMultiplier (0.25f);
        field->setDecaySeconds (1.0e6f);
        EXPECT_FLOAT_EQ (field->getDecaySeconds(), profile.decayMaxSeconds);

        for (std::size_t branch = 0; branch < lateBranchCount; ++branch)
        {
            SCOPED_TRACE (testing::Message() << "space " << static_cast<int> (space) << ", branch " << branch);
            const auto g = field->getLoopGains (branch);

            for (const auto gain : { g.low, g.mid, g.high })
            {
                EXPECT_GT (gain, 0.0f);
                EXPECT_LE (gain, 0.99995f);
            }
        }
    }
}

// A decay change ramps the gains over 4800 samples at 48 kHz. The 4608 samples are nine 512-sample
// blocks, leaving 192 samples of ramp. A further 192 samples end it, and both twins land on
// identical mid gains.
TEST (VelvetLateField, DecayChangesRampTheLoopGainsOverAHundredMilliseconds)
{
    auto blockField = configuredLateField (getCathedralProfile());
    auto sampleField = configuredLateField (getCathedralProfile());

    for (auto* field : { blockField.get(), sampleField.get() })
        field->setDecaySeconds (2.0f);

    EXPECT_EQ (blockField->getLoopGainSamplesLeft(), 4800u);

    // While the ramp runs, blocks render sample by sample: both twins stay bit-identical.
    const auto input = test::smoothNoise (4608, 31, 0.5f);
    const auto block = renderLateField (*blockField, input, 512);
    const auto sample = renderLateField (*sampleField, input, 0);
    EXPECT_EQ (block.left, sample.left);
    EXPECT_EQ (blockField->getLoopGainSamplesLeft(), 192u);

    renderLateField (*blockField, std::vector<float> (192, 0.0f), 512);
    EXPECT_FALSE (blockField->isLoopGainRamping());

    for (std::size_t branch = 0; branch < lateBranchCount; ++branch)
        EXPECT_EQ (blockField->getLoopGains (branch).mid, sampleField->getLoopGains (branch).mid);
}

// Outside ramps the block path may interpolate taps differently, so one second of output must
// differ from the per-sample rendering yet stay within 2% relative RMS on both channels.
TEST (VelvetLateField, BlockAndSampleRenderingAgreeUpToTapInterpolation)
{
    // The cathedral's branches run independently; the concrete stair rotates its feedback.
    for (const auto space : { FenzoResponseSpace::cathedral, FenzoResponseSpace::concreteStair })
    {
        SCOPED_TRACE (static_cast<int> (space));
        auto blockField = configuredLateField (getResponseProfile (space));
        auto sampleField = configuredLateField (getResponseProfile (space));
        const auto input = test::smoothNoise (48000, 17, 0.5f);
        const auto block = renderLateField (*blockField, input, 512);
        const auto sample = renderLateField (*sampleField, input, 0);

        EXPECT_NE (block.left, sample.left);
        EXPECT_LT (relativeDifference (block.left, sample.left), 0.02);
        EXPECT_LT (relativeDifference (block.right, sample.right), 0.02);
    }
}

TEST (VelvetLateField, ScaleAutomationRendersInBlocksExactlyAsSampleBySample)
{
    // A new scale every block, up and down, long enough for the loops to wrap, then the glide's
    // end (at a block's last sample for 300, inside a block for the others): every sample up to
    // that end equals the per-sample rendering. The concrete stair rotates its feedback.
    struct Case
    {
        FenzoResponseSpace space;
        double rate;
        std::size_t blockSize;
    };

    // Block sizes 300, 512 and an odd 517 at 96 kHz put block edges at different points against
    // the glide.
    for (const auto& c : { Case { FenzoResponseSpace::cathedral, 48000.0, 300 }, Case { FenzoResponseSpace::concreteStair, 48000.0, 512 },
                           Case { FenzoResponseSpace::chamber, 96000.0, 517 } })
    {
        SCOPED_TRACE (c.blockSize);
        auto blockField = configuredLateField (getResponseProfile (c.space), c.rate);
        auto sampleField = configuredLateField (getResponseProfile (c.space), c.rate);
        // 1.7 s of input: 81600 samples at 48 kHz and 163200 at 96 kHz.
        const auto length = static_cast<std::size_t> (1.7 * c.rate);
        const auto input = test::smoothNoise (length, 9, 0.5f);
        Stereo block { std::vector<float> (length), std::vector<float> (length) }, sample = block;
        std::size_t glideEnd = 0;

        for (std::size_t start = 0, b = 0; start < length; start += c.blockSize, ++b)
        {
            const auto count = std::min (c.blockSize, length - start);

            // Changes stop before three quarters of the input. That leaves at least 0.425 s for
            // the last glide to finish, which the ASSERT_FALSE after the loop checks.
            if (start + c.blockSize < length * 3 / 4)
            {
                // Multipliers swing between 0.3 and 1.9, so the loops both lengthen and shorten.
                const auto multiplier = 1.1f + 0.8f * std::sin (0.9f * static_cast<float> (b));
                blockField->setScaleMultiplier (multiplier);
                sampleField->setScaleMultiplier (multiplier);
            }

            blockField->processBlock (input.data() + start, nullptr, block.left.data() + start, block.right.data() + start, count);

            for (std::size_t n = start; n < start + count; ++n)
            {
                // Each new multiplier restarts the glide, so glideEnd ends at the sample after the
                // last glide finishes on the per-sample twin.
                const auto wasGliding = sampleField->isScaleRamping();
                std::tie (sample.left[n], sample.right[n]) = sampleField->processSample (input[n], input[n]);

                if (wasGliding && ! sampleField->isScaleRamping())
                    glideEnd = n + 1;
            }
        }

        ASSERT_FALSE (blockField->isScaleRamping());
        // Requiring the end past half the input makes the exact comparison cover the automated
        // stretch; the energy check shows that stretch is not silence.
        ASSERT_GT (glideEnd, length / 2);
        const auto end = static_cast<std::ptrdiff_t> (glideEnd);
        EXPECT_EQ (std::vector<float> (block.left.begin(), block.left.begin() + end), std::vector<float> (sample.left.begin(), sample.left.begin() + end));
        EXPECT_EQ (std::vector<float> (block.right.begin(), block.right.begin() + end), std::vector<float> (sample.right.begin(), sample.right.begin() + end));
        EXPECT_GT (std::inner_product (sample.left.begin(), sample.left.begin() + end, sample.left.begin(), 0.0), 1.0);
    }
}

// At every density the pulse weights keep each branch's weighted energy Σw²g² equal to the
// authored Σg². At 0.6 every weight is 1, at 0 pulses at position 1.0 are muted, and the index one
// past the last pulse reads 0.
TEST (VelvetLateField, DensityFadesHighPositionPulsesAtConstantBranchEnergy)
{
    const auto& profile = getCathedralProfile();
    auto field = configuredLateField (profile);

    for (const auto density : { 0.0f, 0.3f, 0.6f, 0.8f, 1.0f })
    {
        field->setDensity (density);

        for (std::size_t branch = 0; branch < lateBranchCount; ++branch)
        {
            SCOPED_TRACE (testing::Message() << "density " << density << ", branch " << branch);
            const auto& definition = profile.lateBranches[branch];
            double authored = 0.0, weighted = 0.0;

            for (std::size_t i = 0; i < definition.pulseCount; ++i)
            {
                const auto g = static_cast<double> (definition.pulses[i].gain);
                const auto w = static_cast<double> (field->getPulseWeight (branch, i));
                authored += g * g;
                weighted += w * w * g * g;

                // Exact float comparison holds because density was taken from the same 0.6f
                // literal.
                if (density == 0.6f)
                {
                    EXPECT_NEAR (w, 1.0, 1.0e-6);
                }

                if (density == 0.0f && definition.pulses[i].position == 1.0f)
                {
                    EXPECT_EQ (w, 0.0);
                }
            }

            EXPECT_NEAR (weighted, authored, authored * 1.0e-5);
            EXPECT_EQ (field->getPulseWeight (branch, definition.pulseCount), 0.0f);
        }
    }
}

TEST (VelvetLateField, AcceptsTheLongestAllpassAndEndsTheHighBandBelowNyquist)
{
    auto profile = getCathedralProfile();
    profile.branchFilters[0].allpassDelayMilliseconds[3] = 40.0f;   // exactly the 1920-sample line
    VelvetLateField field;
    ASSERT_TRUE (field.prepare (48000.0));
    EXPECT_TRUE (field.configure (profile));

    // An upper crossover beyond the rate's reach is lowered to 0.45 of the rate, not refused.
    const auto renderOf = [] (const ResponseProfileDefinition& definition, double rate)
    {
        VelvetLateField lateField;
        EXPECT_TRUE (lateField.prepare (rate));
        EXPECT_TRUE (lateField.configure (definition));
        std::vector<float> left (4800, 0.0f), right (4800, 0.0f);

        for (std::size_t i = 0; i < left.size(); ++i)
            std::tie (left[i], right[i]) = lateField.processSample (i == 0 ? 1.0f : 0.0f, 0.0f);

        return left;
    };

    // A 30000 Hz upper crossover is lowered to 0.45·48000 = 21600 Hz, so its impulse response must
    // equal that of the profile set to 21600 directly.
    profile = getCathedralProfile();
    profile.lateHighCrossoverHz = 30000.0f;
    auto limited = getCathedralProfile();
    limited.lateHighCrossoverHz = 21600.0f;
    EXPECT_EQ (renderOf (profile, 48000.0), renderOf (limited, 48000.0));

    // Rates of 0, 9200, 192001 and infinity are refused.
    for (const auto rate : { 0.0, 9200.0, 192001.0, std::numeric_limits<double>::infinity() })
        EXPECT_FALSE (field.prepare (rate)) << rate;

    // Just above 9200 Hz every space's late field is configured, the studio room's 5200 Hz lowered to 4140 Hz.
    EXPECT_TRUE (field.prepare (9201.0));
    // At 9201 Hz the cap is 0.45·9201 ≈ 4140 Hz. The studio room's late field must still ring,
    // peaking above 1e-4 after sample 500.
    EXPECT_TRUE (field.configure (getCathedralProfile()));
    EXPECT_TRUE (field.configure (getStudioRoomProfile()));
    EXPECT_GT (test::peakMagnitude (renderOf (getStudioRoomProfile(), 9201.0), 500, 4800), 1.0e-4f);

    // Crossovers that no longer rise once the upper one is lowered are refused.
    profile = getStudioRoomProfile();
    // A lower crossover of 4200 Hz sits above the lowered upper one of about 4140 Hz, so configure
    // refuses the profile.
    profile.lateLowCrossoverHz = 4200.0f;
    EXPECT_FALSE (field.configure (profile));
    // After the refusal, a unit input on both sides must give exactly zero on both outputs.
    EXPECT_EQ (field.processSample (1.0f, 1.0f), std::make_pair (0.0f, 0.0f));
}

// NaN and infinite setter values must be ignored: no ramp starts and branch 2's mid gain stays
// unchanged. With infinite samples at 10 and 5000, all output must stay finite, and output between
// 8000 and 9600 must be non-zero, showing the field keeps rendering after them.
TEST (VelvetLateField, NonFiniteInputsAndSettersLeaveTheFieldFiniteAndUnchanged)
{
    auto field = configuredLateField (getChamberProfile());
    const auto before = field->getLoopGains (2);
    field->setDecaySeconds (std::numeric_limits<float>::quiet_NaN());
    field->setTone (std::numeric_limits<float>::infinity());
    field->setScaleMultiplier (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (field->isLoopGainRamping());
    EXPECT_FALSE (field->isScaleRamping());
    EXPECT_EQ (field->getLoopGains (2).mid, before.mid);

    auto input = test::seededNoise (9600, 41, 0.5f);
    input[10] = std::numeric_limits<float>::infinity();
    input[5000] = -std::numeric_limits<float>::infinity();
    const auto out = renderLateField (*field, input, 512);
    EXPECT_EQ (test::countNonFinite (out.left) + test::countNonFinite (out.right), 0u);
    EXPECT_GT (test::peakMagnitude (out.left, 8000, 9600), 0.0f);
}
