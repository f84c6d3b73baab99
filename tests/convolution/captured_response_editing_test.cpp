/*
 * Tests the captured-response editing functions: how signature and true-stereo macro parameters
 * resolve to displayed values, and what buildEditedIr and buildEditedIrSet do to a stereo response
 * or a set of four mono routes at 48 kHz. Small helpers turn test signals into stereo buffers and
 * route sets and compare buffers byte for byte. Each test changes a few parameters from their
 * defaults, builds, and checks lengths, particular samples, or how often the build polls its stop
 * callback.
 */
#include "convolution/FenzoCapturedResponseEditing.h"
#include "tests/convolution/ConvolutionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace rfenzo
{
namespace
{
constexpr double rate = 48000.0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

FenzoSignatureParameters signatureDefaults()   { return {}; }
FenzoTrueStereoParameters trueStereoDefaults() { return {}; }

// Sized by the left signal, so the right signal must not be longer than the left.
juce::AudioBuffer<float> stereoResponse (const test::Signal& left, const test::Signal& right)
{
    juce::AudioBuffer<float> buffer (2, (int) left.size());
    buffer.copyFrom (0, 0, left.data(), (int) left.size());
    buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return buffer;
}

FenzoTrueStereoRouteBuffers routesOf (const std::array<test::Signal, 4>& signals)
{
    FenzoTrueStereoRouteBuffers routes;

    for (size_t r = 0; r < 4; ++r)
    {
        routes[r].setSize (1, (int) signals[r].size());
        routes[r].copyFrom (0, 0, signals[r].data(), (int) signals[r].size());
    }

    return routes;
}

// Compares raw bytes, so 0.0f and -0.0f differ while identical NaN patterns match; any difference
// in shape is a mismatch.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

//==============================================================================
struct DisplayCase
{
    const char* name;
    std::function<ResponseDisplayValues()> resolve;
    // Pointer to the one ResponseDisplayValues member the case checks, read through .* in the loop
    // below.
    float ResponseDisplayValues::* field;
    float expected;
};

TEST (CapturedResponseDisplay, MapsMacrosOntoTheAuthoredRanges)
{
    // Each case gets a closure that starts from default parameters, applies its one change and
    // resolves only when called, so no case affects another.
    const auto signature = [] (auto change)
    {
        return [change]
        {
            auto p = signatureDefaults();
            change (p);
            return resolveSignatureDisplay (p);
        };
    };

    const auto plate = [] (auto change)
    {
        return [change]
        {
            auto p = trueStereoDefaults();
            change (p);
            // Resolved with 0 and 1.08 as extra arguments; the plate decay cases read as 1.08
            // scaled by 0.35, 1 and 3 (0.378, 1.08, 3.24 s).
            return resolveTrueStereoDisplay (p, 0.0f, 1.08f);
        };
    };

    using V = ResponseDisplayValues;
    // Relative distance runs 0 ms at 0, the authored 26.4 ms at 0.35 and 120 ms at 1, while
    // absolute 0.5 gives 60 ms; relative decay reaches 7 s, absolute decay stops at 3.02 s. A NaN
    // distance resolves like 0.35, an infinite decay like 0.5, and a NaN plate scale gives
    // multiplier 1.
    const std::vector<DisplayCase> cases {
        { "scale 0",                 signature ([] (auto& p) { p.scale = 0.0f; }),        &V::scaleMultiplier, 0.72f },
        { "scale 1",                 signature ([] (auto& p) { p.scale = 1.0f; }),        &V::scaleMultiplier, 1.4f },
        { "distance 0",              signature ([] (auto& p) { p.distance = 0.0f; }),     &V::onsetMilliseconds, 0.0f },
        { "distance 0.35",           signature ([] (auto& p) { p.distance = 0.35f; }),    &V::onsetMilliseconds, 26.4f },
        { "distance 1",              signature ([] (auto& p) { p.distance = 1.0f; }),     &V::onsetMilliseconds, 120.0f },
        { "decay 0",                 signature ([] (auto& p) { p.decay = 0.0f; }),        &V::midDecaySeconds, 0.65f },
        { "decay 0.5",               signature ([] (auto& p) { p.decay = 0.5f; }),        &V::midDecaySeconds, 3.02f },
        { "decay 1",                 signature ([] (auto& p) { p.decay = 1.0f; }),        &V::midDecaySeconds, 7.0f },
        { "tone 0",                  signature ([] (auto& p) { p.tone = 0.0f; }),         &V::highFrequencyDecayFactor, 0.48f },
        { "tone 1",                  signature ([] (auto& p) { p.tone = 1.0f; }),         &V::highFrequencyDecayFactor, 1.45f },
        { "density above range",     signature ([] (auto& p) { p.density = 1.7f; }),      &V::density, 1.0f },
        { "absolute distance 0.5",   signature ([] (auto& p) { p.authoredRelativeMacros = false; p.distance = 0.5f; }),
                                     &V::onsetMilliseconds, 60.0f },
        { "absolute decay 0",        signature ([] (auto& p) { p.authoredRelativeMacros = false; p.decay = 0.0f; }),
                                     &V::midDecaySeconds, 0.65f },
        { "absolute decay 1",        signature ([] (auto& p) { p.authoredRelativeMacros = false; p.decay = 1.0f; }),
                                     &V::midDecaySeconds, 3.02f },
        { "non-finite distance",     signature ([] (auto& p) { p.distance = notANumber; }), &V::onsetMilliseconds, 26.4f },
        { "non-finite decay",        signature ([] (auto& p) { p.decay = INFINITY; }),    &V::midDecaySeconds, 3.02f },
        { "plate decay 0",           plate ([] (auto& p) { p.decay = 0.0f; }),            &V::midDecaySeconds, 0.378f },
        { "plate decay 0.5",         plate ([] (auto& p) { p.decay = 0.5f; }),            &V::midDecaySeconds, 1.08f },
        { "plate decay 1",           plate ([] (auto& p) { p.decay = 1.0f; }),            &V::midDecaySeconds, 3.24f },
        { "plate onset 1",           plate ([] (auto& p) { p.onset = 1.0f; }),            &V::onsetMilliseconds, 120.0f },
        { "plate absolute decay 0",  plate ([] (auto& p) { p.authoredRelativeMacros = false; p.decay = 0.0f; }),
                                     &V::midDecaySeconds, 0.378f },
        { "plate non-finite scale",  plate ([] (auto& p) { p.timeScale = notANumber; }), &V::scaleMultiplier, 1.0f },
        { "plate pulse activity",    plate ([] (auto& p) { p.pulseActivity = 0.25f; }),   &V::density, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The tolerance grows with values above 1: 120 ms allows 0.012, while 0.378 s allows
        // 0.0001.
        EXPECT_NEAR (c.resolve().*(c.field), c.expected, 1e-4f * std::max (1.0f, c.expected));
    }
}

//==============================================================================
TEST (CapturedResponseEditing, IdentityMacrosCopyTheResponseBitForBit)
{
    const auto response = stereoResponse (test::makeDecayingResponse (9000, rate, 1267, 0.1, 1),
                                          test::makeDecayingResponse (9000, rate, 1267, 0.1, 2));
    const auto routes = routesOf ({ test::makeNoise (5000, 3), test::makeNoise (5000, 4),
                                    test::makeNoise (5000, 5), test::makeNoise (5000, 6) });

    for (const bool relative : { true, false })
    {
        SCOPED_TRACE (relative ? "relative" : "absolute");
        auto signature = signatureDefaults();
        auto trueStereo = trueStereoDefaults();
        // The chained assignment puts both parameter sets in the same mode.
        signature.authoredRelativeMacros = trueStereo.authoredRelativeMacros = relative;

        if (! relative)
        {
            // In absolute mode the identity settings are onset and distance at 0 and decay at 1,
            // which resolves to 3.02 s, the same as relative decay 0.5 in the display table.
            signature.distance = trueStereo.onset = 0.0f;
            signature.decay = trueStereo.decay = 1.0f;
        }

        EXPECT_TRUE (bitIdentical (buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), signature), response));

        auto profile = defaultTrueStereoProfile();
        // Puts the profile's decay centre at the routes' own length, 5000 samples or about 0.104
        // s.
        profile.decayCentreSeconds = 5000.0f / (float) rate;
        const auto edited = buildEditedIrSet (routes, rate, profile, trueStereo);

        for (size_t r = 0; r < 4; ++r)
            EXPECT_TRUE (bitIdentical (edited[r], routes[r])) << "route " << r;
    }
}

TEST (CapturedResponseEditing, MovedOnsetLeavesLeadingSilenceAndLandsTheAuthoredOnsetThere)
{
    // A response whose authored onset (26.4 ms = 1267.2 samples) opens a short plateau.
    auto left = test::makeDecayingResponse (48000, rate, 1267, 0.5, 7);
    // An eight-sample run at 0.5 from the onset: the 1612.8-sample move maps output sample 2880
    // onto source position 1267.2, between two samples that both hold 0.5.
    std::fill (left.begin() + 1267, left.begin() + 1275, 0.5f);
    const auto response = stereoResponse (left, left);

    auto parameters = signatureDefaults();
    // Inverts the relative mapping between 0.35 (26.4 ms) and 1 (120 ms): 0.35 + 0.65 × 33.6 /
    // 93.6 ≈ 0.583, which resolves to 60 ms.
    parameters.distance = (float) (0.35 + 0.65 * (60.0 - 26.4) / (120.0 - 26.4));
    ASSERT_NEAR (resolveSignatureDisplay (parameters).onsetMilliseconds, 60.0f, 1e-3f);

    const auto edited = buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), parameters);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (test::firstNonZero (edited.getReadPointer (c), edited.getNumSamples()), 2880);
        EXPECT_NEAR (edited.getSample (c, 2880), 0.5f, 1e-4f);
    }
}

