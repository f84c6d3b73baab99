// The content library of the real bundle, loaded twice into one rfenzo-host process the way a
// user's host loads two instances of the plug-in.
#include "tests/host/HostToolTest.h"
#include "tests/host/InfoReport.h"

namespace rfenzo::test
{
namespace
{
namespace fs = std::filesystem;

class HostContentLibraryTest : public HostToolTest
{
protected:
    /** rfenzo-host --content-library 2 on a bundle; the report's items, empty when the run failed. */
    std::map<std::string, std::string> probe (const std::string& bundlePath, bool tryRequests)
    {
        std::vector<std::string> arguments { bundlePath, "--content-library", "2" };

        if (tryRequests)
            arguments.push_back ("--content-requests");

        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.errors;
        const auto report = InfoReport::parse (result.output);
        EXPECT_TRUE (report.malformedLines.empty()) << report.malformedLines.front();
        return report.items;
    }
};

std::string itemOf (const std::map<std::string, std::string>& items, const std::string& key)
{
    return items.count (key) != 0 ? items.at (key) : "<missing>";
}
} // namespace

TEST_F (HostContentLibraryTest, TwoInstancesShareOneRunningContentServiceProgram)
{
    // Only status is asked for: a request could reach the shipped content server.
    const auto items = probe (bundle(), false);

    for (const auto* instance : { "instance 1 ", "instance 2 " })
    {
        EXPECT_EQ (itemOf (items, std::string (instance) + "available"), "1") << instance;
        EXPECT_EQ (itemOf (items, std::string (instance) + "configured"), "1") << instance;
    }

    EXPECT_EQ (itemOf (items, "content service programs"), "1");
    EXPECT_EQ (itemOf (items, "content service programs after release"), "0");
}

TEST_F (HostContentLibraryTest, WithoutTheProgramInHelpersEveryRequestIsRefused)
{
    // The same plug-in binary in a bundle without Contents/Helpers (a host wants the bundle named
    // like its binary).
    const auto copy = path ("bare") / "R-Fenzo.vst3";
    fs::create_directories (copy / "Contents");
    fs::copy (fs::path (bundle()) / "Contents" / "x86_64-linux", copy / "Contents" / "x86_64-linux", fs::copy_options::recursive);

    const auto items = probe (copy.string(), true);

    for (const auto* instance : { "instance 1 ", "instance 2 " })
    {
        const std::string prefix (instance);
        EXPECT_EQ (itemOf (items, prefix + "available"), "0");
        EXPECT_EQ (itemOf (items, prefix + "configured"), "0");
        EXPECT_EQ (itemOf (items, prefix + "phase"), "5");
        EXPECT_EQ (itemOf (items, prefix + "message"), "Library downloads are not configured.");

        for (const auto* request : { "refresh", "forced refresh", "download", "cancel", "retry", "repair" })
            EXPECT_EQ (itemOf (items, prefix + request), "0") << prefix << request;

        EXPECT_EQ (itemOf (items, prefix + "download request id"), "");
    }

    EXPECT_EQ (itemOf (items, "content service programs"), "0");
}
} // namespace rfenzo::test
