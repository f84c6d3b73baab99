#include "library/FenzoUtf8.h"

#include <cstring>
#include <limits>

namespace rfenzo
{
namespace
{
bool isContinuation (unsigned char c) noexcept
{
    return (c & 0xc0) == 0x80;
}

// The length of a sequence starting with lead, or 0 when no sequence can start with it
// (a continuation byte, 0xc0 and 0xc1, which only start overlong forms, and 0xf5 to 0xff).
size_t sequenceLength (unsigned char lead) noexcept
{
    if (lead < 0x80)                    return 1;
    if (lead >= 0xc2 && lead <= 0xdf)   return 2;
    if (lead >= 0xe0 && lead <= 0xef)   return 3;
    if (lead >= 0xf0 && lead <= 0xf4)   return 4;
    return 0;
}

// The second byte's range narrows for the leads whose full range would allow an overlong form
// (0xe0, 0xf0), a surrogate (0xed) or a code point above U+10FFFF (0xf4).
bool isValidSecondByte (unsigned char lead, unsigned char second) noexcept
{
    switch (lead)
    {
        case 0xe0: return second >= 0xa0 && second <= 0xbf;
        case 0xed: return second >= 0x80 && second <= 0x9f;
        case 0xf0: return second >= 0x90 && second <= 0xbf;
        case 0xf4: return second >= 0x80 && second <= 0x8f;
        default:   return isContinuation (second);
    }
}
} // namespace

bool FenzoUtf8::isWellFormed (const void* data, size_t numBytes) noexcept
{
    if (data == nullptr)
        return numBytes == 0;

    const auto* bytes = static_cast<const unsigned char*> (data);
    size_t position = 0;

    while (position < numBytes)
    {
        const auto lead = bytes[position];

        if (lead == 0)
            return false;

        const auto length = sequenceLength (lead);

        if (length == 0 || length > numBytes - position)
            return false;

        if (length > 1 && ! isValidSecondByte (lead, bytes[position + 1]))
            return false;

        for (size_t i = 2; i < length; ++i)
            if (! isContinuation (bytes[position + i]))
                return false;

        position += length;
    }

    return true;
}

std::optional<juce::String> FenzoUtf8::decode (const void* data, size_t numBytes)
{
    if (numBytes > (size_t) std::numeric_limits<int>::max() || ! isWellFormed (data, numBytes))
        return std::nullopt;

    if (numBytes == 0)
        return juce::String();

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);
}

std::optional<juce::String> FenzoUtf8::decode (const char* zeroTerminated)
{
    if (zeroTerminated == nullptr)
        return std::nullopt;

    return decode (zeroTerminated, std::strlen (zeroTerminated));
}

std::optional<juce::String> FenzoUtf8::decode (const juce::MemoryBlock& bytes)
{
    return decode (bytes.getData(), bytes.getSize());
}
} // namespace rfenzo
