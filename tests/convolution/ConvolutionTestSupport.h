#pragma once

#include "convolution/FenzoLiveConvolution.h"
#include "tests/support/Eventually.h"
#include "tests/support/RealtimeGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace rfenzo::test
{

using Signal = std::vector<float>;

/** Seeded white noise, uniform in [-amplitude, amplitude]. */
Signal makeNoise (int length, std::uint64_t seed, float amplitude = 0.5f);

/** A seeded stand-in response: silence until onsetSamples, then noise decaying by 60 dB over
    decaySeconds. */
Signal makeDecayingResponse (int length, double sampleRate, int onsetSamples, double decaySeconds, std::uint64_t seed);

/** Encodes the channels (equal length) as a 32-bit float WAV, which decodes bit for bit. */
juce::MemoryBlock encodeFloatWav (const std::vector<Signal>& channels, double sampleRate);

/** x * h in double precision, cut to the length of x. */
std::vector<double> convolve (const Signal& x, const Signal& h);

/** 20 log10 (rms (actual - expected) / rms (expected)) over [begin, end). */
double relativeErrorDb (const float* actual, const std::vector<double>& expected, int begin, int end);

/** Reverberation time of the band lowHz ... highHz (fourth-order edges), from the Schroeder decay
    between -5 and -35 dB, in seconds. */
double measureT30 (const float* response, int length, double sampleRate, double lowHz, double highHz);

/** Expects (GoogleTest) the output of a hand-over at sample swap: before until swap, a linear
    crossfade to after over crossfadeLength samples, then after until length; each stretch within
    agreementDb of its reference. */
void expectHandover (const Signal& output, int length, const std::vector<double>& before, const std::vector<double>& after,
                     int swap, int crossfadeLength, double agreementDb);

/** Index of the first sample whose magnitude is not zero, or -1. */
int firstNonZero (const float* samples, int length);

/** Host block sizes that add up to total, none above maximumBlock: either each drawn at random from
    1 ... maximumBlock, or runs of one random size (8 to 64 blocks long) that then change. */
std::vector<int> hostBlockSizes (int total, int maximumBlock, bool changingRuns, std::uint64_t seed);

/** Feeds a renderer (processBlock (inL, inR, outL, outR, n)) seeded stereo noise block by block
    and keeps everything it returns, so whole runs can be compared with references. */
template <typename Renderer>
struct RendererRun
{
    RendererRun (Renderer& rendererToRun, int totalLength, std::uint64_t seed)
        : renderer (rendererToRun),
          inputLeft (makeNoise (totalLength, seed)),
          inputRight (makeNoise (totalLength, seed + 1)),
          outputLeft ((size_t) totalLength, 0.0f),
          outputRight ((size_t) totalLength, 0.0f)
    {
    }

    void process (int numSamples)
    {
        renderer.processBlock (inputLeft.data() + position, inputRight.data() + position,
                               outputLeft.data() + position, outputRight.data() + position, numSamples);
        position += numSamples;
    }

    void processBlocks (int count, int blockSize)
    {
        for (int i = 0; i < count; ++i)
            process (blockSize);
    }

    /** The mono sum the signature renderer convolves. */
    Signal monoInput() const
    {
        Signal mono (inputLeft.size());

        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = (inputLeft[i] + inputRight[i]) * 0.5f;

        return mono;
    }

    Renderer& renderer;
    Signal inputLeft, inputRight, outputLeft, outputRight;
    int position = 0;
};

/** Two renderers of one kind prepared alike and played the same stretch of blocks of mixed sizes
    (1 to blockSize), their motion moved to movingDepth and back every 25 blocks (long enough for
    ramps to end and rings to wrap): the resting one's motion goes back to 0, the running one's to a
    depth too small to hear, so that it never takes the path for motion at rest. */
template <typename Renderer, typename Parameters>
struct RestingAndRunningMotion
{
    static constexpr float barelyMoving = 1.0e-6f;

    template <typename Fixture>
    RestingAndRunningMotion (Fixture& fixture, float movingDepth, int blocks, int blockSize, std::uint64_t seed)
        : restingRun (resting, blocks * blockSize, seed),
          runningRun (running, blocks * blockSize, seed)
    {
        Parameters startRunning;
        startRunning.motion = barelyMoving;
        prepared = fixture.prepare (resting) && fixture.prepare (running, startRunning);

        if (! prepared)
            return;

        constexpr int blocksPerTurn = 25;
        const int sizes[] = { blockSize, 37, 1, blockSize - 3, std::min (200, blockSize), 61 };

        for (int b = 0; b < blocks; ++b)
        {
            if (b > 0 && b % blocksPerTurn == 0)
            {
                const auto moving = (b / blocksPerTurn) % 2 == 1;
                Parameters macros;
                macros.motion = moving ? movingDepth : 0.0f;
                resting.setParameters (macros);
                macros.motion = moving ? movingDepth : barelyMoving;
                running.setParameters (macros);
            }

            restingRun.process (sizes[b % 6]);
            runningRun.process (sizes[b % 6]);
        }
    }

    Renderer resting, running;   // before the runs, which refer to them
    RendererRun<Renderer> restingRun, runningRun;
    bool prepared = false;
};

/** Calls step() and sleeps between calls until done() is true or the safety-net time runs out;
    returns done(). */
bool keepStepping (const std::function<void()>& step, const std::function<bool()>& done,
                   int sleepMilliseconds = 1, int safetyNetMilliseconds = hangLimitMilliseconds);

/** Waits (safety net only) until the renderer's editor thread has published the requested
    generation. */
bool waitForPublication (const FenzoLiveConvolution& renderer);

/** Input of a rest comparison, stretch by stretch. */
enum class Stretch
{
    sound,          /**< seeded noise */
    silence,        /**< exact silence, +0.0 */
    negativeZeros   /**< -0.0: silent to a convolution, but no exact silence to rest through */
};

/** A scripted step of a rest comparison, taken at the first block boundary at or after sample
    at: new macros (waiting, when they need a new response, until both renderers have published
    it, so both hand over at the same block) or, without macros, a reset. */
template <typename Parameters>
struct RestComparisonEvent
{
    int at = 0;
    std::optional<Parameters> macros;
};

/** What a rest comparison saw. */
struct RestComparison
{
    int restedBlocks = 0;            /**< blocks the resting renderer rested through */
    int computingRestedBlocks = 0;   /**< blocks the computing one rested through: none */
    int differingSamples = 0;        /**< output samples that differ in any bit, both channels */
    int firstDiffering = -1;
    bool published = true;           /**< every rebuild was published in time */
};

/** Plays two renderers of one kind, prepared alike, through the same input, host block sizes and
    events: one that rests in silence and one that computes its own stages through it
    (setRestsInSilence (false)), and compares their outputs bit for bit. Without rightInput the
    right input is null; without rightOutput the right output is null (mono). */
template <typename Renderer, typename Parameters>
RestComparison compareRestingWithComputing (Renderer& resting, Renderer& computing,
                                            const std::vector<std::pair<int, Stretch>>& stretches,
                                            bool rightInput, bool rightOutput, int maximumBlock, bool changingRuns,
                                            const std::vector<RestComparisonEvent<Parameters>>& events, std::uint64_t seed)
{
    int total = 0;

    for (const auto& stretch : stretches)
        total += stretch.first;

    auto left = makeNoise (total, seed), right = makeNoise (total, seed + 1);

    for (int at = 0; const auto& [length, kind] : stretches)
    {
        if (kind != Stretch::sound)
            for (auto* channel : { &left, &right })
                std::fill (channel->begin() + at, channel->begin() + at + length, kind == Stretch::silence ? 0.0f : -0.0f);

        at += length;
    }

    computing.setRestsInSilence (false);
    std::array<Signal, 4> outputs;

    for (auto& output : outputs)
        output.assign ((size_t) total, 1.0f);

    RestComparison result;
    size_t nextEvent = 0;
    int position = 0;

    for (const auto size : hostBlockSizes (total, maximumBlock, changingRuns, seed))
    {
        for (; nextEvent < events.size() && events[nextEvent].at <= position; ++nextEvent)
        {
            for (auto* renderer : { &resting, &computing })
            {
                if (events[nextEvent].macros.has_value())
                    renderer->setParameters (*events[nextEvent].macros);
                else
                    renderer->reset();
            }

            result.published = waitForPublication (resting) && waitForPublication (computing) && result.published;
        }

        for (auto [renderer, output] : { std::pair { &resting, 0 }, std::pair { &computing, 2 } })
            renderer->processBlock (left.data() + position, rightInput ? right.data() + position : nullptr,
                                    outputs[(size_t) output].data() + position,
                                    rightOutput ? outputs[(size_t) output + 1].data() + position : nullptr, size);

        result.restedBlocks += resting.isResting() ? 1 : 0;
        result.computingRestedBlocks += computing.isResting() ? 1 : 0;
        position += size;
    }

    for (size_t channel = 0; channel < (rightOutput ? 2u : 1u); ++channel)
        for (int i = 0; i < total; ++i)
            if (std::bit_cast<std::uint32_t> (outputs[channel][(size_t) i]) != std::bit_cast<std::uint32_t> (outputs[channel + 2][(size_t) i])
                && result.differingSamples++ == 0)
                result.firstDiffering = i;

    return result;
}

/** Sound, exact silences long enough to rest in (9,000 to 49,000, 91,001 to 131,001 and from
    134,001), a stretch of -0.0 and short sounds between. */
inline std::vector<std::pair<int, Stretch>> restComparisonStretches()
{
    return { { 9000, Stretch::sound }, { 40000, Stretch::silence }, { 7001, Stretch::sound }, { 30000, Stretch::negativeZeros },
             { 5000, Stretch::sound }, { 40000, Stretch::silence }, { 3000, Stretch::sound }, { 30000, Stretch::silence } };
}

/** One case of a renderer's rest comparison: its starting macros, events, host blocks and channels. */
template <typename Parameters>
struct RestComparisonCase
{
    const char* name;
    Parameters start;
    std::vector<RestComparisonEvent<Parameters>> events;
    int maximumBlock;
    bool changingRuns, rightInput, rightOutput;
};

/** For each case, two renderers made ready by prepare (renderer, starting macros, maximum block)
    through restComparisonStretches: expects (GoogleTest) the resting one to rest and to give,
    bit for bit, the output of the one computing through the silence. */
template <typename Renderer, typename Parameters, typename Prepare>
void expectRestingGivesTheComputedOutput (const std::vector<RestComparisonCase<Parameters>>& cases, Prepare&& prepare,
                                          std::uint64_t seed)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Renderer resting, computing;
        ASSERT_TRUE (prepare (resting, c.start, c.maximumBlock));
        ASSERT_TRUE (prepare (computing, c.start, c.maximumBlock));

        const auto seen = compareRestingWithComputing (resting, computing, restComparisonStretches(), c.rightInput,
                                                       c.rightOutput, c.maximumBlock, c.changingRuns, c.events, seed);
        EXPECT_TRUE (seen.published);
        EXPECT_GT (seen.restedBlocks, 0);
        EXPECT_EQ (seen.computingRestedBlocks, 0);
        EXPECT_EQ (seen.differingSamples, 0) << "first at sample " << seen.firstDiffering;
    }
}

/** Runs audio-thread work under an armed real-time guard and adds what it saw to the totals. */
template <typename AudioWork>
void runGuarded (RealtimeGuard::Counts& totals, AudioWork&& audioWork)
{
    RealtimeGuard guard;
    audioWork();
    guard.disarm();
    const auto counts = guard.counts();
    totals.allocations += counts.allocations;
    totals.frees += counts.frees;
    totals.locks += counts.locks;
    totals.waits += counts.waits;
    totals.sleeps += counts.sleeps;
}

/** Page faults the calling thread has taken so far, minor and major: a page the audio thread
    touches for the first time stops it while the system maps the page. */
std::uint64_t pageFaultsOfThisThread();

/** A sanitizer maps shadow memory for what a thread touches: its builds take page faults that are
    not the code's own. */
#if defined (__SANITIZE_THREAD__) || defined (__SANITIZE_ADDRESS__)
constexpr bool sanitizerTakesPageFaults = true;
#else
constexpr bool sanitizerTakesPageFaults = false;
#endif

/** "allocations 0, frees 0, ..." for failure messages. */
std::string describeCounts (const RealtimeGuard::Counts& counts);

} // namespace rfenzo::test
