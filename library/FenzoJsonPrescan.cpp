#include "FenzoJsonPrescan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rfenzo
{
namespace
{
using TextPointer = juce::String::CharPointerType;

bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// The parser ends a string only at the same quote character and takes the character after a
// backslash literally, so skipping it keeps an escaped quote inside the string.
void skipString (TextPointer& text, juce::juce_wchar quote)
{
    while (! text.isEmpty())
    {
        const auto c = text.getAndAdvance();

        if (c == quote)
            return;

        if (c == '\\' && ! text.isEmpty())
            ++text;
    }
}

// text points at the first digit. The parser accumulates that digit run in a signed 64-bit
// integer before it looks for a fraction or an exponent, so the run itself must fit; a number
// with a fraction or an exponent must also fit once read as a double.
bool numberFits (TextPointer& text)
{
    constexpr auto largest = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());
    constexpr int maximumTokenLength = 128;

    char token[maximumTokenLength];
    int tokenLength = 0;
    std::uint64_t magnitude = 0;

    while (isAsciiDigit (*text))
    {
        const auto digit = static_cast<std::uint64_t> (*text - '0');

        if (magnitude > (largest - digit) / 10)
            return false;

        magnitude = magnitude * 10 + digit;

        if (tokenLength < maximumTokenLength)
            token[tokenLength] = static_cast<char> (*text);

        ++tokenLength;
        ++text;
    }

    const auto next = *text;

    if (next != '.' && next != 'e' && next != 'E')
        return true;

    for (auto c = *text; isAsciiDigit (c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; c = *++text)
    {
        if (tokenLength >= maximumTokenLength)
            return false;

        token[tokenLength++] = static_cast<char> (c);
    }

    // The parser also reads the exponent into an int without an overflow check: zero with an
    // exponent of ten digits or more fits a double, yet would overflow that int. Nine digits fit.
    if (const auto* exponent = std::find_if (token, token + tokenLength, [] (char c) { return c == 'e' || c == 'E'; });
        exponent != token + tokenLength)
    {
        const auto* digits = exponent + 1;

        while (digits < token + tokenLength && (*digits == '+' || *digits == '-' || *digits == '0'))
            ++digits;

        if (token + tokenLength - digits > 9)
            return false;
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars (token, token + tokenLength, value);
    juce::ignoreUnused (end);

    // From 2^63 on, a double cannot be converted to a 64-bit integer.
    return error == std::errc() && std::isfinite (value) && std::abs (value) < 0x1p63;
}
} // namespace

bool FenzoJsonPrescan::isWithinBounds (const juce::String& text, int maximumDepth)
{
    auto position = text.getCharPointer();
    int depth = 0;

    for (;;)
    {
        const auto c = *position;

        if (c == 0)
            return true;

        if (c == '{' || c == '[')
        {
            if (++depth > maximumDepth)
                return false;

            ++position;
        }
        else if (c == '}' || c == ']')
        {
            depth = juce::jmax (0, depth - 1);
            ++position;
        }
        else if (c == '"' || c == '\'')
        {
            ++position;
            skipString (position, c);
        }
        else if (c == '-')
        {
            // The parser skips whitespace after a minus sign and then takes the next character as
            // a digit without checking it, reading past the end of the text when there is none.
            position = (position + 1).findEndOfWhitespace();

            if (! isAsciiDigit (*position) || ! numberFits (position))
                return false;
        }
        else if (isAsciiDigit (c))
        {
            if (! numberFits (position))
                return false;
        }
        else
        {
            ++position;
        }
    }
}
} // namespace rfenzo
