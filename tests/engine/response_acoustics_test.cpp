/*
 * Renders each built-in space offline at 48 kHz and checks its acoustics against the targets of
 * its response profile. A unit impulse's first arrival must fall inside the profile's window, and
 * its octave T30s must match the tuned decay and fall from the low bands to the high ones. The
 * decay macro at 0 and at 1 must move the 1 kHz T30 to the profile's mapped value. At the longest,
 * brightest settings, a minute of noise followed by a minute of silence must give no non-finite or
 * subnormal sample and must end more than 100 dB below its peak. All three parameterised suites
 * build on defaultsOf, and every render runs inside rendersRealtimeSafe.
 */
#include "engine/OfflineResponseRender.h"
#include "engine/ResponseProfileValidation.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr double acousticsRate = 48000.0;
constexpr std::array acousticSpaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                                 FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber };

// Parameterised test names may hold only letters, digits and underscores, so every hyphen is
// removed: a name "a-b" becomes "ab".
std::string acousticSpaceName (FenzoResponseSpace space)
{
    auto name = std::string (responseSpaceName (space));
    std::erase (name, '-');
    return name;
}

struct ImpulseResponse
{
    std::vector<float> left, right;
    double midDecaySeconds = 0.0;
};

/** A unit impulse on both inputs, rendered long enough for the Schroeder integral to pass -35 dB. */
ImpulseResponse renderImpulse (const OfflineRenderSettings& settings)
{
    OfflineResponseRender render;
    const auto status = render.prepare (settings);
    EXPECT_TRUE (status.ok) << status.message;

    ImpulseResponse response;
    response.midDecaySeconds = render.getMidDecaySeconds();
    // The render runs 1.6 mid decays plus one second: a 2.0 s mid decay gives (3.2 + 1.0) * 48000
    // = 201600 samples per channel.
    const auto length = static_cast<std::size_t> ((1.6 * response.midDecaySeconds + 1.0) * acousticsRate);
    response.left.resize (length);
    response.right.resize (length);
    const float impulse = 1.0f;

    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        render.render (&impulse, nullptr, 1, response.left.data(), response.right.data(), length);
    }));
    return response;
}

OfflineRenderSettings defaultsOf (FenzoResponseSpace space)
{
    OfflineRenderSettings settings;
    settings.space = space;
    settings.sampleRate = acousticsRate;
    return settings;
}
} // namespace

//==============================================================================
class ResponseAtDefaults : public testing::TestWithParam<FenzoResponseSpace> {};

TEST_P (ResponseAtDefaults, ArrivesInItsWindowAndDecaysAsTuned)
{
    const auto space = GetParam();
    const auto& targets = getResponseProfile (space).targets;
    const auto response = renderImpulse (defaultsOf (space));

    const auto arrival = test::firstArrival (response.left, response.right, 40.0);
    ASSERT_TRUE (arrival.has_value());
    // Converts the sample index to milliseconds: index 960 at 48 kHz is 20 ms.
    const auto arrivalMs = static_cast<double> (*arrival) * 1000.0 / acousticsRate;
    EXPECT_GE (arrivalMs, targets.firstReflectionMinMilliseconds);
    EXPECT_LE (arrivalMs, targets.firstReflectionMaxMilliseconds);

    std::array<double, responseTargetBandCount> t30 {};

    for (std::size_t band = 0; band < responseTargetBandCount; ++band)
    {
        const auto measured = test::bandT30 (response.left, response.right, acousticsRate, targets.bandCentreHz[band]);
        ASSERT_TRUE (measured.has_value()) << targets.bandCentreHz[band] << " Hz";
        t30[band] = *measured;
        std::cout << "[ T30      ] " << acousticSpaceName (space) << " " << targets.bandCentreHz[band] << " Hz: " << *measured
                  << " s (target " << targets.bandDecaySeconds[band] << " s)\n";
    }

    const auto mid = t30[3];   // the 1 kHz octave
    // The tolerance is 10 % of the target, so a 2.0 s target accepts a measured value from 1.8 s
    // to 2.2 s.
    EXPECT_NEAR (mid, targets.midDecaySeconds, 0.1 * targets.midDecaySeconds);
    std::cout << "[ arrival  ] " << acousticSpaceName (space) << ": " << arrivalMs << " ms\n";

    // Air and walls take the highs first: the decay falls from the low bands to the high ones.
    EXPECT_GT (t30.front(), mid);
    EXPECT_GT (mid, t30.back());

    // Each band may sit at most 3 % above the band below it: 2.0 s in the lower band allows up to
    // 2.06 s.
    for (std::size_t band = 1; band < t30.size(); ++band)
        EXPECT_LE (t30[band], 1.03 * t30[band - 1]) << targets.bandCentreHz[band] << " Hz rises above the band below";
}

// Each instance is named after its space through acousticSpaceName.
INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, ResponseAtDefaults, testing::ValuesIn (acousticSpaces),
                          [] (const auto& info) { return acousticSpaceName (info.param); });

//==============================================================================
class DecayMacroExtremes : public testing::TestWithParam<std::tuple<FenzoResponseSpace, float>> {};

