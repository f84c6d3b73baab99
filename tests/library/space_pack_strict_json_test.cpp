/*
 * Tests StrictJsonPreflight, which checks a byte range against strict JSON rules using a nesting
 * depth and a string byte limit given by the caller. validate returns pass or fail, fills in the
 * message on failure and leaves it empty on a pass. A table pairs each document with its expected
 * message. It covers accepted forms, duplicate keys after escape decoding, trailing data, syntax
 * errors with their byte offset, number ranges, the string limit and the depth limit. A final test
 * shows the limits come only from the constructor.
 */
#include "library/FenzoSpacePackStrictJson.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
// These match the FenzoSpacePackLimits defaults for maxJsonDepth and maxJsonStringBytes that the
// text-rules tests pin.
constexpr int depthLimit = 32;
constexpr int stringLimit = 8192;

// The offset is where parsing could not continue: "[1,]" reports 3, the closing bracket. Input of
// only whitespace reports its length, so "  \n" reports 3.
juce::String syntaxNear (int position)
{
    return "Manifest JSON syntax is invalid near byte " + juce::String (position) + ".";
}

const juce::String trailing = "Manifest has trailing JSON data.";
const juce::String nesting = "Manifest exceeds the JSON nesting limit.";
const juce::String oversized = "Manifest contains an oversized JSON string.";

/** Empty message: the document passes. */
struct PreflightCase
{
    std::string name;
    std::string document;
    juce::String message;
};

// For every case this also checks that validate's return value agrees with whether the message is
// empty.
juce::String runPreflight (const std::string& document)
{
    StrictJsonPreflight preflight (document.data(), document.size(), depthLimit, stringLimit);
    juce::String message;
    const bool passed = preflight.validate (message);
    EXPECT_EQ (passed, message.isEmpty());
    return message;
}

// For example, nestedArrays (2, "1") gives "[[1]]".
std::string nestedArrays (int levels, const std::string& innermost)
{
    return std::string ((size_t) levels, '[') + innermost + std::string ((size_t) levels, ']');
}

// A JSON string: the prefix, then count copies of unit, in quotation marks.
std::string quoted (int count, const std::string& unit = "a", const std::string& prefix = {})
{
    // For example, quoted (2, "ab", "x") gives the text "xabab" inside quotation marks. The limit
    // counts only the bytes between the quotes.
    std::string text (1, '"');
    text.append (prefix);

    for (int i = 0; i < count; ++i)
        text.append (unit);

    text.push_back ('"');
    return text;
}

