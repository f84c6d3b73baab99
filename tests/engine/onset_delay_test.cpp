/*
 * Checks FenzoOnsetDelay at 48 kHz: how long a steady delay holds an impulse, which mode and
 * length a target change picks, how a glide and an equal-power crossfade carry the output from the
 * old delay to the new one, how targets set during a crossfade wait, and how reset settles
 * everything. Each test starts from steadyAt, drives processSample one sample at a time through
 * impulseArrival or run, and reads the delay's state through its getters.
 */
#include "engine/FenzoOnsetDelay.h"
#include "tests/engine/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr double rate = 48000.0;

// Prepares, sets the target, then resets. The reset lands the target at once with no transition,
// so the delay starts in steady mode, e.g. 33.4 ms as 1603.2 samples.
FenzoOnsetDelay steadyAt (double milliseconds)
{
    FenzoOnsetDelay onset;
    EXPECT_TRUE (onset.prepare (rate));
    onset.setTargetMilliseconds (milliseconds);
    onset.reset();
    return onset;
}

/** Index of the first non-zero output for a unit impulse at sample 0. */
std::size_t impulseArrival (FenzoOnsetDelay& onset, std::size_t length)
{
    // Feeds a one-sample impulse followed by silence; if nothing comes out within length samples
    // it returns length.
    for (std::size_t n = 0; n < length; ++n)
        if (onset.processSample (n == 0 ? 1.0f : 0.0f) != 0.0f)
            return n;

    return length;
}

void run (FenzoOnsetDelay& onset, std::size_t samples)
{
    for (std::size_t n = 0; n < samples; ++n)
        onset.processSample (0.0f);
}
} // namespace

