#include "convolution/FenzoConvolutionWorker.h"

#include "convolution/FenzoPartitionedConvolution.h"

#include <algorithm>
#include <limits>

#if JUCE_LINUX
 #include <pthread.h>
 #include <sched.h>
 #include <sys/resource.h>
#endif

namespace rfenzo
{
namespace
{
// Every new input block wakes the worker; the limit only bounds a sleep nothing ends.
constexpr int idleWaitMilliseconds = 10000;
constexpr std::uint32_t audioThreadLookInterval = 512;    // blocks
constexpr std::uint32_t changedThreadLookInterval = 32;   // blocks
}

FenzoConvolutionWorker::FenzoConvolutionWorker()
    : juce::Thread ("Fenzo conv")
{
}

FenzoConvolutionWorker::~FenzoConvolutionWorker()
{
    stop();
}

bool FenzoConvolutionWorker::start()
{
    if (isThreadRunning())
        return true;

    return startThread (juce::Thread::Priority::normal);
}

void FenzoConvolutionWorker::stop()
{
    signalThreadShouldExit();
    wake();
    stopThread (-1);
}

void FenzoConvolutionWorker::attach (FenzoPartitionedConvolution& convolution)
{
    {
        const std::lock_guard<std::mutex> lock (registryLock);

        if (std::find (attached.begin(), attached.end(), &convolution) == attached.end())
            attached.push_back (&convolution);
    }

    wake();
}

void FenzoConvolutionWorker::detach (FenzoPartitionedConvolution& convolution)
{
    const std::lock_guard<std::mutex> lock (registryLock);
    attached.erase (std::remove (attached.begin(), attached.end(), &convolution), attached.end());
}

void FenzoConvolutionWorker::followAudioThread() noexcept
{
    // A host with a pool of processing threads changes the rendering thread often: a change is
    // looked at once some blocks have passed since the last look. Every so often the same thread
    // is looked at too: a thread's id is reused by the next thread made after it ends, and a host
    // may change a thread's priority after it started.
    const auto self = juce::Thread::getCurrentThreadId();
    const auto threadChanged = audioThread != self;

    if (blocksSinceLook < (threadChanged ? changedThreadLookInterval : audioThreadLookInterval))
    {
        ++blocksSinceLook;
        return;
    }

    blocksSinceLook = 1;
    audioThread = self;
    int priority = 0;

   #if JUCE_LINUX
    const auto policy = sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
    sched_param parameters {};

    if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam (0, &parameters) == 0)
        priority = parameters.sched_priority;
   #endif

    if (audioThreadPriority.exchange (priority, std::memory_order_relaxed) != priority)
        wake();
}

void FenzoConvolutionWorker::takeAudioThreadPriority (int& requested)
{
    const auto wanted = std::max (0, audioThreadPriority.load (std::memory_order_relaxed) - 1);

    if (wanted == requested)
        return;

    requested = wanted;
    int applied = 0;

   #if JUCE_LINUX
    const auto runAt = [] (int policy, int priority)
    {
        sched_param parameters {};
        parameters.sched_priority = priority;
        return pthread_setschedparam (pthread_self(), policy, &parameters) == 0;
    };

    if (wanted > 0 && runAt (SCHED_FIFO, wanted))
    {
        applied = wanted;
    }
    else
    {
        // Without the privilege for the priority wanted, the highest RLIMIT_RTPRIO allows, if any.
        rlimit limit {};

        if (wanted > 0 && getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0
            && runAt (SCHED_FIFO, (int) std::min<rlim_t> (limit.rlim_cur, (rlim_t) wanted)))
            applied = (int) std::min<rlim_t> (limit.rlim_cur, (rlim_t) wanted);
        else
            runAt (SCHED_OTHER, 0);
    }
   #endif

    appliedPriority.store (applied);
}

void FenzoConvolutionWorker::run()
{
    int requestedPriority = 0;   // a new thread starts at normal priority
    appliedPriority.store (0);

    while (! threadShouldExit())
    {
        const auto seen = wakeSignal.current();
        takeAudioThreadPriority (requestedPriority);

        while (! threadShouldExit() && runEarliestDueJob())
        {
        }

        if (! threadShouldExit())
            wakeSignal.waitFor (seen, idleWaitMilliseconds);
    }
}

bool FenzoConvolutionWorker::runEarliestDueJob()
{
    const std::lock_guard<std::mutex> lock (registryLock);
    FenzoPartitionedConvolution* earliest = nullptr;
    auto earliestSlack = std::numeric_limits<std::int64_t>::max();

    for (auto* convolution : attached)
    {
        std::int64_t slack = 0;

        if (convolution->findDueJob (slack) && (earliest == nullptr || slack < earliestSlack))
        {
            earliest = convolution;
            earliestSlack = slack;
        }
    }

    return earliest != nullptr && earliest->runDueJob();
}

} // namespace rfenzo
