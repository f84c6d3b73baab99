/*
 * Tests parsing and loading of a signed remote catalog of packs. Fixtures build a JSON document,
 * edit it and sign it with a test key; the parser checks sizes, the signature against the trusted
 * keys, the JSON, the header and each pack entry, and returns a code, a message and, on success, a
 * snapshot. A parameterized table holds the refusals, each of which must reject the whole catalog
 * with its exact code and message. Further tests read every field of a valid catalog, accept the
 * edge of each rule, gate loopback download URLs behind a flag, and load a catalog and signature
 * from a pair of files.
 */
#include "service/FenzoRemoteCatalog.h"

#include "tests/support/fixtures/FixtureDirectory.h"
#include "tests/support/fixtures/RemoteCatalogFixtures.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <functional>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
using test::FixtureJson;
using test::SignedCatalogFixture;

// Default limits shared by every parse; the edges tested below (131072 bytes accepted, 131073
// refused, 4097 packs refused) are what these give.
const FenzoSpacePackLimits limits;

// Only the fixture key is trusted, so a catalog signed by any other key must fail.
std::vector<FenzoTrustedContentKey> trustedKeys()
{
    return { test::FixtureSigningKey::testContentKey().asTrustedKey() };
}

// "1.1.5" is the version packs are compared against: a pack asking for "1.2.0" reads as requiring
// a newer plugin. Loopback URLs are refused unless a test asks for them.
FenzoRemoteCatalogResult parse (const SignedCatalogFixture& fixture, bool allowLoopbackServer = false)
{
    return FenzoRemoteCatalog::parseSignedData (fixture.catalog, fixture.signature, trustedKeys(), "1.1.5",
                                                false, limits, allowLoopbackServer);
}

// Starts from catalog version 3 with hall v1 at packs.0 and room v2 at packs.1, applies the edit,
// then signs, so the signature stays valid and only the edited rule can fail.
SignedCatalogFixture edited (const std::function<void (FixtureJson&)>& edit)
{
    auto document = test::makeRemoteCatalogDocument (3, { test::makeRemotePackEntry ("fixture.hall", 1),
                                                          test::makeRemotePackEntry ("fixture.room", 2) });
    edit (document);
    return test::signCatalog (document);
}

// UTF-8 bytes without a terminator, used to sign raw JSON such as "[]".
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

//==============================================================================
struct RefusalCase
{
    const char* description;
    std::function<SignedCatalogFixture()> make;
    Code code;
    const char* message;
};

// Lets gtest print a case by its description instead of dumping its bytes.
void PrintTo (const RefusalCase& c, std::ostream* os)
{
    *os << c.description;
}

class RemoteCatalogRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Every row must refuse the catalog as a whole: no snapshot is returned even when a single entry
// is bad.
TEST_P (RemoteCatalogRefusalTest, RefusesTheWholeCatalog)
{
    const auto& c = GetParam();
    SCOPED_TRACE (c.description);
    const auto result = parse (c.make());

    EXPECT_EQ (result.code, c.code);
    EXPECT_EQ (result.message, juce::String (c.message));
    EXPECT_FALSE (result.snapshot.has_value());
}

// Several rows must produce identical text, so a change to one of these messages shows in all of
// them.
const char* const sizeMessage = "Remote catalog data is empty or oversized.";
const char* const headerMessage = "Remote catalog header is invalid.";
const char* const entryMessage = "Remote catalog contains an invalid pack entry.";

