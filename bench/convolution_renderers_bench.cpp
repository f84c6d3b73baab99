// The convolution renderers beside raw juce::dsp::Convolution and zita-convolver with the same
// responses, in one run, at 48 kHz and host blocks of 64, 128, 256 and 512 samples:
//   signature   the embedded building, mono sum into two channels of 8 s
//   trueStereo  a seeded true-stereo set of four 12 s routes
//   plate       the embedded true-stereo plate
// Every contender is paced like an audio device (each block waits for its place in real time, a
// late block moves the schedule on); after a warm-up ours and zita-convolver take turns of one
// second, so a machine whose speed drifts charges both alike. Reported per contender: CPU of all
// threads (process CPU time, which counts every worker)
// and of the audio thread alone (thread CPU time, pacing included), both in % of one core; the blocks'
// own thread CPU time (cpu_blocks, without the pacing's sleeps and wake-ups); the worst and the 99.9th
// percentile block in thread CPU time as % of the block's deadline; the worst block in wall time
// (on a busy machine mostly the scheduler); late partitions (ours, rendering in real-time mode: the
// audio thread found them not ready and completed them itself) or late cycles (zita); and the
// real-time priority each one's background threads took. The paced thread runs at SCHED_FIFO priority 70 where the process may, as a host's audio
// thread would (audio_priority reports it; RFENZO_BENCH_AUDIO_PRIORITY sets another, 0 normal
// scheduling); zita-convolver's threads then run in the same relation to it as our worker, its
// first at SCHED_FIFO one step below it (its later levels lower still), so that beside a CPU hog of
// normal priority the late counts compare the designs, not their scheduling.
// "swept" is our renderer again with the decay macro moved every half second. Every case reports
// the same counters, so the CSV output (one header for all rows) works too.
// convolutionResting: our renderer fed noise beside the same renderer fed silence for longer than
// its response (it rests: its convolution and every stage around it) and an empty block, in turns;
// silent_vs_steady_* are the ratios of their CPU (_work: the blocks' own, less what an empty block
// costs to measure, of each contender's median turn; _work_means: of all turns; _all_threads: with
// every other thread's CPU on both sides), silent_vs_steady_target the most a resting renderer may
// cost (5 %). It runs its paced thread at the same priority as the renderer cases.
//
//   convolution_renderers_bench --benchmark_counters_tabular=true

