#pragma once

#include "convolution/FenzoWakeSignal.h"
#include "engine/FenzoZeroedMemory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

namespace rfenzo
{

class FenzoPartitionedConvolution;

//==============================================================================
/** The background thread of one convolution renderer ("R-Fenzo convolution worker"): it computes
    the long partitions of every convolution attached to it ahead of their deadlines, earliest
    deadline first, and sleeps on a FenzoWakeSignal while none is due (straight away: std::atomic's
    wait first spins through several sched_yield calls every time).

    It follows the scheduling of the thread that renders (followAudioThread): beside a real-time
    audio thread (SCHED_FIFO or SCHED_RR at priority p) it runs at SCHED_FIFO p - 1, or as high
    below that as RLIMIT_RTPRIO allows, so that ordinary load on the machine cannot hold it up;
    where the system grants no real-time priority, and beside any other audio thread, it runs at
    normal priority.

    The audio thread wakes it (an atomic add and a wake call, never a lock). A convolution that
    finds a partition missing when it is due computes it itself, beside the worker when that is
    inside a job (see FenzoPartitionedConvolution), in every mode; in real-time mode it also counts
    it as late. Attaching and detaching take the registry lock, which the worker holds while it
    computes, so a convolution is never freed under it.

    It also keeps the large blocks of the renderer's freed convolutions for its next ones
    (getRecycledMemory): the worker outlives every convolution made for it.

    Threading: start and stop on the thread that owns the renderer; attach and detach on any thread
    but the audio thread; followAudioThread on the thread that renders (one at a time, as a host's
    blocks are); wake and the counters on the audio thread (or any).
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

    /** Audio thread, before each block that gives the worker work: the worker takes its priority
        from this thread's (see the class). Two system calls that read the thread's scheduling
        every 512 calls, and when the thread changed, once 32 calls have passed since the last
        read; otherwise a comparison. */
    void followAudioThread() noexcept;

    /** The real-time (SCHED_FIFO) priority the worker runs at; 0: normal scheduling. */
    int getRealTimePriority() const noexcept            { return appliedPriority.load(); }

    /** Whether the convolutions attached render in real time: set by the audio thread before each
        block from the host's mode; false (exact) until then. */
    void setRealTime (bool shouldBeRealTime) noexcept   { realTime.store (shouldBeRealTime, std::memory_order_relaxed); }
    bool isRealTime() const noexcept                    { return realTime.load (std::memory_order_relaxed); }

    /** Where the convolutions made for this worker take their large buffers from and leave them;
        never on the audio thread. */
    FenzoRecycledMemory& getRecycledMemory() noexcept  { return recycledMemory; }

    /** Real time: level blocks the audio thread found not ready when due (it then completed them
        itself). */
    void countLatePartition() noexcept                  { latePartitions.fetch_add (1, std::memory_order_relaxed); }
    std::uint64_t getLatePartitionCount() const noexcept { return latePartitions.load(); }
    void resetLatePartitionCount() noexcept             { latePartitions.store (0); }

private:
    void run() override;
    bool runEarliestDueJob();
    void takeAudioThreadPriority (int& requested);

    std::mutex registryLock;
    std::vector<FenzoPartitionedConvolution*> attached;   // guarded by registryLock
    FenzoWakeSignal wakeSignal;
    std::atomic<std::uint64_t> latePartitions { 0 };
    std::atomic<bool> realTime { false };
    juce::Thread::ThreadID audioThread = nullptr;    // the rendering thread's, like blocksSinceLook
    std::uint32_t blocksSinceLook = std::numeric_limits<std::uint32_t>::max();   // the first block looks
    std::atomic<int> audioThreadPriority { 0 };   // the audio thread's real-time priority, 0: none
    std::atomic<int> appliedPriority { 0 };
    FenzoRecycledMemory recycledMemory;

    JUCE_DECLARE_NON_COPYABLE (FenzoConvolutionWorker)
};

} // namespace rfenzo
