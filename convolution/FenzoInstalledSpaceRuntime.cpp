/*
 * Runs the installed-space renderers across three threads. prepare builds the first renderer at
 * once into slot 0 and starts a low-priority loader thread. Each requestCatalogIndex bumps a
 * generation counter and wakes the loader, which builds a renderer into a free slot and publishes
 * that slot through readySlot. At the next block, processBlock takes the slot and either makes it
 * active at once, crossfades to it, or lets the old renderer ring under the tail envelope; a third
 * arrival during a change waits as pending. Slots change hands only through their atomic states:
 * the audio thread retires slots and the loader frees them, so allocation and freeing stay off the
 * audio thread.
 */
#include "convolution/FenzoInstalledSpaceRuntime.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <new>

namespace rfenzo
{
namespace
{
// Turned into crossfadeSamples in prepare: at 48000 Hz, round (0.5 * 48000) = 24000 samples.
constexpr double crossfadeSeconds = 0.5;
// At 48000 Hz this is 960 samples of linear fade-in for the new renderer, and the limit a pending
// arrival puts on a ringing tail.
constexpr double naturalFadeInSeconds = 0.02;
// Passed to tailEnvelope.start as the ring length of the old renderer in a natural change.
constexpr double naturalRingSeconds = 12.0;
// Requests, new snapshots, retired slots and shutdown wake the loader; on its own it only looks
// in now and then.
constexpr int idleWaitMilliseconds = 5000;
// Retry period while all three slots are taken; retireSlot also signals, so a retired slot is
// usually seen sooner.
constexpr int busyWaitMilliseconds = 5;
} // namespace

FenzoInstalledSpaceRuntime::FenzoInstalledSpaceRuntime()
    : juce::Thread ("Fenzo loader")
{
    // Stores the default macros, so the atomic fields hold valid values before any caller sets
    // them.
    setParameters ({});
}

FenzoInstalledSpaceRuntime::~FenzoInstalledSpaceRuntime()
{
    // The loader reads slots and snapshots, so it must be stopped before those members are
    // destroyed.
    shutdown();
}

//==============================================================================
bool FenzoInstalledSpaceRuntime::prepare (double sampleRate, int newMaximumBlockSize, SnapshotPointer snapshot,
                                          int catalogIndex)
{
    // The loader must not run while slots, rate and block size are rewritten; this also drops the
    // snapshots kept from the last run. On any false return below, the runtime stays stopped.
    shutdown();

    if (newMaximumBlockSize < 1 || ! std::isfinite (sampleRate) || sampleRate < 8000.0 || snapshot == nullptr)
        return false;

    try
    {
        hostSampleRate = sampleRate;
        maximumBlockSize = newMaximumBlockSize;
        // Keeping the shared pointer keeps the raw currentSnapshot pointer valid until the next
        // shutdown.
        keptSnapshots.push_back (snapshot);
        currentSnapshot = snapshot.get();
        // The floor of 1 keeps the crossfade span and divisor positive for any valid rate.
        crossfadeSamples = std::max (1, juce::roundToInt (crossfadeSeconds * sampleRate));

        for (auto& slot : slots)
        {
            // Scratch is sized only here; processBlock refuses blocks longer than
            // maximumBlockSize, so the audio thread never resizes it.
            slot.scratch.setSize (2, maximumBlockSize);
            slot.scratch.clear();
        }

        // Must follow crossfadeSamples, because resetRoles sets fadePosition to it, which means no
        // crossfade in progress.
        resetRoles();

        if (isIndexInSnapshot (catalogIndex, snapshot.get()))
        {
            requestedIndex = catalogIndex;
            // Generation 1 is marked either loaded or failed below, so the loader's first pass
            // counts it as handled and does not rebuild it.
            requestGeneration = 1;
            auto renderer = std::make_unique<Renderer>();

            // Built on the calling thread before the loader exists, so no slot state handshake is
            // needed here.
            if (renderer->prepare (hostSampleRate, maximumBlockSize, snapshot->manifests[(size_t) catalogIndex],
                                   readParameters()))
            {
                auto& slot = slots[0];
                slot.renderer = std::move (renderer);
                slot.catalogIndex = catalogIndex;
                slot.generation = 1;
                slot.state = SlotState::active;
                activeSlot = 0;
                activeCatalogIndex = catalogIndex;
                loadedGeneration = 1;
            }
            else
            {
                failedGeneration = 1;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        // Releases whatever was allocated before the failure, leaving the runtime stopped.
        shutdown();
        return false;
    }

    // running is true only if the thread really started; requests and processBlock refuse work
    // otherwise.
    running = startThread (juce::Thread::Priority::low);
    return running.load();
}

void FenzoInstalledSpaceRuntime::shutdown()
{
    // Cleared first so processBlock outputs silence and new requests are refused while teardown
    // runs.
    running = false;
    signalThreadShouldExit();
    // Wakes a loader blocked in waitFor so it sees threadShouldExit without waiting out the 5 s
    // idle period.
    loaderWake.signal();
    stopThread (-1);

    // The loader has stopped, so every slot, retired or not, is freed here on the calling thread.
    for (auto& slot : slots)
    {
        slot.renderer.reset();
        slot.scratch.setSize (0, 0);
        slot.catalogIndex = -1;
        slot.generation = 0;
        slot.state = SlotState::free;
    }

    currentSnapshot = nullptr;
    keptSnapshots.clear();
    resetRoles();
}

void FenzoInstalledSpaceRuntime::resetRoles() noexcept
{
    activeSlot = outgoingSlot = pendingSlot = -1;
    readySlot = -1;
    requestedIndex = -1;
    activeCatalogIndex = -1;
    outgoingCatalogIndex = -1;
    requestGeneration = 0;
    loadedGeneration = 0;
    failedGeneration = 0;
    offeredRenderers = 0;
    transitioning = false;
    transitionProgress = 1.0f;
    tailEnvelope.cancel();
    naturalRunning = false;
    // Puts fadePosition at the crossfade's end, so no crossfade is in progress.
    fadePosition = crossfadeSamples;
}

void FenzoInstalledSpaceRuntime::updateCatalogSnapshot (SnapshotPointer snapshot)
{
    if (snapshot == nullptr)
        return;

    // Each snapshot is kept until the next shutdown, so a raw pointer the loader read before this
    // swap stays valid.
    keptSnapshots.push_back (snapshot);
    currentSnapshot = snapshot.get();
    // A request skipped because its index was missing from the old snapshot is rechecked against
    // this one.
    loaderWake.signal();
}

bool FenzoInstalledSpaceRuntime::requestCatalogIndex (int catalogIndex)
{
    if (! running.load() || ! isIndexInSnapshot (catalogIndex, currentSnapshot.load()))
        return false;

    // The index is stored before the generation is bumped. A loader pass that pairs the new index
    // with the old generation sees the generation change after building, and discards the result.
    requestedIndex = catalogIndex;
    // Every call bumps the generation, even for the index already playing, so each accepted
    // request is built afresh.
    requestGeneration.fetch_add (1);

    loaderWake.signal();
    return true;
}

bool FenzoInstalledSpaceRuntime::isIndexInSnapshot (int catalogIndex,
                                                    const FenzoInstalledSpaceCatalogSnapshot* snapshot) const noexcept
{
    // The cast to size_t happens only after the negative check, so -1 cannot wrap to a huge index.
    return snapshot != nullptr && catalogIndex >= 0 && (size_t) catalogIndex < snapshot->manifests.size();
}

//==============================================================================
void FenzoInstalledSpaceRuntime::setParameters (const FenzoSignatureParameters& macros) noexcept
{
    // A default-constructed set supplies each field's fallback value.
    const FenzoSignatureParameters defaults;
    storedParameters.scale = readResponseMacro (macros.scale, defaults.scale);
    storedParameters.distance = readResponseMacro (macros.distance, defaults.distance);
    storedParameters.decay = readResponseMacro (macros.decay, defaults.decay);
    storedParameters.density = readResponseMacro (macros.density, defaults.density);
    storedParameters.tone = readResponseMacro (macros.tone, defaults.tone);
    storedParameters.motion = readResponseMacro (macros.motion, defaults.motion);
    storedParameters.width = readResponseMacro (macros.width, defaults.width);
    storedParameters.authoredRelativeMacros = macros.authoredRelativeMacros;
}

FenzoSignatureParameters FenzoInstalledSpaceRuntime::readParameters() const noexcept
{
    // Each field is loaded separately, so the result is not one consistent snapshot of a
    // concurrent write.
    FenzoSignatureParameters macros;
    macros.scale = storedParameters.scale.load();
    macros.distance = storedParameters.distance.load();
    macros.decay = storedParameters.decay.load();
    macros.density = storedParameters.density.load();
    macros.tone = storedParameters.tone.load();
    macros.motion = storedParameters.motion.load();
    macros.width = storedParameters.width.load();
    macros.authoredRelativeMacros = storedParameters.authoredRelativeMacros.load();
    return macros;
}

//==============================================================================
void FenzoInstalledSpaceRuntime::run()
{
    // Starts from whatever prepare recorded, so a renderer already built or failed there is not
    // rebuilt; 0 means nothing handled yet.
    auto handled = std::max (loadedGeneration.load(), failedGeneration.load());

    while (! threadShouldExit())
    {
        // Read before looking for work, so a wake-up given while this pass looks is not lost.
        const auto seen = loaderWake.current();
        reclaimRetiredSlots();

        const auto generation = requestGeneration.load();
        const auto index = requestedIndex.load();
        const auto* snapshot = currentSnapshot.load();

        // Sleeps when there is no request, the latest one is already handled, or its index is not
        // in the current snapshot. A new request or snapshot wakes it.
        if (generation == 0 || generation == handled || ! isIndexInSnapshot (index, snapshot))
        {
            loaderWake.waitFor (seen, idleWaitMilliseconds);
            continue;
        }

        // Claims a slot by moving it from free to building, so no other path touches it during the
        // build.
        const auto slotIndex = findFreeSlot();

        // All three slots are taken, for example by active, outgoing and ready renderers; poll
        // until one is retired.
        if (slotIndex < 0)
        {
            loaderWake.waitFor (seen, busyWaitMilliseconds);
            continue;
        }

        auto& slot = slots[(size_t) slotIndex];
        std::unique_ptr<Renderer> renderer;
        auto built = false;

        try
        {
            renderer = std::make_unique<Renderer>();
            // The slow step. It uses the macros current at build time; processBlock pushes later
            // changes once the renderer is active.
            built = renderer->prepare (hostSampleRate, maximumBlockSize, snapshot->manifests[(size_t) index],
                                       readParameters());
        }
        catch (const std::bad_alloc&)
        {
            built = false;
        }

        // A newer request arrived during the build, so this renderer would be stale.
        const auto superseded = requestGeneration.load() != generation;

        if (threadShouldExit() || superseded || ! built)
        {
            renderer.reset();
            // The slot goes back to free without a renderer, so it can be claimed again at once.
            slot.state = SlotState::free;

            if (threadShouldExit())
                break;

            // A superseded build is not marked handled: the newer request is built next.
            if (! superseded)
            {
                // Publishing the failure lets hasRequestFailed and adoptRequestedForOfflineStart
                // stop waiting for this generation.
                failedGeneration = generation;
                handled = generation;
            }

            continue;
        }

        slot.renderer = std::move (renderer);
        slot.catalogIndex = index;
        slot.generation = generation;
        // The renderer, index and generation are written before the slot becomes ready and before
        // readySlot is exchanged, so the audio thread's acq_rel take of readySlot sees them.
        slot.state.store (SlotState::ready, std::memory_order_release);

        // A ready slot the audio thread never took belongs to this thread again.
        if (const auto previous = readySlot.exchange (slotIndex, std::memory_order_acq_rel); previous >= 0)
            retireSlot (previous);

        // Counted only here, so discarded builds never count as offered.
        offeredRenderers.fetch_add (1);
        // Set after the slot is reachable through readySlot, so isLatestRequestBuilt never reports
        // a renderer that cannot yet be taken.
        loadedGeneration = generation;
        handled = generation;
    }

    // On exit, frees slots retired late; the rest are freed by shutdown.
    reclaimRetiredSlots();
}

int FenzoInstalledSpaceRuntime::findFreeSlot() noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        auto expected = SlotState::free;

        // The compare-exchange keeps the claim exclusive: a slot in any other state is skipped.
        if (slots[(size_t) i].state.compare_exchange_strong (expected, SlotState::building, std::memory_order_acquire))
            return i;
    }

    return -1;
}

void FenzoInstalledSpaceRuntime::reclaimRetiredSlots()
{
    for (auto& slot : slots)
    {
        auto expected = SlotState::retired;

        // Moving retired to building first keeps the slot out of findFreeSlot until freeSlot has
        // finished clearing it.
        if (slot.state.compare_exchange_strong (expected, SlotState::building, std::memory_order_acquire))
            freeSlot (slot);
    }
}

void FenzoInstalledSpaceRuntime::freeSlot (Slot& slot)
{
    slot.renderer.reset();
    slot.catalogIndex = -1;
    slot.generation = 0;
    // Stored last with release, so whoever later claims the slot sees the cleared fields.
    slot.state.store (SlotState::free, std::memory_order_release);
}

void FenzoInstalledSpaceRuntime::retireSlot (int slot) noexcept
{
    // Out-of-range values, including -1, are ignored, so callers may pass empty roles unchecked.
    if (slot >= 0 && slot < numSlots)
    {
        slots[(size_t) slot].state.store (SlotState::retired, std::memory_order_release);
        // Wakes the loader so the renderer is freed promptly rather than after the idle wait.
        loaderWake.signal();
    }
}

//==============================================================================
void FenzoInstalledSpaceRuntime::acceptReadyRenderer() noexcept
{
    // Taking the slot out of readySlot makes it the audio thread's, so the loader can no longer
    // retire it.
    const auto taken = readySlot.exchange (-1, std::memory_order_acq_rel);

    if (taken < 0)
        return;

    // No change is running: start one now, or make the renderer active directly if nothing plays
    // yet.
    if (outgoingSlot < 0)
    {
        beginTransitionTo (taken);
        return;
    }

    // A change is running. A newer arrival replaces any earlier pending one, which is retired, so
    // at most one renderer waits.
    retireSlot (pendingSlot);
    pendingSlot = taken;
    slots[(size_t) taken].state = SlotState::pending;

    // During a natural ring, the tail is cut to fade within 20 ms so the waiting renderer starts
    // soon.
    if (naturalRunning && tailEnvelope.isActive())
        tailEnvelope.limitFadeSeconds (naturalFadeInSeconds);
}

void FenzoInstalledSpaceRuntime::beginTransitionTo (int slot) noexcept
{
    auto& incoming = slots[(size_t) slot];

    // First renderer: it becomes active with no fade.
    if (activeSlot < 0)
    {
        incoming.state = SlotState::active;
        activeSlot = slot;
        activeCatalogIndex = incoming.catalogIndex;
        outgoingCatalogIndex = -1;
        transitioning = false;
        transitionProgress = 1.0f;
        return;
    }

    // The previous active renderer becomes the one that fades or rings out.
    outgoingSlot = activeSlot;
    slots[(size_t) outgoingSlot].state = SlotState::outgoing;
    outgoingCatalogIndex = slots[(size_t) outgoingSlot].catalogIndex;

    incoming.state = SlotState::active;
    activeSlot = slot;
    activeCatalogIndex = incoming.catalogIndex;

    fadePosition = 0;
    // The option is read once per change; switching it off mid-change is handled in processBlock.
    naturalRunning = naturalTransition.load (std::memory_order_relaxed);

    if (naturalRunning)
        tailEnvelope.start (hostSampleRate, naturalRingSeconds, false);

    transitioning = true;
    transitionProgress = 0.0f;
}

void FenzoInstalledSpaceRuntime::processBlock (const float* inputLeft, const float* inputRight,
                                               float* outputLeft, float* outputRight, int numSamples) noexcept
{
    // Clears only the outputs that exist, so the rejection path below also handles a single null
    // output.
    const auto clearOutputs = [&]
    {
        if (numSamples > 0)
            for (auto* output : { outputLeft, outputRight })
                if (output != nullptr)
                    juce::FloatVectorOperations::clear (output, numSamples);
    };

    if (outputLeft == nullptr || outputRight == nullptr || numSamples < 1 || numSamples > maximumBlockSize
        || ! running.load())
    {
        clearOutputs();
        return;
    }

    // Adoption happens only here, at block start, so every change begins on a block boundary.
    acceptReadyRenderer();

    // The option may have gone off while a tail rings: that tail gets at most 50 ms more.
    if (naturalRunning && ! naturalTransition.load (std::memory_order_relaxed))
        tailEnvelope.limitFadeSeconds (tailsOffFadeSeconds);

    // Nothing built yet, for example when the first build failed or is still running.
    if (activeSlot < 0)
    {
        clearOutputs();
        return;
    }

    // Only the active renderer follows the macros; an outgoing one keeps the values it had.
    if (auto* renderer = slots[(size_t) activeSlot].renderer.get())
        renderer->setParameters (readParameters());

    renderSlot (activeSlot, inputLeft, inputRight, numSamples);

    if (outgoingSlot < 0)
    {
        const auto& active = slots[(size_t) activeSlot].scratch;
        juce::FloatVectorOperations::copy (outputLeft, active.getReadPointer (0), numSamples);
        juce::FloatVectorOperations::copy (outputRight, active.getReadPointer (1), numSamples);
        return;
    }

    // Null inputs feed the outgoing renderer silence, so it only rings out its tail.
    renderSlot (outgoingSlot, nullptr, nullptr, numSamples);

    if (naturalRunning)
        mixNatural (outputLeft, outputRight, numSamples);
    else
        mixCrossfade (outputLeft, outputRight, numSamples);

    // Natural progress is measured over the fade-in, crossfade progress over the whole crossfade:
    // at 48000 Hz, after two 512-sample blocks the crossfade shows 1024 / 24000, about 0.043.
    const auto span = naturalRunning ? (double) naturalFadeInSamples() : (double) std::max (crossfadeSamples, 1);
    transitionProgress = (float) juce::jlimit (0.0, 1.0, fadePosition / span);

    // A natural change ends when the tail envelope finishes, a crossfade when fadePosition reaches
    // crossfadeSamples.
    if (naturalRunning ? ! tailEnvelope.isActive() : fadePosition >= crossfadeSamples)
        endTransition();
}

void FenzoInstalledSpaceRuntime::renderSlot (int slot, const float* inputLeft, const float* inputRight,
                                             int numSamples) noexcept
{
    auto& s = slots[(size_t) slot];

    if (s.renderer == nullptr)
    {
        // A slot without a renderer contributes silence instead of stale scratch data.
        s.scratch.clear (0, numSamples);
        return;
    }

    // Only the outgoing renderer is fed silence, so the active renderer with live input never has
    // kernel swaps held.
    const auto fedSilence = inputLeft == nullptr && inputRight == nullptr;
    s.renderer->setHoldKernelSwaps (fedSilence && (naturalRunning || naturalTransition.load (std::memory_order_relaxed)));
    s.renderer->setRealTimeRendering (realTimeRendering);
    s.renderer->processBlock (inputLeft, inputRight, s.scratch.getWritePointer (0), s.scratch.getWritePointer (1),
                              numSamples);
}

int FenzoInstalledSpaceRuntime::naturalFadeInSamples() const noexcept
{
    // Truncates: 48000 Hz gives 960 samples, 22050 Hz gives 441.
    return std::max (1, (int) (naturalFadeInSeconds * hostSampleRate));
}

void FenzoInstalledSpaceRuntime::mixNatural (float* outputLeft, float* outputRight, int numSamples) noexcept
{
    const auto& outgoing = slots[(size_t) outgoingSlot].scratch;
    const auto& active = slots[(size_t) activeSlot].scratch;
    // Same span as naturalFadeInSamples but untruncated, as a float divisor.
    const auto fadeIn = (float) std::max (naturalFadeInSeconds * hostSampleRate, 1.0);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto oldLeft = outgoing.getSample (0, i);
        const auto oldRight = outgoing.getSample (1, i);
        const auto tailGain = tailEnvelope.nextGain (oldLeft, oldRight);
        // Linear ramp: at fadePosition 480 of 960 the new renderer plays at 0.5, and from 960 on
        // at 1.
        const auto newGain = std::min ((float) fadePosition / fadeIn, 1.0f);
        outputLeft[i] = tailGain * oldLeft + newGain * active.getSample (0, i);
        outputRight[i] = tailGain * oldRight + newGain * active.getSample (1, i);

        // The ring can outlast the fade-in by far; the guard keeps the counter from overflowing.
        if (fadePosition < std::numeric_limits<int>::max())
            ++fadePosition;
    }
}

