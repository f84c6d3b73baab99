// The manifest parser (after the strict JSON check). An accepted manifest must come out of the
// parser with every field inside the bounds the rest of the system relies on, and must survive
// being written out again: re-encoding the parsed manifest and parsing it gives the same manifest.

#include "library/FenzoJsonText.h"
#include "library/FenzoSpacePackManifestParser.h"
#include "library/FenzoSpacePackValidator.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>

namespace
{
using namespace rfenzo;

// The var takes ownership of the new DynamicObject as soon as it is wrapped, before any property
// is set. Members are set in list order, so a repeated key keeps its last value.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* dynamicObject = new juce::DynamicObject();
    juce::var result (dynamicObject);

    for (const auto& [key, value] : members)
        dynamicObject->setProperty (key, value);

    return result;
}

// Turns a StringArray into a JSON array of strings, keeping its order.
juce::var texts (const juce::StringArray& strings)
{
    juce::Array<juce::var> items;

    for (const auto& text : strings)
        items.add (text);

    return items;
}

// Rebuilds a manifest tree from the parsed fields, nested into the space, audio, controls, artwork
// and release sections. It writes every field sameManifest compares, so the round trip checks all
// of them. The schema name is fixed rather than taken from the manifest.
juce::var encode (const FenzoSpacePackManifest& m)
{
    // Any topology other than trueStereo is written as "mono_to_stereo".
    const bool trueStereo = m.topology == FenzoSpacePackTopology::trueStereo;
    juce::Array<juce::var> routes;

    // Routes are written in parsed order, because sameManifest compares them by index.
    for (const auto& route : m.routes)
        routes.add (object ({ { "route", getRouteLabel (route.route) }, { "path", route.path }, { "sha256", route.sha256 } }));

    return object ({
        { "schema", "com.quillory.rfenzo.space-pack" },
        { "schemaVersion", (int) m.schemaVersion },
        { "packVersion", (juce::int64) m.packVersion },
        { "space", object ({ { "spaceId", m.spaceId },
                             { "assetVersion", (juce::int64) m.assetVersion },
                             { "profileVersion", (juce::int64) m.profileVersion },
                             { "minimumPluginVersion", m.minimumPluginVersion },
                             { "engine", m.engine },
                             { "topology", trueStereo ? "true_stereo" : "mono_to_stereo" },
                             { "title", m.title },
                             { "shortTitle", m.shortTitle },
                             { "descriptors", texts (m.descriptors) },
                             { "form", m.form },
                             { "size", m.size },
                             { "character", texts (m.character) },
                             { "topologyLabel", m.topologyLabel },
                             { "timeMetricLabel", m.timeMetricLabel },
                             { "artworkDescription", m.artworkDescription } }) },
        { "audio", object ({ { "sampleRate", m.sampleRate },
                             { "framesPerRoute", (juce::int64) m.framesPerRoute },
                             { "nominalTailSeconds", (double) m.nominalTailSeconds },
                             { "authoredOnsetMilliseconds", (double) m.authoredOnsetMilliseconds },
                             { "authoredMidDecaySeconds", (double) m.authoredMidDecaySeconds },
                             { "wetGainDb", (double) m.wetGainDb },
                             { "authoredWidth", (double) m.authoredWidth },
                             { "responseSetSha256", m.responseSetSha256 },
                             { "routes", routes } }) },
        { "controls", object ({ { "model", m.controlModel },
                                { "irEditsEnabled", m.irEditsEnabled },
                                { "defaults", object ({ { "timeScale", (double) m.timeScale }, { "onset", (double) m.onset },
                                                        { "decay", (double) m.decay }, { "pulseActivity", (double) m.pulseActivity },
                                                        { "hfDecay", (double) m.hfDecay }, { "motion", (double) m.motion },
                                                        { "width", (double) m.width }, { "mix", (double) m.mix },
                                                        { "lowCut", (double) m.lowCut }, { "highCut", (double) m.highCut } }) } }) },
        { "artwork", object ({ { "path", m.artworkPath }, { "sha256", m.artworkSha256 },
                               { "pixelWidth", m.artworkPixelWidth }, { "pixelHeight", m.artworkPixelHeight } }) },
        { "release", object ({ { "publisher", m.publisher }, { "rightsReceiptId", m.rightsReceiptId },
                               { "publishedAt", m.publishedAt }, { "signingKeyId", m.signingKeyId } }) },
    });
}

