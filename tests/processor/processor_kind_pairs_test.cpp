#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>
#include <tuple>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double processorKindPairsRate = 48000.0;
constexpr int processorKindPairsBlockSize = 480;                       // 10 ms
constexpr std::size_t windowSamples = 960;           // 20 ms
constexpr std::size_t settleSamples = 72000;         // 1.5 s of noise before and after a change
constexpr std::size_t steadySamples = 24000;         // the last 0.5 s of it gives the steady level
constexpr std::size_t guardSamples = 30 * 48000;     // only against a hang
constexpr FenzoPluginSpace concreteStair = 2;
constexpr FenzoPluginSpace hall = pluginspace::firstInstalled;
constexpr FenzoPluginSpace room = pluginspace::firstInstalled + 1;

/** Two installed packs that play like rooms of 0.8 s (about 0.5 s at the default Decay), not
    the fixture's 40 ms: short enough that a pack left without input falls silent within the time
    an algorithmic space takes to be built and handed over. */
void installTwoPacks (const ScopedHome& home)
{
    const auto pack = [] (const char* spaceId, juce::int64 frames, juce::uint32 seed)
    {
        auto spec = hallPack();
        spec.spaceId = spaceId;
        spec.framesPerRoute = frames;
        spec.irSeed = seed;
        spec.editManifest = [] (FixtureJson& manifest) { manifest.setAt ("audio.authoredMidDecaySeconds", 0.8); };
        return spec;
    };

    home.install (pack ("fixture.hall", 96000, 1));
    home.install (pack ("fixture.room", 96000, 5));
}

/** Noise in, every block recorded; blocks are handed over at the pace of a host playing live, so
    the worker and the loader build new spaces in the time they would have there. */
class PacedPlayer
{
public:
    explicit PacedPlayer (ProcessorRig& rigToPlay) : rig (rigToPlay) {}

    /** A host that falls behind catches up without waiting, as a loaded machine would. */
    void playBlock()
    {
        std::this_thread::sleep_until (start + std::chrono::microseconds (played * 1000000 / (std::size_t) processorKindPairsRate));
        auto block = stereoNoise (processorKindPairsBlockSize, seed++, 0.5f);
        rig.process (block, processorKindPairsBlockSize);
        output.left.insert (output.left.end(), block.left.begin(), block.left.end());
        output.right.insert (output.right.end(), block.right.begin(), block.right.end());
        played += processorKindPairsBlockSize;
    }

    /** Plays until the processor shows the space alone, with no change running or waiting; notes
        the first block in which the change was seen to move (its renderer in place). */
    bool playUntilAlone (FenzoPluginSpace space)
    {
        const auto kind = pluginspace::kindOf (space);
        const auto changesKind = kind != rig->getKindRouter().getCurrentKind();
        movedAt.reset();

        for (const auto limit = played + guardSamples; played < limit;)
        {
            playBlock();
            const auto shown = rig->getUiSnapshot();
            const auto& router = rig->getKindRouter();
            const auto moving = shown.transitioning || router.getCapturedKindGain().isSmoothing()
                             || router.getInstalledKindGain().isSmoothing()
                             || (changesKind && router.isNaturalKindChange() && router.getCurrentKind() == kind);

            if (moving && ! movedAt.has_value())
                movedAt = played - processorKindPairsBlockSize;

            if (shown.displayedSpace == space && ! shown.transitioning && ! shown.pending)
                return true;
        }

        return false;
    }

    void playFor (std::size_t samples)
    {
        for (const auto end = played + samples; played < end;)
            playBlock();
    }

    ProcessorRig& rig;
    StereoSignal output;
    std::size_t played = 0;
    std::optional<std::size_t> movedAt;
    unsigned seed = 100;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

struct KindPair
{
    const char* name;
    FenzoPluginSpace from, to;
};

void PrintTo (const KindPair& pair, std::ostream* os)
{
    *os << pair.name;
}

/** A change of space over a pair of kinds, in crossfade or natural mode. */
class KindPairs : public testing::TestWithParam<std::tuple<KindPair, bool>> {};
} // namespace

