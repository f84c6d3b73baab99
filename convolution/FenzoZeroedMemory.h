#pragma once

#include <cstddef>

namespace rfenzo
{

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
        call instead of one fault per page. */
    bool allocate (size_t numBytes, bool writtenAtOnce = false) noexcept;
    void release() noexcept;

    void* data() const noexcept                             { return aligned; }
    size_t size() const noexcept                            { return bytes; }

private:
    void* block = nullptr;
    void* aligned = nullptr;
    size_t bytes = 0;
    size_t mappedBytes = 0;   // 0 when the block came from calloc
};

} // namespace rfenzo
