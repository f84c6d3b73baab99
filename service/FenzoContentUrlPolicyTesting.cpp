#include "service/FenzoContentUrlPolicy.h"
#include "service/FenzoContentUrlPolicyTesting.h"

#include <atomic>

namespace rfenzo
{
namespace
{
std::atomic<int> loopbackServerPort { 48731 };

bool isSpaceIdCharacter (juce::juce_wchar c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isSeparator (juce::juce_wchar c) noexcept
{
    return c == '.' || c == '-';
}

bool isPackIdText (const juce::String& id)
{
    const auto length = id.length();

    // An id must be 1 to 128 characters and must not begin with a separator, so id[i - 1] in the
    // loop is read only when i is at least 1.
    if (length < 1 || length > 128 || isSeparator (id[0]) || isSeparator (id[length - 1]))
        return false;

    for (int i = 0; i < length; ++i)
    {
        const auto c = id[i];

        // A separator right after another fails ("a..b", "a-.b"); any other character must be a
        // lowercase ASCII letter or digit.
        if (isSeparator (c) ? isSeparator (id[i - 1]) : ! isSpaceIdCharacter (c))
            return false;
    }

    return true;
}

bool isPackVersionText (const juce::String& version)
{
    // Digits only and not all zeros: "0" and "000" fail, while "007" passes.
    return version.isNotEmpty() && version.containsOnly ("0123456789") && ! version.containsOnly ("0");
}

// "<space id>-v<version>.rfenzopack", split at the last "-v".
bool isPackFileName (const juce::String& name)
{
    static const juce::String extension (".rfenzopack");

    if (! name.endsWith (extension))
        return false;

    const auto stem = name.dropLastCharacters (extension.length());
    // Splitting at the last "-v" lets the id contain "-v": "my-vox-v12.rfenzopack" gives id
    // "my-vox" and version "12".
    const auto split = stem.lastIndexOf ("-v");

    // -1 means there is no "-v", and 0 would leave an empty id.
    if (split <= 0)
        return false;

    return isPackIdText (stem.substring (0, split)) && isPackVersionText (stem.substring (split + 2));
}

bool isLoopbackServerUrl (const juce::String& url)
{
    const auto prefix = "http://127.0.0.1:" + juce::String (loopbackServerPort.load()) + "/";

    if (! url.startsWith (prefix))
        return false;

    const auto rest = url.substring (prefix.length());
    // Exact matches only, so a query or a deeper path after the prefix fails.
    return rest == "catalog.json" || rest == "catalog.sig" || isPackFileName (rest);
}
} // namespace

namespace test
{
void setLoopbackContentServerPort (int newPort) noexcept   { loopbackServerPort.store (newPort); }
int getLoopbackContentServerPort() noexcept                 { return loopbackServerPort.load(); }
} // namespace test

bool isPermittedContentUrl (const juce::String& url, bool allowFileUrls, bool allowLoopbackServer)
{
    if (isHttpsContentUrl (url))
        return true;

    if (allowFileUrls && startsWithAsciiIgnoringCase (url, "file://"))
        return true;

    return allowLoopbackServer && isLoopbackServerUrl (url);
}

std::unique_ptr<juce::InputStream> openLocalContentStream (const juce::String& url)
{
    const juce::URL parsed (url);

    if (! parsed.isLocalFile())
        return nullptr;

    return parsed.getLocalFile().createInputStream();
}
} // namespace rfenzo
