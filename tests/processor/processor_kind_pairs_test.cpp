#include "processor/FenzoPluginSpaces.h"
#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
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
constexpr auto guardSamples = (std::size_t) (processorKindPairsRate * hangLimitMilliseconds / 1000);   // only against a hang
constexpr FenzoPluginSpace concreteStair = 2;
constexpr FenzoPluginSpace hall = pluginspace::firstInstalled;
constexpr FenzoPluginSpace room = pluginspace::firstInstalled + 1;

/** How long the installed packs of a run ring. */
enum class PackLength
{
    room,    /**< rooms of 0.8 s (about 0.5 s at the default Decay) */
    short50  /**< the fixture kit's own 50 ms response */
};

/** Two installed packs. The rooms are short enough that a pack left without input falls silent
    within the time an algorithmic space takes to be built and handed over; a 50 ms pack falls
    silent long before the 500 ms crossfade to the next space has brought that one up. */
void installTwoPacks (const ScopedHome& home, PackLength length)
{
    const auto pack = [length] (const char* spaceId, juce::int64 roomFrames, juce::uint32 seed)
    {
        auto spec = hallPack();
        spec.spaceId = spaceId;
        spec.irSeed = seed;

        if (length == PackLength::room)
        {
            spec.framesPerRoute = roomFrames;
            spec.editManifest = [] (FixtureJson& manifest) { manifest.setAt ("audio.authoredMidDecaySeconds", 0.8); };
        }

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

/** A change of space over a pair of kinds, in crossfade or natural mode, with packs of a length. */
class KindPairs : public testing::TestWithParam<std::tuple<KindPair, bool, PackLength>> {};

std::string kindPairName (const testing::TestParamInfo<KindPairs::ParamType>& info)
{
    return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "Natural" : "Crossfade")
         + (std::get<2> (info.param) == PackLength::short50 ? "ShortPack" : "");
}
} // namespace

//==============================================================================
TEST_P (KindPairs, StayAboveAQuarterOfTheQuieterSpaceAndEndOnTime)
{
    const auto& [pair, preserveTails, packLength] = GetParam();
    ScopedHome home;
    installTwoPacks (home, packLength);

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

constexpr KindPair algorithmicToAlgorithmic { "AlgorithmicToAlgorithmic", pluginspace::cathedral, concreteStair };
constexpr KindPair algorithmicToCaptured { "AlgorithmicToCaptured", pluginspace::cathedral, pluginspace::plate };
constexpr KindPair algorithmicToInstalled { "AlgorithmicToInstalled", pluginspace::cathedral, hall };
constexpr KindPair capturedToAlgorithmic { "CapturedToAlgorithmic", pluginspace::plate, concreteStair };
constexpr KindPair capturedToCaptured { "CapturedToCaptured", pluginspace::plate, pluginspace::abandonedBuilding };
constexpr KindPair capturedToInstalled { "CapturedToInstalled", pluginspace::plate, hall };
constexpr KindPair installedToAlgorithmic { "InstalledToAlgorithmic", hall, concreteStair };
constexpr KindPair installedToCaptured { "InstalledToCaptured", hall, pluginspace::plate };
constexpr KindPair installedToBuilding { "InstalledToBuilding", hall, pluginspace::abandonedBuilding };
constexpr KindPair installedToInstalled { "InstalledToInstalled", hall, room };

INSTANTIATE_TEST_SUITE_P (EveryOrderedPair, KindPairs,
    testing::Combine (testing::Values (algorithmicToAlgorithmic, algorithmicToCaptured, algorithmicToInstalled,
                                       capturedToAlgorithmic, capturedToCaptured, capturedToInstalled,
                                       installedToAlgorithmic, installedToCaptured, installedToInstalled),
                      testing::Bool(), testing::Values (PackLength::room)),
    kindPairName);

// Every pair with a pack left or entered, the pack ringing 50 ms: the space being left must keep
// its input while its share lasts, or the change falls into a hole once the pack has rung out.
INSTANTIATE_TEST_SUITE_P (ShortPacks, KindPairs,
    testing::Combine (testing::Values (algorithmicToInstalled, capturedToInstalled, installedToAlgorithmic,
                                       installedToCaptured, installedToBuilding, installedToInstalled),
                      testing::Bool(), testing::Values (PackLength::short50)),
    kindPairName);
