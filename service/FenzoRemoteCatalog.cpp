/*
 * Verifies a signed remote catalog and turns it into a snapshot. parseSignedData checks the sizes,
 * has the validator check the signature and parse the JSON, and only then checks the schema, the
 * header and every pack entry. Any failure rejects the whole catalog. loadSignedFiles first makes
 * sure both paths are regular files, reads each with a bounded read and then calls
 * parseSignedData. The helpers in the anonymous namespace read typed fields from a parsed object
 * and report each failure as a result code with one sentence.
 */
#include "service/FenzoRemoteCatalog.h"

#include "library/FenzoSpacePackFileStream.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"
#include "service/FenzoContentUrlPolicy.h"

#include <set>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;

// The upper bound for packVersion and catalogVersion; it keeps the later casts to std::uint32_t
// from wrapping.
constexpr std::int64_t maxUnsigned32 = 4294967295LL;

// The result it builds has no snapshot, so isOk() is false and the snapshot is empty together.
FenzoRemoteCatalogResult failure (Code code, const juce::String& message)
{
    FenzoRemoteCatalogResult result;
    result.code = code;
    result.message = message;
    return result;
}

// Dereferences getDynamicObject() without a check, so the value must already be a JSON object; a
// missing key yields a void var, which every reader here rejects.
const juce::var& property (const juce::var& object, const char* key)
{
    return object.getDynamicObject()->getProperty (juce::Identifier (key));
}

// Accepts only a string of 1 to maxLength characters; on a length failure out still holds the
// rejected text, which callers then discard.
bool readText (const juce::var& object, const char* key, int maxLength, juce::String& out)
{
    const auto& value = property (object, key);

    if (! value.isString())
        return false;

    out = value.toString();
    return out.isNotEmpty() && out.length() <= maxLength;
}

// An integer is what the parser holds as one: a number written with a fraction or an exponent,
// a string or a boolean never is.
bool readInteger (const juce::var& object, const char* key, std::int64_t minimum, std::int64_t maximum, std::int64_t& out)
{
    const auto& value = property (object, key);

    if (! (value.isInt() || value.isInt64()))
        return false;

    // The cast runs only after the type check. Failing the range still writes out: a packVersion
    // of 0 is stored and then refused by the minimum of 1.
    out = static_cast<juce::int64> (value);
    return out >= minimum && out <= maximum;
}

// Unlike readInteger, this also accepts a floating-point 1.0, so "schemaVersion": 1.0 passes while
// 1.5 or "1" does not.
bool isSchemaVersionOne (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64> (value) == 1;

    return value.isDouble() && static_cast<double> (value) == 1.0;
}

// The limit of 64 characters matches a SHA-256 digest in hexadecimal; the validator decides
// whether the text is canonical.
bool readCanonicalSha256 (const juce::var& object, const char* key, juce::String& out)
{
    return readText (object, key, 64, out) && FenzoSpacePackValidator::isCanonicalSha256 (out);
}

// Fields are read in order and the first failure stops the rest, so pack may be partly filled on
// false; parsePacks discards it then.
bool readPackFields (const juce::var& entry, FenzoRemoteSpacePack& pack, const FenzoSpacePackLimits& limits)
{
    std::int64_t packVersion = 0;

    // This object check has to come first, because property() would dereference a null object
    // pointer.
    if (! entry.isObject() || entry.getDynamicObject() == nullptr)
        return false;

    if (! readText (entry, "spaceId", 128, pack.spaceId) || ! FenzoSpacePackValidator::isValidSpaceId (pack.spaceId))
        return false;

    if (! readInteger (entry, "packVersion", 1, maxUnsigned32, packVersion))
        return false;

    // The range check above keeps the value within 32 bits, so this narrowing cast leaves it
    // unchanged.
    pack.packVersion = (std::uint32_t) packVersion;

    return readText (entry, "title", 128, pack.title)
        && readText (entry, "shortTitle", 128, pack.shortTitle)
        && readText (entry, "minimumPluginVersion", 32, pack.minimumPluginVersion)
        && readText (entry, "engine", 128, pack.engine)
        && readText (entry, "controlModel", 128, pack.controlModel)
        && readInteger (entry, "archiveBytes", 1, limits.maxArchiveBytes, pack.archiveBytes)
        && readCanonicalSha256 (entry, "archiveSha256", pack.archiveSha256)
        && readCanonicalSha256 (entry, "manifestSha256", pack.manifestSha256)
        && readText (entry, "downloadUrl", 2048, pack.downloadUrl);
}

