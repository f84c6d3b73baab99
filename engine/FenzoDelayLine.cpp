#include "engine/FenzoDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The vector helpers of FenzoDelayLine.h are instantiated here: see the note there.
#if defined (__clang__)
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace rfenzo
{

bool FenzoDelayLine::prepare (double newSampleRate, double maximumDelayMilliseconds)
{
    const auto maximumDelay = newSampleRate * maximumDelayMilliseconds / 1000.0;

    if (! std::isfinite (maximumDelay) || maximumDelay < 0.0 || maximumDelay > 1.0e9)
    {
        release();
        return false;
    }

    const auto ringLength = std::max<std::size_t> (5, static_cast<std::size_t> (std::ceil (maximumDelay)) + 4);
    const auto mirror = std::min (ringLength, maxBlockRead + 4);

    if (! memory.allocate ((ringLength + mirror) * sizeof (float)))
    {
        release();
        return false;
    }

    buffer = static_cast<float*> (memory.data());
    written = false;

    length = ringLength;
    mirrorLength = mirror;
    writeIndex = 0;
    sampleRate = newSampleRate;
    maximumDelaySamples = maximumDelay;
    return true;
}

void FenzoDelayLine::release() noexcept
{
    memory.release();
    buffer = nullptr;
    written = false;
    length = mirrorLength = 0;
    writeIndex = 0;
    maximumDelaySamples = 0.0;
}

void FenzoDelayLine::clear() noexcept
{
    // Filling a line nobody wrote would map all its pages: a spare engine's reset would then
    // hold as much memory as a sounding one.
    if (written)
        std::fill (buffer, buffer + length + mirrorLength, 0.0f);

    written = false;
    writeIndex = 0;
}

double FenzoDelayLine::wrapFar (double position, double length) noexcept
{
    position = std::fmod (std::fmod (position, length) + length, length);
    return position < length ? position : 0.0;
}

FenzoDelayLine::CubicTap FenzoDelayLine::cubicTap (double delaySamples) noexcept
{
    // Position (write - 1) - delay lies between the samples (whole + 1) and (whole + 2) slots back,
    // or exactly on (whole + 1) when the delay is a whole number; the four samples start one further back.
    const auto whole = std::floor (delaySamples);
    const auto part = delaySamples - whole;
    const auto onSample = part == 0.0;
    const auto f = onSample ? 0.0f : static_cast<float> (1.0 - part);

    CubicTap tap;
    tap.samplesBack = static_cast<std::size_t> (whole) + (onSample ? 2 : 3);

    cubicTapWeights (f, tap.weights[0], tap.weights[1], tap.weights[2], tap.weights[3]);
    return tap;
}

FenzoDelayLine::CubicTap FenzoDelayLine::linearTap (double delaySamples) noexcept
{
    // Where cubicTap starts, weighing only the two middle samples.
    const auto whole = std::floor (delaySamples);
    const auto part = delaySamples - whole;
    const auto onSample = part == 0.0;

    CubicTap tap;
    tap.samplesBack = static_cast<std::size_t> (whole) + (onSample ? 2 : 3);
    linearTapWeights (onSample ? 0.0f : static_cast<float> (1.0 - part), tap.weights[1], tap.weights[2]);
    return tap;
}

void FenzoDelayLine::writeBlock (const float* samples, std::size_t count) noexcept
{
    if (length == 0)
        return;

    written = written || count > 0;

    while (count > 0)
    {
        const auto run = std::min (count, length - writeIndex);
        dsp::copyFiniteOrZero (samples, buffer + writeIndex, run);

        if (writeIndex < mirrorLength)
        {
            const auto mirrored = std::min (run, mirrorLength - writeIndex);
            std::copy (buffer + writeIndex, buffer + writeIndex + mirrored, buffer + length + writeIndex);
        }

        writeIndex += run;

        if (writeIndex == length)
            writeIndex = 0;

        samples += run;
        count -= run;
    }
}

RFENZO_VECTOR_CLONES
void FenzoDelayLine::readTapBlock (const CubicTap& tap, float* __restrict out, std::size_t count, std::size_t writesAgo) const noexcept
{
    if (length == 0)
    {
        std::fill (out, out + count, 0.0f);
        return;
    }

    const auto back = (tap.samplesBack + writesAgo) % length;
    const auto* __restrict data = buffer + (writeIndex >= back ? writeIndex - back : writeIndex + length - back);
    const auto w0 = tap.weights[0], w1 = tap.weights[1], w2 = tap.weights[2], w3 = tap.weights[3];

    for (std::size_t j = 0; j < count; ++j)
        out[j] = w0 * data[j] + w1 * data[j + 1] + w2 * data[j + 2] + w3 * data[j + 3];
}

RFENZO_VECTOR_CLONES
void FenzoDelayLine::readCubicBlock (double delaySamples, float* __restrict out, std::size_t count) const noexcept
{
    if (length == 0 || count == 0)
        return;

    // Each sample's read position exactly as readUnchecked computes it after that sample's write.
    double positions[maxBlockRead];
    const auto ringLength = static_cast<double> (length);
    const auto firstWrite = (writeIndex + length - count % length) % length;
    count = std::min (count, maxBlockRead);

    for (std::size_t j = 0; j < count; ++j)
    {
        auto after = firstWrite + j + 1;
        after = after >= length ? after - length : after;
        auto position = (static_cast<double> (after) - 1.0) - delaySamples;
        position = position < 0.0 ? position + ringLength : position;
        positions[j] = position;
    }

    const auto first = static_cast<std::size_t> (positions[0]);
    const auto* data = buffer;
    bool contiguous = first >= 1;

    for (std::size_t j = 0; j < count; ++j)
        contiguous = contiguous && static_cast<std::size_t> (positions[j]) == first + j;

    // Every sample one further along the ring (the mirror covers the two samples past its end):
    // one vector pass.
    if (contiguous)
    {
        // Starts one sample before the first position (first >= 1), so no index is ever negative.
        const auto* __restrict x = data + first - 1;

        for (std::size_t j = 0; j < count; ++j)
        {
            const auto f = static_cast<float> (positions[j] - static_cast<double> (first + j));
            out[j] = catmullRom (x[j], x[j + 1], x[j + 2], x[j + 3], f);
        }

        return;
    }

    for (std::size_t j = 0; j < count; ++j)
        out[j] = readCubicAt (positions[j]);
}

RFENZO_VECTOR_CLONES
void FenzoDelayLine::readGlidingBlock (const double* __restrict delays, float* __restrict out, std::size_t count, std::size_t writesAgo) const noexcept
{
    if (length == 0)
    {
        std::fill (out, out + count, 0.0f);
        return;
    }

    using Floats = RampWindows::Floats;
    using Ints = RampWindows::Ints;
    constexpr auto lanes = RampWindows::lanes;
    constexpr auto half = RampWindows::half;
    using Doubles = RampWindows::HalfDoubles;
    using Longs = std::int64_t __attribute__ ((vector_size (half * sizeof (std::int64_t))));
    using HalfInts = std::int32_t __attribute__ ((vector_size (half * sizeof (std::int32_t))));
    using HalfFloats = RampWindows::HalfFloats;

    const auto ringLength = static_cast<double> (length);
    const auto available = static_cast<std::int32_t> (length + mirrorLength);
    const auto* data = buffer;
    // The write position of each read, one further each sample.
    auto write = (writeIndex + length - writesAgo % length) % length;
    const Doubles lanesAhead { 0.0, 1.0, 2.0, 3.0 };
    const auto zeros = lanesAhead * 0.0, ones = zeros + 1.0, ring = zeros + ringLength;
    std::size_t j = 0;

    // Each sample's position exactly as wrappedReadPosition computes it, eight at a time.
    for (; j + lanes <= count && length > 2 * lanes; j += lanes)
    {
        const auto laneWrite = write;
        write += lanes;
        write = write >= length ? write - length : write;

        // With no delay below 0 a position never lies past the ring's end before wrapping.
        HalfInts wholes[2];
        HalfFloats fractions[2];
        Longs irregular = zeros < zeros;

        for (std::size_t h = 0; h < 2; ++h)
        {
            Doubles delay;
            std::memcpy (&delay, delays + j + h * half, sizeof (delay));
            auto position = ((lanesAhead + static_cast<double> (laneWrite + h * half)) - ones) - delay;
            position = reinterpret_cast<Doubles> (RampWindows::select<Longs> (position < zeros, reinterpret_cast<Longs> (position + ring),
                                                                               reinterpret_cast<Longs> (position)));
            irregular |= (position < ones) | (position >= ring);
            wholes[h] = __builtin_convertvector (position, HalfInts);
            fractions[h] = __builtin_convertvector (position - __builtin_convertvector (wholes[h], Doubles), HalfFloats);
        }

        // Reads whose write position wraps inside these eight, that start on the ring's first
        // sample, or that only a far wrap brings back: each on its own.
        irregular |= __builtin_shufflevector (irregular, irregular, 2, 3, 0, 1);
        irregular |= __builtin_shufflevector (irregular, irregular, 1, 0, 3, 2);

        if (irregular[0] != 0 || laneWrite + lanes > length)
        {
            for (std::size_t n = 0; n < lanes; ++n)
                out[j + n] = readCubicAt (wrappedReadPositionAt ((laneWrite + n) % length, delays[j + n]));

            continue;
        }

        // The four samples from one before each position's whole part (at least 1) to two after
        // it, as two neighbouring pairs; past the ring's end the mirror holds them.
        const Ints whole = __builtin_shufflevector (wholes[0], wholes[1], 0, 1, 2, 3, 4, 5, 6, 7);
        const Floats f = __builtin_shufflevector (fractions[0], fractions[1], 0, 1, 2, 3, 4, 5, 6, 7);
        Floats before[2] {}, after[2] {};
        RampWindows::PairPlan plan;
        RampWindows::planPairs (whole - 2, available, plan);
        RampWindows::loadPairs (data, whole - 2, plan, before);
        RampWindows::planPairs (whole, available, plan);
        RampWindows::loadPairs (data, whole, plan, after);

        RampWindows::storeFloats (out + j, catmullRom (before[0], before[1], after[0], after[1], f));
    }

    for (; j < count; ++j)
    {
        out[j] = readCubicAt (wrappedReadPositionAt (write, delays[j]));
        write = write + 1 == length ? 0 : write + 1;
    }
}

//==============================================================================
FenzoDelayLine::GlideAnchor FenzoDelayLine::GlideAnchor::of (double newSamplesPerScale, std::int32_t newOffset, double newMaximum,
                                                             float fromScale, float toScale) noexcept
{
    // Below the glide's shortest delay by far more than the float ramp of the scale ever
    // overshoots its target, so that the float part stays positive and truncates as a floor.
    constexpr double margin = 64.0;

    GlideAnchor anchor;
    anchor.samplesPerScale = std::max (newSamplesPerScale, 0.0);
    anchor.maximum = newMaximum;
    anchor.offset = newOffset;

    const auto from = anchor.exact (fromScale);
    const auto lowest = std::floor (std::min (from, anchor.exact (toScale))) - margin;
    anchor.whole = static_cast<std::int32_t> (dsp::clampDouble (dsp::finiteOrZero (lowest), -1.0e9, 1.0e9));
    anchor.phase = static_cast<float> (from - static_cast<double> (anchor.whole));
    anchor.perScale = static_cast<float> (anchor.samplesPerScale);
    return anchor;
}

bool FenzoDelayLine::planGlide (const GlideAnchor& anchor, const GlideBlock& block, std::size_t count, std::size_t lag,
                                PlannedGlide& plan) const noexcept
{
    if (length == 0 || count == 0 || count > maxBlockRead || ! anchor.isAnchored (block.lowest, block.highest)
        || ! (block.steps.lowest >= 0.0 || block.steps.highest <= 0.0))
        return false;

    // How far apart eight samples' positions lie at most; each rounding moves a float by at most
    // 2^-24 of its size.
    const auto perScale = static_cast<double> (anchor.perScale);
    const auto largestStep = std::max (std::abs (block.steps.lowest), std::abs (block.steps.highest));
    const auto furthestSince = std::max (std::abs (static_cast<double> (block.sinceAnchor[0])),
                                         std::abs (static_cast<double> (block.sinceAnchor[count - 1])));
    const auto sizes = perScale * furthestSince + static_cast<double> (anchor.phase) + 1.0;
    const auto rounding = 4.0 * sizes * 1.2e-7;
    const auto apart = perScale * 7.0 * largestStep + rounding;
    const auto stepsUnderOne = perScale * largestStep + rounding < 1.0;
    const auto rising = block.steps.lowest >= 0.0;

    // Rising glides permute one window for less than choosing between three.
    if (apart < 1.0)
        plan.spread = 1;
    else if (stepsUnderOne && rising)
        plan.spread = GlideReads::stepping;
    else
        plan.spread = apart < 2.0 ? 2 : apart < 3.0 ? 3 : stepsUnderOne ? GlideReads::stepping : 0;

    // The positions move one way: the block's first and last reads are its nearest and farthest.
    // Eight reads may load up to twenty-four samples past the last one's pair.
    const auto first = anchoredTap (anchor, block.scales[0], block.sinceAnchor[0]).samplesBack;
    const auto last = anchoredTap (anchor, block.scales[count - 1], block.sinceAnchor[count - 1]).samplesBack;
    const auto nearest = std::min (first, last), farthest = std::max (first, last);
    const auto lead = static_cast<std::size_t> (GlideReads::lead);
    const auto span = lead + count + 3 + (farthest - nearest) + 24;

    if (contiguousFrom (farthest + lag + lead, span) == nullptr)
        return false;

    plan.sourceBack = farthest + lag + lead;
    plan.available = static_cast<std::int32_t> (span);
    plan.base = static_cast<std::int32_t> (farthest + lead) - anchor.whole - 3;
    plan.phase = anchor.phase;
    plan.perScale = anchor.perScale;
    return true;
}

namespace
{
    // Taps that share one pass over the sums: their sums stay in a register.
    constexpr std::size_t tapsPerPass = 4;

    struct PlannedGlideTap
    {
        FenzoDelayLine::PlannedGlide glide;
        const float* source = nullptr;
        float gain = 0.0f;
    };

    /** Adds up to four planned taps of one kind into the sums in one pass, tap after tap for every sample. */
    struct AddPlannedTaps
    {
        template <bool rising, int spread>
        __attribute__ ((always_inline)) static inline void run (const PlannedGlideTap* taps, std::size_t tapCount, const float* __restrict sinceAnchor,
                                                                float* __restrict sums, std::size_t count) noexcept
        {
            constexpr auto lanes = RampWindows::lanes;
            std::size_t j = 0;

            for (; j + lanes <= count; j += lanes)
            {
                RampWindows::Floats u, sum;
                RampWindows::loadFloats (u, sinceAnchor + j);
                RampWindows::loadFloats (sum, sums + j);

               #pragma GCC unroll 4
                for (std::size_t k = 0; k < tapsPerPass; ++k)
                {
                    if (k < tapCount)
                    {
                        GlideReads::Located at;
                        GlideReads::locate<rising, spread> (taps[k].glide, u, j, at);
                        sum = sum + taps[k].gain * GlideReads::read<rising, spread> (taps[k].source, at);
                    }
                }

                RampWindows::storeFloats (sums + j, sum);
            }

            for (; j < count; ++j)
                for (std::size_t k = 0; k < tapCount; ++k)
                    sums[j] += taps[k].gain * GlideReads::readOne (taps[k].source, taps[k].glide, sinceAnchor[j], j);
        }
    };

    __attribute__ ((always_inline)) inline void addPlannedBatch (const PlannedGlideTap* taps, std::size_t tapCount, bool rising,
                                                                 const float* sinceAnchor, float* sums, std::size_t count) noexcept
    {
        GlideReads::dispatch<AddPlannedTaps> (rising, taps[0].glide.spread, taps, tapCount, sinceAnchor, sums, count);
    }
}

RFENZO_VECTOR_CLONES
void FenzoDelayLine::addAnchoredTapsBlock (const GlideAnchor* anchors, const float* gains, std::size_t tapCount, const GlideBlock& block,
                                           float* __restrict sums, std::size_t count, std::size_t lag) const noexcept
{
    if (length == 0 || count == 0)
        return;

    const auto rising = block.steps.lowest >= 0.0;
    std::array<PlannedGlideTap, tapsPerPass> batch;
    std::size_t batched = 0;

    for (std::size_t i = 0; i < tapCount; ++i)
    {
        if (gains[i] == 0.0f)
            continue;

        // A batch holds taps whose positions spread alike.
        PlannedGlideTap tap;
        const auto planned = planGlide (anchors[i], block, count, lag, tap.glide);

        if (batched > 0 && (! planned || tap.glide.spread != batch[0].glide.spread))
        {
            addPlannedBatch (batch.data(), batched, rising, block.sinceAnchor, sums, count);
            batched = 0;
        }

        if (planned)
        {
            tap.source = contiguousFrom (tap.glide.sourceBack, static_cast<std::size_t> (tap.glide.available));
            tap.gain = gains[i];
            batch[batched] = tap;

            if (++batched == batch.size())
            {
                addPlannedBatch (batch.data(), batched, rising, block.sinceAnchor, sums, count);
                batched = 0;
            }

            continue;
        }

        // Clamped delays, reads across the ring's end or a ramp that turns: on its own.
        for (std::size_t j = 0; j < count; ++j)
            sums[j] += gains[i] * readLinearTap (anchoredTap (anchors[i], block.scales[j], block.sinceAnchor[j]), lag - j);
    }

    if (batched > 0)
        addPlannedBatch (batch.data(), batched, rising, block.sinceAnchor, sums, count);
}

FenzoDelayLine::LinearStart FenzoDelayLine::linearStart (std::size_t count, double delaySamples) const noexcept
{
    if (count == 0 || count > maxBlockRead || count >= length)
        return {};

    const auto start = wrappedReadPosition (static_cast<double> (count - 1) + delaySamples);
    const auto u = static_cast<std::size_t> (start);
    return { buffer + u, static_cast<float> (start - static_cast<double> (u)) };
}

namespace
{
    // Kept as one plain loop over contiguous memory so that it vectorises.
    inline void addLinearRun (float* __restrict out, const float* __restrict source,
                              std::size_t count, float fraction, float gain) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] += gain * (source[i] + fraction * (source[i + 1] - source[i]));
    }
}

