// The processor's cost per block at 48 kHz, timed around processBlock alone. Each case reports the
// mean block (the benchmark's time) and the worst block seen ("worst_us").

#include "bench/DragonflyReference.h"
#include "bench/ThreadCpuTime.h"
#include "processor/PluginProcessor.h"
#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/PackSpec.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{
using rfenzo::FenzoPluginSpace;
using rfenzo::RFenzoAudioProcessor;

constexpr double rate = 48000.0;

/** Seeded noise, one block per channel, copied in before every block so the input never drifts. */
juce::AudioBuffer<float> noiseBlock (int numSamples)
{
    juce::AudioBuffer<float> block (2, numSamples);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            block.setSample (channel, i, noise (random));

    return block;
}

/** A home whose content folder holds one installed pack of a one-second response, made before
    any processor so every instance lists it as plug-in space 6. */
struct InstalledPackHome
{
    rfenzo::test::FixtureDirectory directory;

    InstalledPackHome()
    {
        ::setenv ("HOME", directory.getDirectory().getFullPathName().toRawUTF8(), 1);
        rfenzo::test::PackSpec spec;
        spec.spaceId = "bench.hall";
        spec.framesPerRoute = 48000;
        rfenzo::test::writePackDirectory (spec, directory.getDirectory().getChildFile (".config/Quillory/R-Fenzo/Spaces/bench.hall/1"));
    }
};

const InstalledPackHome& installedPackHome()
{
    static const InstalledPackHome home;
    return home;
}

/** Waits (outside any timing) until the processor's catalog lists the installed pack. */
void waitForInstalledPack (RFenzoAudioProcessor& processor)
{
    for (int attempt = 0; attempt < 5000 && processor.pluginSpaceCount() < 7; ++attempt)
    {
        processor.pollInstalledSpaceCatalog();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Runs blocks through a prepared processor; every `changeEveryBlocks` blocks (0: never) the next
    space of `spaces` is requested, outside the timed span, as the editor would. */
void runBlocks (benchmark::State& state, std::vector<FenzoPluginSpace> spaces, int changeEveryBlocks, bool preserveTails)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installedPackHome();
    const auto blockSize = static_cast<int> (state.range (0));
    RFenzoAudioProcessor processor;
    waitForInstalledPack (processor);
    processor.preserveTails = preserveTails;
    processor.requestSpace (spaces.front());
    processor.prepareToPlay (rate, blockSize);

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double worstSeconds = 0.0;
    std::size_t nextSpace = 1;
    long long blocks = 0;

    for (auto _ : state)
    {
        if (changeEveryBlocks > 0 && ++blocks % changeEveryBlocks == 0)
            processor.requestSpace (spaces[nextSpace++ % spaces.size()]);

        buffer.makeCopyOf (input, true);
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        state.SetIterationTime (seconds);
        worstSeconds = std::max (worstSeconds, seconds);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["worst_us"] = worstSeconds * 1.0e6;
    state.counters["realtime_share"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** The whole processor in the cathedral beside Dragonfly Hall, alternating 0.1 s slices and timing
    each by the thread's CPU time: "rtf" and "hall_rtf" are CPU seconds per second of audio,
    "vs_hall" their ratio. */
void algorithmicSpaceAgainstHall (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installedPackHome();
    constexpr int blockSize = 512;
    RFenzoAudioProcessor processor;
    processor.requestSpace (0);
    processor.prepareToPlay (rate, blockSize);
    rfenzo::bench::DragonflyReference hall (rfenzo::bench::DragonflyReference::Model::hall, rate, blockSize);

    if (! hall.isReady())
    {
        state.SkipWithError (hall.getProblem().c_str());
        return;
    }

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto sliceBlocks = static_cast<int> (std::ceil (0.1 * rate / blockSize));
    double processorSeconds = 0.0, hallSeconds = 0.0;

    const auto processorSlice = [&]
    {
        for (int b = 0; b < sliceBlocks; ++b)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    };
    const auto hallSlice = [&]
    {
        for (int b = 0; b < sliceBlocks; ++b)
        {
            buffer.makeCopyOf (input, true);
            hall.process (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    };

    for (int warmUp = 0; warmUp < 20; ++warmUp)
    {
        processorSlice();
        hallSlice();
    }

    for (auto _ : state)
    {
        const auto seconds = rfenzo::bench::threadCpuSecondsOf (processorSlice);
        processorSeconds += seconds;
        state.SetIterationTime (seconds);
        hallSeconds += rfenzo::bench::threadCpuSecondsOf (hallSlice);
    }

    const auto audioSeconds = static_cast<double> (state.iterations() * sliceBlocks * blockSize) / rate;
    state.counters["rtf"] = processorSeconds / audioSeconds;
    state.counters["hall_rtf"] = hallSeconds / audioSeconds;
    state.counters["vs_hall"] = processorSeconds / std::max (hallSeconds, 1.0e-12);
}

void algorithmicSpace (benchmark::State& state)   { runBlocks (state, { 0 }, 0, false); }
void capturedSpace (benchmark::State& state)      { runBlocks (state, { 5 }, 0, false); }
void installedSpace (benchmark::State& state)     { runBlocks (state, { 6 }, 0, false); }

// About every 0.6 s a change of kind: cathedral, plate, installed pack, chamber, abandoned building.
void kindChangesCrossfaded (benchmark::State& state)
{
    runBlocks (state, { 0, 5, 6, 3, 4 }, static_cast<int> (0.6 * rate / (double) state.range (0)), false);
}

void kindChangesWithTails (benchmark::State& state)
{
    runBlocks (state, { 0, 5, 6, 3, 4 }, static_cast<int> (0.6 * rate / (double) state.range (0)), true);
}
} // namespace

BENCHMARK (algorithmicSpaceAgainstHall)->UseManualTime()->Iterations (30)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (algorithmicSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (capturedSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (installedSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (kindChangesCrossfaded)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
BENCHMARK (kindChangesWithTails)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