TEST (FenzoOnsetDelay, SteadyDelayHoldsTheImpulseForExactlyItsLength)
{
    for (const auto milliseconds : { 0.0, 1.0, 33.5, 150.0, 1500.0 })
    {
        SCOPED_TRACE (milliseconds);
        auto onset = steadyAt (milliseconds);
        EXPECT_EQ (onset.getMode(), FenzoOnsetDelay::Mode::steady);
        // Expected samples are rate × ms / 1000 rounded, e.g. 33.5 ms gives 1608 and 1500 ms gives
        // 72000, which still fits inside the 80000-sample window.
        EXPECT_EQ (impulseArrival (onset, 80000), static_cast<std::size_t> (std::round (rate * milliseconds / 1000.0)));
    }

    // 4000 ms would be 192000 samples, but the delay holds at 72000, the same as 1500 ms; a NaN
    // target falls to zero delay.
    auto clamped = steadyAt (4000.0);
    EXPECT_DOUBLE_EQ (clamped.getCurrentDelaySamples(), 72000.0);
    auto nonFinite = steadyAt (std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ (nonFinite.getCurrentDelaySamples(), 0.0);
}

TEST (FenzoOnsetDelay, SmallChangesGlideAndLargeOnesCrossfade)
{
    struct Case { double fromMs, toMs; FenzoOnsetDelay::Mode mode; std::uint64_t length; };
    // In these cases a change of 1 or 2 ms glides over 7200 samples (150 ms), while 6.6 ms up or
    // 20 ms down crossfades over 4800 samples (100 ms).
    const Case cases[] = { { 33.4, 34.4, FenzoOnsetDelay::Mode::glide, 7200 },
                           { 33.4, 35.4, FenzoOnsetDelay::Mode::glide, 7200 },
                           { 33.4, 40.0, FenzoOnsetDelay::Mode::crossfade, 4800 },
                           { 40.0, 20.0, FenzoOnsetDelay::Mode::crossfade, 4800 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fromMs << " -> " << c.toMs << " ms");
        auto onset = steadyAt (c.fromMs);
        onset.setTargetMilliseconds (c.toMs);
        EXPECT_EQ (onset.getMode(), c.mode);
        EXPECT_EQ (onset.getChangeLength(), c.length);

        // After length − 1 samples the mode has not changed and one more sample ends it, so a
        // change lasts exactly getChangeLength samples; those samples are rendered under the
        // realtime check.
        EXPECT_TRUE (test::rendersRealtimeSafe ([&] { run (onset, c.length - 1); }));
        EXPECT_EQ (onset.getMode(), c.mode);

        run (onset, 1);
        EXPECT_EQ (onset.getMode(), FenzoOnsetDelay::Mode::steady);
        EXPECT_DOUBLE_EQ (onset.getCurrentDelaySamples(), rate * c.toMs / 1000.0);
    }
}

TEST (FenzoOnsetDelay, GlideMovesTheDelayLinearly)
{
    auto onset = steadyAt (33.4);
    onset.setTargetMilliseconds (34.4);
    run (onset, 3600);
    // Halfway through the 7200-sample glide the delay sits exactly halfway, at 1627.2 samples, to
    // within 1e-9.
    EXPECT_NEAR (onset.getCurrentDelaySamples(), rate * 33.9 / 1000.0, 1.0e-9);
}

TEST (FenzoOnsetDelay, CrossfadeRunsFromTheOldTapToTheNewOneWithEqualPower)
{
    {
        auto onset = steadyAt (10.0);

        // Filling the line with ones lets both the 480-sample old tap and the 2400-sample new tap
        // read 1.
        for (int n = 0; n < 4800; ++n)
            onset.processSample (1.0f);

        onset.setTargetMilliseconds (50.0);
        std::vector<float> out;

        for (int n = 0; n < 4800; ++n)
            out.push_back (onset.processSample (1.0f));

        // A constant heard through both taps: cos + sin, 1 at the ends and sqrt 2 halfway.
        EXPECT_NEAR (out.front(), 1.0f, 1.0e-6f);
        EXPECT_NEAR (out[2400], std::sqrt (2.0f), 1.0e-3f);
        EXPECT_NEAR (out.back(), 1.0f, 1.0e-6f);
    }

    // A rising input tells the taps apart: the first faded sample is the old tap's, the last the new one's.
    auto onset = steadyAt (10.0);
    std::size_t n = 0;
    const auto input = [] (std::size_t index) { return static_cast<float> (index) * 1.0e-3f; };

    for (; n < 4800; ++n)
        onset.processSample (input (n));

    onset.setTargetMilliseconds (50.0);
    const auto first = onset.processSample (input (n++));
    // The first faded sample is the input 480 samples back, the 10 ms tap alone.
    EXPECT_FLOAT_EQ (first, input (n - 1 - 480));

    for (int k = 1; k < 4799; ++k)
        onset.processSample (input (n++));

    const auto last = onset.processSample (input (n++));
    // The last sample reads 2400 samples back, the 50 ms tap, to within 1e-5.
    EXPECT_NEAR (last, input (n - 1 - 2400), 1.0e-5f);
}

TEST (FenzoOnsetDelay, ChangesDuringACrossfadeWaitAndOnlyTheNewestIsApplied)
{
    auto onset = steadyAt (33.4);
    onset.setTargetMilliseconds (40.0);
    run (onset, 100);

    // The crossfade to 40 ms is still running, so 60 ms is queued and then overwritten by 80 ms;
    // only the newest target waits.
    onset.setTargetMilliseconds (60.0);
    onset.setTargetMilliseconds (80.0);
    EXPECT_TRUE (onset.hasQueuedTarget());
    EXPECT_DOUBLE_EQ (onset.getNewestTargetSamples(), rate * 80.0 / 1000.0);

    // At 100 + 4700 = 4800 samples the first crossfade ends at 1920 samples, and the queued target
    // starts a second crossfade at once, emptying the queue.
    run (onset, 4700);
    EXPECT_EQ (onset.getMode(), FenzoOnsetDelay::Mode::crossfade);
    EXPECT_DOUBLE_EQ (onset.getCurrentDelaySamples(), rate * 40.0 / 1000.0);
    EXPECT_FALSE (onset.hasQueuedTarget());

    run (onset, 4800);
    EXPECT_EQ (onset.getMode(), FenzoOnsetDelay::Mode::steady);
    EXPECT_DOUBLE_EQ (onset.getCurrentDelaySamples(), rate * 80.0 / 1000.0);
}

TEST (FenzoOnsetDelay, ResetJumpsToTheNewestTargetWithNothingInFlight)
{
    auto onset = steadyAt (33.4);
    onset.setTargetMilliseconds (40.0);
    onset.setTargetMilliseconds (70.0);

    for (int n = 0; n < 50; ++n)
        onset.processSample (1.0f);

    // The 40 ms change was in flight and 70 ms was queued; reset drops both and lands on the
    // newest, so an impulse now takes 3360 samples.
    onset.reset();
    EXPECT_EQ (onset.getMode(), FenzoOnsetDelay::Mode::steady);
    EXPECT_FALSE (onset.hasQueuedTarget());
    EXPECT_DOUBLE_EQ (onset.getCurrentDelaySamples(), rate * 70.0 / 1000.0);
    EXPECT_EQ (impulseArrival (onset, 5000), 3360u);
}
