#include "library/FenzoSpacePackValidator.h"

#include <optional>

namespace rfenzo
{
namespace
{
bool isSpaceIdSeparator (juce::juce_wchar c) noexcept
{
    return c == '.' || c == '-';
}

// One part of a strict version: 1 to 10 digits, no leading zero, at most 4294967295.
std::optional<std::uint32_t> parseStrictVersionPart (const juce::String& part)
{
    if (part.isEmpty() || part.length() > 10 || ! part.containsOnly ("0123456789"))
        return std::nullopt;

    if (part.length() > 1 && part[0] == '0')
        return std::nullopt;

    std::uint64_t value = 0;

    for (auto p = part.getCharPointer(); ! p.isEmpty(); ++p)
        value = value * 10 + (std::uint64_t) (*p - '0');

    if (value > 0xffffffffull)
        return std::nullopt;

    return (std::uint32_t) value;
}

using StrictVersion = std::array<std::uint32_t, 3>;

std::optional<StrictVersion> parseStrictVersion (const juce::String& text)
{
    // addTokens keeps empty parts, so "1..2" and "1.2." have an empty part and fail.
    juce::StringArray parts;
    parts.addTokens (text, ".", {});

    if (parts.size() != 3)
        return std::nullopt;

    StrictVersion version {};

    for (int i = 0; i < 3; ++i)
    {
        auto value = parseStrictVersionPart (parts[i]);

        if (! value)
            return std::nullopt;

        version[(size_t) i] = *value;
    }

    return version;
}
} // namespace

bool FenzoSpacePackValidator::isCanonicalSha256 (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

bool FenzoSpacePackValidator::isValidSpaceId (const juce::String& text)
{
    const auto length = text.length();

    if (length < 1 || length > 128 || ! text.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-"))
        return false;

    if (isSpaceIdSeparator (text[0]) || isSpaceIdSeparator (text[length - 1]))
        return false;

    for (int i = 1; i < length; ++i)
        if (isSpaceIdSeparator (text[i]) && isSpaceIdSeparator (text[i - 1]))
            return false;

    return true;
}

bool FenzoSpacePackValidator::isSafeRelativePath (const juce::String& text)
{
    const auto length = text.length();

    if (length < 1 || length > 256)
        return false;

    if (text.startsWithChar ('/') || text.endsWithChar ('/'))
        return false;

    if (text.containsChar ('\\') || text.containsChar (':') || text.contains ("//"))
        return false;

    juce::StringArray segments;
    segments.addTokens (text, "/", {});

    // A segment starting with "~" is refused as well: the framework reads "~" and "~user" at the
    // start of a path as a home folder, so such a name could leave the folder it is meant for.
    for (const auto& segment : segments)
        if (segment.isEmpty() || segment.length() > 128 || segment.startsWithChar ('.') || segment.startsWithChar ('~'))
            return false;

    return true;
}

bool FenzoSpacePackValidator::isPluginVersionCompatible (const juce::String& minimumVersion,
                                                        const juce::String& pluginVersion)
{
    const auto minimum = parseStrictVersion (minimumVersion);
    const auto plugin = parseStrictVersion (pluginVersion);

    return minimum && plugin && *plugin >= *minimum;
}
} // namespace rfenzo