TEST (CapturedResponseEditing, LongEditsAreCutToTheLongestResult)
{
    const auto response = stereoResponse (test::makeDecayingResponse (48000, rate, 0, 0.5, 8),
                                          test::makeDecayingResponse (48000, rate, 0, 0.5, 9));
    auto profile = abandonedBuildingSignatureProfile();
    profile.maxTailSeconds = 0.75f;
    auto longest = signatureDefaults();
    longest.decay = longest.scale = longest.distance = 1.0f;

    // 0.75 s of maximum tail at 48 kHz is 36000 samples, shorter than the 48000-sample input.
    EXPECT_EQ (buildEditedIr (response, rate, profile, longest).getNumSamples(), 36000);

    auto plateProfile = defaultTrueStereoProfile();
    plateProfile.decayCentreSeconds = 1.0f;
    plateProfile.maxDecaySeconds = 1.25f;
    auto plateLongest = trueStereoDefaults();
    plateLongest.decay = plateLongest.timeScale = plateLongest.onset = 1.0f;
    const auto signal = test::makeDecayingResponse (48000, rate, 0, 0.5, 10);

    // 1.25 s of maximum decay gives 60000 samples for every route.
    for (const auto& route : buildEditedIrSet (routesOf ({ signal, signal, signal, signal }), rate, plateProfile, plateLongest))
        EXPECT_EQ (route.getNumSamples(), 60000);
}

