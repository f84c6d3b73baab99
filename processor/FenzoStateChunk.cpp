/*
 * Reads the host state chunk and keeps only what this version understands. readXmlChunk checks the
 * binary container, the UTF-8 and the element depth before the framework's parser ever runs. The
 * strict readers accept only canonical numbers and digests, so each value has exactly one accepted
 * text. The receipt and captured-asset functions write properties that their read or classify
 * partner reads back. parameterLayout names which saved parameter set a state holds. boundedCopy
 * filters every property through boundOf and every child through readUnitValue, so whatever a host
 * returns, the next chunk written from it stays within the size limit.
 */
#include "processor/FenzoStateChunk.h"

#include "library/FenzoSpacePackValidator.h"
#include "library/FenzoUtf8.h"
#include "convolution/FenzoCapturedSpaceDescriptor.h"
#include "processor/FenzoXmlPrescan.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace rfenzo::statechunk
{
namespace
{
// parameterLayout takes the first 8, 9 and 10 entries as the older layouts, so this order is part
// of the saved format and a new id can only be appended.
constexpr std::array<const char*, 11> parameterIds {
    "RFENZO_SCALE", "RFENZO_DISTANCE", "RFENZO_DECAY", "RFENZO_DENSITY", "RFENZO_TONE",
    "RFENZO_MOTION", "RFENZO_WIDTH", "RFENZO_MIX", "RFENZO_LOW_CUT", "RFENZO_HIGH_CUT", "RFENZO_BYPASS"
};

// clearInstalledSpaceReceipt removes exactly these eight. In boundOf, Title, ShortTitle,
// Descriptors and the Sha256 suffixes are matched first, so only the three version numbers fall
// through to this list there.
constexpr std::array<const char*, 8> receiptSuffixes {
    "PackVersion", "ManifestSha256", "PackAssetVersion", "PackProfileVersion",
    "ResponseSetSha256", "Title", "ShortTitle", "Descriptors"
};

// Bounds in characters. longestNumber also caps the text that readUnitValue hands to strtod.
constexpr int longestId = 128;
constexpr int longestNumber = 32;

/** Digits only, canonical: no sign, no leading zero unless the whole text is "0". */
bool isCanonicalDigits (const juce::String& text, int maximumLength)
{
    // Examples: "0" passes; "00" and "012" fail on the leading zero; "-5" fails on the sign; an
    // 11-digit text fails when maximumLength is 10.
    return text.isNotEmpty() && text.length() <= maximumLength && text.containsOnly ("0123456789")
        && (text.length() == 1 || text[0] != '0');
}

/** The longest text each known property may carry, and whether a longer one is cut (display
    texts) or dropped (anything that is read as a value). 0: not a property of this version. */
struct PropertyBound
{
    // 0 makes boundedCopy drop the property.
    int maximumLength = 0;
    bool cut = false;
};

// Exact names are tried first, then prefixed ones. For example, "abAPackVersion" splits into abA
// and PackVersion, finds PackVersion in the receipt list and gets longestNumber. "abBTitle" gets
// 128 and is cut rather than dropped.
PropertyBound boundOf (const juce::String& name)
{
    static const std::array<std::pair<const char*, int>, 14> plain {{
        { "stateVersion", longestNumber }, { "fenzoControlSemantics", longestNumber },
        { "fenzoMixLocked", longestNumber }, { "fenzoReduceMotion", longestNumber },
        { "fenzoPreserveTails", longestNumber }, { "selectedSpace", longestNumber },
        { "selectedSpaceId", longestId }, { "profileVersion", longestNumber },
        { "profileHashLo", longestNumber }, { "profileHashHi", longestNumber },
        { "capturedAssetVersion", longestNumber }, { "capturedContentSha256", 64 },
        { "abActive", longestNumber }, { "fenzoFavorites", maximumFavourites * (maximumFavouriteIdLength + 1) }
    }};

    for (const auto& [key, length] : plain)
        if (name == key)
            return { length, false };

    // The plain list has already taken names such as "selectedSpace" and "selectedSpaceId", so a
    // "selected" name that reaches this loop is a receipt property or nothing.
    for (const auto* prefix : { "selected", "abA", "abB" })
    {
        if (! name.startsWith (prefix))
            continue;

        const auto suffix = name.substring ((int) std::strlen (prefix));

        if (suffix == "Title")           return { maximumTitleLength, true };
        if (suffix == "ShortTitle")      return { maximumShortTitleLength, true };
        if (suffix == "Descriptors")     return { maximumDescriptorsLength, true };
        // Any suffix ending in Sha256 takes the digest length, the receipt's two digests included.
        if (suffix.endsWith ("Sha256"))  return { 64, false };

        for (const auto* receiptSuffix : receiptSuffixes)
            if (suffix == receiptSuffix)
                return { longestNumber, false };

        // Only the receipt is accepted under "selected"; the slot keys below are accepted for abA
        // and abB alone.
        if (juce::String (prefix) == "selected")
            return {};

        if (suffix == "SpaceId")
            return { longestId, false };

        // A one-digit suffix, such as "abA3", also takes a number's bound.
        if (suffix == "Valid" || suffix == "ControlSemantics" || suffix == "Space" || suffix == "AssetVersion"
            || (suffix.length() == 1 && suffix.containsOnly ("0123456789")))
            return { longestNumber, false };
    }

    // An unknown name gets a zero bound, and boundedCopy drops it.
    return {};
}
} // namespace

//==============================================================================
std::unique_ptr<juce::XmlElement> readXmlChunk (const void* data, int sizeInBytes)
{
    // The framework's container: its magic number, the text's byte count, the text, a zero.
    constexpr juce::uint32 xmlChunkMagic = 0x21324356;
    // The magic number sits at byte 0 and the text length at byte 4, both little-endian.
    constexpr int headerBytes = 8;

    // At least the header, one text byte and the terminating zero.
    if (data == nullptr || sizeInBytes < headerBytes + 2 || sizeInBytes > maximumBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    // Widening the unsigned length to int64 keeps the sum below non-negative and free of overflow.
    const auto textBytes = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + 4);

    // Example: a 100-byte chunk must declare 91 text bytes and end in a zero. A shorter read or
    // any trailing byte breaks the equation.
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlChunkMagic
        || headerBytes + textBytes + 1 != (juce::int64) sizeInBytes
        || bytes[sizeInBytes - 1] != 0)
        return {};

    const auto* text = bytes + headerBytes;
    // Decoding and the depth check both run before parseXML, so the parser never sees ill-formed
    // UTF-8 or deep nesting.
    const auto decoded = FenzoUtf8::decode (text, (size_t) textBytes);

    if (! decoded.has_value() || ! FenzoXmlPrescan::isWithinDepth (text, (size_t) textBytes, maximumXmlDepth))
        return {};

    // parseXML can still return null for malformed XML, and the caller receives that null.
    return juce::parseXML (*decoded);
}

