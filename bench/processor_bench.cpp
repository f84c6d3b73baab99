// The processor's cost per block at 48 kHz, timed around processBlock alone. Each case reports the
// mean block (the benchmark's time) and the worst block seen ("worst_us"). The publish cases time
// the editor's snapshot publication that ends every block.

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

/** A prepared processor playing noise in blocks of one size; every `changeEveryBlocks` blocks
    (0: never) the next space of `spaces` is requested before the block, as the editor would. */
class BlockSession
{
public:
    BlockSession (int blockSizeIn, std::vector<FenzoPluginSpace> spacesIn, int changeEveryBlocksIn, bool preserveTails)
        : blockSize (blockSizeIn), spaces (std::move (spacesIn)), changeEveryBlocks (changeEveryBlocksIn),
          input (noiseBlock (blockSize)), buffer (2, blockSize)
    {
        installedPackHome();
        waitForInstalledPack (processor);
        processor.preserveTails = preserveTails;
        processor.requestSpace (spaces.front());
        processor.prepareToPlay (rate, blockSize);
    }

    /** Makes the due change and fills the buffer; untimed. */
    void prepareBlock()
    {
        if (changeEveryBlocks > 0 && ++blocks % changeEveryBlocks == 0)
            processor.requestSpace (spaces[nextSpace++ % spaces.size()]);

        buffer.makeCopyOf (input, true);
    }

    void processBlock()
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const int blockSize;
    RFenzoAudioProcessor processor;

private:
    const std::vector<FenzoPluginSpace> spaces;
    const int changeEveryBlocks;
    const juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::size_t nextSpace = 1;
    long long blocks = 0;
};

/** Times processBlock alone. */
void runBlocks (benchmark::State& state, std::vector<FenzoPluginSpace> spaces, int changeEveryBlocks, bool preserveTails)
{
    BlockSession session (static_cast<int> (state.range (0)), std::move (spaces), changeEveryBlocks, preserveTails);
    double worstSeconds = 0.0;

    for (auto _ : state)
    {
        session.prepareBlock();
        const auto start = std::chrono::steady_clock::now();
        session.processBlock();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        state.SetIterationTime (seconds);
        worstSeconds = std::max (worstSeconds, seconds);
    }

    state.counters["worst_us"] = worstSeconds * 1.0e6;
    state.counters["realtime_share"] = benchmark::Counter (static_cast<double> (state.iterations()) * session.blockSize / rate,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * session.blockSize);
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

/** An idle instance as a host keeps it: the default state (no space requested), fed silence in
    blocks of 512 once the response has died away (4 s untimed), timed by the thread's CPU time.
    "cpu_percent" is the share of one core it takes in real time. With cold caches every block
    first finds the caches and translation buffers holding other memory (an untimed sweep over
    8 MB, far dearer than the block: that case runs a fixed 3000 blocks), as a host's audio thread
    does that sleeps 10.7 ms between blocks while other work runs. */
void silentDefaultState (benchmark::State& state, bool coldCaches)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installedPackHome();
    constexpr int blockSize = 512;
    RFenzoAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<std::uint8_t> otherMemory (coldCaches ? 8u << 20 : 0u);
    const auto silentBlock = [&]
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (int block = 0; block < (int) (4.0 * rate / blockSize); ++block)
        silentBlock();

    double seconds = 0.0;
    std::uint8_t sweep = 0;

    for (auto _ : state)
    {
        if (coldCaches)
        {
            // Every cache line of it, written: the block finds its own lines and page translations gone.
            ++sweep;

            for (std::size_t i = 0; i < otherMemory.size(); i += 64)
                otherMemory[i] = static_cast<std::uint8_t> (otherMemory[i] + sweep);

            benchmark::ClobberMemory();
        }

        const auto blockSeconds = rfenzo::bench::threadCpuSecondsOf (silentBlock);
        seconds += blockSeconds;
        state.SetIterationTime (blockSeconds);
    }

    const auto audioSeconds = static_cast<double> (state.iterations() * blockSize) / rate;
    state.counters["cpu_percent"] = 100.0 * seconds / std::max (audioSeconds, 1.0e-12);
}

/** A captured or installed space resting in silence against the same space playing noise, by the
    CPU time of the whole process (the audio thread and the plug-in's threads) per second of
    audio: 5 s of noise give "steady_cpu_percent", then after 20 s of silence the next 10 s give
    "silent_cpu_percent" (the last 10 s of 30 s of silence); "silence_vs_steady" is their ratio and
    "rests" whether the processor itself rested at the end. Arguments: the plug-in space (4 building, 5 plate, 6 the installed pack), the block. */
