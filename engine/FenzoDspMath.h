#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

/** The hottest block loops of the engine are compiled twice, for AVX2 and for the x86-64 baseline,
    and the loader picks the one the processor runs. Without FMA both give the same bits. GCC only:
    clang does not resolve clones of a function defined in another file (the sanitizer build). */
#if defined (__x86_64__) && defined (__ELF__) && defined (__GNUC__) && ! defined (__clang__) \
    && ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
 #define RFENZO_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define RFENZO_VECTOR_CLONES
#endif

/** Small numeric helpers shared by the response engine's stages. Pure, callable from any thread. */
namespace rfenzo::dsp
{

inline constexpr double twoPi = 6.283185307179586476925286766559;
inline constexpr double halfPi = 1.5707963267948966192313216916398;
inline constexpr float degreesToRadians = 0.017453292f;

inline bool isFinite (float x) noexcept               { return std::isfinite (x); }
inline bool isFinite (double x) noexcept              { return std::isfinite (x); }
inline float finiteOrZero (float x) noexcept          { return std::isfinite (x) ? x : 0.0f; }
inline double finiteOrZero (double x) noexcept        { return std::isfinite (x) ? x : 0.0; }

/** out[i] = finiteOrZero (in[i]); a test of the exponent bits, so that the loop vectorises. */
inline void copyFiniteOrZero (const float* __restrict in, float* __restrict out, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, in + i, sizeof (bits));
        out[i] = (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : in[i];
    }
}

/** x[i] = finiteOrZero (x[i]), in place. */
inline void clearNonFinite (float* x, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        x[i] = (bits & 0x7F800000u) == 0x7F800000u ? 0.0f : x[i];
    }
}

/** Whether any of x[0 .. count) is NaN or infinite; a test of the exponent bits, so that the loop
    vectorises. */
inline bool containsNonFinite (const float* x, std::size_t count) noexcept
{
    std::uint32_t found = 0;

    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof (bits));
        found |= (bits & 0x7F800000u) == 0x7F800000u ? 1u : 0u;
    }

    return found != 0;
}

inline float clampFloat (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

inline double clampDouble (double x, double lo, double hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

/** A 0..1 amount: a non-finite value is replaced by the fallback, and the result is clamped. */
inline float finiteUnitOr (float value, float fallback) noexcept
{
    return clampFloat (std::isfinite (value) ? value : fallback, 0.0f, 1.0f);
}

/** Setter rule of every stage: a non-finite value is ignored (returns false), any other value is
    clamped to lo..hi and stored. */
inline bool storeClamped (float newValue, float& stored, float lo, float hi) noexcept
{
    if (! std::isfinite (newValue))
        return false;

    stored = clampFloat (newValue, lo, hi);
    return true;
}

/** Length of a linear ramp in samples: max (1, round (sampleRate * ms / 1000)). */
inline std::uint64_t rampLengthSamples (double sampleRate, double milliseconds) noexcept
{
    const auto samples = std::round (sampleRate * milliseconds / 1000.0);
    return samples >= 1.0 ? static_cast<std::uint64_t> (samples) : 1u;
}

/** Coefficient of a one-pole smoother with its corner at frequencyHz: exp (-2 pi f / rate). */
inline float onePoleCoefficient (double frequencyHz, double sampleRate) noexcept
{
    return static_cast<float> (std::exp (-twoPi * frequencyHz / sampleRate));
}

/** Sample rates the response engine's stages accept: finite, above 9200 Hz (so that half the rate
    clears the 4600 Hz default crossover) and at most 192 kHz. */
inline bool isSupportedResponseSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 9200.0 && sampleRate <= 192000.0;
}

/** A linear ramp of one f32 value that lands exactly on its target. */
/** The least and the most a block of values moves from one to the next (0 and 0 for fewer than two). */
struct StepRange { double lowest = 0.0, highest = 0.0; };

inline StepRange stepRange (const float* values, std::size_t count) noexcept
{
    StepRange range;

    for (std::size_t j = 1; j < count; ++j)
    {
        const auto step = static_cast<double> (values[j]) - static_cast<double> (values[j - 1]);
        range.lowest = j == 1 ? step : std::min (range.lowest, step);
        range.highest = j == 1 ? step : std::max (range.highest, step);
    }

    return range;
}

struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::uint64_t samplesLeft = 0;

    void snapTo (float newValue) noexcept
    {
        current = target = newValue;
        step = 0.0f;
        samplesLeft = 0;
    }

    void finish() noexcept                  { snapTo (target); }

    void rampTo (float newTarget, std::uint64_t lengthSamples) noexcept
    {
        target = newTarget;
        samplesLeft = lengthSamples > 0 ? lengthSamples : 1;
        step = (target - current) / static_cast<float> (samplesLeft);
    }

    bool isRunning() const noexcept         { return samplesLeft > 0; }

    void advance() noexcept
    {
        if (samplesLeft == 0)
            return;

        if (--samplesLeft == 0)
            current = target;
        else
            current += step;
    }

    /** Moves on by count samples whose values tabulateNext gave: as count calls of advance(),
        without stepping through them again. */
    void advanceTabulated (const float* values, std::size_t count) noexcept
    {
        if (count == 0)
            return;

        samplesLeft -= std::min<std::uint64_t> (samplesLeft, count);
        current = values[count - 1];
    }

    struct Span { float lowest, highest; };

    /** Writes the next count values as advance() would give them, without moving this ramp, and
        returns the range they span together with the current value. */
    Span tabulateNext (float* values, std::size_t count) const noexcept
    {
        auto ramp = *this;
        Span span { current, current };

        for (std::size_t j = 0; j < count; ++j)
        {
            ramp.advance();
            values[j] = ramp.current;
            span.lowest = std::min (span.lowest, ramp.current);
            span.highest = std::max (span.highest, ramp.current);
        }

        return span;
    }
};

} // namespace rfenzo::dsp
