#pragma once

#include "engine/FenzoDelayLine.h"
#include "engine/FenzoDspMath.h"
#include "engine/ResponseProfile.h"
#include "engine/ThreeBandSplitter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rfenzo
{

/** Which reflection tiers sound. The engine always uses allTiers. */
enum class ReflectionTierMode : std::uint8_t
{
    coreOnly = 0,
    coreAndSecondary = 1,
    allTiers = 2
};

/** The early reflections of an algorithmic space: up to 96 fixed echoes, each a delayed,
    band-weighted copy of the stereo input mixed through its own 2x2 matrix.

    Density moves the three tiers' levels at constant total energy, width narrows every echo's
    matrix towards mono at constant energy, and the time-scale multiplier stretches all delays
    together (ramped over 100 ms). Blocks of up to 2048 samples without a running scale ramp use
    vectorised block reads (each echo's six band reads and its matrix in one pass over the block).
    While the scale glides, blocks read each echo at each sample's own delay, linearly (cheaper
    than cubic and far below audibility) and anchored where the glide started (see
    FenzoDelayLine::GlideAnchor), with the arithmetic of processSample and the same result to the
    bit; only echoes too close to the input for that (or longer blocks) render every sample on its own.

    Threading: not synchronised. `prepare` allocates and must not run on the audio thread;
    `configure`, the setters, `reset` and the processing calls never allocate, lock or block.
*/
class SyntheticReflectionField
{
public:
    static constexpr std::size_t maxBlockSamples = 2048;

    //==============================================================================
    /** Refuses a rate that is not finite, at or below 9200 Hz, or above 192 kHz. */
    bool prepare (double newSampleRate);

    /** Copies the profile's reflections; refuses an unprepared field, an invalid profile and
        crossovers that are not increasing or not below half the sample rate. */
    bool configure (const ResponseProfileDefinition& profile) noexcept;

    /** Clears the lines and band states and ends the scale ramp. */
    void reset() noexcept;

    /** Maps the delay lines' pages ahead of the audio thread (off the audio thread). */
    void mapPages() noexcept;

    /** Ends the scale ramp at its target and keeps the lines. */
    void settle() noexcept                          { scale.finish(); }

    //==============================================================================
    void setDensity (float newDensity) noexcept;
    void setWidth (float newWidth) noexcept;
    void setScaleMultiplier (float newMultiplier) noexcept;
    void setTierMode (ReflectionTierMode newMode) noexcept;

    float getTierGain (ReflectionTier tier) const noexcept;
    float getTierEnergy (ReflectionTier tier) const noexcept;
    const std::array<float, 4>& getWidthMap (std::size_t event) const noexcept { return widthMaps[event]; }
    float getCurrentScale() const noexcept          { return scale.current; }
    bool isScaleRamping() const noexcept            { return scale.isRunning(); }
    bool isConfigured() const noexcept              { return configured; }

    //==============================================================================
    std::pair<float, float> processSample (float left, float right) noexcept;

    /** Overwrites outLeft and outRight; a null inRight means the left input feeds both sides. */
    void processBlock (const float* inLeft, const float* inRight,
                       float* outLeft, float* outRight, std::size_t count) noexcept;

private:
    static constexpr std::size_t bandCount = 3;

    void updateTierGains() noexcept;
    void updateWidthMaps() noexcept;
    float rawTierGain (ReflectionTier tier) const noexcept;
    void writeInput (float left, float right) noexcept;
    void writeInputBlock (const float* inLeft, const float* inRight, std::size_t count) noexcept;
    bool addEchoesContiguously (float* outLeft, float* outRight, std::size_t count) noexcept;
    bool renderScaleRamp (const float* inLeft, const float* inRight, float* outLeft, float* outRight, std::size_t count) noexcept;
    void addRampedEcho (std::size_t event, const FenzoDelayLine::GlideBlock& glide, std::size_t count) noexcept;
    void anchorGlide() noexcept;
    double eventDelaySamples (const ReflectionEvent& event, float scaleMultiplier) const noexcept;

    std::array<ReflectionEvent, maxResponseReflections> events {};
    std::array<std::array<float, 4>, maxResponseReflections> widthMaps {};
    std::array<FenzoDelayLine::GlideAnchor, maxResponseReflections> glideAnchors {};   // each event's, of the running glide
    std::array<FenzoDelayLine, bandCount> leftBands, rightBands;
    ThreeBandSplitter leftSplitter, rightSplitter;
    std::array<float, 3> tierEnergies {}, tierGains {};
    std::vector<float> scratchLeft, scratchRight;
    std::vector<float> bandScratch;     // the six bands of a block before they enter their lines

    // A block under a gliding scale: each sample's scale and the echo sums in float as processSample keeps them.
    std::vector<float> rampScales;
    std::vector<float> rampSinceAnchor;     // each sample's scale minus the glide's anchor
    std::vector<float> rampSums;
    std::size_t usedEvents = 0;
    double sampleRate = 0.0;
    float density = 0.6f, referenceDensity = 0.6f;
    float width = 0.75f;
    dsp::LinearRamp scale { 1.0f, 1.0f, 0.0f, 0 };
    float glideAnchorScale = 1.0f;          // the scale where the running glide started
    double shortestEventSamples = 0.0, longestEventSamples = 0.0;   // at scale 1
    ReflectionTierMode tierMode = ReflectionTierMode::allTiers;
    bool prepared = false, configured = false;
};

} // namespace rfenzo