void FenzoInstalledSpaceRuntime::mixCrossfade (float* outputLeft, float* outputRight, int numSamples) noexcept
{
    const auto& outgoing = slots[(size_t) outgoingSlot].scratch;
    const auto& active = slots[(size_t) activeSlot].scratch;
    // Dividing by crossfadeSamples - 1 lets the last counted sample reach the full angle: with
    // 24000 samples, position 23999 gives pi/2. Two or fewer samples divide by 1.
    const auto divisor = crossfadeSamples <= 2 ? 1.0 : (double) (crossfadeSamples - 1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = juce::jlimit (0.0, 1.0, fadePosition / divisor) * juce::MathConstants<double>::halfPi;
        const auto oldGain = (float) std::cos (x);
        // Equal power: cos^2 + sin^2 = 1, so at the midpoint both gains are about 0.707.
        const auto newGain = (float) std::sin (x);
        outputLeft[i] = oldGain * outgoing.getSample (0, i) + newGain * active.getSample (0, i);
        outputRight[i] = oldGain * outgoing.getSample (1, i) + newGain * active.getSample (1, i);

        // Stops at crossfadeSamples, the value processBlock checks to end the change.
        if (fadePosition < crossfadeSamples)
            ++fadePosition;
    }
}

void FenzoInstalledSpaceRuntime::endTransition() noexcept
{
    // The loader frees the outgoing renderer; the audio thread only marks it.
    retireSlot (outgoingSlot);
    outgoingSlot = -1;
    tailEnvelope.cancel();
    naturalRunning = false;
    transitioning = false;
    outgoingCatalogIndex = -1;
    transitionProgress = 1.0f;

    // A waiting renderer starts its own change at once, with the just-finished active renderer as
    // outgoing.
    if (pendingSlot >= 0)
    {
        const auto next = pendingSlot;
        pendingSlot = -1;
        beginTransitionTo (next);
    }
}

