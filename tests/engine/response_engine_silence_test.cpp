// Long silence: the engine stops working once its tail is far below audibility and, when sound
// returns, plays it as an engine with an empty tail would, without a click.

#include "engine/FenzoResponseEngine.h"
#include "engine/ScopedFlushToZero.h"
#include "tests/engine/RealtimeCheck.h"
#include "tests/engine/ResponseAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace rfenzo;

namespace
{
// Turns seconds into sample counts in silence and burst; 0.5 s becomes 24,000 samples.
constexpr double rate = 48000.0;
// The largest slice passed to processBlock, equal to the maximum each engine is prepared for.
constexpr std::size_t block = 512;

struct Stereo
{
    std::vector<float> left, right;
};

// Keeps every call within the prepared maximum; 20 s makes exactly 1,875 full slices, while 0.3 s
// (14,400 samples) ends with a 64-sample slice.
void renderInPlace (FenzoResponseEngine& engine, Stereo& audio)
{
    for (std::size_t start = 0; start < audio.left.size(); start += block)
    {
        const auto count = std::min (block, audio.left.size() - start);
        engine.processBlock (audio.left.data() + start, audio.right.data() + start, count);
    }
}

// Renders a copy, so one input can feed both engines unchanged.
Stereo renderBlocks (FenzoResponseEngine& engine, const Stereo& input)
{
    Stereo out = input;
    renderInPlace (engine, out);
    return out;
}

Stereo silence (double seconds)
{
    const auto length = static_cast<std::size_t> (seconds * rate);
    return { std::vector<float> (length, 0.0f), std::vector<float> (length, 0.0f) };
}

Stereo burst (double seconds, unsigned seed)
{
    const auto length = static_cast<std::size_t> (seconds * rate);
    // Seeding the right channel with seed + 1 gives the two channels different noise.
    return { test::seededNoise (length, seed, 0.5f), test::seededNoise (length, seed + 1, 0.5f) };
}

// Error energy relative to reference energy in dB; the 1e-300 floors keep log10 finite when either
// sum is zero.
double silenceDifferenceDb (const std::vector<float>& rendered, const std::vector<float>& reference)
{
    double difference = 0.0, energy = 0.0;

    for (std::size_t n = 0; n < reference.size(); ++n)
    {
        difference += std::pow (static_cast<double> (rendered[n]) - reference[n], 2.0);
        energy += static_cast<double> (reference[n]) * reference[n];
    }

    return 10.0 * std::log10 (std::max (difference, 1.0e-300) / std::max (energy, 1.0e-300));
}

// A click on waking shows as a jump between neighbouring samples bigger than any in the reference;
// fewer than two samples give 0.
float largestStep (const std::vector<float>& signal)
{
    float largest = 0.0f;

    for (std::size_t n = 1; n < signal.size(); ++n)
        largest = std::max (largest, std::abs (signal[n] - signal[n - 1]));

    return largest;
}
} // namespace

TEST (FenzoResponseEngineSilence, SleepsOnceTheTailIsInaudibleAndWakesAsAnEmptyEngineWould)
{
    // Held for the whole test, so both engines compute under the same floating-point mode.
    const ScopedFlushToZero flushToZero;

    for (const auto space : { FenzoResponseSpace::studioRoom, FenzoResponseSpace::chamber })
    {
        SCOPED_TRACE (static_cast<int> (space));
        // slept hears a burst and a long silence; fresh never hears the first burst and is the
        // empty-tail reference.
        FenzoResponseEngine slept, fresh;

        for (auto* engine : { &slept, &fresh })
        {
            ASSERT_TRUE (engine->prepare (rate, block));
            ASSERT_TRUE (engine->configure (getResponseProfile (space)));
        }

        renderBlocks (slept, burst (0.5, 3));
        const auto tail = renderBlocks (slept, silence (0.3));
        EXPECT_FALSE (slept.isAsleep()) << "a ringing tail is never cut";
        // After 0.3 s of silence the last block must still peak above 1e-3.
        EXPECT_GT (test::peakMagnitude (tail.left, tail.left.size() - block, tail.left.size()), 1.0e-3f);

        auto quiet = silence (20.0);
        // Falling asleep must also pass the real-time guard.
        EXPECT_TRUE (test::rendersRealtimeSafe ([&] { renderInPlace (slept, quiet); }));
        EXPECT_TRUE (slept.isAsleep());
        // The last two blocks are exactly zero, not just quiet.
        EXPECT_EQ (test::peakMagnitude (quiet.left, quiet.left.size() - 2 * block, quiet.left.size()), 0.0f);

        // Time Scale moved while asleep: sound returns with the new scale already in place.
        const auto& scaleRange = getResponseProfile (space).getMacro (ResponseMacro::scale);
        slept.setScale (scaleRange.maximum);
        fresh.setScale (scaleRange.maximum);
        // The reference gets the same scale and is reset, so its state is empty.
        fresh.reset();

        const auto again = burst (1.0, 11);
        const auto woken = renderBlocks (slept, again);
        const auto reference = renderBlocks (fresh, again);
        EXPECT_FALSE (slept.isAsleep());
        // Below -100 dB means the error energy is under a ten-billionth of the reference energy.
        EXPECT_LT (silenceDifferenceDb (woken.left, reference.left), -100.0);
        EXPECT_LT (silenceDifferenceDb (woken.right, reference.right), -100.0);
        // The 1.0001 factor leaves room for rounding only.
        EXPECT_LE (largestStep (woken.left), largestStep (reference.left) * 1.0001f) << "no click on waking";
    }
}

TEST (FenzoResponseEngineSilence, QuietButAudibleInputKeepsTheEngineAwake)
{
    const ScopedFlushToZero flushToZero;
    FenzoResponseEngine engine;
    ASSERT_TRUE (engine.prepare (rate, block));
    ASSERT_TRUE (engine.configure (getStudioRoomProfile()));

    // About -110 dBFS of noise: faint, but above the engine's floor, so its tail keeps sounding.
    auto faint = burst (4.0, 5);

    // Scaling 0.5-amplitude noise by 6e-6 gives peaks near 3e-6, about -110 dBFS.
    for (auto* channel : { &faint.left, &faint.right })
        for (auto& x : *channel)
            x *= 6.0e-6f;

    const auto out = renderBlocks (engine, faint);
    EXPECT_FALSE (engine.isAsleep());
    // After 4 s the last block must still be nonzero.
    EXPECT_GT (test::peakMagnitude (out.left, out.left.size() - block, out.left.size()), 0.0f);
}