TEST (CapturedResponseEditing, DensityAddsEchoesOnlyAfterTheHeadAndThinningKeepsPeaks)
{
    // Impulses 10 ms after the authored onset (inside the 80 ms head) and 200 ms after it (tail).
    constexpr int onset = 1267;
    // 480 samples is 10 ms and 9600 is 200 ms; the 0.05 sample ten after the tail impulse is the
    // quiet neighbour the thinning check reads.
    constexpr int inHead = onset + 480;
    constexpr int inTail = onset + 9600;
    constexpr int echo = 177;   // 3.7 ms
    test::Signal left (20000, 0.0f);
    left[(size_t) inHead] = 1.0f;
    left[(size_t) inTail] = 1.0f;
    left[(size_t) (inTail + 10)] = 0.05f;
    const auto response = stereoResponse (left, left);

    auto denser = signatureDefaults();
    denser.density = 1.0f;
    const auto dense = buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), denser);
    EXPECT_EQ (dense.getSample (0, inHead + echo), 0.0f) << "no echo inside the head";
    // With the echo amount at 1 every stored sample is divided by 1.1, the impulse included.
    EXPECT_NEAR (dense.getSample (0, inTail + echo), 0.16f / 1.1f / 1.1f, 1e-5f) << "3.7 ms echo in the tail";

    auto sparser = signatureDefaults();
    sparser.density = 0.0f;
    const auto sparse = buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), sparser);
    EXPECT_NEAR (sparse.getSample (0, inTail), 1.0f, 1e-5f) << "a peak keeps its level";
    // Below 0.025, half of the neighbour's 0.05, while the 1.0 peak itself must stay within 1e-5.
    EXPECT_LT (sparse.getSample (0, inTail + 10), 0.5f * 0.05f) << "a sample far below the peak is lowered";
}

