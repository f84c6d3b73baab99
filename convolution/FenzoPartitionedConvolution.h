#pragma once

#include "convolution/FenzoRealFft.h"
#include "convolution/FenzoWakeSignal.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace rfenzo
{

class FenzoConvolutionWorker;

/** One input-to-output path of a convolution and its response. */
struct FenzoConvolutionRoute
{
    int input = 0;
    int output = 0;
    const float* samples = nullptr;
    int length = 0;
};

/** How a response is cut: a uniform head of small partitions that the owning thread convolves
    itself, then levels of partitions four times larger each, each level starting at least two of
    its partitions into the response so a background thread has a whole partition's time (the
    first level three) to compute it. */
struct FenzoPartitionLayout
{
    struct Level
    {
        int size = 0;          // partition length
        int offset = 0;        // where the level starts in the response
        int partitions = 0;
        int delayBlocks = 0;   // offset / size
    };

    int headSize = 0;
    int headPartitions = 0;
    std::vector<Level> levels;

    /** headSize is the block size rounded up to a power of two, at least 64; the first level's
        partitions are four head partitions long and at least 1024 samples, the head holds four of
        them (64 partitions at most, 16 from 256-sample blocks up), and levels grow by four up to
        65,536 samples. */
    static FenzoPartitionLayout forResponse (int maximumBlockSize, int responseLength);
};

//==============================================================================
/** Zero-latency partitioned convolution of a few inputs into a few outputs (uniform overlap-save
    partitions at every level, FFTW in single precision).

    The owning thread (the audio thread while it renders) does the head for every call, whatever
    its length, with the same work each head block; the levels behind it are computed on the
    renderer's FenzoConvolutionWorker once their input is complete and are picked up by the owning
    thread when their time comes. A level block that is not ready when it is due is never left out:
    the owner runs that level's jobs up to it itself (no other jobs), or, while the worker is inside
    a job, computes the block into a buffer of its own from the input spectra the worker has
    finished and the input ring, summed as the worker sums it, and the worker's own result is never
    read. So the output is always the exact one, bit for bit, in real time (the host plays; the
    block is then counted as late on the worker) as offline; overload makes a block late by its own
    jobs' work, never thinner, and a block never waits for a worker it may be keeping from running
    (one a priority step below it on the same core): it spins for the claim at most half a
    millisecond in all, however many of its levels are late, and only while the worker took the
    claim on another core.
    The jobs' state belongs to whichever thread holds the runner claim (an atomic flag): the worker
    for one job at a time, the owner while it catches up. An owner that did not get the claim asks
    for it, and the worker takes no further job until the owner has had it, so a worker that falls
    behind is caught up rather than computed beside ever further behind, and the input spectra the
    owner reads beside the worker are never overwritten while it does. Before the owner
    writes input that would lap a job's window it has that job finished (the only time it waits for
    the worker, a whole largest partition after a deadline the worker missed), so the input ring is
    never lapped before a job reads it; it waits asleep until the worker, leaving its job, signals,
    as it may be keeping the worker from running whatever the worker's priority and core.

    A non-finite output sample (from input that was not finite, or so large that the spectra
    overflowed) resets the convolution and clears that call's output: it starts again from silence
    rather than emitting NaN for the length of its response.

    Until it is attached to the worker the convolution computes its levels itself, on whatever
    thread feeds it: that is how a new convolution is warmed on the editor thread. While warming,
    only the input side is kept up (spectra of the input), the sums that would give output blocks
    that no one will hear are skipped.

    Threading: make, attachToWorker and destruction off the audio thread; process, warm, reset on
    the one owning thread; findDueJob and runDueJob on the worker.
*/
class FenzoPartitionedConvolution
{
public:
    static constexpr int maximumChannels = 2;

    /** Null when an argument is out of range, a route is empty, or allocation fails. The routes'
        samples are copied into spectra; the caller keeps them. */
    static std::unique_ptr<FenzoPartitionedConvolution> make (int numInputs, int numOutputs,
                                                              const std::vector<FenzoConvolutionRoute>& routes,
                                                              int maximumBlockSize,
                                                              double sampleRate,
                                                              FenzoConvolutionWorker* worker);
    ~FenzoPartitionedConvolution();

    /** Convolves numSamples of each input into each output (overwritten). An output may be the same
        memory as an input. Once the input has been exactly silent for longer than the response
        reaches (its length and a few of its largest partitions), it rests: the output is zero, as
        computing would give, and nothing is computed until sound returns. */
    void process (const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    /** For a block the caller knows to be exactly silent (+0.0) on every input: when the
        convolution rests through it, counts it and returns true, and the block's output is zero
        without being written; otherwise changes nothing and returns false, and the caller calls
        process. Saves the caller building and scanning input it knows is silent. Owner. */
    bool restThroughSilentBlock (int numSamples) noexcept
    {
        // As process decides for a silent block, without looking at the input; inline, as it is
        // all a resting renderer asks of its convolution each block.
        if (! restsInSilence || (restingSamples == 0 && silentSamples < silenceBeforeRest))
            return false;

        silentSamples += (std::uint64_t) numSamples;
        restingSamples += (std::uint64_t) numSamples;
        return true;
    }

    /** On by default; off makes it compute through silence too (for comparisons). Owner. */
    void setRestsInSilence (bool shouldRest) noexcept;

    /** Whether the last block was skipped as silence. Owner. */
    bool isResting() const noexcept                    { return restingSamples > 0; }

    /** Takes input without producing output. */
    void warm (const float* const* inputs, int numSamples) noexcept;

    /** Before attachment: the next count samples are warm-up, so output blocks that end within
        them need no computing. */
    void expectWarmSamples (std::uint64_t count) noexcept;

    /** Hands the levels to the worker. Call once, before the audio thread first uses it. */
    void attachToWorker();

    /** Clears the convolution state; the input starts again from silence. */
    void reset() noexcept;

    /** Maps every page of the input ring and of what the worker writes now (the owner's head
        buffers and the ring's first second are mapped when made), so the first seconds of
        rendering take no page faults; until then they hold no memory. Any thread but the audio
        thread, also while the convolution renders. */
    void mapAllPages() noexcept;

    /** Worker side: whether a level block is due, and its slack in samples; runs the most urgent
        one. Both are false while the owner holds the runner claim. */
    bool findDueJob (std::int64_t& slack) noexcept;
    bool runDueJob() noexcept;

    const FenzoPartitionLayout& getLayout() const noexcept { return layout; }
    /** Spins for the runner claim (all of a block's together at most half a millisecond), and those
        that ended without it (at most one a block). Owner. */
    std::uint64_t getClaimSpins() const noexcept          { return claimSpins; }
    std::uint64_t getClaimSpinsGivenUp() const noexcept   { return claimSpinsGivenUp; }
    /** Every wait of the owner for the worker, wherever it waits: the pauses it spun (one processor
        pause each) and the sleeps it took on the worker's signal. Owner. */
    std::uint64_t getPausesForRunner() const noexcept     { return pausesForRunner; }
    std::uint64_t getSleepsForRunner() const noexcept     { return sleepsForRunner; }
    /** What the worker made the owner wait for beyond the job it was in, counted by the worker
        once it sees the owner's request: jobs it began (all but the one job of a claim it took
        before the request), and claims it kept to look for work beyond the one look and job a
        claim taken before the request is for (one taken after it is for nothing), or to sleep
        between the end of its job and giving the claim back. Both stay 0: asked, the worker ends
        its job and gives the claim back. Any thread. */
    std::uint64_t getJobsBegunWhenAsked() const noexcept  { return jobsBegunWhenAsked.load (std::memory_order_relaxed); }
    std::uint64_t getClaimsKeptWhenAsked() const noexcept { return claimsKeptWhenAsked.load (std::memory_order_relaxed); }

    /** Called on the worker each time it has just taken the runner claim, before anything else it
        does holding the claim (looking for a job among it): a test holds the worker there to open
        the moment it may be preempted with the claim.
        Set it before attachToWorker, and keep it alive and let the worker go before destruction. */
    struct RunnerClaimObserver
    {
        virtual void claimTaken() noexcept = 0;

    protected:
        ~RunnerClaimObserver() = default;
    };

    void setRunnerClaimObserver (RunnerClaimObserver* observer) noexcept
    {
        runnerClaimObserver.store (observer, std::memory_order_release);
    }
    /** Bytes held for spectra, buffers and the input ring. */
    size_t getMemoryBytes() const noexcept;

private:
    /** One route, or two from the same input (second: -1 when alone). */
    struct RouteGroup
    {
        size_t first = 0;
        int second = -1;
    };

    struct RouteSpectra
    {
        int input = 0;
        int output = 0;
        FenzoAlignedFloats head;
        std::vector<FenzoAlignedFloats> levels;
    };

    struct Level
    {
        FenzoPartitionLayout::Level shape;
        std::unique_ptr<FenzoRealFft> fft;
        int stride = 0;
        int slots = 0;
        FenzoAlignedFloats inputSpectra;   // runner: per input, partitions x stride
        FenzoAlignedFloats outputBlocks;   // runner writes, owner reads: per output, slots x size
        std::unique_ptr<std::atomic<std::uint64_t>[]> stamps;
        // Runner writes, owner reads: epoch | the first job whose input spectrum is not written yet.
        std::unique_ptr<std::atomic<std::uint64_t>> spectraThrough;
        FenzoAlignedFloats ownerBlock;     // owner: per output, the block it computed beside the worker

        std::uint64_t nextJob = 0;         // runner
        bool inputSpectraWritten = false;  // runner: cleared only when written, so untouched pages stay unmapped
        std::uint64_t audioBlock = ~std::uint64_t {};   // owner: the block it last decided on
        bool audioPresent = false;
        bool audioFromOwnerBlock = false;
    };

    FenzoPartitionedConvolution() = default;

    bool restsThroughSilence (const float* const* inputs, float* const* outputs, int numSamples) noexcept;
    void endRest() noexcept;
    void startEpochAt (std::uint64_t start) noexcept;
    void feed (const float* const* inputs, float* const* outputs, int numSamples) noexcept;
    void renderHead (int position, int count, float* const* outputs, int offset) noexcept;
    void computeHeadSums() noexcept;
    /** sums (one spectrum per output) += every route's products of its input's spectrum ring in
        rings (per input, partitions spectra) with its head (levelIndex -1) or level partitions. */
    void addRouteSums (float* sums, const float* rings, int levelIndex, std::uint64_t newest, std::uint64_t first,
                       std::uint64_t last, int partitions, size_t stride, int bins) const noexcept;
    /** The same for one group of routes, ring: its input's spectra. */
    void addGroupSums (float* sums, const RouteGroup& group, const float* ring, int levelIndex, std::uint64_t newest,
                       std::uint64_t first, std::uint64_t last, int partitions, size_t stride, int bins) const noexcept;
    void finishHeadBlock (bool spectraReady) noexcept;
    void settleLevels() noexcept;
    void addLevels (float* const* outputs, int offset, int count) noexcept;
    bool runnerOnThisCore() const noexcept;
    void askForRunner() noexcept;
    bool claimRunnerSoon() noexcept;
    bool claimRunnerOrSleep() noexcept;
    void pauseForRunner() noexcept;
    void sleepForRunner (std::uint32_t released) noexcept;
    bool tryClaimRunnerForWorker() noexcept;
    bool takeRunnerClaimAsWorker() noexcept;
    void releaseRunnerForOwner() noexcept;
    void completeLevelBlock (size_t levelIndex, std::uint64_t job, const std::atomic<std::uint64_t>& stamp,
                             std::uint64_t expected) noexcept;
    void runLevelJobsThrough (size_t levelIndex, std::uint64_t job) noexcept;
    void computeBesideRunner (size_t levelIndex, std::uint64_t job) noexcept;
    std::uint64_t firstUnwrittenJob (const Level& level) const noexcept;
    void keepRingUnlapped (std::uint64_t writtenTo) noexcept;
    void readJobWindow (float* window, int input, std::uint64_t job, std::uint64_t size, std::uint64_t start) const noexcept;
    void publish() noexcept;
    void runInline() noexcept;
    bool syncEpoch() noexcept;
    bool findClaimedJob (std::int64_t& slack) noexcept;
    bool runClaimedJob() noexcept;
    void noteRunnerLook() noexcept;
    void noteRunnerJob() noexcept;
    void noteClaimKept() noexcept;
    bool tryClaimRunner() noexcept  { return ! runnerClaimed.exchange (true, std::memory_order_acquire); }
    void releaseRunner() noexcept   { runnerClaimed.store (false, std::memory_order_release); }
    void runJob (Level& level, size_t levelIndex) noexcept;

    static std::uint64_t pack (std::uint64_t epoch, std::uint64_t value) noexcept { return (epoch << 48) | value; }
    static std::uint64_t epochOf (std::uint64_t packed) noexcept { return packed >> 48; }
    static std::uint64_t valueOf (std::uint64_t packed) noexcept { return packed & ((std::uint64_t { 1 } << 48) - 1); }

    //==============================================================================
    FenzoPartitionLayout layout;
    int numInputs = 0, numOutputs = 0;
    std::vector<RouteSpectra> routes;
    std::vector<RouteGroup> routeGroups;
    FenzoConvolutionWorker* worker = nullptr;
    bool attached = false;

    // Head, owner side.
    std::unique_ptr<FenzoRealFft> headFft;
    int headStride = 0;
    FenzoAlignedFloats headWindows, headSpectra, headHistory, headSums, headScratch, headOutput;
    bool headSumsValid = false;
    bool headHistoryWritten = false;

    // Levels.
    std::vector<Level> levels;
    int ringSize = 0;                              // power of two, per input
    FenzoAlignedFloats inputRing;                  // owner writes, worker reads
    FenzoAlignedFloats jobWindow, jobSpectrum, jobOutput;   // runner (jobSpectrum: one per output)
    // Owner, computing a block beside the worker: one input's spectra as a level's ring holds them,
    // and one sum per output.
    FenzoAlignedFloats ownerWindow, ownerRing, ownerSums;

    std::uint64_t time = 0, epoch = 0, epochStart = 0;      // owner
    std::atomic<std::uint64_t> published { 0 };             // epoch | position
    std::atomic<std::uint64_t> publishedStart { 0 };        // epoch | epoch start
    std::atomic<bool> runnerClaimed { false };
    std::atomic<int> runnerCpu { -1 };                      // the processor the worker last took the claim on
    std::atomic<bool> ownerWantsRunner { false };           // the owner asks for the claim: the worker takes no job
    FenzoWakeSignal runnerReleased;                         // the worker released the claim the owner asks for
    std::chrono::steady_clock::time_point claimSpinEnd {};  // owner: the end of this block's spin, once it spun
    // Runner state: the holder of the runner claim (before attachment, the owner).
    std::uint64_t runnerEpoch = 0, runnerStart = 0, runnerPosition = 0;
    std::uint64_t warmTarget = 0;                           // before attachment
    size_t dueLevel = 0;                                    // runner: the level findClaimedJob chose
    std::uint64_t claimSpins = 0, claimSpinsGivenUp = 0;    // owner
    std::uint64_t pausesForRunner = 0, sleepsForRunner = 0; // owner: counted by the only two ways it waits
    std::atomic<RunnerClaimObserver*> runnerClaimObserver { nullptr };
    // Runner: what the claim held has been used for since the worker took it (the owner's claims
    // never see a request, so only the worker's are judged), and what the worker did once asked.
    struct ClaimUse
    {
        bool jobAllowed = false;   // taken before the owner's request: its one job may begin after it
        bool kept = false;         // counted as kept once
        bool looked = false, ranJob = false;
        long switchesAtJobEnd = -1;   // the worker's sleeps so far where its job ended asked; -1: not so
    };
    ClaimUse claimUse;
    std::atomic<std::uint64_t> jobsBegunWhenAsked { 0 }, claimsKeptWhenAsked { 0 };

    // Owner: silence fed since the last sound, how much must pass before resting, and the
    // samples of silence skipped while resting (time catches up when sound returns). On a cache
    // line of their own: a resting block reads nothing else here.
    alignas (64) std::uint64_t silentSamples = 0;
    std::uint64_t silenceBeforeRest = 0, restingSamples = 0;
    bool restsInSilence = true;

    JUCE_DECLARE_NON_COPYABLE (FenzoPartitionedConvolution)
};

} // namespace rfenzo
