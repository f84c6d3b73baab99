#include "library/FenzoUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace rfenzo
{
namespace
{
// Outside bytes become framework strings only when they are well-formed UTF-8: the framework's
// text functions read past the end of a string built from malformed bytes (found by fuzzing the
// update feed and state file).
TEST (WellFormedUtf8, AcceptsEveryEncodedCharacterAndNothingMalformed)
{
    const struct { const char* name; std::string bytes; bool wellFormed; } cases[] = {
        { "empty", "", true },
        { "ASCII", "{\"a\": 1}", true },
        { "two bytes", "caf\xc3\xa9", true },
        { "three bytes", "\xe2\x82\xac", true },
        { "four bytes", "\xf0\x9f\x98\x80", true },
        { "last character", "\xf4\x8f\xbf\xbf", true },
        { "NUL", std::string ("a\0b", 3), true },
        { "stray continuation", "a\x80", false },
        { "lead byte at the end", "abc\xe2", false },
        { "cut sequence", "\xe2\x82z", false },
        { "overlong two bytes", "\xc0\x80", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "overlong four bytes", "\xf0\x80\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "past U+10FFFF", "\xf4\x90\x80\x80", false },
        { "byte 0xFF", "\xff", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);

        const auto decoded = decodeWellFormedUtf8 (c.bytes.data(), c.bytes.size());
        ASSERT_EQ (decoded.has_value(), c.wellFormed);

        if (decoded.has_value() && c.bytes.find ('\0') == std::string::npos)
            EXPECT_EQ (decoded->toStdString(), c.bytes);
    }
}
} // namespace
} // namespace rfenzo
