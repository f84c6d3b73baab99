/*
 * Tests FenzoDelayLine against independent reference computations. It covers ring sizing at
 * preparation, cubic Catmull-Rom reads, precomputed cubic taps, linear block reads, clearing, page
 * mapping, gliding block reads and anchored tap blocks. Most tests push the same input into the
 * line and into a plain history vector, so an expected read comes from indexing by age rather than
 * from the line's ring arithmetic. Block methods run inside rendersRealtimeSafe. The gliding and
 * anchored paths are checked to the bit against per-sample reads.
 */
#include "engine/FenzoDelayLine.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"
#include "tests/support/ShadowMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

using namespace rfenzo;

namespace
{
/** Catmull-Rom in its textbook form, independent of the line's Horner arrangement:
    the value t of the way from x0 to x1. */
double catmullRom (double xm1, double x0, double x1, double x2, double t)
{
    // At t = 0 this gives x0 and at t = 1 it gives x1; xm1 and x2 only shape the curve between
    // them.
    return 0.5 * (2.0 * x0 + (-xm1 + x1) * t + (2.0 * xm1 - 5.0 * x0 + 4.0 * x1 - x2) * t * t
                  + (-xm1 + 3.0 * x0 - 3.0 * x1 + x2) * t * t * t);
}

/** The sample written `age` samples before the newest one (age 0 = newest). */
double aged (const std::vector<float>& history, std::size_t age)
{
    // age must be below the history's size.
    return history[history.size() - 1 - age];
}

/** Expected value `delay` samples behind the newest sample: between ages floor(d) and floor(d) + 1. */
double expectedCubic (const std::vector<float>& history, double delay)
{
    // For delay 7.75, whole is 8 and t is 0.25: a quarter of the way from age 8 towards age 7,
    // with ages 9 and 6 as neighbours. A whole delay gives t = 0 and the sample itself. The delay
    // must be above 1 so that whole - 2 stays a valid age, and the history must hold whole + 2
    // samples.
    const auto whole = static_cast<std::size_t> (std::ceil (delay));
    const auto t = static_cast<double> (whole) - delay;   // 0 at age `whole`, towards age whole - 1
    return catmullRom (aged (history, whole + 1), aged (history, whole), aged (history, whole - 1),
                       aged (history, whole - 2), t);
}
} // namespace

TEST (FenzoDelayLine, PreparationSizesTheRingForTheLargestDelay)
{
    // In the first four cases the ring is four samples longer than the largest delay: 48000 × 1.5
    // s = 72000, plus 4. A zero-millisecond delay still gets five samples.
    struct Case { double rate, milliseconds; std::size_t length; double maximumDelay; };
    const Case cases[] = { { 48000.0, 1500.0, 72004, 72000.0 },
                           { 48000.0, 40.0, 1924, 1920.0 },
                           { 44100.0, 1500.0, 66154, 66150.0 },
                           { 44100.0, 40.0, 1768, 1764.0 },
                           { 9600.0, 0.0, 5, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.milliseconds << " ms");
        FenzoDelayLine line;
        ASSERT_TRUE (line.prepare (c.rate, c.milliseconds));
        EXPECT_EQ (line.getBufferLength(), c.length);
        EXPECT_DOUBLE_EQ (line.getMaximumDelaySamples(), c.maximumDelay);
    }

    // A NaN rate is refused and leaves the line empty, and reading it then yields 0.
    FenzoDelayLine refused;
    EXPECT_FALSE (refused.prepare (std::numeric_limits<double>::quiet_NaN(), 10.0));
    EXPECT_TRUE (refused.isEmpty());
    EXPECT_EQ (refused.readUnchecked (0.0), 0.0f);
}

