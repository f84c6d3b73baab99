#include "FenzoJsonText.h"

#include <optional>
#include <string>

namespace rfenzo
{
namespace
{
/** The value of four hexadecimal digits at position, if they are there. */
std::optional<juce::uint32> readHex4 (const std::string& text, size_t position)
{
    if (position + 4 > text.size())
        return std::nullopt;

    juce::uint32 value = 0;

    for (size_t i = position; i < position + 4; ++i)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i]);

        if (digit < 0)
            return std::nullopt;

        value = (value << 4) | (juce::uint32) digit;
    }

    return value;
}

void appendUtf8 (std::string& out, juce::uint32 codePoint)
{
    out += (char) (0xf0 | (codePoint >> 18));
    out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
    out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
    out += (char) (0x80 | (codePoint & 0x3f));
}
} // namespace

juce::String writeJsonKeepingText (const juce::var& value, int maximumDecimalPlaces)
{
    const auto written = juce::JSON::toString (value, true, maximumDecimalPlaces).toStdString();
    std::string out;
    out.reserve (written.size());

    for (size_t i = 0; i < written.size(); ++i)
    {
        if (written[i] != '\\' || i + 1 >= written.size())
        {
            out += written[i];
            continue;
        }

        // An escape: a surrogate pair becomes its character; anything else is copied whole, so an
        // escaped backslash is never mistaken for the start of another escape.
        const auto high = written[i + 1] == 'u' ? readHex4 (written, i + 2) : std::nullopt;
        const auto low = high && written.compare (i + 6, 2, "\\u") == 0 ? readHex4 (written, i + 8) : std::nullopt;

        if (high && low && *high >= 0xd800 && *high <= 0xdbff && *low >= 0xdc00 && *low <= 0xdfff)
        {
            appendUtf8 (out, 0x10000 + ((*high - 0xd800) << 10) + (*low - 0xdc00));
            i += 11;
            continue;
        }

        // The framework spells the bell character "\a", which JSON does not know.
        if (written[i + 1] == 'a')
        {
            out += "\\u0007";
            ++i;
            continue;
        }

        out += written[i];
        out += written[++i];
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace rfenzo
