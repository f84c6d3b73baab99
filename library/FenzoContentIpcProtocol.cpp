/*
 * Turns the content service's status snapshots and the plug-in's commands into single-line JSON
 * messages and back. Builders fill a DynamicObject in a fixed key order and hand it to
 * encodeMessage. Both readers share readMessageObject, which refuses a message by size, UTF-8
 * decoding and a bounded pre-scan before the JSON parser runs, and then copy fields using the
 * framework's var conversions. Snapshot parsing works on a copy of out and assigns it only at the
 * end, so any refusal leaves the caller's snapshot as it was.
 */
#include "FenzoContentIpcProtocol.h"

#include "FenzoJsonPrescan.h"
#include "FenzoJsonText.h"
#include "FenzoSecureRandom.h"
#include "FenzoSpacePackValidator.h"
#include "FenzoUtf8.h"

#include <cmath>
#include <vector>

namespace rfenzo
{
namespace
{
// The decimal-place limit that encodeMessage passes to the JSON writer; progress is the only
// double the builders here write.
constexpr int maximumDecimalPlaces = 15;

juce::MemoryBlock encodeMessage (const juce::var& object)
{
    const auto text = writeJsonKeepingText (object, maximumDecimalPlaces);
    // The block holds the UTF-8 bytes without a terminating NUL, since getNumBytesAsUTF8 does not
    // count one.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A message that is not well-formed UTF-8 (or holds a NUL) is no message: it is dropped whole
// before the framework sees any of it.
bool readMessageObject (const juce::MemoryBlock& message, juce::var& root)
{
    // Checked before decoding, so an empty or oversized block is refused without any work; the
    // bound is the same 1 MiB the channel applies to frames.
    if (message.getSize() == 0 || message.getSize() > maxFenzoContentMessageBytes)
        return false;

    const auto decoded = FenzoUtf8::decode (message);

    // The pre-scan runs before juce::JSON::parse, so text outside its bounds, such as deep nesting
    // or a number beyond 64 bits, never reaches the parser.
    if (! decoded.has_value() || ! FenzoJsonPrescan::isWithinBounds (*decoded))
        return false;

    const auto& text = *decoded;

    juce::var parsed;

    // A root that parses as an array, string or number has no DynamicObject and is refused; root
    // is written only after every check has passed.
    if (juce::JSON::parse (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return false;

    root = parsed;
    return true;
}

// For example, 4294967297 (2^32 + 1) reads as 1, and -1 reads as 4294967295.
std::uint32_t toUnsigned32 (const juce::var& value)
{
    // Keeps the low 32 bits of the 64-bit value, as both sides read versions.
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (static_cast<juce::int64> (value)));
}

float toProgress (const juce::var& value)
{
    // Clamped in double precision before narrowing; a non-finite value (a text such as "nan"
    // converts to one) would otherwise pass both bounds.
    const auto progress = static_cast<double> (value);

    // Positive infinity becomes 1, while negative infinity and NaN become 0 because NaN > 0 is
    // false; finite values are clamped, so 1.5 gives 1 and -0.2 gives 0.
    if (! std::isfinite (progress))
        return progress > 0.0 ? 1.0f : 0.0f;

    return static_cast<float> (juce::jlimit (0.0, 1.0, progress));
}

// Items that are not strings are skipped rather than converted, and a value that is not an array
// yields an empty list.
juce::StringArray toStringList (const juce::var& value)
{
    juce::StringArray strings;

    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            if (item.isString())
                strings.add (item.toString());

    return strings;
}

juce::var toStringArrayVar (const juce::StringArray& strings)
{
    juce::Array<juce::var> items;

    for (const auto& text : strings)
        items.add (text);

    return items;
}

// Writes the keys in the order the snapshot lists them and leaves out downloadUrl. The unsigned
// and 64-bit fields are cast to juce::int64, so a pack version above the int range is not written
// as a negative number.
juce::var packToVar (const FenzoRemoteSpacePack& pack)
{
    auto* object = new juce::DynamicObject();
    // Wrapping the new object in a var at once makes the var its reference-counted owner, so
    // nothing leaks if a later step throws.
    juce::var result (object);
    object->setProperty ("spaceId", pack.spaceId);
    object->setProperty ("packVersion", static_cast<juce::int64> (pack.packVersion));
    object->setProperty ("title", pack.title);
    object->setProperty ("shortTitle", pack.shortTitle);
    object->setProperty ("descriptors", toStringArrayVar (pack.descriptors));
    object->setProperty ("minimumPluginVersion", pack.minimumPluginVersion);
    object->setProperty ("engine", pack.engine);
    object->setProperty ("controlModel", pack.controlModel);
    object->setProperty ("archiveBytes", static_cast<juce::int64> (pack.archiveBytes));
    object->setProperty ("archiveSha256", pack.archiveSha256);
    object->setProperty ("manifestSha256", pack.manifestSha256);
    object->setProperty ("revoked", pack.revoked);
    object->setProperty ("requiresNewerPlugin", pack.requiresNewerPlugin);
    return result;
}

// Fields are filled even when the pack is then refused; the caller drops it. Only the space id, a
// non-zero version and the manifest digest decide acceptance, and the other fields pass as read.
bool readPack (const juce::var& entry, FenzoRemoteSpacePack& pack)
{
    if (entry.getDynamicObject() == nullptr)
        return false;

    pack.spaceId = entry["spaceId"].toString();
    pack.packVersion = toUnsigned32 (entry["packVersion"]);
    pack.title = entry["title"].toString();
    pack.shortTitle = entry["shortTitle"].toString();
    pack.descriptors = toStringList (entry["descriptors"]);
    pack.minimumPluginVersion = entry["minimumPluginVersion"].toString();
    pack.engine = entry["engine"].toString();
    pack.controlModel = entry["controlModel"].toString();
    pack.archiveBytes = static_cast<juce::int64> (entry["archiveBytes"]);
    pack.archiveSha256 = entry["archiveSha256"].toString();
    pack.manifestSha256 = entry["manifestSha256"].toString();
    pack.revoked = static_cast<bool> (entry["revoked"]);
    pack.requiresNewerPlugin = static_cast<bool> (entry["requiresNewerPlugin"]);

    return FenzoSpacePackValidator::isValidSpaceId (pack.spaceId) && pack.packVersion != 0
        && FenzoSpacePackValidator::isCanonicalSha256 (pack.manifestSha256);
}

// The keys that "download" and "repair" share, in their order.
juce::var makePackCommand (const juce::String& command,
                           const juce::String& spaceId,
                           std::uint32_t packVersion,
                           const juce::String& manifestSha256)
{
    // Starting from the command-only object makes "command" the first key, with the pack keys
    // following it.
    auto result = makeFenzoContentCommand (command);
    auto* object = result.getDynamicObject();
    object->setProperty ("spaceId", spaceId);
    object->setProperty ("packVersion", static_cast<juce::int64> (packVersion));
    object->setProperty ("manifestSha256", manifestSha256);
    return result;
}

// An empty id is replaced by makeSecureUuidText; a non-empty id passes through unchanged, whatever
// its form.
juce::String freshRequestIdOr (const juce::String& requestId)
{
    return requestId.isNotEmpty() ? requestId : makeSecureUuidText();
}
} // namespace

//==============================================================================
juce::MemoryBlock makeFenzoContentSnapshotMessage (const FenzoSpaceContentStatus& status,
                                                   const std::optional<FenzoRemoteCatalogSnapshot>& catalog,
                                                   const juce::String& token)
{
    // downloadsConfigured is never written; the parser sets it to true on every accepted message.
    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("token", token);
    object->setProperty ("phase", static_cast<int> (status.phase));
    object->setProperty ("progress", static_cast<double> (status.progress));
    object->setProperty ("message", status.message);
    object->setProperty ("spaceId", status.spaceId);
    object->setProperty ("packVersion", static_cast<juce::int64> (status.packVersion));
    object->setProperty ("manifestSha256", status.manifestSha256);
    object->setProperty ("requestId", status.requestId);
    object->setProperty ("loadAfterInstall", status.loadAfterInstall);

    // "packs" is written even without a catalog, as an empty array, so the parser tells "no
    // catalog" apart from "catalog" by whether "catalogVersion" is present.
    juce::Array<juce::var> packs;

    if (catalog.has_value())
    {
        object->setProperty ("catalogVersion", static_cast<juce::int64> (catalog->catalogVersion));
        object->setProperty ("publishedAt", catalog->publishedAt);
        object->setProperty ("catalogSha256", catalog->catalogSha256);

        for (const auto& pack : catalog->packs)
            packs.add (packToVar (pack));
    }

    object->setProperty ("packs", packs);
    return encodeMessage (root);
}

bool parseFenzoContentSnapshotMessage (const juce::MemoryBlock& message,
                                       FenzoContentClientSnapshot& out,
                                       const juce::String& token)
{
    juce::var root;

    // The token comparison is exact and case-sensitive; a message without "token" reads as empty
    // text.
    if (! readMessageObject (message, root) || root["token"].toString() != token)
        return false;

    // 64-bit, so a huge phase cannot wrap into the accepted range.
    const auto phase = static_cast<juce::int64> (root["phase"]);

    // Any value from 0 to 7 passes, including 5 (unavailable).
    if (phase < 0 || phase > 7)
        return false;

    // Copying out keeps its catalog when the message has no "packs" array, and leaves out itself
    // untouched on every later return of false.
    FenzoContentClientSnapshot snapshot = out;
    snapshot.available = true;

    auto& status = snapshot.status;
    status.downloadsConfigured = true;
    status.phase = static_cast<FenzoSpaceContentPhase> (phase);
    status.progress = toProgress (root["progress"]);
    status.message = root["message"].toString();
    status.spaceId = root["spaceId"].toString();
    status.packVersion = toUnsigned32 (root["packVersion"]);
    status.manifestSha256 = root["manifestSha256"].toString();
    status.requestId = root["requestId"].toString();
    status.loadAfterInstall = static_cast<bool> (root["loadAfterInstall"]);

    // When "packs" is missing or is not an array, the whole block is skipped and snapshot.catalog
    // keeps the value it had in out.
    if (const auto* entries = root["packs"].getArray())
    {
        // Checked before ensureStorageAllocated, so no more than 4096 entries are ever reserved.
        if (entries->size() > maxFenzoContentSnapshotPacks)
            return false;

        FenzoRemoteCatalogSnapshot catalog;
        catalog.catalogVersion = toUnsigned32 (root["catalogVersion"]);
        catalog.publishedAt = root["publishedAt"].toString();
        catalog.catalogSha256 = root["catalogSha256"].toString();
        catalog.packs.ensureStorageAllocated (entries->size());

        for (const auto& entry : *entries)
        {
            FenzoRemoteSpacePack pack;

            // A single bad pack refuses the whole message instead of being dropped from the list.
            if (! readPack (entry, pack))
                return false;

            catalog.packs.add (std::move (pack));
        }

        // Every snapshot lists "packs", empty while the service holds no verified catalog: only a
        // message that names a catalog version carries one.
        if (root.getDynamicObject()->hasProperty ("catalogVersion"))
            snapshot.catalog = std::move (catalog);
        else
            snapshot.catalog.reset();
    }

    // This is the only write to out.
    out = std::move (snapshot);
    return true;
}

//==============================================================================
juce::var makeFenzoContentCommand (const juce::String& command)
{
    // Every command builder starts from this object, so "command" is always its first key.
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("command", command);
    return result;
}

juce::var makeFenzoContentDownloadCommand (const juce::String& spaceId,
                                           std::uint32_t packVersion,
                                           const juce::String& manifestSha256,
                                           bool loadAfterInstall,
                                           const juce::String& requestId)
{
    // The extra keys follow the shared ones: "loadAfterInstall" and then "requestId" here, but the
    // reverse order in repair.
    auto result = makePackCommand ("download", spaceId, packVersion, manifestSha256);
    auto* object = result.getDynamicObject();
    object->setProperty ("loadAfterInstall", loadAfterInstall);
    object->setProperty ("requestId", freshRequestIdOr (requestId));
    return result;
}

juce::var makeFenzoContentRepairCommand (const juce::String& spaceId,
                                         std::uint32_t packVersion,
                                         const juce::String& manifestSha256,
                                         const juce::String& requestId)
{
    auto result = makePackCommand ("repair", spaceId, packVersion, manifestSha256);
    auto* object = result.getDynamicObject();
    object->setProperty ("requestId", freshRequestIdOr (requestId));
    // Repair always sends false, whatever the caller wants.
    object->setProperty ("loadAfterInstall", false);
    return result;
}

juce::MemoryBlock encodeFenzoContentCommand (const juce::var& command, const juce::String& token)
{
    auto* source = command.getDynamicObject();
    // A command var that holds no object encodes as an object holding only the token.
    juce::var copy (source != nullptr ? source->clone().get() : new juce::DynamicObject());
    auto* object = copy.getDynamicObject();

    // Removed first, so the token is always the last key even when the object already had one.
    object->removeProperty ("token");
    object->setProperty ("token", token);
    return encodeMessage (copy);
}

bool parseFenzoContentCommandMessage (const juce::MemoryBlock& message, FenzoContentCommand& out)
{
    juce::var root;

    // Unlike the snapshot reader, this requires no key, so even {} yields a command whose fields
    // are all empty, 0 or false; the command name is not checked either.
    if (! readMessageObject (message, root))
        return false;

    FenzoContentCommand command;
    command.command = root["command"].toString();
    command.token = root["token"].toString();
    command.spaceId = root["spaceId"].toString();
    command.packVersion = toUnsigned32 (root["packVersion"]);
    command.manifestSha256 = root["manifestSha256"].toString();
    command.requestId = root["requestId"].toString();
    command.loadAfterInstall = static_cast<bool> (root["loadAfterInstall"]);

    // out is assigned only on success.
    out = std::move (command);
    return true;
}
} // namespace rfenzo