// The number cases set the ranges: integer parts must fit in signed 64 bits, but
// -9223372036854775808 fails. That range holds even when a fraction or exponent follows. Exponents
// of up to nine digits pass, as does 1e400, while 1e4294967297 fails. "0x10" reports trailing data
// because 0 is already a complete value.
std::vector<PreflightCase> preflightCases()
{
    return {
        { "EmptyObject", "{}", {} },
        { "EmptyArray", "[]", {} },
        { "ScalarRoot", "\"text\"", {} },
        { "WhitespaceAround", " \t\r\n{\"a\" : [1, -2.5e-3, true, false, null]} \n ", {} },
        { "SameKeyInTwoObjects", "{\"a\":{\"k\":1},\"b\":{\"k\":2}}", {} },
        { "EscapesDecodeToText", "{\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\":1}", {} },
        { "HighBytesPass", "{\"\xc3\xa9\":\"\xff\"}", {} },

        { "DuplicateKey", "{\"a\":1,\"b\":2,\"a\":3}", "Manifest contains a duplicate JSON key: a" },
        { "DuplicateAfterDecoding", "{\"ab\":1,\"a\\u0062\":2}", "Manifest contains a duplicate JSON key: ab" },
        { "DuplicateNested", "{\"o\":{\"x\":1,\"x\":1}}", "Manifest contains a duplicate JSON key: x" },

        { "SecondValue", "{} {}", trailing },
        { "TrailingByte", "{}x", trailing },
        { "TrailingNul", std::string ("{}\0", 3), trailing },

        { "Empty", "", syntaxNear (0) },
        { "OnlyWhitespace", "  \n", syntaxNear (3) },
        { "ByteOrderMark", "\xef\xbb\xbf{}", syntaxNear (0) },
        { "Comment", "{/* note */}", syntaxNear (1) },
        { "SingleQuotes", "{'a':1}", syntaxNear (1) },
        { "TrailingCommaInArray", "[1,]", syntaxNear (3) },
        { "TrailingCommaInObject", "{\"a\":1,}", syntaxNear (7) },
        { "MissingColon", "{\"a\" 1}", syntaxNear (5) },
        { "NonStringKey", "{1:2}", syntaxNear (1) },
        { "MissingComma", "[1 2]", syntaxNear (3) },
        { "UnclosedArray", "[1", syntaxNear (2) },
        { "CapitalTrue", "True", syntaxNear (0) },
        { "ShortLiteral", "[tru]", syntaxNear (4) },
        { "NaN", "NaN", syntaxNear (0) },
        { "LeadingZero", "01", syntaxNear (1) },
        { "NegativeLeadingZero", "[-01]", syntaxNear (3) },
        { "FractionWithoutDigits", "1.", syntaxNear (2) },
        { "FractionWithoutInteger", ".5", syntaxNear (0) },
        { "LeadingPlus", "+1", syntaxNear (0) },
        { "LoneMinus", "-", syntaxNear (1) },
        { "MinusSpaceDigit", "- 1", syntaxNear (1) },
        { "ExponentWithoutDigits", "1e", syntaxNear (2) },
        { "SignedExponentWithoutDigits", "1E+", syntaxNear (3) },
        { "Hexadecimal", "0x10", trailing },
        { "UnclosedString", "\"abc", syntaxNear (4) },
        { "ControlByteInString", "\"a\x01\"", syntaxNear (2) },
        { "RawLineFeedInString", "\"a\nb\"", syntaxNear (2) },
        { "UnknownEscape", "\"\\x\"", syntaxNear (2) },
        { "LaxEscapeOfApostrophe", "\"\\'\"", syntaxNear (2) },
        { "ShortUnicodeEscape", "\"\\u12G4\"", syntaxNear (5) },
        { "NulEscape", "[\"ab\\u0000\"]", syntaxNear (4) },

        { "LargestInteger", "[9223372036854775807,-9223372036854775807]", {} },
        { "IntegerTooLarge", "[1,9223372036854775808]", syntaxNear (3) },
        { "NegativeIntegerTooLarge", "-9223372036854775808", syntaxNear (0) },
        { "TwentyDigitInteger", "{\"n\":12345678901234567890}", syntaxNear (5) },
        // Found by fuzzing: the framework's parser accumulates the integer digits in 64 bits even when
        // a fraction or an exponent follows, so such numbers overflowed it.
        { "HugeNumberWithFraction", "12345678901234567890.5", syntaxNear (0) },
        { "HugeNumberWithExponent", "[-92233720368547758080e-1]", syntaxNear (1) },
        { "LargestIntegerPartWithFraction", "9223372036854775807.5e-3", {} },
        { "HugeExponent", "1e400", {} },
        { "LongestExponent", "[1e-999999999,2E+000000000999999999]", {} },
        { "ExponentBeyondAnInt", "[1,1e4294967297]", syntaxNear (3) },

        { "StringAtLimit", quoted (stringLimit), {} },
        { "StringOverLimit", quoted (stringLimit + 1), oversized },
        { "EscapeCountsOnce", quoted (stringLimit - 1, "a", "\\u00e9"), {} },
        { "EscapeOverLimit", quoted (stringLimit, "a", "\\n"), oversized },
        { "MultiByteCharactersCountPerByte", quoted (stringLimit / 2, "\xc3\xa9"), {} },
        { "MultiByteOverLimit", quoted (stringLimit / 2, "\xc3\xa9", "a"), oversized },
        { "KeyOverLimit", std::string ("{").append (quoted (stringLimit + 1)).append (":1}"), oversized },

        { "EmptyArrayAtDepthLimit", nestedArrays (depthLimit + 1, ""), {} },
        { "ValueBelowDepthLimit", nestedArrays (depthLimit, "1"), {} },
        { "ArrayBeyondDepthLimit", nestedArrays (depthLimit + 2, ""), nesting },
        { "ValueBeyondDepthLimit", nestedArrays (depthLimit + 1, "1"), nesting },
        { "ObjectMemberBeyondDepthLimit", nestedArrays (depthLimit, "{\"a\":1}"), nesting },
    };
}

class StrictJsonPreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P (StrictJsonPreflightTest, AcceptsOnlyStrictJson)
{
    EXPECT_EQ (runPreflight (GetParam().document), GetParam().message);
}

// The generated test name is the case's name, so a failure names the document it came from.
INSTANTIATE_TEST_SUITE_P (Documents, StrictJsonPreflightTest, ::testing::ValuesIn (preflightCases()),
                          [] (const auto& info) { return info.param.name; });

// The string sits two arrays deep and is 4 bytes long. A depth limit of 1 or a string limit of 3
// each refuses it, which shows no built-in limit overrides the arguments. The same message
// variable is reused, so each call must overwrite it.
TEST (StrictJsonPreflight, LimitsComeFromTheCaller)
{
    const std::string document = "[[\"abcd\"]]";
    juce::String message;

    EXPECT_TRUE (StrictJsonPreflight (document.data(), document.size(), 2, 4).validate (message)) << message;
    EXPECT_FALSE (StrictJsonPreflight (document.data(), document.size(), 1, 4).validate (message));
    EXPECT_EQ (message, nesting);
    EXPECT_FALSE (StrictJsonPreflight (document.data(), document.size(), 2, 3).validate (message));
    EXPECT_EQ (message, oversized);
}
} // namespace
} // namespace rfenzo
