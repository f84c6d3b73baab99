/*
 * Hands out zero-filled blocks aligned to 64 bytes: blocks of 64 KiB and more come from an
 * anonymous private page mapping where mmap exists, and smaller ones from calloc with room to
 * round the start up. mappedBytes records which path was taken, so release gives the block back
 * the matching way. Moves hand the block over and leave the source empty.
 */
#include "convolution/FenzoZeroedMemory.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined (__unix__) || defined (__APPLE__)
 #include <sys/mman.h>
 #define RFENZO_HAS_MMAP 1
#else
 #define RFENZO_HAS_MMAP 0
#endif

namespace rfenzo
{
namespace
{
// Every block's data() starts on a multiple of this; calloc blocks get this many extra bytes to
// make room for rounding up.
constexpr size_t alignment = 64;
constexpr size_t pageAllocatorThreshold = 64 * 1024;
}

FenzoZeroedMemory::FenzoZeroedMemory (FenzoZeroedMemory&& other) noexcept
    : block (std::exchange (other.block, nullptr)),
      aligned (std::exchange (other.aligned, nullptr)),
      bytes (std::exchange (other.bytes, 0)),
      mappedBytes (std::exchange (other.mappedBytes, 0))
{
}

FenzoZeroedMemory& FenzoZeroedMemory::operator= (FenzoZeroedMemory&& other) noexcept
{
    if (this != &other)
    {
        // Frees this object's own block before taking the other's, so moving into a holder does
        // not leak it.
        release();
        block = std::exchange (other.block, nullptr);
        aligned = std::exchange (other.aligned, nullptr);
        bytes = std::exchange (other.bytes, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
    }

    return *this;
}

bool FenzoZeroedMemory::allocate (size_t numBytes, bool writtenAtOnce) noexcept
{
    release();

    // An empty request succeeds with data() null and size() 0.
    if (numBytes == 0)
        return true;

   #if RFENZO_HAS_MMAP
    if (numBytes >= pageAllocatorThreshold)
    {
        // Anonymous mappings read as zeros already; populating only changes when pages are
        // committed, not what they hold.
        const auto populate = writtenAtOnce ? MAP_POPULATE : 0;
        auto* mapped = mmap (nullptr, numBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);

        if (mapped == MAP_FAILED)
            return false;

        // A mapping starts on a page boundary, which is already a multiple of 64, so no rounding
        // is needed.
        block = aligned = mapped;
        bytes = mappedBytes = numBytes;
        return true;
    }
   #endif

    // calloc zeroes the block; the extra alignment bytes absorb the at most 63 bytes skipped when
    // rounding up.
    block = std::calloc (numBytes + alignment, 1);

    if (block == nullptr)
        return false;

    const auto address = reinterpret_cast<std::uintptr_t> (block);
    // Rounds up to the next multiple of 64, e.g. 4112 becomes (4112 + 63) / 64 * 64 = 4160, 48
    // bytes in, leaving numBytes + 16 usable.
    aligned = reinterpret_cast<void*> ((address + alignment - 1) / alignment * alignment);
    bytes = numBytes;
    return true;
}

void FenzoZeroedMemory::release() noexcept
{
   #if RFENZO_HAS_MMAP
    // A nonzero mappedBytes marks a mapping; otherwise block came from calloc or is null, and
    // freeing null does nothing.
    if (mappedBytes > 0)
        munmap (block, mappedBytes);
    else
   #endif
        std::free (block);

    block = aligned = nullptr;
    bytes = mappedBytes = 0;
}

} // namespace rfenzo
