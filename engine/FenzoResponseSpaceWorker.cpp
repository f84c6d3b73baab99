/*
 * Runs one background thread that turns the newest requested space into an engine published
 * through the slot hand-off. request and cancelPending raise a shared epoch under the mutex and
 * store it in desiredEpoch, which the hand-off reads to drop builds that have gone stale. Only one
 * pending request is held, so a newer one replaces any that the thread has not yet taken. The
 * thread sleeps on the condition variable until work or a stop arrives, then stages outside the
 * lock, retrying while every slot is owned.
 */
#include "engine/FenzoResponseSpaceWorker.h"

#include <pthread.h>
#include <system_error>

namespace rfenzo
{

FenzoResponseSpaceWorker::FenzoResponseSpaceWorker (FenzoResponseSlotHandoff& handoffToFill)
    : handoff (handoffToFill)
{
}

FenzoResponseSpaceWorker::~FenzoResponseSpaceWorker()
{
    stopAndJoin();
}

//==============================================================================
bool FenzoResponseSpaceWorker::start()
{
    const std::lock_guard lock (mutex);

    if (running)
        return true;

    stopRequested = false;
    hasPending = false;
    running = true;

    try
    {
        thread = std::thread ([this] { run(); });
    }
    catch (const std::system_error&)
    {
        // stopRequested stays true after a failed launch, so request keeps returning 0 until a
        // later start succeeds.
        running = false;
        stopRequested = true;
        return false;
    }

    return true;
}

std::uint64_t FenzoResponseSpaceWorker::request (FenzoResponseSpace space, const FenzoResponseParameters& parameters)
{
    std::uint64_t epoch = 0;

    {
        const std::lock_guard lock (mutex);

        if (! running || stopRequested)
            return 0;

        // Epochs start at 1, so a returned 0 always means the request was refused.
        epoch = ++requestEpoch;
        pending = { space, parameters, epoch };
        hasPending = true;
        // Raising desiredEpoch makes a build still running for an older epoch end as overtaken
        // instead of publishing.
        desiredEpoch.store (epoch);
        ++submittedCount;
    }

    wakeUp.notify_one();
    return epoch;
}

std::uint64_t FenzoResponseSpaceWorker::cancelPending()
{
    const std::lock_guard lock (mutex);
    hasPending = false;
    // Example: request returned 4; cancelling makes 5, so a build of epoch 4 that is still staging
    // finds 5 desired and publishes nothing.
    const auto epoch = ++requestEpoch;
    desiredEpoch.store (epoch);
    return epoch;
}

void FenzoResponseSpaceWorker::stopAndJoin()
{
    // Stopped first, so that a build finishing meanwhile publishes nothing.
    handoff.stopPublication();

    {
        const std::lock_guard lock (mutex);
        stopRequested = true;
        hasPending = false;
    }

    wakeUp.notify_all();

    // A thread sleeping in run or in a retry wait sees stopRequested and returns, so the join does
    // not hang on a sleep.
    if (thread.joinable())
        thread.join();

    const std::lock_guard lock (mutex);
    // Cleared here as well, covering a worker whose thread was never started.
    running = false;
}

//==============================================================================
bool FenzoResponseSpaceWorker::isRunning() const
{
    const std::lock_guard lock (mutex);
    return running && ! stopRequested;
}

std::uint64_t FenzoResponseSpaceWorker::submittedRequestCount() const
{
    const std::lock_guard lock (mutex);
    return submittedCount;
}

std::uint64_t FenzoResponseSpaceWorker::completedRequestCount() const
{
    const std::lock_guard lock (mutex);
    return completedCount;
}

std::uint64_t FenzoResponseSpaceWorker::slotRetryCount() const
{
    const std::lock_guard lock (mutex);
    return retryCount;
}

//==============================================================================
void FenzoResponseSpaceWorker::run()
{
    // Named as the plug-in's other threads are (at most 15 bytes), so that it shows as itself.
    pthread_setname_np (pthread_self(), "Fenzo response");

    for (;;)
    {
        Request job;

        {
            std::unique_lock lock (mutex);
            // The predicate ignores spurious wakeups, and a stop wins over pending work.
            wakeUp.wait (lock, [this] { return stopRequested || hasPending; });

            if (stopRequested)
                break;

            // Copied so that the build runs without the lock, letting request replace pending
            // meanwhile.
            job = pending;
            hasPending = false;
        }

        // Only published builds count as completed; refused, overtaken or slotless ones do not.
        if (stageWithRetries (job) == FenzoResponseSlotHandoff::StageResult::published)
        {
            const std::lock_guard lock (mutex);
            ++completedCount;
        }
    }

    const std::lock_guard lock (mutex);
    running = false;
}

FenzoResponseSlotHandoff::StageResult FenzoResponseSpaceWorker::stageWithRetries (const Request& job)
{
    using StageResult = FenzoResponseSlotHandoff::StageResult;

    auto result = handoff.workerStageSpace (job.space, job.parameters, job.epoch, &desiredEpoch);

    // Every slot being owned lasts only until the audio thread's next block boundary, so the request
    // is tried again rather than lost; a newer request, a cancellation or a stop ends the tries.
    for (int attempt = 0; result == StageResult::noFreeSlot && attempt < maximumSlotRetries; ++attempt)
    {
        {
            std::unique_lock lock (mutex);
            // wait_for returns true only when the predicate held (a stop, a newer request or a
            // changed epoch), so the loop stops and hands back the last noFreeSlot result.
            const auto overtaken = wakeUp.wait_for (lock, slotRetryInterval, [this, &job]
            {
                return stopRequested || hasPending || desiredEpoch.load() != job.epoch;
            });

            if (overtaken)
                break;

            ++retryCount;
        }

        result = handoff.workerStageSpace (job.space, job.parameters, job.epoch, &desiredEpoch);
    }

    return result;
}

} // namespace rfenzo