TEST (FenzoDelayLine, CubicReadsFollowCatmullRomAtEveryDelayAndAcrossTheRingsEnd)
{
    FenzoDelayLine line;
    ASSERT_TRUE (line.prepare (1000.0, 20.0));   // 24 samples: the history below wraps the ring many times

    // 500 writes lap the 24-sample ring about twenty times.
    const auto input = test::seededNoise (500, 7, 1.0f);
    std::vector<float> history;

    for (std::size_t n = 0; n < input.size(); ++n)
    {
        line.write (input[n]);
        history.push_back (input[n]);

        // Waiting for 24 writes ensures the history holds the 22 samples that delay 19.999 needs,
        // ages 18 to 21.
        if (history.size() < 24)
            continue;

        SCOPED_TRACE (testing::Message() << "after " << n + 1 << " writes");
        // Whole delays must return the stored sample exactly, not an approximation.
        EXPECT_EQ (line.readUnchecked (0.0), input[n]);
        EXPECT_EQ (line.readUnchecked (1.0), input[n - 1]);

        // The 2e-6 tolerance covers the line's float arithmetic against this double reference.
        for (const auto delay : { 1.5, 2.5, 7.75, 13.125, 19.999 })
            EXPECT_NEAR (line.readUnchecked (delay), expectedCubic (history, delay), 2.0e-6) << "delay " << delay;
    }
}

TEST (FenzoDelayLine, PrecomputedTapsReadWhatTheCubicReadReads)
{
    FenzoDelayLine line;
    ASSERT_TRUE (line.prepare (1000.0, 20.0));
    const auto input = test::seededNoise (200, 8, 1.0f);

    for (std::size_t n = 0; n < input.size(); ++n)
    {
        line.write (input[n]);

        for (const auto delay : { 0.0, 1.0, 1.5, 2.999, 7.0, 13.25, 19.5, 20.0 })
        {
            // cubicTap depends only on the delay. Its tap must read what a direct read gives, from
            // the first write on and at both ends of the 0 to 20 range.
            const auto tap = FenzoDelayLine::cubicTap (delay);
            ASSERT_NEAR (line.readTap (tap), line.readUnchecked (delay), 1.0e-6f) << "delay " << delay << " after " << n + 1 << " writes";
        }
    }
}

TEST (FenzoDelayLine, CubicReadHalfwayUsesTheFourSurroundingSamples)
{
    FenzoDelayLine line;
    ASSERT_TRUE (line.prepare (48000.0, 1.0));

    for (const auto x : { 3.0f, -1.0f, 4.0f, 1.0f, 5.0f })   // 1 is newest-but-one, 5 the newest
        line.write (x);

    // Halfway between the samples written 3 and 2 samples ago (-1 and 4), shaped by their neighbours 3 and 1.
    EXPECT_NEAR (line.readUnchecked (2.5), catmullRom (3.0, -1.0, 4.0, 1.0, 0.5), 1.0e-6);
}

TEST (FenzoDelayLine, LinearBlockReadMatchesPlainInterpolationWhereverTheBlockSitsInTheRing)
{
    // 1000 Hz and 40 ms give a 40-sample maximum delay and a 44-sample ring.
    constexpr std::size_t ringLength = 40 + 4;

    // Each offset adds one more write, so across all offsets the block starts at every position in
    // the ring.
    for (std::size_t offset = 0; offset < ringLength; ++offset)
    {
        for (const auto& [count, delay] : { std::pair<std::size_t, double> { 4, 0.0 }, { 16, 3.25 }, { 30, 9.5 }, { 43, 0.75 } })
        {
            SCOPED_TRACE (testing::Message() << "offset " << offset << ", count " << count << ", delay " << delay);
            FenzoDelayLine line;
            ASSERT_TRUE (line.prepare (1000.0, 40.0));
            ASSERT_EQ (line.getBufferLength(), ringLength);

            // Using the offset as the seed also varies the input between offsets.
            const auto input = test::seededNoise (offset + 60, static_cast<unsigned> (offset), 1.0f);
            std::vector<float> history;

            for (const auto x : input)
            {
                line.write (x);
                history.push_back (x);
            }

            // Starting from 0.5 shows that the block adds gain times the read to what is there
            // rather than overwriting it.
            std::vector<float> out (count, 0.5f);
            EXPECT_TRUE (test::rendersRealtimeSafe ([&] { line.addLinearReadBlock (out.data(), count, delay, 2.0f); }));

            for (std::size_t i = 0; i < count; ++i)
            {
                // Sample i of the block is (count - 1 - i) samples older than the newest.
                const auto age = static_cast<double> (count - 1 - i) + delay;
                // In the linear reference, older = ceil(age) and t = older - age. Age 0.75 gives
                // older 1 and t 0.25, so the value is 0.75 of age 1 plus 0.25 of age 0.
                const auto older = static_cast<std::size_t> (std::ceil (age));
                const auto t = static_cast<double> (older) - age;
                // At age 0 the newer neighbour would be age -1, so the same sample is used twice
                // and the value is simply the newest sample.
                const auto value = aged (history, older) + t * (aged (history, older - (older > 0 ? 1 : 0)) - aged (history, older));
                EXPECT_NEAR (out[i], 0.5 + 2.0 * value, 1.0e-5) << "sample " << i;
            }
        }
    }
}

