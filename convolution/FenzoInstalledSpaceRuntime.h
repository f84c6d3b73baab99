#pragma once

#include "convolution/FenzoInstalledSpaceRenderer.h"
#include "convolution/FenzoWakeSignal.h"
#include "engine/FenzoTailEnvelope.h"
#include "library/FenzoInstalledSpaceCatalog.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rfenzo
{

/** Plays the installed space packs (plug-in spaces 6 and above; catalog index = space - 6).

    Building a pack's renderer re-validates its files and decodes and partitions up to four
    responses, so the loader thread "Fenzo loader" builds the renderer of the latest
    request into one of three slots, and the audio thread adopts it at a block boundary: with a
    500 ms equal-power crossfade, or with natural transitions by letting the old renderer ring out
    (fed silence) for up to 12 s while the new one fades in over 20 ms. A renderer that arrives
    while a change runs waits as pending and starts its own change when that one ends.

    The runtime reads immutable catalog snapshots and keeps every snapshot it was given alive until
    its next prepare, so the loader reads manifests through a plain pointer.

    @code
    runtime.updateCatalogSnapshot (catalog.getSnapshot());               // message thread
    runtime.prepare (48000.0, 512, runtime's snapshot, selectedIndex);
    runtime.requestCatalogIndex (2);
    runtime.setNaturalTransition (preserveTails);                        // audio thread
    runtime.processBlock (inL, inR, outL, outR, n);
    @endcode

    Threading: prepare, shutdown, updateCatalogSnapshot and requestCatalogIndex on the message
    thread (requestCatalogIndex also from the audio thread: it neither locks nor waits); processBlock, tryAdoptRequestedForStart,
    adoptRequestedForOfflineStart (offline only), reset and suspendAll on the audio thread (reset
    also on the host thread while processing is stopped); setParameters, readParameters and
    setNaturalTransition on any thread. Slot ownership passes through atomic slot states: the loader
    writes a slot only while building it and frees only retired slots; the audio thread never
    allocates, frees, locks or waits - except adoptRequestedForOfflineStart, whose 1 ms sleeps are
    meant for offline rendering.
*/
class FenzoInstalledSpaceRuntime  : private juce::Thread
{
public:
    using Renderer = FenzoInstalledSpaceRenderer;
    using SnapshotPointer = std::shared_ptr<const FenzoInstalledSpaceCatalogSnapshot>;

    /** Where a slot is in its life. */
    enum class SlotState : int
    {
        free = 0,
        building = 1,   /**< claimed by the loader */
        ready = 2,      /**< built, offered to the audio thread */
        pending = 3,    /**< accepted, waits for a running change to finish */
        active = 4,
        outgoing = 5,   /**< ringing or fading out */
        retired = 6     /**< the loader frees it */
    };

    FenzoInstalledSpaceRuntime();
    ~FenzoInstalledSpaceRuntime() override;

    //==============================================================================
    /** Stops any earlier run, keeps the snapshot, builds the renderer of catalogIndex at once on
        this thread when the index is in the snapshot (a failed build is recorded and preparation
        goes on), then starts the loader. False for a block below 1, a rate below 8000 Hz or not
        finite, a null snapshot, or a loader that does not start. */
    bool prepare (double sampleRate, int maximumBlockSize, SnapshotPointer snapshot, int catalogIndex);

    /** Stops the loader (waiting without a time limit) and frees every renderer and snapshot. */
    void shutdown();

    /** Keeps a non-null snapshot, makes it the current one and wakes the loader. */
    void updateCatalogSnapshot (SnapshotPointer snapshot);

    /** Asks for the renderer of a catalog index. Refused (false, nothing changes) while the loader
        is not running, without a snapshot, or for an index the current snapshot does not hold.
        Wakes the loader at once through a signal that neither locks nor waits, so a host's reset on
        the audio thread may ask too. */
    bool requestCatalogIndex (int catalogIndex);

    //==============================================================================
    /** Stores the macros (each clamped to 0..1, a non-finite one replaced by its default): later
        builds start from them and the active renderer gets them every block. Any thread. */
    void setParameters (const FenzoSignatureParameters& macros) noexcept;

    /** The stored macros. Any thread; a read racing a write may mix old and new fields. */
    FenzoSignatureParameters readParameters() const noexcept;

    /** Whether the next change lets the old renderer ring out. Switching it off while a tail
        rings makes that tail fade out within 50 ms from the next block. Any thread. */
    void setNaturalTransition (bool shouldPreserveTails) noexcept
    {
        naturalTransition.store (shouldPreserveTails, std::memory_order_relaxed);
    }

    /** Whether the host renders in real time; the renderers get it before each of their blocks.
        Off until set. Audio thread. */
    void setRealTimeRendering (bool isRealTime) noexcept   { realTimeRendering = isRealTime; }

    //==============================================================================
    /** Renders n samples into both outputs (silence when either is null, n is out of range or
        the loader is not running). */
    void processBlock (const float* inputLeft, const float* inputRight,
                       float* outputLeft, float* outputRight, int numSamples) noexcept;

    /** Makes the requested renderer active at once, without a change, when it is built. Never
        waits. */
    bool tryAdoptRequestedForStart() noexcept;

    /** Offline rendering only: tries tryAdoptRequestedForStart every millisecond, sleeping in
        between, until it succeeds, the request's build has failed or the time (negative counts as
        0) has passed. */
    bool adoptRequestedForOfflineStart (int milliseconds) noexcept;

    /** Resets the renderers and ends a natural change (a crossfade goes on). Never locks or waits. */
    void reset() noexcept;

    /** Suspends the renderers and ends a natural change (a crossfade goes on). */
    void suspendAll() noexcept;

    //==============================================================================
    /** For the processor's UI snapshot and tests; any thread. */
    int getActiveCatalogIndex() const noexcept             { return activeCatalogIndex.load(); }
    int getOutgoingCatalogIndex() const noexcept           { return outgoingCatalogIndex.load(); }
    int getRequestedIndex() const noexcept                 { return requestedIndex.load(); }
    bool isTransitioning() const noexcept                  { return transitioning.load(); }
    float getTransitionProgress() const noexcept           { return transitionProgress.load(); }
    bool isRunning() const noexcept                        { return running.load(); }
    std::uint64_t getRequestGeneration() const noexcept    { return requestGeneration.load(); }
    std::uint64_t getLoadedGeneration() const noexcept     { return loadedGeneration.load(); }
    std::uint64_t getFailedGeneration() const noexcept     { return failedGeneration.load(); }

    /** The latest request was built (it may still wait to be adopted). */
    bool isLatestRequestBuilt() const noexcept;

    /** The latest request's build failed. */
    bool hasRequestFailed() const noexcept;

    /** Renderers the loader has offered to the audio thread since prepare (builds discarded as
        superseded or failed are not counted). */
    std::uint64_t getOfferedRendererCount() const noexcept { return offeredRenderers.load(); }

    SlotState getSlotState (int slot) const noexcept;

    /** Audio thread: an active renderer exists. */
    bool hasActiveRenderer() const noexcept                { return activeSlot >= 0; }

    /** Audio thread: the active renderer plays alone (no change runs, none waits to be adopted)
        and rested through its last block. */
    bool isActiveRendererResting() const noexcept
    {
        return activeSlot >= 0 && outgoingSlot < 0 && pendingSlot < 0 && readySlot.load (std::memory_order_relaxed) < 0
            && slots[(size_t) activeSlot].renderer != nullptr && slots[(size_t) activeSlot].renderer->isResting();
    }
    int getPendingCatalogIndex() const noexcept;
    const FenzoTailEnvelope& getTailEnvelope() const noexcept   { return tailEnvelope; }

    static constexpr int numSlots = 3;

    /** The longest a ringing tail lasts once natural transitions are switched off. */
    static constexpr double tailsOffFadeSeconds = 0.05;

private:
    struct Slot
    {
        std::unique_ptr<Renderer> renderer;
        juce::AudioBuffer<float> scratch;
        std::atomic<SlotState> state { SlotState::free };
        int catalogIndex = -1;
        std::uint64_t generation = 0;
    };

    /** The stored macros as one atomic per field: written by the processor from the audio and the
        message thread, read by the loader and the audio thread. */
    struct StoredParameters
    {
        std::atomic<float> scale, distance, decay, density, tone, motion, width;
        std::atomic<bool> authoredRelativeMacros;
    };

    void run() override;
    void resetRoles() noexcept;
    void acceptReadyRenderer() noexcept;
    void beginTransitionTo (int slot) noexcept;
    void renderSlot (int slot, const float* inputLeft, const float* inputRight, int numSamples) noexcept;
    void mixNatural (float* outputLeft, float* outputRight, int numSamples) noexcept;
    void mixCrossfade (float* outputLeft, float* outputRight, int numSamples) noexcept;
    void endTransition() noexcept;
    void clearNaturalTransitionAfterReset() noexcept;
    void forEachRenderingSlot (void (Renderer::*step)() noexcept) noexcept;
    void retireSlot (int slot) noexcept;
    int findFreeSlot() noexcept;
    void reclaimRetiredSlots();
    void freeSlot (Slot& slot);
    bool isIndexInSnapshot (int catalogIndex, const FenzoInstalledSpaceCatalogSnapshot* snapshot) const noexcept;
    int naturalFadeInSamples() const noexcept;

    //==============================================================================
    std::array<Slot, numSlots> slots;
    int activeSlot = -1, outgoingSlot = -1, pendingSlot = -1;
    std::atomic<int> readySlot { -1 };

    std::atomic<int> requestedIndex { -1 };
    std::atomic<std::uint64_t> requestGeneration { 0 };
    std::atomic<std::uint64_t> loadedGeneration { 0 };
    std::atomic<std::uint64_t> failedGeneration { 0 };
    std::atomic<std::uint64_t> offeredRenderers { 0 };

    std::atomic<int> activeCatalogIndex { -1 };
    std::atomic<int> outgoingCatalogIndex { -1 };
    std::atomic<bool> transitioning { false };
    std::atomic<float> transitionProgress { 1.0f };

    int crossfadeSamples = 1;
    int fadePosition = 1;
    FenzoTailEnvelope tailEnvelope;
    std::atomic<bool> naturalTransition { false };
    bool naturalRunning = false;
    bool realTimeRendering = false;   // audio thread

    StoredParameters storedParameters;

    std::vector<SnapshotPointer> keptSnapshots;
    std::atomic<const FenzoInstalledSpaceCatalogSnapshot*> currentSnapshot { nullptr };

    double hostSampleRate = 0.0;
    int maximumBlockSize = 0;
    std::atomic<bool> running { false };

    // Requests, snapshots, retired slots and shutdown wake the loader; any thread, the audio thread included.
    FenzoWakeSignal loaderWake;

    JUCE_DECLARE_NON_COPYABLE (FenzoInstalledSpaceRuntime)
};

} // namespace rfenzo
