#include "convolution/FenzoPartitionedConvolution.h"

#include "convolution/FenzoConvolutionWorker.h"
#include "convolution/FenzoSpectrumProducts.h"
#include "engine/FenzoDspMath.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sched.h>
#include <utility>

#if defined(__linux__)
 #include <sys/resource.h>
#endif

namespace rfenzo
{
namespace
{
constexpr int smallestHead = 64;
constexpr int smallestFirstLevel = 1024;
constexpr int firstLevelsInHead = 4;
constexpr int ringHeadBlocks = 128;
constexpr int levelGrowth = 4;
constexpr int largestLevelSize = 65536;
// A worker running on another core ends the job it is in within about this long, or is held up:
// in a block, the owner spins on the claim no longer in all before it computes late blocks beside
// the worker.
constexpr auto longestClaimSpin = std::chrono::microseconds (500);
// A job whose window the owner is about to overwrite has kept the worker for a whole largest
// partition past its deadline: the owner sleeps until the worker leaves it (and signals), and looks
// again after this long only in case nothing signals.
constexpr int lappedJobWaitMilliseconds = 2;
// Input ring mapped when a convolution is made: far longer than its owner takes to map the rest
// once the convolution renders (the renderers' editor thread is woken by the first block).
constexpr double ringMappedAtStartSeconds = 0.25;

/** The processor the calling thread runs on (no system call where the C library keeps it in
    shared memory); -1 when unknown. */
int currentCpu() noexcept
{
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

/** How often the calling thread has slept (given up its processor itself) so far; 0 where unknown. */
long voluntarySwitchesOfThisThread() noexcept
{
#if defined(__linux__)
    rusage usage {};
    return getrusage (RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
#else
    return 0;
#endif
}

int nextPowerOfTwo (int value) noexcept
{
    int result = 1;

    while (result < value)
        result <<= 1;

    return result;
}

void copySamples (float* destination, const float* source, int count) noexcept
{
    if (count > 0)
        std::memcpy (destination, source, (size_t) count * sizeof (float));
}

// The input ring is written by the owner while the runner may still read a block the owner has
// lapped (or, after a reset, one of the old epoch); the runner finds such a block out afterwards
// and drops it. The samples themselves are relaxed atomics, so such a read is never a data race.
void storeRingSample (float& sample, float value) noexcept
{
    std::atomic_ref<float> (sample).store (value, std::memory_order_relaxed);
}

float loadRingSample (const float& sample) noexcept
{
    return std::atomic_ref<float> (const_cast<float&> (sample)).load (std::memory_order_relaxed);
}

void clearSamples (float* destination, int count) noexcept
{
    if (count > 0)
        std::memset (destination, 0, (size_t) count * sizeof (float));
}

/** The sum over partitions p in [first, last] of ring[(newest - p) mod partitions] x filters[p] (a
    ring of input block spectra, the newest block at index newest mod partitions, against a
    response's consecutive partition spectra) as at most two backward runs, one each side of the
    ring's wrap: calls run (ring offset, filter offset, count), offsets in floats. */
template <typename RunFunction>
void forEachRingRun (std::uint64_t newest, std::uint64_t first, std::uint64_t last, int partitions, size_t stride,
                     RunFunction&& run) noexcept
{
    const auto step = (std::ptrdiff_t) stride;
    const auto newestIndex = (std::uint64_t) (newest % (std::uint64_t) partitions);
    const auto beforeWrapEnd = std::min (last, newestIndex);

    if (first <= beforeWrapEnd)
        run ((std::ptrdiff_t) (newestIndex - first) * step, (std::ptrdiff_t) first * step, (int) (beforeWrapEnd - first + 1));

    const auto afterWrapStart = std::max (first, newestIndex + 1);

    if (afterWrapStart <= last)
        run ((std::ptrdiff_t) ((std::uint64_t) partitions + newestIndex - afterWrapStart) * step,
             (std::ptrdiff_t) afterWrapStart * step, (int) (last - afterWrapStart + 1));
}

/** accumulator += that sum (see forEachRingRun). */
void multiplyAddRing (float* accumulator, const float* ring, const float* filters, std::uint64_t newest,
                      std::uint64_t first, std::uint64_t last, int partitions, size_t stride, int bins) noexcept
{
    forEachRingRun (newest, first, last, partitions, stride, [&] (std::ptrdiff_t ringAt, std::ptrdiff_t filterAt, int count)
    {
        multiplyAddSpectraRun (accumulator, ring + ringAt, -(std::ptrdiff_t) stride, filters + filterAt, (std::ptrdiff_t) stride, count, bins);
    });
}

/** Both sums of one input ring against two responses, the ring read once. */
void multiplyAddRingPair (float* accumulator0, float* accumulator1, const float* ring, const float* filters0,
                          const float* filters1, std::uint64_t newest, std::uint64_t first, std::uint64_t last,
                          int partitions, size_t stride, int bins) noexcept
{
    forEachRingRun (newest, first, last, partitions, stride, [&] (std::ptrdiff_t ringAt, std::ptrdiff_t filterAt, int count)
    {
        multiplyAddSpectraRunPair (accumulator0, accumulator1, ring + ringAt, -(std::ptrdiff_t) stride,
                                   filters0 + filterAt, filters1 + filterAt, (std::ptrdiff_t) stride, count, bins);
    });
}

/** Spectra of consecutive partitions of one response, scaled for FFTW's unnormalised inverse. */
void makePartitionSpectra (FenzoAlignedFloats& target, const FenzoRealFft& fft, const float* response, int responseLength,
                           int start, int partitionSize, int partitions, int stride, FenzoAlignedFloats& scratch,
                           FenzoRecycledMemory* recycled)
{
    target.allocate ((size_t) partitions * (size_t) stride, true, recycled);
    const auto scale = 1.0f / (float) fft.getSize();
    const auto spectrumLength = fft.getSize() + 2;

    for (int p = 0; p < partitions; ++p)
    {
        const auto from = start + p * partitionSize;
        const auto count = std::max (0, std::min (partitionSize, responseLength - from));
        clearSamples (scratch.data() + count, fft.getSize() - count);

        for (int i = 0; i < count; ++i)
            scratch.data()[i] = response[from + i] * scale;

        auto* spectrum = target.data() + (size_t) p * (size_t) stride;
        fft.forward (scratch.data(), spectrum);
        clearSamples (spectrum + spectrumLength, stride - spectrumLength);   // recycled memory is not cleared
    }
}
} // namespace

//==============================================================================
FenzoPartitionLayout FenzoPartitionLayout::forResponse (int maximumBlockSize, int responseLength)
{
    FenzoPartitionLayout layout;
    layout.headSize = std::max (smallestHead, nextPowerOfTwo (std::max (1, maximumBlockSize)));

    // The first level starts four of its partitions in (three to compute in), later ones two. A
    // first level of four head blocks or more keeps the head short, as every one of its partitions
    // costs every block; at least 1024 samples gives the worker slack at small blocks.
    auto size = std::max (smallestFirstLevel, firstLevelsInHead * layout.headSize);
    const auto headLength = firstLevelsInHead * size;
    layout.headPartitions = (std::min (responseLength, headLength) + layout.headSize - 1) / layout.headSize;
    auto offset = headLength;

    while (offset < responseLength)
    {
        Level level;
        level.size = size;
        level.offset = offset;
        level.delayBlocks = offset / size;

        const auto nextSize = size >= largestLevelSize ? size : std::min (size * levelGrowth, largestLevelSize);
        const auto levelEnd = 2 * nextSize;

        if (size >= largestLevelSize || levelEnd >= responseLength)
            level.partitions = (responseLength - offset + size - 1) / size;
        else
            level.partitions = (levelEnd - offset) / size;

        layout.levels.push_back (level);
        offset += level.partitions * size;
        size = nextSize;
    }

    return layout;
}

//==============================================================================
std::unique_ptr<FenzoPartitionedConvolution> FenzoPartitionedConvolution::make (int numInputs, int numOutputs,
                                                                                const std::vector<FenzoConvolutionRoute>& routes,
                                                                                int maximumBlockSize,
                                                                                double sampleRate,
                                                                                FenzoConvolutionWorker* worker)
{
    if (numInputs < 1 || numInputs > maximumChannels || numOutputs < 1 || numOutputs > maximumChannels
        || routes.empty() || maximumBlockSize < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return nullptr;

    int longest = 0;

    for (const auto& route : routes)
    {
        if (route.input < 0 || route.input >= numInputs || route.output < 0 || route.output >= numOutputs
            || route.samples == nullptr || route.length < 1)
            return nullptr;

        longest = std::max (longest, route.length);
    }

    try
    {
        std::unique_ptr<FenzoPartitionedConvolution> c (new FenzoPartitionedConvolution());
        c->layout = FenzoPartitionLayout::forResponse (maximumBlockSize, longest);

        // Input reaches the output through the head's windows and history and each level's
        // windows, spectra and output blocks, each window two blocks long: an output sample hears
        // input back to its block's start less the partitions and one more block. After this much
        // silence none of it is left.
        c->silenceBeforeRest = (std::uint64_t) c->layout.headSize * (std::uint64_t) (c->layout.headPartitions + 1);

        for (const auto& shape : c->layout.levels)
            c->silenceBeforeRest = std::max (c->silenceBeforeRest,
                                             (std::uint64_t) shape.offset + (std::uint64_t) (shape.partitions + 1) * (std::uint64_t) shape.size);

        c->silentSamples = c->silenceBeforeRest;
        c->numInputs = numInputs;
        c->numOutputs = numOutputs;
        c->worker = worker;
        auto* recycled = worker != nullptr ? &worker->getRecycledMemory() : nullptr;

        const auto headSize = c->layout.headSize;
        c->headFft = std::make_unique<FenzoRealFft> (2 * headSize);
        c->headStride = spectrumStride (2 * headSize);
        const auto headStride = (size_t) c->headStride;
        c->headWindows.allocate ((size_t) numInputs * 2 * (size_t) headSize, false, recycled);
        c->headSpectra.allocate ((size_t) numInputs * headStride, false, recycled);
        c->headHistory.allocate ((size_t) numInputs * (size_t) c->layout.headPartitions * headStride, false, recycled);
        c->headSums.allocate ((size_t) numOutputs * headStride, false, recycled);
        c->headScratch.allocate (headStride, false, recycled);
        c->headOutput.allocate (2 * (size_t) headSize, false, recycled);

        int largest = 0;
        size_t ownerRingFloats = 0;

        for (const auto& shape : c->layout.levels)
        {
            Level level;
            level.shape = shape;
            level.fft = std::make_unique<FenzoRealFft> (2 * shape.size);
            level.stride = spectrumStride (2 * shape.size);
            level.slots = shape.delayBlocks + 1;
            level.inputSpectra.allocate ((size_t) numInputs * (size_t) shape.partitions * (size_t) level.stride, false, recycled);
            level.outputBlocks.allocate ((size_t) numOutputs * (size_t) level.slots * (size_t) shape.size, false, recycled);
            level.ownerBlock.allocate ((size_t) numOutputs * (size_t) shape.size, false, recycled);
            level.stamps.reset (new std::atomic<std::uint64_t>[(size_t) level.slots]);
            level.spectraThrough = std::make_unique<std::atomic<std::uint64_t>> (0);

            for (int s = 0; s < level.slots; ++s)
                level.stamps[(size_t) s].store (0);

            ownerRingFloats = std::max (ownerRingFloats, (size_t) shape.partitions * (size_t) level.stride);
            c->levels.push_back (std::move (level));
            largest = std::max (largest, shape.size);
        }

        if (largest > 0)
        {
            // Room for a level block's window, its slack and as much lateness again behind the writer,
            // and at least 128 head blocks, however short the first level.
            c->ringSize = nextPowerOfTwo (std::max ({ 4 * largest, 8 * c->layout.levels.front().size, ringHeadBlocks * headSize }));
            c->inputRing.allocate ((size_t) numInputs * (size_t) c->ringSize, false, recycled);
            c->jobWindow.allocate (2 * (size_t) largest, false, recycled);
            c->jobSpectrum.allocate ((size_t) numOutputs * (size_t) spectrumStride (2 * largest), false, recycled);
            c->jobOutput.allocate (2 * (size_t) largest, false, recycled);
            c->ownerWindow.allocate (2 * (size_t) largest, false, recycled);
            c->ownerRing.allocate (ownerRingFloats, false, recycled);
            c->ownerSums.allocate ((size_t) numOutputs * (size_t) spectrumStride (2 * largest), false, recycled);
        }

        // The owning thread writes the head buffers from its first block on, and the input ring from
        // its start: mapped now, the audio thread takes no page faults on them before mapAllPages
        // (the editor thread once the convolution renders) has mapped the rest of the ring.
        for (auto* buffer : { &c->headWindows, &c->headSpectra, &c->headHistory, &c->headSums, &c->headScratch, &c->headOutput })
            buffer->memory.mapAllPages();

        const auto ringStart = (size_t) std::min (c->ringSize, (int) std::ceil (ringMappedAtStartSeconds * sampleRate));

        for (int i = 0; i < numInputs; ++i)
            mapPagesInUse (c->inputRing.data() + (size_t) i * (size_t) c->ringSize, ringStart * sizeof (float));

        FenzoAlignedFloats scratch;
        scratch.allocate (2 * (size_t) std::max (largest, headSize));

        for (const auto& route : routes)
        {
            RouteSpectra spectra;
            spectra.input = route.input;
            spectra.output = route.output;
            makePartitionSpectra (spectra.head, *c->headFft, route.samples, route.length, 0, headSize,
                                  c->layout.headPartitions, c->headStride, scratch, recycled);

            for (const auto& level : c->levels)
            {
                spectra.levels.emplace_back();
                makePartitionSpectra (spectra.levels.back(), *level.fft, route.samples, route.length, level.shape.offset,
                                      level.shape.size, level.shape.partitions, level.stride, scratch, recycled);
            }

            c->routes.push_back (std::move (spectra));
        }

        // Routes from one input go in pairs, so that its spectra are read once for both.
        std::vector<bool> grouped (c->routes.size(), false);

        for (size_t r = 0; r < c->routes.size(); ++r)
        {
            if (grouped[r])
                continue;

            RouteGroup group { r, -1 };

            for (size_t other = r + 1; other < c->routes.size() && group.second < 0; ++other)
            {
                if (! grouped[other] && c->routes[other].input == c->routes[r].input)
                {
                    group.second = (int) other;
                    grouped[other] = true;
                }
            }

            c->routeGroups.push_back (group);
        }

        return c;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

FenzoPartitionedConvolution::~FenzoPartitionedConvolution()
{
    if (attached && worker != nullptr)
        worker->detach (*this);
}

void FenzoPartitionedConvolution::attachToWorker()
{
    if (attached || worker == nullptr)
        return;

    warmTarget = 0;
    attached = true;
    worker->attach (*this);
}

size_t FenzoPartitionedConvolution::getMemoryBytes() const noexcept
{
    size_t floats = headWindows.size() + headSpectra.size() + headHistory.size() + headSums.size()
                  + headScratch.size() + headOutput.size() + inputRing.size() + jobWindow.size()
                  + jobSpectrum.size() + jobOutput.size() + ownerWindow.size() + ownerRing.size() + ownerSums.size();

    for (const auto& level : levels)
        floats += level.inputSpectra.size() + level.outputBlocks.size() + level.ownerBlock.size();

    for (const auto& route : routes)
    {
        floats += route.head.size();

        for (const auto& level : route.levels)
            floats += level.size();
    }

    return floats * sizeof (float);
}

//==============================================================================
void FenzoPartitionedConvolution::process (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    if (restsThroughSilence (inputs, outputs, numSamples))
        return;

    feed (inputs, outputs, numSamples);

    // A non-finite sample in the state (an input that was, or one large enough to overflow the
    // spectra) would stay in the output for the whole response: start again from silence instead.
    bool nonFinite = false;

    for (int o = 0; o < numOutputs; ++o)
        nonFinite = nonFinite || dsp::containsNonFinite (outputs[o], (size_t) std::max (0, numSamples));

    if (! nonFinite)
        return;

    reset();

    for (int o = 0; o < numOutputs; ++o)
        clearSamples (outputs[o], numSamples);
}

bool FenzoPartitionedConvolution::restsThroughSilence (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    // Once every window and spectrum holds only silence the output is exactly zero and stays so
    // while the silence lasts; resting skips the work, and waking starts a new epoch where the
    // silence ends, so the blocks keep their boundaries and the output is the same as computed.
    bool silent = true;

    for (int i = 0; i < numInputs && silent; ++i)
        for (int n = 0; n < numSamples && silent; ++n)
            silent = inputs[i][n] == 0.0f;

    if (! silent || ! restsInSilence)
    {
        endRest();
        silentSamples = 0;
        return false;
    }

    silentSamples += (std::uint64_t) numSamples;

    if (restingSamples == 0 && silentSamples < silenceBeforeRest + (std::uint64_t) numSamples)
        return false;

    restingSamples += (std::uint64_t) numSamples;

    for (int o = 0; o < numOutputs; ++o)
        clearSamples (outputs[o], numSamples);

    return true;
}

void FenzoPartitionedConvolution::setRestsInSilence (bool shouldRest) noexcept
{
    restsInSilence = shouldRest;
}

void FenzoPartitionedConvolution::endRest() noexcept
{
    if (restingSamples > 0)
        startEpochAt (time + std::exchange (restingSamples, 0));
}

void FenzoPartitionedConvolution::warm (const float* const* inputs, int numSamples) noexcept
{
    endRest();
    silentSamples = 0;

    for (auto& level : levels)
        level.audioBlock = ~std::uint64_t {};

    feed (inputs, nullptr, numSamples);
}

void FenzoPartitionedConvolution::expectWarmSamples (std::uint64_t count) noexcept
{
    endRest();

    if (! attached)
        warmTarget = time + count;
}

void FenzoPartitionedConvolution::reset() noexcept
{
    // Time never runs backwards: a new epoch starts at the next boundary of the largest partition,
    // so the worker can tell old input from new without clearing the ring.
    const auto alignment = (std::uint64_t) (levels.empty() ? layout.headSize : levels.back().shape.size);
    const auto now = time + std::exchange (restingSamples, 0);
    startEpochAt ((now + alignment - 1) / alignment * alignment);

    // Nothing of the earlier input is left: silence from here on may rest at once.
    silentSamples = silenceBeforeRest;
}

void FenzoPartitionedConvolution::startEpochAt (std::uint64_t start) noexcept
{
    epoch = (epoch + 1) & 0xffff;
    epochStart = start;
    time = epochStart;

    headWindows.clear();

    if (headHistoryWritten)
        headHistory.clear();

    headHistoryWritten = false;
    headSumsValid = false;

    for (auto& level : levels)
        level.audioBlock = ~std::uint64_t {};

    publishedStart.store (pack (epoch, epochStart), std::memory_order_release);
    publish();

    if (attached)
        worker->wake();
    else
        runInline();
}

void FenzoPartitionedConvolution::mapAllPages() noexcept
{
    for (auto* buffer : { &inputRing, &jobWindow, &jobSpectrum, &jobOutput, &ownerWindow, &ownerRing, &ownerSums })
        mapPagesInUse (buffer->data(), buffer->size() * sizeof (float));

    for (auto& level : levels)
        for (auto* buffer : { &level.inputSpectra, &level.outputBlocks, &level.ownerBlock })
            mapPagesInUse (buffer->data(), buffer->size() * sizeof (float));
}

//==============================================================================
void FenzoPartitionedConvolution::feed (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    claimSpinEnd = {};   // a new block: a spin for the claim of its own
    const auto headSize = layout.headSize;
    const auto ringMask = (std::uint64_t) ringSize - 1;
    const auto firstLevelSize = levels.empty() ? 0 : (std::uint64_t) levels.front().shape.size;

    for (int done = 0; done < numSamples;)
    {
        const auto position = (int) (time & (std::uint64_t) (headSize - 1));
        const auto count = std::min (numSamples - done, headSize - position);

        if (attached && ringSize > 0)
            keepRingUnlapped (time + (std::uint64_t) count);

        for (int i = 0; i < numInputs; ++i)
        {
            copySamples (headWindows.data() + (size_t) i * 2 * (size_t) headSize + (size_t) (headSize + position),
                         inputs[i] + done, count);

            if (ringSize > 0)
            {
                auto* ring = inputRing.data() + (size_t) i * (size_t) ringSize;

                for (int k = 0; k < count; ++k)
                    storeRingSample (ring[(time + (std::uint64_t) k) & ringMask], inputs[i][done + k]);
            }
        }

        if (outputs != nullptr)
        {
            renderHead (position, count, outputs, done);
            settleLevels();
            addLevels (outputs, done, count);
        }

        if (position + count == headSize)
            finishHeadBlock (outputs != nullptr);

        const auto before = time;
        time += (std::uint64_t) count;
        done += count;

        if (! levels.empty())
        {
            publish();

            if (time / firstLevelSize != before / firstLevelSize)
            {
                if (attached)
                    worker->wake();
                else
                    runInline();
            }
        }
    }
}

void FenzoPartitionedConvolution::renderHead (int position, int count, float* const* outputs, int offset) noexcept
{
    const auto headSize = layout.headSize;
    const auto bins = headSize + 1;
    const auto stride = (size_t) headStride;

    for (int i = 0; i < numInputs; ++i)
        headFft->forward (headWindows.data() + (size_t) i * 2 * (size_t) headSize, headSpectra.data() + (size_t) i * stride);

    if (! headSumsValid)
        computeHeadSums();

    for (int o = 0; o < numOutputs; ++o)
    {
        auto* spectrum = headScratch.data();
        std::memcpy (spectrum, headSums.data() + (size_t) o * stride, stride * sizeof (float));

        for (const auto& route : routes)
            if (route.output == o)
                multiplyAddSpectra (spectrum, headSpectra.data() + (size_t) route.input * stride, route.head.data(), bins);

        headFft->inverse (spectrum, headOutput.data());
        copySamples (outputs[o] + offset, headOutput.data() + headSize + position, count);
    }
}

void FenzoPartitionedConvolution::computeHeadSums() noexcept
{
    // The head blocks before the current one, each against its partition; the current block's own
    // partition is added per call.
    const auto headSize = (std::uint64_t) layout.headSize;
    const auto partitions = (std::uint64_t) layout.headPartitions;
    const auto stride = (size_t) headStride;
    const auto block = time / headSize;
    const auto firstBlock = epochStart / headSize;
    headSums.clear();
    addRouteSums (headSums.data(), headHistory.data(), -1, block, 1, std::min (partitions - 1, block - firstBlock),
                  (int) partitions, stride, (int) headSize + 1);
    headSumsValid = true;
}

void FenzoPartitionedConvolution::addRouteSums (float* sums, const float* rings, int levelIndex, std::uint64_t newest,
                                                std::uint64_t first, std::uint64_t last, int partitions, size_t stride,
                                                int bins) const noexcept
{
    for (const auto& group : routeGroups)
        addGroupSums (sums, group, rings + (size_t) routes[group.first].input * (size_t) partitions * stride, levelIndex,
                      newest, first, last, partitions, stride, bins);
}

void FenzoPartitionedConvolution::addGroupSums (float* sums, const RouteGroup& group, const float* ring, int levelIndex,
                                                std::uint64_t newest, std::uint64_t first, std::uint64_t last, int partitions,
                                                size_t stride, int bins) const noexcept
{
    const auto filtersOf = [levelIndex] (const RouteSpectra& route)
    {
        return levelIndex < 0 ? route.head.data() : route.levels[(size_t) levelIndex].data();
    };

    const auto& route = routes[group.first];
    auto* sum = sums + (size_t) route.output * stride;

    if (group.second < 0)
    {
        multiplyAddRing (sum, ring, filtersOf (route), newest, first, last, partitions, stride, bins);
    }
    else
    {
        const auto& other = routes[(size_t) group.second];
        multiplyAddRingPair (sum, sums + (size_t) other.output * stride, ring, filtersOf (route), filtersOf (other),
                             newest, first, last, partitions, stride, bins);
    }
}

void FenzoPartitionedConvolution::finishHeadBlock (bool spectraReady) noexcept
{
    const auto headSize = (size_t) layout.headSize;
    const auto partitions = (std::uint64_t) layout.headPartitions;
    const auto stride = (size_t) headStride;
    const auto block = time / headSize;

    for (int i = 0; i < numInputs; ++i)
    {
        auto* window = headWindows.data() + (size_t) i * 2 * headSize;
        auto* spectrum = headSpectra.data() + (size_t) i * stride;

        if (! spectraReady)
            headFft->forward (window, spectrum);

        std::memcpy (headHistory.data() + ((size_t) i * partitions + block % partitions) * stride, spectrum, stride * sizeof (float));
        headHistoryWritten = true;
        std::memcpy (window, window + headSize, headSize * sizeof (float));
        clearSamples (window + headSize, (int) headSize);
    }

    headSumsValid = false;
}

void FenzoPartitionedConvolution::settleLevels() noexcept
{
    for (auto& level : levels)
    {
        const auto size = (std::uint64_t) level.shape.size;
        const auto block = time / size;

        if (block == level.audioBlock)
            continue;

        // Decide once per block whether its output is there.
        level.audioBlock = block;
        level.audioFromOwnerBlock = false;
        const auto firstWithInput = epochStart / size + (std::uint64_t) level.shape.delayBlocks;

        if (block < firstWithInput)
        {
            level.audioPresent = false;
            continue;
        }

        const auto slot = (size_t) (block % (std::uint64_t) level.slots);
        const auto expected = pack (epoch, block + 1);
        level.audioPresent = level.stamps[slot].load (std::memory_order_acquire) == expected;

        if (level.audioPresent || ! attached)
            continue;

        // Never left out, in real time either: a late block is completed here, so the output is
        // always the exact one and overload costs time, not sound.
        if (worker->isRealTime())
            worker->countLatePartition();

        completeLevelBlock ((size_t) (&level - levels.data()), block - (std::uint64_t) level.shape.delayBlocks,
                            level.stamps[slot], expected);
        level.audioPresent = true;
    }
}

void FenzoPartitionedConvolution::addLevels (float* const* outputs, int offset, int count) noexcept
{
    for (auto& level : levels)
    {
        if (! level.audioPresent)
            continue;

        const auto size = (std::uint64_t) level.shape.size;
        const auto slot = (size_t) ((time / size) % (std::uint64_t) level.slots);
        const auto within = (size_t) (time % size);

        for (int o = 0; o < numOutputs; ++o)
        {
            const auto* source = level.audioFromOwnerBlock
                               ? level.ownerBlock.data() + (size_t) o * (size_t) size + within
                               : level.outputBlocks.data() + ((size_t) o * (size_t) level.slots + slot) * (size_t) size + within;
            auto* destination = outputs[o] + offset;

            for (int n = 0; n < count; ++n)
                destination[n] += source[n];
        }
    }
}

void FenzoPartitionedConvolution::completeLevelBlock (size_t levelIndex, std::uint64_t job,
                                                      const std::atomic<std::uint64_t>& stamp, std::uint64_t expected) noexcept
{
    // The block's input is complete, so its job and the level's jobs before it can run now. With the
    // runner claim, run those (and no more) here, which writes the block: so the worker, however far
    // behind, is caught up. A worker that keeps the claim is inside a job, maybe this one, and may be
    // the thread this one keeps from running (a priority step below it on the same core): unless it
    // has written the block meanwhile, compute the block beside it instead of waiting, from the
    // spectra it has finished.
    if (claimRunnerSoon())
    {
        runLevelJobsThrough (levelIndex, job);
        releaseRunner();
        worker->wake();
    }
    else if (stamp.load (std::memory_order_acquire) != expected)
    {
        computeBesideRunner (levelIndex, job);
    }
}

bool FenzoPartitionedConvolution::runnerOnThisCore() const noexcept
{
    const auto cpu = currentCpu();
    return cpu >= 0 && cpu == runnerCpu.load (std::memory_order_relaxed);
}

void FenzoPartitionedConvolution::askForRunner() noexcept
{
    ownerWantsRunner.store (true, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_seq_cst);   // see tryClaimRunnerForWorker
}

bool FenzoPartitionedConvolution::claimRunnerSoon() noexcept
{
    // Asked for, the claim is the owner's as soon as the worker ends the job it is in: it takes no
    // other until the owner has had the claim, at this late block or its next one. So a worker that
    // falls behind is caught up by the owner instead of being computed beside ever further behind.
    // A worker on this very core cannot end its job before the block ends; one running elsewhere
    // does in a moment, unless it is held up there too: the owner spins (no system call) that long,
    // once a block, however many of its levels are late (and once only where the worker has moved to
    // this core since it took the claim).
    if (tryClaimRunner())
    {
        ownerWantsRunner.store (false, std::memory_order_relaxed);
        return true;
    }

    askForRunner();

    if (runnerOnThisCore())
        return false;

    const auto now = std::chrono::steady_clock::now();

    if (claimSpinEnd == std::chrono::steady_clock::time_point {})
        claimSpinEnd = now + longestClaimSpin;

    if (now >= claimSpinEnd)
        return false;

    ++claimSpins;
    auto claimed = false;

    for (int spins = 1; ! claimed; ++spins)
    {
        pauseForRunner();
        claimed = ! runnerClaimed.load (std::memory_order_relaxed) && tryClaimRunner();

        if (spins % 256 == 0 && std::chrono::steady_clock::now() > claimSpinEnd)
            break;
    }

    if (claimed)
        ownerWantsRunner.store (false, std::memory_order_relaxed);
    else
        ++claimSpinsGivenUp;

    return claimed;
}

void FenzoPartitionedConvolution::runLevelJobsThrough (size_t levelIndex, std::uint64_t job) noexcept
{
    if (! syncEpoch())
        return;

    auto& level = levels[levelIndex];
    const auto size = (std::uint64_t) level.shape.size;

    while (level.nextJob <= job && (level.nextJob + 1) * size <= runnerPosition)
        runJob (level, levelIndex);
}

std::uint64_t FenzoPartitionedConvolution::firstUnwrittenJob (const Level& level) const noexcept
{
    // Until the runner has taken up this epoch nothing of it is written.
    const auto through = level.spectraThrough->load (std::memory_order_acquire);
    const auto first = epochStart / (std::uint64_t) level.shape.size;
    return epochOf (through) == epoch ? std::max (first, valueOf (through)) : first;
}

void FenzoPartitionedConvolution::computeBesideRunner (size_t levelIndex, std::uint64_t job) noexcept
{
    // The level's sum for the job exactly as runJob makes it (the same spectra in the same places of
    // a ring, the same sums in the same order), in the owner's own buffers: the spectra the runner
    // has written are copied (it is inside one job at most meanwhile, writing none of them), the newer
    // ones are computed from the input ring, and the block is read from ownerBlock, so nothing the
    // runner writes is touched.
    auto& level = levels[levelIndex];
    const auto size = (std::uint64_t) level.shape.size;
    const auto partitions = (std::uint64_t) level.shape.partitions;
    const auto stride = (size_t) level.stride;
    const auto oldest = std::max (epochStart / size, job + 1 >= partitions ? job + 1 - partitions : 0);
    const auto written = std::clamp (firstUnwrittenJob (level), oldest, job + 1);
    auto* sums = ownerSums.data();
    auto* ring = ownerRing.data();
    clearSamples (sums, numOutputs * (int) stride);
    int ringInput = -1;

    for (const auto& group : routeGroups)
    {
        const auto input = routes[group.first].input;

        for (auto n = oldest; n <= job && input != ringInput; ++n)
        {
            auto* spectrum = ring + (size_t) (n % partitions) * stride;

            if (n < written)
            {
                std::memcpy (spectrum, level.inputSpectra.data() + ((size_t) input * partitions + n % partitions) * stride,
                             stride * sizeof (float));
            }
            else
            {
                readJobWindow (ownerWindow.data(), input, n, size, epochStart);
                level.fft->forward (ownerWindow.data(), spectrum);
            }
        }

        ringInput = input;
        addGroupSums (sums, group, ring, (int) levelIndex, job, 0, job - oldest, (int) partitions, stride, (int) size + 1);
    }

    for (int o = 0; o < numOutputs; ++o)
    {
        level.fft->inverse (sums + (size_t) o * stride, ownerWindow.data());
        copySamples (level.ownerBlock.data() + (size_t) o * (size_t) size, ownerWindow.data() + size, (int) size);
    }

    level.audioFromOwnerBlock = true;
}

void FenzoPartitionedConvolution::keepRingUnlapped (std::uint64_t writtenTo) noexcept
{
    // Input up to writtenTo overwrites what lies a ring before it: each level's jobs whose windows
    // start there (a block before their own, or at the epoch's start) must have read them by then.
    // They have, unless the worker has been inside a job for a whole largest partition past a
    // deadline (the owner computed the blocks beside it): then run them here (their input is long
    // complete), once the worker has left the job it is in. Meanwhile the owner sleeps: whatever the
    // worker's priority and core (the one it took the job on may not be the one it runs on now), it
    // may be the thread this one keeps from running.
    const auto ring = (std::uint64_t) ringSize;

    for (size_t k = 0; k < levels.size(); ++k)
    {
        const auto size = (std::uint64_t) levels[k].shape.size;
        const auto job = firstUnwrittenJob (levels[k]);
        const auto windowStart = std::max (epochStart, job * size - std::min (job * size, size));

        if (windowStart + ring >= writtenTo)
            continue;

        while (! claimRunnerOrSleep())
        {
        }

        runLevelJobsThrough (k, (writtenTo - ring - 1) / size + 1);
        releaseRunner();
        worker->wake();
    }
}

bool FenzoPartitionedConvolution::claimRunnerOrSleep() noexcept
{
    // The count is read before asking: a release the worker signals after that ends the sleep.
    const auto released = runnerReleased.current();
    askForRunner();

    if (tryClaimRunner())
    {
        ownerWantsRunner.store (false, std::memory_order_relaxed);
        return true;
    }

    sleepForRunner (released);
    return false;
}

// The owner waits for the worker only through these two, so that what it waited is counted
// wherever it waits.
void FenzoPartitionedConvolution::pauseForRunner() noexcept
{
    ++pausesForRunner;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile ("yield");
#endif
}

void FenzoPartitionedConvolution::sleepForRunner (std::uint32_t released) noexcept
{
    ++sleepsForRunner;
    runnerReleased.waitFor (released, lappedJobWaitMilliseconds);
}

void FenzoPartitionedConvolution::readJobWindow (float* window, int input, std::uint64_t job, std::uint64_t size,
                                                 std::uint64_t start) const noexcept
{
    // The two blocks of input that end with the job's, silence before the epoch's start.
    const auto windowStart = job * size >= size ? job * size - size : 0;
    const auto windowEnd = (job + 1) * size;
    const auto ringMask = (std::uint64_t) ringSize - 1;
    const auto* ring = inputRing.data() + (size_t) input * (size_t) ringSize;
    const auto skipped = (size_t) (2 * size - (windowEnd - windowStart));
    clearSamples (window, (int) skipped);

    for (auto position = windowStart; position < windowEnd; ++position)
        window[skipped + (size_t) (position - windowStart)] = position < start ? 0.0f : loadRingSample (ring[position & ringMask]);
}

void FenzoPartitionedConvolution::publish() noexcept
{
    published.store (pack (epoch, time), std::memory_order_release);
}

void FenzoPartitionedConvolution::runInline() noexcept
{
    std::int64_t slack = 0;

    while (findClaimedJob (slack))
        runClaimedJob();
}

//==============================================================================
bool FenzoPartitionedConvolution::syncEpoch() noexcept
{
    const auto now = published.load (std::memory_order_acquire);
    const auto start = publishedStart.load (std::memory_order_acquire);

    if (epochOf (now) != epochOf (start))
        return false;   // a reset is being published; its wake follows

    if (epochOf (now) != runnerEpoch)
    {
        runnerEpoch = epochOf (now);
        runnerStart = valueOf (start);

        for (auto& level : levels)
        {
            if (level.inputSpectraWritten)
                level.inputSpectra.clear();

            level.inputSpectraWritten = false;
            level.nextJob = runnerStart / (std::uint64_t) level.shape.size;
            level.spectraThrough->store (pack (runnerEpoch, level.nextJob), std::memory_order_release);
        }
    }

    runnerPosition = valueOf (now);
    return true;
}

bool FenzoPartitionedConvolution::tryClaimRunnerForWorker() noexcept
{
    // Pairs with askForRunner: either the owner, computing a block beside the worker, sees what
    // the worker's jobs wrote so far (stamps, spectra), or the worker sees the request and starts
    // no job, so it is inside one job at most while the owner reads.
    // Where it takes the claim is stored first: an owner on that core that finds the claim taken,
    // in a job or in findDueJob, keeps the worker from running and must not spin for it (on one
    // core the store is seen in program order).
    runnerCpu.store (currentCpu(), std::memory_order_relaxed);

    if (! takeRunnerClaimAsWorker())
        return false;

    std::atomic_thread_fence (std::memory_order_seq_cst);
    // Read apart from the decision below, so that what is counted does not rest on it: a request
    // seen here is seen there too.
    claimUse = { ! ownerWantsRunner.load (std::memory_order_relaxed) };

    if (! ownerWantsRunner.load (std::memory_order_relaxed))
        return true;

    releaseRunner();
    runnerReleased.signal();
    return false;
}

// A claim the worker takes before the owner's request is for one look for a job and at most that
// job, one taken after it for nothing: once the owner asks, any look or job beyond those keeps the
// owner waiting for more than the job the worker was in. The request may arrive after the worker
// took the claim; its one job may then still begin, as the owner, finding the claim taken, waits
// for that job anyway.
void FenzoPartitionedConvolution::noteRunnerLook() noexcept
{
    if ((! claimUse.jobAllowed || claimUse.looked || claimUse.ranJob) && ownerWantsRunner.load (std::memory_order_relaxed))
        noteClaimKept();

    claimUse.looked = true;
}

void FenzoPartitionedConvolution::noteClaimKept() noexcept
{
    if (! std::exchange (claimUse.kept, true))
        claimsKeptWhenAsked.fetch_add (1, std::memory_order_relaxed);
}

void FenzoPartitionedConvolution::noteRunnerJob() noexcept
{
    // The owner clears its request when it takes the claim, so its own jobs are never counted.
    if ((! claimUse.jobAllowed || claimUse.ranJob) && ownerWantsRunner.load (std::memory_order_relaxed))
        jobsBegunWhenAsked.fetch_add (1, std::memory_order_relaxed);

    claimUse.ranJob = true;
}

// The worker takes the claim only here, and the observer runs the moment it holds it: whatever
// the worker does with the claim comes after the observer, so a test that holds it there holds it
// before any of that.
bool FenzoPartitionedConvolution::takeRunnerClaimAsWorker() noexcept
{
    if (! tryClaimRunner())
        return false;

    if (auto* observer = runnerClaimObserver.load (std::memory_order_acquire))
        observer->claimTaken();

    return true;
}

void FenzoPartitionedConvolution::releaseRunnerForOwner() noexcept
{
    // Asked by the end of its job, the worker gives the claim back without sleeping first: a sleep
    // is counted, however short (a busy machine preempts the worker, which is not a sleep of its own).
    if (claimUse.switchesAtJobEnd >= 0 && voluntarySwitchesOfThisThread() != claimUse.switchesAtJobEnd)
        noteClaimKept();

    // Pairs with claimRunnerOrSleep as tryClaimRunnerForWorker with askForRunner: either the owner
    // takes the claim, or the worker sees that it asked and wakes it.
    releaseRunner();
    std::atomic_thread_fence (std::memory_order_seq_cst);

    if (ownerWantsRunner.load (std::memory_order_relaxed))
        runnerReleased.signal();
}

bool FenzoPartitionedConvolution::findDueJob (std::int64_t& slack) noexcept
{
    if (! tryClaimRunnerForWorker())
        return false;   // the owner is running the jobs itself, or asks to; it wakes the worker then

    const auto found = findClaimedJob (slack);
    releaseRunnerForOwner();
    return found;
}

bool FenzoPartitionedConvolution::runDueJob() noexcept
{
    if (! tryClaimRunnerForWorker())
        return false;

    std::int64_t slack = 0;
    const auto ran = findClaimedJob (slack) && runClaimedJob();
    releaseRunnerForOwner();
    return ran;
}

bool FenzoPartitionedConvolution::findClaimedJob (std::int64_t& slack) noexcept
{
    noteRunnerLook();

    if (levels.empty() || ! syncEpoch())
        return false;

    bool found = false;

    for (size_t k = 0; k < levels.size(); ++k)
    {
        const auto& level = levels[k];
        const auto size = (std::uint64_t) level.shape.size;

        if ((level.nextJob + 1) * size > runnerPosition)
            continue;

        const auto levelSlack = (std::int64_t) ((level.nextJob + (std::uint64_t) level.shape.delayBlocks) * size)
                              - (std::int64_t) runnerPosition;

        if (! found || levelSlack < slack)
        {
            slack = levelSlack;
            dueLevel = k;
            found = true;
        }
    }

    return found;
}

bool FenzoPartitionedConvolution::runClaimedJob() noexcept
{
    if (dueLevel >= levels.size())
        return false;

    runJob (levels[dueLevel], dueLevel);

    // Asked by now, the worker is to give the claim back next: what it does until then is watched.
    if (ownerWantsRunner.load (std::memory_order_relaxed))
        claimUse.switchesAtJobEnd = voluntarySwitchesOfThisThread();

    return true;
}

void FenzoPartitionedConvolution::runJob (Level& level, size_t levelIndex) noexcept
{
    noteRunnerJob();
    const auto size = (std::uint64_t) level.shape.size;
    const auto partitions = (std::uint64_t) level.shape.partitions;
    const auto stride = (size_t) level.stride;
    const auto job = level.nextJob;
    const auto windowStart = job * size >= size ? job * size - size : 0;
    const auto outputBlock = job + (std::uint64_t) level.shape.delayBlocks;
    const auto slot = (size_t) (outputBlock % (std::uint64_t) level.slots);

    // Warm-up: a block whose every output block ends within it is never heard, and an input
    // spectrum only the unheard blocks read is not needed either (only the level's reach of the
    // history matters, not all of it).
    const auto warming = ! attached && warmTarget > 0;
    const auto heard = ! warming || (outputBlock + 1) * size > warmTarget;
    const auto read = ! warming || (outputBlock + partitions) * size > warmTarget;

    // The input spectrum of this block, from the two blocks of input that end with it.
    for (int i = 0; i < numInputs && read; ++i)
    {
        readJobWindow (jobWindow.data(), i, job, size, runnerStart);
        level.fft->forward (jobWindow.data(), level.inputSpectra.data() + ((size_t) i * partitions + job % partitions) * stride);
        level.inputSpectraWritten = true;
    }

    // A writer that lapped the ring while it was read left garbage: drop that block's input. The
    // window's part before the epoch's start was silence, not read from the ring (the owner lets
    // the ring lap that part).
    const auto now = published.load (std::memory_order_acquire);
    const auto ringReadFrom = std::max (runnerStart, windowStart);

    if (epochOf (now) == runnerEpoch && valueOf (now) > ringReadFrom + (std::uint64_t) ringSize)
        for (int i = 0; i < numInputs; ++i)
            clearSamples (level.inputSpectra.data() + ((size_t) i * partitions + job % partitions) * stride, (int) stride);

    level.nextJob = job + 1;
    level.spectraThrough->store (pack (runnerEpoch, level.nextJob), std::memory_order_release);

    if (! heard)
        return;

    const auto firstBlock = runnerStart / size;

    auto* sums = jobSpectrum.data();
    clearSamples (sums, numOutputs * (int) stride);
    addRouteSums (sums, level.inputSpectra.data(), (int) levelIndex, job, 0, std::min (partitions - 1, job - firstBlock),
                  (int) partitions, stride, (int) size + 1);

    for (int o = 0; o < numOutputs; ++o)
    {
        level.fft->inverse (sums + (size_t) o * stride, jobOutput.data());
        copySamples (level.outputBlocks.data() + ((size_t) o * (size_t) level.slots + slot) * (size_t) size,
                     jobOutput.data() + size, (int) size);
    }

    level.stamps[slot].store (pack (runnerEpoch, outputBlock + 1), std::memory_order_release);
}

} // namespace rfenzo
