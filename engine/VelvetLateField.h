#pragma once

#include "engine/FenzoDelayLine.h"
#include "engine/FenzoDspMath.h"
#include "engine/LateFieldProjection.h"
#include "engine/ResponseProfile.h"
#include "engine/ThreeBandSplitter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rfenzo
{

/** The late reverberation of an algorithmic space: four recirculating branches, each a delay
    loop through a three-band loss filter and four all-passes, heard through a sparse velvet-noise
    pattern of up to 112 signed taps on the loop line and four more all-passes, then projected onto
    left and right by LateFieldProjection.

    Decay, tone and time scale act through the loop gains (ramped), density through the pulse
    weights, and the profile may rotate the four feedback values into each other every sample.
    Blocks of up to 2048 samples with no scale ramp are rendered in stretches: the loops as far as
    they can run before reading what they write, the all-passes likewise, the taps as vectorised
    block reads. With no ramp and motion at 0 the taps read linearly over the whole block; while the
    loop gains ramp or motion moves they read as processSample does, with the same result to the bit.
    While the scale glides, blocks read the loops and the taps at each sample's own delay as
    processSample does, to the bit: the loops cubic, as at a settled scale (a linear read inside a
    loop would dull the highs on every pass), the taps, which feed no loop, linearly and anchored
    where the glide started. The sample on which the glide ends, and blocks whose reads would come
    too near the samples they write, render sample by sample.

    Threading: not synchronised. `prepare` allocates and must not run on the audio thread;
    `configure`, the setters, `reset` and the processing calls never allocate, lock or block.
*/
class VelvetLateField
{
public:
    static constexpr std::size_t maxBlockSamples = 2048;
    static constexpr std::size_t allpassesPerChain = 4;

    struct LoopGains
    {
        float low = 0.0f, mid = 0.0f, high = 0.0f;
    };

    //==============================================================================
    /** Refuses a rate that is not finite, at or below 9200 Hz, or above 192 kHz. */
    bool prepare (double newSampleRate);

    /** Copies the profile's late data; refuses an unprepared field, an invalid profile and any
        branch the field cannot render (see the checks in the source). */
    bool configure (const ResponseProfileDefinition& profile) noexcept;

    /** Clears every line and state and ends every ramp. */
    void reset() noexcept;

    /** Maps the delay lines' pages ahead of the audio thread (off the audio thread). */
    void mapPages() noexcept;

    /** Ends every ramp at its target and keeps the lines. */
    void settle() noexcept;

    /** Largest magnitude written into the loops by the last block, or infinity when that block
        was rendered sample by sample (and nothing was measured). */
    float getLastLoopPeak() const noexcept                  { return lastLoopPeak; }

    //==============================================================================
    void setDecaySeconds (float newDecaySeconds) noexcept;
    void setDensity (float newDensity) noexcept;
    void setTone (float newTone) noexcept;
    void setScaleMultiplier (float newMultiplier) noexcept;
    void setMotion (float newMotion) noexcept;
    void setWidth (float newWidth) noexcept;

    /** Target loop gains of a branch; zeros for a branch above 3. */
    LoopGains getLoopGains (std::size_t branch) const noexcept;

    /** Loop period times the current scale, in samples; 0 for a branch above 3. */
    double getPeriodSamples (std::size_t branch) const noexcept;

    /** Density weight of one pulse (0 beyond the branch's pulse count). */
    float getPulseWeight (std::size_t branch, std::size_t pulse) const noexcept;

    float getDecaySeconds() const noexcept                  { return decaySeconds; }
    float getCurrentScale() const noexcept                  { return scale.current; }
    bool isScaleRamping() const noexcept                    { return scale.isRunning(); }
    bool isLoopGainRamping() const noexcept                 { return loopGainSamplesLeft > 0; }
    std::uint64_t getLoopGainSamplesLeft() const noexcept   { return loopGainSamplesLeft; }
    bool isConfigured() const noexcept                      { return configured; }
    const LateFieldProjection& getProjection() const noexcept { return projection; }

    //==============================================================================
    std::pair<float, float> processSample (float left, float right) noexcept;

    /** Overwrites outLeft and outRight; a null inRight means the left input feeds both sides. */
    void processBlock (const float* inLeft, const float* inRight,
                       float* outLeft, float* outRight, std::size_t count) noexcept;

private:
    struct AllpassStage
    {
        FenzoDelayLine line;
        double sampleRate = 0.0;
        double delaySamples = 1.0;
        float coefficient = 0.0f;
        FenzoDelayLine::CubicTap tap;   // reads delaySamples - 1 behind the last write

        void setDelay (double newDelaySamples) noexcept;
        float process (float v) noexcept;

        /** count calls of process, in place, in stretches its own delay allows. */
        void processBlock (float* v, std::size_t count) noexcept;
    };

    struct BranchState
    {
        FenzoDelayLine loopLine;
        ThreeBandSplitter splitter;
        std::array<AllpassStage, allpassesPerChain> phaseAllpasses;
        std::array<AllpassStage, allpassesPerChain> outputAllpasses;
        LateBranchDefinition definition {};
        LateBranchFilterDefinition filter {};
        std::array<float, 3> gainCurrent {}, gainTarget {}, gainStep {};
        std::array<float, maxLatePulses> pulseWeights {};
        std::array<float, maxLatePulses> tapGains {};          // sign * gain * weight
        std::array<double, maxLatePulses> tapDelaySamples {};  // at scale 1
        std::array<FenzoDelayLine::GlideAnchor, maxLatePulses> glideAnchors {};    // of the running glide; read before the write, so one shorter
        std::vector<float> blockBuffer;
        std::vector<float> feedbackBuffer;      // the loop's values for the block being rendered
        double periodSamples = 0.0;
        double shortestPulseSamples = 0.0, longestPulseSamples = 0.0;  // at scale 1
        float normalisation = 0.0f;

        // Per-sample reads at a settled scale, built once per scale; a gliding scale reads directly.
        std::array<FenzoDelayLine::CubicTap, maxLatePulses> pulseTaps {};
        FenzoDelayLine::CubicTap loopTap;
        float tapScale = -1.0f;

        void updateTaps (float scaleMultiplier) noexcept;
        float readLoop (float scaleMultiplier, bool scaleSettled) noexcept;
        float loopFilter (float y) noexcept;
        float feedback (float scaleMultiplier, bool scaleSettled) noexcept;
        double tapSum (float scaleMultiplier, bool scaleSettled, float sinceAnchor) noexcept;
        float outputChain (float x) noexcept;
        void clear() noexcept;

        /** Samples that the loop may render before it reads anything it writes in them. */
        std::size_t loopReach() const noexcept;
        bool tapsReachBack (std::size_t count) const noexcept;
        void exactTapSums (std::vector<double>& sums, std::vector<float>& scratch, std::size_t count) noexcept;
        void glidingTapSums (const FenzoDelayLine::GlideBlock& glide, std::size_t count, std::vector<float>& sums) noexcept;
        void linearTapSums (std::size_t count) noexcept;

        template <typename Sum, typename ReadTap>
        void sumTaps (std::vector<Sum>& sums, std::vector<float>& scratch, std::size_t count, ReadTap&& readTap) noexcept;
    };

    bool configureBranch (BranchState& branch, const ResponseProfileDefinition& profile, std::size_t index) noexcept;
    void updateLoopGains (double rampMilliseconds) noexcept;
    void updatePulseScales() noexcept;
    void anchorGlide() noexcept;
    void advanceLoopGains() noexcept;
    void rotateFeedback (std::array<float, lateBranchCount>& f) const noexcept;
    bool rendersInStretches (std::size_t count, bool exactTaps) const noexcept;
    void renderLoops (const float* inLeft, const float* inRight, std::size_t count, bool sampleOrder,
                      const double* glidingDelays = nullptr, std::size_t glidingReach = 0) noexcept;
    bool renderScaleRamp (const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::size_t count) noexcept;
    void addBranchOutputs (float* outLeft, float* outRight, std::size_t count) noexcept;
    void projectExactOutputs (float* outLeft, float* outRight, std::size_t count) noexcept;

    std::array<BranchState, lateBranchCount> branches;
    std::vector<double> tapSums;        // per-sample tap sums of one branch, in double as processSample sums
    std::vector<float> glidingSums;     // the same while the scale glides, in float as processSample then sums
    std::vector<float> tapScratch;
    std::vector<float> rampScales;      // each sample's scale while it glides
    std::vector<float> rampSinceAnchor; // and its distance from the glide's anchor
    std::vector<double> rampDelays;     // each branch's loop delay per sample
    LateFieldProjection projection;
    double sampleRate = 0.0;
    float referenceDecaySeconds = 4.8f, minimumDecaySeconds = 1.8f, maximumDecaySeconds = 11.0f;
    float decaySeconds = 4.8f;
    float referenceDensity = 0.6f, density = 0.6f;
    dsp::LinearRamp scale { 1.0f, 1.0f, 0.0f, 0 };
    float glideAnchorScale = 1.0f;      // the scale where the running glide started
    float tone = 0.5f, referenceTone = 0.5f;
    std::uint64_t loopGainSamplesLeft = 0;
    float rotationAngle = 0.0f;
    float rotationCos = 1.0f, rotationSin = 0.0f;
    float lastLoopPeak = 0.0f;
    bool prepared = false, configured = false;
};

} // namespace rfenzo
