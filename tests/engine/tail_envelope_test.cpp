/*
 * These tests cover FenzoTailEnvelope. After start(rate, seconds, detectSilence), each nextGain
 * call returns 1 while the tail rings, then a gain falling linearly over the fade, then 0 once the
 * envelope is inactive. runTail feeds a signal sample by sample and records in a TailTrace where
 * the gain stopped being full, where it last sounded and whether the tail ended. The cases cover
 * the maximum ring length, silence detection ending the ring early, the normalisation of bad rates
 * and lengths, limitFade shortening a fade, and cancel and restart.
 */
#include "engine/FenzoTailEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>

namespace rfenzo
{
namespace
{

constexpr float loud = 0.5f;
constexpr float quiet = 1.0e-5f;   // below -90 dBFS

/** Where a tail rang, faded and ended, counting samples from 1 like the envelope does. */
struct TailTrace
{
    std::uint64_t lastFullGainSample = 0;   // last sample with gain exactly 1
    std::uint64_t firstFadingSample = 0;    // first sample whose successor carries less than 1
    std::uint64_t lastSoundingSample = 0;   // last sample with gain above 0
    // This is the gain of the last sounding sample, which in a linear fade of L samples is 1/L.
    float lastSoundingGain = 0.0f;
    bool ended = false;
};

// The envelope is stepped until it ends or limit samples have passed, whichever comes first.
TailTrace runTail (FenzoTailEnvelope& envelope, const std::function<float (std::uint64_t)>& signal,
                   std::uint64_t limit)
{
    TailTrace trace;

    for (std::uint64_t n = 1; n <= limit && envelope.isActive(); ++n)
    {
        const auto x = signal (n);
        // Whether the envelope was fading is read before nextGain, so the sample that starts the
        // fade can be told apart from later ones.
        const auto wasFading = envelope.isFading();
        // Both arguments get the sample's magnitude, with opposite signs.
        const auto g = envelope.nextGain (x, -x);

        if (g == 1.0f)
            trace.lastFullGainSample = n;

        // The end case counts too, so that a fade too short to be seen as fading still records its
        // triggering sample.
        if (! wasFading && (envelope.isFading() || ! envelope.isActive()) && trace.firstFadingSample == 0)
            trace.firstFadingSample = n;

        if (g > 0.0f)
        {
            trace.lastSoundingSample = n;
            trace.lastSoundingGain = g;
        }
    }

    trace.ended = ! envelope.isActive();
    return trace;
}

//==============================================================================
TEST (TailEnvelope, NeverStartedIsInactiveAndSilent)
{
    FenzoTailEnvelope envelope;
    EXPECT_FALSE (envelope.isActive());
    EXPECT_EQ (envelope.getGain(), 0.0f);
    EXPECT_EQ (envelope.nextGain (loud, loud), 0.0f);
    EXPECT_EQ (envelope.getElapsedSamples(), 0u);
}

struct RingCase
{
    const char* name;
    double rate;
    double seconds;
    bool detectSilence;
    float level;
    std::uint64_t fadeStart;    // the sample that triggers the fade, still at full gain
    std::uint64_t fadeLength;
};

void PrintTo (const RingCase& c, std::ostream* os)  { *os << c.name; }

class TailRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P (TailRingTest, RingsAtFullGainThenFadesLinearlyToSilence)
{
    const auto& c = GetParam();
    FenzoTailEnvelope envelope;
    envelope.start (c.rate, c.seconds, c.detectSilence);

    // The limit of 100,000,000 samples lies far above the longest tail here (1,440,000 plus 2400),
    // so every case ends within it.
    const auto trace = runTail (envelope, [&] (std::uint64_t) { return c.level; }, 100'000'000);

