/*
 * Tests InputConditioner, a filter stage whose high-pass and low-pass corners come from base
 * frequencies, moved by tone and distance, then clamped. Every test calls prepare with a rate
 * before configure. Passing true as configure's last argument lands on the new coefficients at
 * once; passing false starts a ramp that each processSample call advances and reset ends. Expected
 * corners are checked against the one-pole formula below, and output is measured with steady
 * sines, a DC step and non-finite samples.
 */
#include "engine/InputConditioner.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr double twoPi = 6.283185307179586;

// Expected one-pole coefficient exp(-2π·hz/rate); for 28 Hz at 48 kHz that is exp(-0.0036652) ≈
// 0.99634. The getters must match it within EXPECT_FLOAT_EQ's four ulps, so the conditioner has to
// use this same mapping.
float coefficientFor (double hz, double rate)
{
    return static_cast<float> (std::exp (-twoPi * hz / rate));
}

/** RMS of the conditioner's settled output for a sine. */
double settledSineGain (InputConditioner& conditioner, double rate, double hz)
{
    const auto total = static_cast<std::size_t> (rate);   // one second; the last half is measured
    double sum = 0.0;

    for (std::size_t n = 0; n < total; ++n)
    {
        const auto y = conditioner.processSample (static_cast<float> (std::sin (twoPi * hz * static_cast<double> (n) / rate)));

        // Only the second half is summed, so the start-up transient of both filters is left out.
        if (n >= total / 2)
            sum += static_cast<double> (y) * y;
    }

    // RMS over the measured samples (total − total/2, which stays right for an odd total) times √2
    // gives peak amplitude, so a sine passed at unity reads 1.0.
    return std::sqrt (sum / static_cast<double> (total - total / 2)) * std::sqrt (2.0);
}
} // namespace

TEST (InputConditioner, CornersFollowToneAndDistanceWithinTheirLimits)
{
    // From the cases: tone 0.5 above its default multiplies the high-pass by 2^0.45 and the
    // low-pass by 2^0.55, and 0.5 below divides by them. Distance above its default lowers only
    // the low-pass, by 2^(-0.55·0.65) for distance 1 against a default of 0.35.
    struct Case
    {
        const char* name;
        double rate;
        float highPassBaseHz, lowPassBaseHz, tone, toneDefault, distance, distanceDefault;
        double highPassHz, lowPassHz;
    };

    // Clamps traced: the high-pass stays within 8..400 Hz. The low-pass stops at 0.45 of the rate,
    // which is 19845 Hz at 44.1 kHz, while 14500·2^0.55 ≈ 21229 Hz stays under 21600 Hz at 48 kHz.
    // It never falls below the larger of 1200 Hz and four times the high-pass (4·390 = 1560 Hz).
    const Case cases[] = {
        { "cathedral defaults", 48000.0, 28.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, 28.0, 14500.0 },
        { "tone 1 brightens both corners", 48000.0, 28.0f, 14500.0f, 1.0f, 0.5f, 0.0f, 0.0f, 28.0 * std::pow (2.0, 0.45), 14500.0 * std::pow (2.0, 0.55) },
        { "tone 1 at 44.1 kHz hits the ceiling", 44100.0, 28.0f, 14500.0f, 1.0f, 0.5f, 0.0f, 0.0f, 28.0 * std::pow (2.0, 0.45), 19845.0 },
        { "far source darkens the low-pass", 48000.0, 28.0f, 14500.0f, 0.5f, 0.5f, 1.0f, 0.35f, 28.0, 14500.0 * std::pow (2.0, -0.55 * 0.65) },
        { "high-pass never above 400 Hz", 44100.0, 1000.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, 400.0, 14500.0 },
        { "high-pass never below 8 Hz", 48000.0, 5.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, 8.0, 14500.0 },
        { "low-pass floor of 1200 Hz", 48000.0, 28.0f, 500.0f, 0.5f, 0.5f, 0.0f, 0.0f, 28.0, 1200.0 },
        { "low-pass floor of four times the high-pass", 48000.0, 390.0f, 500.0f, 0.5f, 0.5f, 0.0f, 0.0f, 390.0, 1560.0 },
        { "tone 0 darkens both corners", 48000.0, 28.0f, 14500.0f, 0.0f, 0.5f, 0.0f, 0.0f, 28.0 * std::pow (2.0, -0.45), 14500.0 * std::pow (2.0, -0.55) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InputConditioner conditioner;
        ASSERT_TRUE (conditioner.prepare (c.rate));
        conditioner.configure (c.highPassBaseHz, c.lowPassBaseHz, c.tone, c.toneDefault, c.distance, c.distanceDefault, true);

        EXPECT_NEAR (conditioner.getHighPassCornerHz(), c.highPassHz, 1.0e-3);
        EXPECT_NEAR (conditioner.getLowPassCornerHz(), c.lowPassHz, 1.0e-2);
        EXPECT_FLOAT_EQ (conditioner.getHighPassCoefficient(), coefficientFor (c.highPassHz, c.rate));
        EXPECT_FLOAT_EQ (conditioner.getLowPassCoefficient(), coefficientFor (c.lowPassHz, c.rate));
        EXPECT_FALSE (conditioner.isRamping());
    }
}

// A 1 kHz sine must pass within 2% of unity and a 3 Hz sine, below the high-pass corner, must drop
// under 0.1. One second of constant 1.0 must then decay to near zero through the high-pass.
TEST (InputConditioner, RemovesDcAndPassesTheMidBand)
{
    InputConditioner conditioner;
    ASSERT_TRUE (conditioner.prepare (48000.0));
    conditioner.configure (28.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, true);

    EXPECT_NEAR (settledSineGain (conditioner, 48000.0, 1000.0), 1.0, 0.02);
    EXPECT_LT (settledSineGain (conditioner, 48000.0, 3.0), 0.1);

    // Starts at 1.0 so the final check fails if the lambda never runs.
    float last = 1.0f;
    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        for (int n = 0; n < 48000; ++n)
            last = conditioner.processSample (1.0f);
    }));
    EXPECT_NEAR (last, 0.0f, 1.0e-3f);
}

