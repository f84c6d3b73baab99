// The content channel's messages: the status snapshot the plug-in reads and the command the
// service reads, both from the same bytes. Whatever either side accepts must survive its own
// encoder: re-encoding the parsed value and parsing it again gives the same value.

#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>

namespace
{
using namespace rfenzo;

// The one token this file uses. It signs every re-encoded snapshot and is the token the snapshot
// parser checks, so a fuzzed snapshot and its re-encoding are read against the same value.
const juce::String token ("fuzz-token");

// Compares every listed pack field with exact equality. Unlike status progress, no field has a
// tolerance, so any change in text, descriptors or numbers counts as a difference.
bool samePack (const FenzoRemoteSpacePack& a, const FenzoRemoteSpacePack& b)
{
    return a.spaceId == b.spaceId && a.packVersion == b.packVersion && a.title == b.title && a.shortTitle == b.shortTitle
        && a.descriptors == b.descriptors && a.minimumPluginVersion == b.minimumPluginVersion && a.engine == b.engine
        && a.controlModel == b.controlModel && a.archiveBytes == b.archiveBytes && a.archiveSha256 == b.archiveSha256
        && a.manifestSha256 == b.manifestSha256 && a.revoked == b.revoked && a.requiresNewerPlugin == b.requiresNewerPlugin;
}

// Compares the header fields and the pack count before any pack. Packs are then compared by index,
// so a catalog whose packs come back reordered counts as different.
bool sameCatalog (const FenzoRemoteCatalogSnapshot& a, const FenzoRemoteCatalogSnapshot& b)
{
    if (a.catalogVersion != b.catalogVersion || a.publishedAt != b.publishedAt || a.catalogSha256 != b.catalogSha256
        || a.packs.size() != b.packs.size())
        return false;

    for (int i = 0; i < a.packs.size(); ++i)
        if (! samePack (a.packs.getReference (i), b.packs.getReference (i)))
            return false;

    return true;
}

// Progress travels with 15 decimal places: a float may come back one rounding away.
bool sameStatus (const FenzoSpaceContentStatus& a, const FenzoSpaceContentStatus& b)
{
    // The tolerance is absolute. For example, a progress of 0.25 may read back as 0.2500001 and
    // still pass, but 0.2501 fails.
    return a.phase == b.phase && std::abs (a.progress - b.progress) <= 1.0e-6f && a.message == b.message
        && a.spaceId == b.spaceId && a.packVersion == b.packVersion && a.manifestSha256 == b.manifestSha256
        && a.requestId == b.requestId && a.loadAfterInstall == b.loadAfterInstall;
}

// Accepted snapshots must first meet the parser's bounds. Only then, and only for clean text, must
// they survive a re-encoding unchanged.
void checkSnapshot (const juce::MemoryBlock& message, bool wellFormed)
{
    FenzoContentClientSnapshot first;

    // A refusal is a valid outcome for any input. Only what the parser accepts is held to the
    // rules below.
    if (! parseFenzoContentSnapshotMessage (message, first, token))
        return;

    const auto& status = first.status;
    RFENZO_FUZZ_CHECK (first.available && status.downloadsConfigured, "an accepted snapshot is available");
    // The cast exposes the raw enum value, so a parser that stored an out-of-range phase fails
    // here rather than passing silently.
    RFENZO_FUZZ_CHECK ((int) status.phase >= 0 && (int) status.phase <= 7, juce::String ((int) status.phase));
    RFENZO_FUZZ_CHECK (status.progress >= 0.0f && status.progress <= 1.0f, juce::String (status.progress));

    if (first.catalog.has_value())
    {
        // Each accepted pack must carry a valid space id, a nonzero version and a canonical
        // manifest digest, whatever the input claimed.
        RFENZO_FUZZ_CHECK (first.catalog->packs.size() <= maxFenzoContentSnapshotPacks, "no more packs than the limit");

        for (const auto& pack : first.catalog->packs)
            RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isValidSpaceId (pack.spaceId) && pack.packVersion != 0
                                   && FenzoSpacePackValidator::isCanonicalSha256 (pack.manifestSha256),
                               "an accepted pack is well formed: " + pack.spaceId);
    }

