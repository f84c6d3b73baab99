/*
 * Conditions one input channel in three stages run once per sample: a DC blocker, then a one-pole
 * high-pass, then a one-pole low-pass. prepare fixes the sample rate and the DC coefficient, and
 * configure turns the profile's base corners and the macros into the coefficients that the two
 * ramps move towards; configure does nothing until a prepare has succeeded.
 */
#include "engine/InputConditioner.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{

bool InputConditioner::prepare (double newSampleRate) noexcept
{
    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0)
        return false;

    sampleRate = newSampleRate;
    dcCoefficient = dsp::onePoleCoefficient (8.0, sampleRate);
    reset();
    return true;
}

void InputConditioner::configure (float highPassBaseHz, float lowPassBaseHz,
                                  float tone, float toneDefault,
                                  float distance, float distanceDefault,
                                  bool snap) noexcept
{
    if (sampleRate <= 0.0)
        return;

    // d is twice the tone offset; each unit of d moves the high-pass corner 0.45 octaves and the
    // low-pass corner 0.55 octaves.
    const auto d = (static_cast<double> (tone) - static_cast<double> (toneDefault)) * 2.0;
    // At 48 kHz the ceiling is 21600 Hz and the high-pass limit is min (5400, 400) = 400 Hz.
    const auto ceiling = std::max (0.45 * sampleRate, 1000.0);
    const auto highPassLimit = std::min (0.25 * ceiling, 400.0);

    auto fh = static_cast<double> (highPassBaseHz) * std::pow (2.0, 0.45 * d);
    fh = fh < 8.0 ? 8.0 : std::min (fh, highPassLimit);

    const auto distanceTerm = static_cast<double> (distance) - static_cast<double> (distanceDefault);
    // Distance above its default lowers the low-pass corner by 0.55 octaves per unit; tone raises
    // it.
    auto fl = static_cast<double> (lowPassBaseHz) * std::pow (2.0, 0.55 * d - 0.55 * distanceTerm);
    // Keeps the low-pass corner at least two octaves above the high-pass one and at least 1200 Hz:
    // with fh = 400 the floor is 1600 Hz.
    const auto floor = std::max (4.0 * fh, 1200.0);
    fl = fl < floor ? floor : std::min (fl, ceiling);

    highPassCornerHz = fh;
    lowPassCornerHz = fl;

    const auto highPassTarget = dsp::onePoleCoefficient (fh, sampleRate);
    const auto lowPassTarget = dsp::onePoleCoefficient (fl, sampleRate);

    if (snap)
    {
        highPass.snapTo (highPassTarget);
        lowPass.snapTo (lowPassTarget);
        return;
    }

    const auto length = dsp::rampLengthSamples (sampleRate, 20.0);
    highPass.rampTo (highPassTarget, length);
    lowPass.rampTo (lowPassTarget, length);
}

void InputConditioner::reset() noexcept
{
    previousInput = previousOutput = 0.0f;
    highPassState = lowPassState = 0.0f;
    highPass.finish();
    lowPass.finish();
}

float InputConditioner::processSample (float x) noexcept
{
    if (! dsp::isFinite (x))
    {
        reset();
        return 0.0f;
    }

    // Both ramps step every sample, so a 20 ms ramp is counted in samples.
    highPass.advance();
    lowPass.advance();

    // First-order DC blocker: y = x - x[n-1] + a * y[n-1], with a set for 8 Hz.
    const auto y = x - previousInput + dcCoefficient * previousOutput;
    previousInput = x;
    previousOutput = y;

    const auto ah = highPass.current;
    highPassState = (1.0f - ah) * y + ah * highPassState;
    // Subtracting the one-pole low-pass of y from y leaves its high-pass part.
    const auto h = y - highPassState;

    const auto al = lowPass.current;
    lowPassState = (1.0f - al) * h + al * lowPassState;

    // An overflow inside the filter would otherwise keep it silent for good.
    if (! dsp::isFinite (lowPassState))
    {
        reset();
        return 0.0f;
    }

    return lowPassState;
}

} // namespace rfenzo
