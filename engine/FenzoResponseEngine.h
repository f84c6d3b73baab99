#pragma once

#include "engine/FenzoOnsetDelay.h"
#include "engine/InputConditioner.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"
#include "engine/SyntheticReflectionField.h"
#include "engine/VelvetLateField.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rfenzo
{

/** One complete renderer of an algorithmic space: stereo (or mono) in, the space's wet signal out.

    Per channel an InputConditioner and a FenzoOnsetDelay feed the early reflections
    (SyntheticReflectionField) and the late field (VelvetLateField); their outputs are blended with
    the profile's early/late gains and the wet gain. Seven macros move the space around its authored
    values; this class is where each macro reaches the stages.

    Silence: once everything that enters and leaves the stages has stayed below -140 dBFS for
    longer than the longest line holds, blocks of silent input cost only a scan of the input and
    leave silence; the stages keep their (inaudible) state and carry on from it when sound returns,
    with every ramp that was started meanwhile already at its target.

    Lifecycle: `prepare` (allocates everything), then `configure` with a profile before anything
    renders; a new `prepare` needs a new `configure`. Until a `configure` succeeds, `processBlock`
    writes silence and `processSample` returns zeros.

    Threading: not synchronised; one thread at a time. `prepare` must not run on the audio thread.
    `configure`, the setters, `reset`, `processBlock` and `processSample` never allocate, lock or
    block, so they may run on the audio thread. Denormals are the caller's business: render inside
    a flush-to-zero scope.
*/
class FenzoResponseEngine
{
public:
    using InputConditioner = rfenzo::InputConditioner;

    static constexpr std::uint64_t maxWorkBlockSamples = 2048;

    //==============================================================================
    /** Refuses (changing nothing) a rate that is not finite, at or below 9200 Hz or above
        192 kHz, and a maximum block of 0. Returns false when an allocation fails. */
    bool prepare (double newSampleRate, std::uint64_t newMaxBlockSize);

    /** Takes a profile; refuses an unprepared engine and a profile either field cannot render.
        On success every macro is at the profile's default with the relative distance reading. */
    bool configure (const ResponseProfileDefinition& newProfile) noexcept;

    /** Applies all seven macros and the distance reading. */
    void setParameters (const FenzoResponseParameters& parameters) noexcept;

    void setScale (float newScale) noexcept;
    void setDistance (float newDistance) noexcept;
    void setDecay (float newDecay) noexcept;
    void setDensity (float newDensity) noexcept;
    void setTone (float newTone) noexcept;
    void setMotion (float newMotion) noexcept;
    void setWidth (float newWidth) noexcept;

    /** Clears all audio state and ends every ramp at its target; macros stay. */
    void reset() noexcept;

    //==============================================================================
    /** Renders in place. A null right buffer is the mono case: left gets the average of both wet
        channels. An unconfigured engine writes silence. */
    void processBlock (float* left, float* right, std::uint64_t numSamples) noexcept;

    std::pair<float, float> processSample (float left, float right) noexcept;

    //==============================================================================
    /** Current onset delay of channel 0 or 1 in ms; 0 for any other channel. */
    double getOnsetDelayMs (std::uint64_t channel) const noexcept;

    bool isPrepared() const noexcept                        { return prepared; }
    bool isConfigured() const noexcept                      { return configured; }
    double getSampleRate() const noexcept                   { return sampleRate; }
    std::size_t getWorkBlockSamples() const noexcept        { return workBuffers[0].size(); }
    float getMacro (ResponseMacro macro) const noexcept     { return macros[static_cast<std::size_t> (macro)]; }
    bool usesRelativeMacros() const noexcept                { return authoredRelativeMacros; }
    float getEarlyGain() const noexcept                     { return earlyBlend.current; }
    float getLateGain() const noexcept                      { return lateBlend.current; }
    float getEarlyGainTarget() const noexcept               { return earlyBlend.target; }
    float getLateGainTarget() const noexcept                { return lateBlend.target; }
    bool isBlendRamping() const noexcept                    { return earlyBlend.isRunning(); }
    bool isAsleep() const noexcept                          { return asleep; }
    float getWetGain() const noexcept                       { return wetGain; }
    float getEffectiveWidth() const noexcept                { return effectiveWidth; }
    const ResponseProfileDefinition& getProfile() const noexcept            { return profile; }
    const SyntheticReflectionField& getReflectionField() const noexcept     { return reflectionField; }
    const VelvetLateField& getLateField() const noexcept                    { return lateField; }
    const InputConditioner& getConditioner (std::size_t channel) const noexcept { return conditioners[channel & 1]; }
    const FenzoOnsetDelay& getOnsetDelay (std::size_t channel) const noexcept   { return onsetDelays[channel & 1]; }

private:
    enum WorkBuffer : std::size_t { inputLeft, inputRight, earlyLeft, earlyRight, lateLeft, lateRight, workBufferCount };

    /** A macro after clamping, or nothing when it would not change. */
    bool acceptMacro (ResponseMacro macro, float newValue) noexcept;

    void applyScale() noexcept;
    void applyDecay() noexcept;
    void applyDensity() noexcept;
    void applyTone() noexcept;
    void applyMotion() noexcept;
    void updateConditioning (bool snap) noexcept;
    void updateDistanceDerived (bool snap) noexcept;
    void updateEffectiveWidth() noexcept;
    float distancePosition() const noexcept;
    void advanceBlend() noexcept;
    std::pair<float, float> blend (float earlyL, float earlyR, float lateL, float lateR) const noexcept;
    void renderPiece (float* left, float* right, std::size_t count) noexcept;
    void wake() noexcept;

    ResponseProfileDefinition profile {};
    SyntheticReflectionField reflectionField;
    VelvetLateField lateField;
    std::array<FenzoOnsetDelay, 2> onsetDelays;
    std::array<InputConditioner, 2> conditioners;
    std::array<std::vector<float>, workBufferCount> workBuffers;
    std::array<float, responseMacroCount> macros {};
    bool authoredRelativeMacros = true;
    double sampleRate = 0.0;
    std::uint64_t maxBlockSize = 0;
    dsp::LinearRamp earlyBlend, lateBlend;
    float wetGain = 1.0f;
    float effectiveWidth = 0.0f;
    bool prepared = false, configured = false;

    // Silence: samples since anything audible passed, and whether blocks are being skipped.
    std::uint64_t quietSamples = 0, sleepAfterSamples = 0;
    bool asleep = false;
};

} // namespace rfenzo
