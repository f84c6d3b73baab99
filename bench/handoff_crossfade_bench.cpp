// Cost of a change of space on the audio thread: every block of a 500 ms crossfade and of a natural
// change (two engines each), against the time the block lasts. The counters report the worst and
// the mean block as a share of the block's duration; the target is a worst block under 0.5.
#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/ScopedFlushToZero.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace rfenzo;

FenzoResponseParameters benchParameters()
{
    return { 0.55f, 0.2f, 0.45f, 0.6f, 0.5f, 0.35f, 0.7f, false };
}

/** Runs whole changes from the cathedral to the chamber and back, timing every block of each. */
void changeOfSpace (benchmark::State& state, bool natural)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<std::size_t> (state.range (1));
    const auto blockSeconds = static_cast<double> (block) / rate;

    auto handoff = std::make_unique<FenzoResponseSlotHandoff>();
    if (! handoff->prepare (rate, block) || ! handoff->configureInitial (FenzoResponseSpace::cathedral, benchParameters()))
    {
        state.SkipWithError ("hand-off refused the rate");
        return;
    }

    handoff->setNaturalTransition (natural);
    std::atomic<std::uint64_t> desiredEpoch { 0 };
    std::vector<float> left (block), right (block);
    std::mt19937 random (99);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    const ScopedFlushToZero noDenormals;

    double worstSeconds = 0.0, totalSeconds = 0.0;
    std::uint64_t blocks = 0;
    auto target = FenzoResponseSpace::chamber;

    for (auto _ : state)
    {
        desiredEpoch.store (desiredEpoch.load() + 1);
        if (handoff->workerStageSpace (target, benchParameters(), desiredEpoch.load(), &desiredEpoch)
              != FenzoResponseSlotHandoff::StageResult::published)
        {
            state.SkipWithError ("staging failed");
            return;
        }

        // The whole change, at most 2 s of audio for a natural one (its tail is shortened after that).
        for (std::size_t n = 0; n == 0 || handoff->isTransitioning(); n += block)
        {
            if (natural && n >= static_cast<std::size_t> (rate * 2.0))
                handoff->setNaturalTransition (false);

            std::generate (left.begin(), left.end(), [&] { return noise (random); });
            std::generate (right.begin(), right.end(), [&] { return noise (random); });

            const auto start = std::chrono::steady_clock::now();
            handoff->processBlock (left.data(), right.data(), block, std::nullopt, &desiredEpoch);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize (left.data());

            worstSeconds = std::max (worstSeconds, seconds);
            totalSeconds += seconds;
            ++blocks;
        }

        handoff->setNaturalTransition (natural);
        target = target == FenzoResponseSpace::chamber ? FenzoResponseSpace::cathedral : FenzoResponseSpace::chamber;
    }

    state.counters["worst_block_share"] = worstSeconds / blockSeconds;
    state.counters["mean_block_share"] = blocks > 0 ? totalSeconds / static_cast<double> (blocks) / blockSeconds : 0.0;
    state.counters["blocks"] = static_cast<double> (blocks);
}

void crossfadeChange (benchmark::State& state)  { changeOfSpace (state, false); }
void naturalChange (benchmark::State& state)    { changeOfSpace (state, true); }

} // namespace

BENCHMARK (crossfadeChange)->Args ({ 48000, 512 })->Args ({ 48000, 64 })->Args ({ 96000, 512 })
    ->Unit (benchmark::kMillisecond)->Iterations (4);
BENCHMARK (naturalChange)->Args ({ 48000, 512 })->Unit (benchmark::kMillisecond)->Iterations (2);