INSTANTIATE_TEST_SUITE_P (Table, RemoteCatalogRefusalTest, ::testing::Values (
    RefusalCase { "empty catalog", [] { return SignedCatalogFixture { {}, test::signCatalog (test::makeRemoteCatalogDocument()).signature }; },
                  Code::sizeLimit, sizeMessage },
    RefusalCase { "131073 bytes", [] { return test::signCatalogPaddedTo (test::makeRemoteCatalogDocument(), 131073); },
                  Code::sizeLimit, sizeMessage },
    RefusalCase { "63-byte signature", [] { auto f = test::signCatalog (test::makeRemoteCatalogDocument()); f.signature.setSize (63); return f; },
                  Code::sizeLimit, sizeMessage },
    RefusalCase { "65-byte signature", [] { auto f = test::signCatalog (test::makeRemoteCatalogDocument()); f.signature.append ("", 1); return f; },
                  Code::sizeLimit, sizeMessage },
    RefusalCase { "one signature bit flipped", [] { auto f = test::signCatalog (test::makeRemoteCatalogDocument()); f.signature[5] ^= 1; return f; },
                  Code::invalidSignature, "Signed JSON signature is invalid." },
    RefusalCase { "catalog byte changed after signing", [] {
                      // Signs first and changes a byte afterwards, so the JSON stays well formed
                      // and only the signature check can catch it.
                      auto f = test::signCatalog (test::makeRemoteCatalogDocument());
                      const auto at = f.catalog.toString().indexOf ("Fixture Hall");
                      // The 'F' of "Fixture Hall" becomes 'G'.
                      f.catalog[(size_t) at] = 'G';
                      return f; },
                  Code::invalidSignature, "Signed JSON signature is invalid." },
    RefusalCase { "signed by another key", [] { return test::signCatalog (test::makeRemoteCatalogDocument(), test::FixtureSigningKey::derived ("stranger")); },
                  Code::invalidSignature, "Signed JSON signature is invalid." },
    RefusalCase { "untrusted key id", [] { return edited ([] (FixtureJson& d) { d.set ("signingKeyId", "someone-else"); }); },
                  Code::untrustedKey, "Signed JSON key is not trusted." },
    RefusalCase { "duplicate JSON key", [] { return edited ([] (FixtureJson& d) { d.add ("catalogVersion", 4); }); },
                  Code::invalidJson, "Manifest contains a duplicate JSON key: catalogVersion" },
    RefusalCase { "array root", [] { return test::signCatalogBytes (bytesOf ("[]")); },
                  Code::invalidJson, "Signed JSON root must be an object." },
    RefusalCase { "other schema", [] { return edited ([] (FixtureJson& d) { d.set ("schema", "com.quillory.rfenzo.remote-catalog.v2"); }); },
                  Code::invalidDocument, "Remote catalog schema is unsupported." },
    RefusalCase { "schema version 2", [] { return edited ([] (FixtureJson& d) { d.set ("schemaVersion", 2); }); },
                  Code::invalidDocument, "Remote catalog schema is unsupported." },
    RefusalCase { "schema version as text", [] { return edited ([] (FixtureJson& d) { d.set ("schemaVersion", "1"); }); },
                  Code::invalidDocument, "Remote catalog schema is unsupported." },
    RefusalCase { "catalog version 0", [] { return edited ([] (FixtureJson& d) { d.set ("catalogVersion", 0); }); },
                  Code::invalidDocument, headerMessage },
    RefusalCase { "catalog version 2^32", [] { return edited ([] (FixtureJson& d) { d.set ("catalogVersion", 4294967296LL); }); },
                  Code::invalidDocument, headerMessage },
    RefusalCase { "catalog version 3.0", [] { return edited ([] (FixtureJson& d) { d.set ("catalogVersion", FixtureJson::raw ("3.0")); }); },
                  Code::invalidDocument, headerMessage },
    RefusalCase { "publishedAt of 65 characters", [] { return edited ([] (FixtureJson& d) { d.set ("publishedAt", juce::String::repeatedString ("x", 65)); }); },
                  Code::invalidDocument, headerMessage },
    RefusalCase { "publishedAt missing", [] { return edited ([] (FixtureJson& d) { d.remove ("publishedAt"); }); },
                  Code::invalidDocument, headerMessage },
    RefusalCase { "packs missing", [] { return edited ([] (FixtureJson& d) { d.remove ("packs"); }); },
                  Code::sizeLimit, "Remote catalog pack list is invalid or oversized." },
    RefusalCase { "packs is an object", [] { return edited ([] (FixtureJson& d) { d.set ("packs", FixtureJson::object()); }); },
                  Code::sizeLimit, "Remote catalog pack list is invalid or oversized." },
    RefusalCase { "4097 packs", [] { return edited ([] (FixtureJson& d) {
                      // One entry past the 4096 a list may hold; the entries are bare numbers, yet
                      // the count is refused first, as sizeLimit rather than as an invalid entry.
                      auto packs = FixtureJson::array();
                      for (int i = 0; i < 4097; ++i)
                          packs.append (0);
                      d.set ("packs", packs); }); },
                  Code::sizeLimit, "Remote catalog pack list is invalid or oversized." },
    RefusalCase { "entry that is no object", [] { return edited ([] (FixtureJson& d) { d.at ("packs").append ("fixture.cave"); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "invalid space id", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.1.spaceId", "Fixture.Room"); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "pack version 1.0", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.packVersion", FixtureJson::raw ("1.0")); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "pack version 0", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.packVersion", 0); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "title of 129 characters", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.title", juce::String::repeatedString ("t", 129)); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "empty engine", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.engine", ""); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "archive bytes 0", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.archiveBytes", 0); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "archive bytes above 512 MiB", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.archiveBytes", 536870913LL); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "archive bytes as text", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.archiveBytes", "4096"); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "upper-case archive digest", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.archiveSha256", juce::String::repeatedString ("A", 64)); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "manifest digest of 63 characters", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.manifestSha256", juce::String::repeatedString ("b", 63)); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "download URL missing", [] { return edited ([] (FixtureJson& d) { d.at ("packs.0").remove ("downloadUrl"); }); },
                  Code::invalidDocument, entryMessage },
    RefusalCase { "status draft", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.1.status", "draft"); }); },
                  Code::invalidDocument, "Remote catalog pack status is invalid." },
    RefusalCase { "plain http download URL", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.1.downloadUrl", "http://content.example/fixture.room-v2.rfenzopack"); }); },
                  Code::unsafePath, "Remote catalog download URL is not permitted." },
    RefusalCase { "empty descriptor", [] { return edited ([] (FixtureJson& d) { d.at ("packs.0.descriptors").append (""); }); },
                  Code::invalidDocument, "Remote catalog descriptors are invalid." },
    RefusalCase { "descriptor that is a number", [] { return edited ([] (FixtureJson& d) { d.at ("packs.0.descriptors").append (7); }); },
                  Code::invalidDocument, "Remote catalog descriptors are invalid." },
    RefusalCase { "same identity twice, all else different", [] { return edited ([] (FixtureJson& d) {
                      // Same space id and pack version as the first entry with every other field
                      // different: the conflict is found from the identity alone.
                      auto twin = test::makeRemotePackEntry ("fixture.hall", 1);
                      twin.set ("title", "Another Hall").set ("archiveBytes", 77).set ("status", "revoked");
                      d.at ("packs").append (twin); }); },
                  Code::identityConflict, "Remote catalog contains a duplicate immutable version." }),
    [] (const ::testing::TestParamInfo<RefusalCase>& info)
    {
        // Parameterized test names may hold only letters and digits, so "131073 bytes" becomes
        // "131073bytes".
        return juce::String (info.param.description).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString();
    });

