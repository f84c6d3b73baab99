#pragma once

#include "engine/ResponseProfile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rfenzo
{

/**
    Incremental 64-bit FNV-1a over the little-endian bytes of profile fields (a float as its
    IEEE-754 bit pattern), so that the hash of a profile is the same on every platform and
    any change of a stored bit, -0 against 0 included, changes it.

    A plain value: use one instance per thread.
*/
class ResponseProfileHash
{
public:
    static constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ull;
    static constexpr std::uint64_t prime       = 0x100000001b3ull;

    void addByte (std::uint8_t byte) noexcept
    {
        value = (value ^ byte) * prime;
    }

    void addBytes (std::string_view bytes) noexcept;
    void add (std::uint8_t x) noexcept   { addByte (x); }
    void add (std::int8_t x) noexcept    { addByte (static_cast<std::uint8_t> (x)); }
    void add (ReflectionTier x) noexcept { addByte (static_cast<std::uint8_t> (x)); }
    void add (std::uint16_t x) noexcept;
    void add (std::uint32_t x) noexcept;
    void add (float x) noexcept;

    /** The targets' fields in declaration order, every curve slot included. */
    void add (const ResponseTargets& targets) noexcept;

    /** Every field of the profile in declaration order, every array slot included. */
    void add (const ResponseProfileDefinition& profile) noexcept;

    std::uint64_t get() const noexcept { return value; }

private:
    std::uint64_t value = offsetBasis;
};

} // namespace rfenzo