TEST (FenzoDelayLine, BlockReadOfTheNewestSamplesReturnsThemAndNonFiniteSamplesAreStoredAsZero)
{
    FenzoDelayLine line;
    ASSERT_TRUE (line.prepare (48000.0, 10.0));

    // Infinity and NaN are written among ordinary samples.
    const float written[] = { 0.5f, std::numeric_limits<float>::infinity(), -0.25f, std::numeric_limits<float>::quiet_NaN() };

    for (const auto x : written)
        line.write (x);

    std::vector<float> out (4, 0.0f);
    line.addLinearReadBlock (out.data(), 4, 0.0, 1.0f);
    // Delay 0 over a block of 4 returns the four writes in order, with the non-finite ones as 0.
    EXPECT_EQ (out, (std::vector<float> { 0.5f, 0.0f, -0.25f, 0.0f }));

    std::vector<float> untouched (4, 0.0f);
    // A zero gain and a null destination must both leave memory untouched without failing.
    line.addLinearReadBlock (untouched.data(), 4, 0.0, 0.0f);
    line.addLinearReadBlock (nullptr, 4, 0.0, 1.0f);
    EXPECT_EQ (untouched, (std::vector<float> (4, 0.0f)));

    line.clear();
    EXPECT_EQ (line.readUnchecked (2.0), 0.0f);
}

TEST (FenzoDelayLine, ClearingEmptiesRingAndMirrorHoweverTheyWereWritten)
{
    struct Case
    {
        const char* name;
        bool inBlocks;
    };

    for (const auto& c : { Case { "sample by sample", false }, Case { "in blocks", true } })
    {
        SCOPED_TRACE (c.name);
        FenzoDelayLine line;
        ASSERT_TRUE (line.prepare (48000.0, 2.0));   // a short ring, so writes lap it and its mirror

        // Twice: a clear must also forget that the line was cleared before.
        for (int round = 0; round < 2; ++round)
        {
            std::vector<float> samples (300, 0.75f);

            if (c.inBlocks)
                line.writeBlock (samples.data(), samples.size());
            else
                for (const auto x : samples)
                    line.write (x);

            // Confirms the line holds data before the clear, so the zero reads below actually
            // prove something.
            ASSERT_NE (line.readUnchecked (3.0), 0.0f);
            line.clear();

            // Every whole delay up to the maximum is read, which covers the whole ring.
            for (double delay = 0.0; delay <= line.getMaximumDelaySamples(); delay += 1.0)
                EXPECT_EQ (line.readUnchecked (delay), 0.0f) << "delay " << delay << ", round " << round;
        }
    }
}

TEST (FenzoDelayLine, APreparedLineHoldsNoMemoryUntilItsPagesAreMappedOrWritten)
{
   #if RFENZO_SHADOW_MEMORY
    GTEST_SKIP() << "a sanitizer's shadow memory faults on every first access";
   #endif
    // Counts minor page faults on this thread while writing 150 blocks of 512 samples. That is
    // 76800 in all, more than the 72004-sample ring, so every page gets written.
    const auto faultsWhileFilling = [] (bool mapFirst)
    {
        FenzoDelayLine line;
        EXPECT_TRUE (line.prepare (48000.0, 1500.0));
        line.clear();   // a line nobody wrote is not filled: that would map every page

        if (mapFirst)
            line.mapPages();

        std::vector<float> block (512, 0.5f);
        rusage before {}, after {};
        getrusage (RUSAGE_THREAD, &before);

        for (int i = 0; i < 150; ++i)
            line.writeBlock (block.data(), block.size());

        getrusage (RUSAGE_THREAD, &after);
        // RUSAGE_THREAD limits the count to this thread, so faults in other threads cannot leak
        // in.
        return after.ru_minflt - before.ru_minflt;
    };

    // Without mapping, the first writes to fresh pages must fault.
    EXPECT_GT (faultsWhileFilling (false), 0);
    EXPECT_EQ (faultsWhileFilling (true), 0);
}

