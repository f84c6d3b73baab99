#pragma once

#include <juce_core/juce_core.h>

namespace rfenzo
{

//==============================================================================
/*  The texts of the processor's parameters that do not depend on the selected space, and the
    parsing of typed cut frequencies. Pure functions: no state, no locks; the texts allocate, so
    they never run on the audio thread. The frequency maps never allocate.
*/

/** A normalised value clamped to 0..1; a value that is not finite gives the fallback. Never allocates. */
inline float clampNormalisedOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
}

/** Low-cut corner of a normalised value: 20 x 50^v above 0, else 0 (off). Non-finite counts as 0. */
float lowCutFrequencyHz (float normalisedValue) noexcept;

/** High-cut corner of a normalised value: 1000 x 20^v below 1, else 0 (off). Non-finite counts as 1. */
float highCutFrequencyHz (float normalisedValue) noexcept;

/** round (value x 100) with ties to even, then " %"; value clamped to 0..1, non-finite as 0. */
juce::String percentText (float normalisedValue);

/** "Off", or the corner frequency rounded to the nearest hertz (ties to even) and " Hz". */
juce::String lowCutText (float normalisedValue);
juce::String highCutText (float normalisedValue);

/** Reads a typed cut frequency ("off", "bypass", "2k", "141 Hz", "4.5 kHz").

    A number at or below 0, "off" or "bypass" switch the cut off (0 for low cut, 1 for high cut);
    any other number is clamped into the cut's range and never switches it off. A text that is not
    a plain number with an optional unit leaves currentValue unchanged.
*/
float parseCutFrequency (const juce::String& text, bool isHighCut, float currentValue);

/** The text's leading number as the framework reads it (0 without one; may be infinite or NaN). */
double leadingNumber (const juce::String& text);

} // namespace rfenzo