// The framework writes doubles with 15 to 17 significant digits, so the sample rate may move by
// an ulp; every 32-bit float survives exactly.
bool sameManifest (const FenzoSpacePackManifest& a, const FenzoSpacePackManifest& b)
{
    // Route lists of different lengths fail at once, and the loop stops at the first route that
    // differs.
    bool routesMatch = a.routes.size() == b.routes.size();

    for (size_t i = 0; routesMatch && i < a.routes.size(); ++i)
        routesMatch = a.routes[i].route == b.routes[i].route && a.routes[i].path == b.routes[i].path
                   && a.routes[i].sha256 == b.routes[i].sha256;

    // Only the sample rate has a tolerance, and it is relative. For example, at 48000 the two
    // values may differ by up to 4.8e-5, while every float field must match exactly.
    return routesMatch && a.schemaVersion == b.schemaVersion && a.packVersion == b.packVersion && a.spaceId == b.spaceId
        && a.assetVersion == b.assetVersion && a.profileVersion == b.profileVersion
        && a.minimumPluginVersion == b.minimumPluginVersion && a.engine == b.engine && a.topology == b.topology
        && a.title == b.title && a.shortTitle == b.shortTitle && a.descriptors == b.descriptors && a.form == b.form
        && a.size == b.size && a.character == b.character && a.topologyLabel == b.topologyLabel
        && a.timeMetricLabel == b.timeMetricLabel && a.artworkDescription == b.artworkDescription
        && std::abs (a.sampleRate - b.sampleRate) <= 1.0e-9 * a.sampleRate && a.framesPerRoute == b.framesPerRoute
        && a.nominalTailSeconds == b.nominalTailSeconds && a.authoredOnsetMilliseconds == b.authoredOnsetMilliseconds
        && a.authoredMidDecaySeconds == b.authoredMidDecaySeconds && a.wetGainDb == b.wetGainDb
        && a.authoredWidth == b.authoredWidth && a.responseSetSha256 == b.responseSetSha256
        && a.controlModel == b.controlModel && a.irEditsEnabled == b.irEditsEnabled && a.timeScale == b.timeScale
        && a.onset == b.onset && a.decay == b.decay && a.pulseActivity == b.pulseActivity && a.hfDecay == b.hfDecay
        && a.motion == b.motion && a.width == b.width && a.mix == b.mix && a.lowCut == b.lowCut && a.highCut == b.highCut
        && a.artworkPath == b.artworkPath && a.artworkSha256 == b.artworkSha256
        && a.artworkPixelWidth == b.artworkPixelWidth && a.artworkPixelHeight == b.artworkPixelHeight
        && a.publisher == b.publisher && a.rightsReceiptId == b.rightsReceiptId && a.publishedAt == b.publishedAt
        && a.signingKeyId == b.signingKeyId;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The default limits, used for both parses and for the bounds checked below.
    const FenzoSpacePackLimits limits;
    FenzoSpacePackManifest manifest;
    juce::String message;

    if (! parseManifest (fuzz::toBlock (data, size), manifest, limits, message))
    {
        // A refused manifest must carry a reason. An empty message would leave the caller with
        // nothing to report.
        RFENZO_FUZZ_CHECK (message.isNotEmpty(), "a refused manifest says why");
        return 0;
    }

    RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isValidSpaceId (manifest.spaceId), manifest.spaceId);
    // A true-stereo manifest must carry four routes and any other topology exactly one.
    RFENZO_FUZZ_CHECK (manifest.routes.size() == (manifest.topology == FenzoSpacePackTopology::trueStereo ? 4u : 1u),
                       "the route count fits the topology");
    // The sample rate must lie within the same limits the parser was given.
    RFENZO_FUZZ_CHECK (manifest.sampleRate >= limits.minSampleRate && manifest.sampleRate <= limits.maxSampleRate,
                       juce::String (manifest.sampleRate));
    RFENZO_FUZZ_CHECK (manifest.framesPerRoute > 0, "frames per route are positive");

    // Route paths and the artwork path must pass the same relative-path check before any of them
    // is used.
    for (const auto& route : manifest.routes)
        RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isSafeRelativePath (route.path), route.path);

    RFENZO_FUZZ_CHECK (FenzoSpacePackValidator::isSafeRelativePath (manifest.artworkPath), manifest.artworkPath);

    const auto& m = manifest;

    // The round trip applies only to well-formed UTF-8 input whose decoded strings hold no
    // surrogates. The list arrays are joined so each needs only one test.
    if (! fuzz::isWellFormedUtf8 (data, size)
        || fuzz::holdsSurrogates ({ m.spaceId, m.minimumPluginVersion, m.engine, m.title, m.shortTitle,
                                    m.descriptors.joinIntoString ({}), m.form, m.size, m.character.joinIntoString ({}),
                                    m.topologyLabel, m.timeMetricLabel, m.artworkDescription, m.artworkPath,
                                    m.publisher, m.rightsReceiptId, m.publishedAt, m.signingKeyId }))
        return 0;

    // The rebuilt tree is written as text and parsed from its UTF-8 bytes, exactly as an input
    // file would be.
    const auto text = writeJsonKeepingText (encode (manifest), 17);
    FenzoSpacePackManifest again;
    juce::String againMessage;
    RFENZO_FUZZ_CHECK (parseManifest ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, again, limits, againMessage),
                       "the re-encoded manifest is refused: " + againMessage + "\n" + text);
    RFENZO_FUZZ_CHECK (sameManifest (manifest, again), "the re-encoded manifest reads differently:\n" + text);
    return 0;
}
