#include "convolution/FenzoConvolutionHistory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace rfenzo
{

std::optional<FenzoHistorySizing> FenzoConvolutionHistory::size (double longestEditedSamples,
                                                                  double responseSampleRate,
                                                                  double hostSampleRate,
                                                                  int maximumBlockSize) noexcept
{
    if (! (longestEditedSamples >= 1.0) || ! (responseSampleRate > 0.0) || ! (hostSampleRate > 0.0)
        || ! std::isfinite (longestEditedSamples) || ! std::isfinite (hostSampleRate) || maximumBlockSize < 1)
        return std::nullopt;

    std::uint64_t powerOfTwoBlock = 1;

    while (powerOfTwoBlock < (std::uint64_t) maximumBlockSize)
        powerOfTwoBlock <<= 1;

    // Enough frames that a new convolution's tail state equals the old one's, plus a few blocks
    // of slack for the frames the audio thread records while the new one is being fed.
    const auto fed = std::ceil (longestEditedSamples * hostSampleRate / responseSampleRate)
                   + (double) std::max<std::uint64_t> (4 * powerOfTwoBlock, 4096);
    const auto capacity = std::max (std::ceil (hostSampleRate), 8.0 * maximumBlockSize) + fed;

    if (! std::isfinite (capacity) || capacity > (double) maximumCapacity || fed < 1.0)
        return std::nullopt;

    return FenzoHistorySizing { (std::uint64_t) fed, (std::uint64_t) capacity };
}

//==============================================================================
bool FenzoConvolutionHistory::prepare (std::uint64_t newCapacity)
{
    release();

    if (newCapacity == 0 || newCapacity > maximumCapacity)
        return false;

    if (! memory.allocate ((size_t) newCapacity * sizeof (Entry)))
        return false;

    entries = static_cast<Entry*> (memory.data());

    capacity = newCapacity;
    return true;
}

void FenzoConvolutionHistory::release() noexcept
{
    memory.release();
    entries = nullptr;
    capacity = 0;
    writeIndex = 0;
    resetEpoch = 0;
    startIndex = 0;
    headerSequence.store (0);
    publishedEpoch.store (0);
    publishedStart.store (0);
    publishedEnd.store (0);
    mappedEntries.store (0);
}

void FenzoConvolutionHistory::mapAheadOfWriter (std::uint64_t numFrames) noexcept
{
    const auto end = publishedEnd.load (std::memory_order_acquire);

    if (end > 0)
        mapUpTo (end + numFrames);
}

void FenzoConvolutionHistory::mapFirstFrames (std::uint64_t numFrames) noexcept
{
    mapUpTo (numFrames);
}

void FenzoConvolutionHistory::mapUpTo (std::uint64_t target) noexcept
{
    const auto mapped = mappedEntries.load (std::memory_order_relaxed);
    target = std::min (capacity, target);

    // Mapping pages the writer is writing is safe: the system maps them as a write would, without
    // touching their contents.
    if (target > mapped && mapPagesInUse (entries + mapped, (size_t) (target - mapped) * sizeof (*entries)))
        mappedEntries.store (target, std::memory_order_relaxed);
}

void FenzoConvolutionHistory::publishHeader() noexcept
{
    const auto sequence = headerSequence.load (std::memory_order_relaxed);
    headerSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    publishedEpoch.store (resetEpoch, std::memory_order_relaxed);
    publishedStart.store (startIndex, std::memory_order_relaxed);
    publishedEnd.store (writeIndex, std::memory_order_relaxed);
    headerSequence.store (sequence + 2, std::memory_order_release);
}

void FenzoConvolutionHistory::reset() noexcept
{
    ++resetEpoch;
    startIndex = writeIndex;
    publishHeader();
}

bool FenzoConvolutionHistory::tryReadHeader (Header& result) const noexcept
{
    const auto before = headerSequence.load (std::memory_order_acquire);

    if ((before & 1) != 0)
        return false;

    Header copy;
    copy.epoch = publishedEpoch.load (std::memory_order_relaxed);
    copy.start = publishedStart.load (std::memory_order_relaxed);
    copy.end = publishedEnd.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);

    if (headerSequence.load (std::memory_order_relaxed) != before)
        return false;

    result = copy;
    return true;
}

bool FenzoConvolutionHistory::readHeader (Header& result) const noexcept
{
    // A publication takes the writer a moment, unless it is preempted in the middle of one: then
    // the reader sleeps instead of spinning, and gives up only after a long while.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (250);

    for (int attempt = 0;; ++attempt)
    {
        if (tryReadHeader (result))
            return true;

        if (attempt < 100)
        {
            std::this_thread::yield();
            continue;
        }

        if (std::chrono::steady_clock::now() > giveUpAt)
            return false;

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

bool FenzoConvolutionHistory::readFrames (std::uint64_t firstIndex, int numFrames, float* left, float* right) const noexcept
{
    if (capacity == 0)
        return false;

    for (int i = 0; i < numFrames; ++i)
    {
        const auto index = firstIndex + (std::uint64_t) i;
        const auto& entry = entries[index % capacity];
        // The reader only loads: const words are loaded through a reference to a non-const copy
        // of the pointer, as atomic_ref needs one.
        auto& words = const_cast<Entry&> (entry);
        const auto stampBefore = std::atomic_ref<std::uint64_t> (words.stamp).load (std::memory_order_acquire);
        const auto frame = std::atomic_ref<std::uint64_t> (words.frame).load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);
        const auto stampAfter = std::atomic_ref<std::uint64_t> (words.stamp).load (std::memory_order_relaxed);

        if (stampBefore != stampAfter)
            return false;

        // Stamps only grow (but for the moment of a write, which shows as the largest): an entry
        // that has never held this frame though it lies below the published end was skipped as
        // silence; one that holds a later frame, or is being written, was overwritten.
        if (stampBefore == index + 1)
            unpack (frame, left[i], right[i]);
        else if (stampBefore < index + 1)
            left[i] = right[i] = 0.0f;
        else
            return false;
    }

    return true;
}

void FenzoConvolutionHistory::unpack (std::uint64_t frame, float& left, float& right) noexcept
{
    const auto l = (std::uint32_t) (frame & 0xffffffffu);
    const auto r = (std::uint32_t) (frame >> 32);
    std::memcpy (&left, &l, sizeof (left));
    std::memcpy (&right, &r, sizeof (right));
}

} // namespace rfenzo
