/*
 * Maps normalised 0..1 cut values to corner frequencies on a logarithmic scale (20 to 1000 Hz for
 * the low cut, 1000 to 20000 Hz for the high cut) and to display text, and parses typed text back
 * into a normalised value. The low cut is off at 0 and the high cut at 1, both reported as 0 Hz or
 * "Off".
 */
#include "processor/FenzoParameterTexts.h"

#include <cmath>

namespace rfenzo
{
namespace
{
constexpr double lowCutMinimumHz = 20.0;
constexpr double lowCutMaximumHz = 1000.0;
constexpr double highCutMinimumHz = 1000.0;
constexpr double highCutMaximumHz = 20000.0;

// std::nearbyint follows the default rounding mode, which rounds ties to even.
juce::String hertzText (double frequencyHz)
{
    return juce::String (static_cast<juce::int64> (std::nearbyint (frequencyHz))) + " Hz";
}
} // namespace

float lowCutFrequencyHz (float normalisedValue) noexcept
{
    const auto v = clampNormalisedOr (normalisedValue, 0.0f);
    // Example: v = 0.5 gives 20 * 50^0.5 ≈ 141.4 Hz; v = 0 yields 0 Hz, which callers read as the
    // cut being off.
    return v > 0.0f ? static_cast<float> (lowCutMinimumHz * std::pow (lowCutMaximumHz / lowCutMinimumHz, (double) v)) : 0.0f;
}

float highCutFrequencyHz (float normalisedValue) noexcept
{
    const auto v = clampNormalisedOr (normalisedValue, 1.0f);
    // Example: v = 0.5 gives 1000 * 20^0.5 ≈ 4472 Hz; v = 1 yields 0 Hz for off.
    return v < 1.0f ? static_cast<float> (highCutMinimumHz * std::pow (highCutMaximumHz / highCutMinimumHz, (double) v)) : 0.0f;
}

juce::String percentText (float normalisedValue)
{
    const auto v = clampNormalisedOr (normalisedValue, 0.0f);
    return juce::String (static_cast<int> (std::nearbyint ((double) v * 100.0))) + " %";
}

juce::String lowCutText (float normalisedValue)
{
    const auto v = clampNormalisedOr (normalisedValue, 0.0f);

    if (v <= 0.0f)
        return "Off";

    return hertzText (lowCutMinimumHz * std::pow (lowCutMaximumHz / lowCutMinimumHz, (double) v));
}

juce::String highCutText (float normalisedValue)
{
    const auto v = clampNormalisedOr (normalisedValue, 1.0f);

    if (v >= 1.0f)
        return "Off";

    return hertzText (highCutMinimumHz * std::pow (highCutMaximumHz / highCutMinimumHz, (double) v));
}

double leadingNumber (const juce::String& text)
{
    return text.getDoubleValue();
}

float parseCutFrequency (const juce::String& text, bool isHighCut, float currentValue)
{
    const auto offValue = isHighCut ? 1.0f : 0.0f;
    auto t = text.trim().toLowerCase();

    if (t == "off" || t == "bypass")
        return offValue;

    // The multiplier is fixed before the suffix is stripped, so "2k" and "2 khz" both become 2000
    // Hz.
    const auto multiplier = (t.endsWith ("khz") || t.endsWith ("k")) ? 1000.0 : 1.0;

    // "khz" must be tested before "hz", since any text ending in "khz" also ends in "hz".
    if (t.endsWith ("khz"))
        t = t.dropLastCharacters (3);
    else if (t.endsWith ("hz"))
        t = t.dropLastCharacters (2);
    else if (t.endsWith ("k"))
        t = t.dropLastCharacters (1);

    t = t.trim();

    // Only a plain number may change the value: "1e3" or "12 dB" are typing mistakes, not frequencies.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.+-") || ! t.containsAnyOf ("0123456789"))
        return currentValue;

    const auto frequencyHz = multiplier * leadingNumber (t);

    if (! std::isfinite (frequencyHz))
        return currentValue;

    // Zero or a negative frequency switches the cut off.
    if (frequencyHz <= 0.0)
        return offValue;

    if (isHighCut)
    {
        const auto f = juce::jlimit (highCutMinimumHz, highCutMaximumHz, frequencyHz);
        const auto n = std::log (f / highCutMinimumHz) / std::log (highCutMaximumHz / highCutMinimumHz);
        // Capped at 0.999 so a typed frequency such as 20000 Hz (n = 1) never reads as off.
        return static_cast<float> (juce::jlimit (0.0, 0.999, n));
    }

    const auto f = juce::jlimit (lowCutMinimumHz, lowCutMaximumHz, frequencyHz);
    const auto n = std::log (f / lowCutMinimumHz) / std::log (lowCutMaximumHz / lowCutMinimumHz);
    // Floored at 0.001 so a typed 20 Hz (n = 0) keeps the low cut on rather than off.
    return static_cast<float> (juce::jlimit (0.001, 1.0, n));
}

} // namespace rfenzo
