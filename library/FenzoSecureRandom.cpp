/*
 * Draws bytes from OpenSSL's generator and writes them as lower-case hexadecimal text. Each
 * function returns empty text when the generator fails, and makeSecureRandomHex also does so for a
 * count that is not positive. The UUID form sets the version and variant bits before writing.
 */
#include "library/FenzoSecureRandom.h"

#include <openssl/rand.h>

#include <array>
#include <vector>

namespace rfenzo
{
namespace
{
bool fillSecureRandom (unsigned char* bytes, int count)
{
    // RAND_bytes signals success only by returning 1.
    return count >= 0 && RAND_bytes (bytes, count) == 1;
}

juce::String toHex (const unsigned char* bytes, size_t count)
{
    return juce::String::toHexString (bytes, (int) count, 0).toLowerCase();
}
} // namespace

juce::String makeSecureRandomHex (int byteCount)
{
    if (byteCount <= 0)
        return {};

    std::vector<unsigned char> bytes ((size_t) byteCount);

    if (! fillSecureRandom (bytes.data(), byteCount))
        return {};

    return toHex (bytes.data(), bytes.size());
}

juce::String makeSecureUuidText()
{
    std::array<unsigned char, 16> bytes {};

    if (! fillSecureRandom (bytes.data(), (int) bytes.size()))
        return {};

    // Version 4, variant 1 (RFC 4122), as juce::Uuid marks its own.
    bytes[6] = (unsigned char) ((bytes[6] & 0x0f) | 0x40);
    bytes[8] = (unsigned char) ((bytes[8] & 0x3f) | 0x80);
    return toHex (bytes.data(), bytes.size());
}
} // namespace rfenzo