void restingConvolutionSpace (benchmark::State& state)
{
    const auto space = static_cast<FenzoPluginSpace> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installedPackHome();
    RFenzoAudioProcessor processor;
    waitForInstalledPack (processor);
    processor.requestSpace (space);
    processor.prepareToPlay (rate, blockSize);

    const auto input = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto play = [&] (bool noisy, double seconds)
    {
        for (int block = 0; block < (int) (seconds * rate / blockSize); ++block)
        {
            if (noisy)
                buffer.makeCopyOf (input, true);
            else
                buffer.clear();

            processor.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    };

    // Each phase by the process's CPU time over the whole phase, so that work the plug-in's own
    // threads do between blocks counts as well.
    const auto cpuShareOf = [&] (bool noisy, double seconds)
    {
        const auto start = rfenzo::bench::processCpuSeconds();
        play (noisy, seconds);
        return (rfenzo::bench::processCpuSeconds() - start) / seconds;
    };

    play (true, 2.0);
    double steadyShare = 0.0, silentShare = 0.0;
    int restedIterations = 0;

    for (auto _ : state)
    {
        steadyShare += cpuShareOf (true, 5.0);
        play (false, 20.0);
        silentShare += cpuShareOf (false, 10.0);
        restedIterations += processor.didLastBlockRest() ? 1 : 0;
        state.SetIterationTime (1.0);
    }

    const auto iterations = static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["steady_cpu_percent"] = 100.0 * steadyShare / iterations;
    state.counters["silent_cpu_percent"] = 100.0 * silentShare / iterations;
    state.counters["silence_vs_steady"] = silentShare / std::max (steadyShare, 1.0e-12);
    state.counters["rests"] = restedIterations / iterations;
}

//==============================================================================
/** What publishing the editor's snapshot adds to a block: after every (untimed) block of 256
    samples, 64 publications are timed and the mean of one is the iteration's time. "block_us" is
    the mean block for comparison and "share_percent" one publication's share of it. Every
    `changeEveryBlocks` blocks (0: never) the next space of `spaces` is requested, so that the
    changing cases publish mid-change. */
void publishAfterBlocks (benchmark::State& state, std::vector<FenzoPluginSpace> spaces, int changeEveryBlocks, bool preserveTails)
{
    constexpr int publications = 64;
    BlockSession session (256, std::move (spaces), changeEveryBlocks, preserveTails);
    double blockSeconds = 0.0, publishSeconds = 0.0;

    for (auto _ : state)
    {
        session.prepareBlock();
        const auto blockStart = std::chrono::steady_clock::now();
        session.processBlock();
        const auto publishStart = std::chrono::steady_clock::now();

        for (int i = 0; i < publications; ++i)
            session.processor.publishUiSnapshot();

        const auto end = std::chrono::steady_clock::now();
        const auto published = std::chrono::duration<double> (end - publishStart).count() / publications;
        blockSeconds += std::chrono::duration<double> (publishStart - blockStart).count();
        publishSeconds += published;
        state.SetIterationTime (published);
    }

    const auto iterations = static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    state.counters["block_us"] = blockSeconds / iterations * 1.0e6;
    state.counters["share_percent"] = blockSeconds > 0.0 ? publishSeconds / blockSeconds * 100.0 : 0.0;
}

void publishInAlgorithmicSpace (benchmark::State& state)    { publishAfterBlocks (state, { 0 }, 0, false); }
void publishInCapturedSpace (benchmark::State& state)       { publishAfterBlocks (state, { 4 }, 0, false); }
void publishInPlate (benchmark::State& state)               { publishAfterBlocks (state, { 5 }, 0, false); }
void publishInInstalledSpace (benchmark::State& state)      { publishAfterBlocks (state, { 6 }, 0, false); }

// A change of kind about every 0.6 s, so that many publications fall inside a change.
void publishAcrossCrossfades (benchmark::State& state)      { publishAfterBlocks (state, { 0, 5, 6, 3, 4 }, 112, false); }
void publishAcrossNaturalChanges (benchmark::State& state)  { publishAfterBlocks (state, { 0, 5, 6, 3, 4 }, 112, true); }
} // namespace

// A publication takes far less than a block: a fixed number of blocks, not a minimum time.
BENCHMARK (publishInAlgorithmicSpace)->UseManualTime()->Iterations (3000);
BENCHMARK (publishInCapturedSpace)->UseManualTime()->Iterations (3000);
BENCHMARK (publishInPlate)->UseManualTime()->Iterations (3000);
BENCHMARK (publishInInstalledSpace)->UseManualTime()->Iterations (3000);
BENCHMARK (publishAcrossCrossfades)->UseManualTime()->Iterations (6000);
BENCHMARK (publishAcrossNaturalChanges)->UseManualTime()->Iterations (6000);
BENCHMARK (algorithmicSpaceAgainstHall)->UseManualTime()->Iterations (30)->Repetitions (7)->ReportAggregatesOnly (true);
BENCHMARK (algorithmicSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (capturedSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (installedSpace)->Arg (64)->Arg (256)->Arg (512)->UseManualTime();
BENCHMARK (kindChangesCrossfaded)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
BENCHMARK_CAPTURE (silentDefaultState, warm, false)->UseManualTime()->MinTime (2.0);
BENCHMARK_CAPTURE (silentDefaultState, coldCaches, true)->UseManualTime()->Iterations (3000);
BENCHMARK (restingConvolutionSpace)->ArgsProduct ({ { 4, 5, 6 }, { 128, 512 } })->UseManualTime()->Iterations (3);
BENCHMARK (kindChangesWithTails)->Arg (64)->Arg (256)->Arg (512)->UseManualTime()->MinTime (2.0);
