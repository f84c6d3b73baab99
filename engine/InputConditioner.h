#pragma once

#include "engine/FenzoDspMath.h"

#include <cstdint>

namespace rfenzo
{

/** One channel's input conditioning for the response engine: an 8 Hz DC blocker followed by a
    gentle one-pole band limit whose corners follow the profile, the tone macro and (in the relative
    distance reading) the distance macro.

    Corner changes ramp the filter coefficients linearly over 20 ms unless snapped. A non-finite
    input clears the filter and yields 0, so one bad sample cannot poison what follows.

    Threading: not synchronised. `prepare` off the audio thread; the rest is allocation-free.
*/
class InputConditioner
{
public:
    /** Refuses a sample rate that is not finite or not positive. */
    bool prepare (double newSampleRate) noexcept;

    /** Computes the corners and their coefficients. The distance term only moves the low-pass
        corner; pass equal distance and distanceDefault for none. snap jumps without a ramp. */
    void configure (float highPassBaseHz, float lowPassBaseHz,
                    float tone, float toneDefault,
                    float distance, float distanceDefault,
                    bool snap) noexcept;

    /** Clears the filter state and ends the coefficient ramp at its targets. */
    void reset() noexcept;

    float processSample (float x) noexcept;

    /** Ends the coefficient ramp at its targets and keeps the filter state. */
    void settle() noexcept                               { highPass.finish(); lowPass.finish(); }

    //==============================================================================
    /** Corners (Hz) that the last configure asked for. */
    double getHighPassCornerHz() const noexcept          { return highPassCornerHz; }
    double getLowPassCornerHz() const noexcept           { return lowPassCornerHz; }

    float getHighPassCoefficient() const noexcept        { return highPass.current; }
    float getLowPassCoefficient() const noexcept         { return lowPass.current; }
    float getHighPassTarget() const noexcept             { return highPass.target; }
    float getLowPassTarget() const noexcept              { return lowPass.target; }
    bool isRamping() const noexcept                      { return highPass.isRunning(); }

private:
    double sampleRate = 0.0;
    float dcCoefficient = 0.0f;
    dsp::LinearRamp highPass, lowPass;
    float previousInput = 0.0f, previousOutput = 0.0f;
    float highPassState = 0.0f, lowPassState = 0.0f;
    double highPassCornerHz = 0.0, lowPassCornerHz = 0.0;
};

} // namespace rfenzo
