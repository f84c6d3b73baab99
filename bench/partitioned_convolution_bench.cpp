// The partitioned convolution alone, every partition computed on the calling thread (no worker):
// two inputs into two outputs through four 6 s responses at 48 kHz, host blocks of 64 to 512
// samples. core_% is the CPU time of one second of audio in % of one core, the whole work of the
// head and every level, so a change to the layout or the spectral sums shows without a second
// thread's scheduling in the figure.
//
//   partitioned_convolution_bench --benchmark_counters_tabular=true

#include "convolution/FenzoPartitionedConvolution.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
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

} // namespace

BENCHMARK (partitionedConvolution)->Arg (64)->Arg (128)->Arg (256)->Arg (512)->Unit (benchmark::kMillisecond)->MinTime (2.0);
