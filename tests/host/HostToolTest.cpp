#include "tests/host/HostToolTest.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace rfenzo::test
{
namespace fs = std::filesystem;

void HostToolTest::SetUp()
{
    auto pattern = (fs::temp_directory_path() / "rfenzo-host-test-XXXXXX").string();
    ASSERT_NE (mkdtemp (pattern.data()), nullptr);
    directory = pattern;
    fs::create_directories (directory / "home");
}

void HostToolTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all (directory, ignored);
}

HostToolRun HostToolTest::run (const std::vector<std::string>& arguments) const
{
    return runHostTool (arguments, directory / "home");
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
} // namespace rfenzo::test
