#include "library/FenzoSpacePackStrictJson.h"

#include "library/FenzoUtf8.h"

#include <cstring>

namespace rfenzo
{
namespace
{
bool isJsonWhitespace (unsigned char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit (unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isHexDigit (unsigned char c) noexcept
{
    return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSimpleEscape (unsigned char c) noexcept
{
    switch (c)
    {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return true;
        default:
            return false;
    }
}
} // namespace

StrictJsonPreflight::StrictJsonPreflight (const void* data, size_t numBytes, int maxDepthIn, int maxStringBytesIn) noexcept
    : bytes (static_cast<const unsigned char*> (data)),
      size (data != nullptr ? numBytes : 0),
      maxDepth (maxDepthIn),
      maxStringBytes (maxStringBytesIn)
{
}

bool StrictJsonPreflight::validate (juce::String& message)
{
    position = 0;
    failureMessage.clear();

    skipWhitespace();

    if (checkValue (0))
    {
        skipWhitespace();

        if (atEnd())
            return true;

        fail ("Manifest has trailing JSON data.");
    }

    message = failureMessage;
    return false;
}

bool StrictJsonPreflight::checkValue (int depth)
{
    if (depth > maxDepth)
        return fail ("Manifest exceeds the JSON nesting limit.");

    skipWhitespace();

    switch (peek())
    {
        case '{': return checkObject (depth);
        case '[': return checkArray (depth);
        case '"': return checkString (nullptr);
        case 't': return checkLiteral ("true");
        case 'f': return checkLiteral ("false");
        case 'n': return checkLiteral ("null");
        default:  break;
    }

    if (peek() == '-' || isDigit (peek()))
        return checkNumber();

    return failSyntax();
}

template <typename CheckElement>
bool StrictJsonPreflight::checkElements (unsigned char closing, CheckElement&& checkElement)
{
    ++position;  // the opening bracket or brace
    skipWhitespace();

    if (peek() == closing)
    {
        ++position;
        return true;
    }

    for (;;)
    {
        skipWhitespace();

        if (! checkElement())
            return false;

        skipWhitespace();

        if (peek() == ',')
        {
            ++position;
            continue;
        }

        if (peek() == closing)
        {
            ++position;
            return true;
        }

        return failSyntax();
    }
}

bool StrictJsonPreflight::checkObject (int depth)
{
    std::set<juce::String> keys;

    return checkElements ('}', [&]
    {
        // Anything but a key here, a '}' after a ',' included, is a syntax error.
        if (peek() != '"')
            return failSyntax();

        juce::String key;

        if (! checkString (&key))
            return false;

        if (! keys.insert (key).second)
            return fail ("Manifest contains a duplicate JSON key: " + key);

        skipWhitespace();

        if (peek() != ':')
            return failSyntax();

        ++position;
        return checkValue (depth + 1);
    });
}

bool StrictJsonPreflight::checkArray (int depth)
{
    return checkElements (']', [&]
    {
        // A ']' here follows a ',': no trailing commas.
        if (peek() == ']')
            return failSyntax();

        return checkValue (depth + 1);
    });
}

bool StrictJsonPreflight::checkString (juce::String* decodedKey)
{
    const auto start = position;
    ++position;  // opening quotation mark

    std::int64_t countedBytes = 0;

    for (;;)
    {
        if (atEnd())
            return failSyntax();

        const auto c = bytes[position];

        if (c == '"')
            break;

        if (c < 0x20)
            return failSyntax();

        if (countedBytes + 1 > maxStringBytes)
            return fail ("Manifest contains an oversized JSON string.");

        ++countedBytes;

        if (c != '\\')
        {
            ++position;
            continue;
        }

        const auto escapeStart = position;
        ++position;

        if (atEnd())
            return failSyntax();

        const auto escaped = bytes[position];

        if (escaped == 'u')
        {
            for (int i = 1; i <= 4; ++i)
                if (position + (size_t) i >= size || ! isHexDigit (bytes[position + (size_t) i]))
                {
                    position += (size_t) i;
                    return failSyntax();
                }

            // The framework's strings end at a NUL character, so "\u0000" would silently cut a text short.
            if (std::memcmp (bytes + position + 1, "0000", 4) == 0)
            {
                position = escapeStart;
                return failSyntax();
            }

            position += 5;
            continue;
        }

        if (isSimpleEscape (escaped))
        {
            ++position;
            continue;
        }

        return failSyntax();
    }

    ++position;  // closing quotation mark

    // Only keys need their decoded text; the grammar above is stricter than the framework's
    // string reader, so any other string decodes as well.
    if (decodedKey != nullptr)
    {
        const auto quoted = FenzoUtf8::decode (bytes + start, position - start);

        if (! quoted.has_value())
        {
            position = start;
            return failSyntax();
        }

        auto text = quoted->getCharPointer();
        juce::var decoded;

        if (juce::JSON::parseQuotedString (text, decoded).failed() || ! decoded.isString())
        {
            position = start;
            return failSyntax();
        }

        *decodedKey = decoded.toString();
    }

    return true;
}

bool StrictJsonPreflight::checkNumber()
{
    const auto start = position;

    if (peek() == '-')
        ++position;

    const auto integerStart = position;

    if (peek() == '0')
    {
        ++position;

        if (isDigit (peek()))
            return failSyntax();
    }
    else if (isDigit (peek()))
    {
        while (isDigit (peek()))
            ++position;
    }
    else
    {
        return failSyntax();
    }

    const auto integerDigits = position - integerStart;

    if (peek() == '.')
    {
        ++position;

        if (! isDigit (peek()))
            return failSyntax();

        while (isDigit (peek()))
            ++position;
    }

    if (peek() == 'e' || peek() == 'E')
    {
        ++position;

        if (peek() == '+' || peek() == '-')
            ++position;

        if (! isDigit (peek()))
            return failSyntax();

        while (peek() == '0')
            ++position;

        const auto exponentStart = position;

        while (isDigit (peek()))
            ++position;

        // The framework reads the exponent into an int without an overflow check, so a longer one
        // would wrap (1e4294967297 would read as 10); nine digits always fit.
        if (position - exponentStart > 9)
        {
            position = start;
            return failSyntax();
        }
    }

    // The framework's parser accumulates the digits before any fraction or exponent in a signed
    // 64-bit value without an overflow check (and only then rereads a fraction as a double): refuse
    // any number whose integer digits do not fit, so every reader sees the number that was signed
    // and no parse overflows.
    static constexpr char largestMagnitude[] = "9223372036854775807";
    constexpr size_t largestDigits = sizeof (largestMagnitude) - 1;

    if (integerDigits > largestDigits
        || (integerDigits == largestDigits && std::memcmp (bytes + integerStart, largestMagnitude, largestDigits) > 0))
    {
        position = start;
        return failSyntax();
    }

    return true;
}

bool StrictJsonPreflight::checkLiteral (const char* literal)
{
    for (auto* p = literal; *p != 0; ++p)
    {
        if (peek() != (unsigned char) *p)
            return failSyntax();

        ++position;
    }

    return true;
}

void StrictJsonPreflight::skipWhitespace() noexcept
{
    while (! atEnd() && isJsonWhitespace (bytes[position]))
        ++position;
}

bool StrictJsonPreflight::failSyntax()
{
    return fail ("Manifest JSON syntax is invalid near byte " + juce::String ((juce::int64) position) + ".");
}

bool StrictJsonPreflight::fail (const juce::String& newMessage)
{
    failureMessage = newMessage;
    return false;
}
} // namespace rfenzo
