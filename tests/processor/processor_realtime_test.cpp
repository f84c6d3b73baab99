#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;
using rfenzo::test::RealtimeGuard;
using rfenzo::test::settledThreadCount;
using rfenzo::test::threadsInProcess;

namespace
{
constexpr double processorRealtimeRate = 48000.0;
constexpr int maximumBlock = 512;

/** Drives blocks of random sizes through a processor with the real-time guard armed around every
    processBlock, and adds up what the guard saw. */
class GuardedSession
{
public:
    explicit GuardedSession (ProcessorRig& rigToDrive) : rig (rigToDrive), buffer (2, maximumBlock)
    {
        rig->prepareToPlay (processorRealtimeRate, maximumBlock);
    }

    /** Noise in blocks of 1..512 samples until the given time of audio has passed; pauses a
        little now and then so the response worker gets to build. */
    void play (double seconds)
    {
        for (auto played = 0.0; played < seconds;)
        {
            const auto n = std::uniform_int_distribution<int> (1, maximumBlock) (random);
            buffer.setSize (2, n, false, false, true);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (channel, i, noise (random));

            rig.processGuarded (buffer, seen);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));

            played += n / processorRealtimeRate;

            if (++blocks % 64 == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    RealtimeGuard::Counts seen;

private:
    ProcessorRig& rig;
    juce::AudioBuffer<float> buffer;
    std::mt19937 random { 20240611 };
    std::uniform_real_distribution<float> noise { -0.5f, 0.5f };
    int blocks = 0;
};

} // namespace

TEST (ProcessorRealtime, ASessionThroughEveryKindAndBothChangeModesNeverBlocksTheAudioThread)
{
    if (! RealtimeGuard::isActive())
        GTEST_SKIP() << "built without the real-time guard";

    test::ScopedHome home;
    home.install (test::hallPack());
    ProcessorRig rig;
    ASSERT_TRUE (test::waitForInstalledSpaces (rig, 1));
    GuardedSession session (rig);

    // Every space, each kind reached from every other kind, with crossfades and then with preserved tails.
    const FenzoPluginSpace route[] { 1, 4, 2, 5, 6, 0, 5, 6, 4, 3, 6, 0 };

    for (const auto preserveTails : { false, true })
    {
        rig->preserveTails = preserveTails;

        for (const auto space : route)
        {
            rig->selectSpaceFromUi (space);
            rig.setParameter ("RFENZO_LOW_CUT", 0.4f);
            rig.setParameter ("RFENZO_HIGH_CUT", 0.3f);
            session.play (0.4);
            rig.setParameter ("RFENZO_BYPASS", 1.0f);
            session.play (0.05);
            rig.setParameter ("RFENZO_BYPASS", 0.0f);
            session.play (0.7);
        }
    }

    // Switching the option off while tails ring, then a reset between blocks as hosts do.
    rig->selectSpaceFromUi (4);
    session.play (0.2);
    rig->preserveTails = false;
    session.play (0.3);
    rig->reset();
    session.play (0.2);

    EXPECT_EQ (session.seen, RealtimeGuard::Counts {})
        << "allocations " << session.seen.allocations << ", frees " << session.seen.frees << ", locks "
        << session.seen.locks << ", waits " << session.seen.waits << ", sleeps " << session.seen.sleeps;
}

TEST (ProcessorLifecycle, InstancesAndPrepareCyclesLeaveNoThreadsBehind)
{
    ProcessorRig first, second;
    const auto baseline = threadsInProcess();

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        first->prepareToPlay (cycle % 2 == 0 ? 44100.0 : 96000.0, 256);
        second->prepareToPlay (48000.0, 64 + cycle);
        ASSERT_TRUE (first->isPreparedToProcess());
        ASSERT_TRUE (second->isPreparedToProcess());

        first->requestSpace (cycle % 4);
        second->requestSpace ((cycle + 1) % 6);
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        buffer.clear();
        first.processBuffer (buffer);
        second.processBuffer (buffer);

        first->releaseResources();
        second->releaseResources();
        // At most: a thread of the rigs' that was ending as the baseline was read is gone since.
        EXPECT_LE (settledThreadCount (baseline), baseline) << "after cycle " << cycle;
    }
}
