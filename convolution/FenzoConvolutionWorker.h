#pragma once

#include "convolution/FenzoWakeSignal.h"
#include "engine/FenzoZeroedMemory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace rfenzo
{

class FenzoPartitionedConvolution;

//==============================================================================
/** The background thread of one convolution renderer ("R-Fenzo convolution worker", normal
    priority): it computes the long partitions of every convolution attached to it ahead of their
    deadlines, earliest deadline first, and sleeps on a FenzoWakeSignal while none is due (straight
    away: std::atomic's wait first spins through several sched_yield calls every time).

    In real-time mode the audio thread only wakes it (an atomic add and a wake call, never a lock)
    and counts the
    partitions it found late; it never waits for one. In exact mode (the default, for offline
    renders) a convolution that finds a partition missing computes it itself (see
    FenzoPartitionedConvolution). Attaching and detaching take the registry lock, which the worker
    holds while it computes, so a convolution is never freed under it.

    It also keeps the large blocks of the renderer's freed convolutions for its next ones
    (getRecycledMemory): the worker outlives every convolution made for it.

    Threading: start and stop on the thread that owns the renderer; attach and detach on any thread
    but the audio thread; wake and countLatePartition on the audio thread (or any).
*/
class FenzoConvolutionWorker  : private juce::Thread
{
public:
    FenzoConvolutionWorker();
    ~FenzoConvolutionWorker() override;

    bool start();
    /** Asks the thread to exit and waits for it. Attached convolutions stay attached. */
    void stop();

    void attach (FenzoPartitionedConvolution& convolution);
    void detach (FenzoPartitionedConvolution& convolution);

    /** Audio thread: new input is there. */
    void wake() noexcept                                { wakeSignal.signal(); }

    /** Whether the convolutions attached render in real time: set by the audio thread before each
        block from the host's mode; false (exact) until then. */
    void setRealTime (bool shouldBeRealTime) noexcept   { realTime.store (shouldBeRealTime, std::memory_order_relaxed); }
    bool isRealTime() const noexcept                    { return realTime.load (std::memory_order_relaxed); }

    /** Where the convolutions made for this worker take their large buffers from and leave them;
        never on the audio thread. */
    FenzoRecycledMemory& getRecycledMemory() noexcept  { return recycledMemory; }

    void countLatePartition() noexcept                  { latePartitions.fetch_add (1, std::memory_order_relaxed); }
    std::uint64_t getLatePartitionCount() const noexcept { return latePartitions.load(); }
    void resetLatePartitionCount() noexcept             { latePartitions.store (0); }

private:
    void run() override;
    bool runEarliestDueJob();

    std::mutex registryLock;
    std::vector<FenzoPartitionedConvolution*> attached;   // guarded by registryLock
    FenzoWakeSignal wakeSignal;
    std::atomic<std::uint64_t> latePartitions { 0 };
    std::atomic<bool> realTime { false };
    FenzoRecycledMemory recycledMemory;

    JUCE_DECLARE_NON_COPYABLE (FenzoConvolutionWorker)
};

} // namespace rfenzo
