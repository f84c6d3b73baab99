#include "convolution/FenzoLiveConvolution.h"

#include "convolution/FenzoPartitionedConvolution.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{
namespace
{
// The history's pages are mapped this far ahead of the audio thread's writing (longer than a build).
constexpr double historyMapAheadSeconds = 1.0;
// Mapped at preparation: far longer than the editor thread takes to wake for the first recorded
// block and map ahead (the history) or map the whole kernel.
constexpr double historyMappedAtStartSeconds = 0.25;
// Requests, given-up kernels and retired ones wake the editor thread, and so does the audio thread
// every time it has recorded this much (so the history stays mapped ahead of it); a renderer that
// does not render leaves the thread asleep. On its own it only wakes to give back kept memory,
// and after a long sleep that nothing ended.
constexpr double editorWakeEveryRecordedSeconds = 0.2;
constexpr int editorIdleWaitMilliseconds = 10000;
constexpr int retryWaitMilliseconds = 1;
// Woken from idle by a request, the editor thread lets the rest of a burst of changes (a preset, an
// undo, a knob turned) arrive before it builds: it builds once no change came for this long.
constexpr int burstSettleMilliseconds = 20;
constexpr double minimumBuildIntervalMilliseconds = 100.0;
constexpr int catchUpBlocksPerBlock = 4;
constexpr double crossfadeSeconds = 0.05;
// How long the blocks of retired kernels are kept for the next build once edits stop.
constexpr double recycledMemoryKeptMilliseconds = 2000.0;
}

FenzoLiveConvolution::FenzoLiveConvolution (const juce::String& editorThreadName)
    : juce::Thread (editorThreadName),
      worker (std::make_unique<FenzoConvolutionWorker>())
{
}

FenzoLiveConvolution::~FenzoLiveConvolution()
{
    // Subclasses shut down first; this only catches one that forgot, before members die.
    jassert (! isThreadRunning());
    shutdownLive();
}

//==============================================================================
bool FenzoLiveConvolution::prepareLive (const FenzoHistorySizing& sizing, double hostSampleRate, int newMaximumBlockSize)
{
    if (! history.prepare (sizing.capacity))
        return false;

    historySamples = sizing.historySamples;
    historyMapAheadFrames = (std::uint64_t) std::ceil (historyMapAheadSeconds * hostSampleRate);
    history.mapFirstFrames ((std::uint64_t) std::ceil (historyMappedAtStartSeconds * hostSampleRate));
    recordedFramesPerEditorWake = std::max<std::uint64_t> (1, (std::uint64_t) std::lround (editorWakeEveryRecordedSeconds * hostSampleRate));
    framesRecordedSinceEditorWake = recordedFramesPerEditorWake;   // the first recorded block wakes it
    maximumBlockSize = newMaximumBlockSize;
    worker->resetLatePartitionCount();
    warmScratch.setSize (4, newMaximumBlockSize);
    editorScratch.setSize (4, newMaximumBlockSize);
    warmScratch.clear();
    editorScratch.clear();

    crossfadeSamples = std::max (1, (int) std::lround (crossfadeSeconds * hostSampleRate));
    crossfadePosition = crossfadeSamples;
    crossfading = false;
    warmingReady = false;
    warmingStale = false;
    warmingRecord = {};
    publicationRecord = {};

    for (auto* counter : { &requestedGeneration, &publishedGeneration, &appliedGeneration,
                           &abandonCount, &abandonedPublication, &handoverCount, &buildCount, &publicationCount,
                           &kernelMappingCount })
        counter->store (0);

    return true;
}

bool FenzoLiveConvolution::startLive (std::unique_ptr<FenzoConvolutionKernel> firstKernel)
{
    if (firstKernel == nullptr)
        return false;

    if (! worker->start())
        return false;

    firstKernel->attachToWorker();
    activeKernel = std::move (firstKernel);
    activeConvolution = &activeKernel->getPartitionedConvolution();
    newestKernel = activeKernel.get();
    newestKernelMapped = false;
    lastSeenHistoryEnd = 0;

    if (! startThread (juce::Thread::Priority::low))
        return false;

    running.store (true);
    return true;
}

void FenzoLiveConvolution::shutdownLive()
{
    running.store (false);
    holdKernelSwaps = false;
    signalThreadShouldExit();
    editorWake.signal();
    stopThread (-1);

    std::unique_ptr<FenzoConvolutionKernel> published, retired;

    {
        const juce::SpinLock::ScopedLockType lock (handoverLock);
        published = std::move (publishedKernel);
        retired = std::move (retiredKernel);
        kernelPublished.store (false, std::memory_order_relaxed);
    }

    newestKernel = nullptr;
    activeConvolution = nullptr;
    newestKernelMapped = false;
    published.reset();
    retired.reset();
    fadingKernel.reset();
    warmingKernel.reset();
    activeKernel.reset();
    worker->getRecycledMemory().releaseKeptBlocks();
    worker->stop();
    history.release();
    historySamples = 0;
    maximumBlockSize = 0;
    crossfading = false;
    warmingReady = false;
    warmingStale = false;
}