//==============================================================================
bool readUint32 (const juce::var& value, std::uint32_t& out)
{
    // Integer vars are only range-checked. A double var is refused, even 3.0.
    if (value.isInt() || value.isInt64())
    {
        const auto number = static_cast<juce::int64> (value);

        if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
            return false;

        out = static_cast<std::uint32_t> (number);
        return true;
    }

    if (! value.isString())
        return false;

    const auto text = value.toString();

    // Ten digits allow "4294967296", which fits in int64 but fails the range check below.
    if (! isCanonicalDigits (text, 10))
        return false;

    const auto number = text.getLargeIntValue();

    if (number > std::numeric_limits<std::uint32_t>::max())
        return false;

    out = static_cast<std::uint32_t> (number);
    return true;
}

bool isCanonicalSha256 (const juce::var& value)
{
    // A var that is not a string fails before the validator is asked.
    return value.isString() && FenzoSpacePackValidator::isCanonicalSha256 (value.toString());
}

std::optional<int> readInteger (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
    {
        const auto number = static_cast<juce::int64> (value);

        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return std::nullopt;

        return static_cast<int> (number);
    }

    if (! value.isString())
        return std::nullopt;

    const auto text = value.toString();
    // The sign is split off so the digits rule applies unchanged. "-0" is refused, so zero has a
    // single text.
    const auto negative = text.startsWithChar ('-');
    const auto digits = negative ? text.substring (1) : text;

    if (! isCanonicalDigits (digits, 10) || (negative && digits == "0"))
        return std::nullopt;

    // Example: "-2147483648" has ten digits and lands exactly on int's minimum, so it is accepted.
    // "2147483648" fails the range check below.
    const auto number = (negative ? -1 : 1) * digits.getLargeIntValue();

    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return std::nullopt;

    return static_cast<int> (number);
}

std::optional<double> readUnitValue (const juce::var& value)
{
    double number = 0.0;

    // Other var kinds, booleans included, reach the final else and are refused.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        number = static_cast<double> (value);
    }
    else if (value.isString())
    {
        const auto text = value.toString().toStdString();

        // Leading whitespace is refused because strtod would skip it. Trailing whitespace fails
        // the end-pointer check below.
        if (text.empty() || text.size() > (std::size_t) longestNumber || std::isspace ((unsigned char) text.front()))
            return std::nullopt;

        char* end = nullptr;
        // errno is reset so that an ERANGE seen below comes from this strtod call alone.
        errno = 0;
        number = std::strtod (text.c_str(), &end);

        // The whole text, a plain decimal: strtod would also take "inf", "nan" and hexadecimal.
        if (end != text.c_str() + text.size() || errno != 0
            || text.find_first_not_of ("0123456789.+-eE") != std::string::npos)
            return std::nullopt;
    }
    else
    {
        return std::nullopt;
    }

    // The integer path needs this check too. Examples: "0.5" and "1e-1" pass; "1.5" and an int 2
    // are refused.
    if (! std::isfinite (number) || number < 0.0 || number > 1.0)
        return std::nullopt;

    return number;
}

