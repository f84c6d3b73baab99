#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace rfenzo
{

/** Whether every sample is +0.0 (all bits clear); a missing channel (null) counts as silence.
    A renderer may skip what such input would feed it, since computing it gives exactly +0.0 too;
    -0.0 does not count. Stops at the first stretch of sound, so sound costs it little. */
inline bool isExactSilence (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr)
        return true;

    constexpr int stretch = 64;

    for (int start = 0; start < numSamples; start += stretch)
    {
        const auto end = std::min (numSamples, start + stretch);
        std::uint32_t bits = 0;

        for (int i = start; i < end; ++i)
            bits |= std::bit_cast<std::uint32_t> (samples[i]);

        if (bits != 0)
            return false;
    }

    return true;
}

/** Moves a ramp on by numSamples steps exactly as numSamples calls of getNextValue would
    (SmoothedValue::skip adds the steps at once and rounds differently): for renderers that skip
    a silent block but must wake with their ramps where computing would have left them. */
inline void advanceRampStepByStep (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp,
                                   int numSamples) noexcept
{
    for (int i = 0; i < numSamples && ramp.isSmoothing(); ++i)
        ramp.getNextValue();
}

} // namespace rfenzo
