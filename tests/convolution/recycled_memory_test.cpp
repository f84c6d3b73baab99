#include "engine/FenzoZeroedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace rfenzo
{
namespace
{
constexpr size_t kilobytes = 1024;

bool isAllZero (const FenzoZeroedMemory& memory)
{
    const auto* bytes = static_cast<const unsigned char*> (memory.data());
    return std::all_of (bytes, bytes + memory.size(), [] (unsigned char b) { return b == 0; });
}
} // namespace

// A block handed back to the recycler comes out again as if fresh: zeroed over all of the new size
// whether it was reused as it is, trimmed or grown, unless the caller writes it whole anyway. Small
// blocks are never kept, and released blocks go back to the system.
TEST (RecycledMemory, ReusedBlocksAreZeroedAndSizedAsAskedWhateverTheyHeldBefore)
{
    struct Case { const char* name; size_t keptBytes; size_t askedBytes; bool writtenAtOnce; bool reused; bool zeroed; };

    for (const auto& c : { Case { "same size", 512 * kilobytes, 512 * kilobytes, false, true, true },
                           Case { "a little smaller", 512 * kilobytes, 480 * kilobytes, false, true, true },
                           Case { "much smaller, trimmed", 2048 * kilobytes, 300 * kilobytes, false, true, true },
                           Case { "larger, grown", 300 * kilobytes, 2048 * kilobytes, false, true, true },
                           Case { "written at once", 512 * kilobytes, 512 * kilobytes, true, true, false },
                           Case { "small blocks are not kept", 8 * kilobytes, 8 * kilobytes, false, false, true } })
    {
        SCOPED_TRACE (c.name);
        FenzoRecycledMemory recycled;

        {
            FenzoZeroedMemory old;
            ASSERT_TRUE (old.allocate (c.keptBytes, false, &recycled));
            std::memset (old.data(), 0xa5, old.size());
        }

        EXPECT_EQ (recycled.getKeptBytes() > 0, c.reused);

        FenzoZeroedMemory renewed;
        ASSERT_TRUE (renewed.allocate (c.askedBytes, c.writtenAtOnce, &recycled));
        EXPECT_EQ (recycled.getReuseCount(), c.reused ? 1u : 0u);
        EXPECT_EQ (recycled.getKeptBytes(), 0u);
        ASSERT_EQ (renewed.size(), c.askedBytes);

        if (c.zeroed)
        {
            EXPECT_TRUE (isAllZero (renewed));
        }

        // Every byte of the new size is usable.
        std::memset (renewed.data(), 0x5a, renewed.size());

        renewed.release();
        EXPECT_EQ (recycled.getKeptBytes() > 0, c.reused);
        recycled.releaseKeptBlocks();
        EXPECT_EQ (recycled.getKeptBytes(), 0u);
    }
}

// Blocks released by several owners at once, then taken again by several: each ends with exactly
// one owner (the lock guards the kept blocks).
TEST (RecycledMemory, BlocksMoveBetweenThreadsWithOneOwnerEach)
{
    FenzoRecycledMemory recycled;
    constexpr int threads = 4, rounds = 50;
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&recycled, t]
        {
            for (int round = 0; round < rounds; ++round)
            {
                FenzoZeroedMemory memory;
                ASSERT_TRUE (memory.allocate ((size_t) (128 + 64 * ((t + round) % 3)) * kilobytes, false, &recycled));
                ASSERT_TRUE (isAllZero (memory));
                std::memset (memory.data(), t + 1, memory.size());
            }
        });

    for (auto& worker : workers)
        worker.join();

    EXPECT_GT (recycled.getReuseCount(), 0u);
    EXPECT_LE (recycled.getKeptBytes(), (size_t) threads * 256 * kilobytes);
}

} // namespace rfenzo