void FenzoLiveConvolution::resetLive() noexcept
{
    history.reset();

    if (activeKernel != nullptr)
        activeKernel->reset();

    if (fadingKernel != nullptr)
        fadingKernel->reset();
}

void FenzoLiveConvolution::endCrossfadeAndRetire() noexcept
{
    crossfading = false;
    crossfadePosition = crossfadeSamples;
    retirePreviousConvolution();
}

//==============================================================================
bool FenzoLiveConvolution::tryRetire (std::unique_ptr<FenzoConvolutionKernel>& kernel) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (handoverLock);

    if (! lock.isLocked() || retiredKernel != nullptr)
        return false;

    retiredKernel = std::move (kernel);
    editorWake.signal();
    return true;
}

void FenzoLiveConvolution::retirePreviousConvolution() noexcept
{
    if (fadingKernel != nullptr && ! crossfading)
        tryRetire (fadingKernel);
}

void FenzoLiveConvolution::reclaimRetiredConvolution()
{
    std::unique_ptr<FenzoConvolutionKernel> retired;

    {
        const juce::SpinLock::ScopedLockType lock (handoverLock);
        retired = std::move (retiredKernel);
    }

    if (retired.get() == newestKernel)
        newestKernel = nullptr;
}

//==============================================================================
void FenzoLiveConvolution::handOverBeforeBlock() noexcept
{
    retirePreviousConvolution();

    if (! holdKernelSwaps)
        applyPendingKernel();
}

bool FenzoLiveConvolution::warmingIsStale (const FenzoConvolutionHistory::Header& header) const noexcept
{
    const auto requested = requestedGeneration.load();
    return warmingStale
        || warmingRecord.epoch != header.epoch
        || warmingRecord.generation != requested
        || warmingRecord.generation == appliedGeneration.load();
}

void FenzoLiveConvolution::applyPendingKernel() noexcept
{
    // The audio thread writes the history, so its own header is always consistent.
    const auto header = history.getWriterHeader();

    if (warmingKernel != nullptr)
    {
        if (warmingIsStale (header))
        {
            if (! tryRetire (warmingKernel))
                return;

            warmingReady = false;
            warmingStale = false;
            abandonedPublication.store (warmingRecord.publication);
            abandonCount.fetch_add (1);
            editorWake.signal();
        }
        else if (crossfading || fadingKernel != nullptr)
        {
            return;
        }
        else if (warmingReady && warmingRecord.position == header.end)
        {
            fadingKernel = std::move (activeKernel);
            activeKernel = std::move (warmingKernel);
            activeConvolution = &activeKernel->getPartitionedConvolution();
            appliedGeneration.store (warmingRecord.generation);
            crossfadePosition = 0;
            crossfading = fadingKernel != nullptr;
            warmingReady = false;
            handoverCount.fetch_add (1);
            return;
        }
        else
        {
            warmingReady = false;
            return;
        }
    }

    // Set and cleared under the lock: while it is clear, trying the lock would find nothing either,
    // so most blocks leave the lock's cache line alone.
    if (! kernelPublished.load (std::memory_order_relaxed))
        return;

    const juce::SpinLock::ScopedTryLockType lock (handoverLock);

    if (! lock.isLocked() || publishedKernel == nullptr)
        return;

    warmingKernel = std::move (publishedKernel);
    kernelPublished.store (false, std::memory_order_relaxed);
    warmingRecord = publicationRecord;
    warmingReady = false;
    warmingStale = false;
    warmingStale = warmingIsStale (header);
}

void FenzoLiveConvolution::catchUpAfterRecording (int numSamples) noexcept
{
    // Before the block gives the worker work; a resting block gives it none, and leaves this too.
    worker->followAudioThread();
    countRecordedFrames (numSamples, true);

    if (! holdKernelSwaps)
        advanceWarmingKernel (numSamples);
}

bool FenzoLiveConvolution::restKernelThroughSilentBlock (int numSamples) noexcept
{
    if (activeConvolution == nullptr || getFadingKernel() != nullptr
        || ! activeConvolution->restThroughSilentBlock (numSamples))
        return false;

    history.skipSilentFrames (numSamples);
    history.publishHeader();

    // A resting block writes no entries: once the editor thread has mapped the whole ring it has
    // nothing left to map ahead of the writer and sleeps through the rest (until then it is woken
    // as for any block). The frames still count, so the first block of sound after a long rest
    // wakes it at once.
    countRecordedFrames (numSamples, ! history.isWholeRingMapped());

    if (! holdKernelSwaps)
        advanceWarmingKernel (numSamples);

    return true;
}

