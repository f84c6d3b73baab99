/*
 * Implements the non-inline parts of the tail envelope, which nextGain drives one sample at a
 * time. start turns the ring, arm and silence times into sample counts. limitFade and beginFade
 * set a linear downward step from the present gain, and finish makes the envelope inactive at gain
 * 0.
 */
#include "engine/FenzoTailEnvelope.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{

namespace
{
std::uint64_t truncatedCount (double value) noexcept
{
    // Zero, negative and NaN values all give 0, since every comparison with NaN is false.
    return value > 0.0 ? static_cast<std::uint64_t> (value) : 0;
}
} // namespace

void FenzoTailEnvelope::start (double newSampleRate, double ringSeconds, bool newDetectSilence) noexcept
{
    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1.0) : 48000.0;

    if (! std::isfinite (ringSeconds))
        ringSeconds = maximumRingSeconds;

    ringSeconds = std::clamp (ringSeconds, minimumRingSeconds, maximumRingSeconds);

    // Example at 48000 Hz with a 30 s ring: 1440000 ring samples, 48000 arm samples and 12000
    // silent samples before the fade.
    maxSamples = truncatedCount (sampleRate * ringSeconds);
    silenceArmSamples = truncatedCount (sampleRate * silenceArmSeconds);
    silenceRunSamples = truncatedCount (sampleRate * silenceRunSeconds);
    elapsedSamples = 0;
    silentSamples = 0;
    fadeSamplesRemaining = 0;
    gain = 1.0f;
    fadeStep = 0.0f;
    active = true;
    detectSilence = newDetectSilence;
}

void FenzoTailEnvelope::limitFade (std::uint64_t samples) noexcept
{
    if (! active)
        return;

    samples = std::max<std::uint64_t> (samples, 1);

    // Only a missing fade or one that would last longer is replaced. Example: gain 0.8 over 960
    // samples gives a step of about 0.000833 per sample.
    if (fadeSamplesRemaining == 0 || fadeSamplesRemaining > samples)
    {
        fadeSamplesRemaining = samples;
        fadeStep = gain / static_cast<float> (samples);
    }
}

void FenzoTailEnvelope::limitFadeSeconds (double seconds) noexcept
{
    limitFade (samplesFor (seconds));
}

void FenzoTailEnvelope::cancel() noexcept
{
    finish();
}

std::uint64_t FenzoTailEnvelope::samplesFor (double seconds) const noexcept
{
    return std::max<std::uint64_t> (truncatedCount (sampleRate * seconds), 1);
}

void FenzoTailEnvelope::beginFade() noexcept
{
    const auto fadeLength = samplesFor (fadeSeconds);

    // A fade of one sample, which happens below 40 Hz, has nothing to ramp, so the tail ends at
    // once.
    if (fadeLength == 1)
    {
        finish();
        return;
    }

    fadeStep = gain / static_cast<float> (fadeLength);
    // nextGain has already returned this sample's gain, so the first step is taken now and
    // fadeLength - 1 samples remain, giving fadeLength decreasing gains in all.
    gain = clampedBelow (gain - fadeStep);
    fadeSamplesRemaining = fadeLength - 1;
}

void FenzoTailEnvelope::finish() noexcept
{
    active = false;
    gain = 0.0f;
    fadeSamplesRemaining = 0;
}

} // namespace rfenzo
