#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;

namespace
{
constexpr double restingRate = 48000.0;
constexpr int restingPreparedBlock = 512;

// Longer than any built-in space takes to ring out and fall asleep after the noise below.
constexpr double restDeadlineSeconds = 60.0;

int restDeadlineBlocks (int blockSize)
{
    return (int) (restDeadlineSeconds * restingRate / blockSize);
}

/** Two processors driven alike, block by block. Silence reaches the first as +0 samples, the
    silence hosts send, which lets a block rest; the second gets -0, which every stage of the full
    path treats as the silence it is but which never rests (resting asks for +0 bit for bit), so
    the second renders every block in full and shows what the first had to write. */
class RestingTwins
{
public:
    RestingTwins()
    {
        resting->prepareToPlay (restingRate, restingPreparedBlock);
        full->prepareToPlay (restingRate, restingPreparedBlock);
    }

    /** Both prepared in a captured or installed space (an installed one must be in the home's
        catalog). Their first block renders offline, unguarded, so that each has adopted its
        installed renderer in that same block and the two renderers keep the same time. */
    explicit RestingTwins (FenzoPluginSpace space)
    {
        for (auto* rig : { &resting, &full })
        {
            if (space >= pluginspace::firstInstalled)
                EXPECT_TRUE (test::waitForInstalledSpaces (*rig, space - pluginspace::firstInstalled + 1));

            (*rig)->requestSpace (space);
            (*rig)->prepareToPlay (restingRate, restingPreparedBlock);
            (*rig)->setNonRealtime (true);
            juce::AudioBuffer<float> silence (2, restingPreparedBlock);
            silence.clear();
            rig->processBuffer (silence);
            (*rig)->setNonRealtime (false);
        }
    }

    void setParameter (const char* id, float value)
    {
        resting.setParameter (id, value);
        full.setParameter (id, value);
    }

    template <typename Change>
    void change (Change&& apply)
    {
        apply (*resting);
        apply (*full);
    }

    /** One block of silence, or of seeded noise when noisy. Returns false after the first mismatch. */
    bool playBlock (int numSamples, bool noisy)
    {
        juce::AudioBuffer<float> restingBuffer (2, numSamples), fullBuffer (2, numSamples);
        std::mt19937 random (seed++);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto sample = noisy ? noise (random) : 0.0f;
                restingBuffer.setSample (channel, i, sample);
                fullBuffer.setSample (channel, i, noisy ? sample : -0.0f);
            }

        resting.processGuarded (restingBuffer, seen);
        full.processBuffer (fullBuffer);
        ++played;

        if (resting->didLastBlockRest())
            ++restedBlocks;

        EXPECT_FALSE (full->didLastBlockRest()) << "the full twin must never rest (block " << played << ")";
        return expectSameResult (restingBuffer, fullBuffer);
    }

    /** Silence until the resting twin rests or the deadline passes, in blocks of the given size.
        False after a mismatch, or when it never rested though it must. */
    bool playSilenceUntilRest (int numSamples, bool mustRest = true)
    {
        for (int block = 0; block < restDeadlineBlocks (numSamples); ++block)
        {
            if (! playBlock (numSamples, false))
                return false;

            if (resting->didLastBlockRest())
                return true;
        }

        if (mustRest)
            ADD_FAILURE() << "never rested";

        return ! mustRest;
    }

    ProcessorRig resting, full;
    test::RealtimeGuard::Counts seen;
    int played = 0, restedBlocks = 0;

private:
    bool expectSameResult (const juce::AudioBuffer<float>& restingBuffer, const juce::AudioBuffer<float>& fullBuffer)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < restingBuffer.getNumSamples(); ++i)
                if (restingBuffer.getSample (channel, i) != fullBuffer.getSample (channel, i))
                {
                    ADD_FAILURE() << "block " << played << " channel " << channel << " sample " << i << ": "
                                  << restingBuffer.getSample (channel, i) << " against " << fullBuffer.getSample (channel, i);
                    return false;
                }

        // The silence a resting block leaves is the +0 it came with.
        if (resting->didLastBlockRest())
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < restingBuffer.getNumSamples(); ++i)
                    if (std::bit_cast<std::uint32_t> (restingBuffer.getSample (channel, i)) != 0u)
                    {
                        ADD_FAILURE() << "a resting block wrote something other than +0 (block " << played << ")";
                        return false;
                    }

        const auto a = resting->getUiSnapshot();
        const auto b = full->getUiSnapshot();
        const auto same = a.displayedSpace == b.displayedSpace && a.targetSpace == b.targetSpace
                       && a.transitionProgress == b.transitionProgress && a.transitioning == b.transitioning
                       && a.pending == b.pending && a.outputLevelLeft == b.outputLevelLeft
                       && a.outputLevelRight == b.outputLevelRight && a.bypassed == b.bypassed
                       && a.lowCutHz == b.lowCutHz && a.decaySeconds == b.decaySeconds;

        EXPECT_TRUE (same) << "the editor's snapshots differ after block " << played;
        return same;
    }

    unsigned seed = 1;
};
} // namespace

