/*
 * Implements the stream over a raw descriptor. The constructor opens and checks the file once and
 * records its length then. Seeking only moves the stream's own position counter, and each read is
 * a positional pread from that counter, so the length never changes after opening.
 */
#include "library/FenzoSpacePackFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
FenzoSpacePackFileStream::FenzoSpacePackFileStream (const juce::File& file)
{
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer; regular files ignore it.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return;

    struct stat info {};

    // A failed fstat, a non-regular file or a negative size closes the descriptor and leaves
    // descriptor at -1, so openedOk reports false and every later call does nothing.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
    {
        ::close (fd);
        return;
    }

    descriptor = fd;
    totalLength = (juce::int64) info.st_size;
}

FenzoSpacePackFileStream::~FenzoSpacePackFileStream()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool FenzoSpacePackFileStream::setPosition (juce::int64 newPosition)
{
    if (descriptor < 0 || newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

int FenzoSpacePackFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (descriptor < 0 || destBuffer == nullptr || maxBytesToRead <= 0)
        return 0;

    auto* dest = static_cast<char*> (destBuffer);
    int total = 0;

    while (total < maxBytesToRead)
    {
        // pread may return fewer bytes than asked, so the loop keeps reading at position + total
        // until the request is met, the end of the file is reached (0) or an error other than
        // EINTR occurs.
        const auto got = ::pread (descriptor, dest + total, (size_t) (maxBytesToRead - total), (off_t) (position + total));

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        total += (int) got;
    }

    position += total;

    // Asking 100 bytes with 60 left returns 60 and counts one short read.
    if (total < maxBytesToRead)
        ++shortReads;

    return total;
}
} // namespace rfenzo
