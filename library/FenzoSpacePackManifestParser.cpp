/*
 * Turns the bytes of a space-pack manifest into a FenzoSpacePackManifest, refusing the whole
 * document at the first check that fails. parseManifest first screens the raw bytes: they must be
 * non-empty, hold no NUL, pass the strict JSON preflight and decode as UTF-8. Only then does it
 * hand the text to juce::JSON and walk the root object section by section through the read helpers
 * in the anonymous namespace, each of which writes straight into the manifest and returns false on
 * a missing key, a wrong kind or an out-of-range value. Sections are read in a fixed order because
 * later checks need earlier fields: the topology needs the engine, the routes need the topology,
 * and the response-set digest needs the routes. calculateResponseSetSha256, a validator member
 * defined here, rebuilds that digest from the ordered route digests.
 */
#include "library/FenzoSpacePackManifestParser.h"

#include "library/FenzoSpacePackStrictJson.h"
#include "library/FenzoSpacePackValidator.h"
#include "library/FenzoUtf8.h"

#include <cmath>
#include <cstring>

namespace rfenzo
{
namespace
{
//==============================================================================
// Value readers. Each refuses a missing key or a value of the wrong kind.

const juce::var& getMember (const juce::var& object, const char* key)
{
    // A void var that outlives every call, so a missing key can be returned by reference like a
    // found one; every reader's kind check then refuses it.
    static const juce::var none;

    // A value that is not an object has no dynamic object, so every lookup on it falls through to
    // the void result.
    if (auto* dynamicObject = object.getDynamicObject())
        if (auto* value = dynamicObject->getProperties().getVarPointer (juce::Identifier (key)))
            return *value;

    return none;
}

bool readText (const juce::var& object, const char* key, int maxCharacters, juce::String& out)
{
    const auto& value = getMember (object, key);

    if (! value.isString())
        return false;

    auto text = value.toString();

    // Length counts characters, not bytes, and an empty string is refused like a missing one; out
    // is left untouched on any failure.
    if (text.isEmpty() || text.length() > maxCharacters)
        return false;

    out = std::move (text);
    return true;
}

bool readInteger (const juce::var& object, const char* key, std::int64_t& out)
{
    const auto& value = getMember (object, key);

    // Only values juce::JSON stored as integers pass; a number it parsed as a double, such as one
    // written with a decimal point, is refused even when whole.
    if (! (value.isInt() || value.isInt64()))
        return false;

    out = (std::int64_t) static_cast<juce::int64> (value);
    return true;
}

bool readUnsigned32 (const juce::var& object, const char* key, std::uint32_t& out)
{
    std::int64_t value = 0;

    // The accepted range is 1 to 4294967295, so zero and negatives are refused as well as anything
    // too wide for 32 bits; the check is done in 64 bits before narrowing.
    if (! readInteger (object, key, value) || value < 1 || value > 0xffffffffll)
        return false;

    out = (std::uint32_t) value;
    return true;
}

bool readNumber (const juce::var& object, const char* key, double minimum, double maximum, double& out)
{
    const auto& value = getMember (object, key);

    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return false;

    // Integers become doubles so one range check covers both kinds; a sample rate written as 48000
    // passes as readily as 48000.0.
    const auto number = value.isDouble() ? (double) value : (double) static_cast<juce::int64> (value);

    // The finiteness check guards the comparisons after it, since a NaN would fail neither bound.
    if (! std::isfinite (number) || number < minimum || number > maximum)
        return false;

    out = number;
    return true;
}

// The bounds of the 32-bit fields are single-precision values compared in double precision,
// so 0.001 as a bound is the float nearest to it, slightly above one thousandth.
bool readFloat (const juce::var& object, const char* key, float minimum, float maximum, float& out)
{
    double value = 0.0;

    if (! readNumber (object, key, (double) minimum, (double) maximum, value))
        return false;

    out = (float) value;
    return true;
}

bool readTextArray (const juce::var& object, const char* key, juce::StringArray& out)
{
    const auto* array = getMember (object, key).getArray();

    // Between one and six entries are allowed; out is cleared only after this, and on a bad entry
    // it keeps the entries read so far.
    if (array == nullptr || array->size() < 1 || array->size() > 6)
        return false;

    out.clear();

    for (const auto& entry : *array)
    {
        if (! entry.isString())
            return false;

        const auto text = entry.toString();

        if (text.isEmpty() || text.length() > 64)
            return false;

        out.add (text);
    }

    return true;
}

const juce::var* readObject (const juce::var& object, const char* key)
{
    const auto& value = getMember (object, key);
    return value.isObject() && value.getDynamicObject() != nullptr ? &value : nullptr;
}

// The parser's own check: three non-empty parts of digits; leading zeros and any length pass.
bool isLooseVersion (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", {});

    if (parts.size() != 3)
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || ! part.containsOnly ("0123456789"))
            return false;

