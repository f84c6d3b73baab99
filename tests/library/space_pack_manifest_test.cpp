/*
 * Tests the Space Pack manifest parser and the response-set receipt calculation. The main table
 * starts each case from a valid manifest made by the fixture pack builder, applies one JSON edit,
 * parses the result and compares the exact error message, where an empty message means success.
 * Cases are grouped by the message their check reports, and one case shows that when several
 * fields are bad the earliest check's message is the one returned. Separate tests check that
 * parsing fills every manifest field but leaves manifestSha256 and installedDirectory alone, that
 * raw-byte and JSON-shape failures have their own messages, and that the receipt depends on route
 * order and is empty for inconsistent input.
 */
#include "library/FenzoSpacePackManifestParser.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/support/fixtures/PackSpec.h"

#include <gtest/gtest.h>

#include <functional>

namespace rfenzo
{
namespace
{
using test::FixtureJson;

// Expected parser messages, compared with EXPECT_EQ, so each must match the parser's text
// character for character; a change of wording on either side fails every case in that group.
const juce::String schemaOrVersion = "Manifest schema or pack version is invalid.";
const juce::String schemaVersionUnsupported = "Space Pack schema version is unsupported.";
const juce::String identity = "Space identity or presentation fields are invalid.";
const juce::String topologyMissing = "Space topology is missing.";
const juce::String topologyInconsistent = "Space topology and engine are unsupported or inconsistent.";
const juce::String audioInvalid = "Captured audio metadata is invalid.";
const juce::String routeCount = "Captured route count does not match the topology.";
const juce::String routeEntry = "A captured route entry is invalid.";
const juce::String routeLabel = "A captured route label is unsupported.";
const juce::String routeOrder = "Captured routes are not in the required topology order.";
const juce::String receiptMismatch = "The response-set receipt does not match the ordered route receipts.";
const juce::String controlsInvalid = "Captured control model or defaults are invalid.";
const juce::String artworkInvalid = "Artwork metadata is invalid.";
const juce::String releaseInvalid = "Release provenance fields are invalid.";

// Returns exactly `characters` copies of "x", so limits can be probed at N and N+1, for example a
// title of 128 passes and 129 fails.
juce::String text (int characters)
{
    return juce::String::repeatedString ("x", characters);
}

// Builds a JSON array of `entries` strings, each `characters` long, for the descriptor count and
// length cases: six of 64 pass, seven fail, and one of 65 fails.
FixtureJson textArray (int entries, int characters = 4)
{
    auto array = FixtureJson::array();

    for (int i = 0; i < entries; ++i)
        array.append (text (characters));

    return array;
}

// Recomputes the receipt from the routes as they now stand, so a case fails only on what it changed.
void rewriteReceipt (FixtureJson& manifest, FenzoSpacePackTopology topology)
{
    // Digests are read in the routes' current array order, one for monoToStereo and four
    // otherwise, so after a case reorders routes the receipt still matches them and only the order
    // check can fail.
    juce::StringArray digests;
    const int count = topology == FenzoSpacePackTopology::monoToStereo ? 1 : 4;

    for (int i = 0; i < count; ++i)
        digests.add (manifest.at ("audio.routes." + juce::String (i) + ".sha256").getText());

    manifest.setAt ("audio.responseSetSha256", test::computeFixtureResponseSet (topology, digests));
}

// Builds a whole fixture pack with `edit` applied to its manifest and returns only the manifest
// bytes; the default empty edit yields the unmodified valid manifest for that topology.
juce::MemoryBlock validManifestBytes (FenzoSpacePackTopology topology,
                                      const std::function<void (FixtureJson&)>& edit = {})
{
    test::PackSpec spec;
    spec.topology = topology;
    spec.editManifest = edit;
    return test::buildPack (spec).manifestBytes;
}

// Parses with default limits into the caller's manifest, or into a throwaway one when none is
// given. It also checks on every call that parseManifest returns true exactly when it leaves the
// message empty, then returns the message for comparison.
juce::String parse (const juce::MemoryBlock& bytes, FenzoSpacePackManifest* parsed = nullptr)
{
    FenzoSpacePackManifest scratch;
    juce::String message;
    const bool ok = parseManifest (bytes, parsed != nullptr ? *parsed : scratch, FenzoSpacePackLimits(), message);
    EXPECT_EQ (ok, message.isEmpty()) << message;
    return message;
}

//==============================================================================
struct ManifestCase
{
    // Used as the gtest parameter name, so each name must be unique and use only letters, digits
    // or underscores.
    std::string name;
    std::function<void (FixtureJson&)> edit;
    juce::String message;   // empty: the manifest parses
    // Cases that leave this at monoToStereo run against a one-route manifest; trueStereo cases get
    // four routes.
    FenzoSpacePackTopology topology = FenzoSpacePackTopology::monoToStereo;
};

constexpr auto trueStereo = FenzoSpacePackTopology::trueStereo;

// Captures the raw path pointer, so the path must outlive the returned lambda; every caller passes
// a string literal.
auto setTo (const char* path, FixtureJson value)
{
    return [path, value] (FixtureJson& manifest) { manifest.setAt (path, value); };
}

auto removing (const char* path)
{
    // The removal is done through removeAt on the dotted path, the same addressing setTo uses.
    return [path] (FixtureJson& manifest) { manifest.removeAt (path); };
}

// The first block holds boundary values that must still parse; each later block edits one field
// and expects its group's message. FixtureJson::raw writes number text verbatim, which separates
// spellings from values: "1.0" is rejected where an integer is required even though it equals 1,
// while "1.92e5" is accepted as a sample rate of 192000.
std::vector<ManifestCase> manifestCases()
{
    // Both are 64 characters long, so only case and content differ from a real digest: upperDigest
    // fails because canonical digests are lowercase, and otherDigest is lowercase hex that matches
    // no route.
    const auto upperDigest = juce::String::repeatedString ("AB", 32);
    const auto otherDigest = juce::String::repeatedString ("cd", 32);

    return {
        { "ValidMonoToStereo", {}, {} },
        { "ValidTrueStereo", {}, {}, trueStereo },
        { "PackVersionMaximum", setTo ("packVersion", 4294967295ll), {} },
        { "ExtraKeysIgnored", [] (FixtureJson& m) { m.set ("notes", "x"); m.at ("space").set ("notes", FixtureJson::array());
                                                    // Unknown keys are added at the root, inside space
                                                    // and inside a route entry; the empty expected
                                                    // message shows none of them changes the outcome.
                                                    m.at ("audio.routes.0").set ("gain", 1); }, {} },
        { "TitleAtLimit", setTo ("space.title", text (128)), {} },
        { "SixLongDescriptors", setTo ("space.descriptors", textArray (6, 64)), {} },
        { "LooseMinimumVersion", setTo ("space.minimumPluginVersion", "01.002.3"), {} },
        { "NominalTailJustAboveFloor", setTo ("audio.nominalTailSeconds", FixtureJson::raw ("0.0011")), {} },
        { "NominalTailAtLimit", setTo ("audio.nominalTailSeconds", 60), {} },
        { "LowestSampleRate", setTo ("audio.sampleRate", 44100), {} },
        { "HighestSampleRate", setTo ("audio.sampleRate", FixtureJson::raw ("1.92e5")), {} },
        { "WidthAtLimit", setTo ("audio.authoredWidth", 2), {} },
        { "ArtworkAtPixelLimit", [] (FixtureJson& m) { m.setAt ("artwork.pixelWidth", 4096); m.setAt ("artwork.pixelHeight", 4096); }, {} },

        { "PackVersionZero", setTo ("packVersion", 0), schemaOrVersion },
        { "PackVersionNegative", setTo ("packVersion", -1), schemaOrVersion },
        { "PackVersionTooLarge", setTo ("packVersion", 4294967296ll), schemaOrVersion },
        { "PackVersionAsText", setTo ("packVersion", "1"), schemaOrVersion },
        { "PackVersionAsDecimal", setTo ("packVersion", FixtureJson::raw ("1.0")), schemaOrVersion },
        { "SchemaMissing", removing ("schema"), schemaOrVersion },
        { "SchemaOther", setTo ("schema", "com.quillory.rfenzo.space-pack.v2"), schemaOrVersion },
        { "FirstFailingStepWins", [] (FixtureJson& m) { m.setAt ("packVersion", 0); m.setAt ("schemaVersion", 2); }, schemaOrVersion },

        { "SchemaVersionTwo", setTo ("schemaVersion", 2), schemaVersionUnsupported },
        { "SchemaVersionAsDecimal", setTo ("schemaVersion", FixtureJson::raw ("1.0")), schemaVersionUnsupported },
        { "SchemaVersionAsText", setTo ("schemaVersion", "1"), schemaVersionUnsupported },
        { "SchemaVersionMissing", removing ("schemaVersion"), schemaVersionUnsupported },

        { "SpaceMissing", removing ("space"), identity },
        { "SpaceIdInvalid", setTo ("space.spaceId", "Fixture.Hall"), identity },
        { "SpaceIdMissing", removing ("space.spaceId"), identity },
        { "AssetVersionZero", setTo ("space.assetVersion", 0), identity },
        { "ProfileVersionDecimal", setTo ("space.profileVersion", FixtureJson::raw ("1.5")), identity },
        { "MinimumVersionTwoParts", setTo ("space.minimumPluginVersion", "1.2"), identity },
        { "MinimumVersionLetters", setTo ("space.minimumPluginVersion", "1.2.x"), identity },
        { "MinimumVersionTooLong", setTo ("space.minimumPluginVersion", "1.1." + juce::String::repeatedString ("1", 29)), identity },
        { "EngineTooLong", setTo ("space.engine", text (65)), identity },
        { "TitleTooLong", setTo ("space.title", text (129)), identity },
        { "ShortTitleEmpty", setTo ("space.shortTitle", ""), identity },
        { "DescriptorsEmpty", setTo ("space.descriptors", FixtureJson::array()), identity },
        { "SevenDescriptors", setTo ("space.descriptors", textArray (7)), identity },
        { "DescriptorTooLong", setTo ("space.descriptors", textArray (1, 65)), identity },
        { "DescriptorNotText", setTo ("space.descriptors", FixtureJson::array().append (1)), identity },
        { "CharacterNotArray", setTo ("space.character", "warm"), identity },
        { "FormTooLong", setTo ("space.form", text (33)), identity },
        { "ArtworkDescriptionTooLong", setTo ("space.artworkDescription", text (513)), identity },

        { "TopologyMissing", removing ("space.topology"), topologyMissing },
        { "TopologyTooLong", setTo ("space.topology", text (33)), topologyMissing },
        { "TopologyNumber", setTo ("space.topology", 1), topologyMissing },
        { "TopologyAgainstEngine", setTo ("space.topology", "true_stereo"), topologyInconsistent },
        { "TopologyUnknown", setTo ("space.topology", "stereo"), topologyInconsistent },

        { "AudioMissing", removing ("audio"), audioInvalid },
        { "SampleRateTooLow", setTo ("audio.sampleRate", 44099.5), audioInvalid },
        { "SampleRateTooHigh", setTo ("audio.sampleRate", 192001), audioInvalid },
        { "SampleRateAsText", setTo ("audio.sampleRate", "48000"), audioInvalid },
        { "FramesZero", setTo ("audio.framesPerRoute", 0), audioInvalid },
        { "FramesAsDecimal", setTo ("audio.framesPerRoute", FixtureJson::raw ("2400.0")), audioInvalid },
        { "NominalTailAtDecimalFloor", setTo ("audio.nominalTailSeconds", FixtureJson::raw ("0.001")), audioInvalid },
        { "NominalTailOverLimit", setTo ("audio.nominalTailSeconds", 60.5), audioInvalid },
        { "OnsetOverLimit", setTo ("audio.authoredOnsetMilliseconds", 60000.5), audioInvalid },
        { "OnsetNegative", setTo ("audio.authoredOnsetMilliseconds", -0.5), audioInvalid },
        { "MidDecayZero", setTo ("audio.authoredMidDecaySeconds", 0), audioInvalid },
        { "WetGainOverLimit", setTo ("audio.wetGainDb", 24.5), audioInvalid },
        { "WetGainInfinite", setTo ("audio.wetGainDb", FixtureJson::raw ("1e999")), audioInvalid },
        { "WidthOverLimit", setTo ("audio.authoredWidth", 2.01), audioInvalid },
        { "ReceiptUpperCase", setTo ("audio.responseSetSha256", upperDigest), audioInvalid },

        { "RoutesMissing", removing ("audio.routes"), routeCount },
        { "TwoRoutesForMono", [] (FixtureJson& m) { auto route = m.at ("audio.routes.0"); m.at ("audio.routes").append (route); }, routeCount },
        { "ThreeRoutesForTrueStereo", removing ("audio.routes.3"), routeCount, trueStereo },
        { "RouteNotObject", setTo ("audio.routes.0", "M2S"), routeEntry },
        { "RoutePathClimbsOut", setTo ("audio.routes.0.path", "../m2s.wav"), routeEntry },
        { "RoutePathTooLong", setTo ("audio.routes.0.path", text (257)), routeEntry },
        { "RouteDigestUpperCase", setTo ("audio.routes.0.sha256", upperDigest), routeEntry },
        { "RouteLabelTooLong", setTo ("audio.routes.0.route", "M2SS"), routeEntry },
        { "RouteLabelUnknown", setTo ("audio.routes.0.route", "XX"), routeLabel },
        { "RouteLabelLowerCase", setTo ("audio.routes.0.route", "m2s"), routeLabel },
        { "MonoRouteLabelledLeft", [] (FixtureJson& m) { m.setAt ("audio.routes.0.route", "LL"); }, routeOrder },
        { "TrueStereoCrossedWithMatchingReceipt", [] (FixtureJson& m)
          {
              // Swapping entries 1 and 2 exchanges the LR and RL routes while keeping four
              // well-formed entries.
              auto second = m.at ("audio.routes.1");
              m.setAt ("audio.routes.1", m.at ("audio.routes.2"));
              m.setAt ("audio.routes.2", second);
              // Recomputing the receipt after the swap keeps it consistent with the new order, so
              // the routeOrder message comes from the route labels and not from a receipt
              // mismatch.
              rewriteReceipt (m, trueStereo);
          }, routeOrder, trueStereo },
        { "TrueStereoWithMonoRoute", setTo ("audio.routes.0.route", "M2S"), routeOrder, trueStereo },

        { "ReceiptOfOtherRoutes", setTo ("audio.responseSetSha256", otherDigest), receiptMismatch },
        { "TrueStereoRouteDigestChanged", setTo ("audio.routes.3.sha256", otherDigest), receiptMismatch, trueStereo },

        { "ControlsMissing", removing ("controls"), controlsInvalid },
        { "IrEditsDisabled", setTo ("controls.irEditsEnabled", false), controlsInvalid },
        { "IrEditsAsNumber", setTo ("controls.irEditsEnabled", 1), controlsInvalid },
        { "IrEditsMissing", removing ("controls.irEditsEnabled"), controlsInvalid },
        { "ControlModelOther", setTo ("controls.model", "captured-ir-edit.v2"), controlsInvalid },
        { "DefaultOverOne", setTo ("controls.defaults.mix", 1.01), controlsInvalid },
        { "DefaultNegative", setTo ("controls.defaults.onset", -0.01), controlsInvalid },
        { "DefaultMissing", removing ("controls.defaults.highCut"), controlsInvalid },

        { "ArtworkMissing", removing ("artwork"), artworkInvalid },
        { "ArtworkTooWide", setTo ("artwork.pixelWidth", 4097), artworkInvalid },
        { "ArtworkZeroHeight", setTo ("artwork.pixelHeight", 0), artworkInvalid },
        { "ArtworkWidthDecimal", setTo ("artwork.pixelWidth", FixtureJson::raw ("24.0")), artworkInvalid },
        { "ArtworkPathAbsolute", setTo ("artwork.path", "/artwork.png"), artworkInvalid },
        { "ArtworkDigestShort", setTo ("artwork.sha256", otherDigest.dropLastCharacters (1)), artworkInvalid },

        { "ReleaseMissing", removing ("release"), releaseInvalid },
        { "PublisherOther", setTo ("release.publisher", "Someone"), releaseInvalid },
        { "RightsReceiptTooLong", setTo ("release.rightsReceiptId", text (129)), releaseInvalid },
        { "PublishedAtTooLong", setTo ("release.publishedAt", text (65)), releaseInvalid },
        { "SigningKeyIdMissing", removing ("release.signingKeyId"), releaseInvalid },
        { "SigningKeyIdTooLong", setTo ("release.signingKeyId", text (129)), releaseInvalid },
    };
}

// Empty fixture; each instance only supplies one ManifestCase through GetParam.
class ManifestParseTest : public ::testing::TestWithParam<ManifestCase> {};

// Builds the case's manifest for its topology, parses it and requires the exact expected message,
// empty for the valid cases.
TEST_P (ManifestParseTest, ReportsTheFirstFailingGroup)
{
    const auto& c = GetParam();
    EXPECT_EQ (parse (validManifestBytes (c.topology, c.edit)), c.message);
}

// The name generator returns each case's name, so failures are reported as, for example,
// Manifests/ManifestParseTest.TitleTooLong.
INSTANTIATE_TEST_SUITE_P (Manifests, ManifestParseTest, ::testing::ValuesIn (manifestCases()),
                          [] (const auto& info) { return info.param.name; });

//==============================================================================
TEST (ManifestParse, FillsEveryFieldAndLeavesValidationFieldsAlone)
{
    // Uses two distinct version numbers, 7 and 3, so a swap between packVersion and assetVersion
    // during parsing would show up.
    test::PackSpec spec;
    spec.topology = FenzoSpacePackTopology::trueStereo;
    spec.packVersion = 7;
    spec.assetVersion = 3;
    const auto pack = test::buildPack (spec);

    FenzoSpacePackManifest manifest;
    // Presets two fields that parseManifest must not write; the checks at the end confirm they
    // keep these values after a successful parse.
    manifest.manifestSha256 = "kept";
    manifest.installedDirectory = juce::File ("/kept");
    // ASSERT stops the test at once if parsing fails, because the field checks below would be
    // meaningless on a partial manifest.
    ASSERT_EQ (parse (pack.manifestBytes, &manifest), juce::String());

    EXPECT_EQ (manifest.schemaVersion, 1u);
    EXPECT_EQ (manifest.packVersion, 7u);
    EXPECT_EQ (manifest.assetVersion, 3u);
    EXPECT_EQ (manifest.spaceId, spec.spaceId);
    EXPECT_EQ (manifest.topology, FenzoSpacePackTopology::trueStereo);
    EXPECT_EQ (manifest.engine, "convolution.true-stereo.v1");
    EXPECT_EQ (manifest.descriptors, juce::StringArray ("wide", "stone"));
    EXPECT_EQ (manifest.sampleRate, 48000.0);
    EXPECT_EQ (manifest.framesPerRoute, spec.framesPerRoute);
    // Float fields are checked with EXPECT_FLOAT_EQ because values such as 0.05 are not exactly
    // representable.
    EXPECT_FLOAT_EQ (manifest.nominalTailSeconds, 0.05f);
    EXPECT_FLOAT_EQ (manifest.wetGainDb, -6.0f);
    EXPECT_TRUE (manifest.irEditsEnabled);
    EXPECT_EQ (manifest.controlModel, "captured-ir-edit.v1");
    EXPECT_FLOAT_EQ (manifest.mix, 0.35f);
    EXPECT_EQ (manifest.artworkPath, "artwork.png");
    EXPECT_EQ (manifest.artworkPixelWidth, spec.artworkPixels);
    EXPECT_EQ (manifest.publisher, "Quillory");
    EXPECT_EQ (manifest.signingKeyId, "rfenzo-beta-content-v1");

    // A true-stereo pack yields four routes, which must appear in LL, LR, RL, RR order.
    ASSERT_EQ (manifest.routes.size(), 4u);
    const FenzoSpacePackRouteKind order[] = { FenzoSpacePackRouteKind::LL, FenzoSpacePackRouteKind::LR,
                                              FenzoSpacePackRouteKind::RL, FenzoSpacePackRouteKind::RR };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (manifest.routes[(size_t) i].route, order[i]);
        EXPECT_EQ (manifest.routes[(size_t) i].path, spec.getRoutePath (i));
        // Each parsed digest must equal the hash of the route file the builder placed in the pack,
        // tying manifest entries to actual file bytes.
        EXPECT_EQ (manifest.routes[(size_t) i].sha256, test::fixtureSha256 (pack.files.at (spec.getRoutePath (i))));
    }

