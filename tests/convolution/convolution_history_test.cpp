#include "convolution/FenzoConvolutionHistory.h"
#include "tests/support/ShadowMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace rfenzo;

namespace
{
long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

/** Whether this system can map pages ahead of a write (Linux 5.14 and later). */
bool systemMapsPagesAhead()
{
   #ifdef MADV_POPULATE_WRITE
    const auto pageSize = (size_t) sysconf (_SC_PAGESIZE);
    auto* page = mmap (nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (page == MAP_FAILED)
        return false;

    const auto supported = madvise (page, pageSize, MADV_POPULATE_WRITE) == 0;
    munmap (page, pageSize);
    return supported;
   #else
    return false;
   #endif
}

/** Page faults taken while the writer appends count frames. */
long faultsWhileWriting (FenzoConvolutionHistory& history, int count)
{
    const auto before = minorFaultsOfThisThread();

    for (int i = 0; i < count; ++i)
        history.write ((float) i, (float) -i);

    return minorFaultsOfThisThread() - before;
}

//==============================================================================
TEST (ConvolutionHistory, AReaderMeetingPublicationsStillReadsEveryHeaderConsistently)
{
    // A writer that publishes as fast as it can, resetting now and then, meets the reader's
    // header reads all the time; a new convolution's warm-up must not give up on such a meeting.
    FenzoConvolutionHistory history;
    ASSERT_TRUE (history.prepare (4096));
    std::atomic<bool> writerStarted { false }, writerDone { false };

    std::thread writer ([&]
    {
        writerStarted = true;

        // Blocks of a few frames, each published, back to back: an audio thread at its busiest.
        for (std::uint64_t block = 0; block < 500000; ++block)
        {
            for (int frame = 0; frame < 4; ++frame)
                history.write ((float) block, -(float) block);

            history.publishHeader();

            if (block % 997 == 0)
                history.reset();
        }

        writerDone = true;
    });

    while (! writerStarted.load())
        std::this_thread::yield();

    FenzoConvolutionHistory::Header previous;
    int inconsistent = 0, failed = 0;

    while (! writerDone.load())
    {
        FenzoConvolutionHistory::Header header;

        if (! history.readHeader (header))
        {
            ++failed;
            continue;
        }

        const auto sameEpoch = header.epoch == previous.epoch;

        if (header.start > header.end || header.epoch < previous.epoch
            || (sameEpoch && (header.start != previous.start || header.end < previous.end)))
            ++inconsistent;

        previous = header;
    }

    writer.join();

    EXPECT_EQ (failed, 0);
    EXPECT_EQ (inconsistent, 0);
}

// The audio thread records every input frame into the history: once it has published frames, the
// pages ahead of it are mapped by another thread so that it does not fault on each new page; a
// history nobody has fed stays unmapped.
// Frames appended one at a time or a block at a time, laps round the ring included, read back as
// written; a frame the writer has since overwritten is refused.
TEST (ConvolutionHistory, FramesReadBackAsWrittenAcrossLapsOfTheRing)
{
    constexpr std::uint64_t capacity = 1000;
    FenzoConvolutionHistory history;
    ASSERT_TRUE (history.prepare (capacity));

    std::vector<float> left, right;
    const int blocks[] = { 1, 333, 64, 999, 7, 1000, 250, 2, 611 };
    std::uint64_t written = 0;

    for (size_t b = 0; b < std::size (blocks); ++b)
    {
        std::vector<float> blockLeft, blockRight;

        for (int i = 0; i < blocks[b]; ++i)
        {
            blockLeft.push_back ((float) (written + (std::uint64_t) i));
            blockRight.push_back (-(float) (written + (std::uint64_t) i));
        }

        if (b % 2 == 0)
            history.writeFrames (blockLeft.data(), blockRight.data(), blocks[b]);
        else
            for (int i = 0; i < blocks[b]; ++i)
                history.write (blockLeft[(size_t) i], blockRight[(size_t) i]);

        history.publishHeader();
        written += (std::uint64_t) blocks[b];
    }

    std::vector<float> readLeft (capacity), readRight (capacity);
    ASSERT_TRUE (history.readFrames (written - capacity, (int) capacity, readLeft.data(), readRight.data()));

    for (std::uint64_t i = 0; i < capacity; ++i)
    {
        ASSERT_EQ (readLeft[i], (float) (written - capacity + i)) << i;
        ASSERT_EQ (readRight[i], -(float) (written - capacity + i)) << i;
    }

    EXPECT_FALSE (history.readFrames (written - capacity - 1, 1, readLeft.data(), readRight.data()));
}

// A resting renderer skips its silent frames instead of writing them: they read back as +0.0 among
// the written ones, also where the ring has never been written or holds an older lap, while a skipped
// frame whose entry a later written frame has taken is refused like any overwritten one.
TEST (ConvolutionHistory, SkippedSilentFramesReadAsSilenceBetweenWrittenOnes)
{
    constexpr std::uint64_t capacity = 100;
    FenzoConvolutionHistory history;
    ASSERT_TRUE (history.prepare (capacity));

    std::vector<float> expected;
    const auto writeRun = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto value = (float) (expected.size() + 1);
            history.write (value, -value);
            expected.push_back (value);
        }
    };
    const auto skipRun = [&] (int count)
    {
        history.skipSilentFrames (count);
        expected.insert (expected.end(), (size_t) count, 0.0f);
    };

    skipRun (30);     // never written entries
    writeRun (50);
    skipRun (60);     // over the first lap's entries
    writeRun (45);
    history.publishHeader();

    const auto end = (std::uint64_t) expected.size();
    std::vector<float> left (capacity), right (capacity);
    ASSERT_TRUE (history.readFrames (end - capacity, (int) capacity, left.data(), right.data()));

    for (std::uint64_t i = 0; i < capacity; ++i)
    {
        const auto value = expected[(size_t) (end - capacity + i)];
        ASSERT_EQ (std::bit_cast<std::uint32_t> (left[i]), std::bit_cast<std::uint32_t> (value)) << i;
        ASSERT_EQ (std::bit_cast<std::uint32_t> (right[i]), std::bit_cast<std::uint32_t> (value == 0.0f ? 0.0f : -value)) << i;
    }

    // Frame 80 was skipped; its entry now holds written frame 180.
    EXPECT_FALSE (history.readFrames (80, 1, left.data(), right.data()));
}

TEST (ConvolutionHistory, PagesAheadOfAWriterThatHasStartedAreMappedForIt)
{
   #if RFENZO_SHADOW_MEMORY
    GTEST_SKIP() << "a sanitizer's shadow memory faults on every first access";
   #endif
    if (! systemMapsPagesAhead())
        GTEST_SKIP() << "this system cannot map pages ahead of a write";

    constexpr int second = 48000;

    for (const auto started : { false, true })
    {
        SCOPED_TRACE (started ? "after the first published frame" : "before any frame");
        FenzoConvolutionHistory history;
        ASSERT_TRUE (history.prepare (5 * second));

        if (started)
        {
            history.write (0.0f, 0.0f);
            history.publishHeader();
        }

        history.mapAheadOfWriter (second);
        const auto faults = faultsWhileWriting (history, second - 1);

        if (started)
            EXPECT_EQ (faults, 0);
        else
            EXPECT_GT (faults, 0);
    }
}

} // namespace