    return true;
}

bool readDigest (const juce::var& object, const char* key, juce::String& out)
{
    // The 64-character cap fits a SHA-256 hex digest; the validator then decides whether its form
    // is canonical.
    return readText (object, key, 64, out) && FenzoSpacePackValidator::isCanonicalSha256 (out);
}

bool readRelativePath (const juce::var& object, const char* key, juce::String& out)
{
    return readText (object, key, 256, out) && FenzoSpacePackValidator::isSafeRelativePath (out);
}

//==============================================================================
bool readSpaceFields (const juce::var& space, FenzoSpacePackManifest& manifest)
{
    // Fields are read in this order and the chain stops at the first failure, so later manifest
    // fields may stay unset; spaceId and minimumPluginVersion are checked for form right after
    // being read.
    return readText (space, "spaceId", 512, manifest.spaceId)
        && FenzoSpacePackValidator::isValidSpaceId (manifest.spaceId)
        && readUnsigned32 (space, "assetVersion", manifest.assetVersion)
        && readUnsigned32 (space, "profileVersion", manifest.profileVersion)
        && readText (space, "minimumPluginVersion", 32, manifest.minimumPluginVersion)
        && isLooseVersion (manifest.minimumPluginVersion)
        && readText (space, "engine", 64, manifest.engine)
        && readText (space, "title", 128, manifest.title)
        && readText (space, "shortTitle", 64, manifest.shortTitle)
        && readTextArray (space, "descriptors", manifest.descriptors)
        && readText (space, "form", 32, manifest.form)
        && readText (space, "size", 32, manifest.size)
        && readTextArray (space, "character", manifest.character)
        && readText (space, "topologyLabel", 32, manifest.topologyLabel)
        && readText (space, "timeMetricLabel", 32, manifest.timeMetricLabel)
        && readText (space, "artworkDescription", 512, manifest.artworkDescription);
}

bool readAudioFields (const juce::var& audio, FenzoSpacePackManifest& manifest, const FenzoSpacePackLimits& limits)
{
    // The sample-rate and tail bounds come from limits and the others are fixed; framesPerRoute
    // has only a lower bound here.
    return readNumber (audio, "sampleRate", limits.minSampleRate, limits.maxSampleRate, manifest.sampleRate)
        && readInteger (audio, "framesPerRoute", manifest.framesPerRoute)
        && manifest.framesPerRoute > 0
        && readFloat (audio, "nominalTailSeconds", 0.001f, (float) limits.maxTailSeconds, manifest.nominalTailSeconds)
        && readFloat (audio, "authoredOnsetMilliseconds", 0.0f, 60000.0f, manifest.authoredOnsetMilliseconds)
        && readFloat (audio, "authoredMidDecaySeconds", 0.001f, 60.0f, manifest.authoredMidDecaySeconds)
        && readFloat (audio, "wetGainDb", -60.0f, 24.0f, manifest.wetGainDb)
        && readFloat (audio, "authoredWidth", 0.0f, 2.0f, manifest.authoredWidth)
        && readDigest (audio, "responseSetSha256", manifest.responseSetSha256);
}

bool readControlDefaults (const juce::var& defaults, FenzoSpacePackManifest& manifest)
{
    // Pairs each key with the manifest field it fills, so one loop reads all ten defaults, each
    // bounded to 0 to 1.
    const std::pair<const char*, float*> fields[] = {
        { "timeScale", &manifest.timeScale },         { "onset", &manifest.onset },
        { "decay", &manifest.decay },                 { "pulseActivity", &manifest.pulseActivity },
        { "hfDecay", &manifest.hfDecay },             { "motion", &manifest.motion },
        { "width", &manifest.width },                 { "mix", &manifest.mix },
        { "lowCut", &manifest.lowCut },               { "highCut", &manifest.highCut }
    };

    for (const auto& [key, target] : fields)
        if (! readFloat (defaults, key, 0.0f, 1.0f, *target))
            return false;

    return true;
}

bool readControls (const juce::var& root, FenzoSpacePackManifest& manifest)
{
    const auto* controls = readObject (root, "controls");

    // The control model must match one fixed string exactly; any other model is refused rather
    // than read.
    if (controls == nullptr
        || ! readText (*controls, "model", 64, manifest.controlModel)
        || manifest.controlModel != "captured-ir-edit.v1")
        return false;

    const auto& irEditsEnabled = getMember (*controls, "irEditsEnabled");

    // irEditsEnabled must be the JSON boolean true; false, a number or a string all refuse the
    // manifest.
    if (! irEditsEnabled.isBool() || ! (bool) irEditsEnabled)
        return false;

    const auto* defaults = readObject (*controls, "defaults");

    if (defaults == nullptr || ! readControlDefaults (*defaults, manifest))
        return false;

    // Set only after the defaults are read, so a refusal leaves the flag as it was.
    manifest.irEditsEnabled = true;
    return true;
}

bool readArtwork (const juce::var& root, FenzoSpacePackManifest& manifest, const FenzoSpacePackLimits& limits)
{
    const auto* artwork = readObject (root, "artwork");
    std::int64_t pixelWidth = 0, pixelHeight = 0;

    if (artwork == nullptr
        || ! readRelativePath (*artwork, "path", manifest.artworkPath)
        || ! readDigest (*artwork, "sha256", manifest.artworkSha256)
        || ! readInteger (*artwork, "pixelWidth", pixelWidth)
        || ! readInteger (*artwork, "pixelHeight", pixelHeight))
        return false;

    // Dimensions are checked in 64 bits against 1 and limits.maxArtworkPixels before being
    // narrowed to 32 bits.
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > limits.maxArtworkPixels || pixelHeight > limits.maxArtworkPixels)
        return false;