//==============================================================================
bool InstalledSpaceReceipt::matches (const FenzoSpacePackManifest& manifest) const
{
    // A receipt that failed to read never matches, whatever its fields hold. The display texts are
    // not compared.
    return valid && packVersion == manifest.packVersion && assetVersion == manifest.assetVersion
        && profileVersion == manifest.profileVersion && manifestSha256 == manifest.manifestSha256
        && responseSetSha256 == manifest.responseSetSha256;
}

InstalledSpaceReceipt readInstalledSpaceReceipt (const juce::ValueTree& tree, const juce::String& prefix)
{
    InstalledSpaceReceipt receipt;
    const auto manifestDigest = tree.getProperty (prefix + "ManifestSha256");
    const auto responseDigest = tree.getProperty (prefix + "ResponseSetSha256");

    // The && stops at the first number that fails, leaving later numbers at 0. valid is false in
    // that case anyway.
    const auto numbersRead = readUint32 (tree.getProperty (prefix + "PackVersion"), receipt.packVersion)
                          && readUint32 (tree.getProperty (prefix + "PackAssetVersion"), receipt.assetVersion)
                          && readUint32 (tree.getProperty (prefix + "PackProfileVersion"), receipt.profileVersion);

    // The digest texts are stored even when malformed; valid records whether they passed.
    receipt.manifestSha256 = manifestDigest.toString();
    receipt.responseSetSha256 = responseDigest.toString();
    receipt.valid = numbersRead && isCanonicalSha256 (manifestDigest) && isCanonicalSha256 (responseDigest);
    return receipt;
}

void clearInstalledSpaceReceipt (juce::ValueTree& tree, const juce::String& prefix)
{
    // Removes the display texts as well as the pinning values.
    for (const auto* suffix : receiptSuffixes)
        tree.removeProperty (prefix + suffix, nullptr);
}

void writeInstalledSpaceReceipt (juce::ValueTree& tree, const juce::String& prefix, const FenzoSpacePackManifest* manifest)
{
    // Clearing first means a null manifest leaves no stale receipt from an earlier pack.
    clearInstalledSpaceReceipt (tree, prefix);

    if (manifest == nullptr)
        return;

    // Written as int64 so a value above int's maximum stays non-negative and readUint32's integer
    // path reads it back.
    tree.setProperty (prefix + "PackVersion", static_cast<juce::int64> (manifest->packVersion), nullptr);
    tree.setProperty (prefix + "ManifestSha256", manifest->manifestSha256, nullptr);
    tree.setProperty (prefix + "PackAssetVersion", static_cast<juce::int64> (manifest->assetVersion), nullptr);
    tree.setProperty (prefix + "PackProfileVersion", static_cast<juce::int64> (manifest->profileVersion), nullptr);
    tree.setProperty (prefix + "ResponseSetSha256", manifest->responseSetSha256, nullptr);
    // Cut to the same limits boundOf applies, so a written receipt passes boundedCopy unchanged.
    tree.setProperty (prefix + "Title", manifest->title.substring (0, maximumTitleLength), nullptr);
    tree.setProperty (prefix + "ShortTitle", manifest->shortTitle.substring (0, maximumShortTitleLength), nullptr);
    // Six descriptors of 64 characters joined by five " / " separators come to exactly
    // maximumDescriptorsLength, 399.
    tree.setProperty (prefix + "Descriptors", manifest->descriptors.joinIntoString (" / ").substring (0, maximumDescriptorsLength), nullptr);
}

int classifyCapturedAssetSnapshot (const juce::ValueTree& tree, FenzoPluginSpace space,
                                   const juce::Identifier& versionKey, const juce::Identifier& digestKey)
{
    const auto* descriptor = findCapturedSpaceByPluginIndex (space);

    // A space without a captured descriptor must carry neither key.
    if (descriptor == nullptr)
        return ! tree.hasProperty (versionKey) && ! tree.hasProperty (digestKey) ? 1 : 0;

    std::uint32_t version = 0;

    // Both keys must be present and the version must read strictly; otherwise the result is 0.
    if (! tree.hasProperty (versionKey) || ! tree.hasProperty (digestKey) || ! readUint32 (tree.getProperty (versionKey), version))
        return 0;

    const auto digest = tree.getProperty (digestKey);
    const auto canonical = isCanonicalSha256 (digest);

    // Same version with the same digest gives 1; same version with another canonical digest gives
    // 2; another version with a canonical digest gives 2; a malformed digest gives 0.
    if (version == descriptor->assetVersion)
        return canonical ? (digest.toString() == descriptor->contentSha256 ? 1 : 2) : 0;

    return canonical ? 2 : 0;
}