void FenzoLiveConvolution::countRecordedFrames (int numSamples, bool mayWakeEditor) noexcept
{
    // The first recorded block tells the editor thread the renderer renders (it maps the kernel
    // in use whole); later ones have it map the history further ahead.
    framesRecordedSinceEditorWake += (std::uint64_t) std::max (0, numSamples);

    if (mayWakeEditor && framesRecordedSinceEditorWake >= recordedFramesPerEditorWake)
    {
        framesRecordedSinceEditorWake = 0;
        editorWake.signal();
    }
}

void FenzoLiveConvolution::advanceWarmingKernel (int numSamples) noexcept
{
    if (warmingKernel == nullptr || warmingStale || crossfading)
        return;

    const auto header = history.getWriterHeader();

    if (header.epoch != warmingRecord.epoch
        || requestedGeneration.load() != warmingRecord.generation
        || warmingRecord.position < header.start
        || warmingRecord.position > header.end)
    {
        warmingStale = true;
        return;
    }

    auto budget = (std::uint64_t) catchUpBlocksPerBlock * (std::uint64_t) numSamples;

    while (warmingRecord.position < header.end && budget > 0)
    {
        const auto chunk = (int) std::min ({ (std::uint64_t) maximumBlockSize, header.end - warmingRecord.position, budget });

        if (! history.readFrames (warmingRecord.position, chunk,
                                  warmScratch.getWritePointer (0), warmScratch.getWritePointer (1)))
        {
            warmingStale = true;
            return;
        }

        warmingKernel->warm (warmScratch, chunk);
        warmingRecord.position += (std::uint64_t) chunk;
        budget -= (std::uint64_t) chunk;
    }

    warmingReady = warmingRecord.position == header.end;
}

//==============================================================================
void FenzoLiveConvolution::run()
{
    auto lastPublished = publishedGeneration.load();
    std::uint64_t lastPublication = 0;
    std::uint64_t lastEpoch = 0;
    bool hasPublished = false;
    bool idle = true;
    auto earliestNextBuild = juce::Time::getMillisecondCounterHiRes() - minimumBuildIntervalMilliseconds;

    auto& recycled = worker->getRecycledMemory();
    auto lastBuildEnd = juce::Time::getMillisecondCounterHiRes();
    bool keptMemoryToGiveBack = true;   // whatever preparation left with the worker

    // Asleep with nothing to do: until kept memory is due to go back to the system, if any.
    const auto idleWait = [&]
    {
        if (! keptMemoryToGiveBack)
            return editorIdleWaitMilliseconds;

        const auto due = lastBuildEnd + recycledMemoryKeptMilliseconds - juce::Time::getMillisecondCounterHiRes();
        return juce::jlimit (1, editorIdleWaitMilliseconds, (int) std::ceil (due) + 1);
    };

    while (! threadShouldExit())
    {
        const auto seen = editorWake.current();

        // A retired kernel's memory is kept for the next build; once edits have stopped for a
        // while it goes back to the system.
        reclaimRetiredConvolution();

        if (juce::Time::getMillisecondCounterHiRes() - lastBuildEnd > recycledMemoryKeptMilliseconds)
        {
            recycled.releaseKeptBlocks();
            keptMemoryToGiveBack = false;
        }

        std::uint64_t generation = 0;
        FenzoConvolutionHistory::Header header;
        history.mapAheadOfWriter (historyMapAheadFrames);
        mapNewestKernelOnceRendering();

        if (! captureRequest (generation) || ! history.tryReadHeader (header))
        {
            editorWake.waitFor (seen, retryWaitMilliseconds);
            continue;
        }

        // Only giving up the latest publication calls for another build: an older one may be given
        // up after its replacement was published (a reset seen here before the audio thread saw it).
        const bool alreadyPublished = hasPublished && generation == lastPublished
                                   && header.epoch == lastEpoch && abandonedPublication.load() != lastPublication;

        if (generation == appliedGeneration.load() || alreadyPublished)
        {
            idle = true;
            editorWake.waitFor (seen, idleWait());
            continue;
        }

        if (idle)
        {
            idle = false;
            settleBurstOfRequests (generation);
            continue;
        }

        // At most one build per 100 ms, so a macro sweep does not flood the audio thread with hand-overs.
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now < earliestNextBuild)
        {
            editorWake.waitFor (seen, juce::jlimit (1, idleWait(), (int) std::ceil (earliestNextBuild - now)));
            continue;
        }

        buildCount.fetch_add (1);
        auto kernel = buildRequestedKernel();

        // What the new kernel did not reuse is not kept: at most one retired kernel's memory waits.
        recycled.releaseKeptBlocks();
        lastBuildEnd = juce::Time::getMillisecondCounterHiRes();
        keptMemoryToGiveBack = true;

        if (threadShouldExit())
            break;

        if (kernel == nullptr)
        {
            earliestNextBuild = juce::Time::getMillisecondCounterHiRes() + minimumBuildIntervalMilliseconds;
            continue;
        }

        KernelRecord reached;

        if (! warmOnEditorThread (*kernel, generation, reached))
        {
            kernel.reset();
            editorWake.waitFor (seen, retryWaitMilliseconds);
            continue;
        }

        if (generation == requestedGeneration.load() && generation != appliedGeneration.load())
        {
            reached.publication = ++lastPublication;
            publishPreparedKernel (std::move (kernel), reached);
            lastPublished = generation;
            lastEpoch = reached.epoch;
            hasPublished = true;
            earliestNextBuild = juce::Time::getMillisecondCounterHiRes() + minimumBuildIntervalMilliseconds;
        }
    }

    reclaimRetiredConvolution();
}

