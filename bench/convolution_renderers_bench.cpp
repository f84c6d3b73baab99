// The convolution renderers with the embedded responses at 48 kHz, beside raw juce::dsp::Convolution and
// zita-convolver with the same responses, in one run. For each: mean CPU per second of audio (process
// CPU time, so every helper thread counts) and the worst block's wall time against its deadline.
//
//   convolution_renderers_bench --benchmark_counters_tabular=true

#include "convolution/FenzoCapturedSpaceAssets.h"
#include "convolution/FenzoSignatureConvolution.h"
#include "convolution/FenzoTrueStereoConvolution.h"

#include <RFenzoUiPrototypeArtData.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#if RFENZO_HAVE_ZITA_CONVOLVER
 #include <zita-convolver.h>
#endif

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <time.h>

namespace
{
using namespace rfenzo;

constexpr double hostRate = 48000.0;
constexpr double warmUpSeconds = 1.0;
constexpr double measuredSeconds = 10.0;

enum class Renderer { signature, trueStereo };

double processCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
}

struct Cost
{
    double cpuSeconds = 0.0;
    double worstBlockSeconds = 0.0;

    double meanPercent() const                  { return 100.0 * cpuSeconds / measuredSeconds; }
    double worstPercent (int blockSize) const   { return 100.0 * worstBlockSeconds * hostRate / blockSize; }
};

/** One second of seeded stereo noise, read in a loop. */
struct Input
{
    Input()
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        for (int c = 0; c < 2; ++c)
        {
            channels[(size_t) c].resize ((size_t) hostRate);

            for (auto& s : channels[(size_t) c])
                s = uniform (random);
        }
    }

    const float* at (int channel, int position) const
    {
        return channels[(size_t) channel].data() + position % (int) hostRate;
    }

    std::array<std::vector<float>, 2> channels;
};

/** Runs the warm-up, then measured seconds of blocks; onBlock (blockIndex) may change macros.
    With pacing each block waits for its place in real time, as a host would. */
Cost measure (int blockSize, const std::function<void (const float*, const float*, int)>& processBlock,
              const std::function<void (int)>& onBlock = {}, bool pacing = false)
{
    static const Input input;
    const auto blockCount = [blockSize] (double seconds) { return (int) (seconds * hostRate / blockSize); };
    int position = 0;

    auto wallStart = std::chrono::steady_clock::now();
    const auto waitForTurn = [&] (int b)
    {
        if (pacing)
            std::this_thread::sleep_until (wallStart + std::chrono::duration<double> (b * blockSize / hostRate));
    };

    for (int b = 0; b < blockCount (warmUpSeconds); ++b, position += blockSize)
    {
        waitForTurn (b);
        processBlock (input.at (0, position), input.at (1, position), blockSize);
    }

    Cost cost;
    const auto cpuStart = processCpuSeconds();
    wallStart = std::chrono::steady_clock::now();

    for (int b = 0; b < blockCount (measuredSeconds); ++b, position += blockSize)
    {
        if (onBlock)
            onBlock (b);

        waitForTurn (b);

        const auto started = std::chrono::steady_clock::now();
        processBlock (input.at (0, position), input.at (1, position), blockSize);
        cost.worstBlockSeconds = std::max (cost.worstBlockSeconds,
                                           std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }

    cost.cpuSeconds = processCpuSeconds() - cpuStart;
    return cost;
}

const unsigned char* embedded (const char* name, size_t& size)
{
    int bytes = 0;
    const auto* data = RFenzoUiPrototypeArtData::getNamedResource (name, bytes);
    size = (size_t) bytes;
    return reinterpret_cast<const unsigned char*> (data);
}

/** The responses as the comparisons load them: the building's two channels, or the plate's four routes. */
std::vector<std::pair<juce::AudioBuffer<float>, double>> decodedResponses (Renderer renderer)
{
    std::vector<std::pair<juce::AudioBuffer<float>, double>> responses;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<FenzoCapturedSpaceAsset> assets { abandonedBuildingResponseAsset };

    if (renderer == Renderer::trueStereo)
        assets.assign (plateRouteAssets.begin(), plateRouteAssets.end());

    for (const auto& asset : assets)
    {
        size_t size = 0;
        const auto* data = embedded (asset.resourceName, size);
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (data, size, false)));
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        responses.emplace_back (std::move (buffer), reader->sampleRate);
    }

    return responses;
}

