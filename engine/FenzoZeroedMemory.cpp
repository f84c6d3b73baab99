/*
 * Hands out zero-filled memory aligned to 64 bytes. Small sizes come from calloc with extra room
 * for alignment; on Unix and Apple systems, sizes of 64 KiB and up come from private anonymous
 * mappings. A FenzoRecycledMemory passed to allocate is asked for a kept mapping first, and on
 * release the mapping is returned to it instead of unmapped. The pool keeps blocks under a mutex
 * and chooses the best fit, resizing with mremap on Linux. Helpers fault pages in ahead of use,
 * and detect and drop pages that lie in read-only segments of a loaded program file.
 */
#include "engine/FenzoZeroedMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined (__unix__) || defined (__APPLE__)
 #include <sys/mman.h>
 #include <unistd.h>
 #define RFENZO_HAS_MMAP 1
#else
 #define RFENZO_HAS_MMAP 0
#endif

#if defined (__linux__)
 #include <link.h>
 // Segment inspection via dl_iterate_phdr and resizing via mremap are compiled only on Linux.
 #define RFENZO_HAS_READ_ONLY_SEGMENTS 1
 #define RFENZO_HAS_MREMAP 1
#else
 #define RFENZO_HAS_READ_ONLY_SEGMENTS 0
 #define RFENZO_HAS_MREMAP 0
#endif