    manifest.artworkPixelWidth = (std::int32_t) pixelWidth;
    manifest.artworkPixelHeight = (std::int32_t) pixelHeight;
    return true;
}

bool readRelease (const juce::var& root, FenzoSpacePackManifest& manifest)
{
    const auto* release = readObject (root, "release");

    // The publisher must equal one of two fixed names exactly; the remaining fields need only be
    // non-empty text within their lengths.
    return release != nullptr
        && readText (*release, "publisher", 128, manifest.publisher)
        && (manifest.publisher == "Quillory" || manifest.publisher == "Drevonics")
        && readText (*release, "rightsReceiptId", 128, manifest.rightsReceiptId)
        && readText (*release, "publishedAt", 64, manifest.publishedAt)
        && readText (*release, "signingKeyId", 128, manifest.signingKeyId);
}

// Lets every failure site set the message and return false in one statement.
bool failManifest (juce::String& message, const juce::String& newMessage)
{
    message = newMessage;
    return false;
}

bool readRoutes (const juce::var& audio, FenzoSpacePackManifest& manifest, juce::String& message)
{
    const auto* routes = getMember (audio, "routes").getArray();
    // Mono-to-stereo needs one route and true stereo four; this relies on manifest.topology having
    // been set before readRoutes is called.
    const int expectedCount = manifest.topology == FenzoSpacePackTopology::monoToStereo ? 1 : 4;

    if (routes == nullptr || routes->size() != expectedCount)
        return failManifest (message, "Captured route count does not match the topology.");

    // Index i of the route array must carry trueStereoOrder[i], so a true-stereo list LL, RL, LR,
    // RR fails at index 1.
    static constexpr FenzoSpacePackRouteKind trueStereoOrder[] = {
        FenzoSpacePackRouteKind::LL, FenzoSpacePackRouteKind::LR, FenzoSpacePackRouteKind::RL, FenzoSpacePackRouteKind::RR
    };

    manifest.routes.clear();

    for (int index = 0; index < routes->size(); ++index)
    {
        const auto& entry = routes->getReference (index);
        juce::String label;
        FenzoSpacePackRoute route;

        // A route label is at most three characters; path and digest go through the same
        // relative-path and digest checks as the artwork.
        if (! entry.isObject()
            || ! readText (entry, "route", 3, label)
            || ! readRelativePath (entry, "path", route.path)
            || ! readDigest (entry, "sha256", route.sha256))
            return failManifest (message, "A captured route entry is invalid.");

        const auto kind = parseRouteLabel (label);

        if (! kind)
            return failManifest (message, "A captured route label is unsupported.");

        const auto expectedKind = manifest.topology == FenzoSpacePackTopology::monoToStereo
                                      ? FenzoSpacePackRouteKind::M2S
                                      : trueStereoOrder[index];

        // Order matters because calculateResponseSetSha256 hashes the routes in list order.
        if (*kind != expectedKind)
            return failManifest (message, "Captured routes are not in the required topology order.");

        route.route = *kind;
        manifest.routes.push_back (std::move (route));
    }

    return true;
}
} // namespace

//==============================================================================
bool isNonEmptyWithoutNul (const juce::MemoryBlock& bytes) noexcept
{
    // memchr scans the whole block; an empty block is refused before it is reached.
    return bytes.getSize() > 0 && std::memchr (bytes.getData(), 0, bytes.getSize()) == nullptr;
}

