#include "service/FenzoContentUrlPolicy.h"

namespace rfenzo
{
namespace
{
juce::juce_wchar toAsciiLower (juce::juce_wchar c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? (juce::juce_wchar) (c + ('a' - 'A')) : c;
}
} // namespace

bool startsWithAsciiIgnoringCase (const juce::String& text, const char* prefix)
{
    auto remaining = text.getCharPointer();

    // Text shorter than the prefix fails as soon as it runs out.
    for (auto* p = prefix; *p != 0; ++p)
        if (remaining.isEmpty() || toAsciiLower (remaining.getAndAdvance()) != toAsciiLower ((juce::juce_wchar) (unsigned char) *p))
            return false;

    return true;
}

bool isHttpsContentUrl (const juce::String& url)
{
    return startsWithAsciiIgnoringCase (url, "https://");
}
} // namespace rfenzo
