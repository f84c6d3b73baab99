/*
 * Turns a fetched feed into Release values under strict rules. A prescan bounds the text before
 * JSON parsing. The root must be an object with schemaVersion 1, the expected product and at most
 * 64 entries. One failing entry refuses the whole feed. Unpublished entries are still fully
 * checked and count in the duplicate-sequence test, but they are left out of the result. osVersion
 * packs dotted versions into one comparable integer, used both for feed minimums and for the
 * running system.
 */
#include "updates/ReleaseFeed.h"

#include "library/FenzoJsonPrescan.h"

#include <set>

namespace dvn::updates
{
namespace
{
constexpr int minimumSupportedMacOS = 110000;
constexpr juce::int64 largestFeedSequence = 2147483647;
constexpr int maximumLabelBytes = 80;

bool isInteger (const juce::var& value)
{
    // A double such as 1.0 is not accepted as an integer.
    return value.isInt() || value.isInt64();
}

// Texts stand for themselves and numbers for their decimal text; anything else reads as empty,
// which fails every rule that reads it (an object must never turn into an "Object 0x..." label).
juce::String readAsText (const juce::var& value)
{
    // Booleans, arrays, objects and void all give an empty text.
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
        return value.toString();

    return {};
}

bool isPlainLabel (const juce::String& label)
{
    const auto bytes = label.getNumBytesAsUTF8();

    if (bytes < 1 || bytes > (size_t) maximumLabelBytes)
        return false;

    // Control bytes below 32, such as a newline or tab, refuse the label. Multi-byte UTF-8
    // characters pass.
    for (auto* p = label.toRawUTF8(); *p != 0; ++p)
        if ((unsigned char) *p < 32)
            return false;

    return true;
}

bool readNames (const juce::var& list, const juce::StringArray& allowed, juce::StringArray& names)
{
    // One unknown name refuses the list. Duplicates are kept, and an empty list fails.
    for (const auto& element : *list.getArray())
    {
        const auto name = readAsText (element);

        if (! allowed.contains (name))
            return false;

        names.add (name);
    }

    return ! names.isEmpty();
}

// The framework counts arrays as objects too: only a DynamicObject is a JSON object here.
std::optional<Release> readEntry (const juce::var& entry, std::set<juce::int64>& seenSequences, bool& published)
{
    static const juce::StringArray knownArchitectures { "arm64", "x86_64" };
    static const juce::StringArray knownFormats { "AU", "VST3", "AAX", "Standalone" };

    if (entry.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto sequenceValue = entry["sequence"];
    const auto publishedValue = entry["published"];

    if (! isInteger (sequenceValue) || ! publishedValue.isBool())
        return std::nullopt;

    Release release;
    release.sequence = (juce::int64) sequenceValue;
    release.versionLabel = readAsText (entry["versionLabel"]);
    release.minimumMacOS = osVersion (readAsText (entry["minimumMacOS"]));
    // Unlike the label, a channel given as a number is not accepted.
    release.channel = entry["channel"].isString() ? entry["channel"].toString() : juce::String();

    if (release.sequence < 1 || release.sequence > largestFeedSequence
        || ! isPlainLabel (release.versionLabel)
        || release.minimumMacOS < minimumSupportedMacOS
        || (release.channel != "stable" && release.channel != "beta"))
        return std::nullopt;

    const auto architectures = entry["architectures"];
    const auto formats = entry["formats"];

    // Only entries that passed the earlier checks record their sequence. A repeated sequence
    // refuses the entry and, through the caller, the whole feed.
    if (! architectures.isArray() || ! formats.isArray() || ! seenSequences.insert (release.sequence).second)
        return std::nullopt;

    if (! readNames (architectures, knownArchitectures, release.architectures)
        || ! readNames (formats, knownFormats, release.formats))
        return std::nullopt;

    // Set only on success, so a refused entry leaves the caller's flag false.
    published = (bool) publishedValue;
    return release;
}
} // namespace

int osVersion (const juce::String& versionText)
{
    juce::StringArray parts;
    // "14." splits into "14" and an empty part, which the loop below refuses.
    parts.addTokens (versionText, ".", {});

    if (versionText.isEmpty() || parts.size() < 1 || parts.size() > 3)
        return -1;

    int result = 0;
    int scale = 10000;

    for (const auto& part : parts)
    {
        if (part.isEmpty() || part.length() > 2 || ! part.containsOnly ("0123456789"))
            return -1;

        // "14.2.1" gives 14*10000 + 2*100 + 1 = 140201, and "11" alone gives 110000.
        result += part.getIntValue() * scale;
        scale /= 100;
    }

    return result;
}

int runningOsVersion()
{
    const auto name = juce::SystemStats::getOperatingSystemName();
    // Takes the text after the last space of the system's name.
    return osVersion (name.substring (name.lastIndexOfChar (' ') + 1));
}

std::optional<std::vector<Release>> parseFeed (const juce::String& feedText, const juce::String& productId)
{
    // Size and nesting are bounded before the JSON parser sees the text.
    if (feedText.getNumBytesAsUTF8() > (size_t) maximumFeedBytes || ! rfenzo::FenzoJsonPrescan::isWithinBounds (feedText))
        return std::nullopt;

    juce::var root;

    if (juce::JSON::parse (feedText, root).failed() || root.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto schemaVersion = root["schemaVersion"];
    const auto releases = root["releases"];

    // A schemaVersion of 1.0 read as a double fails, because only integer types pass.
    if (! isInteger (schemaVersion) || (juce::int64) schemaVersion != 1
        || readAsText (root["product"]) != productId
        || ! releases.isArray() || releases.size() > maximumFeedReleases)
        return std::nullopt;

    std::vector<Release> result;
    std::set<juce::int64> seenSequences;

    for (const auto& entry : *releases.getArray())
    {
        bool published = false;
        auto release = readEntry (entry, seenSequences, published);

        if (! release.has_value())
            return std::nullopt;

        // Unpublished entries are dropped only after passing every check.
        if (published)
            result.push_back (std::move (*release));
    }

    return result;
}
} // namespace dvn::updates
