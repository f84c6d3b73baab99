#pragma once

#include "tests/host/HostToolProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rfenzo::test
{
/** A private folder per test, which also serves as the home folder of every rfenzo-host run, so
    whatever the plug-in keeps in the user's folders stays inside the test.

    Threading: GoogleTest's test thread.
*/
class HostToolTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** Runs the built rfenzo-host with the arguments and the test's folder as its home. */
    HostToolRun run (const std::vector<std::string>& arguments) const;

    std::filesystem::path path (const std::string& name) const { return directory / name; }

    static std::string bundle() { return RFENZO_BUNDLE_PATH; }

    std::filesystem::path directory;
};

std::string readBytes (const std::filesystem::path& file);
void writeBytes (const std::filesystem::path& file, const std::string& bytes);
} // namespace rfenzo::test
