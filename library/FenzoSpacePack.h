#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rfenzo
{
//==============================================================================
/** Which input of a captured response feeds which output. The manifest spells them
    "M2S", "LL", "LR", "RL" and "RR", matched exactly.
*/
enum class FenzoSpacePackRouteKind : std::uint8_t
{
    M2S = 0,  /**< mono input to a stereo response (two-channel file) */
    LL  = 1,  /**< left input to left output (one-channel file) */
    LR  = 2,  /**< left input to right output */
    RL  = 3,  /**< right input to left output */
    RR  = 4   /**< right input to right output */
};

/** How a pack's routes are wired: one M2S route, or LL, LR, RL, RR in this order. */
enum class FenzoSpacePackTopology : std::uint8_t
{
    monoToStereo = 0,
    trueStereo   = 1
};

/** How far installed-pack validation goes.
    metadataOnly checks the file set, the artwork and every impulse-response header;
    complete also hashes every impulse-response file and decodes every sample.
*/
enum class FenzoSpacePackValidationDepth : std::uint8_t
{
    metadataOnly = 0,
    complete     = 1
};

/** Outcome codes shared by pack validation, archive import, the installed catalog's issues
    and the content service's remote catalog reader. The numbers are stable.
*/
enum class FenzoSpacePackResultCode : std::uint8_t
{
    ok               = 0,
    missing          = 1,
    unsafePath       = 2,
    invalidArchive   = 3,
    sizeLimit        = 4,
    invalidJson      = 5,
    invalidDocument  = 6,
    untrustedKey     = 7,
    invalidSignature = 8,
    invalidAssets    = 9,
    invalidIr        = 10,
    invalidArtwork   = 11,
    pluginTooOld     = 12,
    identityConflict = 13,
    ioError          = 14
};

//==============================================================================
/** One impulse-response route of a manifest: its kind, the file's path relative to the pack
    and that file's lower-case hexadecimal SHA-256. Plain data.
*/
struct FenzoSpacePackRoute
{
    FenzoSpacePackRouteKind route = FenzoSpacePackRouteKind::M2S;
    juce::String path;
    juce::String sha256;
};

/** The parsed and verified contents of one "manifest.json".

    Plain data, copied freely between threads. Every field but the last two comes from the
    signed JSON; manifestSha256 and installedDirectory are filled in by installed-pack
    validation and never read from the document.
*/
struct FenzoSpacePackManifest
{
    std::uint32_t schemaVersion = 0;
    std::uint32_t packVersion = 0;
    juce::String spaceId;
    std::uint32_t assetVersion = 0;
    std::uint32_t profileVersion = 0;
    juce::String minimumPluginVersion;
    juce::String engine;
    FenzoSpacePackTopology topology = FenzoSpacePackTopology::monoToStereo;
    juce::String title;
    juce::String shortTitle;
    juce::StringArray descriptors;
    juce::String form;
    juce::String size;
    juce::StringArray character;
    juce::String topologyLabel;
    juce::String timeMetricLabel;
    juce::String artworkDescription;
    double sampleRate = 0.0;                    /**< Hz, shared by every route */
    std::int64_t framesPerRoute = 0;            /**< sample frames of every route */
    float nominalTailSeconds = 0.0f;
    float authoredOnsetMilliseconds = 0.0f;
    float authoredMidDecaySeconds = 0.0f;
    float wetGainDb = 0.0f;
    float authoredWidth = 0.75f;
    juce::String responseSetSha256;
    std::vector<FenzoSpacePackRoute> routes;    /**< one (mono to stereo) or four (true stereo), in topology order */
    juce::String controlModel;
    bool irEditsEnabled = false;
    float timeScale = 0.5f;                     /**< control defaults, each 0..1 */
    float onset = 0.35f;
    float decay = 0.5f;
    float pulseActivity = 0.6f;
    float hfDecay = 0.5f;
    float motion = 0.0f;
    float width = 0.75f;
    float mix = 0.35f;
    float lowCut = 0.0f;
    float highCut = 1.0f;
    juce::String artworkPath;
    juce::String artworkSha256;
    std::int32_t artworkPixelWidth = 0;
    std::int32_t artworkPixelHeight = 0;
    juce::String publisher;
    juce::String rightsReceiptId;
    juce::String publishedAt;
    juce::String signingKeyId;
    juce::String manifestSha256;                /**< SHA-256 of the exact manifest bytes */
    juce::File installedDirectory;              /**< where the manifest was validated */
};

/** The limits applied to archives, manifests, JSON, artwork and audio.
    Both programs use these defaults; tests may lower them. Plain data.
*/
struct FenzoSpacePackLimits
{
    std::int64_t maxManifestBytes = 131072;      /**< "manifest.json" and any signed JSON document */
    std::int64_t maxArchiveBytes = 536870912;    /**< a ".rfenzopack" file */
    std::int64_t maxExpandedBytes = 536870912;   /**< sum of an archive's entries or a pack's files */
    std::int64_t maxDecodedIrBytes = 268435456;  /**< sum over routes of frames x channels x 4 */
    std::int64_t maxArtworkBytes = 16777216;     /**< the artwork file */
    std::int32_t maxFiles = 32;                  /**< archive entries; files of an installed pack */
    std::int32_t maxJsonDepth = 32;              /**< deepest accepted JSON nesting */
    std::int32_t maxJsonStringBytes = 8192;      /**< longest accepted JSON string, counted bytes */
    std::int32_t maxArtworkPixels = 4096;        /**< artwork width and height, each */
    double minSampleRate = 44100.0;              /**< Hz */
    double maxSampleRate = 192000.0;             /**< Hz */
    double maxTailSeconds = 60.0;                /**< longest impulse response; bound of nominalTailSeconds */
    std::int32_t maxQuarantineEntries = 8;       /**< directories "Quarantine" keeps, newest first */
    std::int64_t maxQuarantineBytes = 268435456; /**< bytes of files "Quarantine" keeps in all */
};

/** A key that content may be signed with: the id a document names in its "signingKeyId"
    and the raw 32-byte Ed25519 public key. Plain data.
*/
struct FenzoTrustedContentKey
{
    juce::String keyId;
    std::array<std::uint8_t, 32> publicKey {};
};

/** The outcome of validating or importing one pack. The message is one sentence ending with a
    full stop, empty on success; the manifest is present exactly when the code is ok.
*/
struct FenzoSpacePackResult
{
    FenzoSpacePackResultCode code = FenzoSpacePackResultCode::ok;
    juce::String message;
    std::optional<FenzoSpacePackManifest> manifest;

    bool isOk() const noexcept   { return code == FenzoSpacePackResultCode::ok; }

    static FenzoSpacePackResult success (FenzoSpacePackManifest newManifest);
    static FenzoSpacePackResult failure (FenzoSpacePackResultCode newCode, const juce::String& newMessage);
};

/** The outcome of checking one signed JSON document: the parsed root object when the code is ok,
    otherwise a void value and one message sentence.
*/
struct FenzoSignedJsonResult
{
    FenzoSpacePackResultCode code = FenzoSpacePackResultCode::ok;
    juce::String message;
    juce::var document;

    bool isOk() const noexcept   { return code == FenzoSpacePackResultCode::ok; }
};

//==============================================================================
/** The trusted key list of this executable: exactly one key, the one compiled into it.
    Shipped binaries carry the build's content key, test executables the test key.
    No environment variable or argument can change it. Safe from any thread.
*/
std::vector<FenzoTrustedContentKey> makeCompiledTrustedContentKeys();

/** The first key of the list whose id equals keyId exactly, or nullptr. No other key is tried. */
const FenzoTrustedContentKey* findTrustedContentKey (std::span<const FenzoTrustedContentKey> keys,
                                                     const juce::String& keyId) noexcept;

/** The lower-case hexadecimal SHA-256 of a byte block (64 characters). */
juce::String calculateSha256Hex (const void* data, size_t numBytes);

/** "M2S", "LL", "LR", "RL" or "RR". */
const char* getRouteLabel (FenzoSpacePackRouteKind kind) noexcept;

/** The route kind spelled exactly by this label, or nothing. */
std::optional<FenzoSpacePackRouteKind> parseRouteLabel (const juce::String& label);

} // namespace rfenzo
