#pragma once

#include "engine/FenzoDspMath.h"

#include <array>
#include <cstddef>
#include <vector>

namespace rfenzo
{

/** A circular delay buffer with a 4-point cubic single read and a linear block read.

    Every delay of the response engine runs through one of these. `prepare` is the only call that
    allocates; everything else is allocation-free and meant for the audio thread. Non-finite samples
    are stored as 0.

    Threading: not synchronised; one thread at a time, the audio thread once prepared.
*/
class FenzoDelayLine
{
public:
    //==============================================================================
    /** Sizes the line for delays up to maximumDelayMilliseconds at sampleRate and clears it.
        The buffer holds ceil (sampleRate * ms / 1000) + 4 samples, at least 5.
        Returns false (and leaves the line empty) when the size is not finite or the allocation fails.
        Allocates: never call on the audio thread.
    */
    bool prepare (double newSampleRate, double maximumDelayMilliseconds);

    /** Zeroes the buffer and the write position. */
    void clear() noexcept;

    //==============================================================================
    /** Stores one sample (0 when it is not finite) and advances the write position. */
    void write (float sample) noexcept
    {
        if (buffer.empty())
            return;

        buffer[writeIndex] = dsp::finiteOrZero (sample);

        if (++writeIndex == buffer.size())
            writeIndex = 0;
    }

    /** The value delaySamples behind the most recently written sample, Catmull-Rom interpolated.
        The caller has already clamped the delay to 0..getMaximumDelaySamples(). Empty line: 0.
    */
    float readUnchecked (double delaySamples) const noexcept
    {
        if (buffer.empty())
            return 0.0f;

        return readCubicAt (wrappedReadPosition (delaySamples));
    }

    /** After a block of count samples has been written, adds gain times the value delaySamples
        behind the sample written at block position i to out[i], linearly interpolated.
        Does nothing for a zero gain, a zero count, a null output or an empty line.
    */
    void addLinearReadBlock (float* out, std::size_t count, double delaySamples, float gain) const noexcept;

    //==============================================================================
    double getMaximumDelaySamples() const noexcept      { return maximumDelaySamples; }
    double getSampleRate() const noexcept               { return sampleRate; }
    std::size_t getBufferLength() const noexcept        { return buffer.size(); }
    bool isEmpty() const noexcept                       { return buffer.empty(); }

    /** Position inside the ring of (write index - 1 - delay), wrapped into 0..length. */
    double wrappedReadPosition (double offsetSamples) const noexcept
    {
        const auto length = static_cast<double> (buffer.size());
        auto position = (static_cast<double> (writeIndex) - 1.0) - offsetSamples;

        if (position < 0.0)
            position += length;
        else if (position >= length)
            position -= length;

        // Only block reads far longer than any caller uses reach beyond one turn of the ring.
        if (position < 0.0 || position >= length)
            return wrapFar (position, length);

        return position < length ? position : 0.0;
    }

    /** Catmull-Rom read at a position already wrapped by wrappedReadPosition. */
    float readCubicAt (double position) const noexcept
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
            xm1 = data[i == 0 ? n - 1 : i - 1];
            x0 = data[i];
            x1 = data[i + 1 >= n ? i + 1 - n : i + 1];
            x2 = data[i + 2 >= n ? i + 2 - n : i + 2];
        }

        const auto c1 = (x1 - xm1) * 0.5f;
        const auto c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const auto c3 = (x2 - xm1) * 0.5f + (x0 - x1) * 1.5f;
        return ((c3 * f + c2) * f + c1) * f + x0;
    }

    //==============================================================================
    /** A cubic read split into where it starts and how it weighs its four samples, so that reads
        at the same delay from several lines, or at a fixed delay sample after sample, share it. */
    struct CubicTap
    {
        std::size_t samplesBack = 0;            /**< from the write position to the first of the four samples */
        std::array<float, 4> weights {};        /**< Catmull-Rom weights of the four samples, oldest first */
    };

    /** The tap that reads delaySamples behind the most recently written sample, as readUnchecked does. */
    static CubicTap cubicTap (double delaySamples) noexcept;

    /** The value a tap reads; the caller has kept its delay within the line. */
    float readTap (const CubicTap& tap) const noexcept
    {
        const auto n = buffer.size();
        const auto* data = buffer.data();
        auto first = writeIndex >= tap.samplesBack ? writeIndex - tap.samplesBack : writeIndex + n - tap.samplesBack;

        if (first + 3 < n)
            return tap.weights[0] * data[first] + tap.weights[1] * data[first + 1]
                 + tap.weights[2] * data[first + 2] + tap.weights[3] * data[first + 3];

        float sum = 0.0f;

        for (std::size_t k = 0; k < 4; ++k, ++first)
            sum += tap.weights[k] * data[first >= n ? first - n : first];

        return sum;
    }

private:
    void release() noexcept;
    static double wrapFar (double position, double length) noexcept;

    std::vector<float> buffer;
    std::size_t writeIndex = 0;
    double sampleRate = 0.0;
    double maximumDelaySamples = 0.0;
};

} // namespace rfenzo
