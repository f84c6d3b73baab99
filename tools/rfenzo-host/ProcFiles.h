#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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

/** A number field ("KEY:  N ...") of a /proc status file's text; 0 when it is not there. */
inline std::uint64_t readStatusField (const std::string& status, const std::string& key)
{
    const auto at = status.find (key + ":");
    return at == std::string::npos ? 0 : std::strtoull (status.c_str() + at + key.size() + 1, nullptr, 10);
}
} // namespace rfenzo::host
