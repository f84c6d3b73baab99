// The partitioned convolution alone, every partition computed on the calling thread (no worker):
// two inputs into two outputs through four 6 s responses at 48 kHz, host blocks of 64 to 512
// samples. core_% is the CPU time of one second of audio in % of one core, the whole work of the
// head and every level, so a change to the layout or the spectral sums shows without a second
// thread's scheduling in the figure.
//
// oneCoreWorstBlock: the audio thread and the worker on one core, the audio thread at SCHED_FIFO 30
// and the worker following it one step below, as on a one-core machine or beside a host that pins
// its audio thread: blocks back to back once the largest level's first job has its input, a pause
// that lets the worker into its jobs (300 or 1500 us), blocks back to back past that job's deadline,
// then with the same pause between blocks. worst_block_ms is the longest block in wall time over
// both pauses (a block that waits for a worker it keeps from running: 100 ms and more),
// computing_worst_ms the longest when the audio thread computes every job itself (a worker that
// never runs), late the level blocks found not ready.
//
//   partitioned_convolution_bench --benchmark_counters_tabular=true

#include "convolution/FenzoConvolutionWorker.h"
#include "convolution/FenzoPartitionedConvolution.h"
#include "tests/convolution/ThreadScheduling.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using namespace rfenzo;

constexpr double rate = 48000.0;
constexpr int responseLength = (int) (6.0 * rate);

std::vector<float> noise (int length, unsigned seed, double decaySeconds)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> samples ((size_t) length);

    for (int i = 0; i < length; ++i)
        samples[(size_t) i] = gaussian (random) * (decaySeconds > 0.0 ? (float) std::pow (0.001, i / rate / decaySeconds) : 1.0f);

    return samples;
}

void partitionedConvolution (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    std::array<std::vector<float>, 4> responses;
    std::vector<FenzoConvolutionRoute> routes;

    for (int r = 0; r < 4; ++r)
    {
        responses[(size_t) r] = noise (responseLength, 40u + (unsigned) r, 2.0);
        routes.push_back ({ r / 2, r % 2, responses[(size_t) r].data(), responseLength });
    }

    auto convolution = FenzoPartitionedConvolution::make (2, 2, routes, blockSize, rate, nullptr);

    if (convolution == nullptr)
    {
        state.SkipWithError ("make failed");
        return;
    }

    const auto inputLength = (int) rate;
    const std::array<std::vector<float>, 2> input { noise (inputLength, 7u, 0.0), noise (inputLength, 8u, 0.0) };
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    float* outputs[] = { left.data(), right.data() };
    int position = 0;

    const auto second = [&]
    {
        for (int done = 0; done < inputLength; done += blockSize, position = (position + blockSize) % (inputLength - blockSize))
        {
            const float* inputs[] = { input[0].data() + position, input[1].data() + position };
            convolution->process (inputs, outputs, blockSize);
        }

        benchmark::DoNotOptimize (left.data());
    };

    // Past the response's length, so every level has its full work.
    for (int s = 0; s < 7; ++s)
        second();

    int seconds = 0;

    for (auto _ : state)
    {
        second();
        ++seconds;
    }

    state.counters["core_%"] = benchmark::Counter ((double) seconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The longest block in wall time (ms) of the one-core schedule, or, without workerRuns, of every
    block back to back beside a worker that never runs. */
double worstBlockOnOneCore (const std::vector<FenzoConvolutionRoute>& routes, const std::array<std::vector<float>, 2>& input,
                            int pauseMicroseconds, bool workerRuns, std::uint64_t& late)
{
    constexpr int blockSize = 512;
    FenzoConvolutionWorker worker;
    worker.setRealTime (true);

    if (workerRuns && ! worker.start())   // started here, it shares this thread's one core
        return -1.0;

    auto convolution = FenzoPartitionedConvolution::make (2, 2, routes, blockSize, rate, &worker);

    if (convolution == nullptr)
        return -1.0;

    convolution->attachToWorker();
    convolution->mapAllPages();
    const auto largest = convolution->getLayout().levels.back().size;
    const auto total = std::min (4 * largest, (int) input[0].size());
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    float* outputs[] = { left.data(), right.data() };
    const auto pause = std::chrono::microseconds (pauseMicroseconds);
    double worst = 0.0;
    int position = 0;

    const auto processBlock = [&]
    {
        worker.followAudioThread();
        const float* inputs[] = { input[0].data() + position, input[1].data() + position };
        const auto started = std::chrono::steady_clock::now();
        convolution->process (inputs, outputs, blockSize);
        worst = std::max (worst, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count());
        position += blockSize;
    };

    while (position + blockSize <= total && position < largest + blockSize)
        processBlock();

    if (workerRuns)
        std::this_thread::sleep_for (pause);

    while (position + blockSize <= total && position < 2 * largest + blockSize)
        processBlock();

    while (position + blockSize <= total)
    {
        processBlock();

        if (workerRuns)
            std::this_thread::sleep_for (pause);
    }

    late = worker.getLatePartitionCount();
    return worst;
}

void oneCoreWorstBlock (benchmark::State& state)
{
    std::array<std::vector<float>, 4> responses;
    std::vector<FenzoConvolutionRoute> routes;

    for (int r = 0; r < 4; ++r)
    {
        responses[(size_t) r] = noise (responseLength, 40u + (unsigned) r, 2.0);
        routes.push_back ({ r / 2, r % 2, responses[(size_t) r].data(), responseLength });
    }

    const std::array<std::vector<float>, 2> input { noise (4 * 65536, 7u, 0.0), noise (4 * 65536, 8u, 0.0) };

    for (auto _ : state)
    {
        double worst = 0.0, computingWorst = 0.0;
        std::uint64_t late = 0;

        // The audio thread's priority on the last processor this process may use.
        const auto cpu = test::lastAllowedCpu();
        const auto realTime = cpu >= 0 && test::runOnThreadAtPriority (30, [&]
        {
            std::uint64_t ignored = 0;
            computingWorst = worstBlockOnOneCore (routes, input, 0, false, ignored);

            for (const auto pauseMicroseconds : { 300, 1500 })
            {
                std::uint64_t lateHere = 0;
                worst = std::max (worst, worstBlockOnOneCore (routes, input, pauseMicroseconds, true, lateHere));
                late += lateHere;
            }
        }, cpu);

        if (! realTime)
        {
            state.SkipWithError ("this process may not run a thread at SCHED_FIFO 30 on one processor");
            return;
        }

        state.counters["worst_block_ms"] = worst;
        state.counters["computing_worst_ms"] = computingWorst;
        state.counters["late"] = (double) late;
    }
}

} // namespace

BENCHMARK (oneCoreWorstBlock)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (partitionedConvolution)->Arg (64)->Arg (128)->Arg (256)->Arg (512)->Unit (benchmark::kMillisecond)->MinTime (2.0);