TEST (FenzoDelayLine, GlidingBlockReadsAreTheCubicReadsOfEachSampleToTheBit)
{
    // Delays that move slower than time, about as fast, faster, backwards, and not at all; whole
    // delays; reads near the ring's start (one on its very first sample), across its end and
    // beside the mirror; write positions that wrap inside the block. Each block is read ahead of
    // its writes (as a loop reads) and again once they are written.
    struct Case
    {
        double firstDelay, step;
        std::size_t count, written;
    };

    // reference gets the same writes but is only read one sample at a time, which yields the
    // expected values.
    FenzoDelayLine line, reference;
    ASSERT_TRUE (line.prepare (48000.0, 1500.0));
    ASSERT_TRUE (reference.prepare (48000.0, 1500.0));
    // The ring length lets cases write just short of or just past a full lap.
    const auto ring = line.getBufferLength();

    for (const auto& c : { Case { 9000.3, 0.27, 517, 90000 }, Case { 9000.0, 1.0, 512, 90000 }, Case { 9000.7, 2.3, 300, 90000 },
                           Case { 18000.2, -0.6, 512, 90000 }, Case { 18000.2, -1.9, 256, 90000 }, Case { 5000.5, 0.0, 64, 90000 },
                           Case { 700.0, 0.0, 512, 90000 }, Case { 20000.0, 0.13, 512, ring - 100 }, Case { 600.0, 0.31, 512, 2100 },
                           Case { 1998.5, 0.98, 512, 2000 }, Case { 3001.5, 0.99, 480, ring + 3000 },
                           Case { 71400.1, 0.2, 480, ring + 3000 } })
    {
        SCOPED_TRACE (testing::Message() << "from " << c.firstDelay << " by " << c.step << ", count " << c.count << ", written " << c.written);
        const auto input = test::seededNoise (c.written + c.count, 31, 1.0f);
        // Clearing both lines makes each case start from silence whatever the previous case wrote.
        line.clear();
        reference.clear();

        for (std::size_t n = 0; n < c.written; ++n)
        {
            line.write (input[n]);
            reference.write (input[n]);
        }

        std::vector<double> delays (c.count);
        std::vector<float> expected (c.count), ahead (c.count), after (c.count);

        // The reference reads each sample's delay before writing that sample, as a per-sample loop
        // would; delays are capped at the line's maximum.
        for (std::size_t j = 0; j < c.count; ++j)
        {
            delays[j] = std::min (c.firstDelay + c.step * static_cast<double> (j), line.getMaximumDelaySamples());
            expected[j] = reference.readUnchecked (delays[j]);
            reference.write (input[c.written + j]);
        }

        // The last argument is 0 here, before any of the block's samples is written, and count
        // below, once all are written; both runs must match the reference.
        EXPECT_TRUE (test::rendersRealtimeSafe ([&] { line.readGlidingBlock (delays.data(), ahead.data(), c.count, 0); }));
        line.writeBlock (input.data() + c.written, c.count);
        line.readGlidingBlock (delays.data(), after.data(), c.count, c.count);

        for (std::size_t j = 0; j < c.count; ++j)
        {
            // ASSERT_EQ demands the exact float, with no tolerance.
            ASSERT_EQ (ahead[j], expected[j]) << "sample " << j << " read ahead";
            ASSERT_EQ (after[j], expected[j]) << "sample " << j << " read after";
        }
    }
}

