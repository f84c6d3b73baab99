#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace rfenzo::test
{

/** A fresh folder for one test's files, named after the test and removed afterwards. */
class RenderScratchFolder
{
public:
    RenderScratchFolder()
        : path (std::filesystem::temp_directory_path()
                / ("rfenzo-render-test-" + std::to_string (::getpid()) + "-"
                   + testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all (path);
        std::filesystem::create_directories (path);
    }

    ~RenderScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (path, ignored);
    }

    std::string file (const std::string& name) const     { return (path / name).string(); }

private:
    std::filesystem::path path;
};

/** How a run of the real rfenzo-render executable ended: its exit code (-1 when it did not exit
    normally) and everything it wrote to standard error. */
struct RenderToolRun
{
    int exitCode = -1;
    std::string standardError;
};

/** Runs the real rfenzo-render executable with the arguments, its standard output discarded and
    its standard error captured through a file in the scratch folder. */
inline RenderToolRun runRenderTool (const std::vector<std::string>& arguments, const RenderScratchFolder& scratch)
{
    const auto errorPath = scratch.file ("stderr.txt");
    std::vector<std::string> argv { RFENZO_RENDER_TOOL_PATH };
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;

    for (auto& argument : argv)
        pointers.push_back (argument.data());

    pointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    RenderToolRun run;
    pid_t child = 0;

    if (posix_spawn (&child, pointers[0], &actions, nullptr, pointers.data(), environ) == 0)
    {
        int status = 0;

        if (waitpid (child, &status, 0) == child && WIFEXITED (status))
            run.exitCode = WEXITSTATUS (status);
    }

    posix_spawn_file_actions_destroy (&actions);
    std::ifstream error (errorPath);
    std::stringstream text;
    text << error.rdbuf();
    run.standardError = text.str();
    return run;
}

} // namespace rfenzo::test
