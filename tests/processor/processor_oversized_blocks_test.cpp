#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;
using rfenzo::test::RealtimeGuard;
using rfenzo::test::StereoSignal;

namespace
{
constexpr double oversizedRate = 48000.0;
constexpr int preparedBlock = 512;

/** A processor prepared for blocks of preparedBlock in a space. Its first block renders offline
    and unguarded, so that an installed renderer is adopted in that same block in every instance
    and their renderers keep the same time; the rest renders in real time. */
class PreparedInSpace
{
public:
    explicit PreparedInSpace (FenzoPluginSpace space)
    {
        if (space >= pluginspace::firstInstalled)
        {
            EXPECT_TRUE (test::waitForInstalledSpaces (rig, space - pluginspace::firstInstalled + 1));
        }

        rig->requestSpace (space);
        rig->prepareToPlay (oversizedRate, preparedBlock);
        rig->setNonRealtime (true);
        juce::AudioBuffer<float> silence (2, preparedBlock);
        silence.clear();
        rig.processBuffer (silence);
        rig->setNonRealtime (false);
    }

    /** Plays the signal in place in blocks of blockSize, each under the real-time guard; after
        each block the meters are added to `meters`, and with emptyBlocks a block of no samples
        follows it, as hosts may send. */
    void play (StereoSignal& signal, int blockSize, std::vector<float>& meters, bool emptyBlocks = false)
    {
        juce::AudioBuffer<float> buffer (2, blockSize), empty (2, 0);

        for (std::size_t start = 0; start < signal.size(); start += (std::size_t) blockSize)
        {
            const auto n = (int) std::min<std::size_t> ((std::size_t) blockSize, signal.size() - start);
            buffer.setSize (2, n, false, false, true);
            std::copy_n (signal.left.data() + start, n, buffer.getWritePointer (0));
            std::copy_n (signal.right.data() + start, n, buffer.getWritePointer (1));
            rig.processGuarded (buffer, seen);
            std::copy_n (buffer.getReadPointer (0), n, signal.left.data() + start);
            std::copy_n (buffer.getReadPointer (1), n, signal.right.data() + start);
            meters.push_back (rig->getOutputLevel (0));
            meters.push_back (rig->getOutputLevel (1));

            if (emptyBlocks)
                rig.processGuarded (empty, seen);
        }
    }

    ProcessorRig rig;
    RealtimeGuard::Counts seen;
};

/** A change made between two blocks, at the start of a stretch of the script. */
struct Stretch
{
    std::string what;
    std::function<void (ProcessorRig&)> change;
    bool noisy;
};

/** Noise and silence through ramps, bypass, the cuts and two changes of space, each stretch a
    whole number of both block sizes compared. */
std::vector<Stretch> script (FenzoPluginSpace secondSpace, FenzoPluginSpace thirdSpace)
{
    return {
        { "noise",                [] (ProcessorRig&) {}, true },
        { "mix and cuts moved",   [] (ProcessorRig& r) { r.setParameter ("RFENZO_MIX", 0.6f);
                                                         r.setParameter ("RFENZO_LOW_CUT", 0.3f);
                                                         r.setParameter ("RFENZO_HIGH_CUT", 0.4f); }, true },
        { "bypassed",             [] (ProcessorRig& r) { r.setParameter ("RFENZO_BYPASS", 1.0f); }, true },
        { "back, in silence",     [] (ProcessorRig& r) { r.setParameter ("RFENZO_BYPASS", 0.0f); }, false },
        { "tails preserved",      [secondSpace] (ProcessorRig& r) { r->preserveTails = true; r->requestSpace (secondSpace); }, true },
        { "tail ringing",         [] (ProcessorRig&) {}, false },
        { "crossfaded",           [thirdSpace] (ProcessorRig& r) { r->preserveTails = false; r->requestSpace (thirdSpace); }, true },
        { "ringing out",          [] (ProcessorRig&) {}, false },
    };
}
} // namespace

// A host that sends more samples than it prepared for gets them worked through in pieces of the
// prepared size, each exactly as if the host had sent it as a block of its own: the same output and
// meters bit for bit, and nothing that blocks the audio thread. Blocks of no samples between them
// change nothing.
TEST (ProcessorOversizedBlocks, BlocksLongerThanPreparedSoundAndMeterAsPreparedBlocksDo)
{
    test::ScopedHome home;
    home.install (test::hallPack());

    // The space each instance starts in, the one it changes to with preserved tails and the one it
    // then crossfades to. Only captured spaces, whose renderers are ready at once, are changed to,
    // so that each change takes the same samples whatever the worker's and the loader's timing.
    struct Case { FenzoPluginSpace first, second, third; };

    for (const auto c : { Case { pluginspace::cathedral, pluginspace::plate, pluginspace::abandonedBuilding },
                          Case { pluginspace::abandonedBuilding, pluginspace::plate, pluginspace::abandonedBuilding },
                          Case { pluginspace::firstInstalled, pluginspace::abandonedBuilding, pluginspace::plate } })
    {
        for (const auto factor : { 2, 7 })
        {
            SCOPED_TRACE (testing::Message() << "space " << c.first << ", blocks of " << factor << " x " << preparedBlock);

            PreparedInSpace prepared (c.first), oversized (c.first);
            const auto stretchLength = (std::size_t) (preparedBlock * 2 * 7);
            const auto stretches = script (c.second, c.third);
            std::vector<float> preparedMeters, oversizedMeters;

            for (std::size_t s = 0; s < stretches.size(); ++s)
            {
                SCOPED_TRACE (stretches[s].what);
                stretches[s].change (prepared.rig);
                stretches[s].change (oversized.rig);

                auto fromPrepared = stretches[s].noisy ? test::stereoNoise (stretchLength, (unsigned) s + 1, 0.5f)
                                                       : StereoSignal (stretchLength);
                auto fromOversized = fromPrepared;
                prepared.play (fromPrepared, preparedBlock, preparedMeters);
                oversized.play (fromOversized, factor * preparedBlock, oversizedMeters, true);

                ASSERT_EQ (fromOversized.left, fromPrepared.left);
                ASSERT_EQ (fromOversized.right, fromPrepared.right);
            }

            // The meters after each long block read as after the last of the prepared blocks it spans.
            ASSERT_EQ (oversizedMeters.size() * (std::size_t) factor, preparedMeters.size());

            for (std::size_t block = 0; block < oversizedMeters.size() / 2; ++block)
                for (std::size_t channel = 0; channel < 2; ++channel)
                    ASSERT_EQ (oversizedMeters[2 * block + channel],
                               preparedMeters[2 * ((block + 1) * (std::size_t) factor - 1) + channel])
                        << "meter " << channel << " after long block " << block;

            EXPECT_EQ (oversized.seen, RealtimeGuard::Counts {})
                << "allocations " << oversized.seen.allocations << ", frees " << oversized.seen.frees << ", locks "
                << oversized.seen.locks << ", waits " << oversized.seen.waits << ", sleeps " << oversized.seen.sleeps;
        }
    }
}
