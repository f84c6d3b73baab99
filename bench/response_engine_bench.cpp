// Cost of one response engine per second of audio, beside Dragonfly Hall in the same run.
//
// Each round renders a short slice (0.1 s of audio in 512-sample blocks) through the engine and
// then through Dragonfly Hall, timing each by the thread's CPU time; seven repetitions give the
// median. Counters: "rtf" the engine's CPU seconds per second of audio, "hall_rtf" Dragonfly
// Hall's in the same rounds, "vs_hall" their ratio. Absolute times drift on a shared machine; the
// ratio is what to compare between builds.
//
// The "scaleVsSteady" cases alternate the same space under Time Scale automation (a new value
// every block) and left alone: "vs_steady" is what continuous automation costs over the steady state,
// "vs_steady_target" the most it may cost.
//
// The stage cases at the end time the engine's parts alone (no reference), to show where the time goes.

#include "bench/DragonflyReference.h"
#include "bench/ThreadCpuTime.h"
#include "engine/FenzoOnsetDelay.h"
#include "engine/FenzoResponseEngine.h"
#include "engine/InputConditioner.h"
#include "engine/ScopedFlushToZero.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace rfenzo;
using rfenzo::bench::DragonflyReference;

namespace
{
constexpr std::size_t blockSize = 512;
constexpr double sliceSeconds = 0.1;
constexpr int roundsPerRepetition = 30;

enum class Scenario
{
    steady,        // defaults, nothing moving
    motion,        // Motion at 1
    automation,    // one macro (or Time Scale, Decay and Tone together) at a new value every block
    silence        // 25 s of silence after a one-second burst: the tail is long gone
};

constexpr int scaleDecayTone = -1;      // the automation case that moves three macros at once

std::vector<float> noise (std::size_t length, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    std::vector<float> samples (length);

    for (auto& x : samples)
        x = distribution (generator);

    return samples;
}

/** One stereo renderer fed the same noise block (or silence) every block. */
struct Contender
{
    std::function<void (float*, float*, std::size_t, std::size_t)> render;   // (left, right, count, block index)
    std::vector<float> inputLeft = noise (blockSize, 1), inputRight = noise (blockSize, 2);
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);
    bool silentInput = false;
    std::size_t block = 0;
    double cpuSeconds = 0.0;