void writeCapturedAssetSnapshot (juce::ValueTree& tree, FenzoPluginSpace space,
                                 const juce::Identifier& versionKey, const juce::Identifier& digestKey)
{
    // Removing both keys first means any other space ends with neither key, which
    // classifyCapturedAssetSnapshot reports as 1.
    tree.removeProperty (versionKey, nullptr);
    tree.removeProperty (digestKey, nullptr);

    if (const auto* descriptor = findCapturedSpaceByPluginIndex (space))
    {
        tree.setProperty (versionKey, static_cast<juce::int64> (descriptor->assetVersion), nullptr);
        tree.setProperty (digestKey, juce::String (descriptor->contentSha256), nullptr);
    }
}

//==============================================================================
int parameterLayout (const juce::ValueTree& tree)
{
    // One flag per entry of parameterIds, in the same order.
    std::array<bool, parameterIds.size()> seen {};
    int count = 0;

    for (const auto& child : tree)
    {
        // One bad child rejects the whole state. A missing value is a void var, which
        // readUnitValue refuses.
        if (! child.hasType ("PARAM") || ! child.hasProperty ("id") || ! readUnitValue (child.getProperty ("value")))
            return 0;

        const auto id = child.getProperty ("id").toString();
        auto known = false;

        for (std::size_t i = 0; i < parameterIds.size(); ++i)
        {
            if (id == parameterIds[i])
            {
                // A repeated id rejects the whole state.
                if (seen[i])
                    return 0;

                seen[i] = known = true;
                ++count;
            }
        }

        if (! known)
            return 0;
    }

    // True when the first n ids of parameterIds were all seen.
    const auto allOf = [&seen] (std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (! seen[i])
                return false;

        return true;
    };

    // Example: the eight macros plus RFENZO_LOW_CUT make 9 with allOf(9) true, giving 2. The
    // macros plus RFENZO_HIGH_CUT also count 9 but give 0. Eleven distinct known ids can only be
    // all of them, so no check is needed. No children give 0.
    switch (count)
    {
        case 8:  return allOf (8) ? 1 : 0;
        case 9:  return allOf (9) ? 2 : 0;
        case 10: return allOf (10) ? 3 : 0;
        case 11: return 4;
        default: return 0;
    }
}

void appendDefaultParameter (juce::ValueTree& tree, const juce::String& id, float value)
{
    juce::ValueTree child ("PARAM");
    child.setProperty ("id", id, nullptr);
    child.setProperty ("value", value, nullptr);
    tree.appendChild (child, nullptr);
}

juce::StringArray favouritesFromText (const juce::String& text)
{
    juce::StringArray favourites;

    // Lines that are too long, invalid or repeated are skipped without counting toward the limit.
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (favourites.size() >= maximumFavourites)
            break;

        // Every space's stable id follows the space-id rule; anything else names no space.
        if (line.length() <= maximumFavouriteIdLength && FenzoSpacePackValidator::isValidSpaceId (line)
            && ! favourites.contains (line))
            favourites.add (line);
    }

    return favourites;
}

juce::ValueTree boundedCopy (const juce::ValueTree& tree)
{
    // Only the type is copied here. Properties and children are filtered one by one below.
    juce::ValueTree copy (tree.getType());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto bound = boundOf (name.toString());
        const auto value = tree.getProperty (name);

        if (bound.maximumLength == 0)
            continue;

        // The list is rebuilt rather than length-checked: at most 64 ids of 128 characters plus 63
        // line breaks, which is within the bound.
        if (name == juce::Identifier ("fenzoFavorites"))
        {
            copy.setProperty (name, favouritesFromText (value.toString()).joinIntoString ("\n"), nullptr);
            continue;
        }

        const auto text = value.toString();

        // A text within its bound keeps its original var. A longer one is cut if it is a display
        // text and dropped otherwise.
        if (text.length() <= bound.maximumLength)
            copy.setProperty (name, value, nullptr);
        else if (bound.cut)
            copy.setProperty (name, text.substring (0, bound.maximumLength), nullptr);
    }

    for (const auto& child : tree)
    {
        // Each child whose value reads as 0..1 becomes a PARAM child with its id and the parsed
        // double. Its other properties and its own children are not carried over.
        if (const auto number = readUnitValue (child.getProperty ("value")))
        {
            juce::ValueTree parameter ("PARAM");
            parameter.setProperty ("id", child.getProperty ("id"), nullptr);
            parameter.setProperty ("value", *number, nullptr);
            copy.appendChild (parameter, nullptr);
        }
    }

    return copy;
}

} // namespace rfenzo::statechunk
