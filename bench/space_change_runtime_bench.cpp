// What a change of space costs the audio thread: blocks of the captured-space manager (embedded
// responses) and of the installed-space runtime (fixture packs) while they crossfade or ring out
// a natural tail, at 48 kHz. Each iteration is one block; the counters give the mean and the worst
// block as a share of its real-time deadline.
//
//   space_change_runtime_bench --benchmark_counters_tabular=true

#include "convolution/FenzoCapturedSpaceManager.h"
#include "convolution/FenzoInstalledSpaceRuntime.h"
#include "library/FenzoInstalledSpaceCatalog.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>

namespace
{
using namespace rfenzo;

constexpr double hostRate = 48000.0;

/** One second of seeded stereo noise, read in a loop. */
struct Input
{
    Input()
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        for (auto& channel : channels)
        {
            channel.resize ((size_t) hostRate);

            for (auto& s : channel)
                s = uniform (random);
        }
    }

    const float* at (int channel, std::int64_t position, int blockSize) const
    {
        return channels[(size_t) channel].data() + position % ((std::int64_t) hostRate - blockSize);
    }

    std::array<std::vector<float>, 2> channels;
};

/** Times each block by hand and reports the mean and the worst against the block's deadline. */
struct BlockClock
{
    explicit BlockClock (int blockSizeIn) : blockSize (blockSizeIn) {}

    template <typename Block>
    void time (benchmark::State& state, Block&& block)
    {
        const auto start = std::chrono::steady_clock::now();
        block();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
    }

    void report (benchmark::State& state) const
    {
        const auto deadline = blockSize / hostRate;
        state.counters["mean %"] = blocks > 0 ? 100.0 * total / (double) blocks / deadline : 0.0;
        state.counters["worst %"] = 100.0 * worst / deadline;
    }

    int blockSize;
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
};

//==============================================================================
// Captured spaces: every change lasts its 500 ms crossfade (or its tail), then the next begins.
void capturedChange (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto natural = state.range (1) != 0;
    const Input input;

    FenzoCapturedSpaceManager manager;

    if (! manager.prepare (hostRate, blockSize, 4, {}))
    {
        state.SkipWithError ("the captured spaces did not prepare");
        return;
    }

    manager.setNaturalTransition (natural);
    juce::AudioBuffer<float> out (2, blockSize);
    BlockClock clock (blockSize);
    std::int64_t position = 0;
    std::int32_t space = 4;

    for (auto _ : state)
    {
        if (! manager.isTransitioning())
        {
            space = space == 4 ? 5 : 4;
            manager.selectPluginSpace (space, true);
        }

        clock.time (state, [&]
        {
            manager.processBlock (input.at (0, position, blockSize), input.at (1, position, blockSize),
                                  out.getWritePointer (0), out.getWritePointer (1), blockSize);
        });

        position += blockSize;
    }

    clock.report (state);
}

//==============================================================================
/** Two installed true-stereo fixture packs of two seconds each, scanned into one snapshot. */
struct InstalledPacks
{
    InstalledPacks()
    {
        for (const auto* id : { "bench.a", "bench.b" })
        {
            test::PackSpec spec;
            spec.spaceId = id;
            spec.topology = FenzoSpacePackTopology::trueStereo;
            spec.media = test::FixtureIrMedia::flac24;
            spec.framesPerRoute = 96000;
            test::writePackDirectory (spec, folder.getChildFile ("content/Spaces").getChildFile (id).getChildFile ("1"));
        }

        FenzoInstalledSpaceCatalog catalog (folder.getChildFile ("content"), makeCompiledTrustedContentKeys(), "1.1.5",
                                            FenzoSpacePackLimits(), {});
        snapshot = catalog.refresh();
    }

    test::FixtureDirectory folder;
    FenzoInstalledSpaceRuntime::SnapshotPointer snapshot;
};

// Installed spaces: between changes the next pack is requested and built off the clock; only the
// audio thread's blocks (adoption, crossfade or tail, steady state) are timed.
void installedChange (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto natural = state.range (1) != 0;
    const Input input;
    const InstalledPacks packs;

    FenzoInstalledSpaceRuntime runtime;

    if (packs.snapshot->manifests.size() != 2 || ! runtime.prepare (hostRate, blockSize, packs.snapshot, 0))
    {
        state.SkipWithError ("the installed packs did not prepare");
        return;
    }

    runtime.setNaturalTransition (natural);
    juce::AudioBuffer<float> out (2, blockSize);
    BlockClock clock (blockSize);
    std::int64_t position = 0;
    auto index = 0;

    for (auto _ : state)
    {
        if (! runtime.isTransitioning() && runtime.getActiveCatalogIndex() == index)
        {
            state.PauseTiming();
            index = 1 - index;
            runtime.requestCatalogIndex (index);

            while (! runtime.isLatestRequestBuilt())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            state.ResumeTiming();
        }

        clock.time (state, [&]
        {
            runtime.processBlock (input.at (0, position, blockSize), input.at (1, position, blockSize),
                                  out.getWritePointer (0), out.getWritePointer (1), blockSize);
        });

        position += blockSize;
    }

    clock.report (state);
}

void changeArguments (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "block", "natural" });

    for (const auto blockSize : { 64, 512 })
        for (const auto natural : { 0, 1 })
            benchmark->Args ({ blockSize, natural });

    benchmark->UseManualTime()->Iterations (4000)->Unit (benchmark::kMicrosecond);
}

BENCHMARK (capturedChange)->Apply (changeArguments);
BENCHMARK (installedChange)->Apply (changeArguments);

} // namespace
