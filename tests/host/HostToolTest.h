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

    /** Runs the built rfenzo-host with the arguments and the test's folder as its home, and
        extraEnvironment (NAME=VALUE entries) added to what it inherits. */
    HostToolRun run (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment = {}) const;

    std::filesystem::path path (const std::string& name) const { return directory / name; }

    static std::string bundle() { return RFENZO_BUNDLE_PATH; }

    std::filesystem::path directory;
};

std::string readBytes (const std::filesystem::path& file);
void writeBytes (const std::filesystem::path& file, const std::string& bytes);

/** An XML state in the framework's binary container: the magic number and the text's length as
    little-endian 32-bit words, then the text and its terminating zero. */
std::string wrapXmlState (const std::string& xml);
} // namespace rfenzo::test