void FenzoDelayLine::addLinearReadBlock (float* out, std::size_t count, double delaySamples, float gain) const noexcept
{
    if (gain == 0.0f || count == 0 || out == nullptr || length == 0)
        return;

    if (const auto contiguous = linearStart (count, delaySamples); contiguous.source != nullptr)
    {
        addLinearRun (out, contiguous.source, count, contiguous.fraction, gain);
        return;
    }

    const auto n = length;
    const auto start = wrappedReadPosition (static_cast<double> (count - 1) + delaySamples);
    const auto u = static_cast<std::size_t> (start);
    const auto f = static_cast<float> (start - static_cast<double> (u));
    const auto* data = buffer;

    if (count >= n)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto a = (u + i) % n;
            const auto b = (a + 1) % n;
            out[i] += gain * (data[a] + f * (data[b] - data[a]));
        }
        return;
    }

    // Samples whose pair (index, index + 1) lies before the end of the ring.
    const auto straight = std::min (count, n - 1 - u);
    addLinearRun (out, data + u, straight, f, gain);

    if (straight == count)
        return;

    // The one pair that straddles the end of the ring.
    out[straight] += gain * (data[n - 1] + f * (data[0] - data[n - 1]));

    const auto wrappedStart = straight + 1;

    if (wrappedStart < count)
        addLinearRun (out + wrappedStart, data + (u + wrappedStart - n), count - wrappedStart, f, gain);
}

} // namespace rfenzo
