#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace rfenzo::host
{
/** A /proc file's text; what was read before an error, or nothing. The process may end while it is
    read (the kernel then fails the read, which the standard file streams turn into an exception). */
inline std::string readProcFile (const std::filesystem::path& path)
{
    std::string text;
    const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return text;

    char chunk[4096];

    for (;;)
    {
        const auto got = ::read (fd, chunk, sizeof (chunk));

        if (got <= 0)
            break;

        text.append (chunk, (size_t) got);
    }

    ::close (fd);
    return text;
}
} // namespace rfenzo::host
