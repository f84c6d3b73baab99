// The signed remote catalog reader. Each input is signed with the test content key so the fuzzer
// reaches the catalog's own rules. An accepted catalog keeps every bound the service relies on,
// and is one the plug-in can read: sent on as a status snapshot message it arrives whole.

#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoSpacePackValidator.h"
#include "service/FenzoContentUrlPolicy.h"
#include "service/FenzoRemoteCatalog.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/fixtures/FixtureSigningKey.h"

namespace
{
using namespace rfenzo;

// Compares every field the snapshot check needs, with exact equality. The pack's downloadUrl is
// not among them.
bool samePackAsSent (const FenzoRemoteSpacePack& a, const FenzoRemoteSpacePack& b)
{
    return a.spaceId == b.spaceId && a.packVersion == b.packVersion && a.title == b.title && a.shortTitle == b.shortTitle
        && a.descriptors == b.descriptors && a.minimumPluginVersion == b.minimumPluginVersion && a.engine == b.engine
        && a.controlModel == b.controlModel && a.archiveBytes == b.archiveBytes && a.archiveSha256 == b.archiveSha256
        && a.manifestSha256 == b.manifestSha256 && a.revoked == b.revoked && a.requiresNewerPlugin == b.requiresNewerPlugin;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Both keys are built once per process rather than for each input.
    static const auto trustedKeys = makeCompiledTrustedContentKeys();
    static const auto signingKey = test::FixtureSigningKey::testContentKey();
    const FenzoSpacePackLimits limits;
    const auto catalogBytes = fuzz::toBlock (data, size);

    // The input is signed with the fixture key over its exact bytes, so inputs get past the
    // signature step and reach the catalog's own rules.
    const auto result = FenzoRemoteCatalog::parseSignedData (catalogBytes, signingKey.sign (data, size), trustedKeys,
                                                             "1.1.5", false, limits, false);
    // A result must hold a snapshot exactly when it reports success, never one without the other.
    RFENZO_FUZZ_CHECK (result.isOk() == result.snapshot.has_value(), "a snapshot exactly on success");

    if (! result.isOk())
    {
        RFENZO_FUZZ_CHECK (result.message.isNotEmpty(), "a refused catalog says why");
        return 0;
    }

    const auto& catalog = *result.snapshot;
    RFENZO_FUZZ_CHECK (catalog.catalogVersion > 0, "a catalog version is positive");
    // The digest must be of the bytes as received, not of any re-serialised form.
    RFENZO_FUZZ_CHECK (catalog.catalogSha256 == calculateSha256Hex (data, size), "the digest is of the exact bytes");
    RFENZO_FUZZ_CHECK (catalog.packs.size() <= FenzoRemoteCatalog::maxPacks, "no more packs than the limit");

    for (const auto& pack : catalog.packs)
    {
        RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isValidSpaceId (pack.spaceId), pack.spaceId);
        RFENZO_FUZZ_CHECK (pack.packVersion > 0, pack.spaceId);
        // Each pack's archive size must be positive and no larger than the limits used for
        // parsing.
        RFENZO_FUZZ_CHECK (pack.archiveBytes > 0 && pack.archiveBytes <= limits.maxArchiveBytes, pack.spaceId);
        RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isCanonicalSha256 (pack.manifestSha256), pack.spaceId);
        // Each accepted download URL must also pass the content URL policy on its own.
        RFENZO_FUZZ_CHECK (isPermittedContentUrl (pack.downloadUrl, false, false), pack.downloadUrl);
    }

    // What the service accepts, the plug-in must read back unchanged.
    if (! fuzz::isWellFormedUtf8 (data, size) || fuzz::holdsSurrogates ({ catalog.publishedAt }))
        return 0;

    // As in the header check, a pack string holding surrogates ends the run before the hand-off
    // test.
    for (const auto& pack : catalog.packs)
        if (fuzz::holdsSurrogates ({ pack.title, pack.shortTitle, pack.descriptors.joinIntoString ({}),
                                     pack.minimumPluginVersion, pack.engine, pack.controlModel }))
            return 0;

    // A default status; only the catalog is under test in this hand-off.
    FenzoSpaceContentStatus status;
    const auto message = makeFenzoContentSnapshotMessage (status, catalog, "fuzz-token");
    FenzoContentClientSnapshot received;
    // The service's accepted catalog goes through the plug-in's snapshot encoder and parser with a
    // matching token. A refusal here means the two sides disagree on what is readable.
    RFENZO_FUZZ_CHECK (parseFenzoContentSnapshotMessage (message, received, "fuzz-token"), "the plug-in refuses the catalog as sent");
    RFENZO_FUZZ_CHECK (received.catalog.has_value() && received.catalog->packs.size() == catalog.packs.size(), "packs lost on the way");
    RFENZO_FUZZ_CHECK (received.catalog->catalogVersion == catalog.catalogVersion
                           && received.catalog->publishedAt == catalog.publishedAt
                           && received.catalog->catalogSha256 == catalog.catalogSha256,
                       "the catalog header changed on the way");

    // Packs are compared by index, so the message must keep the catalog's pack order.
    for (int i = 0; i < catalog.packs.size(); ++i)
        RFENZO_FUZZ_CHECK (samePackAsSent (catalog.packs.getReference (i), received.catalog->packs.getReference (i)),
                           "a pack changed on the way: " + catalog.packs.getReference (i).spaceId);

    return 0;
}