    void renderBlocks (std::size_t count)
    {
        for (std::size_t b = 0; b < count; ++b)
        {
            if (silentInput)
            {
                std::fill (left.begin(), left.end(), 0.0f);
                std::fill (right.begin(), right.end(), 0.0f);
            }
            else
            {
                left = inputLeft;
                right = inputRight;
            }

            render (left.data(), right.data(), blockSize, block++);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
    }

    void renderSlice (std::size_t count)
    {
        cpuSeconds += bench::threadCpuSecondsOf ([&] { renderBlocks (count); });
    }
};

/** Alternates slices of the contender and of another renderer; reports "rtf", "<other>_rtf" and
    their ratio "vs_<other>". */
void runAlternating (benchmark::State& state, Contender& contender, Contender& other, double sampleRate, const std::string& otherName)
{
    const auto sliceBlocks = static_cast<std::size_t> (std::ceil (sliceSeconds * sampleRate / blockSize));
    contender.cpuSeconds = other.cpuSeconds = 0.0;

    for (auto _ : state)
    {
        const auto before = contender.cpuSeconds;
        contender.renderSlice (sliceBlocks);
        state.SetIterationTime (contender.cpuSeconds - before);
        other.renderSlice (sliceBlocks);
    }

    const auto audioSeconds = static_cast<double> (state.iterations() * sliceBlocks * blockSize) / sampleRate;
    state.counters["rtf"] = contender.cpuSeconds / audioSeconds;
    state.counters[otherName + "_rtf"] = other.cpuSeconds / audioSeconds;
    state.counters["vs_" + otherName] = contender.cpuSeconds / std::max (other.cpuSeconds, 1.0e-12);
}

/** Alternates slices of the contender and of Dragonfly Hall; reports both and their ratio. */
void runAgainstHall (benchmark::State& state, Contender& contender, double sampleRate)
{
    const ScopedFlushToZero flushToZero;
    DragonflyReference hallReverb (DragonflyReference::Model::hall, sampleRate, blockSize);

    if (! hallReverb.isReady())
    {
        state.SkipWithError (hallReverb.getProblem().c_str());
        return;
    }

    Contender hall;
    hall.render = [&hallReverb] (float* l, float* r, std::size_t n, std::size_t) { hallReverb.process (l, r, n); };
    hall.renderBlocks (static_cast<std::size_t> (2.0 * sampleRate) / blockSize);
    runAlternating (state, contender, hall, sampleRate, "hall");
}

void setMacro (FenzoResponseEngine& engine, int macro, float value)
{
    switch (macro)
    {
        case 0: engine.setScale (value); break;
        case 1: engine.setDistance (value); break;
        case 2: engine.setDecay (value); break;
        case 3: engine.setDensity (value); break;
        case 4: engine.setTone (value); break;
        case 5: engine.setMotion (value); break;
        case 6: engine.setWidth (value); break;
        default:
            engine.setScale (value);
            engine.setDecay (1.0f - value);
            engine.setTone (value);
            break;
    }
}

/** Prepares the engine for a scenario and makes the contender render it, warmed up. */
bool engineContender (FenzoResponseEngine& engine, Contender& contender, Scenario scenario, double sampleRate, FenzoResponseSpace space, int macro)
{
    if (! engine.prepare (sampleRate, blockSize) || ! engine.configure (getResponseProfile (space)))
        return false;

    if (scenario == Scenario::motion)
        engine.setMotion (1.0f);

    contender.render = [&engine, scenario, macro] (float* l, float* r, std::size_t n, std::size_t block)
    {
        if (scenario == Scenario::automation)
            setMacro (engine, macro, 0.5f + 0.5f * std::sin (6.2831853f * static_cast<float> (block % 200) / 200.0f));

        engine.processBlock (l, r, n);
    };

    const auto blocksPerSecond = static_cast<std::size_t> (sampleRate) / blockSize;
    contender.renderBlocks ((scenario == Scenario::silence ? 1 : 2) * blocksPerSecond);

    if (scenario == Scenario::silence)
    {
        contender.silentInput = true;
        contender.renderBlocks (25 * blocksPerSecond);
    }

    return true;
}

void engineAgainstHall (benchmark::State& state, Scenario scenario, double sampleRate, FenzoResponseSpace space, int macro)
{
    const ScopedFlushToZero flushToZero;
    FenzoResponseEngine engine;
    Contender contender;

    if (! engineContender (engine, contender, scenario, sampleRate, space, macro))
    {
        state.SkipWithError ("the engine refused the space");
        return;
    }

    runAgainstHall (state, contender, sampleRate);
}

/** Time Scale at a new value every block against the same space left alone, in alternating
    slices: "vs_steady" is what continuous Time Scale automation costs over the steady state. */
// Continuous Time Scale automation may cost at most this many times the steady state.
constexpr double automationCostTarget = 2.0;

void scaleAutomationAgainstSteady (benchmark::State& state, double sampleRate, FenzoResponseSpace space)
{
    const ScopedFlushToZero flushToZero;
    FenzoResponseEngine automated, steady;
    Contender automatedContender, steadyContender;

    if (! engineContender (automated, automatedContender, Scenario::automation, sampleRate, space, 0)
        || ! engineContender (steady, steadyContender, Scenario::steady, sampleRate, space, 0))
    {
        state.SkipWithError ("the engine refused the space");
        return;
    }

    runAlternating (state, automatedContender, steadyContender, sampleRate, "steady");
    state.counters["vs_steady_target"] = automationCostTarget;
}

void roomAgainstHall (benchmark::State& state)
{
    DragonflyReference room (DragonflyReference::Model::room, 48000.0, blockSize);

    if (! room.isReady())
    {
        state.SkipWithError (room.getProblem().c_str());
        return;
    }

    Contender contender;
    contender.render = [&room] (float* l, float* r, std::size_t n, std::size_t) { room.process (l, r, n); };
    contender.renderBlocks (2 * static_cast<std::size_t> (48000.0) / blockSize);
    runAgainstHall (state, contender, 48000.0);
}

//==============================================================================
/** One stage of the engine alone over 512-sample blocks of noise at 48 kHz. */
template <typename Stage>
void renderStage (benchmark::State& state, Stage& stage, double sampleRate)
{
    const ScopedFlushToZero flushToZero;
    const auto inL = noise (blockSize, 1), inR = noise (blockSize, 2);
    std::vector<float> outL (blockSize), outR (blockSize);
    double cpuSeconds = 0.0;

    for (int b = 0; b < 200; ++b)
        stage (inL.data(), inR.data(), outL.data(), outR.data());

    for (auto _ : state)
    {
        cpuSeconds += bench::threadCpuSecondsOf ([&] { stage (inL.data(), inR.data(), outL.data(), outR.data()); });
        benchmark::DoNotOptimize (outL.data());
    }

    state.counters["rtf"] = cpuSeconds / (static_cast<double> (state.iterations() * blockSize) / sampleRate);
}

void conditionerAndOnsetStage (benchmark::State& state)
{
    std::array<InputConditioner, 2> conditioners;
    std::array<FenzoOnsetDelay, 2> onsets;

    for (std::size_t c = 0; c < 2; ++c)
    {
        conditioners[c].prepare (48000.0);
        conditioners[c].configure (28.0f, 14500.0f, 0.5f, 0.5f, 0.35f, 0.35f, true);
        onsets[c].prepare (48000.0);
        onsets[c].setTargetMilliseconds (33.4);
        onsets[c].reset();
    }

    auto stage = [&] (const float* l, const float* r, float* outL, float* outR)
    {
        for (std::size_t i = 0; i < blockSize; ++i)
        {
            outL[i] = onsets[0].processSample (conditioners[0].processSample (l[i]));
            outR[i] = onsets[1].processSample (conditioners[1].processSample (r[i]));
        }
    };
    renderStage (state, stage, 48000.0);
}

template <typename Field>
void fieldStage (benchmark::State& state)
{
    Field field;
    field.prepare (48000.0);
    field.configure (getResponseProfile (static_cast<FenzoResponseSpace> (state.range (0))));
    auto stage = [&] (const float* l, const float* r, float* outL, float* outR) { field.processBlock (l, r, outL, outR, blockSize); };
    renderStage (state, stage, 48000.0);
}

const char* spaceName (FenzoResponseSpace space)
{
    switch (space)
    {
        case FenzoResponseSpace::cathedral:     return "cathedral";
        case FenzoResponseSpace::studioRoom:    return "studioRoom";
        case FenzoResponseSpace::concreteStair: return "concreteStair";
        case FenzoResponseSpace::chamber:       return "chamber";
    }

    return "unknown";
}

const char* macroName (int macro)
{
    constexpr const char* names[] = { "scale", "distance", "decay", "density", "tone", "motion", "width" };
    return macro >= 0 && macro < 7 ? names[macro] : "scaleDecayTone";
}

/** Registers the comparison matrix: every case reports the median of seven repetitions. */
const bool registered = []
{
    constexpr std::array spaces { FenzoResponseSpace::cathedral, FenzoResponseSpace::studioRoom,
                                  FenzoResponseSpace::concreteStair, FenzoResponseSpace::chamber };
    const auto add = [] (const std::string& name, auto&& function)
    {
        benchmark::RegisterBenchmark (name.c_str(), function)
            ->UseManualTime()->Iterations (roundsPerRepetition)->Repetitions (7)->ReportAggregatesOnly (true)
            ->Unit (benchmark::kMillisecond);
    };

    add ("reference/dragonflyRoom/48k", roomAgainstHall);

    for (const auto space : spaces)
    {
        const std::string name = spaceName (space);

        for (const auto rate : { 48000.0, 96000.0 })
        {
            const auto rateName = "/" + std::to_string (static_cast<int> (rate / 1000)) + "k";
            add ("steady/" + name + rateName, [=] (benchmark::State& s) { engineAgainstHall (s, Scenario::steady, rate, space, 0); });
            add ("motion/" + name + rateName, [=] (benchmark::State& s) { engineAgainstHall (s, Scenario::motion, rate, space, 0); });

            for (int macro = scaleDecayTone; macro < 7; ++macro)
                add ("automation/" + name + "/" + macroName (macro) + rateName,
                     [=] (benchmark::State& s) { engineAgainstHall (s, Scenario::automation, rate, space, macro); });

            add ("scaleVsSteady/" + name + rateName, [=] (benchmark::State& s) { scaleAutomationAgainstSteady (s, rate, space); });
            add ("silence/" + name + rateName, [=] (benchmark::State& s) { engineAgainstHall (s, Scenario::silence, rate, space, 0); });
        }
    }

    return true;
}();
} // namespace

BENCHMARK (conditionerAndOnsetStage);
BENCHMARK_TEMPLATE (fieldStage, SyntheticReflectionField)->ArgName ("space")->DenseRange (0, 3);
BENCHMARK_TEMPLATE (fieldStage, VelvetLateField)->ArgName ("space")->DenseRange (0, 3);