    // The round-trip rule applies only to input bytes that are well-formed UTF-8 and strings free
    // of surrogates. Any other accepted snapshot has already been checked enough above.
    if (! wellFormed || fuzz::holdsSurrogates ({ status.message, status.spaceId, status.manifestSha256, status.requestId }))
        return;

    if (first.catalog.has_value())
    {
        // Descriptors are joined into one string so a single surrogate test covers the whole
        // array.
        if (fuzz::holdsSurrogates ({ first.catalog->publishedAt, first.catalog->catalogSha256 }))
            return;

        for (const auto& pack : first.catalog->packs)
            if (fuzz::holdsSurrogates ({ pack.title, pack.shortTitle, pack.descriptors.joinIntoString ({}), pack.minimumPluginVersion,
                                         pack.engine, pack.controlModel, pack.archiveSha256 }))
                return;
    }

    // Re-encodes what was parsed, not the original bytes, so a value the parser normalised must
    // also survive the encoder.
    const auto again = makeFenzoContentSnapshotMessage (status, first.catalog, token);
    FenzoContentClientSnapshot second;
    RFENZO_FUZZ_CHECK (parseFenzoContentSnapshotMessage (again, second, token),
                       "the re-encoded snapshot is refused: " + again.toString());
    RFENZO_FUZZ_CHECK (sameStatus (status, second.status), "the re-encoded status reads differently: " + again.toString());

    // The encoder always lists the packs, but names a catalog version only for a catalog: what was
    // read without a catalog stays without one.
    RFENZO_FUZZ_CHECK (second.catalog.has_value() == first.catalog.has_value()
                           && (! first.catalog.has_value() || sameCatalog (*first.catalog, *second.catalog)),
                       "the re-encoded catalog reads differently: " + again.toString());
}

// Checks commands the same way: a refusal ends the check, and an accepted command with clean text
// must come back field for field after re-encoding.
void checkCommand (const juce::MemoryBlock& message, bool wellFormed)
{
    FenzoContentCommand first;

    if (! parseFenzoContentCommandMessage (message, first))
        return;

    if (! wellFormed || fuzz::holdsSurrogates ({ first.command, first.token, first.spaceId, first.manifestSha256, first.requestId }))
        return;

    // The command object is built by hand from the parsed name, so whatever name the parser
    // accepted is re-encoded as it stands. Every field is set regardless of which command it is.
    auto command = makeFenzoContentCommand (first.command);
    auto* object = command.getDynamicObject();
    object->setProperty ("spaceId", first.spaceId);
    // The cast selects juce::var's 64-bit integer constructor for the version.
    object->setProperty ("packVersion", (juce::int64) first.packVersion);
    object->setProperty ("manifestSha256", first.manifestSha256);
    object->setProperty ("requestId", first.requestId);
    object->setProperty ("loadAfterInstall", first.loadAfterInstall);

    // The parsed token is handed back to the encoder, so the token itself goes through the round
    // trip and is compared below.
    const auto again = encodeFenzoContentCommand (command, first.token);
    FenzoContentCommand second;
    RFENZO_FUZZ_CHECK (parseFenzoContentCommandMessage (again, second), "the re-encoded command is refused: " + again.toString());
    RFENZO_FUZZ_CHECK (second.command == first.command && second.token == first.token && second.spaceId == first.spaceId
                           && second.packVersion == first.packVersion && second.manifestSha256 == first.manifestSha256
                           && second.requestId == first.requestId && second.loadAfterInstall == first.loadAfterInstall,
                       "the re-encoded command reads differently: " + again.toString());
}
} // namespace

// Feeds the same bytes to both parsers, since either side of the channel may receive any message.
// UTF-8 well-formedness is computed once from the raw bytes.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto message = fuzz::toBlock (data, size);
    const bool wellFormed = fuzz::isWellFormedUtf8 (data, size);
    checkSnapshot (message, wellFormed);
    checkCommand (message, wellFormed);
    // libFuzzer expects 0. Failures are reported through RFENZO_FUZZ_CHECK instead of the return
    // value.
    return 0;
}
