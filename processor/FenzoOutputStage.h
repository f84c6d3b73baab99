#pragma once

#include "processor/FenzoCutFilter.h"
#include "processor/FenzoRamp.h"

namespace rfenzo
{

/** The end of the processor's signal path, one output frame at a time: low cut and high cut on
    the wet signal, the equal-power blend of wet and dry, and the bypass crossfade to the dry input.

    Mix, low cut and high cut glide over 50 ms and bypass over 20 ms. Both filters are fed every
    sample even while their cut is off, so switching a cut on never starts from stale state; a
    corner frequency is passed to its filter only when it moved by more than 0.001 Hz.

    Threading: prepare on the message thread while the audio thread is not processing; the rest on
    the audio thread (reset also on the host thread while processing is stopped). Only prepare
    allocates.
*/
class FenzoOutputStage
{
public:
    /** Normalised parameter values; clamped to 0..1 on arrival, a non-finite mix or high cut
        reading as 1 and a non-finite low cut as 0. bypass is 1 for the dry input, 0 for processed. */
    struct Targets
    {
        float mix = 1.0f;
        float lowCut = 0.0f;
        float highCut = 1.0f;
        float bypass = 0.0f;
    };

    static constexpr double glideSeconds = 0.05;
    static constexpr double bypassSeconds = 0.02;
    static constexpr double cornerLimitRatio = 0.45;

    //==============================================================================
    /** Sets the ramp lengths for the rate, jumps every ramp to its target and prepares and resets
        both filters with their corners for those values. */
    void prepare (double newSampleRate, int maximumBlock, const Targets& targets);

    /** New targets; jump moves every ramp there at once. */
    void setTargets (const Targets& targets, bool jump) noexcept;

    /** Clears the filters' state; the ramps keep their values. */
    void reset() noexcept;

    /** One output frame. With stereo false only the left channel is used and written. */
    void processFrame (float wetLeft, float wetRight, float dryLeft, float dryRight, bool stereo,
                       float& outLeft, float& outRight) noexcept;

    /** numFrames frames in place: left and right (null when not stereo) hold the wet signal and
        receive the output, exactly as processFrame would write them one by one. A silent wet piece
        while every ramp rests and both filters hold nothing costs no filtering. */
    void processPiece (float* left, float* right, const float* dryLeft, const float* dryRight, int numFrames) noexcept;

    /** True when pieces of +0, wet and dry, would change nothing here and leave as +0: every ramp
        rests on the value the cuts and the mix were last set from, and each filter holds still on
        +0 input, giving +0 where its cut is on. Audio thread (its floating-point mode counts). */
    bool isRestingOnSilence() const noexcept;

    //==============================================================================
    float getLowCutHz() const noexcept          { return lowCut.cornerHz; }
    float getHighCutHz() const noexcept         { return highCut.cornerHz; }
    const FenzoRamp& getMixRamp() const noexcept      { return mixRamp; }
    const FenzoRamp& getBypassRamp() const noexcept   { return bypassRamp; }

private:
    /** One cut: its filter, the corner last given to it and the value that corner came from. */
    struct Cut
    {
        FenzoCutFilter filter;
        float cornerHz = 0.0f;
        float lastValue = -1.0f;
        bool on = false;

        float process (int channel, float sample) noexcept
        {
            const auto filtered = filter.processSample (channel, sample);
            return on ? filtered : sample;
        }
    };

    static Targets clampedTargets (const Targets& targets) noexcept;
    void updateCut (Cut& cut, float normalisedValue, float frequencyHz, float lowestHz) noexcept;
    void updateMix (float normalisedValue) noexcept;
    float processChannel (int channel, float wet, float dry, float bypass) noexcept;
    bool rampsRest() const noexcept;
    bool restsOnSilence (const float* left, const float* right, int numFrames) const noexcept;

    Cut lowCut { {}, 20.0f }, highCut { {}, 20000.0f };
    FenzoRamp mixRamp { 1.0f }, lowCutRamp { 0.0f }, highCutRamp { 1.0f }, bypassRamp { 0.0f };
    double sampleRate = 48000.0;

    // The gains of the last mix value, so a ramp at rest costs no transcendental functions per sample.
    float lastMixValue = -1.0f;
    float dryGain = 0.0f, wetGain = 1.0f;
};

} // namespace rfenzo
