#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rfenzo
{

/** A plain record that one writer updates while other threads take consistent copies without
    blocking it: a sequence counter, odd while the writer is inside, around the record's bytes
    held in atomic words.

    Threading: write from one thread at a time (it never blocks or allocates); tryRead from any
    thread, retrying later when it returns false.
*/
template <typename Record>
class FenzoSequenceLockedRecord
{
    static_assert (std::is_trivially_copyable_v<Record>);

public:
    FenzoSequenceLockedRecord() noexcept             { write (Record {}, [] {}); }

    /** Stores the record; insideWrite runs while the counter is odd, so readers see its effects
        together with the record or not at all. */
    template <typename InsideWrite>
    void write (const Record& record, InsideWrite&& insideWrite) noexcept
    {
        const auto sequence = counter.load (std::memory_order_relaxed);
        counter.store (sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        std::array<std::uint64_t, numWords> packed {};
        std::memcpy (packed.data(), &record, sizeof (Record));

        for (size_t i = 0; i < numWords; ++i)
            words[i].store (packed[i], std::memory_order_relaxed);

        insideWrite();
        counter.store (sequence + 2, std::memory_order_release);
    }

    /** Copies the record; insideRead runs between the two reads of the counter. False when a
        write overlapped. */
    template <typename InsideRead>
    bool tryRead (Record& result, InsideRead&& insideRead) const noexcept
    {
        const auto before = counter.load (std::memory_order_acquire);

        if ((before & 1) != 0)
            return false;

        std::array<std::uint64_t, numWords> packed {};

        for (size_t i = 0; i < numWords; ++i)
            packed[i] = words[i].load (std::memory_order_relaxed);

        insideRead();
        std::atomic_thread_fence (std::memory_order_acquire);

        if (counter.load (std::memory_order_relaxed) != before)
            return false;

        std::memcpy (&result, packed.data(), sizeof (Record));
        return true;
    }

private:
    static constexpr size_t numWords = (sizeof (Record) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);

    std::atomic<std::uint64_t> counter { 0 };
    std::array<std::atomic<std::uint64_t>, numWords> words {};
};

} // namespace rfenzo
