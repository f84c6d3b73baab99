/*
 * Times round trips over a FenzoBoundedIpc channel: a client and a service open one channel path
 * inside a fresh temporary directory, a thread echoes back every frame the service reads, and each
 * iteration sends a zero-filled payload of the argument's size and waits for its reply.
 */
#include "library/FenzoBoundedIpc.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <stdlib.h>
#include <thread>

namespace
{
using rfenzo::FenzoBoundedIpc;

// The client sends a frame, a service thread echoes it back: one iteration is one round trip.
void frameRoundTrip (benchmark::State& state)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("rfenzo-ipc-bench-XXXXXX").getFullPathName().toStdString();

    // mkdtemp rewrites the trailing XXXXXX in place, so pattern then holds the created directory's
    // path.
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        state.SkipWithError ("no temporary directory");
        return;
    }

    const juce::File base (pattern);
    const auto channel = base.getChildFile ("channel");

    {
        FenzoBoundedIpc client (FenzoBoundedIpc::Role::client);
        FenzoBoundedIpc service (FenzoBoundedIpc::Role::service);

        if (! client.open (channel) || ! service.open (channel))
        {
            state.SkipWithError ("channel did not open");
            base.deleteRecursively (false);
            return;
        }

        std::atomic<bool> stop { false };
        std::thread echo ([&]
        {
            juce::MemoryBlock frame;

            // The 20 ms read timeout lets the loop notice stop soon after the client is done.
            while (! stop.load())
                if (service.readMessage (frame, 20))
                    service.writeMessage (frame, 5000);
        });

        juce::MemoryBlock payload (static_cast<size_t> (state.range (0)), true);
        juce::MemoryBlock reply;

        for (auto _ : state)
        {
            if (! client.writeMessage (payload, 5000) || ! client.readMessage (reply, 5000))
            {
                state.SkipWithError ("round trip failed");
                // Break rather than return, so the echo thread is still stopped and joined before
                // the channel ends.
                break;
            }
        }

        stop = true;
        echo.join();
        // Times two, since each payload travels out and back: 4096 bytes count as 8192 per
        // iteration.
        state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * state.range (0) * 2);
    }

    base.deleteRecursively (false);
}

BENCHMARK (frameRoundTrip)->Arg (64)->Arg (4096)->Arg (65536)->Arg (1048576)->UseRealTime();
} // namespace
