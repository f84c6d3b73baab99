// The processor's cost per block at 48 kHz, timed around processBlock alone. Each case reports the
// mean block (the benchmark's time) and the worst block seen ("worst_us").

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <random>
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

/** Runs blocks through a prepared processor; every `changeEveryBlocks` blocks (0: never) the next
    space of `spaces` is requested, outside the timed span, as the editor would. */
void runBlocks (benchmark::State& state, std::vector<FenzoPluginSpace> spaces, int changeEveryBlocks, bool preserveTails)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto blockSize = static_cast<int> (state.range (0));
    RFenzoAudioProcessor processor;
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

void algorithmicSpace (benchmark::State& state)   { runBlocks (state, { 0 }, 0, false); }
void capturedSpace (benchmark::State& state)      { runBlocks (state, { 5 }, 0, false); }

// About every 0.6 s a change between the cathedral, the plate and the chamber.
void kindChangesCrossfaded (benchmark::State& state)
{
    runBlocks (state, { 0, 5, 3, 4 }, static_cast<int> (0.6 * rate / (double) state.range (0)), false);
}

void kindChangesWithTails (benchmark::State& state)
{
    runBlocks (state, { 0, 5, 3, 4 }, static_cast<int> (0.6 * rate / (double) state.range (0)), true);
}
} // namespace

BENCHMARK (algorithmicSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (capturedSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (kindChangesCrossfaded)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
BENCHMARK (kindChangesWithTails)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
