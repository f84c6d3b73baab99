#include "engine/FenzoDelayLine.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace rfenzo
{

bool FenzoDelayLine::prepare (double newSampleRate, double maximumDelayMilliseconds)
{
    const auto maximumDelay = newSampleRate * maximumDelayMilliseconds / 1000.0;

    if (! std::isfinite (maximumDelay) || maximumDelay < 0.0 || maximumDelay > 1.0e9)
    {
        release();
        return false;
    }

    const auto length = std::max<std::size_t> (5, static_cast<std::size_t> (std::ceil (maximumDelay)) + 4);

    try
    {
        std::vector<float> fresh (length, 0.0f);
        buffer.swap (fresh);
    }
    catch (const std::bad_alloc&)
    {
        release();
        return false;
    }

    writeIndex = 0;
    sampleRate = newSampleRate;
    maximumDelaySamples = maximumDelay;
    return true;
}

void FenzoDelayLine::release() noexcept
{
    std::vector<float>().swap (buffer);
    writeIndex = 0;
    maximumDelaySamples = 0.0;
}

void FenzoDelayLine::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

double FenzoDelayLine::wrapFar (double position, double length) noexcept
{
    position = std::fmod (std::fmod (position, length) + length, length);
    return position < length ? position : 0.0;
}

FenzoDelayLine::CubicTap FenzoDelayLine::cubicTap (double delaySamples) noexcept
{
    // Position (write - 1) - delay lies between the samples (whole + 1) and (whole + 2) slots back,
    // or exactly on (whole + 1) when the delay is a whole number; the four samples start one further back.
    const auto whole = std::floor (delaySamples);
    const auto part = delaySamples - whole;
    const auto onSample = part == 0.0;
    const auto f = onSample ? 0.0f : static_cast<float> (1.0 - part);

    CubicTap tap;
    tap.samplesBack = static_cast<std::size_t> (whole) + (onSample ? 2 : 3);

    const auto f2 = f * f, f3 = f2 * f;
    tap.weights = { -0.5f * f + f2 - 0.5f * f3,
                    1.0f - 2.5f * f2 + 1.5f * f3,
                    0.5f * f + 2.0f * f2 - 1.5f * f3,
                    -0.5f * f2 + 0.5f * f3 };
    return tap;
}

namespace
{
    // Kept as one plain loop over contiguous memory so that it vectorises.
    inline void addLinearRun (float* __restrict out, const float* __restrict source,
                              std::size_t count, float fraction, float gain) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            out[i] += gain * (source[i] + fraction * (source[i + 1] - source[i]));
    }
}

void FenzoDelayLine::addLinearReadBlock (float* out, std::size_t count, double delaySamples, float gain) const noexcept
{
    if (gain == 0.0f || count == 0 || out == nullptr || buffer.empty())
        return;

    const auto n = buffer.size();
    const auto start = wrappedReadPosition (static_cast<double> (count - 1) + delaySamples);
    const auto u = static_cast<std::size_t> (start);
    const auto f = static_cast<float> (start - static_cast<double> (u));
    const auto* data = buffer.data();

    if (count >= n)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto a = (u + i) % n;
            const auto b = (a + 1) % n;
            out[i] += gain * (data[a] + f * (data[b] - data[a]));
        }
        return;
    }

    // Samples whose pair (index, index + 1) lies before the end of the ring.
    const auto straight = std::min (count, n - 1 - u);
    addLinearRun (out, data + u, straight, f, gain);

    if (straight == count)
        return;

    // The one pair that straddles the end of the ring.
    out[straight] += gain * (data[n - 1] + f * (data[0] - data[n - 1]));

    const auto wrappedStart = straight + 1;

    if (wrappedStart < count)
        addLinearRun (out + wrappedStart, data + (u + wrappedStart - n), count - wrappedStart, f, gain);
}

} // namespace rfenzo
