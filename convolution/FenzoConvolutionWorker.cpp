#include "convolution/FenzoConvolutionWorker.h"

#include "convolution/FenzoPartitionedConvolution.h"

#include <algorithm>
#include <limits>

namespace rfenzo
{
namespace
{
// Every new input block wakes the worker; the limit only bounds a sleep nothing ends.
constexpr int idleWaitMilliseconds = 1000;
}

FenzoConvolutionWorker::FenzoConvolutionWorker()
    : juce::Thread ("R-Fenzo convolution worker")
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

void FenzoConvolutionWorker::run()
{
    while (! threadShouldExit())
    {
        const auto seen = wakeSignal.current();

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
