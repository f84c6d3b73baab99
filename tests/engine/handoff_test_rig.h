#pragma once

#include "engine/FenzoResponseEngine.h"
#include "engine/FenzoResponseSlotHandoff.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"
#include "engine/ScopedFlushToZero.h"
#include "tests/engine/ResponseAnalysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace rfenzo::test
{

/** Macro values the way the processor sends them: 0..1 and the absolute distance reading. */
inline FenzoResponseParameters processorParameters()
{
    return { 0.55f, 0.2f, 0.45f, 0.6f, 0.5f, 0.35f, 0.7f, false };
}

/** Two channels of samples; right is empty for a mono signal. */
struct AudioBuffer
{
    std::vector<float> left, right;

    float* leftAt (std::size_t i)    { return left.data() + i; }
    float* rightAt (std::size_t i)   { return right.empty() ? nullptr : right.data() + i; }
    bool isMono() const              { return right.empty(); }
};

/** Seeded noise for the first burstLength samples, silence after; mono leaves right empty. */
inline AudioBuffer burstThenSilence (std::size_t length, std::size_t burstLength, bool mono, unsigned seed = 7)
{
    AudioBuffer buffer;
    buffer.left.assign (length, 0.0f);
    const auto noiseLeft = seededNoise (burstLength, seed, 0.25f);
    std::copy (noiseLeft.begin(), noiseLeft.end(), buffer.left.begin());

    if (! mono)
    {
        buffer.right.assign (length, 0.0f);
        const auto noiseRight = seededNoise (burstLength, seed + 1, 0.25f);
        std::copy (noiseRight.begin(), noiseRight.end(), buffer.right.begin());
    }

    return buffer;
}

/** An engine built the way the worker builds a slot: configured, macros applied, reset. */
inline std::unique_ptr<FenzoResponseEngine> builtEngine (FenzoResponseSpace space, double rate, std::uint64_t block,
                                                         const FenzoResponseParameters& parameters = processorParameters())
{
    auto engine = std::make_unique<FenzoResponseEngine>();

    if (! engine->prepare (rate, block) || ! engine->configure (getResponseProfile (space)))
        return nullptr;

    engine->setParameters (parameters);
    engine->reset();
    return engine;
}

/** A hand-off driven from one thread: the test plays both the worker (stage) and the audio thread
    (render), so every interleaving it produces is exact. */
struct HandoffRig
{
    double rate = 48000.0;
    std::uint64_t block = 480;
    FenzoResponseParameters parameters = processorParameters();
    std::unique_ptr<FenzoResponseSlotHandoff> handoff = std::make_unique<FenzoResponseSlotHandoff>();
    std::atomic<std::uint64_t> desiredEpoch { 0 };
    std::uint64_t lastEpoch = 0;

    bool start (FenzoResponseSpace space)
    {
        return handoff->prepare (rate, block) && handoff->configureInitial (space, parameters);
    }

    /** Plays a worker that takes one request: a new epoch becomes the desired one and is built. */
    FenzoResponseSlotHandoff::StageResult request (FenzoResponseSpace space)
    {
        desiredEpoch.store (++lastEpoch);
        return handoff->workerStageSpace (space, parameters, lastEpoch, &desiredEpoch);
    }

    /** Renders [begin, begin + count) of the buffer in place, in blocks of the rig's size. */
    void render (AudioBuffer& buffer, std::size_t begin, std::size_t count)
    {
        const ScopedFlushToZero noDenormals;

        for (std::size_t done = 0; done < count;)
        {
            const auto n = std::min<std::size_t> (block, count - done);
            handoff->processBlock (buffer.leftAt (begin + done), buffer.rightAt (begin + done), n,
                                   std::nullopt, &desiredEpoch);
            done += n;
        }
    }

    /** Renders silence in blocks until the hand-off is idle again, at most maxSamples; returns the
        number of samples rendered. */
    std::size_t renderUntilIdle (std::size_t maxSamples)
    {
        AudioBuffer silence { std::vector<float> (block, 0.0f), std::vector<float> (block, 0.0f) };
        std::size_t rendered = 0;

        while (handoff->isTransitioning() && rendered < maxSamples)
        {
            render (silence, 0, block);
            rendered += block;
        }

        return rendered;
    }
};

/** The exact equal-power gains, independent of the code under test. */
inline std::pair<double, double> referenceCrossfadeGains (std::uint64_t position, std::uint64_t length)
{
    const auto t = std::min (static_cast<double> (position) / static_cast<double> (length), 1.0);
    return { std::cos (t * std::numbers::pi / 2.0), std::sin (t * std::numbers::pi / 2.0) };
}

/** The crossfade rebuilt from two stand-alone engines, block by block as the hand-off splits it: the
    old engine renders silence, the new one the input, mixed per sample with exact equal-power gains. */
inline AudioBuffer referenceCrossfade (const AudioBuffer& input, double rate, std::size_t block, std::size_t changeAt,
                                       FenzoResponseSpace from, FenzoResponseSpace to)
{
    auto oldEngine = builtEngine (from, rate, block);
    auto newEngine = builtEngine (to, rate, block);
    const auto length = static_cast<std::size_t> (std::llround (rate * 0.5));
    auto out = input;
    AudioBuffer old { std::vector<float> (block), std::vector<float> (block) };
    const ScopedFlushToZero noDenormals;

    for (std::size_t start = 0; start < out.left.size(); start += block)
    {
        const auto n = std::min (block, out.left.size() - start);

        if (start < changeAt)
        {
            oldEngine->processBlock (out.leftAt (start), out.rightAt (start), n);
            continue;
        }

        const auto position = start - changeAt;
        const auto fading = position < length ? std::min (n, length - position) : 0;

        if (fading > 0)
        {
            std::fill (old.left.begin(), old.left.end(), 0.0f);
            std::fill (old.right.begin(), old.right.end(), 0.0f);
            oldEngine->processBlock (old.leftAt (0), out.isMono() ? nullptr : old.rightAt (0), fading);
            newEngine->processBlock (out.leftAt (start), out.rightAt (start), fading);

            for (std::size_t i = 0; i < fading; ++i)
            {
                const auto [gOut, gIn] = referenceCrossfadeGains (position + i, length);
                out.left[start + i] = static_cast<float> (gOut * old.left[i] + gIn * out.left[start + i]);

                if (! out.isMono())
                    out.right[start + i] = static_cast<float> (gOut * old.right[i] + gIn * out.right[start + i]);
            }
        }

        if (fading < n)
            newEngine->processBlock (out.leftAt (start + fading), out.rightAt (start + fading), n - fading);
    }

    return out;
}

inline float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b, std::size_t begin, std::size_t end)
{
    float worst = 0.0f;

    for (auto i = begin; i < end; ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}

} // namespace rfenzo::test
