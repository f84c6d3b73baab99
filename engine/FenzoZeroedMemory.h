#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace rfenzo
{

class FenzoRecycledMemory;

/** Zeroed memory for large buffers. Large blocks come straight from the system's page allocator,
    so nothing is written, and no memory is held, until a page is first used: a renderer that is
    prepared but never heard costs little. Small blocks come from calloc. Aligned to 64 bytes.

    Threading: allocate and free off the audio thread; the memory itself is plain.
*/
class FenzoZeroedMemory
{
public:
    FenzoZeroedMemory() = default;
    ~FenzoZeroedMemory()                                    { release(); }

    FenzoZeroedMemory (FenzoZeroedMemory&& other) noexcept;
    FenzoZeroedMemory& operator= (FenzoZeroedMemory&& other) noexcept;
    FenzoZeroedMemory (const FenzoZeroedMemory&) = delete;
    FenzoZeroedMemory& operator= (const FenzoZeroedMemory&) = delete;

    /** Replaces any earlier block; false (and empty) when the system refuses. With writtenAtOnce
        (the caller fills the whole block right away) a large block's pages are all mapped in one
        call instead of one fault per page, and a recycled block is not cleared first.

        With a recycler, a large block is taken from the blocks it keeps when one fits, and goes
        back to it when released; the recycler must outlive the block. */
    bool allocate (size_t numBytes, bool writtenAtOnce = false, FenzoRecycledMemory* recycler = nullptr) noexcept;
    void release() noexcept;

    /** Maps every page of the block now, keeping what it holds, so that a thread writing it later
        takes no page faults. Off the audio thread, by the block's only user. */
    void mapAllPages() noexcept;

    void* data() const noexcept                             { return aligned; }
    size_t size() const noexcept                            { return bytes; }

private:
    friend class FenzoRecycledMemory;

    void* block = nullptr;
    void* aligned = nullptr;
    size_t bytes = 0;
    size_t mappedBytes = 0;   // 0 when the block came from calloc
    FenzoRecycledMemory* recycler = nullptr;   // where release() hands a mapped block back
};

//==============================================================================
/** Large blocks that released FenzoZeroedMemory left behind, kept for the next allocations that
    name this recycler: a renderer's new convolution then reuses pages that are already mapped
    instead of faulting in fresh ones, and its retired one is not unmapped (which costs a TLB
    flush on every core running the process). A reused block is the smallest kept one that fits
    (trimmed when it is much larger), or else the largest one grown; it is cleared unless the
    caller writes it whole.

    The owner decides how long blocks are kept: releaseKeptBlocks returns them to the system.

    Threading: any thread but the audio thread (a lock guards the kept blocks).
*/
class FenzoRecycledMemory
{
public:
    FenzoRecycledMemory() = default;
    ~FenzoRecycledMemory()                                  { releaseKeptBlocks(); }

    FenzoRecycledMemory (const FenzoRecycledMemory&) = delete;
    FenzoRecycledMemory& operator= (const FenzoRecycledMemory&) = delete;

    void releaseKeptBlocks() noexcept;

    size_t getKeptBytes() const noexcept;

    /** Blocks handed out again since construction (diagnostics and tests). */
    size_t getReuseCount() const noexcept;

private:
    friend class FenzoZeroedMemory;

    bool reuse (FenzoZeroedMemory& target, size_t numBytes, bool writtenAtOnce) noexcept;
    void keep (FenzoZeroedMemory& released) noexcept;

    mutable std::mutex lock;
    std::vector<FenzoZeroedMemory> kept;   // guarded by lock; their recycler is null
    size_t reuseCount = 0;                 // guarded by lock
};

/** The system's page size in bytes (4096 where pages are not mapped directly). */
size_t systemPageSize() noexcept;

/** Maps the pages under bytes for writing without changing what they hold, and may run while
    other threads read and write them: the system maps each page as a first write would, so the
    threads using the memory take no page faults on it later. False where the system cannot; the
    pages then map as they are first used. Never on the audio thread. */
bool mapPagesInUse (void* data, size_t numBytes) noexcept;

/** Whether bytes lie wholly in a read-only segment of the program or a library it has loaded
    (embedded resources): memory that is never written and can be read again from its file. */
bool isEmbeddedInProgram (const void* data, size_t numBytes) noexcept;

/** Drops the whole pages within embedded bytes (see isEmbeddedInProgram) from this process's
    resident memory once read: touched again, they are read again from the file. Does nothing for
    any other memory. Never on the audio thread. */
void releaseEmbeddedPages (const void* data, size_t numBytes) noexcept;

} // namespace rfenzo