// At 48 kHz twenty milliseconds is 960 samples. Configure with false keeps the current
// coefficient, after 959 samples the ramp still runs, and the 960th sample lands exactly on the
// target.
TEST (InputConditioner, CornerChangesRampOverTwentyMillisecondsAndLandOnTheTarget)
{
    InputConditioner conditioner;
    ASSERT_TRUE (conditioner.prepare (48000.0));
    conditioner.configure (28.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, true);
    const auto startLowPass = conditioner.getLowPassCoefficient();

    conditioner.configure (28.0f, 14500.0f, 1.0f, 0.5f, 0.0f, 0.0f, false);
    const auto target = conditioner.getLowPassTarget();
    ASSERT_TRUE (conditioner.isRamping());
    EXPECT_EQ (conditioner.getLowPassCoefficient(), startLowPass);

    for (int n = 0; n < 959; ++n)
        conditioner.processSample (0.1f);

    EXPECT_TRUE (conditioner.isRamping());
    EXPECT_NE (conditioner.getLowPassCoefficient(), target);

    conditioner.processSample (0.1f);
    EXPECT_FALSE (conditioner.isRamping());
    EXPECT_EQ (conditioner.getLowPassCoefficient(), target);

    // A new ramp toward tone 0 starts, and reset must end it with the coefficient already on its
    // target.
    conditioner.configure (28.0f, 14500.0f, 0.0f, 0.5f, 0.0f, 0.0f, false);
    conditioner.reset();
    EXPECT_FALSE (conditioner.isRamping());
    EXPECT_EQ (conditioner.getLowPassCoefficient(), conditioner.getLowPassTarget());
}

// One non-finite sample must return exactly 0 and leave the filters as a fresh conditioner's. From
// then on the disturbed instance, which filtered 1000 noise samples first, matches a fresh one bit
// for bit.
TEST (InputConditioner, NonFiniteInputGivesZeroAndRestartsFromClearedState)
{
    const auto noise = test::seededNoise (2000, 11, 0.8f);

    for (const auto bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (bad);
        InputConditioner disturbed, fresh;

        for (auto* c : { &disturbed, &fresh })
        {
            ASSERT_TRUE (c->prepare (48000.0));
            c->configure (28.0f, 14500.0f, 0.5f, 0.5f, 0.0f, 0.0f, true);
        }

        for (std::size_t n = 0; n < 1000; ++n)
            disturbed.processSample (noise[n]);

        EXPECT_EQ (disturbed.processSample (bad), 0.0f);

        for (std::size_t n = 1000; n < noise.size(); ++n)
            ASSERT_EQ (disturbed.processSample (noise[n]), fresh.processSample (noise[n])) << "sample " << n;
    }
}

TEST (InputConditioner, RefusesRatesThatAreNotFiniteAndPositive)
{
    InputConditioner conditioner;

    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_FALSE (conditioner.prepare (rate)) << rate;

    EXPECT_TRUE (conditioner.prepare (8000.0));
}