//==============================================================================
TEST (RemoteCatalog, ReadsEveryFieldOfAValidCatalogInDocumentOrder)
{
    // Room is revoked, asks for 1.2.0 (above 1.1.5), and gives descriptors as a string rather than
    // an array.
    auto room = test::makeRemotePackEntry ("fixture.room", 2);
    room.set ("status", "revoked").set ("minimumPluginVersion", "1.2.0").set ("descriptors", "Bright");
    const auto fixture = test::signCatalog (test::makeRemoteCatalogDocument (7, { test::makeRemotePackEntry ("fixture.hall", 1), room }));

    const auto result = parse (fixture);
    ASSERT_TRUE (result.isOk()) << result.message;
    EXPECT_TRUE (result.message.isEmpty());

    const auto& snapshot = *result.snapshot;
    EXPECT_EQ (snapshot.catalogVersion, 7u);
    EXPECT_EQ (snapshot.signingKeyId, "rfenzo-beta-content-v1");
    EXPECT_EQ (snapshot.publishedAt, "2026-01-08T00:00:00Z");
    // The digest is of the exact signed bytes, so the snapshot identifies which bytes were
    // verified.
    EXPECT_EQ (snapshot.catalogSha256, juce::SHA256 (fixture.catalog).toHexString());
    ASSERT_EQ (snapshot.packs.size(), 2);

    // Packs come back in document order: index 0 is hall.
    const auto& hall = snapshot.packs.getReference (0);
    EXPECT_EQ (hall.spaceId, "fixture.hall");
    EXPECT_EQ (hall.packVersion, 1u);
    EXPECT_EQ (hall.title, "Fixture Hall");
    EXPECT_EQ (hall.shortTitle, "Hall");
    EXPECT_EQ (hall.engine, "convolution.mono-to-stereo.v1");
    EXPECT_EQ (hall.controlModel, "convolution.v1");
    EXPECT_EQ (hall.archiveBytes, 4096);
    EXPECT_EQ (hall.archiveSha256, juce::String::repeatedString ("a", 63) + "1");
    EXPECT_EQ (hall.manifestSha256, juce::String::repeatedString ("b", 64));
    EXPECT_EQ (hall.downloadUrl, "https://content.invalid/fixture.hall-v1.rfenzopack");
    EXPECT_EQ (hall.descriptors, juce::StringArray ({ "Warm", "Large" }));
    EXPECT_FALSE (hall.revoked);
    EXPECT_FALSE (hall.requiresNewerPlugin);

    const auto& revoked = snapshot.packs.getReference (1);
    EXPECT_EQ (revoked.spaceId, "fixture.room");
    EXPECT_TRUE (revoked.revoked);
    EXPECT_TRUE (revoked.requiresNewerPlugin);
    EXPECT_TRUE (revoked.descriptors.isEmpty()) << "a descriptors value that is not an array gives none";
}

