/*
 * Hands the audio thread from one response space to another without stopping the sound. Several
 * slots each hold an engine. A worker thread builds a requested space in a free or unadopted slot,
 * then publishes a token that packs the slot index and build generation. At a block boundary the
 * audio thread claims the published slot and makes it active. It then either crossfades from the
 * old engine or lets the old engine's tail ring out under an envelope, and afterwards marks the
 * old slot retired. The worker reclaims retired slots before its next build. The two threads share
 * only atomic state: each slot's state, space, generation and staged epoch, plus the token, the
 * retired mask and the stop flag.
 */
#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/FenzoDspMath.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace rfenzo
{

//==============================================================================
bool FenzoResponseSlotHandoff::prepare (double newSampleRate, std::uint64_t newMaximumBlock)
{
    // Both are marked first, so a failed prepare leaves configureInitial and processBlock refusing
    // to run.
    configured = false;
    transitionState = TransitionState::unprepared;

    if (! std::isfinite (newSampleRate) || newSampleRate <= 0.0 || newMaximumBlock == 0)
        return false;

    for (auto& slot : slots)
        if (! slot.engine.prepare (newSampleRate, newMaximumBlock))
            return false;

    // Crossfade length in samples, rounded from the rate times crossfadeSeconds.
    if (! crossfade.prepare (static_cast<std::uint64_t> (std::llround (newSampleRate * crossfadeSeconds)), newMaximumBlock))
        return false;

    try
    {
        // Scratch buffers hold the outgoing engine's output during a natural transition and are
        // sized to the largest block.
        scratchLeft.assign (static_cast<std::size_t> (newMaximumBlock), 0.0f);
        scratchRight.assign (static_cast<std::size_t> (newMaximumBlock), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    for (auto& slot : slots)
    {
        slot.space.store (FenzoResponseSpace::cathedral);
        slot.generation.store (0);
        slot.stagedEpoch.store (0);
        slot.state.store (SlotState::free);
    }

    sampleRate = newSampleRate;
    // The fade-in length is at least one sample so the division in renderNaturalPiece stays
    // finite. The integer copy sets the scale of the reported progress.
    naturalFadeInSamples = std::max (sampleRate * naturalFadeInSeconds, 1.0);
    naturalProgressSamples = std::max<std::uint64_t> (static_cast<std::uint64_t> (sampleRate * naturalFadeInSeconds), 1);
    transitionPosition = 0;
    activeSlot = 0;
    outgoingSlot = noSlot;
    incomingSlot = noSlot;
    tailEnvelope.cancel();
    transitionNatural = false;
    generationCounter = 0;
    publishedToken.store (noToken);
    retiredMask.store (0);
    publicationStopped.store (false);
    transitionState = TransitionState::idle;
    return true;
}

bool FenzoResponseSlotHandoff::configureInitial (FenzoResponseSpace space,
                                                 const FenzoResponseParameters& newParameters) noexcept
{
    if (transitionState == TransitionState::unprepared || publicationStopped.load())
        return false;

    auto& first = slots[0];

    if (! first.engine.configure (getResponseProfile (space)))
    {
        configured = false;
        return false;
    }

    first.engine.setParameters (newParameters);
    first.engine.reset();
    first.space.store (space);
    // Pre-increment, so the first build gets generation 1 and a fresh slot's 0 never matches a
    // token.
    first.generation.store (++generationCounter);
    first.state.store (SlotState::active);

    for (std::size_t i = 1; i < slotCount; ++i)
        slots[i].state.store (SlotState::free);

    parameters = newParameters;
    activeSlot = 0;
    endTransitionState();
    // Any token from an earlier configuration is dropped so it cannot be adopted on top of this
    // one.
    publishedToken.store (noToken);
    retiredMask.store (0);
    configured = true;
    return true;
}

void FenzoResponseSlotHandoff::setParameters (const FenzoResponseParameters& newParameters) noexcept
{
    parameters = newParameters;

    if (configured)
        engineOf (activeSlot).setParameters (parameters);
}

void FenzoResponseSlotHandoff::storeParameters (const FenzoResponseParameters& newParameters) noexcept
{
    // Stores without applying; the stored set is applied to a slot's engine when that slot is
    // adopted.
    parameters = newParameters;
}

void FenzoResponseSlotHandoff::setNaturalTransition (bool shouldPreserveTails) noexcept
{
    naturalTransition = shouldPreserveTails;

    // Turning natural transitions off shortens a tail that is already ringing.
    if (! shouldPreserveTails && isTailActive())
        tailEnvelope.limitFadeSeconds (naturalOffFadeSeconds);
}

//==============================================================================
void FenzoResponseSlotHandoff::processBlock (float* left, float* right, std::uint64_t numSamples,
                                             std::optional<FenzoResponseSpace> expectedSpace,
                                             const std::atomic<std::uint64_t>* desiredEpoch) noexcept
{
    if (left == nullptr || ! configured)
        return;

    // A newer space may not wait out a 30 s tail: the old one gets 20 ms, then the newer one follows.
    if (isTailActive() && hasAdoptablePublication (desiredEpoch))
        tailEnvelope.limitFadeSeconds (newerSpaceFadeSeconds);

    // Adoption happens only while idle, so a publication that arrives during a transition waits
    // for a later block.
    consumePublishedAtBlockBoundary (expectedSpace, desiredEpoch);

    std::uint64_t done = 0;

    while (done < numSamples)
    {
        auto* pieceLeft = left + done;
        auto* pieceRight = right != nullptr ? right + done : nullptr;
        const auto remaining = numSamples - done;

        if (transitionState != TransitionState::transitioning)
        {
            // With no transition running, the active engine renders everything that is left and
            // the call ends.
            engineOf (activeSlot).processBlock (pieceLeft, pieceRight, remaining);
            return;
        }

        if (transitionNatural)
        {
            // A natural piece may be shorter than what remains, because it is capped by the
            // scratch length, so the loop continues.
            done += renderNaturalPiece (pieceLeft, pieceRight, remaining);
        }
        else
        {
            // render advances transitionPosition; reaching the crossfade length retires the old
            // slot.
            done += crossfade.render (engineOf (outgoingSlot), engineOf (activeSlot),
                                      pieceLeft, pieceRight, remaining, transitionPosition);

            if (transitionPosition >= crossfade.getLength())
                closeTransition();
        }
    }
}

bool FenzoResponseSlotHandoff::consumePublishedAtBlockBoundary (std::optional<FenzoResponseSpace> expectedSpace,
                                                                const std::atomic<std::uint64_t>* desiredEpoch) noexcept
{
    if (! configured || transitionState != TransitionState::idle)
        return false;

    const auto token = publishedToken.load();

    // A token whose generation no longer matches its slot belongs to a build that was replaced,
    // and it is ignored.
    if (! tokenMatchesSlot (token))
        return false;

    const auto index = tokenSlot (token);
    auto& slot = slots[index];

    // The claim from published to active shuts out the worker's own claims on this slot while it
    // is being examined.
    if (! claimSlot (index, SlotState::published, SlotState::active))
        return false;

    // The worker may have taken the slot back and rebuilt it between the token read and the claim.
    if (slot.generation.load() != tokenGeneration (token))
    {
        // Returned to published so the newer build stays available to the worker and to its own
        // token.
        slot.state.store (SlotState::published);
        return false;
    }

    const auto space = slot.space.load();
    const auto spaceDiffers = expectedSpace.has_value() && *expectedSpace != space;

    if (desiredEpoch != nullptr)
    {
        const auto staged = slot.stagedEpoch.load();
        const auto desired = desiredEpoch->load();

        // The build is older than the newest request, so its token is withdrawn and the slot freed
        // for the worker.
        if (staged < desired)
        {
            withdrawToken (token);
            slot.state.store (SlotState::free);
            return false;
        }

        if (staged > desired || spaceDiffers)
        {
            // Kept published with its token, so a later block can adopt it once the desired epoch
            // or the expected space matches.
            slot.state.store (SlotState::published);
            return false;
        }
    }
    else if (spaceDiffers)
    {
        // Without epochs, a space other than the expected one is simply dropped.
        withdrawToken (token);
        slot.state.store (SlotState::free);
        return false;
    }

    withdrawToken (token);
    slot.engine.setParameters (parameters);

    // The old active slot becomes outgoing and keeps rendering until the transition closes.
    slots[activeSlot].state.store (SlotState::outgoing);
    outgoingSlot = activeSlot;
    activeSlot = index;
    incomingSlot = index;
    transitionNatural = naturalTransition;

    // The mode is fixed at adoption. Changing naturalTransition later only shortens the tail
    // envelope and never switches to a crossfade.
    if (transitionNatural)
        tailEnvelope.start (sampleRate, naturalRingSeconds, true);

    transitionPosition = 0;
    transitionState = TransitionState::transitioning;
    return true;
}

std::uint64_t FenzoResponseSlotHandoff::renderNaturalPiece (float* left, float* right, std::uint64_t numSamples) noexcept
{
    // Capped at the scratch length. The caller loops over whatever is left.
    const auto count = static_cast<std::size_t> (std::min<std::uint64_t> (numSamples, scratchLeft.size()));
    auto* oldLeft = scratchLeft.data();
    auto* oldRight = scratchRight.data();

    // Engines render in place, so the outgoing engine receives silence and only its tail is heard,
    // while the active engine processes the real input in left/right.
    std::fill_n (oldLeft, count, 0.0f);
    std::fill_n (oldRight, count, 0.0f);

    engineOf (outgoingSlot).processBlock (oldLeft, right != nullptr ? oldRight : nullptr, count);
    engineOf (activeSlot).processBlock (left, right, count);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto tailGain = tailEnvelope.nextGain (oldLeft[i], oldRight[i]);
        // The new space fades in linearly. With a 1-sample fade, every sample after the first is
        // at full gain.
        const auto fadeIn = static_cast<float> (std::min (static_cast<double> (transitionPosition) / naturalFadeInSamples, 1.0));

        left[i] = dsp::finiteOrZero (tailGain * oldLeft[i] + fadeIn * left[i]);

        if (right != nullptr)
            right[i] = dsp::finiteOrZero (tailGain * oldRight[i] + fadeIn * right[i]);

        ++transitionPosition;
    }

    // The transition closes only once the envelope reports that the tail has ended.
    if (! tailEnvelope.isActive())
        closeTransition();

    return count;
}

//==============================================================================
void FenzoResponseSlotHandoff::discardPendingPublication() noexcept
{
    // The exchange clears the token and reads it in one step, so the worker never sees it
    // half-withdrawn.
    const auto token = publishedToken.exchange (noToken);

    if (! tokenMatchesSlot (token))
        return;

    const auto index = tokenSlot (token);

    // Claimed through active rather than freed directly: if the worker rebuilt and republished this
    // slot since the token was read, that newer publication must survive.
    if (! claimSlot (index, SlotState::published, SlotState::active))
        return;

    const auto sameBuild = slots[index].generation.load() == tokenGeneration (token);
    // A matching generation means this exact build was discarded and the slot is freed. Otherwise
    // a newer build took its place, and it goes back to published.
    slots[index].state.store (sameBuild ? SlotState::free : SlotState::published);
}

void FenzoResponseSlotHandoff::reset() noexcept
{
    if (! configured)
        return;

    engineOf (activeSlot).reset();

    // A reset during a transition silences the outgoing engine and hands its slot to the worker at
    // once.
    if (isTransitioning() && outgoingSlot != noSlot)
    {
        engineOf (outgoingSlot).reset();
        retire (outgoingSlot);
    }

    discardPendingPublication();
    endTransitionState();
}

void FenzoResponseSlotHandoff::retire (std::size_t slot) noexcept
{
    slots[slot].state.store (SlotState::retired);
    // One bit per slot for the worker to collect; slot 2 sets bit 0b100.
    retiredMask.fetch_or (static_cast<std::uint8_t> (1u << slot));
}

void FenzoResponseSlotHandoff::closeTransition() noexcept
{
    if (outgoingSlot != noSlot)
        retire (outgoingSlot);

    endTransitionState();
}

void FenzoResponseSlotHandoff::endTransitionState() noexcept
{
    outgoingSlot = noSlot;
    incomingSlot = noSlot;
    // Cancelling the envelope here means a later natural transition starts from a fresh tail.
    tailEnvelope.cancel();
    transitionPosition = 0;
    transitionNatural = false;
    transitionState = TransitionState::idle;
}

//==============================================================================
FenzoResponseSlotHandoff::StageResult FenzoResponseSlotHandoff::workerStageSpace (FenzoResponseSpace space,
                                                                                  const FenzoResponseParameters& newParameters,
                                                                                  std::uint64_t requestEpoch,
                                                                                  const std::atomic<std::uint64_t>* desiredEpoch) noexcept
{
    if (! configured || publicationStopped.load())
        return StageResult::notAccepting;

    // Retired slots are reclaimed first so they can be chosen for this build.
    workerReclaimRetired();

    const auto index = findWorkerSlot();

    if (index == noSlot)
        return StageResult::noFreeSlot;

    auto& slot = slots[index];
    // The generation is drawn before the build, so a token made from it matches only this build.
    const auto generation = ++generationCounter;

    if (! slot.engine.configure (getResponseProfile (space)))
    {
        workerAbandonSlot (index);
        return StageResult::engineRefused;
    }

    slot.engine.setParameters (newParameters);
    slot.engine.reset();

    // Checked after the build, which takes time, so a request overtaken in the meantime is never
    // published.
    if (! isEpochDesired (requestEpoch, desiredEpoch))
    {
        workerAbandonSlot (index);
        return StageResult::overtaken;
    }

    // Everything the audio thread reads is stored before the state, and the state before the token.
    slot.space.store (space);
    slot.generation.store (generation);
    slot.stagedEpoch.store (requestEpoch);
    slot.state.store (SlotState::published);

    // Checked again after the token is stored, which closes the gap in which a stop or a newer
    // epoch could arrive between the check and the store.
    const auto stillWanted = [&] { return ! publicationStopped.load() && isEpochDesired (requestEpoch, desiredEpoch); };

    if (stillWanted())
    {
        const auto token = makeToken (index, generation);
        publishedToken.store (token);

        if (stillWanted())
            return StageResult::published;

        // Only withdraws if the token is still this one, so anything newer survives.
        withdrawToken (token);
    }

    // If the audio thread holds the slot for a moment, it drops or returns it itself; a slot it
    // returns to published without a token is reclaimed as a stray by the next build.
    claimSlot (index, SlotState::published, SlotState::free);
    // The stop flag decides which failure is reported.
    return publicationStopped.load() ? StageResult::notAccepting : StageResult::overtaken;
}

bool FenzoResponseSlotHandoff::workerReclaimRetired() noexcept
{
    if (publicationStopped.load())
        return false;

    // The exchange clears every bit at once. A bit whose slot is no longer retired is simply
    // dropped.
    const auto mask = retiredMask.exchange (0);
    auto freedAny = false;

    for (std::size_t i = 0; i < slotCount; ++i)
        if ((mask & (1u << i)) != 0 && claimSlot (i, SlotState::retired, SlotState::free))
            freedAny = true;

    return freedAny;
}

std::size_t FenzoResponseSlotHandoff::findWorkerSlot() noexcept
{
    // Latest request wins: a publication not yet adopted is rebuilt in place.
    auto token = publishedToken.load();

    // Latest request wins: an unadopted publication is claimed for building and its token
    // withdrawn, so it is rebuilt in place.
    if (tokenMatchesSlot (token))
    {
        const auto index = tokenSlot (token);

        if (claimSlot (index, SlotState::published, SlotState::building))
        {
            withdrawToken (token);
            return index;
        }
    }

    // A published slot with no token of its own is a stray left behind by an interrupted handoff
    // and is reused.
    for (std::size_t i = 0; i < slotCount; ++i)
    {
        if (slots[i].state.load() != SlotState::published)
            continue;

        token = publishedToken.load();

        // Skips the slot the current token names, because that publication may still be adopted.
        if (tokenMatchesSlot (token) && tokenSlot (token) == i)
            continue;

        if (claimSlot (i, SlotState::published, SlotState::building))
            return i;
    }

    // Otherwise the first free slot is taken. If none is free the build fails with noFreeSlot.
    for (std::size_t i = 0; i < slotCount; ++i)
        if (claimSlot (i, SlotState::free, SlotState::building))
            return i;

    return noSlot;
}

void FenzoResponseSlotHandoff::workerAbandonSlot (std::size_t slot) noexcept
{
    // Frees the slot only from building, so a slot in any other state keeps it.
    if (slot < slotCount)
        claimSlot (slot, SlotState::building, SlotState::free);
}

void FenzoResponseSlotHandoff::stopPublication() noexcept
{
    // The flag is set before the token is cleared, so a worker that then checks stillWanted sees
    // the stop and withdraws its own token.
    publicationStopped.store (true);
    publishedToken.store (noToken);
}

//==============================================================================
bool FenzoResponseSlotHandoff::hasPendingSpace() const noexcept
{
    return tokenMatchesSlot (publishedToken.load());
}

FenzoResponseSpace FenzoResponseSlotHandoff::getPendingSpace() const noexcept
{
    const auto token = publishedToken.load();

    if (tokenMatchesSlot (token))
        return slots[tokenSlot (token)].space.load();

    // With nothing pending, the pending space is the active one.
    return getActiveSpace();
}

FenzoResponseSpace FenzoResponseSlotHandoff::getActiveSpace() const noexcept
{
    return activeSlot < slotCount ? slots[activeSlot].space.load() : FenzoResponseSpace::cathedral;
}

float FenzoResponseSlotHandoff::getTransitionProgress() const noexcept
{
    if (transitionState != TransitionState::transitioning)
        return 0.0f;

    // Natural transitions report progress against the fade-in length, since the tail's own length
    // is not fixed; crossfades report against the crossfade length.
    const auto length = transitionNatural ? naturalProgressSamples : crossfade.getLength();
    return static_cast<float> (std::min (static_cast<double> (transitionPosition) / static_cast<double> (length), 1.0));
}

FenzoResponseSlotHandoff::SlotState FenzoResponseSlotHandoff::getSlotState (std::size_t slot) const noexcept
{
    return slot < slotCount ? slots[slot].state.load() : SlotState::free;
}

std::uint32_t FenzoResponseSlotHandoff::getSlotGeneration (std::size_t slot) const noexcept
{
    return slot < slotCount ? slots[slot].generation.load() : 0;
}

std::uint64_t FenzoResponseSlotHandoff::getSlotStagedEpoch (std::size_t slot) const noexcept
{
    return slot < slotCount ? slots[slot].stagedEpoch.load() : 0;
}

const FenzoResponseEngine* FenzoResponseSlotHandoff::getRendererAddress (std::size_t slot) const noexcept
{
    return slot < slotCount ? &slots[slot].engine : nullptr;
}

//==============================================================================
bool FenzoResponseSlotHandoff::tokenMatchesSlot (std::uint64_t token) const noexcept
{
    if (token == noToken)
        return false;

    const auto index = tokenSlot (token);
    // A token matches only if its index is in range and that slot still carries the generation
    // packed into it.
    return index < slotCount && slots[index].generation.load() == tokenGeneration (token);
}

bool FenzoResponseSlotHandoff::claimSlot (std::size_t slot, SlotState from, SlotState to) noexcept
{
    // from is a copy, so the value observed when a claim fails is not passed back to the caller.
    return slots[slot].state.compare_exchange_strong (from, to);
}

bool FenzoResponseSlotHandoff::isEpochDesired (std::uint64_t epoch, const std::atomic<std::uint64_t>* desiredEpoch) const noexcept
{
    // A null pointer means every epoch is desired.
    return desiredEpoch == nullptr || epoch == desiredEpoch->load();
}

bool FenzoResponseSlotHandoff::hasAdoptablePublication (const std::atomic<std::uint64_t>* desiredEpoch) const noexcept
{
    const auto token = publishedToken.load();
    return tokenMatchesSlot (token) && isEpochDesired (slots[tokenSlot (token)].stagedEpoch.load(), desiredEpoch);
}

void FenzoResponseSlotHandoff::withdrawToken (std::uint64_t token) noexcept
{
    // Clears the token only if it is still the given one, so a token stored since then is left in
    // place.
    publishedToken.compare_exchange_strong (token, noToken);
}

} // namespace rfenzo