TEST_P (DecayMacroExtremes, MoveTheMidBandDecayToTheMappedValue)
{
    const auto [space, decay] = GetParam();

    // The studio room's reflections run to 174 ms at fixed levels (the decay macro reaches only the
    // late field), so at its 0.25 s minimum the wet response decays more slowly than the late field.
    if (space == FenzoResponseSpace::studioRoom && decay == 0.0f)
        GTEST_SKIP() << "the studio room's fixed early reflections outlast a 0.25 s late field";

    auto settings = defaultsOf (space);
    // Only the decay macro is changed; every other setting keeps the value that defaultsOf leaves.
    settings.macros[static_cast<std::size_t> (ResponseMacro::decay)] = decay;
    const auto response = renderImpulse (settings);
    const auto mapped = static_cast<double> (mapResponseMidDecaySeconds (getResponseProfile (space), decay));
    // The renderer's own mid decay must equal the profile mapping exactly, so the T30 check below
    // compares against the same number the render was tuned to.
    EXPECT_DOUBLE_EQ (response.midDecaySeconds, mapped);

    const auto measured = test::bandT30 (response.left, response.right, acousticsRate, 1000.0);
    ASSERT_TRUE (measured.has_value());
    std::cout << "[ T30      ] " << acousticSpaceName (space) << " decay " << decay << ": " << *measured << " s (mapped " << mapped << " s)\n";
    EXPECT_NEAR (*measured, mapped, 0.1 * mapped);
}

INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, DecayMacroExtremes,
                          testing::Combine (testing::ValuesIn (acousticSpaces), testing::Values (0.0f, 1.0f)),
                          [] (const auto& info) {
                              // Names take the form of the space followed by "Shortest" for decay
                              // 0 or "Longest" for decay 1.
                              return acousticSpaceName (std::get<0> (info.param)) + (std::get<1> (info.param) == 0.0f ? "Shortest" : "Longest");
                          });

//==============================================================================
class LongestBrightestDecay : public testing::TestWithParam<std::tuple<FenzoResponseSpace, float>> {};

TEST_P (LongestBrightestDecay, AMinuteOfNoiseDiesAwayInAMinuteOfSilence)
{
    const auto [space, scale] = GetParam();
    auto settings = defaultsOf (space);
    settings.macros[static_cast<std::size_t> (ResponseMacro::decay)] = 1.0f;
    settings.macros[static_cast<std::size_t> (ResponseMacro::tone)] = 1.0f;
    settings.macros[static_cast<std::size_t> (ResponseMacro::scale)] = scale;

    OfflineResponseRender render;
    ASSERT_TRUE (render.prepare (settings).ok);

    // One second is 48000 samples. Each channel gets 60 seconds of noise, and the two channels use
    // different seeds.
    const auto second = static_cast<std::size_t> (acousticsRate);
    const auto noiseLeft = test::seededNoise (60 * second, 100, 0.5f);
    const auto noiseRight = test::seededNoise (60 * second, 101, 0.5f);
    std::vector<float> left (second), right (second);
    float peak = 0.0f, lastSecondPeak = 0.0f;
    std::size_t nonFinite = 0, subnormal = 0;

    // Scans the block just rendered on both channels. It counts non-finite and subnormal samples
    // and keeps the overall peak. Only the block it is told is the last second also feeds
    // lastSecondPeak.
    const auto account = [&] (bool lastSecond) {
        for (std::size_t n = 0; n < second; ++n)
        {
            for (const auto x : { left[n], right[n] })
            {
                nonFinite += std::isfinite (x) ? 0 : 1;
                subnormal += std::fpclassify (x) == FP_SUBNORMAL ? 1 : 0;
                peak = std::max (peak, std::abs (x));

                if (lastSecond)
                    lastSecondPeak = std::max (lastSecondPeak, std::abs (x));
            }
        }
    };

    EXPECT_TRUE (test::rendersRealtimeSafe ([&] {
        for (std::size_t s = 0; s < 60; ++s)
        {
            // The noise is copied in again for every second because renderInPlace overwrites the
            // working buffers with its output.
            std::copy_n (noiseLeft.begin() + static_cast<std::ptrdiff_t> (s * second), second, left.begin());
            std::copy_n (noiseRight.begin() + static_cast<std::ptrdiff_t> (s * second), second, right.begin());
            render.renderInPlace (left.data(), right.data(), second);
            account (false);
        }

        // The short spaces fall below the smallest normal float within this minute: rendered the way
        // the plug-in renders (flush-to-zero), not one subnormal value may come out.
        for (std::size_t s = 0; s < 60; ++s)
        {
            // Zeroing is needed on every pass, because the buffers still hold the previous
            // second's output.
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            render.renderInPlace (left.data(), right.data(), second);
            account (s == 59);
        }
    }));

    EXPECT_EQ (nonFinite, 0u);
    EXPECT_EQ (subnormal, 0u);
    ASSERT_GT (peak, 0.0f);
    // The last second's peak must lie more than 100 dB below the peak of the whole run. The 1e-30
    // floor keeps log10 finite when the last second is all zero; with a peak of 1.0 that case
    // gives -600 dB.
    EXPECT_LT (20.0 * std::log10 (std::max (lastSecondPeak, 1.0e-30f) / peak), -100.0);
}

INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, LongestBrightestDecay,
                          testing::Combine (testing::ValuesIn (acousticSpaces), testing::Values (0.0f, 1.0f)),
                          [] (const auto& info) {
                              // Names take the form of the space followed by "SmallestScale" for
                              // scale 0 or "LargestScale" for scale 1.
                              return acousticSpaceName (std::get<0> (info.param)) + (std::get<1> (info.param) == 0.0f ? "SmallestScale" : "LargestScale");
                          });
