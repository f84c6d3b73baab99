#pragma once

#include "engine/FenzoDspMath.h"
#include "engine/FenzoZeroedMemory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rfenzo
{

/** Catmull-Rom through xm1, x0, x1, x2 at the fraction f past x0, on floats or on vectors of them:
    every cubic read evaluates this one expression, so block and vector reads equal
    FenzoDelayLine::readCubicAt to the bit. Defined below, beside the vector helpers. */
template <typename Value, typename Fraction>
Value catmullRom (const Value& xm1, const Value& x0, const Value& x1, const Value& x2, const Fraction& f) noexcept;

/** A circular delay buffer with a 4-point cubic single read and a linear block read.

    Every delay of the response engine runs through one of these. `prepare` is the only call that
    allocates; everything else is allocation-free and meant for the audio thread. Non-finite samples
    are stored as 0.

    Behind the ring sits a mirror of its first samples (up to a block and a cubic window), kept
    equal to them on every write, so that reads of a whole block or of a four-sample window run
    over contiguous memory without handling the ring's end.

    Threading: not synchronised; one thread at a time, the audio thread once prepared.
*/
class FenzoDelayLine
{
public:
    //==============================================================================
    /** Sizes the line for delays up to maximumDelayMilliseconds at sampleRate and clears it.
        The buffer holds ceil (sampleRate * ms / 1000) + 4 samples, at least 5.
        Returns false (and leaves the line empty) when the size is not finite or the allocation fails.
        Allocates: never call on the audio thread.
    */
    bool prepare (double newSampleRate, double maximumDelayMilliseconds);

    /** Zeroes the buffer and the write position. */
    void clear() noexcept;

    /** Maps the line's pages ahead of the thread that will write it (off the audio thread). */
    void mapPages() noexcept                { memory.mapAllPages(); }

    //==============================================================================
    /** Stores one sample (0 when it is not finite) and advances the write position. */
    void write (float sample) noexcept
    {
        if (length == 0)
            return;

        const auto value = dsp::finiteOrZero (sample);
        buffer[writeIndex] = value;
        written = true;

        if (writeIndex < mirrorLength)
            buffer[length + writeIndex] = value;

        if (++writeIndex == length)
            writeIndex = 0;
    }

    /** Writes count samples as count calls of write() would. */
    void writeBlock (const float* samples, std::size_t count) noexcept;

    /** The value delaySamples behind the most recently written sample, Catmull-Rom interpolated.
        The caller has already clamped the delay to 0..getMaximumDelaySamples(). Empty line: 0.
    */
    float readUnchecked (double delaySamples) const noexcept
    {
        if (length == 0)
            return 0.0f;

        return readCubicAt (wrappedReadPosition (delaySamples));
    }

    /** After a block of count samples has been written, adds gain times the value delaySamples
        behind the sample written at block position i to out[i], linearly interpolated.
        Does nothing for a zero gain, a zero count, a null output or an empty line.
    */
    void addLinearReadBlock (float* out, std::size_t count, double delaySamples, float gain) const noexcept;

    //==============================================================================
    double getMaximumDelaySamples() const noexcept      { return maximumDelaySamples; }
    double getSampleRate() const noexcept               { return sampleRate; }
    std::size_t getBufferLength() const noexcept        { return length; }
    bool isEmpty() const noexcept                       { return length == 0; }

    /** Longest block the contiguous block reads below accept. */
    static constexpr std::size_t maxBlockRead = 2048;

    /** Position inside the ring of (write index - 1 - delay), wrapped into 0..length. */
    double wrappedReadPosition (double offsetSamples) const noexcept
    {
        return wrappedReadPositionAt (writeIndex, offsetSamples);
    }

    /** The same, for a write position other than the current one (0..length-1). */
    double wrappedReadPositionAt (std::size_t write, double offsetSamples) const noexcept
    {
        const auto ringLength = static_cast<double> (length);
        auto position = (static_cast<double> (write) - 1.0) - offsetSamples;

        if (position < 0.0)
            position += ringLength;
        else if (position >= ringLength)
            position -= ringLength;

        // Only block reads far longer than any caller uses reach beyond one turn of the ring.
        if (position < 0.0 || position >= ringLength)
            return wrapFar (position, ringLength);

        return position < ringLength ? position : 0.0;
    }

    /** Catmull-Rom read at a position already wrapped by wrappedReadPosition. */
    float readCubicAt (double position) const noexcept
    {
        const auto n = length;
        const auto i = static_cast<std::size_t> (position);
        const auto f = static_cast<float> (position - static_cast<double> (i));
        const auto* data = buffer;
        float xm1, x0, x1, x2;

        if (i >= 1 && i + 2 < n)
        {
            xm1 = data[i - 1];
            x0 = data[i];
            x1 = data[i + 1];
            x2 = data[i + 2];
        }
        else
        {
            xm1 = data[i == 0 ? n - 1 : i - 1];
            x0 = data[i];
            x1 = data[i + 1 >= n ? i + 1 - n : i + 1];
            x2 = data[i + 2 >= n ? i + 2 - n : i + 2];
        }

        return catmullRom (xm1, x0, x1, x2, f);
    }

    //==============================================================================
    /** A cubic read split into where it starts and how it weighs its four samples, so that reads
        at the same delay from several lines, or at a fixed delay sample after sample, share it. */
    struct CubicTap
    {
        std::size_t samplesBack = 0;            /**< from the write position to the first of the four samples */
        std::array<float, 4> weights {};        /**< Catmull-Rom weights of the four samples, oldest first */
    };

    /** The tap that reads delaySamples behind the most recently written sample, as readUnchecked does. */
    static CubicTap cubicTap (double delaySamples) noexcept;

    /** A tap that reads delaySamples behind linearly, between its two middle samples (the outer
        weights are 0): the cheaper reading of delays that glide. */
    static CubicTap linearTap (double delaySamples) noexcept;

    /** Linear weights of the two middle samples, for the same f as cubicTapWeights. */
    static void linearTapWeights (float f, float& w1, float& w2) noexcept
    {
        w1 = 1.0f - f;
        w2 = f;
    }

    /** The value a linear tap reads (its two middle samples only), or read writesAgo writes before
        the present one (within one turn of the ring). */
    float readLinearTap (const CubicTap& tap, std::size_t writesAgo = 0) const noexcept
    {
        const auto back = tap.samplesBack + writesAgo;
        const auto* data = buffer + (writeIndex >= back ? writeIndex - back : writeIndex + length - back);
        return tap.weights[1] * data[1] + tap.weights[2] * data[2];
    }

    /** Catmull-Rom weights of a tap whose newest sample lies f before the read position. */
    static void cubicTapWeights (float f, float& w0, float& w1, float& w2, float& w3) noexcept
    {
        const auto f2 = f * f, f3 = f2 * f;
        w0 = -0.5f * f + f2 - 0.5f * f3;
        w1 = 1.0f - 2.5f * f2 + 1.5f * f3;
        w2 = 0.5f * f + 2.0f * f2 - 1.5f * f3;
        w3 = -0.5f * f2 + 0.5f * f3;
    }

    /** First of span contiguous samples that start samplesBack slots behind the write position
        (the mirror included), or null when they would run past the mirror. */
    const float* contiguousFrom (std::size_t samplesBack, std::size_t span) const noexcept
    {
        if (length == 0 || samplesBack > length)
            return nullptr;

        const auto start = writeIndex >= samplesBack ? writeIndex - samplesBack : writeIndex + length - samplesBack;
        return start + span <= length + mirrorLength ? buffer + start : nullptr;
    }

    /** The value a tap reads; the caller has kept its delay within the line. */
    float readTap (const CubicTap& tap) const noexcept
    {
        const auto* data = buffer + tapStart (tap);
        return tap.weights[0] * data[0] + tap.weights[1] * data[1] + tap.weights[2] * data[2] + tap.weights[3] * data[3];
    }

    /** out[j] = what readTap (tap) returned, or will return, when the write position is
        writesAgo - j writes behind the current one, for j = 0..count-1. Every sample read must
        already be written: count + 3 <= samplesBack + writesAgo; count <= maxBlockRead. */
    void readTapBlock (const CubicTap& tap, float* out, std::size_t count, std::size_t writesAgo = 0) const noexcept;

    /** After a block of count samples has been written, out[j] = what readUnchecked (delaySamples)
        returned right after the write of block sample j, for a delay of at least 3 samples (so that
        nothing written later is read) and count <= maxBlockRead; to the bit. */
    void readCubicBlock (double delaySamples, float* out, std::size_t count) const noexcept;

    /** out[j] = what readUnchecked (delays[j]) returned, or will return, when the write position is
        writesAgo - j writes behind the current one, for j = 0..count-1: a cubic read at a gliding
        delay, as a feedback loop needs it (a linear one would lose highs on every pass), to the bit.
        The caller keeps every delay within 0..getMaximumDelaySamples() and makes sure that every
        sample read is already written. */
    void readGlidingBlock (const double* delays, float* out, std::size_t count, std::size_t writesAgo) const noexcept;

    //==============================================================================
    /** A delay of samplesPerScale * scale + offset samples while the scale glides from one value
        towards another, read linearly and anchored where the glide starts: the position at a
        scale is whole + (phase + perScale * sinceAnchor), with sinceAnchor the scale minus the
        anchor's scale in float. A multiply and an add per read, and monotonic in the scale, so that a block's reads move one way and eight of
        them load from a few neighbouring windows (see GlideReads). The float arithmetic stays
        within about 2e-7 of the glide's length of the exact delay (a ten-thousandth of a sample
        over 500 samples, a few hundredths over the longest glides at 192 kHz), far below what the linear reading
        of a glide changes. Delays below 1 sample or beyond the line's maximum are clamped and
        read exactly; processSample and the block reads use the same arithmetic, to the bit.
    */
    struct GlideAnchor
    {
        double samplesPerScale = 0.0;
        double maximum = 0.0;
        std::int32_t offset = 0;        /**< whole samples added to the scaled delay */
        std::int32_t whole = 0;         /**< below every position of the glide, by a margin */
        float phase = 0.0f;             /**< the position at the anchor's scale, minus whole */
        float perScale = 0.0f;          /**< samplesPerScale in float */

        /** A glide from fromScale towards toScale of samplesPerScale (not below 0) plus a whole
            offset, on a line whose maximum delay is given. */
        static GlideAnchor of (double samplesPerScale, std::int32_t offset, double maximum, float fromScale, float toScale) noexcept;

        /** The exact delay for a scale, before clamping. */
        double exact (float scale) const noexcept   { return samplesPerScale * static_cast<double> (scale) + offset; }

        /** Whether every scale within lowest..highest reads through the anchored arithmetic. */
        bool isAnchored (float lowest, float highest) const noexcept
        {
            return exact (lowest) >= 1.0 && exact (highest) <= maximum;
        }
    };

    /** The linear tap of an anchored glide at a scale, sinceAnchor being that scale minus the
        anchor's (as a float subtraction). */
    static CubicTap anchoredTap (const GlideAnchor& anchor, float scale, float sinceAnchor) noexcept
    {
        const auto exact = anchor.exact (scale);

        if (! (exact >= 1.0 && exact <= anchor.maximum))
            return linearTap (exact > anchor.maximum ? anchor.maximum : std::max (exact, 0.0));

        // Between the samples (whole + 1) and (whole + 2) back, the farther one weighing the fraction.
        const auto position = anchor.phase + anchor.perScale * sinceAnchor;
        const auto positionWhole = static_cast<std::int32_t> (position);
        const auto part = position - static_cast<float> (positionWhole);

        CubicTap tap;
        tap.samplesBack = static_cast<std::size_t> (anchor.whole + positionWhole + 3);
        tap.weights[1] = part;
        tap.weights[2] = 1.0f - part;
        return tap;
    }

    /** The scales of a block under one glide, as its anchored taps read them. */
    struct GlideBlock
    {
        const float* scales = nullptr;
        const float* sinceAnchor = nullptr;     /**< scales[j] minus the anchors' scale */
        float lowest = 0.0f, highest = 0.0f;    /**< of scales */
        dsp::StepRange steps;                   /**< of sinceAnchor */
    };

    /** An anchored glide planned for a block of count samples read lag - j writes before the
        present one: the reads of sample j start (j + base - the whole part of its position)
        samples after the source, which lies sourceBack writes behind the present one and holds
        available contiguous samples (the same on every line of this length and write position). */
    struct PlannedGlide
    {
        std::size_t sourceBack = 0;
        std::int32_t available = 0;
        std::int32_t base = 0;
        float phase = 0.0f, perScale = 0.0f;
        std::int32_t spread = 0;        /**< 1..3: eight samples' positions lie within that many samples;
                                             GlideReads::stepping: less than a sample apart from one sample to the next; 0: further */
    };

    /** Plans a glide for a block whose scales move one way (false when they turn, a delay is
        clamped anywhere in the block or the reads do not lie contiguously). */
    bool planGlide (const GlideAnchor& anchor, const GlideBlock& block, std::size_t count, std::size_t lag, PlannedGlide& plan) const noexcept;

    /** sums[j] += gains[i] times readLinearTap (anchoredTap (anchors[i], scales[j], sinceAnchor[j]),
        lag - j) for each tap i in order (taps of gain 0 skipped), for a block of count samples, to
        the bit: sample j read lag - j writes before the present one, every sample it read already
        written. Up to four taps share one pass over the sums. */
    void addAnchoredTapsBlock (const GlideAnchor* anchors, const float* gains, std::size_t tapCount, const GlideBlock& block,
                               float* sums, std::size_t count, std::size_t lag) const noexcept;

    /** Where a linear block read of count samples at delaySamples starts (as addLinearReadBlock). */
    struct LinearStart
    {
        const float* source = nullptr;  /**< first of count + 1 contiguous samples */
        float fraction = 0.0f;
    };

    /** Start of a linear block read; source is null when the read would not be contiguous. */
    LinearStart linearStart (std::size_t count, double delaySamples) const noexcept;

private:
    void release() noexcept;
    static double wrapFar (double position, double length) noexcept;

    /** Index of the first of a tap's four samples; with the mirror all four follow contiguously. */
    std::size_t tapStart (const CubicTap& tap) const noexcept
    {
        return writeIndex >= tap.samplesBack ? writeIndex - tap.samplesBack : writeIndex + length - tap.samplesBack;
    }

    // The ring, then the mirror of its first mirrorLength samples. Zeroed pages that hold no memory
    // until written: a spare engine that has never sounded costs next to nothing.
    FenzoZeroedMemory memory;
    float* buffer = nullptr;
    std::size_t length = 0;
    std::size_t mirrorLength = 0;
    std::size_t writeIndex = 0;
    bool written = false;   // since the last clear: a line never written is all zeros already
    double sampleRate = 0.0;
    double maximumDelaySamples = 0.0;
};

//==============================================================================
// Vectors wider than the baseline target only live inside the always-inlined helpers below and
// the functions that use them, never across a call, so the compilers' note on their calling
// convention does not apply.
#if defined (__clang__)
 #pragma clang diagnostic push
 #pragma clang diagnostic ignored "-Wpsabi"
#elif defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <typename Value, typename Fraction>
__attribute__ ((always_inline)) inline Value catmullRom (const Value& xm1, const Value& x0, const Value& x1, const Value& x2,
                                                         const Fraction& f) noexcept
{
    const auto c1 = (x1 - xm1) * 0.5f;
    const auto c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const auto c3 = (x2 - xm1) * 0.5f + (x0 - x1) * 1.5f;
    return ((c3 * f + c2) * f + c1) * f + x0;
}

/** Loads the sample pairs of eight reads whose start moves by about one sample per read, as
    reads at a gliding delay do: from one or two windows of contiguous samples, each permuted
    into the lanes that read from it, so that they run side by side without gathers. */
struct RampWindows
{
    static constexpr std::size_t lanes = 8;

    using Floats = float __attribute__ ((vector_size (lanes * sizeof (float))));
    using Ints = std::int32_t __attribute__ ((vector_size (lanes * sizeof (std::int32_t))));

    // Double arithmetic runs in halves of four, vectors the AVX2 build handles whole (wider ones
    // it compares lane by lane).
    static constexpr std::size_t half = lanes / 2;
    using HalfDoubles = double __attribute__ ((vector_size (half * sizeof (double))));
    using HalfFloats = float __attribute__ ((vector_size (half * sizeof (float))));

    // Unaligned loads and stores: a copy into a local vector is a single unaligned move.
    __attribute__ ((always_inline)) static inline void loadFloats (Floats& v, const float* source) noexcept
    {
        Floats loaded;
        std::memcpy (&loaded, source, sizeof (loaded));
        v = loaded;
    }

    __attribute__ ((always_inline)) static inline void storeFloats (float* target, const Floats& v) noexcept
    {
        const Floats stored = v;
        std::memcpy (target, &stored, sizeof (stored));
    }

    /** whereSet where the mask is set (all ones), elsewhere where it is clear. */
    template <typename Vector>
    __attribute__ ((always_inline)) static inline Vector select (const Vector& mask, const Vector& whereSet, const Vector& elsewhere) noexcept
    {
        return (whereSet & mask) | (elsewhere & ~mask);
    }

    /** Reads of two neighbouring samples whose starts all fall within sixteen samples of the
        lowest one: two (or, over sixteen, four) loads and a permutation per sample of the pair,
        however the starts move. */
    struct PairPlan
    {
        Ints offset {};             // of each read's start from lo
        std::int32_t lo = 0;
        std::int32_t width = 0;     // 8 or 16 when the reads fit a window that wide, else 0
    };

    /** The plan of reads of source[first[j] + 1] and source[first[j] + 2], for first[j] + 2
        within 0..available-1. */
    __attribute__ ((always_inline)) static inline void planPairs (const Ints& first, std::int32_t available, PairPlan& p) noexcept
    {
        // Starts that move monotonically lie between the first lane's and the last lane's; any
        // other lane (or a spread over sixteen) shows in the union of the offsets' bits.
        p.lo = std::min (first[0], first[lanes - 1]);
        p.offset = first - p.lo;
        Ints bits = p.offset;
        bits |= __builtin_shufflevector (bits, bits, 4, 5, 6, 7, 0, 1, 2, 3);
        bits |= __builtin_shufflevector (bits, bits, 2, 3, 0, 1, 6, 7, 4, 5);
        bits |= __builtin_shufflevector (bits, bits, 1, 0, 3, 2, 5, 4, 7, 6);
        const auto spread = static_cast<std::uint32_t> (bits[0]);
        const auto last = static_cast<std::int64_t> (p.lo) + 2;
        p.width = p.lo < -1 ? 0
                : spread < 8 && last + 7 < available ? 8
                : spread < 16 && last + 15 < available ? 16 : 0;
    }

    /** pair[0][j] = source[first[j] + 1], pair[1][j] = source[first[j] + 2], as planned. */
    __attribute__ ((always_inline)) static inline void loadPairs (const float* source, const Ints& first, const PairPlan& p, Floats (&pair)[2]) noexcept
    {
        if (p.width == 8)
            loadPlannedPairs<8> (source, first, p, pair);
        else if (p.width == 16)
            loadPlannedPairs<16> (source, first, p, pair);
        else
            loadPlannedPairs<0> (source, first, p, pair);
    }

    /** loadPairs for a plan of the given width. */
    template <std::int32_t width>
    __attribute__ ((always_inline)) static inline void loadPlannedPairs (const float* source, const Ints& first, const PairPlan& p, Floats (&pair)[2]) noexcept
    {
        if constexpr (width == 8)
        {
            for (std::size_t k = 0; k < 2; ++k)
            {
                Floats window;
                loadFloats (window, source + p.lo + 1 + static_cast<std::int32_t> (k));
                pair[k] = permute (window, p.offset);
            }
        }
        else if constexpr (width == 16)
        {
            for (std::size_t k = 0; k < 2; ++k)
            {
                Floats low, high;
                loadFloats (low, source + p.lo + 1 + static_cast<std::int32_t> (k));
                loadFloats (high, source + p.lo + 9 + static_cast<std::int32_t> (k));
                pair[k] = permute (low, high, p.offset);
            }
        }
        else
        {
            for (std::size_t k = 0; k < 2; ++k)
            {
                float values[lanes];

                for (std::size_t j = 0; j < lanes; ++j)
                    values[j] = source[first[j] + 1 + static_cast<std::int32_t> (k)];

                loadFloats (pair[k], values);
            }
        }
    }

    /** v[index[j]] for index[j] in 0..7. */
    __attribute__ ((always_inline)) static inline Floats permute (const Floats& v, const Ints& index) noexcept
    {
       #if defined (__clang__)
        Floats out;
        for (std::size_t j = 0; j < lanes; ++j)
            out[j] = v[index[j] & 7];
        return out;
       #else
        return __builtin_shuffle (v, index);
       #endif
    }

    /** low[index[j]] or high[index[j] - 8], for index[j] in 0..15. */
    __attribute__ ((always_inline)) static inline Floats permute (const Floats& low, const Floats& high, const Ints& index) noexcept
    {
       #if defined (__clang__)
        Floats out;
        for (std::size_t j = 0; j < lanes; ++j)
            out[j] = index[j] < 8 ? low[index[j] & 7] : high[index[j] & 7];
        return out;
       #else
        return __builtin_shuffle (low, high, index);
       #endif
    }
};

/** Eight reads of a planned glide (FenzoDelayLine::PlannedGlide) from sample j0 on, located once
    and then loaded from any line that shares the plan: what readLinearTap reads at anchoredTap,
    lane by lane, to the bit. When eight samples' positions lie within spread (1 to 3) samples of
    each other and move one way, each read starts where the lane with the least whole part starts
    or up to spread samples before it: spread + 2 windows and a choice between them per lane, with
    no permutation. Glides further apart gather through a plan of the starts.
*/
struct GlideReads
{
    using Floats = RampWindows::Floats;
    using Ints = RampWindows::Ints;

    /** Samples a plan's source holds before the first read (so that windows may start before it). */
    static constexpr std::int32_t lead = 3;

    /** The spread of glides whose positions move by less than a sample from one sample to the next:
        their starts move by 0 or 1 (rising) or by 1 or 2 (falling) a lane, within one window of
        eight or two, permuted, with no plan per eight reads. */
    static constexpr std::int32_t stepping = 8;

    struct Located
    {
        Floats part;                    // weight of the farther sample of each pair
        Ints further[3];                // spread: lanes that start at least 1, 2, 3 samples before the window
        std::int64_t window = 0;        // spread: the window's offset from the source
        bool even = false;              // spread: every lane starts at the window
        Ints start;                     // stepping or no spread: each read's offset from the source
        RampWindows::PairPlan plan;     // stepping (lo and offset only) or no spread
    };

    template <bool rising, int spread>
    __attribute__ ((always_inline)) static inline void locate (const FenzoDelayLine::PlannedGlide& g, const Floats& sinceAnchor,
                                                               std::size_t j0, Located& at) noexcept
    {
        const auto position = (Floats {} + g.phase) + (Floats {} + g.perScale) * sinceAnchor;
        const auto whole = __builtin_convertvector (position, Ints);
        at.part = position - __builtin_convertvector (whole, Floats);

        if constexpr (spread == stepping)
        {
            at.start = (Ints { 0, 1, 2, 3, 4, 5, 6, 7 } + (static_cast<std::int32_t> (j0) + g.base)) - whole;
            at.plan.lo = at.start[0];
            at.plan.offset = at.start - at.plan.lo;
        }
        else if constexpr (spread > 0)
        {
            const auto least = rising ? whole[0] : whole[RampWindows::lanes - 1];
            const auto behind = whole - least;
            at.even = whole[0] == whole[RampWindows::lanes - 1];
            at.window = static_cast<std::int64_t> (j0) + g.base - least;

            for (int d = 0; d < spread; ++d)
                at.further[d] = behind > d;
        }
        else
        {
            at.start = (Ints { 0, 1, 2, 3, 4, 5, 6, 7 } + (static_cast<std::int32_t> (j0) + g.base)) - whole;
            RampWindows::planPairs (at.start, g.available, at.plan);
        }
    }

    template <bool rising, int spread>
    __attribute__ ((always_inline)) static inline Floats read (const float* source, const Located& at) noexcept
    {
        Floats pair[2] {};

        if constexpr (spread == stepping)
        {
            RampWindows::loadPlannedPairs<rising ? 8 : 16> (source, at.start, at.plan, pair);
        }
        else if constexpr (spread > 0)
        {
            // x[k] holds the samples k - spread + 1 after the window's.
            Floats x[spread + 2];
            const auto* first = source + at.window + 1 - spread;

            for (int k = 0; k < spread + 2; ++k)
                RampWindows::loadFloats (x[k], first + k);

            for (int p = 0; p < 2; ++p)
            {
                auto v = reinterpret_cast<Ints> (x[spread + p]);

                for (int d = 0; d < spread; ++d)
                    v = RampWindows::select (at.further[d], reinterpret_cast<Ints> (x[spread + p - 1 - d]), v);

                pair[p] = reinterpret_cast<Floats> (v);
            }
        }
        else
        {
            RampWindows::loadPairs (source, at.start, at.plan, pair);
        }

        return at.part * pair[0] + (1.0f - at.part) * pair[1];
    }

    /** read<spread> where every lane starts at the window (even): two loads and no choice. */
    __attribute__ ((always_inline)) static inline Floats readEven (const float* source, const Located& at) noexcept
    {
        Floats x1, x2;
        RampWindows::loadFloats (x1, source + at.window + 1);
        RampWindows::loadFloats (x2, source + at.window + 2);
        return at.part * x1 + (1.0f - at.part) * x2;
    }

    /** The read of sample j alone, as the lanes read it. */
    __attribute__ ((always_inline)) static inline float readOne (const float* source, const FenzoDelayLine::PlannedGlide& g,
                                                                 float sinceAnchor, std::size_t j) noexcept
    {
        const auto position = g.phase + g.perScale * sinceAnchor;
        const auto whole = static_cast<std::int32_t> (position);
        const auto part = position - static_cast<float> (whole);
        const auto* x = source + (static_cast<std::int64_t> (j) + g.base - whole);
        return part * x[1] + (1.0f - part) * x[2];
    }

    /** Calls Pass::run<rising, spread> (args...) with both as compile-time constants. Every step
        is inlined (no lambda), so that it compiles for the vector clone that calls it. */
    template <typename Pass, typename... Args>
    __attribute__ ((always_inline)) static inline void dispatch (bool rising, std::int32_t spread, Args&&... args) noexcept
    {
        if (rising)
            dispatchSpread<Pass, true> (spread, args...);
        else
            dispatchSpread<Pass, false> (spread, args...);
    }

    template <typename Pass, bool rising, typename... Args>
    __attribute__ ((always_inline)) static inline void dispatchSpread (std::int32_t spread, Args&&... args) noexcept
    {
        switch (spread)
        {
            case 1:  Pass::template run<rising, 1> (args...); break;
            case 2:  Pass::template run<rising, 2> (args...); break;
            case 3:  Pass::template run<rising, 3> (args...); break;
            case stepping: Pass::template run<rising, stepping> (args...); break;
            default: Pass::template run<rising, 0> (args...); break;
        }
    }
};

#if defined (__clang__)
 #pragma clang diagnostic pop
#elif defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

} // namespace rfenzo
