#pragma once

#include "convolution/FenzoConvolutionHistory.h"
#include "convolution/FenzoConvolutionKernel.h"
#include "convolution/FenzoConvolutionWorker.h"
#include "convolution/FenzoSequenceLockedRecord.h"
#include "convolution/FenzoWakeSignal.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace rfenzo
{

/** A consistent copy of a renderer's requested macros and the generation they belong to. */
template <typename Parameters>
struct FenzoRequestedSnapshot
{
    Parameters parameters;
    std::uint64_t generation = 0;
};

//==============================================================================
/** The live-editing machinery shared by the convolution renderers: an editor thread that builds a
    new kernel whenever the response macros change, warms it with the recent input and publishes
    it, and the audio-thread steps that catch the published kernel up, swap it in at a block
    boundary and crossfade from the old one.

    A kernel travels: editor thread -> published -> warming (caught up by the audio thread) ->
    active -> fading (during the crossfade) -> retired -> freed by the editor thread (or by
    shutdown). A stale warming kernel goes straight to the retired place, which makes the editor
    thread build again. A freed kernel's large buffers stay with the worker's recycled memory for
    the next build (what that build does not reuse, and everything once edits have stopped for two
    seconds, goes back to the system), so a stream of edits maps no fresh pages. A kernel's
    background buffers hold no memory until the renderer renders: its first recorded block wakes the
    editor thread, which then maps the kernel in use (and every one it publishes while the audio
    thread records) whole, so neither the audio thread nor the worker stops for page faults while
    the response first passes. While the audio thread records it wakes the editor thread every
    0.2 s of recorded input, which maps the history ahead (resting blocks, which write nothing,
    only until the whole ring is mapped); a renderer that does not render leaves the thread
    asleep. Generations tell the two threads apart: the requested generation
    counts response-changing macro changes, the published and applied generations follow it.

    Subclasses own the macros and the output stage. They start the machinery with prepareLive and
    startLive, call the audio-thread steps from their processBlock in order (handOverBeforeBlock,
    record the input into getHistory and publish its header, catchUpAfterRecording), render with
    getActiveKernel and getFadingKernel, and take each sample's crossfade gain from
    nextCrossfadeGain. A block of exact silence may instead rest after handOverBeforeBlock
    (restKernelThroughSilentBlock), which records it and renders nothing.

    Threading: the audio thread only tries the hand-over spin lock and leaves the hand-over for a
    later block when it is taken; it never allocates, frees or waits (it wakes the editor thread
    through a FenzoWakeSignal when it gives up or retires a kernel). The editor thread spins for
    the lock only to publish and holds it for a few pointer moves. resetLive, endCrossfadeAndRetire and the block
    steps belong to the audio thread (or run before the renderer starts); prepareLive, startLive and
    shutdownLive run while the audio thread does not render this object.
*/
class FenzoLiveConvolution  : public juce::Thread
{
public:
    ~FenzoLiveConvolution() override;

    //==============================================================================
    /** While set (by the owner, before each block) no hand-over and no catch-up runs; the input is
        still recorded. Set it while the renderer only rings out or is not the one heard. */
    void setHoldKernelSwaps (bool shouldHold) noexcept     { holdKernelSwaps = shouldHold; }
    bool isHoldingKernelSwaps() const noexcept             { return holdKernelSwaps; }

    /** Real time (the host plays) or not (the default: offline renders, tests): either way the
        output is exact, as the audio thread computes a long partition the worker has not finished
        when it is due itself (beside the worker inside it); in real time it also counts it.
        Set by the owner before each block. */
    void setRealTimeRendering (bool isRealTime) noexcept   { worker->setRealTime (isRealTime); }

    /** Prepared and its editor thread started. */
    bool isRunning() const noexcept                        { return running.load(); }

    /** Moves a finished fading kernel to the retired place (try of the lock). Audio thread. */
    void retirePreviousConvolution() noexcept;

    /** Frees the retired kernel. The editor thread, or while it does not run. */
    void reclaimRetiredConvolution();

    //==============================================================================
    /** Counters for owners, tests and diagnostics; any thread. */
    std::uint64_t getRequestedGeneration() const noexcept  { return requestedGeneration.load(); }
    std::uint64_t getPublishedGeneration() const noexcept  { return publishedGeneration.load(); }
    std::uint64_t getAppliedGeneration() const noexcept    { return appliedGeneration.load(); }
    std::uint64_t getAbandonCount() const noexcept         { return abandonCount.load(); }
    /** Kernels swapped in by the audio thread since preparation. */
    std::uint64_t getHandoverCount() const noexcept        { return handoverCount.load(); }
    /** Builds the editor thread has started since preparation. */
    std::uint64_t getBuildCount() const noexcept           { return buildCount.load(); }
    /** Kernels the editor thread has published since preparation. */
    std::uint64_t getPublicationCount() const noexcept     { return publicationCount.load(); }
    /** Kernels whose pages the editor thread mapped whole since preparation, each once the
        renderer rendered (a kernel of a renderer never heard holds little). */
    std::uint64_t getKernelMappingCount() const noexcept   { return kernelMappingCount.load(); }
    std::uint64_t getHistorySamples() const noexcept       { return historySamples; }
    /** Long partitions the audio thread found not yet computed in real time (and completed) since
        preparation. */
    std::uint64_t getLatePartitionCount() const noexcept   { return worker->getLatePartitionCount(); }
    /** The real-time priority the renderer's worker runs at (0: normal); see FenzoConvolutionWorker. */
    int getWorkerRealTimePriority() const noexcept         { return worker->getRealTimePriority(); }

    /** Audio thread (or after it has rendered): a crossfade between two kernels runs. */
    bool isCrossfading() const noexcept                    { return crossfading; }
    int getCrossfadeSamples() const noexcept               { return crossfadeSamples; }

protected:
    explicit FenzoLiveConvolution (const juce::String& editorThreadName);

    //==============================================================================
    /** Allocates the history and the scratch buffers and resets every counter. False when the
        history cannot be allocated. */
    bool prepareLive (const FenzoHistorySizing& sizing, double hostSampleRate, int maximumBlockSize);

    /** Installs the first kernel, starts the worker (at normal priority until the audio thread
        renders) and the editor thread at low priority. False when the kernel is missing or a thread does not start. */
    bool startLive (std::unique_ptr<FenzoConvolutionKernel> firstKernel);

    /** Stops the editor thread, waiting without a time limit, then frees every kernel and the
        history. Subclass destructors must call it (directly or through their shutdown). */
    void shutdownLive();

    /** Resets the history epoch and the active and fading kernels. */
    void resetLive() noexcept;

    /** Ends any crossfade and retires the fading kernel (try of the lock). */
    void endCrossfadeAndRetire() noexcept;

    /** Stores newly requested macros; a change that needs a new response bumps the requested
        generation (while running) inside the same write, so readers see both or neither. */
    template <typename Parameters>
    void storeRequest (FenzoSequenceLockedRecord<Parameters>& record, const Parameters& macros, bool needsNewResponse) noexcept
    {
        bool bumped = false;

        record.write (macros, [&]
        {
            bumped = needsNewResponse && running.load (std::memory_order_relaxed);

            if (bumped)
                requestedGeneration.fetch_add (1);
        });

        if (bumped)
            editorWake.signal();
    }

    /** A consistent copy of the requested macros with their generation; false on a collision. */
    template <typename Parameters>
    bool loadRequest (const FenzoSequenceLockedRecord<Parameters>& record,
                      FenzoRequestedSnapshot<Parameters>& result) const noexcept
    {
        std::uint64_t generation = 0;

        if (! record.tryRead (result.parameters, [&] { generation = requestedGeneration.load(); }))
            return false;

        result.generation = generation;
        return true;
    }

    /** For captureRequest: copies the requested macros into the editor thread's own storage. */
    template <typename Parameters>
    bool captureRequestInto (const FenzoSequenceLockedRecord<Parameters>& record, Parameters& captured,
                             std::uint64_t& generation) const noexcept
    {
        FenzoRequestedSnapshot<Parameters> snapshot;

        if (! loadRequest (record, snapshot))
            return false;

        captured = snapshot.parameters;
        generation = snapshot.generation;
        return true;
    }

    /** Moves a ramp to a new target unless it is already heading (about) there. */
    static void moveRampTarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& ramp, float target) noexcept
    {
        if (! juce::approximatelyEqual (ramp.getTargetValue(), target))
            ramp.setTargetValue (target);
    }

    //==============================================================================
    /** Editor thread: copy the requested macros for the next build into the subclass's own
        storage and return their generation; false when the read collided with a write. */
    virtual bool captureRequest (std::uint64_t& generation) noexcept = 0;

    /** Editor thread: build, load and prepare a kernel from the captured macros. Returns null when
        the thread is asked to exit (check threadShouldExit while building) or the build fails. */
    virtual std::unique_ptr<FenzoConvolutionKernel> buildRequestedKernel() = 0;

    //==============================================================================
    /** Audio thread, block start: retire a finished fading kernel, then (unless holding) adopt or
        discard the warming kernel, or take the published one. */
    void handOverBeforeBlock() noexcept;

    /** Audio thread, after the block's input is recorded and published, before it is rendered:
        has the worker follow this thread's scheduling (see FenzoConvolutionWorker) and feeds the
        warming kernel up to 4 x numSamples recorded frames (unless holding). */
    void catchUpAfterRecording (int numSamples) noexcept;

    /** Audio thread, after handOverBeforeBlock, for a block whose every input is exact silence
        (+0.0): when no crossfade runs and the active kernel rests through it (its output is then
        +0.0, not written), records the block in the history without writing it, catches a warming
        kernel up and returns true; otherwise changes nothing and returns false, and the block is
        rendered as any other. */
    bool restKernelThroughSilentBlock (int numSamples) noexcept;

    FenzoConvolutionHistory& getHistory() noexcept         { return history; }
    /** The worker the kernels of this renderer are made for. */
    FenzoConvolutionWorker& getWorker() const noexcept     { return *worker; }
    FenzoConvolutionKernel* getActiveKernel() noexcept     { return activeKernel.get(); }
    FenzoConvolutionKernel* getFadingKernel() noexcept     { return crossfading ? fadingKernel.get() : nullptr; }
    int getMaximumBlockSize() const noexcept               { return maximumBlockSize; }
    bool isRunningOnAudioThread() const noexcept           { return running.load (std::memory_order_relaxed); }

    /** Gain of the new kernel for the next sample of a crossfade (0 ... 1); advances the crossfade
        and ends it after its last sample. 1 when none runs. */
    float nextCrossfadeGain() noexcept
    {
        if (! crossfading)
            return 1.0f;

        const auto divisor = crossfadeSamples < 3 ? 1.0f : (float) (crossfadeSamples - 1);
        const auto gain = juce::jlimit (0.0f, 1.0f, (float) crossfadePosition / divisor);

        if (++crossfadePosition >= crossfadeSamples)
            crossfading = false;

        return gain;
    }

private:
    struct KernelRecord
    {
        std::uint64_t generation = 0;
        std::uint64_t epoch = 0;
        std::uint64_t position = 0;
        std::uint64_t publication = 0;   // which publication this kernel came from, counted from 1
    };

    void run() override;
    void countRecordedFrames (int numSamples, bool mayWakeEditor) noexcept;
    void settleBurstOfRequests (std::uint64_t firstGeneration);
    bool warmOnEditorThread (FenzoConvolutionKernel& kernel, std::uint64_t generation, KernelRecord& reached);
    void publishPreparedKernel (std::unique_ptr<FenzoConvolutionKernel> kernel, const KernelRecord& record);
    bool audioThreadRecordedSinceLastLook() noexcept;
    void mapNewestKernelOnceRendering() noexcept;
    void applyPendingKernel() noexcept;
    void advanceWarmingKernel (int numSamples) noexcept;
    bool warmingIsStale (const FenzoConvolutionHistory::Header& header) const noexcept;
    bool tryRetire (std::unique_ptr<FenzoConvolutionKernel>& kernel) noexcept;

    //==============================================================================
    // What the audio thread reads every block, a resting one included, on one cache line.
    alignas (64) std::unique_ptr<FenzoConvolutionWorker> worker;   // declared first: outlives every kernel attached to it
    std::unique_ptr<FenzoConvolutionKernel> activeKernel, fadingKernel, warmingKernel;
    FenzoPartitionedConvolution* activeConvolution = nullptr;   // the active kernel's
    // Audio thread: it wakes the editor thread every recordedFramesPerEditorWake recorded frames.
    std::uint64_t recordedFramesPerEditorWake = 1;
    std::uint64_t framesRecordedSinceEditorWake = 0;
    int maximumBlockSize = 0;
    bool crossfading = false;
    bool holdKernelSwaps = false;
    std::atomic<bool> running { false };
    std::atomic<bool> kernelPublished { false };   // publishedKernel is set; changes under handoverLock

    std::unique_ptr<FenzoConvolutionKernel> publishedKernel, retiredKernel;   // guarded by handoverLock
    juce::SpinLock handoverLock;
    KernelRecord publicationRecord;                                          // guarded by handoverLock

    KernelRecord warmingRecord;
    bool warmingReady = false;
    bool warmingStale = false;

    std::atomic<std::uint64_t> requestedGeneration { 0 };
    std::atomic<std::uint64_t> publishedGeneration { 0 };
    std::atomic<std::uint64_t> appliedGeneration { 0 };
    std::atomic<std::uint64_t> abandonCount { 0 };
    std::atomic<std::uint64_t> abandonedPublication { 0 };   // the last warming kernel the audio thread gave up
    std::atomic<std::uint64_t> handoverCount { 0 };
    std::atomic<std::uint64_t> buildCount { 0 };
    std::atomic<std::uint64_t> publicationCount { 0 };
    std::atomic<std::uint64_t> kernelMappingCount { 0 };
    FenzoWakeSignal editorWake;   // a new request, a kernel given up or retired, shutdown

    // Editor thread: the newest kernel it installed or published, until it frees it, whether its
    // pages are mapped, and the history's end when it last looked (moving: the renderer renders).
    FenzoConvolutionKernel* newestKernel = nullptr;
    bool newestKernelMapped = false;
    std::uint64_t lastSeenHistoryEnd = 0;

    FenzoConvolutionHistory history;
    std::uint64_t historySamples = 0;
    std::uint64_t historyMapAheadFrames = 0;  // editor thread maps the history this far ahead of the writer
    juce::AudioBuffer<float> warmScratch;     // audio thread's catch-up
    juce::AudioBuffer<float> editorScratch;   // editor thread's warm-up

    int crossfadeSamples = 1;
    int crossfadePosition = 1;

    JUCE_DECLARE_NON_COPYABLE (FenzoLiveConvolution)
};

} // namespace rfenzo
