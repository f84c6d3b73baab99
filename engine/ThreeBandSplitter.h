#pragma once

#include "engine/FenzoDspMath.h"

#include <algorithm>

namespace rfenzo
{

/** Splits a signal into low, mid and high bands at two crossovers with two one-pole low-passes;
    the three bands always sum to the input. Used by the reflection field and the late branches.

    Threading: not synchronised; plain state, no allocation.
*/
struct ThreeBandSplitter
{
    struct Bands
    {
        float low = 0.0f, mid = 0.0f, high = 0.0f;
    };

    double sampleRate = 0.0;
    float lowCoefficient = 0.0f;
    float highCoefficient = 0.0f;
    float lowState = 0.0f;
    float highState = 0.0f;

    void setCrossovers (double newSampleRate, double lowHz, double highHz) noexcept
    {
        sampleRate = newSampleRate;
        lowCoefficient = dsp::onePoleCoefficient (lowHz, sampleRate);
        highCoefficient = dsp::onePoleCoefficient (highHz, sampleRate);
    }

    /** Upper crossovers are kept at or below this fraction of the rate. */
    static constexpr double highestCrossoverRatio = 0.45;

    /** A profile's upper crossover as used at a rate: one at or above 0.45 × rate (the profiles'
        crossovers lie above Nyquist at the lowest rates the engine accepts) is lowered to that,
        so the high band ends below Nyquist instead of the space going silent. A non-finite value
        is returned as it is, for the caller to refuse. */
    static double limitHighCrossover (double highHz, double rate) noexcept
    {
        return dsp::isFinite (highHz) ? std::min (highHz, highestCrossoverRatio * rate) : highHz;
    }

    void clear() noexcept                     { lowState = highState = 0.0f; }

    /** A non-finite input clears both states and gives three zero bands. */
    Bands process (float x) noexcept
    {
        if (! dsp::isFinite (x))
        {
            clear();
            return {};
        }

        lowState = (1.0f - lowCoefficient) * x + lowCoefficient * lowState;
        highState = (1.0f - highCoefficient) * x + highCoefficient * highState;
        return { lowState, highState - lowState, x - highState };
    }
};

} // namespace rfenzo
