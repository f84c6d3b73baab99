#include "engine/FenzoResponseEngine.h"
#include "engine/ScopedFlushToZero.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace rfenzo;

namespace
{
constexpr std::size_t blockSize = 512;

enum class Scenario
{
    steady,        // defaults, nothing moving
    motion,        // motion at 1: the late field renders sample by sample
    automation,    // scale, decay and tone change every block
    silentTail     // silence after ten seconds of noise
};

std::vector<float> noise (std::size_t length, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    std::vector<float> samples (length);

    for (auto& x : samples)
        x = distribution (generator);

    return samples;
}

/** Renders blocks of 512 stereo samples of one built-in space; the counter "rtf" is the CPU time
    spent per second of audio (0.1 means a tenth of real time). */
void renderSpace (benchmark::State& state, Scenario scenario, double sampleRate)
{
    const auto space = static_cast<FenzoResponseSpace> (state.range (0));
    const auto& profile = getResponseProfile (space);
    ScopedFlushToZero flushToZero;

    FenzoResponseEngine engine;

    if (! engine.prepare (sampleRate, blockSize) || ! engine.configure (profile))
    {
        state.SkipWithError ("the engine refused the space");
        return;
    }

    if (scenario == Scenario::motion)
        engine.setMotion (1.0f);

    const auto inputLeft = noise (blockSize, 1);
    const auto inputRight = noise (blockSize, 2);
    std::vector<float> left (blockSize), right (blockSize);

    // Fill every line so the measurement starts in steady state.
    const auto warmUpBlocks = static_cast<std::size_t> ((scenario == Scenario::silentTail ? 10.0 : 2.0) * sampleRate) / blockSize;

    for (std::size_t b = 0; b < warmUpBlocks; ++b)
    {
        left = inputLeft;
        right = inputRight;
        engine.processBlock (left.data(), right.data(), blockSize);
    }

    std::size_t block = 0;

    for (auto _ : state)
    {
        if (scenario == Scenario::silentTail)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
        }
        else
        {
            left = inputLeft;
            right = inputRight;
        }

        if (scenario == Scenario::automation)
        {
            const auto phase = static_cast<float> (block % 200) / 200.0f;
            const auto sweep = 0.5f + 0.5f * std::sin (6.2831853f * phase);
            engine.setScale (sweep);
            engine.setDecay (1.0f - sweep);
            engine.setTone (sweep);
        }

        engine.processBlock (left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        ++block;
    }

    state.counters["rtf"] = benchmark::Counter (static_cast<double> (blockSize) / sampleRate,
                                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void spaces (benchmark::internal::Benchmark* b)
{
    b->ArgName ("space");

    for (int space = 0; space < 4; ++space)
        b->Arg (space);
}
} // namespace

BENCHMARK_CAPTURE (renderSpace, steady48k, Scenario::steady, 48000.0)->Apply (spaces);
BENCHMARK_CAPTURE (renderSpace, motion48k, Scenario::motion, 48000.0)->Apply (spaces);
BENCHMARK_CAPTURE (renderSpace, automation48k, Scenario::automation, 48000.0)->Apply (spaces);
BENCHMARK_CAPTURE (renderSpace, steady192k, Scenario::steady, 192000.0)->Apply (spaces);
BENCHMARK_CAPTURE (renderSpace, silentTail48k, Scenario::silentTail, 48000.0)->Apply (spaces);
