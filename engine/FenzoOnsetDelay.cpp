/*
 * Moves one channel's delay tap between targets and renders samples through the delay line.
 * setTargetMilliseconds converts a target to samples and hands it to startChange. startChange
 * picks a linear glide for small moves and an equal-power crossfade between two taps for larger
 * ones. A target that arrives during a crossfade is held in queuedTarget and started when the
 * crossfade ends. processSample advances the active change by one sample each call. processBlock
 * takes a single vector pass only when no change is running, and otherwise calls processSample.
 * Targets are ignored until prepare has stored a positive sample rate.
 */
#include "engine/FenzoOnsetDelay.h"

#include "engine/FenzoDspMath.h"

#include <cmath>

namespace rfenzo
{

namespace
{
    constexpr double crossfadeThresholdMs = 2.0;
    constexpr double negligibleChangeMs = 1.0e-9;
    constexpr double crossfadeMs = 100.0;
    constexpr double glideMs = 150.0;
}

bool FenzoOnsetDelay::prepare (double newSampleRate)
{
    // If the line cannot be sized, the method returns before any member changes, so an earlier
    // sample rate and state stay in force.
    if (! line.prepare (newSampleRate, maximumDelayMilliseconds))
        return false;

    sampleRate = newSampleRate;
    maximumDelayMs = maximumDelayMilliseconds;
    currentDelay = changeStart = changeEnd = queuedTarget = 0.0;
    changePosition = changeLength = 0;
    mode = Mode::steady;
    queued = false;
    return true;
}

void FenzoOnsetDelay::startChange (double from, double to) noexcept
{
    // The size of the move in ms. At 48 kHz, 96 samples is 2 ms and glides, because the threshold
    // test is strictly greater; 144 samples is 3 ms and crossfades.
    const auto changeMs = std::abs (to - from) * 1000.0 / sampleRate;

    // A move this small leaves the mode and any running change exactly as they are.
    if (changeMs <= negligibleChangeMs)
        return;

    changeStart = from;
    changeEnd = to;
    changePosition = 0;

    if (changeMs > crossfadeThresholdMs)
    {
        mode = Mode::crossfade;
        // The crossfade and the glide both count changePosition from zero up to changeLength
        // samples.
        changeLength = dsp::rampLengthSamples (sampleRate, crossfadeMs);
    }
    else
    {
        mode = Mode::glide;
        changeLength = dsp::rampLengthSamples (sampleRate, glideMs);
    }
}

void FenzoOnsetDelay::setTargetMilliseconds (double onsetMilliseconds) noexcept
{
    // Before prepare the rate is 0, and converting ms to samples would give nothing usable, so the
    // target is dropped.
    if (sampleRate <= 0.0)
        return;

    const auto onsetMs = std::isfinite (onsetMilliseconds)
                             ? dsp::clampDouble (onsetMilliseconds, 0.0, maximumDelayMs)
                             : 0.0;
    const auto target = sampleRate * onsetMs / 1000.0;

    // A crossfade is never redirected. Each call overwrites queuedTarget, so only the last target
    // that arrives during the fade is started.
    if (mode == Mode::crossfade)
    {
        queuedTarget = target;
        queued = true;
        return;
    }

    // The change starts from currentDelay, so a glide that is interrupted restarts from where it
    // had got to rather than from its old start.
    startChange (currentDelay, target);
}

void FenzoOnsetDelay::reset() noexcept
{
    line.clear();
    settle();
}

void FenzoOnsetDelay::settle() noexcept
{
    const auto newest = getNewestTargetSamples();
    // All three positions become the newest target, and that includes a queued one. The next read
    // then uses it with no ramp.
    currentDelay = changeStart = changeEnd = newest;
    queued = false;
    changePosition = 0;
    mode = Mode::steady;
}

void FenzoOnsetDelay::processBlock (const float* in, float* out, std::size_t count) noexcept
{
    const auto delay = std::isfinite (currentDelay) ? dsp::clampDouble (currentDelay, 0.0, line.getMaximumDelaySamples()) : 0.0;

    // The per-sample path is used while a change runs, when the line is empty, for delays under 3
    // samples, and for blocks too long for the block read or the buffer.
    if (mode != Mode::steady || line.isEmpty() || delay < 3.0 || count > FenzoDelayLine::maxBlockRead
        || count >= line.getBufferLength())
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = processSample (in[i]);

        return;
    }

    // The whole block is written before it is read, which matches processSample writing each
    // sample before reading it.
    line.writeBlock (in, count);
    line.readCubicBlock (delay, out, count);
    dsp::clearNonFinite (out, count);
}

float FenzoOnsetDelay::readClamped (double delaySamples) const noexcept
{
    const auto delay = std::isfinite (delaySamples)
                           ? dsp::clampDouble (delaySamples, 0.0, line.getMaximumDelaySamples())
                           : 0.0;
    return line.readUnchecked (delay);
}

float FenzoOnsetDelay::processSample (float x) noexcept
{
    line.write (x);

    if (mode == Mode::glide)
    {
        ++changePosition;
        // changePosition is incremented before it is used, so the first sample has already moved
        // by 1/changeLength and the last sample lands exactly on changeEnd.
        const auto progress = std::min (1.0, static_cast<double> (changePosition) / static_cast<double> (changeLength));
        currentDelay = changeStart + (changeEnd - changeStart) * progress;

        if (changePosition >= changeLength)
        {
            currentDelay = changeEnd;
            mode = Mode::steady;
        }
    }
    else if (mode == Mode::crossfade)
    {
        // t runs from 0 to 1 over positions 0 to changeLength-1, so the final sample is entirely
        // the new tap. When the length is 1 or less, a divisor of 1 avoids dividing by zero.
        const auto lastIndex = changeLength > 1 ? static_cast<double> (changeLength - 1) : 1.0;
        const auto t = std::min (1.0, static_cast<double> (changePosition) / lastIndex);
        const auto oldTap = readClamped (changeStart);
        const auto newTap = readClamped (changeEnd);
        ++changePosition;

        // Equal-power weights: at t = 0.5 both cos and sin are about 0.707, so the sum of their
        // squares stays at 1.
        const auto angle = t * dsp::halfPi;
        const auto y = static_cast<float> (std::cos (angle) * oldTap + std::sin (angle) * newTap);

        if (changePosition >= changeLength)
        {
            currentDelay = changeEnd;
            mode = Mode::steady;
            changePosition = 0;

            if (queued)
            {
                queued = false;
                // The queued change starts from changeEnd, which has just become currentDelay, so
                // it follows on with no jump.
                startChange (changeEnd, queuedTarget);
            }
        }

        return dsp::finiteOrZero (y);
    }

    return dsp::finiteOrZero (readClamped (currentDelay));
}

} // namespace rfenzo
