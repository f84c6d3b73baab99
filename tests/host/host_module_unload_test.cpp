// The real bundle loaded, used and unloaded again and again in one rfenzo-host process, as hosts do
// after a scan or when a plug-in's last instance goes: memory must level off, and every unload must
// leave no thread, child program or run-loop callback of the module behind.

#include "tests/host/HostToolTest.h"

#include <cmath>
#include <map>
#include <sstream>

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

/** One "cycle N: key value ..." line of rfenzo-host --load-cycles. */
using CycleFields = std::map<std::string, std::string>;

std::map<int, CycleFields> parseCycles (const std::string& output)
{
    std::map<int, CycleFields> cycles;
    std::istringstream lines (output);

    for (std::string line; std::getline (lines, line);)
    {
        std::istringstream words (line);
        std::string word, number;

        if (! (words >> word >> number) || word != "cycle" || number.empty() || number.back() != ':')
            continue;

        auto& fields = cycles[std::stoi (number)];

        for (std::string key, value; words >> key >> value;)
            fields[key] = value;
    }

    return cycles;
}

long kilobytes (const CycleFields& fields, const std::string& key)
{
    const auto found = fields.find (key);
    return found == fields.end() ? -1 : std::stol (found->second);
}

struct UnloadCase
{
    const char* name;
    std::vector<std::string> extraArguments;
};

void PrintTo (const UnloadCase& unloadCase, std::ostream* stream)
{
    *stream << unloadCase.name;
}

class HostModuleUnloadTest : public HostToolTest, public ::testing::WithParamInterface<UnloadCase>
{
};

constexpr int cycleCount = 30;
// A module that keeps a megabyte or more of each load grows by tens of megabytes from cycle 10 to 30.
constexpr long allowedGrowthKb = 4096;

TEST_P (HostModuleUnloadTest, RepeatedLoadUseUnloadKeepsMemoryFlatAndLeavesNothingBehind)
{
    // The plate, a captured space, is selected in every cycle: its convolutions plan their FFTs.
    const auto savedXml = readBytes (fs::path (RFENZO_SOURCE_DIR) / "tests/processor/fixtures/state_v5.xml");
    ASSERT_NE (savedXml.find ("selectedSpace=\"5\""), std::string::npos);
    writeBytes (path ("plate.state"), wrapXmlState (savedXml));

    std::vector<std::string> arguments { bundle(), "--load-cycles", std::to_string (cycleCount),
                                         "--state-in", path ("plate.state").string() };
    arguments.insert (arguments.end(), GetParam().extraArguments.begin(), GetParam().extraArguments.end());

    // Thirty cycles with the editor take a while on a busy machine: a wider net, still no verdict.
    const auto run = runHostTool (arguments, directory / "home", {}, std::chrono::minutes (15));
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto cycles = parseCycles (run.output);
    ASSERT_EQ (cycles.size(), (size_t) cycleCount) << run.output;

    for (const auto& [cycle, fields] : cycles)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        EXPECT_EQ (fields.at ("content-service"), "yes") << "the content service must have run in the cycle";
        EXPECT_EQ (fields.at ("threads-left"), "0") << "a thread of the module outlived its unload\n" << run.output;
        EXPECT_EQ (fields.at ("programs-left"), "0") << "the content service program was left running or uncollected";
        EXPECT_EQ (fields.at ("run-loop-left"), "0") << "the editor left a callback in the host's run loop";

        const auto peak = std::stof (fields.at ("peak"));
        EXPECT_TRUE (std::isfinite (peak) && peak > 0.0f) << "the plate must have sounded";
    }

    for (const auto* measure : { "rss-kb", "heap-kb" })
    {
        const auto atTen = kilobytes (cycles.at (10), measure), atThirty = kilobytes (cycles.at (cycleCount), measure);
        ASSERT_GT (atTen, 0) << measure;
        EXPECT_LT (atThirty - atTen, allowedGrowthKb)
            << measure << " grew from " << atTen << " kB at cycle 10 to " << atThirty << " kB at cycle 30";
    }
}

INSTANTIATE_TEST_SUITE_P (LoadCycles, HostModuleUnloadTest,
    ::testing::Values (UnloadCase { "without_editor", {} },
                       UnloadCase { "with_editor", { "--editor" } }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace rfenzo::test