TEST (CapturedResponseEditing, TrueStereoRoutesShareOnePulseFollower)
{
    // At the second instant LL is quiet but RR is loud: the shared follower keeps LL as it is.
    constexpr int peak = 12000;
    test::Signal quiet (16000, 0.0f), loud (16000, 0.0f);
    quiet[peak] = loud[peak] = 1.0f;
    quiet[peak + 10] = 0.05f;
    loud[peak + 10] = 0.5f;

    auto profile = defaultTrueStereoProfile();
    profile.decayCentreSeconds = 16000.0f / (float) rate;
    auto sparser = trueStereoDefaults();
    // pulseActivity 0 thins the most, as the display table's density of 0.25 for 0.25 suggests;
    // LL's 0.05 sample must survive because RR holds 0.5 at that instant.
    sparser.pulseActivity = 0.0f;
    const auto edited = buildEditedIrSet (routesOf ({ quiet, test::Signal (16000, 0.0f), test::Signal (16000, 0.0f), loud }),
                                          rate, profile, sparser);

    ASSERT_EQ (edited[0].getNumSamples(), 16000);
    EXPECT_NEAR (edited[0].getSample (0, peak + 10), 0.05f, 1e-6f);
}

TEST (CapturedResponseEditing, UnusableRouteSetsGiveFourEmptyRoutes)
{
    const auto signal = test::makeNoise (4800, 11);
    const auto shorter = test::makeNoise (4700, 12);
    auto stereoRoute = routesOf ({ signal, signal, signal, signal });
    // Resizing with content kept adds a second channel, so route 2 becomes stereo at the same 4800
    // samples.
    stereoRoute[2].setSize (2, 4800, true);

    struct Case { const char* name; FenzoTrueStereoRouteBuffers routes; double rate; };
    // Each case breaks one rule, 4700 samples against 4800, a two-channel route, 7999 Hz, or
    // routes with no samples, and each must give four empty buffers.
    const std::vector<Case> cases {
        { "different lengths", routesOf ({ signal, signal, shorter, signal }), rate },
        { "a stereo route", stereoRoute, rate },
        { "rate below 8000 Hz", routesOf ({ signal, signal, signal, signal }), 7999.0 },
        { "empty routes", FenzoTrueStereoRouteBuffers {}, rate },
    };

    auto changed = trueStereoDefaults();
    changed.decay = 0.9f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto& route : buildEditedIrSet (c.routes, c.rate, defaultTrueStereoProfile(), changed))
            EXPECT_EQ (route.getNumSamples(), 0);
    }
}

TEST (CapturedResponseEditing, ABuildAsksToStopEvery2048SamplesAndStopsAtOnce)
{
    const auto response = stereoResponse (test::makeNoise (30000, 13), test::makeNoise (30000, 14));
    auto changed = signatureDefaults();
    changed.tone = 0.9f;

    int polls = 0;
    const auto full = buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), changed,
                                     [&polls] { ++polls; return false; });
    ASSERT_GT (full.getNumSamples(), 0);
    // The poll count follows the result's length: a 30000-sample result would mean 29999 / 2048 =
    // 14 polls.
    EXPECT_EQ (polls, (full.getNumSamples() - 1) / 2048);

    polls = 0;
    const auto stopped = buildEditedIr (response, rate, abandonedBuildingSignatureProfile(), changed,
                                        [&polls] { return ++polls == 3; });
    EXPECT_EQ (stopped.getNumSamples(), 0);
    EXPECT_EQ (polls, 3);
}

} // namespace
} // namespace rfenzo
