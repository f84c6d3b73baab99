#pragma once

#include "engine/FenzoResponseEngine.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfenzo
{

/** Outgoing and incoming gain of an equal-power crossfade. */
struct EqualPowerGains
{
    float out = 1.0f;
    float in = 0.0f;
};

/** The gains at `position` of a crossfade `length` samples long: with t = min (position / length, 1),
    out = cos (t pi/2) and in = sin (t pi/2), exactly 1 and 0 at t = 0 and exactly 0 and 1 at t = 1.
    A length of 0 gives out 0 and in 1. Any thread. */
EqualPowerGains equalPowerGains (std::uint64_t position, std::uint64_t length) noexcept;

/** The equal-power crossfade between two response engines, shared by FenzoResponseTransition and
    FenzoResponseSlotHandoff.

    The outgoing engine is fed silence, the incoming one the block's input, and per sample the output
    is out gain x old + in gain x new, non-finite results written as 0. Neither engine's signal depends
    on the gain ramp, so each renders its piece as a block (the fast path of the engine, the same one
    the idle path uses) before the ramp is applied; a mono block (null right buffer) is rendered in
    each engine's mono form, the average of its two outputs.

    The angle step is fixed by the length, so it is computed once in `prepare`; within a piece the
    gains advance by rotation, starting from exact values at the piece's first sample.

    Threading: `prepare` allocates (not on the audio thread); `render` runs on the audio thread and
    never allocates, locks or blocks.
*/
class ResponseCrossfade
{
public:
    /** Sets the length to max (1, length) samples and sizes the outgoing engine's scratch buffers. */
    bool prepare (std::uint64_t newLengthSamples, std::uint64_t maximumBlock);

    std::uint64_t getLength() const noexcept                { return lengthSamples; }

    /** Renders at most numSamples, in place, advancing position by one per sample, and stops after
        the sample at which position reaches the length. Returns how many samples it rendered. */
    std::uint64_t render (FenzoResponseEngine& outgoing, FenzoResponseEngine& incoming,
                          float* left, float* right, std::uint64_t numSamples,
                          std::uint64_t& position) noexcept;

private:
    std::uint64_t lengthSamples = 1;
    double stepCos = 0.0;
    double stepSin = 1.0;
    std::vector<float> oldLeft, oldRight;
};

//==============================================================================
/** The single-threaded counterpart of FenzoResponseSlotHandoff: two response engines, one heard and
    one spare, with staging, a queued request and a 500 ms equal-power crossfade that begins at a
    block boundary. Staging runs on the caller's thread, so this suits offline rendering and tools
    that drive the response engine directly; the plug-in uses the hand-off and its worker instead.

    Usage: prepare, setParameters, configureInitial; then per change stageSpace and
    requestStagedTransition, and processBlock for every block. A space staged while a crossfade
    runs is queued; stagePendingSpace stages it once the crossfade is over.

    Threading: not synchronised, one thread at a time. `prepare` allocates; `stageSpace` and
    `configureInitial` copy a profile (no allocation) but take time, so do not call them on a
    real-time thread; processBlock, setParameters and reset never allocate, lock or block.
*/
class FenzoResponseTransition
{
public:
    enum class State : std::uint8_t
    {
        unprepared,
        idle,
        staged,
        transitioning
    };

    static constexpr double crossfadeSeconds = 0.5;
    static constexpr std::size_t rendererCount = 2;

    //==============================================================================
    /** False (and unprepared) unless the rate is finite and above 0 and the block size above 0, or
        when an engine refuses the rate. Allocates. */
    bool prepare (double newSampleRate, std::uint64_t newMaximumBlock);

    /** Configures both renderers for the space with the stored parameters. False while unprepared or
        when a renderer refuses the profile. */
    bool configureInitial (FenzoResponseSpace space) noexcept;

    /** Builds the space into the spare renderer when configured and idle or staged (true), or, when
        not configured or during a crossfade, queues it (false). False with nothing changed when the
        renderer refuses the profile. Staging again before the transition rebuilds the spare. */
    bool stageSpace (FenzoResponseSpace space) noexcept;

    /** Queues the space, replacing an earlier queued one. */
    void queueLatestSpace (FenzoResponseSpace space) noexcept;

    /** Stages the queued space; false when nothing is queued or it cannot be staged yet. */
    bool stagePendingSpace() noexcept;

    /** Asks for the staged space to crossfade in at the next block. False unless configured and staged. */
    bool requestStagedTransition() noexcept;

    /** Stores the macros; once configured they reach the staged renderer while a space is staged,
        otherwise the renderer being heard. */
    void setParameters (const FenzoResponseParameters& newParameters) noexcept;

    /** Clears both renderers' audio, drops the queue, a staged space and a running crossfade. */
    void reset() noexcept;

    /** Renders in place; a null right buffer is the mono case. Does nothing without a left buffer
        or before configureInitial. */
    void processBlock (float* left, float* right, std::uint64_t numSamples) noexcept;

    //==============================================================================
    /** 0 unless a crossfade runs; then position / length, capped at 1. */
    float getTransitionProgress() const noexcept;

    State getState() const noexcept                                 { return state; }
    bool isConfigured() const noexcept                              { return configured; }
    FenzoResponseSpace getActiveSpace() const noexcept              { return spaces[activeIndex]; }
    FenzoResponseSpace getStagedSpace() const noexcept              { return spaces[1 - activeIndex]; }
    bool hasQueuedSpace() const noexcept                            { return queued; }
    FenzoResponseSpace getQueuedSpace() const noexcept              { return queuedSpace; }
    bool isTransitionRequested() const noexcept                     { return transitionRequested; }
    std::size_t getActiveIndex() const noexcept                     { return activeIndex; }
    std::uint64_t getCrossfadeSamples() const noexcept              { return crossfade.getLength(); }
    const FenzoResponseParameters& getParameters() const noexcept   { return parameters; }

    /** Diagnostic reads: the renderer and its onset delay of one channel; null for an index above 1. */
    const FenzoResponseEngine* getRendererAddress (std::size_t index) const noexcept;
    const FenzoOnsetDelay* getOnsetStorageAddress (std::size_t index, std::size_t channel) const noexcept;

private:
    FenzoResponseEngine& spare() noexcept                           { return engines[1 - activeIndex]; }

    std::array<FenzoResponseEngine, rendererCount> engines;
    std::array<FenzoResponseSpace, rendererCount> spaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::cathedral };
    FenzoResponseParameters parameters;
    std::size_t activeIndex = 0;
    std::size_t outgoingIndex = 0;
    double sampleRate = 0.0;
    ResponseCrossfade crossfade;
    std::uint64_t transitionPosition = 0;
    FenzoResponseSpace queuedSpace = FenzoResponseSpace::cathedral;
    bool queued = false;
    bool transitionRequested = false;
    bool configured = false;
    State state = State::unprepared;
};

} // namespace rfenzo