TEST (FenzoDelayLine, AnchoredGlidesFollowTheExactDelayAndNeverStepAgainstTheScale)
{
    // Glides small and as large as the scale allows, both ways, at the longest delays and highest
    // rate the line allows; each scale as the engine's ramp reaches it, sample after sample.
    struct Glide
    {
        float from, to;
        std::uint64_t samples;
    };

    for (const auto samplesPerScale : { 1.25, 52.8, 7123.77, 19574.4, 143999.5 })
    {
        for (const auto& glide : { Glide { 1.0f, 1.02f, 4800 }, Glide { 0.25f, 2.0f, 19200 }, Glide { 2.0f, 0.25f, 19200 } })
        {
            SCOPED_TRACE (testing::Message() << samplesPerScale << " from " << glide.from << " to " << glide.to);
            // One anchor per glide, built from the scale range the glide covers, with a -1 offset
            // and a 288000-sample limit.
            const auto anchor = FenzoDelayLine::GlideAnchor::of (samplesPerScale, -1, 288000.0, glide.from, glide.to);
            // Float sums of the size of the glide, in samples, round to about 2^-24 of it.
            const auto tolerance = 1.0e-4 + 2.5e-7 * samplesPerScale * std::abs (static_cast<double> (glide.to - glide.from));
            // The ramp advances one sample at a time, so the anchor is checked at every scale the
            // engine's ramp would produce.
            dsp::LinearRamp ramp;
            ramp.snapTo (glide.from);
            ramp.rampTo (glide.to, glide.samples);
            // The lambda turns the tap back into a delay in samples from its position and second
            // weight. The two middle weights of a linear tap must sum to exactly 1.
            const auto readAt = [&] (float scale)
            {
                const auto tap = FenzoDelayLine::anchoredTap (anchor, scale, scale - glide.from);
                EXPECT_EQ (tap.weights[1] + tap.weights[2], 1.0f);
                return static_cast<double> (tap.samplesBack) - 3.0 + static_cast<double> (tap.weights[1]);
            };
            float previousScale = glide.from;
            double previousRead = readAt (glide.from);

            while (ramp.isRunning())
            {
                ramp.advance();
                const auto scale = ramp.current;
                const auto read = readAt (scale);
                // The ramp's float steps may overshoot its target a little: past the line's end the read clamps.
                const auto exact = std::min (samplesPerScale * static_cast<double> (scale) - 1.0, 288000.0);
                // The direction checks apply only when this and the previous exact delay are both
                // at least one sample; below that the read is clamped.
                const auto anchored = exact >= 1.0 && samplesPerScale * static_cast<double> (previousScale) - 1.0 >= 1.0;

                if (exact < 1.0)
                    ASSERT_NEAR (read, std::max (exact, 0.0), 1.0e-6) << "at " << scale;
                else
                    ASSERT_NEAR (read, exact, tolerance) << "at " << scale;

                // A rising scale must never move the read to a shorter delay, and a falling scale
                // never to a longer one.
                if (anchored && scale > previousScale)
                    ASSERT_GE (read, previousRead) << "at " << scale;

                if (anchored && scale < previousScale)
                    ASSERT_LE (read, previousRead) << "at " << scale;

                previousScale = scale;
                previousRead = read;
            }
        }
    }
}