#include "bench/ThreadCpuTime.h"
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

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace
{
using namespace rfenzo;

constexpr double hostRate = 48000.0;
constexpr int audioThreadPriority = 70;
constexpr double warmUpSeconds = 1.0;
constexpr double measuredSeconds = 5.0;
constexpr double restingCostTarget = 0.05;   // of the steady cost, after the response's length of silence
constexpr double restingTurnSeconds = 0.5;   // ten turns each: a median of ten

enum class Response { signature, trueStereo, plate };

using bench::cpuClockSeconds;

struct Cost
{
    double processCpuSeconds = 0.0;
    double audioCpuSeconds = 0.0;
    std::vector<double> blockCpuSeconds;
    std::vector<double> turnBlockCpuSeconds;     // per turn: the blocks' own thread CPU time
    std::vector<double> turnOtherThreadsSeconds; // per turn: every thread but the paced one (workers)
    double worstWallSeconds = 0.0;
    std::uint64_t late = 0;
    int workerPriority = 0;

    /** The blocks' own thread CPU time, without the pacing's sleeps and wake-ups around them. */
    double blockTotal() const
    {
        return std::accumulate (blockCpuSeconds.begin(), blockCpuSeconds.end(), 0.0);
    }

    double percentile (double share) const
    {
        if (blockCpuSeconds.empty())
            return 0.0;

        auto sorted = blockCpuSeconds;
        std::sort (sorted.begin(), sorted.end());
        return sorted[std::min (sorted.size() - 1, (size_t) (share * (double) sorted.size()))];
    }
};

/** One second of seeded stereo noise, read in a loop. */
struct Input
{
    Input()
    {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        for (auto& channel : channels)
        {
            channel.resize ((size_t) hostRate);

            for (auto& s : channel)
                s = uniform (random);
        }
    }

    const float* at (int channel, int position) const
    {
        return channels[(size_t) channel].data() + position % (int) hostRate;
    }

    std::array<std::vector<float>, 2> channels;
};

using BlockFunction = std::function<void (const float*, const float*, int)>;

/** Waits for a block's place in real time, as an audio device would call: a block that starts
    late moves the schedule on instead of being followed by a burst of catch-up blocks. */
struct Pacer
{
    explicit Pacer (int blockSize) : period (blockSize / hostRate) {}

    void waitForTurn()
    {
        const auto now = std::chrono::steady_clock::now();

        if (next < now)
            next = now;

        std::this_thread::sleep_until (next);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
    }

    std::chrono::duration<double> period;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

/** One convolver under test, kept alive by its closures. */
struct Contender
{
    BlockFunction processBlock;
    std::function<void (int)> onBlock;              // before each measured block, with its index; may move macros
    std::function<std::uint64_t()> lateCount;
    std::function<int()> workerPriority;
    std::function<void()> finish;                   // after the last block
};

/** Every contender is warmed up, then the contenders take turns of turnSeconds each until each has
    had measuredSeconds, so a machine whose speed drifts (a shared virtual machine does) charges
    every contender alike; the schedule runs on across turns like one audio device. */
std::vector<Cost> measureInTurns (int blockSize, std::vector<Contender>& contenders, double turnSeconds = 1.0)
{
    static const Input input;
    const auto blockCount = [blockSize] (double seconds) { return (int) (seconds * hostRate / blockSize); };
    const auto turns = (int) std::lround (measuredSeconds / turnSeconds);
    Pacer pacer (blockSize);
    std::vector<Cost> costs (contenders.size());
    std::vector<int> positions (contenders.size(), 0), measuredBlocks (contenders.size(), 0);
    std::vector<std::uint64_t> lateBefore (contenders.size(), 0);

    for (size_t c = 0; c < contenders.size(); ++c)
    {
        auto& contender = contenders[c];

        for (int b = 0; b < blockCount (warmUpSeconds); ++b, positions[c] += blockSize)
        {
            pacer.waitForTurn();
            contender.processBlock (input.at (0, positions[c]), input.at (1, positions[c]), blockSize);
        }

        lateBefore[c] = contender.lateCount ? contender.lateCount() : 0;
        costs[c].blockCpuSeconds.reserve ((size_t) blockCount (measuredSeconds));
    }

    for (int turn = 0; turn < turns; ++turn)
    {
        for (size_t c = 0; c < contenders.size(); ++c)
        {
            auto& contender = contenders[c];
            auto& cost = costs[c];
            const auto processStart = cpuClockSeconds (CLOCK_PROCESS_CPUTIME_ID);
            const auto audioStart = cpuClockSeconds (CLOCK_THREAD_CPUTIME_ID);
            const auto blocksBefore = cost.blockTotal();

            for (int b = 0; b < blockCount (turnSeconds); ++b, positions[c] += blockSize)
            {
                if (contender.onBlock)
                    contender.onBlock (measuredBlocks[c]++);

                pacer.waitForTurn();
                const auto wallBefore = std::chrono::steady_clock::now();
                const auto cpuBefore = cpuClockSeconds (CLOCK_THREAD_CPUTIME_ID);
                contender.processBlock (input.at (0, positions[c]), input.at (1, positions[c]), blockSize);
                cost.blockCpuSeconds.push_back (cpuClockSeconds (CLOCK_THREAD_CPUTIME_ID) - cpuBefore);
                cost.worstWallSeconds = std::max (cost.worstWallSeconds,
                                                  std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count());
            }

            const auto audio = cpuClockSeconds (CLOCK_THREAD_CPUTIME_ID) - audioStart;
            const auto process = cpuClockSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart;
            cost.audioCpuSeconds += audio;
            cost.processCpuSeconds += process;
            cost.turnBlockCpuSeconds.push_back (cost.blockTotal() - blocksBefore);
            cost.turnOtherThreadsSeconds.push_back (process - audio);
        }
    }

    for (size_t c = 0; c < contenders.size(); ++c)
    {
        costs[c].late = contenders[c].lateCount ? contenders[c].lateCount() - lateBefore[c] : 0;
        costs[c].workerPriority = contenders[c].workerPriority ? contenders[c].workerPriority() : 0;

        if (contenders[c].finish)
            contenders[c].finish();
    }

    return costs;
}

const char* embedded (const char* name, size_t& size)
{
    int bytes = 0;
    const auto* data = RFenzoUiPrototypeArtData::getNamedResource (name, bytes);
    size = (size_t) bytes;
    return data;
}

/** The true-stereo set of four 12 s routes: seeded noise decaying by 60 dB in 4 s. */
std::vector<juce::MemoryBlock> longRouteFiles()
{
    std::vector<juce::MemoryBlock> files;

    for (int route = 0; route < 4; ++route)
    {
        juce::AudioBuffer<float> samples (1, (int) (12.0 * hostRate));
        std::mt19937 random ((unsigned) (40 + route));
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, noise (random) * (float) std::pow (0.001, i / hostRate / 4.0));

        juce::MemoryBlock block;
        {
            auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), hostRate, 1, 32, {}, 0));
            stream.release();
            writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
        }
        files.push_back (std::move (block));
    }

    return files;
}