//==============================================================================
bool FenzoInstalledSpaceRuntime::tryAdoptRequestedForStart() noexcept
{
    const auto generation = requestGeneration.load();
    const auto index = requestedIndex.load();

    // Acts only once the loader has built the latest generation.
    if (! running.load() || generation == 0 || index < 0 || loadedGeneration.load() != generation)
        return false;

    if (activeSlot >= 0 && slots[(size_t) activeSlot].generation == generation)
        return true;

    // Taking the slot keeps the loader from retiring it while it is examined.
    const auto taken = readySlot.exchange (-1, std::memory_order_acq_rel);

    if (taken < 0)
        return false;

    const auto& candidate = slots[(size_t) taken];

    // requestGeneration is read again to catch a request that arrived after the first read.
    if (candidate.generation == generation && candidate.catalogIndex == index && requestGeneration.load() == generation)
    {
        // Every role is retired and emptied, so beginTransitionTo sees no active slot and switches
        // with no fade.
        for (auto* role : { &activeSlot, &outgoingSlot, &pendingSlot })
        {
            retireSlot (*role);
            *role = -1;
        }

        tailEnvelope.cancel();
        naturalRunning = false;
        fadePosition = crossfadeSamples;
        beginTransitionTo (taken);
        return true;
    }

    // An older build is dropped. A newer one is put back for processBlock, unless the loader has
    // already offered another, in which case this one is retired.
    if (candidate.generation < generation)
    {
        retireSlot (taken);
    }
    else
    {
        auto expected = -1;

        if (! readySlot.compare_exchange_strong (expected, taken, std::memory_order_acq_rel))
            retireSlot (taken);
    }

    return false;
}