// Resting must be invisible: through every change the frame takes up synchronously (parameters,
// bypass, cuts, the tail option, a host reset) and any block size, the resting twin writes, meters
// and shows exactly what the twin that renders every block does, wakes at the first block that
// changed anything, and never allocates, locks or waits.
TEST (ProcessorResting, RestingBlocksMatchTheFullFrameThroughEveryChange)
{
    RestingTwins twins;
    ASSERT_TRUE (twins.playSilenceUntilRest (restingPreparedBlock)) << "a fresh instance in silence rests";

    const auto ringOutAfterNoise = [&twins] (int blockSize, bool mustRest)
    {
        for (int block = 0; block < 20; ++block)
            if (! twins.playBlock (blockSize, true))
                return false;

        return twins.playSilenceUntilRest (blockSize, mustRest);
    };

    ASSERT_TRUE (ringOutAfterNoise (restingPreparedBlock, true));

    // A cut that is on hears whatever its filter still holds: a loud signal can leave a tiny value
    // there that never decays, and then the frame writes that value, so nothing may rest. With the
    // cut off, or once the host's reset cleared the filters, the instance rests again.
    struct Step
    {
        std::string what;
        std::function<void (RestingTwins&)> apply;
        int blockSize;
        bool restsInSilence, restsAfterNoise;
    };

    const std::vector<Step> steps {
        { "Decay moved",         [] (RestingTwins& t) { t.setParameter ("RFENZO_DECAY", 0.8f); },    restingPreparedBlock, true, true },
        { "Mix moved",           [] (RestingTwins& t) { t.setParameter ("RFENZO_MIX", 0.4f); },      1000, true, true },
        { "bypass on",           [] (RestingTwins& t) { t.setParameter ("RFENZO_BYPASS", 1.0f); },   restingPreparedBlock, true, true },
        { "bypass off",          [] (RestingTwins& t) { t.setParameter ("RFENZO_BYPASS", 0.0f); },   64, true, true },
        { "tails preserved",     [] (RestingTwins& t) { t.change ([] (auto& p) { p.preserveTails = true; }); },  restingPreparedBlock, true, true },
        { "tails not preserved", [] (RestingTwins& t) { t.change ([] (auto& p) { p.preserveTails = false; }); }, restingPreparedBlock, true, true },
        { "Time Scale moved",    [] (RestingTwins& t) { t.setParameter ("RFENZO_SCALE", 0.9f); },    2048, true, true },
        { "cuts on",             [] (RestingTwins& t) { t.setParameter ("RFENZO_LOW_CUT", 0.5f); t.setParameter ("RFENZO_HIGH_CUT", 0.3f); },
                                 restingPreparedBlock, false, false },
        { "host reset",          [] (RestingTwins& t) { t.change ([] (auto& p) { p.reset(); }); },               300, true, false },
        { "cuts off",            [] (RestingTwins& t) { t.setParameter ("RFENZO_LOW_CUT", 0.0f); t.setParameter ("RFENZO_HIGH_CUT", 1.0f); },
                                 restingPreparedBlock, true, true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.apply (twins);
        ASSERT_TRUE (twins.playBlock (step.blockSize, false));
        EXPECT_FALSE (twins.resting->didLastBlockRest()) << "the first block after a change renders in full";
        ASSERT_TRUE (twins.playSilenceUntilRest (step.blockSize, step.restsInSilence));
        ASSERT_TRUE (ringOutAfterNoise (step.blockSize, step.restsAfterNoise));

        if (! step.restsAfterNoise)
            continue;

        for (int block = 0; block < 8; ++block)
            ASSERT_TRUE (twins.playBlock (step.blockSize, false));

        EXPECT_TRUE (twins.resting->didLastBlockRest()) << "silence after rest keeps resting";
    }

    EXPECT_GT (twins.restedBlocks, 80) << "of " << twins.played;
    EXPECT_EQ (twins.seen.total(), 0u) << "allocations " << twins.seen.allocations << ", locks " << twins.seen.locks
                                       << ", waits " << twins.seen.waits;
}

// A space chosen while the instance rests arrives from the worker thread; the resting instance
// takes it up, plays it, and rests again once it has rung out.
TEST (ProcessorResting, ARestingInstanceTakesUpANewSpace)
{
    RestingTwins twins;
    auto& rig = twins.resting;
    ASSERT_TRUE (twins.playSilenceUntilRest (restingPreparedBlock));

    constexpr FenzoPluginSpace chosen = 2;
    rig->requestSpace (chosen);

    const auto deadline = std::chrono::steady_clock::now() + test::hangLimit;
    auto settled = false;

    while (! settled && std::chrono::steady_clock::now() < deadline)
    {
        juce::AudioBuffer<float> silence (2, restingPreparedBlock);
        silence.clear();
        rig.processBuffer (silence);
        const auto shown = rig->getUiSnapshot();
        settled = shown.displayedSpace == chosen && ! shown.transitioning && ! shown.pending;

        if (! settled)
            std::this_thread::yield();
    }

    ASSERT_TRUE (settled) << "the chosen space never became the one heard";

    auto signal = test::stereoNoise (restingPreparedBlock * 4, 5, 0.5f);
    signal.left.resize (restingPreparedBlock * 40, 0.0f);
    signal.right.resize (restingPreparedBlock * 40, 0.0f);
    rig.process (signal, restingPreparedBlock);
    EXPECT_GT (test::rms (signal, restingPreparedBlock * 8, restingPreparedBlock * 16), 1.0e-4) << "the new space rings";

    auto rested = false;

    for (int block = 0; block < restDeadlineBlocks (restingPreparedBlock) && ! rested; ++block)
    {
        juce::AudioBuffer<float> silence (2, restingPreparedBlock);
        silence.clear();
        rig.processBuffer (silence);
        rested = rig->didLastBlockRest();
    }

    EXPECT_TRUE (rested) << "the new space never came to rest";
}

// A captured or installed space rests once its renderer rests (its family alone renders, so the
// renderer keeps its time), and that rest is as invisible as an algorithmic one: through the
// changes that act at once on these spaces the resting twin writes, meters and shows exactly what
// the full frame does, wakes at the first block that changed anything, rests again in silence, and
// never allocates, locks or waits.
TEST (ProcessorResting, CapturedAndInstalledSpacesRestLikeTheFullFrame)
{
    test::ScopedHome home;
    home.install (test::hallPack());

    struct Step
    {
        std::string what;
        std::function<void (RestingTwins&)> apply;
        int blockSize;
    };

    const std::vector<Step> steps {
        { "Mix moved",           [] (RestingTwins& t) { t.setParameter ("RFENZO_MIX", 0.4f); },      1000 },
        { "Width moved",         [] (RestingTwins& t) { t.setParameter ("RFENZO_WIDTH", 0.3f); },    restingPreparedBlock },
        { "bypass on",           [] (RestingTwins& t) { t.setParameter ("RFENZO_BYPASS", 1.0f); },   restingPreparedBlock },
        { "bypass off",          [] (RestingTwins& t) { t.setParameter ("RFENZO_BYPASS", 0.0f); },   64 },
        { "tails preserved",     [] (RestingTwins& t) { t.change ([] (auto& p) { p.preserveTails = true; }); },  restingPreparedBlock },
        { "tails not preserved", [] (RestingTwins& t) { t.change ([] (auto& p) { p.preserveTails = false; }); }, 300 },
        { "host reset",          [] (RestingTwins& t) { t.change ([] (auto& p) { p.reset(); }); },               restingPreparedBlock },
    };

    for (const FenzoPluginSpace space : { pluginspace::abandonedBuilding, pluginspace::plate, pluginspace::firstInstalled })
    {
        SCOPED_TRACE ("space " + std::to_string (space));
        RestingTwins twins (space);

        const auto ringOutAfterNoise = [&twins] (int blockSize)
        {
            for (int block = 0; block < 20; ++block)
                if (! twins.playBlock (blockSize, true))
                    return false;

            return twins.playSilenceUntilRest (blockSize);
        };

        ASSERT_TRUE (ringOutAfterNoise (restingPreparedBlock));

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            step.apply (twins);
            ASSERT_TRUE (twins.playBlock (step.blockSize, false));
            EXPECT_FALSE (twins.resting->didLastBlockRest()) << "the first block after a change renders in full";
            ASSERT_TRUE (twins.playSilenceUntilRest (step.blockSize));
            ASSERT_TRUE (ringOutAfterNoise (step.blockSize));

            for (int block = 0; block < 8; ++block)
                ASSERT_TRUE (twins.playBlock (step.blockSize, false));

            EXPECT_TRUE (twins.resting->didLastBlockRest()) << "silence after rest keeps resting";
        }

        EXPECT_GE (twins.restedBlocks, 8 * (int) steps.size()) << "of " << twins.played;
        EXPECT_EQ (twins.seen.total(), 0u) << "allocations " << twins.seen.allocations << ", locks " << twins.seen.locks
                                           << ", waits " << twins.seen.waits;
    }
}
