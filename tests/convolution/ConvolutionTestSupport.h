#pragma once

#include "convolution/FenzoLiveConvolution.h"
#include "tests/support/RealtimeGuard.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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
                   int sleepMilliseconds = 1, int safetyNetMilliseconds = 60000);

/** Waits (safety net only) until the renderer's editor thread has published the requested
    generation. */
bool waitForPublication (const FenzoLiveConvolution& renderer);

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