/** The encoded files of a response: the building's one stereo file, or four route files. */
std::vector<juce::MemoryBlock> responseFiles (Response response)
{
    static const auto longRoutes = longRouteFiles();

    if (response == Response::trueStereo)
        return longRoutes;

    std::vector<juce::MemoryBlock> files;
    std::vector<FenzoCapturedSpaceAsset> assets { abandonedBuildingResponseAsset };

    if (response == Response::plate)
        assets.assign (plateRouteAssets.begin(), plateRouteAssets.end());

    for (const auto& asset : assets)
    {
        size_t size = 0;
        const auto* data = embedded (asset.resourceName, size);
        files.emplace_back (data, size);
    }

    return files;
}

/** The decoded responses and their rates. */
std::vector<std::pair<juce::AudioBuffer<float>, double>> decodedResponses (Response response)
{
    std::vector<std::pair<juce::AudioBuffer<float>, double>> decoded;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& file : responseFiles (response))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (file, false)));
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        decoded.emplace_back (std::move (buffer), reader->sampleRate);
    }

    return decoded;
}

//==============================================================================
/** Exact silence (+0.0) for a block of any size the cases use. */
const float* silence()
{
    static const std::vector<float> samples ((size_t) 65536, 0.0f);
    return samples.data();
}

/** Our renderer, in real-time mode; with sweep the decay macro moves every half second; silent, it
    is fed silence whatever the measuring passes. */
template <typename Renderer, typename Parameters>
Contender rendererContender (std::shared_ptr<Renderer> renderer, int blockSize, bool sweep, bool silent)
{
    auto buffers = std::make_shared<std::array<std::vector<float>, 2>>();
    (*buffers)[0].resize ((size_t) blockSize);
    (*buffers)[1].resize ((size_t) blockSize);
    renderer->setRealTimeRendering (true);
    const auto halfSecondBlocks = (int) (0.5 * hostRate / blockSize);
    auto macros = std::make_shared<Parameters>();

    Contender contender;
    contender.processBlock = [renderer, buffers, silent] (const float* l, const float* r, int n)
    {
        if (silent)
            l = r = silence();

        renderer->processBlock (l, r, (*buffers)[0].data(), (*buffers)[1].data(), n);
    };
    contender.lateCount = [renderer] { return renderer->getLatePartitionCount(); };
    contender.workerPriority = [renderer] { return renderer->getWorkerRealTimePriority(); };

    if (sweep)
        contender.onBlock = [renderer, macros, halfSecondBlocks] (int b)
        {
            if (b % halfSecondBlocks == 0)
            {
                macros->decay = macros->decay > 0.5f ? 0.3f : 0.7f;
                renderer->setParameters (*macros);
            }
        };

    return contender;
}

Contender ourRenderer (Response response, int blockSize, bool sweep, bool silent = false)
{
    const auto files = responseFiles (response);

    if (response == Response::signature)
    {
        auto renderer = std::make_shared<FenzoSignatureConvolution>();
        renderer->prepare (hostRate, blockSize, files[0].getData(), files[0].getSize(), {});
        return rendererContender<FenzoSignatureConvolution, FenzoSignatureParameters> (renderer, blockSize, sweep, silent);
    }

    FenzoTrueStereoEncodedIrSet set;

    for (size_t r = 0; r < 4; ++r)
        set[r] = { files[r].getData(), files[r].getSize() };

    auto renderer = std::make_shared<FenzoTrueStereoConvolution>();
    renderer->prepare (hostRate, blockSize, set, {});
    return rendererContender<FenzoTrueStereoConvolution, FenzoTrueStereoParameters> (renderer, blockSize, sweep, silent);
}