namespace rfenzo
{
namespace
{
// calloc is asked for alignment extra bytes, so the rounded-up pointer still has numBytes usable
// bytes. Mappings are page-aligned already.
constexpr size_t alignment = 64;
constexpr size_t pageAllocatorThreshold = 64 * 1024;

size_t roundUpToPage (size_t numBytes) noexcept
{
    const auto pageSize = systemPageSize();
    // Example with 4096-byte pages: 70000 bytes round up to 73728.
    return (numBytes + pageSize - 1) / pageSize * pageSize;
}
}

size_t systemPageSize() noexcept
{
   #if RFENZO_HAS_MMAP
    // The page size is queried once and cached in a function-local static.
    static const auto pageSize = (size_t) sysconf (_SC_PAGESIZE);
    return pageSize;
   #else
    return 4096;
   #endif
}

bool mapPagesInUse (void* data, size_t numBytes) noexcept
{
   #if defined (__linux__) && defined (MADV_POPULATE_WRITE)
    // An empty range needs nothing mapped, so it counts as success.
    if (data == nullptr || numBytes == 0)
        return true;

    const auto pageSize = (std::uintptr_t) systemPageSize();
    // madvise needs a page-aligned start, so the start is rounded down while the length still
    // reaches the end of the range. Without MADV_POPULATE_WRITE the function returns false.
    const auto first = reinterpret_cast<std::uintptr_t> (data) / pageSize * pageSize;
    const auto end = reinterpret_cast<std::uintptr_t> (data) + numBytes;
    return madvise (reinterpret_cast<void*> (first), (size_t) (end - first), MADV_POPULATE_WRITE) == 0;
   #else
    (void) data;
    (void) numBytes;
    return false;
   #endif
}

// The source is left empty, so releasing it afterwards frees and unmaps nothing.
FenzoZeroedMemory::FenzoZeroedMemory (FenzoZeroedMemory&& other) noexcept
    : block (std::exchange (other.block, nullptr)),
      aligned (std::exchange (other.aligned, nullptr)),
      bytes (std::exchange (other.bytes, 0)),
      mappedBytes (std::exchange (other.mappedBytes, 0)),
      recycler (std::exchange (other.recycler, nullptr))
{
}

FenzoZeroedMemory& FenzoZeroedMemory::operator= (FenzoZeroedMemory&& other) noexcept
{
    if (this != &other)
    {
        // The current memory is released (or handed to its recycler) before the other's is taken
        // over.
        release();
        block = std::exchange (other.block, nullptr);
        aligned = std::exchange (other.aligned, nullptr);
        bytes = std::exchange (other.bytes, 0);
        mappedBytes = std::exchange (other.mappedBytes, 0);
        recycler = std::exchange (other.recycler, nullptr);
    }

    return *this;
}

bool FenzoZeroedMemory::allocate (size_t numBytes, bool writtenAtOnce, FenzoRecycledMemory* newRecycler) noexcept
{
    // The old block always goes first, so a failed allocate leaves the object empty.
    release();

    // Zero bytes succeed with a null pointer.
    if (numBytes == 0)
        return true;

   #if RFENZO_HAS_MMAP
    if (numBytes >= pageAllocatorThreshold)
    {
        // On success reuse has filled this object's fields. The recycler is remembered so release
        // returns the mapping to the pool.
        if (newRecycler != nullptr && newRecycler->reuse (*this, numBytes, writtenAtOnce))
        {
            recycler = newRecycler;
            return true;
        }

        // MAP_POPULATE faults the pages in now when the caller will write them at once. Anonymous
        // mappings read as zero either way.
        const auto populate = writtenAtOnce ? MAP_POPULATE : 0;
        auto* mapped = mmap (nullptr, numBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);

        if (mapped == MAP_FAILED)
            return false;

        block = aligned = mapped;
        // Both sizes are the requested size, not rounded to pages; mappedBytes is the length later
        // passed to munmap.
        bytes = mappedBytes = numBytes;
        recycler = newRecycler;
        return true;
    }
   #endif

    block = std::calloc (numBytes + alignment, 1);

    if (block == nullptr)
        return false;

    const auto address = reinterpret_cast<std::uintptr_t> (block);
    // Example: a calloc result at 0x1010 rounds up to 0x1040, and the 64 spare bytes cover the
    // skipped 0x30.
    aligned = reinterpret_cast<void*> ((address + alignment - 1) / alignment * alignment);
    bytes = numBytes;
    return true;
}

void FenzoZeroedMemory::mapAllPages() noexcept
{
    const auto pageSize = systemPageSize();
    // volatile keeps the compiler from dropping the read and write of each page's first byte.
    auto* bytesOfBlock = static_cast<volatile unsigned char*> (aligned);

    // Writing back what a byte holds maps its page for writing without changing the contents.
    for (size_t offset = 0; offset < bytes; offset += pageSize)
        bytesOfBlock[offset] = bytesOfBlock[offset];
}

void FenzoZeroedMemory::release() noexcept
{
   #if RFENZO_HAS_MMAP
    // A mapping with a recycler is moved into the pool by keep, which empties this object's fields
    // itself, so the clearing below is skipped.
    if (mappedBytes > 0 && recycler != nullptr)
    {
        std::exchange (recycler, nullptr)->keep (*this);
        return;
    }

    // Only mappings have mappedBytes above 0; calloc blocks go to free.
    if (mappedBytes > 0)
        munmap (block, mappedBytes);
    else
   #endif
        std::free (block);

    block = aligned = nullptr;
    bytes = mappedBytes = 0;
    recycler = nullptr;
}

//==============================================================================
void FenzoRecycledMemory::keep (FenzoZeroedMemory& released) noexcept
{
    // The local takes ownership before the lock, and its recycler stays null, so if it cannot be
    // stored its release unmaps it instead of returning it to a pool.
    FenzoZeroedMemory block;
    block.block = std::exchange (released.block, nullptr);
    block.aligned = std::exchange (released.aligned, nullptr);
    block.bytes = std::exchange (released.bytes, 0);
    block.mappedBytes = std::exchange (released.mappedBytes, 0);

    try
    {
        // push_back may throw bad_alloc, and the catch keeps this noexcept function from
        // terminating.
        const std::lock_guard<std::mutex> guard (lock);
        kept.push_back (std::move (block));
    }
    catch (...)
    {
        // No room to keep it: it goes back to the system as block's destructor runs.
    }
}

#if RFENZO_HAS_MREMAP
/** A mapping of newBytes that starts with the pages of an old, smaller one (moved, not copied),
    or MAP_FAILED with the old one untouched. The new range is mapped first and the old pages are
    moved over its head: tools that follow mmap but not mremap (ThreadSanitizer) then see the new
    addresses as freshly mapped, instead of keeping whatever they knew of an earlier mapping there
    and reporting races with its owner. */
static void* growMapping (void* block, size_t oldBytes, size_t newBytes) noexcept
{
    // The full new range is mapped first. MREMAP_FIXED then moves the old pages onto its head,
    // replacing those pages, while the rest remains fresh zero pages. On failure the new range is
    // unmapped and the old block is left in place.
    auto* grown = mmap (nullptr, newBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    if (grown == MAP_FAILED)
        return MAP_FAILED;

    if (mremap (block, oldBytes, oldBytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED)
    {
        munmap (grown, newBytes);
        return MAP_FAILED;
    }

    return grown;
}
#endif

bool FenzoRecycledMemory::reuse (FenzoZeroedMemory& target, size_t numBytes, bool writtenAtOnce) noexcept
{
    // Sizes chosen or resized by the pool are whole pages.
    const auto wanted = roundUpToPage (numBytes);
    size_t oldContents = 0;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (kept.empty())
            return false;

        // The best fit is the smallest kept mapping of at least numBytes. When none fits, the
        // largest one is grown instead.
        auto fitting = kept.end(), largest = kept.begin();

        for (auto it = kept.begin(); it != kept.end(); ++it)
        {
            if (it->mappedBytes >= numBytes && (fitting == kept.end() || it->mappedBytes < fitting->mappedBytes))
                fitting = it;

            if (it->mappedBytes > largest->mappedBytes)
                largest = it;
        }

        const auto fits = fitting != kept.end();
        auto chosen = fits ? fitting : largest;

        // Grow a block that is too small; give back the tail of one that is much too large.
        if (! fits || chosen->mappedBytes > wanted + wanted / 4)
        {
           #if RFENZO_HAS_MREMAP
            // Example: wanted 64 KiB and a fitting 128 KiB mapping, which is above 80 KiB, is
            // shrunk in place to 64 KiB. A too-small mapping is grown to wanted.
            auto* resized = fits ? mremap (chosen->block, chosen->mappedBytes, wanted, 0)
                                 : growMapping (chosen->block, chosen->mappedBytes, wanted);

            // A failed shrink keeps the oversized mapping in use. A failed grow returns false, and
            // allocate then maps fresh memory.
            if (resized != MAP_FAILED)
            {
                chosen->block = chosen->aligned = resized;
                chosen->mappedBytes = wanted;
            }
            else if (! fits)
           #else
            if (! fits)
           #endif
            {
                return false;
            }
        }

        // Only the first numBytes bytes are cleared, and only when the caller will not write them
        // at once; the mapping past numBytes keeps what it held.
        oldContents = std::min (chosen->mappedBytes, numBytes);
        target.block = std::exchange (chosen->block, nullptr);
        target.aligned = std::exchange (chosen->aligned, nullptr);
        target.mappedBytes = std::exchange (chosen->mappedBytes, 0);
        target.bytes = numBytes;
        // The erased entry's fields were moved out, so erasing it releases nothing.
        kept.erase (chosen);
        ++reuseCount;
    }

    // Pages added by growing come zeroed from the system.
    if (! writtenAtOnce)
        std::memset (target.aligned, 0, oldContents);

    // The memset above runs after the lock is released, so other threads can use the pool
    // meanwhile.
    return true;
}

void FenzoRecycledMemory::releaseKeptBlocks() noexcept
{
    std::vector<FenzoZeroedMemory> released;

    {
        const std::lock_guard<std::mutex> guard (lock);
        // The blocks are swapped out under the lock and destroyed when released goes out of scope,
        // after the lock is dropped.
        released.swap (kept);
    }
}

size_t FenzoRecycledMemory::getKeptBytes() const noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    size_t total = 0;

    for (const auto& block : kept)
        total += block.mappedBytes;

    return total;
}

size_t FenzoRecycledMemory::getReuseCount() const noexcept
{
    const std::lock_guard<std::mutex> guard (lock);
    return reuseCount;
}

// True only when the whole range lies inside the file-backed part (p_filesz) of a non-writable
// PT_LOAD segment of some loaded object.
bool isEmbeddedInProgram (const void* data, size_t numBytes) noexcept
{
   #if RFENZO_HAS_READ_ONLY_SEGMENTS
    struct Search
    {
        std::uintptr_t start, end;
        bool found;
    } search { reinterpret_cast<std::uintptr_t> (data), reinterpret_cast<std::uintptr_t> (data) + numBytes, false };

    if (data == nullptr || numBytes == 0)
        return false;

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* context)
    {
        auto& s = *static_cast<Search*> (context);

        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            const auto first = (std::uintptr_t) info->dlpi_addr + segment.p_vaddr;

            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) == 0
                && s.start >= first && s.end <= first + segment.p_filesz)
                s.found = true;
        }

        // A non-zero return stops dl_iterate_phdr once a containing segment has been found.
        return s.found ? 1 : 0;
    }, &search);

    return search.found;
   #else
    (void) data;
    (void) numBytes;
    return false;
   #endif
}

void releaseEmbeddedPages (const void* data, size_t numBytes) noexcept
{
   #if RFENZO_HAS_READ_ONLY_SEGMENTS
    if (! isEmbeddedInProgram (data, numBytes))
        return;

    // The pages are the file's own, never written: dropping them loses nothing.
    const auto pageSize = (std::uintptr_t) systemPageSize();
    const auto start = reinterpret_cast<std::uintptr_t> (data);
    // The range is shrunk inward to whole pages, so partial pages at either end are kept. Example
    // with 4096-byte pages: data at 0x1100 of length 0x3000 gives first 0x2000 and end 0x4000,
    // which is two pages.
    const auto first = (start + pageSize - 1) / pageSize * pageSize;
    const auto end = (start + numBytes) / pageSize * pageSize;

    if (end > first)
        madvise (reinterpret_cast<void*> (first), end - first, MADV_DONTNEED);
   #else
    (void) data;
    (void) numBytes;
   #endif
}

} // namespace rfenzo
