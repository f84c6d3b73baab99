#pragma once

#include "engine/FenzoDelayLine.h"

#include <cstdint>

namespace rfenzo
{

/** The pre-delay line of one channel, up to 1500 ms.

    A new delay is reached by a 150 ms linear glide when it moves by 2 ms or less, otherwise by a
    100 ms equal-power crossfade between the old and the new tap, so distance changes neither click
    nor bend the pitch audibly. A target that arrives during a crossfade waits for it to end; only
    the newest waiting target is kept.

    Threading: not synchronised. `prepare` allocates (never on the audio thread); the rest does not.
*/
class FenzoOnsetDelay
{
public:
    enum class Mode : std::uint32_t { steady = 0, glide = 1, crossfade = 2 };

    static constexpr double maximumDelayMilliseconds = 1500.0;

    /** Sizes the line for 1500 ms and clears every state. */
    bool prepare (double newSampleRate);

    /** Moves towards a new onset (clamped to 0..1500 ms; non-finite counts as 0). */
    void setTargetMilliseconds (double onsetMilliseconds) noexcept;

    /** Zeroes the line and jumps to the newest target at once, ending any change. */
    void reset() noexcept;
    void mapPages() noexcept                { line.mapPages(); }

    float processSample (float x) noexcept;

    /** count calls of processSample; a steady delay reads the whole block in one vector pass. */
    void processBlock (const float* in, float* out, std::size_t count) noexcept;

    /** Jumps to the newest target as reset() does, but keeps what the line holds. */
    void settle() noexcept;

    //==============================================================================
    double getCurrentDelaySamples() const noexcept      { return currentDelay; }
    double getNewestTargetSamples() const noexcept      { return queued ? queuedTarget : changeEnd; }
    Mode getMode() const noexcept                       { return mode; }
    std::uint64_t getChangeLength() const noexcept      { return changeLength; }
    bool hasQueuedTarget() const noexcept               { return queued; }

private:
    void startChange (double from, double to) noexcept;
    float readClamped (double delaySamples) const noexcept;

    FenzoDelayLine line;
    double sampleRate = 0.0;
    double maximumDelayMs = maximumDelayMilliseconds;
    double currentDelay = 0.0;
    double changeStart = 0.0, changeEnd = 0.0;
    double queuedTarget = 0.0;
    std::uint64_t changePosition = 0, changeLength = 0;
    Mode mode = Mode::steady;
    bool queued = false;
};

} // namespace rfenzo
