#pragma once

#include "engine/FenzoDspMath.h"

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
    float readUnchecked (double delaySamples) const noexcept;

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
    double wrappedReadPosition (double offsetSamples) const noexcept;

    /** Catmull-Rom read at a position already wrapped by wrappedReadPosition. */
    float readCubicAt (double position) const noexcept;

private:
    void release() noexcept;

    std::vector<float> buffer;
    std::size_t writeIndex = 0;
    double sampleRate = 0.0;
    double maximumDelaySamples = 0.0;
};

} // namespace rfenzo