TEST (RemoteCatalog, AcceptsTheEdgesOfItsRules)
{
    struct AcceptedCase
    {
        const char* description;
        std::function<SignedCatalogFixture()> make;
    };

    // Each case sits just inside a refusal row: 131072 against 131073 bytes, 4294967295 against
    // 2^32, 536870912 against 536870913 archive bytes. A schema version written 1.0 is accepted
    // though a catalog version written 3.0 is not, and one space id in two versions is fine while
    // the same id and version twice conflict.
    const AcceptedCase cases[] = {
        { "exactly 131072 bytes", [] { return test::signCatalogPaddedTo (test::makeRemoteCatalogDocument(), 131072); } },
        { "no packs at all", [] { return test::signCatalog (test::makeRemoteCatalogDocument (1, {})); } },
        { "schema version written 1.0", [] { return edited ([] (FixtureJson& d) { d.set ("schemaVersion", FixtureJson::raw ("1.0")); }); } },
        { "highest catalog and pack versions", [] { return edited ([] (FixtureJson& d) {
              // 4294967295 is the largest unsigned 32-bit value.
              d.set ("catalogVersion", 4294967295LL).setAt ("packs.0.packVersion", 4294967295LL); }); } },
        { "archive of exactly 512 MiB", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.archiveBytes", 536870912LL); }); } },
        { "download URL scheme in capitals", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.downloadUrl", "HTTPS://CONTENT.EXAMPLE/A"); }); } },
        { "empty descriptors array", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.0.descriptors", FixtureJson::array()); }); } },
        { "unknown keys", [] { return edited ([] (FixtureJson& d) { d.set ("mirror", "elsewhere"); d.at ("packs.0").set ("size", "large"); }); } },
        { "same space id in two versions", [] { return edited ([] (FixtureJson& d) { d.setAt ("packs.1.spaceId", "fixture.hall"); }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto result = parse (c.make());
        EXPECT_TRUE (result.isOk()) << result.message;
    }
}

TEST (RemoteCatalog, LoopbackDownloadUrlsNeedTheLoopbackFlag)
{
    const auto fixture = edited ([] (FixtureJson& d) {
        d.setAt ("packs.0.downloadUrl", "http://127.0.0.1:48731/fixture.hall-v1.rfenzopack"); });

    EXPECT_EQ (parse (fixture, false).code, Code::unsafePath);
    // The same catalog is refused as unsafePath without the flag and accepted with it.
    EXPECT_TRUE (parse (fixture, true).isOk());
}

//==============================================================================
class RemoteCatalogFilesTest : public ::testing::Test
{
protected:
    FenzoRemoteCatalogResult load()
    {
        return FenzoRemoteCatalog::loadSignedFiles (catalogFile, signatureFile, trustedKeys(), "1.1.5", false, limits, false);
    }

    test::FixtureDirectory directory { "rfenzo-remote-catalog" };
    juce::File catalogFile = directory.getChildFile ("remote-v1.json");
    juce::File signatureFile = directory.getChildFile ("remote-v1.sig");
    // A fresh valid signed pair for each test; tests write it or change it before loading.
    SignedCatalogFixture valid = test::signCatalog (test::makeRemoteCatalogDocument());
};

TEST_F (RemoteCatalogFilesTest, ReadsAValidPairAndTheBytesItVerified)
{
    // Writes the pair under the names catalogFile and signatureFile point at, so load finds it.
    test::writeCachePair (directory.getDirectory(), valid);
    // Receives the bytes the signature was checked over, letting the caller keep exactly what was
    // verified.
    FenzoSignedCatalogBytes bytes;
    const auto result = FenzoRemoteCatalog::loadSignedFiles (catalogFile, signatureFile, trustedKeys(), "1.1.5",
                                                             false, limits, false, &bytes);

    ASSERT_TRUE (result.isOk()) << result.message;
    EXPECT_EQ (bytes.catalog, valid.catalog);
    EXPECT_EQ (bytes.signature, valid.signature);
}

TEST_F (RemoteCatalogFilesTest, RefusesWhatIsNotAPairOfRegularFiles)
{
    // Each breaker leaves the pair incomplete or not regular: a missing signature, a link as
    // catalog, a FIFO as signature, a directory as catalog.
    const std::function<void()> breakers[] = {
        [&] { signatureFile.deleteFile(); },
        [&] { catalogFile.deleteFile(); test::makeFixtureSymbolicLink (directory.getChildFile ("catalog.json").getFullPathName(), catalogFile); },
        [&] { signatureFile.deleteFile(); test::makeFixtureFifo (signatureFile); },
        [&] { catalogFile.deleteFile(); catalogFile.createDirectory(); },
    };

    for (size_t i = 0; i < std::size (breakers); ++i)
    {
        SCOPED_TRACE (i);
        // Rebuilt from nothing for each breaker so one breaker's leftovers cannot affect the next.
        directory.getDirectory().deleteRecursively();
        directory.getDirectory().createDirectory();
        test::writeCachePair (directory.getDirectory(), valid);
        test::writeCatalogSite (directory.getDirectory(), valid);
        breakers[i]();

        const auto result = load();
        // Every breaker reads as missing rather than as a parse or signature failure.
        EXPECT_EQ (result.code, Code::missing);
        EXPECT_EQ (result.message, "Remote catalog or signature is missing.");
    }
}

TEST_F (RemoteCatalogFilesTest, AnOversizedFileIsReportedAsOversizedWithoutReadingItWhole)
{
    // Padded to exactly 131072 bytes, then 524288 spaces appended, for 655360 bytes in all.
    auto big = test::signCatalogPaddedTo (test::makeRemoteCatalogDocument(), 131072);
    big.catalog.append (juce::String::repeatedString (" ", 4 * 131072).toRawUTF8(), 4 * 131072);
    test::writeCachePair (directory.getDirectory(), big);

    EXPECT_EQ (load().code, Code::sizeLimit);

    juce::MemoryBlock read;
    // With a bound of 131072 it reads at most one byte past the bound, 131073, enough to tell the
    // file is oversized without reading all 655360.
    ASSERT_TRUE (FenzoRemoteCatalog::readBoundedRegularFile (catalogFile, 131072, read));
    EXPECT_EQ (read.getSize(), 131073u);
}
} // namespace
} // namespace rfenzo