/** The same responses through plain juce::dsp::Convolution objects (non-uniform, 2048-sample head). */
Contender rawConvolution (Response response, int blockSize)
{
    const auto responses = decodedResponses (response);
    const auto stereo = response == Response::signature;
    const juce::dsp::ProcessSpec spec { hostRate, (juce::uint32) blockSize, stereo ? 2u : 1u };
    auto convolutions = std::make_shared<std::vector<std::unique_ptr<juce::dsp::Convolution>>>();

    for (const auto& [ir, rate] : responses)
    {
        auto& convolution = convolutions->emplace_back (std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 2048 }));
        auto copy = ir;
        convolution->loadImpulseResponse (std::move (copy), rate, juce::dsp::Convolution::Stereo::yes,
                                          juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        convolution->prepare (spec);
    }

    auto work = std::make_shared<juce::AudioBuffer<float>> (4, blockSize);

    Contender contender;
    contender.processBlock = [convolutions, work, stereo] (const float* l, const float* r, int n)
    {
        if (stereo)
        {
            for (int c = 0; c < 2; ++c)
            {
                work->copyFrom (c, 0, l, n);
                work->addFrom (c, 0, r, n);
                work->applyGain (c, 0, n, 0.5f);
            }

            auto block = juce::dsp::AudioBlock<float> (*work).getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t) n);
            (*convolutions)[0]->process (juce::dsp::ProcessContextReplacing<float> (block));
            return;
        }

        for (size_t route = 0; route < 4; ++route)
        {
            work->copyFrom ((int) route, 0, route < 2 ? l : r, n);
            auto block = juce::dsp::AudioBlock<float> (*work).getSingleChannelBlock (route).getSubBlock (0, (size_t) n);
            (*convolutions)[route]->process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    };

    return contender;
}

#if RFENZO_HAVE_ZITA_CONVOLVER
/** The same responses through zita-convolver (one thread per partition level); late counts the
    cycles it flagged late. Beside a real-time paced thread (audioPriority > 0) its first thread
    runs at SCHED_FIFO audioPriority - 1, as our worker does, and its later ones lower; else all run
    normally. */