TEST (FenzoDelayLine, AnchoredTapBlocksEqualSampleBySampleReadsAtAnyRate)
{
    // Several taps in one call (one of them silent) over delays that move slowly, a few samples
    // over eight samples, nearly a sample a sample, faster than time, both ways, and not at all;
    // a scale that turns inside the block; delays clamped below a sample; blocks whose reads
    // cross the ring's end; reads made before (lag = count) or after each sample's write.
    struct Case
    {
        double samplesPerScale;
        float firstScale, step;
        std::size_t count, written;
        // turns reverses the step halfway through the block.
        bool turns = false;
    };

    FenzoDelayLine line;
    ASSERT_TRUE (line.prepare (48000.0, 1500.0));
    const auto ring = line.getBufferLength();
    // Each tap's samples per scale is a share of the case's value. 9000 × 0.0001 gives 0.9, a
    // delay clamped below a sample, and 9000 × 0.013 gives about 117.
    const std::array<double, 6> tapShares { 1.0, 0.013, 0.55, 1.3, 0.2, 0.0001 };
    // The zero gain makes one tap silent, and the expected sum below skips it.
    const std::array<float, 6> gains { 2.0f, -0.5f, 0.0f, 1.5f, 0.75f, 0.3f };

    for (const auto& c : { Case { 9000.0, 1.0f, 1.0e-5f, 517, 90000 }, Case { 9000.0, 1.3f, -1.0e-5f, 512, 90000 },
                           Case { 9000.0, 1.0f, 3.0e-5f, 512, 90000 }, Case { 9000.0, 1.9f, -4.5e-5f, 512, 90000 },
                           Case { 9000.0, 1.0f, 1.0e-4f, 300, 90000 }, Case { 9000.0, 1.9f, -1.0e-4f, 256, 90000 },
                           Case { 9000.0, 1.0f, 2.3e-4f, 200, 90000 }, Case { 9000.0, 1.9f, -3.3e-4f, 200, 90000 },
                           Case { 9000.0, 0.8f, 0.0f, 64, 90000 }, Case { 9000.0, 1.0f, 2.0e-5f, 512, 90000, true },
                           Case { 30000.0, 1.0f, 2.0e-5f, 512, ring + 100 } })
    {
        // Each case runs twice, with lag equal to count and to count - 1.
        for (const auto lag : { c.count, c.count - 1 })
        {
            SCOPED_TRACE (testing::Message() << "step " << c.step << ", count " << c.count << ", lag " << lag << (c.turns ? ", turning" : ""));
            line.clear();
            const auto input = test::seededNoise (c.written, 23, 1.0f);
            // The first 2048 samples go in as one block and the rest one at a time, so both write
            // paths feed the reads.
            line.writeBlock (input.data(), 2048);

            for (std::size_t n = 2048; n < input.size(); ++n)
                line.write (input[n]);

            std::vector<float> scales (c.count), sinceAnchor (c.count);
            auto scale = c.firstScale;

            for (std::size_t j = 0; j < c.count; ++j)
            {
                // With turns set, the second half steps back, so the scale changes direction
                // inside the block.
                scale += c.turns && j >= c.count / 2 ? -c.step : c.step;
                scales[j] = scale;
                sinceAnchor[j] = scale - c.firstScale;
            }

            std::array<FenzoDelayLine::GlideAnchor, tapShares.size()> anchors;

            // Each anchor spans from firstScale to where the steps would end without a turn,
            // limited to the line's maximum delay.
            for (std::size_t i = 0; i < anchors.size(); ++i)
                anchors[i] = FenzoDelayLine::GlideAnchor::of (c.samplesPerScale * tapShares[i], -1, line.getMaximumDelaySamples(),
                                                              c.firstScale, c.firstScale + c.step * static_cast<float> (c.count));

            // The block descriptor carries the per-sample scales and their offsets from the anchor
            // scale. It also holds the lowest and highest scale and the step range of the offsets.
            const auto [lowest, highest] = std::minmax_element (scales.begin(), scales.end());
            const FenzoDelayLine::GlideBlock block { scales.data(), sinceAnchor.data(), *lowest, *highest,
                                                     dsp::stepRange (sinceAnchor.data(), c.count) };
            // Starting at 0.25 shows the taps are added to existing content.
            std::vector<float> sums (c.count, 0.25f);
            EXPECT_TRUE (test::rendersRealtimeSafe ([&] { line.addAnchoredTapsBlock (anchors.data(), gains.data(), anchors.size(), block,
                                                                                     sums.data(), c.count, lag); }));

            for (std::size_t j = 0; j < c.count; ++j)
            {
                auto expected = 0.25f;

                // The reference sums taps in array order from 0.25, one sample at a time, skipping
                // zero gains. ASSERT_EQ then requires the block path to reach the same float
                // result, with sample j read at lag - j.
                for (std::size_t i = 0; i < anchors.size(); ++i)
                    if (gains[i] != 0.0f)
                        expected += gains[i] * line.readLinearTap (FenzoDelayLine::anchoredTap (anchors[i], scales[j], sinceAnchor[j]), lag - j);

                ASSERT_EQ (sums[j], expected) << "sample " << j;
            }
        }
    }
}
