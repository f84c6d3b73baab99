#pragma once

#include "engine/FenzoZeroedMemory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace rfenzo
{

/** How much recent input a convolution renderer keeps, and how much of it a new convolution is fed. */
struct FenzoHistorySizing
{
    std::uint64_t historySamples = 0;   /**< frames fed to a new convolution before it takes over */
    std::uint64_t capacity = 0;         /**< entries of the ring */
};

//==============================================================================
/** A ring of the most recent input frames (a left and a right sample) that one writer fills while
    one reader reads it without locks.

    Each entry carries a stamp: the frame's absolute index plus 1 once complete, all ones while it
    is being written, so a reader can tell a frame it asked for from one that has since been
    overwritten. A sequence-locked header publishes the epoch (bumped by every reset), the first
    frame written since that reset and the end of the written frames.

    Exactly silent frames (both samples +0.0) may be skipped instead of written (skipSilentFrames):
    a frame below the published end whose entry has never held it (its stamp is older) was
    skipped, and reads as silence. So a renderer resting in silence records it without touching
    the ring.

    Threading: prepare and release while neither side runs. write, publishHeader and reset belong
    to the single writer (the audio thread); tryReadHeader and readFrames may run on any thread.
    The writer-side accessors read the writer's own state and belong to the writer.
*/
class FenzoConvolutionHistory
{
public:
    static constexpr std::uint64_t maximumCapacity = 16777216;

    struct Header
    {
        std::uint64_t epoch = 0;
        std::uint64_t start = 0;   /**< first frame written since the last reset */
        std::uint64_t end = 0;     /**< index of the next frame to be written */
    };

    /** The sizing of a renderer's history.

        @param longestEditedSamples   longest edited response, at the response rate
        @param responseSampleRate     Hz
        @param hostSampleRate         Hz
        @param maximumBlockSize       largest block the audio thread passes
        @returns nothing when the figures are not usable or the ring would exceed maximumCapacity
    */
    static std::optional<FenzoHistorySizing> size (double longestEditedSamples,
                                                   double responseSampleRate,
                                                   double hostSampleRate,
                                                   int maximumBlockSize) noexcept;

    FenzoConvolutionHistory() = default;
    FenzoConvolutionHistory (const FenzoConvolutionHistory&) = delete;
    FenzoConvolutionHistory& operator= (const FenzoConvolutionHistory&) = delete;

    //==============================================================================
    /** Allocates zeroed entries and empties the history. Fails for 0 or more than maximumCapacity
        entries, or when the allocation fails. */
    bool prepare (std::uint64_t newCapacity);

    /** Frees the entries; the capacity becomes 0. */
    void release() noexcept;

    std::uint64_t getCapacity() const noexcept   { return capacity; }

    //==============================================================================
    /** Writer: appends one frame. Call publishHeader once the block's frames are written. */
    void write (float left, float right) noexcept
    {
        writeEntry (entries[writeIndex % capacity], left, right);
    }

    /** Writer: appends numFrames frames; right may be the same array as left. */
    void writeFrames (const float* left, const float* right, int numFrames) noexcept
    {
        // One division for the block rather than one a frame.
        auto slot = writeIndex % capacity;

        for (int i = 0; i < numFrames; ++i)
        {
            writeEntry (entries[slot], left[i], right[i]);

            if (++slot == capacity)
                slot = 0;
        }
    }

    /** Writer: appends numFrames frames of exact silence (+0.0 on both sides) without writing
        their entries; readers read them as silence. */
    void skipSilentFrames (int numFrames) noexcept     { writeIndex += (std::uint64_t) numFrames; }

    /** Whether a reader has mapped every page of the ring (mapAheadOfWriter, mapFirstFrames), so
        that no write can fault; any thread. */
    bool isWholeRingMapped() const noexcept       { return mappedEntries.load (std::memory_order_relaxed) >= capacity; }

    /** Writer: makes the frames written so far visible to readers. */
    void publishHeader() noexcept;

    /** Writer: starts a new epoch at the present end; earlier frames are no longer part of it. */
    void reset() noexcept;

    /** Writer: its own view of the header, always consistent. */
    Header getWriterHeader() const noexcept      { return { resetEpoch, startIndex, writeIndex }; }

    //==============================================================================
    /** Reader: a consistent copy of the last published header, or false when a publication was
        under way. */
    bool tryReadHeader (Header& result) const noexcept;

    /** Reader, never the audio thread: tryReadHeader, tried again while publications keep meeting
        it (yielding, then sleeping); false only when they did for a quarter of a second. */
    bool readHeader (Header& result) const noexcept;

    /** Reader: copies frames [firstIndex, firstIndex + numFrames), all below an end the reader has
        read from a published header, into the two arrays; skipped frames read as silence. Fails
        when any of them has been overwritten since or is being overwritten. */
    bool readFrames (std::uint64_t firstIndex, int numFrames, float* left, float* right) const noexcept;

    /** Reader (never the writer): while the writer is on its first pass round the ring, maps the
        ring's pages up to numFrames past the published end, so that the writer, the audio thread,
        does not stop for a page fault every 256 frames. Nothing before the first frame is
        published (a history nobody feeds holds no more than mapFirstFrames gave it), nothing once
        the whole ring is mapped. */
    void mapAheadOfWriter (std::uint64_t numFrames) noexcept;

    /** Maps the ring's first numFrames before anything is written (after prepare, before the
        writer starts), so that the writer's first blocks take no page faults before a reader
        first maps ahead. */
    void mapFirstFrames (std::uint64_t numFrames) noexcept;

private:
    /** Plain words, reached only through atomic references, so that the ring can come zeroed
        from the system without being written or touched before it is used. */
    struct Entry
    {
        alignas (std::atomic_ref<std::uint64_t>::required_alignment) std::uint64_t stamp;
        alignas (std::atomic_ref<std::uint64_t>::required_alignment) std::uint64_t frame;
    };

    /** The stamp of an entry being written: above every index, so never taken for an older frame. */
    static constexpr std::uint64_t writingStamp = ~std::uint64_t {};

    void writeEntry (Entry& entry, float left, float right) noexcept
    {
        std::atomic_ref<std::uint64_t> (entry.stamp).store (writingStamp, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);
        std::atomic_ref<std::uint64_t> (entry.frame).store (pack (left, right), std::memory_order_relaxed);
        std::atomic_ref<std::uint64_t> (entry.stamp).store (writeIndex + 1, std::memory_order_release);
        ++writeIndex;
    }

    static std::uint64_t pack (float left, float right) noexcept
    {
        std::uint32_t l, r;
        std::memcpy (&l, &left, sizeof (l));
        std::memcpy (&r, &right, sizeof (r));
        return ((std::uint64_t) r << 32) | l;
    }

    static void unpack (std::uint64_t frame, float& left, float& right) noexcept;
    void mapUpTo (std::uint64_t target) noexcept;

    FenzoZeroedMemory memory;

    // The writer's state and the published header on one cache line each: a resting block,
    // which skips its frames and publishes, touches no more.
    alignas (64) Entry* entries = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t writeIndex = 0;
    std::uint64_t resetEpoch = 0;
    std::uint64_t startIndex = 0;

    alignas (64) std::atomic<std::uint64_t> headerSequence { 0 };
    std::atomic<std::uint64_t> publishedEpoch { 0 };
    std::atomic<std::uint64_t> publishedStart { 0 };
    std::atomic<std::uint64_t> publishedEnd { 0 };
    std::atomic<std::uint64_t> mappedEntries { 0 };   // reader: entries mapped ahead so far
};

} // namespace rfenzo