// A missing key, a value that is not an array or an empty array means no descriptors.
bool readDescriptors (const juce::var& entry, juce::StringArray& descriptors)
{
    const auto* items = property (entry, "descriptors").getArray();

    if (items == nullptr)
        return true;

    for (const auto& item : *items)
    {
        // A non-string item is turned into text before its type is checked, but the check still
        // rejects it; duplicate descriptors are kept as given.
        const auto text = item.toString();

        if (! item.isString() || text.isEmpty() || text.length() > 64)
            return false;

        descriptors.add (text);
    }

    return true;
}

FenzoRemoteCatalogResult parsePacks (const juce::var& packs,
                                     const juce::String& pluginVersion,
                                     bool allowFileUrls,
                                     const FenzoSpacePackLimits& limits,
                                     bool allowLoopbackServer,
                                     FenzoRemoteCatalogSnapshot& snapshot)
{
    const auto* entries = packs.getArray();

    // A missing or non-array "packs" and a list of more than 4096 entries both fail with
    // sizeLimit; an empty array is accepted and gives a snapshot with no packs.
    if (entries == nullptr || entries->size() > FenzoRemoteCatalog::maxPacks)
        return failure (Code::sizeLimit, "Remote catalog pack list is invalid or oversized.");

    // Identity is "spaceId:packVersion". The same space may appear with several versions, but
    // "a:3" appearing twice fails with identityConflict.
    std::set<juce::String> identities;

    for (const auto& entry : *entries)
    {
        FenzoRemoteSpacePack pack;

        if (! readPackFields (entry, pack, limits))
            return failure (Code::invalidDocument, "Remote catalog contains an invalid pack entry.");

        const auto& status = property (entry, "status");

        if (! status.isString() || (status.toString() != "published" && status.toString() != "revoked"))
            return failure (Code::invalidDocument, "Remote catalog pack status is invalid.");

        pack.revoked = status.toString() == "revoked";

        // The URL policy also applies to revoked packs, so one bad URL rejects the catalog even
        // though that pack is never downloaded.
        if (! isPermittedContentUrl (pack.downloadUrl, allowFileUrls, allowLoopbackServer))
            return failure (Code::unsafePath, "Remote catalog download URL is not permitted.");

        if (! readDescriptors (entry, pack.descriptors))
            return failure (Code::invalidDocument, "Remote catalog descriptors are invalid.");

        if (! identities.insert (pack.spaceId + ":" + juce::String (pack.packVersion)).second)
            return failure (Code::identityConflict, "Remote catalog contains a duplicate immutable version.");

        // A pack that needs a newer plug-in stays in the snapshot and is only flagged.
        pack.requiresNewerPlugin = ! FenzoSpacePackValidator::isPluginVersionCompatible (pack.minimumPluginVersion,
                                                                                         pluginVersion);
        snapshot.packs.add (std::move (pack));
    }

    // The default result is ok with no snapshot; the packs have gone into the caller's snapshot
    // through the reference.
    return {};
}
} // namespace

