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

double FenzoDelayLine::wrappedReadPosition (double offsetSamples) const noexcept
{
    const auto length = static_cast<double> (buffer.size());
    auto position = (static_cast<double> (writeIndex) - 1.0) - offsetSamples;

    if (position < 0.0)
        position += length;
    else if (position >= length)
        position -= length;

    // Offsets beyond one turn of the ring only arrive from block reads far longer than any caller uses.
    if (position < 0.0 || position >= length)
        position = std::fmod (std::fmod (position, length) + length, length);

    // Adding the length to a tiny negative value can round up to the length itself.
    return position < length ? position : 0.0;
}

float FenzoDelayLine::readCubicAt (double position) const noexcept
{
    const auto n = buffer.size();
    const auto i = static_cast<std::size_t> (position);
    const auto f = static_cast<float> (position - static_cast<double> (i));
    const auto* data = buffer.data();

    float xm1, x0, x1, x2;

    if (i >= 1 && i + 2 < n)
    {
        xm1 = data[i - 1];
        x0 = data[i];
        x1 = data[i + 1];
        x2 = data[i + 2];
    }
    else
    {
        const auto wrap = [n] (std::size_t index) { return index >= n ? index - n : index; };
        xm1 = data[i == 0 ? n - 1 : i - 1];
        x0 = data[i];
        x1 = data[wrap (i + 1)];
        x2 = data[wrap (i + 2)];
    }

    const auto c1 = (x1 - xm1) * 0.5f;
    const auto c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const auto c3 = (x2 - xm1) * 0.5f + (x0 - x1) * 1.5f;
    return ((c3 * f + c2) * f + c1) * f + x0;
}

float FenzoDelayLine::readUnchecked (double delaySamples) const noexcept
{
    if (buffer.empty())
        return 0.0f;

    return readCubicAt (wrappedReadPosition (delaySamples));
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