    EXPECT_EQ (manifest.manifestSha256, "kept");
    EXPECT_EQ (manifest.installedDirectory, juce::File ("/kept"));
}

TEST (ManifestParse, RefusesBytesBeforeTheyReachTheParser)
{
    const auto valid = validManifestBytes (FenzoSpacePackTopology::monoToStereo);
    auto withNul = valid;
    // Writes a single NUL at byte offset 10 of otherwise valid bytes, so only the NUL check can
    // reject it.
    static_cast<char*> (withNul.getData())[10] = 0;

    // add appends a second schemaVersion key instead of replacing the first, producing a duplicate
    // key in the serialized bytes; the expected message names that key.
    auto withDuplicate = validManifestBytes (FenzoSpacePackTopology::monoToStereo,
                                             [] (FixtureJson& m) { m.add ("schemaVersion", 1); });

    // "[]" is valid JSON but not an object, and its expected message ends after the colon, so no
    // detail follows for that input; "{} ," is a valid object followed by extra data.
    const std::pair<juce::MemoryBlock, juce::String> cases[] = {
        { {}, "Manifest is empty or contains a NUL byte." },
        { withNul, "Manifest is empty or contains a NUL byte." },
        { withDuplicate, "Manifest contains a duplicate JSON key: schemaVersion" },
        { juce::MemoryBlock ("[]", 2), "Manifest JSON could not be parsed: " },
        { juce::MemoryBlock ("{} ,", 4), "Manifest has trailing JSON data." },
    };

    for (const auto& [bytes, message] : cases)
    {
        // Prints the input bytes with any failure, since the NUL and empty cases share one
        // message.
        SCOPED_TRACE (bytes.toString());
        EXPECT_EQ (parse (bytes), message);
    }

    // Only the prefix is checked for a scalar root, so whatever detail follows the colon is not
    // pinned down.
    EXPECT_TRUE (parse (juce::MemoryBlock ("7", 1)).startsWith ("Manifest JSON could not be parsed: ")) << "a scalar root";
}

TEST (ResponseSetReceipt, BindsTheOrderedRouteDigests)
{
    // Makes a 64-character digest from one repeated character, e.g. 'a' gives sixty-four copies of
    // "a".
    const auto digest = [] (char c) { return juce::String::repeatedString (juce::String::charToString (c), 64); };
    using Kind = FenzoSpacePackRouteKind;
    using Topology = FenzoSpacePackTopology;

    const std::vector<FenzoSpacePackRoute> mono { { Kind::M2S, "ir/m2s.wav", digest ('a') } };
    const std::vector<FenzoSpacePackRoute> quad { { Kind::LL, "a.wav", digest ('1') }, { Kind::LR, "b.wav", digest ('2') },
                                                  { Kind::RL, "c.wav", digest ('3') }, { Kind::RR, "d.wav", digest ('4') } };

    // For monoToStereo the receipt is the single route's digest itself.
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::monoToStereo, mono), digest ('a'));
    // The true-stereo receipt must agree with the fixture's own computation over the same four
    // digests in order.
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, quad),
               test::computeFixtureResponseSet (Topology::trueStereo, { digest ('1'), digest ('2'), digest ('3'), digest ('4') }));

    auto reordered = quad;
    // Swapping LR and RL still gives a well-formed receipt, but a different one, so the receipt
    // binds route order as well as digest content.
    std::swap (reordered[1], reordered[2]);
    const auto reorderedReceipt = FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, reordered);
    EXPECT_TRUE (FenzoSpacePackValidator::isCanonicalSha256 (reorderedReceipt));
    EXPECT_NE (reorderedReceipt, FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, quad));

    auto withMono = quad;
    withMono[0].route = Kind::M2S;
    auto badDigest = quad;
    // Uppercasing alone would leave "4" and make the digest all digits; replacing "4" with "A"
    // guarantees uppercase letters and so a non-canonical digest.
    badDigest[3].sha256 = badDigest[3].sha256.toUpperCase().replace ("4", "A");
    auto monoAsLeft = mono;
    monoAsLeft[0].route = Kind::LL;

    // Each malformed input returns an empty string instead of a receipt: a mono label in a
    // true-stereo set, an uppercase digest, the wrong route count for either topology, a left
    // label in a mono set, and an empty route list.
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, withMono), juce::String());
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, badDigest), juce::String());
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::trueStereo, mono), juce::String());
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::monoToStereo, quad), juce::String());
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::monoToStereo, monoAsLeft), juce::String());
    EXPECT_EQ (FenzoSpacePackValidator::calculateResponseSetSha256 (Topology::monoToStereo, {}), juce::String());
}
} // namespace
} // namespace rfenzo
