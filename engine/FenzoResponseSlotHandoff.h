#pragma once

#include "engine/FenzoResponseEngine.h"
#include "engine/FenzoResponseTransition.h"
#include "engine/FenzoTailEnvelope.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rfenzo
{

/** Lets a new algorithmic space be built off the audio thread and switched in on the audio thread
    without locks, allocation or glitches.

    Three complete response engines live in three fixed slots, all allocated by `prepare`. One slot
    is active on the audio thread; the response worker claims a spare slot, configures it for a
    requested space and publishes it through one atomic token. At the start of each block the audio
    thread adopts the newest valid publication whose request epoch is still the desired one and moves
    from the old engine to the new one: by a 500 ms equal-power crossfade or, with natural
    transitions, by letting the old engine ring out under a FenzoTailEnvelope while the new one fades
    in over 20 ms. A finished engine is marked retired and handed back to the worker, which frees its
    slot before its next build.

    Every change of slot ownership is a compare-and-exchange on the slot's state, so an engine is
    only ever touched by one thread: the worker while the slot is building, the audio thread while
    it is active or outgoing.

    Threading:
    - audio thread: processBlock, consumePublishedAtBlockBoundary, setParameters, storeParameters,
      setNaturalTransition, discardPendingPublication, reset, getPendingSpace, getTransitionProgress
      and the role and transition queries. They never allocate, lock, wait or make a system call; a
      claim that loses a race is retried at the next block boundary. setParameters, storeParameters
      and reset may also run on the message thread while the audio thread is not processing.
    - response worker: workerStageSpace, workerReclaimRetired, findWorkerSlot, workerAbandonSlot.
    - message thread, with the worker stopped and the audio thread not processing: prepare,
      configureInitial; stopPublication at any time.
    - any thread: hasPendingSpace, getSlotState, getSlotGeneration, getSlotStagedEpoch,
      getRendererAddress.

    @see FenzoResponseSpaceWorker
*/
class FenzoResponseSlotHandoff
{
public:
    enum class SlotState : std::uint8_t
    {
        free      = 0,  /**< nobody owns it; the worker may claim it */
        building  = 1,  /**< the worker configures it */
        published = 2,  /**< built and offered (or withdrawn, awaiting reuse) */
        active    = 3,  /**< heard on the audio thread, or claimed for adoption */
        outgoing  = 4,  /**< the previous engine during a transition */
        retired   = 5   /**< finished; waits in the retired mask for the worker to free it */
    };

    enum class TransitionState : std::uint8_t
    {
        unprepared    = 0,
        idle          = 1,
        transitioning = 3
    };

    /** What became of a build the worker asked for. */
    enum class StageResult
    {
        published,      /**< built and offered to the audio thread */
        notAccepting,   /**< not configured, or publication stopped */
        noFreeSlot,     /**< every slot was owned at that moment; worth another try */
        engineRefused,  /**< the engine refused the space's profile */
        overtaken       /**< a newer request or a cancellation moved the desired epoch */
    };

    static constexpr std::size_t slotCount = 3;
    static constexpr std::size_t noSlot = 3;
    static constexpr std::uint64_t noToken = ~std::uint64_t { 0 };
    static constexpr double crossfadeSeconds = 0.5;
    static constexpr double naturalFadeInSeconds = 0.02;
    static constexpr double naturalRingSeconds = 30.0;
    static constexpr double newerSpaceFadeSeconds = 0.02;
    static constexpr double naturalOffFadeSeconds = 0.05;

    //==============================================================================
    FenzoResponseSlotHandoff() = default;

    FenzoResponseSlotHandoff (const FenzoResponseSlotHandoff&) = delete;
    FenzoResponseSlotHandoff& operator= (const FenzoResponseSlotHandoff&) = delete;

    /** Prepares the three engines and the scratch buffers; every slot free, nothing configured.
        False unless the rate is finite and above 0 and maximumBlock above 0, or when an engine
        refuses the rate (above 192 kHz, for one); the hand-off then stays unusable until the next
        successful prepare. Allocates. */
    bool prepare (double newSampleRate, std::uint64_t newMaximumBlock);

    /** Makes slot 0 the active engine for the space with the given macros; slots 1 and 2 free.
        False before prepare, while publication is stopped or when the engine refuses the profile. */
    bool configureInitial (FenzoResponseSpace space, const FenzoResponseParameters& newParameters) noexcept;

    /** Stores the macros and applies them to the active engine (the outgoing one keeps its own). */
    void setParameters (const FenzoResponseParameters& newParameters) noexcept;

    /** Stores the macros for the next adopted engine without touching the active one. */
    void storeParameters (const FenzoResponseParameters& newParameters) noexcept;

    /** Chooses how the next adoption moves to its new engine. Switching natural transitions off
        while a tail rings makes that tail fade out within 50 ms. */
    void setNaturalTransition (bool shouldPreserveTails) noexcept;

    //==============================================================================
    /** Adopts at the block boundary, then renders the block in place (mono when right is null).
        Does nothing without a left buffer or before configureInitial.

        @param expectedSpace   with no epoch: a publication of another space is dropped
        @param desiredEpoch    the worker's newest request epoch; publications of older epochs
                               are dropped, newer ones wait
    */
    void processBlock (float* left, float* right, std::uint64_t numSamples,
                       std::optional<FenzoResponseSpace> expectedSpace = std::nullopt,
                       const std::atomic<std::uint64_t>* desiredEpoch = nullptr) noexcept;

    /** The adoption step of processBlock; true when a new engine was adopted. Only while idle. */
    bool consumePublishedAtBlockBoundary (std::optional<FenzoResponseSpace> expectedSpace,
                                          const std::atomic<std::uint64_t>* desiredEpoch) noexcept;

    /** Withdraws a pending publication, freeing its slot. */
    void discardPendingPublication() noexcept;

    /** Clears the active engine's audio, retires the outgoing engine of a running transition, withdraws
        a pending publication and ends the transition. Does nothing before configureInitial. */
    void reset() noexcept;

    //==============================================================================
    /** Frees retired slots, claims one, configures it for the space and publishes it, unless the
        request epoch stops being the desired one or publication stops meanwhile. */
    StageResult workerStageSpace (FenzoResponseSpace space, const FenzoResponseParameters& newParameters,
                                  std::uint64_t requestEpoch,
                                  const std::atomic<std::uint64_t>* desiredEpoch) noexcept;

    /** Moves every slot named in the retired mask back to free; true if any was freed. */
    bool workerReclaimRetired() noexcept;

    /** Claims the slot to build into (state building): first a publication not yet adopted, then a
        stray published slot, then a free one. Returns noSlot when every slot is owned. */
    std::size_t findWorkerSlot() noexcept;

    /** Returns a slot the worker claimed (building) but will not publish to free. */
    void workerAbandonSlot (std::size_t slot) noexcept;

    /** Stops the worker side (no reclaiming, staging or publishing) until the next prepare and
        withdraws the token. */
    void stopPublication() noexcept;

    //==============================================================================
    /** True while a valid publication waits. */
    bool hasPendingSpace() const noexcept;

    /** The space of the valid pending publication, else the active engine's space. */
    FenzoResponseSpace getPendingSpace() const noexcept;

    /** 0 unless a transition runs; crossfade: position / crossfade length; natural: position over
        the 20 ms fade-in; capped at 1. */
    float getTransitionProgress() const noexcept;

    TransitionState getTransitionState() const noexcept         { return transitionState; }
    bool isTransitioning() const noexcept                       { return transitionState == TransitionState::transitioning; }
    bool isConfigured() const noexcept                          { return configured; }
    bool isTransitionNatural() const noexcept                   { return transitionNatural; }
    bool isTailActive() const noexcept                          { return isTransitioning() && transitionNatural && tailEnvelope.isActive(); }
    const FenzoTailEnvelope& getTailEnvelope() const noexcept   { return tailEnvelope; }
    std::size_t getActiveSlot() const noexcept                  { return activeSlot; }
    std::size_t getOutgoingSlot() const noexcept                { return outgoingSlot; }
    std::size_t getIncomingSlot() const noexcept                { return incomingSlot; }
    FenzoResponseSpace getActiveSpace() const noexcept;
    std::uint64_t getCrossfadeSamples() const noexcept          { return crossfade.getLength(); }
    double getSampleRate() const noexcept                       { return sampleRate; }
    const FenzoResponseParameters& getParameters() const noexcept { return parameters; }
    bool isPublicationStopped() const noexcept                  { return publicationStopped.load(); }

    /** Diagnostic reads; free, 0 and null for an index above 2. */
    SlotState getSlotState (std::size_t slot) const noexcept;
    std::uint32_t getSlotGeneration (std::size_t slot) const noexcept;
    std::uint64_t getSlotStagedEpoch (std::size_t slot) const noexcept;
    const FenzoResponseEngine* getRendererAddress (std::size_t slot) const noexcept;

    //==============================================================================
    /** slot | generation << 2. */
    static constexpr std::uint64_t makeToken (std::size_t slot, std::uint32_t generation) noexcept
    {
        return static_cast<std::uint64_t> (slot) | (static_cast<std::uint64_t> (generation) << 2);
    }

    static constexpr std::size_t tokenSlot (std::uint64_t token) noexcept
    {
        return static_cast<std::size_t> (token & 3);
    }

    static constexpr std::uint32_t tokenGeneration (std::uint64_t token) noexcept
    {
        return static_cast<std::uint32_t> (token >> 2);
    }

private:
    struct Slot
    {
        FenzoResponseEngine engine;
        std::atomic<FenzoResponseSpace> space { FenzoResponseSpace::cathedral };
        std::atomic<SlotState> state { SlotState::free };
        std::atomic<std::uint32_t> generation { 0 };
        std::atomic<std::uint64_t> stagedEpoch { 0 };
    };

    bool tokenMatchesSlot (std::uint64_t token) const noexcept;
    bool claimSlot (std::size_t slot, SlotState from, SlotState to) noexcept;
    bool isEpochDesired (std::uint64_t epoch, const std::atomic<std::uint64_t>* desiredEpoch) const noexcept;
    bool hasAdoptablePublication (const std::atomic<std::uint64_t>* desiredEpoch) const noexcept;
    void withdrawToken (std::uint64_t token) noexcept;
    void retire (std::size_t slot) noexcept;
    void closeTransition() noexcept;
    void endTransitionState() noexcept;
    std::uint64_t renderNaturalPiece (float* left, float* right, std::uint64_t numSamples) noexcept;
    FenzoResponseEngine& engineOf (std::size_t slot) noexcept     { return slots[slot].engine; }

    std::array<Slot, slotCount> slots;
    std::atomic<std::uint64_t> publishedToken { noToken };
    std::atomic<std::uint8_t> retiredMask { 0 };
    std::atomic<bool> publicationStopped { false };

    FenzoResponseParameters parameters;
    FenzoTailEnvelope tailEnvelope;
    std::vector<float> scratchLeft, scratchRight;
    bool naturalTransition = false;
    bool transitionNatural = false;
    double sampleRate = 0.0;
    ResponseCrossfade crossfade;
    double naturalFadeInSamples = 1.0;
    std::uint64_t naturalProgressSamples = 1;
    std::uint64_t transitionPosition = 0;
    std::size_t activeSlot = 0;
    std::size_t outgoingSlot = noSlot;
    std::size_t incomingSlot = noSlot;
    std::uint32_t generationCounter = 0;
    bool configured = false;
    TransitionState transitionState = TransitionState::unprepared;
};

} // namespace rfenzo