//==============================================================================
/** Our renderer with its embedded response; sweep moves the decay macro every half second. */
Cost measureRenderer (Renderer kind, int blockSize, bool sweep)
{
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);

    if (kind == Renderer::signature)
    {
        size_t size = 0;
        const auto* wav = embedded (abandonedBuildingResponseAsset.resourceName, size);
        FenzoSignatureConvolution renderer;
        renderer.prepare (hostRate, blockSize, wav, size, {});
        FenzoSignatureParameters macros;

        return measure (blockSize, [&] (const float* l, const float* r, int n) { renderer.processBlock (l, r, left.data(), right.data(), n); },
                        [&] (int b)
                        {
                            if (sweep && b % (int) (0.5 * hostRate / blockSize) == 0)
                            {
                                macros.decay = macros.decay > 0.5f ? 0.3f : 0.7f;
                                renderer.setParameters (macros);
                            }
                        }, sweep);
    }

    FenzoTrueStereoEncodedIrSet plate;

    for (size_t r = 0; r < 4; ++r)
        plate[r].data = embedded (plateRouteAssets[r].resourceName, plate[r].size);

    FenzoTrueStereoConvolution renderer;
    renderer.prepare (hostRate, blockSize, plate, {});
    FenzoTrueStereoParameters macros;

    return measure (blockSize, [&] (const float* l, const float* r, int n) { renderer.processBlock (l, r, left.data(), right.data(), n); },
                    [&] (int b)
                    {
                        if (sweep && b % (int) (0.5 * hostRate / blockSize) == 0)
                        {
                            macros.decay = macros.decay > 0.5f ? 0.3f : 0.7f;
                            renderer.setParameters (macros);
                        }
                    }, sweep);
}

/** The same responses through plain juce::dsp::Convolution objects (non-uniform, 2048-sample head). */
Cost measureRawConvolution (Renderer kind, int blockSize)
{
    const auto responses = decodedResponses (kind);
    const juce::dsp::ProcessSpec spec { hostRate, (juce::uint32) blockSize, kind == Renderer::signature ? 2u : 1u };
    std::vector<std::unique_ptr<juce::dsp::Convolution>> convolutions;

    for (const auto& [response, rate] : responses)
    {
        auto& convolution = convolutions.emplace_back (std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 2048 }));
        auto copy = response;
        convolution->loadImpulseResponse (std::move (copy), rate, juce::dsp::Convolution::Stereo::yes,
                                          juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution->prepare (spec);
    }

    juce::AudioBuffer<float> work (4, blockSize);

    return measure (blockSize, [&] (const float* l, const float* r, int n)
    {
        if (kind == Renderer::signature)
        {
            for (int c = 0; c < 2; ++c)
            {
                work.copyFrom (c, 0, l, n);
                work.addFrom (c, 0, r, n);
                work.applyGain (c, 0, n, 0.5f);
            }

            auto block = juce::dsp::AudioBlock<float> (work).getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t) n);
            convolutions[0]->process (juce::dsp::ProcessContextReplacing<float> (block));
            return;
        }

        for (size_t route = 0; route < 4; ++route)
        {
            work.copyFrom ((int) route, 0, route < 2 ? l : r, n);
            auto block = juce::dsp::AudioBlock<float> (work).getSingleChannelBlock (route).getSubBlock (0, (size_t) n);
            convolutions[route]->process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    });
}

#if RFENZO_HAVE_ZITA_CONVOLVER
/** The same responses through zita-convolver. Its longer partitions run on its own threads and must
    finish in real time, so this one is paced like a host; lateBlocks counts cycles it missed. */
