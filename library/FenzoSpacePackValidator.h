#pragma once

#include "library/FenzoSpacePack.h"

#include <vector>

namespace rfenzo
{
/** The space-pack rules: text rules, the response-set receipt, signed JSON documents and
    installed pack directories.

    Static operations only, no state. Every operation may be called from any thread, several at
    once; none of them throws, and only importArchive changes anything on disk. Validation never follows symbolic
    links and never opens anything but regular files, so a FIFO or device named like a pack
    file is refused without blocking.
*/
class FenzoSpacePackValidator
{
public:
    FenzoSpacePackValidator() = delete;

    //==============================================================================
    /** 64 characters, each "0" to "9" or "a" to "f". */
    static bool isCanonicalSha256 (const juce::String& text);

    /** 1 to 128 characters of "a" to "z", "0" to "9", "." and "-"; no separator first, last or
        beside another separator.
    */
    static bool isValidSpaceId (const juce::String& text);

    /** 1 to 256 characters, "/"-separated segments of at most 128 characters, none empty, "." or
        "..", none hidden (leading ".") and none starting with "~"; no "\", no ":", no leading or
        trailing "/".
    */
    static bool isSafeRelativePath (const juce::String& text);

    /** True when both texts are strict "major.minor.patch" versions (no leading zeros, each part
        at most 4294967295) and the plug-in version is at least the minimum.
    */
    static bool isPluginVersionCompatible (const juce::String& minimumVersion, const juce::String& pluginVersion);

    //==============================================================================
    /** The receipt that binds a pack's ordered impulse-response files into one digest: the single
        route's digest for mono to stereo; for true stereo the SHA-256 of one line per route
        ("LL:<digest>\n" ...). Empty when the routes do not fit the topology.
    */
    static juce::String calculateResponseSetSha256 (FenzoSpacePackTopology topology,
                                                    const std::vector<FenzoSpacePackRoute>& routes);

    //==============================================================================
    /** Checks a signed JSON document with its detached signature: size, strict JSON, an object
        root, a trusted "signingKeyId" and the Ed25519 signature over the exact bytes.
        On success the result holds the parsed root object.
    */
    static FenzoSignedJsonResult validateSignedJson (const juce::MemoryBlock& document,
                                                     const juce::MemoryBlock& signature,
                                                     std::span<const FenzoTrustedContentKey> trustedKeys,
                                                     const FenzoSpacePackLimits& limits);

    //==============================================================================
    /** Validates an installed pack directory: manifest and signature, the exact file set, the
        artwork and every impulse response to the given depth. On success the manifest carries
        manifestSha256 and installedDirectory.
    */
    static FenzoSpacePackResult validateInstalledDirectory (const juce::File& directory,
                                                            std::span<const FenzoTrustedContentKey> trustedKeys,
                                                            const FenzoSpacePackLimits& limits,
                                                            FenzoSpacePackValidationDepth depth);

    /** Checks the impulse-response files under manifest.installedDirectory completely (digests
        and every sample) without reading the manifest or the artwork again. With routeBytes,
        each file is read once and routeBytes receives, in route order, exactly the bytes checked
        (only complete on success).
    */
    static FenzoSpacePackResult validateInstalledAudioAssets (const FenzoSpacePackManifest& manifest,
                                                              const FenzoSpacePackLimits& limits,
                                                              std::vector<juce::MemoryBlock>* routeBytes = nullptr);

    //==============================================================================
    /** Installs a ".rfenzopack" archive into contentRoot/"Spaces"/space id/pack version.

        The entries are checked, extracted into a fresh directory in "Staging", validated
        completely and committed with one rename. An installed version is immutable: the same
        bytes again are a no-op, other bytes under its identity are refused, a corrupt installed
        copy is repaired (the corrupt copy stays in "Quarantine"), and a new version may not reuse
        an installed version's asset version for other impulse responses. Whatever fails after
        staging began goes to "Quarantine", so nothing stays in "Staging"; "Quarantine" is kept
        within the limits' bounds (see FenzoSpacePackQuarantine.h).

        Writes the content folder: call it only while holding the content folder's writer lock.
        On success the manifest is the committed copy's, validated at complete depth.
    */
    static FenzoSpacePackResult importArchive (const juce::File& archive,
                                               const juce::File& contentRoot,
                                               std::span<const FenzoTrustedContentKey> trustedKeys,
                                               const FenzoSpacePackLimits& limits);
};
} // namespace rfenzo
