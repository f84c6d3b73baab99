// The editor's poll against a running audio thread. Its own small executable, so that the
// ThreadSanitizer pass can build and run it cheaply; with the real-time guard built in, every
// processBlock is also checked for allocations, frees, locks, waits and sleeps.
#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int maximumBlock = 512;

bool isUnit (float value) noexcept
{
    return std::isfinite (value) && value >= 0.0f && value <= 1.0f;
}
} // namespace

TEST (ProcessorUiSnapshotConcurrency, PollingWhileEveryKindPlaysNeverBlocksTheAudioThread)
{
    ScopedHome home;
    home.install (hallPack());
    ProcessorRig rig;
    ASSERT_TRUE (waitForInstalledSpaces (rig, 1));
    rig->prepareToPlay (rate, maximumBlock);

    std::atomic<bool> running { true };
    RealtimeGuard::Counts seen;          // the audio thread's; read after it has been joined
    std::atomic<int> blocks { 0 }, polls { 0 }, badSnapshots { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, maximumBlock);
        std::mt19937 random (20261214);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        while (running.load())
        {
            const auto n = std::uniform_int_distribution<int> (1, maximumBlock) (random);
            buffer.setSize (2, n, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (channel, i, noise (random));

            rig.processGuarded (buffer, seen);
            ++blocks;

            // Room for the renderers' builders, as a real device's period leaves.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread editor ([&]
    {
        while (running.load())
        {
            const auto snapshot = rig->getUiSnapshot();
            const auto spaces = rig->pluginSpaceCount();
            const auto inRange = [spaces] (FenzoPluginSpace space) { return space >= 0 && space < spaces; };

            if (! inRange (snapshot.displayedSpace) || ! inRange (snapshot.pendingSpace) || ! inRange (snapshot.targetSpace)
                || ! isUnit (snapshot.transitionProgress) || ! isUnit (snapshot.outputLevelLeft)
                || ! isUnit (snapshot.outputLevelRight) || ! std::isfinite (snapshot.decaySeconds)
                || ! std::isfinite (snapshot.timeScale) || ! std::isfinite (snapshot.preDelayMs))
                ++badSnapshots;

            ++polls;
        }
    });

    // Paced by blocks, not by time, so that a slow build (the sanitizer's) covers the same ground.
    auto stalled = false;
    const auto playBlocks = [&] (int count)
    {
        const auto target = blocks.load() + count;
        stalled = stalled || ! eventually ([&] { return blocks.load() >= target; });
    };

    // Every kind reached from every other kind, with crossfades and then with preserved tails.
    const FenzoPluginSpace route[] { 1, 4, 2, 5, 6, 0, 5, 6, 4, 3, 6, 0 };

    for (const auto preserveTails : { false, true })
    {
        rig->preserveTails = preserveTails;

        for (const auto space : route)
        {
            rig->selectSpaceFromUi (space);
            rig.setParameter ("RFENZO_LOW_CUT", 0.3f);
            playBlocks (8);
            rig.setParameter ("RFENZO_BYPASS", 1.0f);
            playBlocks (2);
            rig.setParameter ("RFENZO_BYPASS", 0.0f);
            playBlocks (8);
        }
    }

    running = false;
    audio.join();
    editor.join();

    EXPECT_FALSE (stalled) << "the audio thread stopped";
    EXPECT_GT (polls.load(), blocks.load()) << "the editor polled throughout";
    EXPECT_EQ (badSnapshots.load(), 0);
    EXPECT_EQ (seen, RealtimeGuard::Counts {})
        << "allocations " << seen.allocations << ", frees " << seen.frees << ", locks " << seen.locks
        << ", waits " << seen.waits << ", sleeps " << seen.sleeps;
}
