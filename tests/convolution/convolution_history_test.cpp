#include "convolution/FenzoConvolutionHistory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rfenzo;

namespace
{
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

        for (std::uint64_t block = 0; block < 1000000; ++block)
        {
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
} // namespace