FenzoRemoteCatalogResult FenzoRemoteCatalog::parseSignedData (const juce::MemoryBlock& catalogBytes,
                                                              const juce::MemoryBlock& signatureBytesIn,
                                                              std::span<const FenzoTrustedContentKey> trustedKeys,
                                                              const juce::String& pluginVersion,
                                                              bool allowFileUrls,
                                                              const FenzoSpacePackLimits& limits,
                                                              bool allowLoopbackServer)
{
    // Sizes are checked before the signature. Because readBoundedRegularFile reads one byte past
    // its bound, an oversized cached file arrives here one byte too long and is reported as
    // sizeLimit.
    if (catalogBytes.isEmpty() || (std::int64_t) catalogBytes.getSize() > limits.maxManifestBytes
        || signatureBytesIn.getSize() != (size_t) signatureBytes)
        return failure (Code::sizeLimit, "Remote catalog data is empty or oversized.");

    const auto signedJson = FenzoSpacePackValidator::validateSignedJson (catalogBytes, signatureBytesIn, trustedKeys, limits);

    if (! signedJson.isOk())
        return failure (signedJson.code, signedJson.message);

    const auto& root = signedJson.document;
    // Nothing from the document is read until the signature has verified.
    const auto& schema = property (root, "schema");

    if (! schema.isString() || schema.toString() != schemaName || ! isSchemaVersionOne (property (root, "schemaVersion")))
        return failure (Code::invalidDocument, "Remote catalog schema is unsupported.");

    FenzoRemoteCatalogSnapshot snapshot;
    std::int64_t catalogVersion = 0;

    if (! readInteger (root, "catalogVersion", 1, maxUnsigned32, catalogVersion)
        || ! readText (root, "publishedAt", 64, snapshot.publishedAt)
        || ! readText (root, "signingKeyId", 128, snapshot.signingKeyId))
        return failure (Code::invalidDocument, "Remote catalog header is invalid.");

    snapshot.catalogVersion = (std::uint32_t) catalogVersion;

    auto packsResult = parsePacks (property (root, "packs"), pluginVersion, allowFileUrls, limits,
                                   allowLoopbackServer, snapshot);

    if (! packsResult.isOk())
        return packsResult;

    // The digest covers the exact bytes, not the parsed JSON, so two catalogs with the same
    // content but different whitespace get different catalogSha256 values.
    snapshot.catalogSha256 = calculateSha256Hex (catalogBytes.getData(), catalogBytes.getSize());

    FenzoRemoteCatalogResult result;
    result.snapshot = std::move (snapshot);
    return result;
}

FenzoRemoteCatalogResult FenzoRemoteCatalog::loadSignedFiles (const juce::File& catalogFile,
                                                              const juce::File& signatureFile,
                                                              std::span<const FenzoTrustedContentKey> trustedKeys,
                                                              const juce::String& pluginVersion,
                                                              bool allowFileUrls,
                                                              const FenzoSpacePackLimits& limits,
                                                              bool allowLoopbackServer,
                                                              FenzoSignedCatalogBytes* bytesRead)
{
    // Both kinds are checked before anything is opened, so a link or a directory at either path is
    // reported as missing.
    if (getPackEntryInfo (catalogFile).kind != FenzoPackEntryKind::regularFile
        || getPackEntryInfo (signatureFile).kind != FenzoPackEntryKind::regularFile)
        return failure (Code::missing, "Remote catalog or signature is missing.");

    juce::MemoryBlock catalogBytes, signatureBytesRead;

    // The signature read is bounded at 64 bytes; a 65-byte file is read up to 65 bytes and then
    // refused by parseSignedData.
    if (! readBoundedRegularFile (catalogFile, limits.maxManifestBytes, catalogBytes)
        || ! readBoundedRegularFile (signatureFile, signatureBytes, signatureBytesRead))
        return failure (Code::ioError, "Remote catalog could not be read.");

    auto result = parseSignedData (catalogBytes, signatureBytesRead, trustedKeys, pluginVersion, allowFileUrls,
                                   limits, allowLoopbackServer);

    // On any failure bytesRead is left untouched.
    if (result.isOk() && bytesRead != nullptr)
        *bytesRead = { std::move (catalogBytes), std::move (signatureBytesRead) };

    return result;
}

bool FenzoRemoteCatalog::readBoundedRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination)
{
    // Reset first, so destination is empty on every path that returns false.
    destination.reset();
    FenzoSpacePackFileStream stream (file);

    // A negative bound is refused rather than letting maxBytes + 1 reach zero or below.
    if (! stream.openedOk() || maxBytes < 0)
        return false;

    // With maxBytes 1000, a 5000-byte file gives 1001 bytes, which tells the caller it is
    // oversized; a 1000-byte file gives exactly 1000.
    const auto wanted = juce::jmin (stream.getTotalLength(), maxBytes + 1);
    destination.setSize ((size_t) wanted);

    // A short read counts as failure; an empty file skips the read and returns true with an empty
    // block.
    if (wanted > 0 && stream.read (destination.getData(), (int) wanted) != (int) wanted)
    {
        destination.reset();
        return false;
    }

    return true;
}
} // namespace rfenzo
