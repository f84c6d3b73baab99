#pragma once

#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace rfenzo
{

/** The response worker: one thread per plug-in instance that builds the engines of newly requested
    algorithmic spaces into the spare slots of a FenzoResponseSlotHandoff.

    The mailbox holds one request; a newer request replaces one the worker has not taken yet, so the
    latest request wins. Every request and every cancellation advances the request epoch, published in
    an atomic that the hand-off consults on the worker side (to abandon or withdraw an overtaken build)
    and on the audio thread (to drop a publication older than the desired epoch).

    When a build finds every slot owned for a moment (the audio thread is claiming the third slot
    while the other two are heard), the worker tries again every few milliseconds, for a bounded
    time, for as long as that request is still the desired one and nothing newer has arrived.

    Threading: start, request, cancelPending and stopAndJoin on the message thread; the queries from
    any thread; desiredEpochAtomicForAudio is read by the audio thread. The mutex guards the mailbox,
    flags and counts and is never held while building. The destructor stops and joins the thread.
*/
class FenzoResponseSpaceWorker
{
public:
    /** Pause between tries when no slot could be claimed, and how many tries a request gets. */
    static constexpr std::chrono::milliseconds slotRetryInterval { 2 };
    static constexpr int maximumSlotRetries = 500;

    /** Binds the hand-off, which must outlive the worker. Not running. */
    explicit FenzoResponseSpaceWorker (FenzoResponseSlotHandoff& handoffToFill);
    ~FenzoResponseSpaceWorker();

    FenzoResponseSpaceWorker (const FenzoResponseSpaceWorker&) = delete;
    FenzoResponseSpaceWorker& operator= (const FenzoResponseSpaceWorker&) = delete;

    //==============================================================================
    /** Starts the thread with an empty mailbox; true at once when it already runs. False when the
        thread cannot be started. */
    bool start();

    /** Queues a build of the space, replacing any request not yet taken, and returns its epoch;
        0 and nothing queued unless running. */
    std::uint64_t request (FenzoResponseSpace space, const FenzoResponseParameters& parameters);

    /** Empties the mailbox and advances the epoch so that nothing requested so far is heard;
        returns the new epoch. Works whether or not the worker runs. */
    std::uint64_t cancelPending();

    /** Stops the hand-off's publication, then ends the thread and waits for it. A build in progress
        finishes but publishes nothing. The hand-off stays stopped until its next prepare. */
    void stopAndJoin();

    //==============================================================================
    bool isRunning() const;
    std::uint64_t submittedRequestCount() const;
    std::uint64_t completedRequestCount() const;

    /** Builds that found no free slot and were tried again. */
    std::uint64_t slotRetryCount() const;

    /** The newest epoch, for FenzoResponseSlotHandoff::processBlock on the audio thread. */
    const std::atomic<std::uint64_t>* desiredEpochAtomicForAudio() const noexcept   { return &desiredEpoch; }

private:
    struct Request
    {
        FenzoResponseSpace space = FenzoResponseSpace::cathedral;
        FenzoResponseParameters parameters;
        std::uint64_t epoch = 0;
    };

    void run();
    FenzoResponseSlotHandoff::StageResult stageWithRetries (const Request& job);

    FenzoResponseSlotHandoff& handoff;

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    Request pending;
    bool hasPending = false;
    bool running = false;
    bool stopRequested = false;
    std::uint64_t requestEpoch = 0;
    std::uint64_t submittedCount = 0;
    std::uint64_t completedCount = 0;
    std::uint64_t retryCount = 0;
    std::atomic<std::uint64_t> desiredEpoch { 0 };
    std::thread thread;
};

} // namespace rfenzo