bool parseManifest (const juce::MemoryBlock& bytes,
                    FenzoSpacePackManifest& manifest,
                    const FenzoSpacePackLimits& limits,
                    juce::String& message)
{
    if (! isNonEmptyWithoutNul (bytes))
        return failManifest (message, "Manifest is empty or contains a NUL byte.");

    // The strict preflight runs on raw bytes before any decoding, enforcing limits.maxJsonDepth
    // and limits.maxJsonStringBytes; on failure validate writes its own message.
    StrictJsonPreflight preflight (bytes.getData(), bytes.getSize(), limits.maxJsonDepth, limits.maxJsonStringBytes);

    if (! preflight.validate (message))
        return false;

    const auto text = FenzoUtf8::decode (bytes);

    if (! text.has_value())
        return failManifest (message, "Manifest JSON could not be parsed: the text is not valid UTF-8.");

    juce::var root;
    const auto parseResult = juce::JSON::parse (*text, root);

    if (parseResult.failed() || ! root.isObject() || root.getDynamicObject() == nullptr)
        return failManifest (message, "Manifest JSON could not be parsed: " + parseResult.getErrorMessage());

    juce::String schema;
    std::int64_t schemaVersion = 0;

    // The schema name and packVersion share one message; schemaVersion is read separately so an
    // unknown version gets its own.
    if (! readText (root, "schema", 512, schema)
        || schema != "com.quillory.rfenzo.space-pack"
        || ! readUnsigned32 (root, "packVersion", manifest.packVersion))
        return failManifest (message, "Manifest schema or pack version is invalid.");

    if (! readInteger (root, "schemaVersion", schemaVersion) || schemaVersion != 1)
        return failManifest (message, "Space Pack schema version is unsupported.");

    manifest.schemaVersion = 1;

    const auto* space = readObject (root, "space");

    if (space == nullptr || ! readSpaceFields (*space, manifest))
        return failManifest (message, "Space identity or presentation fields are invalid.");

    juce::String topology;

    if (! readText (*space, "topology", 32, topology))
        return failManifest (message, "Space topology is missing.");

    // Topology and engine must name the same pairing; a true_stereo topology with the
    // mono-to-stereo engine is refused.
    if (topology == "mono_to_stereo" && manifest.engine == "convolution.mono-to-stereo.v1")
        manifest.topology = FenzoSpacePackTopology::monoToStereo;
    else if (topology == "true_stereo" && manifest.engine == "convolution.true-stereo.v1")
        manifest.topology = FenzoSpacePackTopology::trueStereo;
    else
        return failManifest (message, "Space topology and engine are unsupported or inconsistent.");

    const auto* audio = readObject (root, "audio");

    if (audio == nullptr || ! readAudioFields (*audio, manifest, limits))
        return failManifest (message, "Captured audio metadata is invalid.");

    // readRoutes sets its own message, so it is returned unchanged.
    if (! readRoutes (*audio, manifest, message))
        return false;

    // The declared responseSetSha256 must equal the digest rebuilt from the routes just read; an
    // empty rebuild never matches, since readDigest refused an empty declared value.
    if (FenzoSpacePackValidator::calculateResponseSetSha256 (manifest.topology, manifest.routes) != manifest.responseSetSha256)
        return failManifest (message, "The response-set receipt does not match the ordered route receipts.");

    if (! readControls (root, manifest))
        return failManifest (message, "Captured control model or defaults are invalid.");

    if (! readArtwork (root, manifest, limits))
        return failManifest (message, "Artwork metadata is invalid.");

    if (! readRelease (root, manifest))
        return failManifest (message, "Release provenance fields are invalid.");

    message.clear();
    return true;
}

//==============================================================================
juce::String FenzoSpacePackValidator::calculateResponseSetSha256 (FenzoSpacePackTopology topology,
                                                                  const std::vector<FenzoSpacePackRoute>& routes)
{
    // For one mono-to-stereo route, the set digest is that route's own digest, not a hash of it.
    if (topology == FenzoSpacePackTopology::monoToStereo)
    {
        if (routes.size() == 1 && routes.front().route == FenzoSpacePackRouteKind::M2S && isCanonicalSha256 (routes.front().sha256))
            return routes.front().sha256;

        return {};
    }

    // Any other topology, or a true-stereo list not of four routes, yields an empty string.
    if (topology != FenzoSpacePackTopology::trueStereo || routes.size() != 4)
        return {};

    juce::String lines;

    for (const auto& route : routes)
    {
        if (route.route == FenzoSpacePackRouteKind::M2S || ! isCanonicalSha256 (route.sha256))
            return {};

        // Each route adds a line of label, colon, digest and newline in list order, so reordering
        // the routes changes the hash.
        lines << getRouteLabel (route.route) << ":" << route.sha256 << "\n";
    }

    const auto utf8 = lines.toRawUTF8();
    // The joined lines' UTF-8 bytes, up to their terminating NUL, are what gets hashed.
    return calculateSha256Hex (utf8, std::strlen (utf8));
}
} // namespace rfenzo
