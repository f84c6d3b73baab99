#pragma once

#include "tools/rfenzo-host/ProcFiles.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace rfenzo::host
{
/** One child of this process as /proc shows it. */
struct ChildProcessEntry
{
    int processId = 0;
    char state = 0;              /**< 'Z' for a zombie: ended, not yet collected */
    std::string name;            /**< the program's name, cut to 15 characters by the kernel */
    std::string commandLine;     /**< arguments separated by NUL; empty for a zombie */
};


/** Every child of this process. */
inline std::vector<ChildProcessEntry> listChildProcesses()
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<ChildProcessEntry> children;

    for (const auto& entry : fs::directory_iterator ("/proc", error))
    {
        const auto fileName = entry.path().filename().string();

        if (fileName.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        const auto stat = readProcFile (entry.path() / "stat");
        const auto beforeName = stat.find ('(');
        const auto afterName = stat.rfind (')');
        ChildProcessEntry child;
        int parent = 0;

        if (beforeName == std::string::npos || afterName == std::string::npos || afterName < beforeName
            || std::sscanf (stat.c_str() + afterName + 1, " %c %d", &child.state, &parent) != 2
            || parent != (int) ::getpid())
            continue;

        child.processId = std::stoi (fileName);
        child.name = stat.substr (beforeName + 1, afterName - beforeName - 1);
        child.commandLine = readProcFile (entry.path() / "cmdline");
        children.push_back (std::move (child));
    }

    return children;
}

/** The living child of this process whose arguments name this channel directory; 0 when none.
    Shared by the content client's tests. */
inline int findChildServing (const std::string& channelDirectory)
{
    const auto argument = channelDirectory + '\0';

    for (const auto& child : listChildProcesses())
        if (child.state != 'Z' && child.commandLine.find (argument) != std::string::npos)
            return child.processId;

    return 0;
}

/** The first living child of this process that runs with "--pipe" (a content service program);
    0 when none. */
inline int findLivingContentServiceProgram()
{
    for (const auto& child : listChildProcesses())
        if (child.state != 'Z' && child.commandLine.find (std::string ("--pipe\0", 7)) != std::string::npos)
            return child.processId;

    return 0;
}

/** Whether this child still runs: neither ended (a zombie) nor collected. */
inline bool isLivingChild (int processId)
{
    for (const auto& child : listChildProcesses())
        if (child.processId == processId)
            return child.state != 'Z';

    return false;
}

/** Children of this process that are content service programs: living ones that run with
    "--pipe", and ended ones nobody has collected yet (zombies, whose command line is gone, known by
    their program name), since an uncollected program is a leak of its own.
    Shared by rfenzo-host's content library report and the processor's library tests. */
inline int countContentServicePrograms()
{
    int count = 0;

    for (const auto& child : listChildProcesses())
    {
        // The shipped program or its test build.
        if (child.state == 'Z')
            count += (child.name.rfind ("RFenzoContent", 0) == 0 || child.name.rfind ("rfenzo-content", 0) == 0) ? 1 : 0;
        else if (child.commandLine.find (std::string ("--pipe\0", 7)) != std::string::npos)
            ++count;
    }

    return count;
}
} // namespace rfenzo::host
