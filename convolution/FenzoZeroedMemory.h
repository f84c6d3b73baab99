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

/** Whether bytes lie wholly in a read-only segment of the program or a library it has loaded
    (embedded resources): memory that is never written and can be read again from its file. */
bool isEmbeddedInProgram (const void* data, size_t numBytes) noexcept;

/** Drops the whole pages within embedded bytes (see isEmbeddedInProgram) from this process's
    resident memory once read: touched again, they are read again from the file. Does nothing for
    any other memory. Never on the audio thread. */
void releaseEmbeddedPages (const void* data, size_t numBytes) noexcept;

} // namespace rfenzo
