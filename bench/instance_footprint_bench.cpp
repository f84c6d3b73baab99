// What one plug-in instance costs to hold and to start, at 48 kHz with 512-sample blocks: the time
// prepareToPlay takes and the peak resident memory the instance adds, once with the default space
// (an algorithmic one) selected and once with the captured building selected. Each case runs in a
// child process of its own, so the peak belongs to that instance alone; it renders two seconds of
// noise after preparing, so the peak includes what sounding takes.
//
//   instance_footprint_bench --benchmark_counters_tabular=true

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using rfenzo::RFenzoAudioProcessor;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct Footprint
{
    double prepareMilliseconds = -1.0;
    double peakMegabytes = -1.0;
};

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}

Footprint measureInstance (int space)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto before = peakResidentMegabytes();
    Footprint footprint;

    {
        RFenzoAudioProcessor processor;

        if (space >= 0)
            processor.requestSpace (space);

        const auto started = std::chrono::steady_clock::now();
        processor.prepareToPlay (rate, blockSize);
        footprint.prepareMilliseconds = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int block = 0; block < (int) (2.0 * rate / blockSize); ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, noise (random));

            processor.processBlock (buffer, midi);
        }

        footprint.peakMegabytes = peakResidentMegabytes() - before;
        processor.releaseResources();
    }

    return footprint;
}

/** Runs measureInstance in a child process and reads its result back through a pipe. */
Footprint measureInChild (int space)
{
    int ends[2] = { -1, -1 };

    if (pipe (ends) != 0)
        return {};

    const auto child = fork();

    if (child == 0)
    {
        close (ends[0]);
        const auto footprint = measureInstance (space);
        [[maybe_unused]] const auto written = write (ends[1], &footprint, sizeof (footprint));
        close (ends[1]);
        _exit (0);
    }

    close (ends[1]);
    Footprint footprint;

    if (child < 0 || read (ends[0], &footprint, sizeof (footprint)) != (ssize_t) sizeof (footprint))
        footprint = {};

    close (ends[0]);

    if (child > 0)
        waitpid (child, nullptr, 0);

    return footprint;
}

void instanceFootprint (benchmark::State& state, int space)
{
    for (auto _ : state)
    {
        const auto footprint = measureInChild (space);
        state.SetIterationTime (footprint.prepareMilliseconds / 1000.0);
        state.counters["prepare_ms"] = footprint.prepareMilliseconds;
        state.counters["peak_MB"] = footprint.peakMegabytes;
    }
}
} // namespace

// -1 keeps the default selection (an algorithmic space); 4 is the captured building.
BENCHMARK_CAPTURE (instanceFootprint, defaults, -1)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (instanceFootprint, building, 4)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
