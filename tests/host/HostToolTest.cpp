/*
 * Creates and removes a private temporary folder for each test. Also provides whole-file byte
 * helpers and a wrapper that packs XML text into the framework's binary state container.
 */
#include "tests/host/HostToolTest.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace rfenzo::test
{
namespace fs = std::filesystem;

void HostToolTest::SetUp()
{
    auto pattern = (fs::temp_directory_path() / "rfenzo-host-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so afterwards pattern holds the
    // created folder's name. On failure the assertion ends SetUp.
    ASSERT_NE (mkdtemp (pattern.data()), nullptr);
    directory = pattern;
    fs::create_directories (directory / "home");
}

void HostToolTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all (directory, ignored);
}

HostToolRun HostToolTest::run (const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) const
{
    return runHostTool (arguments, directory / "home", extraEnvironment);
}

std::string readBytes (const fs::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}

void writeBytes (const fs::path& file, const std::string& bytes)
{
    std::ofstream (file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string wrapXmlState (const std::string& xml)
{
    std::string chunk;

    // Each word goes out least significant byte first. For <a/> that gives the magic word, then 04
    // 00 00 00, then the four characters and a zero: 13 bytes, with the length not counting the
    // zero.
    for (const auto word : { (uint32_t) 0x21324356u, (uint32_t) xml.size() })
        for (int i = 0; i < 4; ++i)
            chunk.push_back ((char) ((word >> (8 * i)) & 0xff));

    return chunk + xml + '\0';
}
} // namespace rfenzo::test