bool FenzoInstalledSpaceRuntime::adoptRequestedForOfflineStart (int milliseconds) noexcept
{
    // A negative time limit becomes zero, so the loop makes one attempt and then returns.
    const auto limit = std::chrono::milliseconds (std::max (milliseconds, 0));
    const auto start = std::chrono::steady_clock::now();

    while (running.load() && ! threadShouldExit())
    {
        if (tryAdoptRequestedForStart())
            return true;

        const auto failed = failedGeneration.load();

        // Stops early once the loader reports this generation failed, instead of waiting out the
        // limit.
        if (failed > 0 && failed == requestGeneration.load())
            return false;

        if (std::chrono::steady_clock::now() - start >= limit)
            return false;

        juce::Thread::sleep (1);
    }

    return false;
}

//==============================================================================
void FenzoInstalledSpaceRuntime::forEachRenderingSlot (void (Renderer::*step)() noexcept) noexcept
{
    // The ready slot is skipped because it is not yet owned by the audio thread.
    for (const auto slot : { activeSlot, outgoingSlot, pendingSlot })
        if (slot >= 0)
            if (auto* renderer = slots[(size_t) slot].renderer.get())
                (renderer->*step)();
}

void FenzoInstalledSpaceRuntime::reset() noexcept
{
    forEachRenderingSlot (&Renderer::reset);

    // Only a natural change is cut short; a crossfade keeps running.
    if (naturalRunning)
        clearNaturalTransitionAfterReset();
}