Contender zitaConvolver (Response response, int blockSize, int audioPriority)
{
    // zita runs at the host rate only: take every other sample of the 96 kHz building (the same
    // length as the resampled copy); the other responses are at 48 kHz already.
    const auto responses = decodedResponses (response);
    std::vector<std::vector<float>> kernels;

    for (const auto& [ir, rate] : responses)
    {
        const auto step = (int) std::lround (rate / hostRate);

        for (int c = 0; c < ir.getNumChannels(); ++c)
        {
            auto& kernel = kernels.emplace_back();

            for (int i = 0; i < ir.getNumSamples(); i += step)
                kernel.push_back (ir.getSample (c, i) * (float) step);
        }
    }

    const auto stereo = response == Response::signature;
    const auto longest = (unsigned int) kernels.front().size();
    auto convolver = std::make_shared<Convproc>();
    convolver->configure (stereo ? 1u : 2u, 2, longest, (unsigned int) blockSize, (unsigned int) std::max (64, blockSize),
                          Convproc::MAXPART, 0.0f);

    // Building: in 0 -> out 0 and 1. Routes: LL, LR, RL, RR.
    for (size_t k = 0; k < kernels.size(); ++k)
        convolver->impdata_create (stereo ? 0u : (unsigned int) (k / 2), (unsigned int) (k % 2), 1, kernels[k].data(), 0, (int) kernels[k].size());

    // The paced thread runs at audioPriority only where the process may run threads in real time.
    // zita-convolver (4.0) runs its first level's thread two steps below the priority it is given
    // and each later level's two further down.
    const auto threadPriority = audioPriority > 0 ? audioPriority - 1 : 0;
    convolver->start_process (audioPriority > 0 ? threadPriority + 2 : 0, audioPriority > 0 ? SCHED_FIFO : SCHED_OTHER);
    auto lateCycles = std::make_shared<std::uint64_t> (0);

    Contender contender;
    contender.workerPriority = [threadPriority] { return threadPriority; };
    contender.processBlock = [convolver, lateCycles, stereo] (const float* l, const float* r, int n)
    {
        if (stereo)
        {
            auto* in = convolver->inpdata (0);

            for (int i = 0; i < n; ++i)
                in[i] = 0.5f * (l[i] + r[i]);
        }
        else
        {
            std::copy (l, l + n, convolver->inpdata (0));
            std::copy (r, r + n, convolver->inpdata (1));
        }

        if ((convolver->process (false) & Convproc::FL_LATE) != 0)
            ++*lateCycles;

        benchmark::DoNotOptimize (convolver->outdata (0)[0]);
    };
    contender.lateCount = [lateCycles] { return *lateCycles; };

    // Its threads only notice the stop on later cycles: keep the cycles coming until they have.
    contender.finish = [convolver]
    {
        convolver->stop_process();

        while (! convolver->check_stop())
        {
            convolver->process (false);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        convolver->cleanup();
    };

    return contender;
}
#endif

//==============================================================================
void report (benchmark::State& state, const std::string& name, const Cost& cost, int blockSize)
{
    const auto deadline = blockSize / hostRate;
    state.counters[name + "_cpu_all_%"] = 100.0 * cost.processCpuSeconds / measuredSeconds;
    state.counters[name + "_cpu_audio_%"] = 100.0 * cost.audioCpuSeconds / measuredSeconds;
    state.counters[name + "_cpu_blocks_%"] = 100.0 * cost.blockTotal() / measuredSeconds;
    state.counters[name + "_worst_%"] = 100.0 * cost.percentile (1.0) / deadline;
    state.counters[name + "_p999_%"] = 100.0 * cost.percentile (0.999) / deadline;
    state.counters[name + "_worst_wall_%"] = 100.0 * cost.worstWallSeconds / deadline;
    state.counters[name + "_late"] = (double) cost.late;
    state.counters[name + "_worker_priority"] = (double) cost.workerPriority;
}

/** The calling thread at SCHED_FIFO audioThreadPriority where the process may; returns the
    priority it runs at (0: normal scheduling). */
int runAsAudioThread()
{
    // RFENZO_BENCH_AUDIO_PRIORITY=0 leaves it at normal scheduling (or picks another priority).
    const auto* chosen = std::getenv ("RFENZO_BENCH_AUDIO_PRIORITY");
    const auto priority = chosen != nullptr ? std::atoi (chosen) : audioThreadPriority;

    if (priority <= 0)
        return 0;

    sched_param parameters {};
    parameters.sched_priority = priority;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0 ? priority : 0;
}

/** Our renderer left alone and under automation (the decay macro moved every half second:
    rebuilds, warm-ups, hand-overs and crossfades), beside the other convolvers. */
void convolutionRenderer (benchmark::State& state, Response response)
{
    const auto blockSize = (int) state.range (0);
    static const auto audioPriority = runAsAudioThread();

    for (auto _ : state)
    {
        // Ours and zita-convolver take turns; the others run alone, as an idle contender's threads
        // would be charged to the one playing (the framework convolution's queue polls every 10 ms).
        std::vector<Contender> pair { ourRenderer (response, blockSize, false) };
       #if RFENZO_HAVE_ZITA_CONVOLVER
        pair.push_back (zitaConvolver (response, blockSize, audioPriority));
       #endif
        const auto paired = measureInTurns (blockSize, pair);
        pair.clear();

        std::vector<Contender> swept { ourRenderer (response, blockSize, true) };
        const auto sweptCost = measureInTurns (blockSize, swept).front();
        swept.clear();

        std::vector<Contender> raw { rawConvolution (response, blockSize) };
        const auto rawCost = measureInTurns (blockSize, raw).front();
        raw.clear();

        const auto& ours = paired.front();
        state.SetIterationTime (ours.processCpuSeconds);
        report (state, "ours", ours, blockSize);
        report (state, "swept", sweptCost, blockSize);
        report (state, "juce", rawCost, blockSize);
        state.counters["audio_priority"] = audioPriority;

       #if RFENZO_HAVE_ZITA_CONVOLVER
        report (state, "zita", paired[1], blockSize);
        state.counters["ours_vs_zita_cpu"] = ours.processCpuSeconds / paired[1].processCpuSeconds;
       #endif
    }
}

/** A renderer fed silence for longer than its response reaches before the measured turns, and
    silence throughout them: called as the renderer fed noise is, so both pay the same calls. */
Contender restingRenderer (Response response, int blockSize)
{
    auto contender = ourRenderer (response, blockSize, false, true);
    const auto silentSeconds = (response == Response::trueStereo ? 12.0 : 8.0) + 4.0;

    for (int done = 0; done < (int) (silentSeconds * hostRate); done += blockSize)
        contender.processBlock (silence(), silence(), blockSize);

    return contender;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/** Our renderer fed noise and, in alternating turns, the same renderer resting in silence and an
    empty block (what measuring a block costs by itself: reading the thread's CPU clock is a system
    call on a virtual machine), on the paced thread at the priority the renderer cases use.

    silent_vs_steady_work compares the two renderers' blocks with that cost taken off both, turn by
    turn: each contender's cost is its median turn (of ten half seconds), so a turn that the
    machine disturbed (another process, the host of the virtual machine) does not decide the
    figure, while every cost that recurs within half a second (the worker's and the editor's
    wake-ups) stays in it. silent_vs_steady_work_means is the same over all turns' blocks together.
    silent_vs_steady_all_threads adds every other thread's CPU in the turns (the steady renderer's
    worker, anything a resting one wakes) to both sides: the renderer's whole cost. */
void convolutionResting (benchmark::State& state, Response response)
{
    const auto blockSize = (int) state.range (0);
    static const auto audioPriority = runAsAudioThread();

    for (auto _ : state)
    {
        std::vector<Contender> contenders { ourRenderer (response, blockSize, false), restingRenderer (response, blockSize),
                                            Contender { [] (const float*, const float*, int) {}, {}, {}, {} } };
        const auto costs = measureInTurns (blockSize, contenders, restingTurnSeconds);
        contenders.clear();

        const auto& steady = costs[0];
        const auto& silent = costs[1];
        const auto& empty = costs[2];
        const auto blocks = [] (const Cost& cost) { return median (cost.turnBlockCpuSeconds); };
        const auto allThreads = [] (const Cost& cost)
        {
            std::vector<double> turns;

            for (size_t t = 0; t < cost.turnBlockCpuSeconds.size(); ++t)
                turns.push_back (cost.turnBlockCpuSeconds[t] + cost.turnOtherThreadsSeconds[t]);

            return median (turns);
        };

        state.SetIterationTime (silent.processCpuSeconds);
        report (state, "steady", steady, blockSize);
        report (state, "silent", silent, blockSize);
        state.counters["empty_cpu_blocks_%"] = 100.0 * empty.blockTotal() / measuredSeconds;
        state.counters["audio_priority"] = audioPriority;
        state.counters["silent_vs_steady_cpu"] = silent.processCpuSeconds / steady.processCpuSeconds;
        state.counters["silent_vs_steady_audio"] = silent.audioCpuSeconds / steady.audioCpuSeconds;
        state.counters["silent_vs_steady_blocks"] = silent.blockTotal() / steady.blockTotal();
        state.counters["silent_vs_steady_work"] = std::max (0.0, blocks (silent) - blocks (empty)) / (blocks (steady) - blocks (empty));
        state.counters["silent_vs_steady_work_means"] = std::max (0.0, silent.blockTotal() - empty.blockTotal())
                                                      / (steady.blockTotal() - empty.blockTotal());
        state.counters["silent_vs_steady_all_threads"] = std::max (0.0, allThreads (silent) - allThreads (empty))
                                                       / (allThreads (steady) - allThreads (empty));
        state.counters["silent_vs_steady_target"] = restingCostTarget;
    }
}

} // namespace

#define RFENZO_BLOCK_SIZES ->Arg (64)->Arg (128)->Arg (256)->Arg (512)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond)

BENCHMARK_CAPTURE (convolutionRenderer, signature, Response::signature) RFENZO_BLOCK_SIZES;
BENCHMARK_CAPTURE (convolutionRenderer, trueStereo, Response::trueStereo) RFENZO_BLOCK_SIZES;
BENCHMARK_CAPTURE (convolutionRenderer, plate, Response::plate) RFENZO_BLOCK_SIZES;

// A response fed silence for longer than it reaches rests: its cost beside its steady cost.
BENCHMARK_CAPTURE (convolutionResting, signature, Response::signature) RFENZO_BLOCK_SIZES;
BENCHMARK_CAPTURE (convolutionResting, trueStereo, Response::trueStereo) RFENZO_BLOCK_SIZES;
BENCHMARK_CAPTURE (convolutionResting, plate, Response::plate) RFENZO_BLOCK_SIZES;
