/*
 * Checks the UTF-8 decoder from four sides. Well-formed bytes decode to a string that keeps its
 * character count and final character and gives back the same bytes. Every malformed sample is
 * refused, both alone and inside other text. A NUL byte, or a null buffer with a nonzero length,
 * yields no text. A lead byte at the very end of a buffer does not lead the decoder past it.
 */
#include "library/FenzoUtf8.h"
#include "tests/support/InvalidUtf8.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
// Passes the size explicitly, so a NUL inside the bytes reaches the decoder instead of ending the
// string early.
std::optional<juce::String> decodeBytes (const std::string& bytes)
{
    return FenzoUtf8::decode (bytes.data(), bytes.size());
}

TEST (Utf8, WellFormedTextDecodesToTheSameCharacters)
{
    // The cases sit on the edges of each encoded length. For example, "\xc2\x80" is the smallest
    // two-byte character, and "\xed\x9f\xbf" is the last one before the surrogate range. The
    // length counts characters, so "a" followed by a four-byte sequence gives 2.
    const struct { const char* bytes; juce::juce_wchar lastCharacter; int length; } cases[] {
        { "", 0, 0 },
        { "plain ascii ~/x", 'x', 15 },
        { "\x7f", 0x7f, 1 },
        { "\xc2\x80", 0x80, 1 },
        { "\xdf\xbf", 0x7ff, 1 },
        { "\xe0\xa0\x80", 0x800, 1 },
        { "\xed\x9f\xbf", 0xd7ff, 1 },
        { "\xee\x80\x80", 0xe000, 1 },
        { "\xef\xbf\xbd", 0xfffd, 1 },
        { "\xf0\x90\x80\x80", 0x10000, 1 },
        { "a\xf4\x8f\xbf\xbf", 0x10ffff, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto decoded = decodeBytes (c.bytes);
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (decoded->length(), c.length);
        EXPECT_EQ (decoded->getLastCharacter(), c.lastCharacter);
        EXPECT_EQ (decoded->toStdString(), std::string (c.bytes)) << "the bytes come back unchanged";
        // The pointer-only overload reads up to the terminating NUL and must agree with the sized
        // call.
        EXPECT_EQ (FenzoUtf8::decode (c.bytes), decoded);
    }
}

TEST (Utf8, EveryMalformedSequenceIsRefusedAloneAndInsideText)
{
    for (const auto& sample : test::invalidUtf8Samples())
    {
        SCOPED_TRACE (sample.name);
        EXPECT_FALSE (decodeBytes (sample.bytes).has_value());
        // Surrounding the sample with text checks that a bad sequence is caught in the middle of a
        // buffer, not only as the whole input.
        EXPECT_FALSE (decodeBytes ("name " + sample.bytes + " rest").has_value());
        EXPECT_FALSE (FenzoUtf8::isWellFormed (sample.bytes.data(), sample.bytes.size()));
    }
}

TEST (Utf8, ANulByteOrAMissingBufferIsNoText)
{
    const std::string withNul ("before\0after", 12);
    EXPECT_FALSE (decodeBytes (withNul).has_value()) << "the framework's strings would end at the NUL";
    EXPECT_FALSE (FenzoUtf8::decode (nullptr).has_value());
    EXPECT_FALSE (FenzoUtf8::decode (nullptr, 1).has_value());
    // A null pointer with length zero is the empty string. Null alone, or null with length 1, is
    // refused.
    EXPECT_EQ (FenzoUtf8::decode (nullptr, 0), std::optional<juce::String> (juce::String()));
}

TEST (Utf8, NeverReadsPastTheBytesItIsGiven)
{
    // A valid lead at the very end of a heap block: the decoder must stop there, which
    // AddressSanitizer would report otherwise.
    for (const auto lead : { '\xc3', '\xe2', '\xf0' })
    {
        // Exactly three bytes are allocated, so a read of a fourth byte falls outside the heap
        // block.
        const auto block = std::make_unique<char[]> (3);
        block[0] = 'a';
        block[1] = 'b';
        block[2] = lead;
        EXPECT_FALSE (FenzoUtf8::decode (block.get(), 3).has_value());
    }
}
} // namespace
} // namespace rfenzo
