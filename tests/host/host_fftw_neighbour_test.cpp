#include "tests/host/HostToolTest.h"
#include "tests/host/RenderSignals.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

constexpr int neighbourRounds = 10;

/** What the preloaded FFTW neighbour wrote at its exit; nothing when it wrote nothing. */
struct NeighbourReport
{
    long long transforms = -1;
    long long wrong = -1;
};

std::optional<NeighbourReport> readNeighbourReport (const fs::path& file)
{
    std::istringstream text (readBytes (file));
    std::string transformsWord, wrongWord;
    NeighbourReport report;

    if (! (text >> transformsWord >> report.transforms >> wrongWord >> report.wrong)
        || transformsWord != "transforms" || wrongWord != "wrong")
        return std::nullopt;

    return report;
}

class HostFftwNeighbourTest : public HostToolTest
{
};

// A host's process may hold other users of the system's FFTW (the host itself, other plug-ins) that
// plan whenever they like. Each round runs rfenzo-host with such a neighbour preloaded, planning from
// before main until the process ends, while an instance is loaded and prepared (which plans every
// transform of its captured spaces) and renders the plate. Every round is a process of its own: a
// process's first plans are the ones a shared planner lets meet the neighbour's unguarded. No round
// may crash, the neighbour's transforms must all be right, and the plate must sound as it does alone.
TEST_F (HostFftwNeighbourTest, PlanningBesideTheBundleCrashesNothingAndLeavesEveryTransformRight)
{
    const auto plateXml = readBytes (fs::path (RFENZO_SOURCE_DIR) / "tests/processor/fixtures/state_v5.xml");
    ASSERT_NE (plateXml.find ("selectedSpace=\"5\""), std::string::npos);
    writeBytes (path ("plate.state"), wrapXmlState (plateXml));
    ASSERT_TRUE (makeInput (48000, 2, WavContents::Encoding::float32, 9600).write (path ("in.wav")));

    const auto renderTo = [this] (const std::string& output)
    {
        return std::vector<std::string> { bundle(), "--state-in", path ("plate.state").string(), "--render",
                                          path ("in.wav").string(), path (output).string(), "--block", "256",
                                          "--seconds-tail", "1" };
    };

    const auto alone = run (renderTo ("alone.wav"));
    ASSERT_EQ (alone.exitCode, 0) << alone.errors;
    std::string error;
    const auto reference = WavContents::readFloat (path ("alone.wav"), error);
    ASSERT_TRUE (reference.has_value()) << error;

    int failedRounds = 0;

    for (int round = 0; round < neighbourRounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto output = "beside_neighbour_" + std::to_string (round) + ".wav";
        const auto reportFile = path ("neighbour_" + std::to_string (round) + ".txt");
        const auto beside = run (renderTo (output), { "LD_PRELOAD=" RFENZO_FFTW_NEIGHBOUR_PATH,
                                                      "RFENZO_FFTW_NEIGHBOUR_REPORT=" + reportFile.string() });
        const auto rendered = beside.exitCode == 0 ? WavContents::readFloat (path (output), error) : std::nullopt;
        const auto report = readNeighbourReport (reportFile);

        const auto roundFailed = beside.exitCode != 0 || ! rendered.has_value() || ! report.has_value()
                              || report->transforms <= 0 || report->wrong != 0
                              || rendered->getNumSamples() != reference->getNumSamples()
                              || largestDifference (*rendered, *reference) > 1.0e-4f;

        if (! roundFailed)
            continue;

        ++failedRounds;
        ADD_FAILURE() << "exit code " << beside.exitCode << ": " << beside.errors
                      << (report.has_value() ? "; the neighbour's wrong transforms: " + std::to_string (report->wrong)
                                                   + " of " + std::to_string (report->transforms)
                                             : std::string ("; the neighbour wrote no report"))
                      << (rendered.has_value() ? "; largest difference from the render alone: "
                                                     + std::to_string (largestDifference (*rendered, *reference))
                                               : std::string ("; no render"));
    }

    EXPECT_EQ (failedRounds, 0) << "of " << neighbourRounds << " rounds";
}
} // namespace
} // namespace rfenzo::test
