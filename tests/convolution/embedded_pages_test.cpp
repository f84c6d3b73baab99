/*
 * Checks that isEmbeddedInProgram tells read-only program bytes from heap, stack and writable
 * static memory. It also checks that releaseEmbeddedPages leaves every byte reading the same
 * whichever kind it is given. A checksum taken before and after each release catches bytes that
 * come back zeroed or changed. Null and zero-length queries must answer false.
 */
#include "engine/FenzoZeroedMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace rfenzo
{
namespace
{
constexpr size_t tableSize = 4 * 65536;

// Evaluated at compile time into a constant object, so its bytes are read-only program data. The
// varying pattern makes a zeroed page change the checksum.
constexpr auto embeddedTable = []
{
    std::array<unsigned char, tableSize> table {};

    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (unsigned char) ((i * 31 + 7) & 0xff);

    return table;
}();

// Writable static storage with a nonzero initializer, rewritten below, which must not count as
// embedded.
unsigned char writableTable[tableSize] = { 1 };

// An order-sensitive hash that wraps modulo 2^64, so moved bytes change it as well as zeroed ones.
std::uint64_t checksum (const unsigned char* bytes, size_t size)
{
    return std::accumulate (bytes, bytes + size, std::uint64_t {}, [] (std::uint64_t sum, unsigned char b) { return sum * 31 + b; });
}
} // namespace

// Dropping pages is only harmless for bytes that can be read again from the program's file: heap,
// stack or writable static memory treated so would come back as zeros.
TEST (EmbeddedPages, OnlyReadOnlyProgramBytesAreReleasedAndEveryByteReadsTheSameAfterwards)
{
    std::vector<unsigned char> heap (tableSize);
    std::array<unsigned char, 3 * 4096> stack {};

    for (size_t i = 0; i < heap.size(); ++i)
        heap[i] = (unsigned char) (i * 13 + 1);

    for (size_t i = 0; i < stack.size(); ++i)
        stack[i] = (unsigned char) (i * 7 + 3);

    for (size_t i = 0; i < tableSize; ++i)
        writableTable[i] = (unsigned char) (i * 5 + 2);

    const struct
    {
        const char* name;
        const unsigned char* bytes;
        size_t size;
        bool embedded;
    } cases[] = {
        { "read-only table", embeddedTable.data(), embeddedTable.size(), true },
        { "part of it", embeddedTable.data() + 1000, 70000, true },
        { "heap", heap.data(), heap.size(), false },
        { "stack", stack.data(), stack.size(), false },
        { "writable static", writableTable, tableSize, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isEmbeddedInProgram (c.bytes, c.size), c.embedded);

        const auto before = checksum (c.bytes, c.size);
        releaseEmbeddedPages (c.bytes, c.size);
        EXPECT_EQ (checksum (c.bytes, c.size), before);
    }

    EXPECT_FALSE (isEmbeddedInProgram (nullptr, 16));
    EXPECT_FALSE (isEmbeddedInProgram (embeddedTable.data(), 0));
}

} // namespace rfenzo
