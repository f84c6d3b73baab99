#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace rfenzo::host
{
/** Living children of this process that run with "--pipe": content service programs.
    Shared by rfenzo-host's content library report and the processor's library tests. */
inline int countContentServicePrograms()
{
    namespace fs = std::filesystem;
    std::error_code error;
    int count = 0;

    for (const auto& entry : fs::directory_iterator ("/proc", error))
    {
        if (entry.path().filename().string().find_first_not_of ("0123456789") != std::string::npos)
            continue;

        std::ifstream statFile (entry.path() / "stat");
        const std::string stat ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
        const auto afterName = stat.rfind (')');
        char state = 0;
        int parent = 0;

        if (afterName == std::string::npos || std::sscanf (stat.c_str() + afterName + 1, " %c %d", &state, &parent) != 2
            || parent != (int) ::getpid() || state == 'Z')
            continue;

        std::ifstream cmdlineFile (entry.path() / "cmdline");
        const std::string cmdline ((std::istreambuf_iterator<char> (cmdlineFile)), std::istreambuf_iterator<char>());

        if (cmdline.find (std::string ("--pipe\0", 7)) != std::string::npos)
            ++count;
    }

    return count;
}
} // namespace rfenzo::host