void FenzoInstalledSpaceRuntime::suspendAll() noexcept
{
    forEachRenderingSlot (&Renderer::suspend);

    if (naturalRunning)
        clearNaturalTransitionAfterReset();
}

void FenzoInstalledSpaceRuntime::clearNaturalTransitionAfterReset() noexcept
{
    // The ringing renderer is dropped. A waiting renderer replaces the active one directly, with
    // no fade.
    retireSlot (outgoingSlot);
    outgoingSlot = -1;

    if (pendingSlot >= 0)
    {
        retireSlot (activeSlot);
        activeSlot = pendingSlot;
        pendingSlot = -1;
        slots[(size_t) activeSlot].state = SlotState::active;
        activeCatalogIndex = slots[(size_t) activeSlot].catalogIndex;
    }

    tailEnvelope.cancel();
    naturalRunning = false;
    // Puts fadePosition at the crossfade's end, so no crossfade is in progress after the natural
    // change is cleared.
    fadePosition = crossfadeSamples;
    transitioning = false;
    outgoingCatalogIndex = -1;
    transitionProgress = 1.0f;
}

//==============================================================================
bool FenzoInstalledSpaceRuntime::isLatestRequestBuilt() const noexcept
{
    const auto loaded = loadedGeneration.load();
    // Requiring a nonzero value keeps the initial 0 == 0 state from reading as built.
    return loaded > 0 && loaded == requestGeneration.load();
}

bool FenzoInstalledSpaceRuntime::hasRequestFailed() const noexcept
{
    const auto failed = failedGeneration.load();
    return failed > 0 && failed == requestGeneration.load();
}

FenzoInstalledSpaceRuntime::SlotState FenzoInstalledSpaceRuntime::getSlotState (int slot) const noexcept
{
    // Out-of-range slots read as free.
    return slot >= 0 && slot < numSlots ? slots[(size_t) slot].state.load() : SlotState::free;
}

int FenzoInstalledSpaceRuntime::getPendingCatalogIndex() const noexcept
{
    return pendingSlot >= 0 ? slots[(size_t) pendingSlot].catalogIndex : -1;
}

} // namespace rfenzo
