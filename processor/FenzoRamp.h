#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace rfenzo
{

/** Every ramp of the processor: linear, ending exactly on its target. */
using FenzoRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

/*  The processor's ramp rules on top of the framework's: lengths are whole samples of a duration,
    a target within float tolerance of the present one leaves a running ramp alone, and a length
    below 1 jumps. Never allocate; safe on the audio thread.
*/

/** floor (seconds x rate) samples; 0 for a rate that is not finite and positive. */
inline int rampSamples (double sampleRate, double seconds) noexcept
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? static_cast<int> (std::floor (seconds * sampleRate)) : 0;
}

/** Sets the length and jumps to the present target. */
inline void setRampLength (FenzoRamp& ramp, int samples) noexcept
{
    ramp.reset (samples);
}

/** Moves the target unless it is already (approximately) there. */
inline void setRampTarget (FenzoRamp& ramp, float newTarget) noexcept
{
    if (! juce::approximatelyEqual (newTarget, ramp.getTargetValue()))
        ramp.setTargetValue (newTarget);
}

/** Current and target become the value at once. */
inline void jumpRamp (FenzoRamp& ramp, float newValue) noexcept
{
    ramp.setCurrentAndTargetValue (newValue);
}

} // namespace rfenzo