Cost measureZita (Renderer kind, int blockSize, int& lateBlocks)
{
    // zita runs at the host rate only: take every other sample of the 96 kHz building (the same
    // length as the framework's resampled copy); the plate is already at 48 kHz.
    auto responses = decodedResponses (kind);
    std::vector<std::vector<float>> kernels;

    for (const auto& [response, rate] : responses)
    {
        const auto step = (int) std::lround (rate / hostRate);

        for (int c = 0; c < response.getNumChannels(); ++c)
        {
            auto& kernel = kernels.emplace_back();

            for (int i = 0; i < response.getNumSamples(); i += step)
                kernel.push_back (response.getSample (c, i) * (float) step);
        }
    }

    const auto inputs = kind == Renderer::signature ? 1u : 2u;
    const auto longest = (unsigned int) kernels.front().size();
    Convproc convolver;
    convolver.configure (inputs, 2, longest, (unsigned int) blockSize, (unsigned int) std::max (64, blockSize), Convproc::MAXPART, 0.0f);

    // Building: in 0 -> out 0 and 1. Plate: LL, LR, RL, RR.
    for (size_t k = 0; k < kernels.size(); ++k)
    {
        const auto input = kind == Renderer::signature ? 0u : (unsigned int) (k / 2);
        convolver.impdata_create (input, (unsigned int) (k % 2), 1, kernels[k].data(), 0, (int) kernels[k].size());
    }

    convolver.start_process (0, SCHED_OTHER);

    const auto cost = measure (blockSize, [&] (const float* l, const float* r, int n)
    {
        if (kind == Renderer::signature)
        {
            auto* in = convolver.inpdata (0);

            for (int i = 0; i < n; ++i)
                in[i] = 0.5f * (l[i] + r[i]);
        }
        else
        {
            std::copy (l, l + n, convolver.inpdata (0));
            std::copy (r, r + n, convolver.inpdata (1));
        }

        if ((convolver.process (false) & Convproc::FL_LATE) != 0)
            ++lateBlocks;

        benchmark::DoNotOptimize (convolver.outdata (0)[0]);
    }, {}, true);

    // Its threads only notice the stop on later cycles: keep the cycles coming until they have.
    convolver.stop_process();

    while (! convolver.check_stop())
    {
        convolver.process (false);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    convolver.cleanup();
    return cost;
}
#endif

//==============================================================================
void report (benchmark::State& state, const char* name, const Cost& cost, int blockSize)
{
    state.counters[std::string (name) + "_cpu_%"] = cost.meanPercent();
    state.counters[std::string (name) + "_worst_%"] = cost.worstPercent (blockSize);
}

void convolutionRenderer (benchmark::State& state, Renderer kind)
{
    const auto blockSize = (int) state.range (0);

    for (auto _ : state)
    {
        const auto ours = measureRenderer (kind, blockSize, false);
        const auto raw = measureRawConvolution (kind, blockSize);
        state.SetIterationTime (ours.cpuSeconds);
        report (state, "renderer", ours, blockSize);
        report (state, "juce", raw, blockSize);
        state.counters["vs_juce"] = ours.cpuSeconds / raw.cpuSeconds;

       #if RFENZO_HAVE_ZITA_CONVOLVER
        int lateBlocks = 0;
        const auto zita = measureZita (kind, blockSize, lateBlocks);
        report (state, "zita", zita, blockSize);
        state.counters["zita_late_blocks"] = lateBlocks;
        state.counters["vs_zita"] = ours.cpuSeconds / zita.cpuSeconds;
       #endif
    }
}

/** In real time, with a response-changing macro move every half second: hand-overs, catch-up and
    crossfades land on the audio thread. */
void convolutionRendererUnderAutomation (benchmark::State& state, Renderer kind)
{
    const auto blockSize = (int) state.range (0);

    for (auto _ : state)
    {
        const auto ours = measureRenderer (kind, blockSize, true);
        state.SetIterationTime (ours.cpuSeconds);
        report (state, "renderer", ours, blockSize);
    }
}

} // namespace

BENCHMARK_CAPTURE (convolutionRenderer, signature, Renderer::signature)
    ->Arg (64)->Arg (256)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (convolutionRenderer, trueStereo, Renderer::trueStereo)
    ->Arg (64)->Arg (256)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (convolutionRendererUnderAutomation, signature, Renderer::signature)
    ->Arg (64)->Arg (256)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (convolutionRendererUnderAutomation, trueStereo, Renderer::trueStereo)
    ->Arg (64)->Arg (256)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