void FenzoLiveConvolution::settleBurstOfRequests (std::uint64_t firstGeneration)
{
    // A further request wakes the thread early: it sleeps again for the rest of the settling time,
    // so only shutdown cuts that short. A change that keeps coming is built after one build
    // interval anyway.
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (auto seen = firstGeneration; ! threadShouldExit();)
    {
        const auto settled = juce::Time::getMillisecondCounterHiRes() + burstSettleMilliseconds;

        for (auto left = (double) burstSettleMilliseconds; left > 0.0 && ! threadShouldExit();
             left = settled - juce::Time::getMillisecondCounterHiRes())
            editorWake.waitFor (editorWake.current(), (int) std::ceil (left));

        const auto latest = requestedGeneration.load();

        if (latest == seen || juce::Time::getMillisecondCounterHiRes() - start >= minimumBuildIntervalMilliseconds)
            return;

        seen = latest;
    }
}

bool FenzoLiveConvolution::warmOnEditorThread (FenzoConvolutionKernel& kernel, std::uint64_t generation, KernelRecord& reached)
{
    FenzoConvolutionHistory::Header first;

    if (! history.readHeader (first))
        return false;

    const auto from = std::max (first.start, first.end > historySamples ? first.end - historySamples : 0);
    kernel.expectWarmSamples (first.end - from);

    for (auto position = from; position < first.end;)
    {
        FenzoConvolutionHistory::Header now;

        if (threadShouldExit() || requestedGeneration.load() != generation
            || ! history.readHeader (now) || now.epoch != first.epoch)
            return false;

        const auto chunk = (int) std::min ((std::uint64_t) maximumBlockSize, first.end - position);

        if (! history.readFrames (position, chunk, editorScratch.getWritePointer (0), editorScratch.getWritePointer (1)))
            return false;

        kernel.warm (editorScratch, chunk);
        position += (std::uint64_t) chunk;
    }

    FenzoConvolutionHistory::Header last;

    if (! history.readHeader (last) || last.epoch != first.epoch || requestedGeneration.load() != generation)
        return false;

    reached = { generation, first.epoch, first.end };
    return true;
}

void FenzoLiveConvolution::publishPreparedKernel (std::unique_ptr<FenzoConvolutionKernel> kernel, const KernelRecord& record)
{
    std::unique_ptr<FenzoConvolutionKernel> replaced;
    kernel->attachToWorker();
    newestKernel = kernel.get();
    newestKernelMapped = false;
    mapNewestKernelOnceRendering();

    {
        const juce::SpinLock::ScopedLockType lock (handoverLock);
        replaced = std::move (publishedKernel);
        publishedKernel = std::move (kernel);
        publicationRecord = record;
        kernelPublished.store (true, std::memory_order_relaxed);
    }

    publishedGeneration.store (record.generation);
    publicationCount.store (record.publication);
}

bool FenzoLiveConvolution::audioThreadRecordedSinceLastLook() noexcept
{
    FenzoConvolutionHistory::Header header;

    if (! history.tryReadHeader (header))
        return true;   // the audio thread is publishing one right now

    const auto moved = header.end != lastSeenHistoryEnd;
    lastSeenHistoryEnd = header.end;
    return moved;
}

void FenzoLiveConvolution::mapNewestKernelOnceRendering() noexcept
{
    // A kernel's background buffers map page by page as the worker first writes them, over the
    // seconds the response takes to pass. Once the audio thread renders this renderer, the kernel it
    // renders (or is about to take) gets them all at once; a renderer never heard stays light.
    const auto rendering = audioThreadRecordedSinceLastLook();

    if (rendering && newestKernel != nullptr && ! newestKernelMapped)
    {
        newestKernel->mapAllPages();
        newestKernelMapped = true;
        kernelMappingCount.fetch_add (1);
    }
}

} // namespace rfenzo