//==============================================================================
TEST_P (KindPairs, StayAboveAQuarterOfTheQuieterSpaceAndEndOnTime)
{
    const auto& [pair, preserveTails] = GetParam();
    ScopedHome home;
    installTwoPacks (home);

    ProcessorRig rig;
    ASSERT_TRUE (waitForInstalledSpaces (rig, 2));
    rig.setParameter ("RFENZO_MIX", 1.0f);
    rig->preserveTails = preserveTails;
    rig->requestSpace (pair.from);
    rig->prepareToPlay (processorKindPairsRate, processorKindPairsBlockSize);

    PacedPlayer player (rig);
    ASSERT_TRUE (player.playUntilAlone (pair.from)) << "the first space is never heard alone";
    player.playFor (settleSamples);
    const auto fromLevel = rms (player.output, player.played - steadySamples, player.played);

    const auto changeAt = player.played;
    rig->requestSpace (pair.to);
    ASSERT_TRUE (player.playUntilAlone (pair.to)) << "the change never ends";
    const auto aloneAt = player.played;
    ASSERT_TRUE (player.movedAt.has_value());
    const auto movedAt = *player.movedAt;
    player.playFor (settleSamples);
    const auto toLevel = rms (player.output, player.played - steadySamples, player.played);

    ASSERT_GT (fromLevel, 1.0e-2);
    ASSERT_GT (toLevel, 1.0e-2);
    const auto floor = 0.25 * std::min (fromLevel, toLevel);
    auto lowest = fromLevel;
    auto lowestAt = changeAt;

    for (auto begin = changeAt; begin + windowSamples <= aloneAt + settleSamples; begin += windowSamples)
        if (const auto level = rms (player.output, begin, begin + windowSamples); level < lowest)
        {
            lowest = level;
            lowestAt = begin;
        }

    // Once the new renderer is in place: a hand-off crossfade and then the kind crossfade, 0.5 s
    // each, or the 20 ms fade-in of a natural change; a block either side for where they fall.
    const auto partTime = preserveTails ? 0.04 : 1.0;
    std::cout << "[ change   ] " << pair.name << (preserveTails ? " (natural)" : "") << ": moved after "
              << (double) (movedAt - changeAt) / processorKindPairsRate << " s, alone " << (double) (aloneAt - movedAt) / processorKindPairsRate
              << " s later; lowest " << lowest / std::min (fromLevel, toLevel) << " of the quieter level\n";
    EXPECT_LE (aloneAt - movedAt, (std::size_t) (partTime * processorKindPairsRate) + 2 * processorKindPairsBlockSize);

    EXPECT_GE (lowest, floor) << "at " << (double) (lowestAt - changeAt) / processorKindPairsRate << " s into the change (steady levels "
                              << fromLevel << " and " << toLevel << ")";
}

INSTANTIATE_TEST_SUITE_P (EveryOrderedPair, KindPairs,
    testing::Combine (testing::Values (KindPair { "AlgorithmicToAlgorithmic", pluginspace::cathedral, concreteStair },
                                       KindPair { "AlgorithmicToCaptured", pluginspace::cathedral, pluginspace::plate },
                                       KindPair { "AlgorithmicToInstalled", pluginspace::cathedral, hall },
                                       KindPair { "CapturedToAlgorithmic", pluginspace::plate, concreteStair },
                                       KindPair { "CapturedToCaptured", pluginspace::plate, pluginspace::abandonedBuilding },
                                       KindPair { "CapturedToInstalled", pluginspace::plate, hall },
                                       KindPair { "InstalledToAlgorithmic", hall, concreteStair },
                                       KindPair { "InstalledToCaptured", hall, pluginspace::plate },
                                       KindPair { "InstalledToInstalled", hall, room }),
                      testing::Bool()),
    [] (const auto& info)
    {
        return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "Natural" : "Crossfade");
    });