    ASSERT_TRUE (trace.ended);
    EXPECT_EQ (trace.lastFullGainSample, c.fadeStart);
    EXPECT_EQ (trace.firstFadingSample, c.fadeStart);
    // For example, 576,000 + 2400 - 1 = 578,399: sample fadeStart + k carries (L - k) / L, so the
    // last nonzero gain falls at k = L - 1.
    EXPECT_EQ (trace.lastSoundingSample, c.fadeStart + c.fadeLength - 1);
    EXPECT_NEAR (trace.lastSoundingGain, 1.0f / static_cast<float> (c.fadeLength), 1.0e-4f);
    // Once ended, the envelope stays silent whatever the input.
    EXPECT_EQ (envelope.nextGain (c.level, c.level), 0.0f);
}

// At 48 kHz, 12 s is 576,000 samples, 30 s is 1,440,000, one second of silence is 48,000, 0.5 s is
// 24,000, and the fade is 2400 samples (0.05 s); at 44.1 kHz these are 44,100 and 2205. Quiet
// input ends a tail early only when detection is on.
INSTANTIATE_TEST_SUITE_P (Cases, TailRingTest, ::testing::Values (
    RingCase { "loudTwelveSeconds",     48000.0, 12.0, false, loud,  576'000,    2400 },
    RingCase { "loudThirtySeconds",     48000.0, 30.0, true,  loud,  1'440'000,  2400 },
    RingCase { "quietWithoutDetection", 48000.0, 12.0, false, quiet, 576'000,    2400 },
    RingCase { "silentEndsAfterOneSec", 48000.0, 30.0, true,  0.0f,  48'000,     2400 },
    RingCase { "quietAt44k",            44100.0, 30.0, true,  quiet, 44'100,     2205 },
    RingCase { "shortRingBeatsSilence", 48000.0, 0.5,  true,  0.0f,  24'000,     2400 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (TailEnvelope, OneLoudSampleRestartsTheSilentRun)
{
    FenzoTailEnvelope envelope;
    envelope.start (48000.0, 30.0, true);

    constexpr std::uint64_t blip = 45'000;   // before the one-second mark, so the run must start over
    // Every sample is quiet except the single loud one at blip.
    const auto trace = runTail (envelope, [] (std::uint64_t n) { return n == blip ? loud : quiet; }, 200'000);

    ASSERT_TRUE (trace.ended);
    EXPECT_EQ (trace.firstFadingSample, blip + 12'000);
}

TEST (TailEnvelope, FadeOfOneSampleOrLessEndsOnTheTriggeringSampleAtFullGain)
{
    for (const auto rate : { 10.0, 20.0, 39.0 })   // truncate (rate x 0.05) is 0 or 1
    {
        SCOPED_TRACE (rate);
        FenzoTailEnvelope envelope;
        envelope.start (rate, 0.05, false);

        // The loop gives ringSamples - 1 full-gain samples, so the next call is the one that
        // reaches the maximum.
        const auto ringSamples = envelope.getMaxSamples();
        for (std::uint64_t n = 1; n < ringSamples; ++n)
            EXPECT_EQ (envelope.nextGain (loud, loud), 1.0f);

        EXPECT_EQ (envelope.nextGain (loud, loud), 1.0f);
        EXPECT_FALSE (envelope.isActive());
        EXPECT_EQ (envelope.nextGain (loud, loud), 0.0f);
    }
}

TEST (TailEnvelope, StartNormalisesRateAndLength)
{
    struct Case { double rate, seconds, expectedRate; std::uint64_t expectedMax; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A rate of 0 or below becomes 1, giving 1 sample for 1 s; a NaN or infinite rate becomes
    // 48000. 100 s is capped at 30 s (1,440,000 samples), and NaN seconds gives that same 30 s.
    // Zero or negative seconds leaves only one fade, 2400 samples.
    for (const auto& c : { Case { 0.0,     1.0,   1.0,     1 },
                           Case { -5.0,    1.0,   1.0,     1 },
                           Case { nan,     1.0,   48000.0, 48'000 },
                           Case { inf,     1.0,   48000.0, 48'000 },
                           Case { 48000.0, 100.0, 48000.0, 1'440'000 },
                           Case { 48000.0, nan,   48000.0, 1'440'000 },
                           Case { 48000.0, 0.0,   48000.0, 2'400 },
                           Case { 48000.0, -3.0,  48000.0, 2'400 } })
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " seconds " << c.seconds);
        FenzoTailEnvelope envelope;
        envelope.start (c.rate, c.seconds, true);

        EXPECT_EQ (envelope.getSampleRate(), c.expectedRate);
        EXPECT_EQ (envelope.getMaxSamples(), c.expectedMax);
        EXPECT_TRUE (envelope.isActive());
        EXPECT_EQ (envelope.getGain(), 1.0f);
    }
}

//==============================================================================
/** Runs a tail at 48 kHz for `ringFirst` loud samples, then calls limitFade for each entry of
    `limits` in turn and counts how many samples still sound after the last call. */
std::uint64_t samplesLeftAfterLimits (std::uint64_t ringFirst, std::initializer_list<std::uint64_t> limits,
                                      float* gainAtLimit = nullptr)
{
    FenzoTailEnvelope envelope;
    envelope.start (48000.0, 12.0, false);

    for (std::uint64_t n = 0; n < ringFirst; ++n)
        envelope.nextGain (loud, loud);

    // This optional out-parameter reports the gain just before the limits are applied.
    if (gainAtLimit != nullptr)
        *gainAtLimit = envelope.getGain();

    for (const auto limit : limits)
        envelope.limitFade (limit);

    std::uint64_t sounding = 0;
    // The check that the gain only falls starts from the gain at the moment of the limit.
    float previous = envelope.getGain();

    while (envelope.isActive())
    {
        const auto g = envelope.nextGain (loud, loud);
        EXPECT_LE (g, previous) << "a limited fade only falls";
        previous = g;
        // Only samples with gain above 0 are counted, so the last call, which returns 0 and ends
        // the tail, is not.
        sounding += g > 0.0f ? 1 : 0;
    }

    return sounding;
}

TEST (TailEnvelope, LimitFadeShortensButNeverLengthens)
{
    struct Case { const char* name; std::uint64_t ringFirst; std::initializer_list<std::uint64_t> limits; std::uint64_t sounding; };

    // 576,399 loud samples leave a 12 s tail with 2000 of its 2400 fade samples to go.
    for (const auto& c : { Case { "ringing tail, 20 ms",           1000,    { 960 },       960 },
                           Case { "second, longer limit ignored",  1000,    { 960, 2400 }, 960 },
                           Case { "fade with 2000 left cut",       576'399, { 960 },       960 },
                           Case { "fade with 2000 left kept",      576'399, { 2400 },      2000 },
                           Case { "zero counts as one",            1000,    { 0 },         1 } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (samplesLeftAfterLimits (c.ringFirst, c.limits), c.sounding);
    }
}

TEST (TailEnvelope, LimitedFadeStartsFromThePresentGain)
{
    FenzoTailEnvelope envelope;
    envelope.start (48000.0, 12.0, false);

    for (std::uint64_t n = 0; n < 576'399; ++n)
        envelope.nextGain (loud, loud);

    const auto present = envelope.getGain();
    ASSERT_LT (present, 0.9f);
    envelope.limitFade (960);

    // The limited fade starts from the present gain and falls by present/960 per sample.
    EXPECT_FLOAT_EQ (envelope.nextGain (loud, loud), present);
    EXPECT_NEAR (envelope.nextGain (loud, loud), present * 959.0f / 960.0f, 1.0e-6f);

    envelope.limitFadeSeconds (0.05);   // 2400 samples: longer than what is left, so kept
    // The two calls above used 2 of the 960 limited samples, leaving 958.
    EXPECT_EQ (envelope.getFadeSamplesRemaining(), 958u);
}

TEST (TailEnvelope, CancelAndLimitOnInactive)
{
    FenzoTailEnvelope envelope;
    // A limit on a never-started envelope does not start it.
    envelope.limitFade (10);
    EXPECT_FALSE (envelope.isActive());

    envelope.start (48000.0, 30.0, true);
    envelope.nextGain (loud, loud);
    envelope.cancel();
    EXPECT_FALSE (envelope.isActive());
    EXPECT_EQ (envelope.getGain(), 0.0f);
    EXPECT_EQ (envelope.getFadeSamplesRemaining(), 0u);
    EXPECT_EQ (envelope.nextGain (loud, loud), 0.0f);

    // A cancelled envelope can be started again and rings at full gain at once.
    envelope.start (48000.0, 30.0, true);
    EXPECT_TRUE (envelope.isActive());
    EXPECT_EQ (envelope.nextGain (loud, loud), 1.0f);
}

} // namespace
} // namespace rfenzo
