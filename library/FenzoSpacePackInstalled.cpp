/*
 * Validates an installed Space Pack directory. Manifest and signature are read as regular files of
 * bounded size, the manifest is parsed, its signing key is looked up among the trusted keys, and
 * the Ed25519 signature is checked over the exact bytes read; only then are the file tree, the
 * artwork and the audio checked against the manifest. Checks run in that order and stop at the
 * first failure, whose message also picks the result code. validateInstalledAudioAssets re-runs
 * only the audio checks for a manifest from an earlier validation, optionally handing back the
 * checked route bytes.
 */
#include "library/FenzoSpacePackValidator.h"

#include "library/FenzoSpacePackArtwork.h"
#include "library/FenzoSpacePackAudioAssets.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackManifestParser.h"
#include "library/FenzoSpacePackSignature.h"

#include <set>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;

bool failInstalled (juce::String& message, const char* newMessage)
{
    message = newMessage;
    return false;
}

bool validateFileSet (const juce::File& directory, const FenzoSpacePackManifest& manifest,
                      const FenzoSpacePackLimits& limits, juce::String& message)
{
    // Being a set, two routes naming the same path give a single expected entry.
    std::set<juce::String> expected { "manifest.json", "manifest.sig", manifest.artworkPath };

    for (const auto& route : manifest.routes)
        expected.insert (route.path);

    std::set<juce::String> found;
    int fileCount = 0;
    juce::int64 totalBytes = 0;
    const char* failure = nullptr;

    const bool listed = visitPackTree (directory, [&] (const juce::String& relativePath, const FenzoPackEntryInfo& info)
    {
        // A link anywhere in the tree stops the walk at once; the failure text is kept so it
        // outranks the general "not listed" message.
        if (info.kind == FenzoPackEntryKind::symbolicLink)
        {
            failure = "Installed pack contains a symbolic link.";
            return false;
        }

        if (info.kind == FenzoPackEntryKind::directory)
            return true;

        // FIFOs and devices count as files here, so one named like a pack file reaches the
        // per-file checks, which refuse anything but a regular file.
        found.insert (relativePath);
        // Non-regular entries carry size 0, so only regular files add to totalBytes.
        totalBytes += info.sizeBytes;

        // The limit is checked after adding, so the file that crosses maxExpandedBytes is the one
        // that stops the walk.
        if (info.sizeBytes < 0 || totalBytes > limits.maxExpandedBytes)
        {
            failure = "Installed pack exceeds its expanded-size limit.";
            return false;
        }

        // Past the limit the set can no longer match; stop listing a huge tree.
        return ++fileCount <= limits.maxFiles;
    });

    if (failure != nullptr)
        return failInstalled (message, failure);

    if (! listed)
        return failInstalled (message, "Installed pack files could not be listed.");

    // Directories are never recorded, so an empty directory in the tree does not fail this
    // comparison; any missing or extra file name does.
    if (fileCount > limits.maxFiles || found != expected)
        return failInstalled (message, "Installed pack contains missing, duplicate, or unreferenced files.");

    return true;
}

bool validateArtwork (const juce::File& directory, const FenzoSpacePackManifest& manifest,
                      const FenzoSpacePackLimits& limits, juce::String& message)
{
    const auto file = childPathBelow (directory, manifest.artworkPath);
    juce::MemoryBlock bytes;

    // The path is first checked segment by segment for links and non-directories, then read as a
    // regular file; empty artwork and a hash that differs from the manifest both fail.
    if (getPackEntryInfoBelow (directory, manifest.artworkPath).kind != FenzoPackEntryKind::regularFile
        || ! readRegularFile (file, limits.maxArtworkBytes, bytes)
        || bytes.getSize() == 0
        || calculateSha256Hex (bytes.getData(), bytes.getSize()) != manifest.artworkSha256)
        return failInstalled (message, "Artwork is missing, oversized, or has the wrong receipt.");

    const auto extension = file.getFileExtension().toLowerCase();

    if (extension != ".png" && extension != ".jpg" && extension != ".jpeg")
        return failInstalled (message, "Artwork must be PNG or JPEG.");

    // The header is read before decoding so that a huge claimed size never reaches the decoder.
    const auto header = FenzoSpacePackArtwork::readHeader (bytes.getData(), bytes.getSize());
    int width = 0, height = 0;

    // Dimensions are checked twice, from the header before decoding and from the decoded image
    // after, and each must match the manifest and stay within maxArtworkPixels.
    if (! header
        || header->pixelWidth > limits.maxArtworkPixels || header->pixelHeight > limits.maxArtworkPixels
        || header->pixelWidth != manifest.artworkPixelWidth || header->pixelHeight != manifest.artworkPixelHeight
        || ! FenzoSpacePackArtwork::decode (bytes.getData(), bytes.getSize(), *header, width, height)
        || width != manifest.artworkPixelWidth || height != manifest.artworkPixelHeight
        || width > limits.maxArtworkPixels || height > limits.maxArtworkPixels)
        return failInstalled (message, "Artwork decode or dimensions do not match the manifest.");

    return true;
}

bool validateAssets (const juce::File& directory, const FenzoSpacePackManifest& manifest,
                     const FenzoSpacePackLimits& limits, FenzoSpacePackValidationDepth depth, juce::String& message)
{
    // The file set is checked first, so the artwork and audio reads only ever see names the
    // manifest expects.
    return validateFileSet (directory, manifest, limits, message)
        && validateArtwork (directory, manifest, limits, message)
        && validateAudioAssets (directory, manifest, limits, depth, message);
}

// The artwork test comes first, so a message mentioning both artwork and IR maps to
// invalidArtwork; matching ignores case.
Code codeForAssetMessage (const juce::String& message)
{
    if (message.containsIgnoreCase ("artwork"))
        return Code::invalidArtwork;

    if (message.containsIgnoreCase ("IR"))
        return Code::invalidIr;

    return Code::invalidAssets;
}
} // namespace

FenzoSpacePackResult FenzoSpacePackValidator::validateInstalledDirectory (const juce::File& directory,
                                                                          std::span<const FenzoTrustedContentKey> trustedKeys,
                                                                          const FenzoSpacePackLimits& limits,
                                                                          FenzoSpacePackValidationDepth depth)
{
    using Result = FenzoSpacePackResult;

    // lstat is used, so a link standing in for the pack directory is refused.
    if (getPackEntryInfo (directory).kind != FenzoPackEntryKind::directory)
        return Result::failure (Code::missing, "Space Pack directory is missing or unsafe.");

    const auto manifestFile = directory.getChildFile ("manifest.json");
    const auto signatureFile = directory.getChildFile ("manifest.sig");
    const auto manifestInfo = getPackEntryInfo (manifestFile);
    const auto signatureInfo = getPackEntryInfo (signatureFile);

    if (manifestInfo.kind != FenzoPackEntryKind::regularFile || signatureInfo.kind != FenzoPackEntryKind::regularFile)
        return Result::failure (Code::missing, "Space Pack manifest or signature is missing.");

    if (manifestInfo.sizeBytes < 1 || manifestInfo.sizeBytes > limits.maxManifestBytes)
        return Result::failure (Code::sizeLimit, "Space Pack manifest exceeds its size limit.");

    // An Ed25519 signature is exactly 64 bytes.
    if (signatureInfo.sizeBytes != 64)
        return Result::failure (Code::invalidSignature, "Space Pack signature must contain exactly 64 raw bytes.");

    juce::MemoryBlock manifestBytes, signatureBytes;

    // Sizes are checked again after reading because the files could have changed between lstat and
    // the read.
    if (! readRegularFile (manifestFile, limits.maxManifestBytes, manifestBytes)
        || ! readRegularFile (signatureFile, 64, signatureBytes)
        || manifestBytes.getSize() == 0
        || signatureBytes.getSize() != 64)
        return Result::failure (Code::ioError, "Space Pack manifest or signature could not be read.");

    FenzoSpacePackManifest manifest;
    juce::String message;

    if (! parseManifest (manifestBytes, manifest, limits, message))
        return Result::failure (Code::invalidDocument, message);

    // The key ID comes from the parsed manifest, so parsing runs on bytes whose signature is not
    // yet verified, bounded only by maxManifestBytes.
    const auto* key = findTrustedContentKey (trustedKeys, manifest.signingKeyId);

    if (key == nullptr)
        return Result::failure (Code::untrustedKey, "Space Pack signing key is not trusted.");

    if (! verifyEd25519 (manifestBytes.getData(), manifestBytes.getSize(), signatureBytes.getData(), signatureBytes.getSize(), key->publicKey))
        return Result::failure (Code::invalidSignature, "Space Pack signature is invalid.");

    // The hash is taken over the verified bytes; commit compares it to tell an identical installed
    // pack from a different one.
    manifest.manifestSha256 = calculateSha256Hex (manifestBytes.getData(), manifestBytes.getSize());
    // The directory is recorded so validateInstalledAudioAssets can find the route files from the
    // manifest alone.
    manifest.installedDirectory = directory;

    if (! validateAssets (directory, manifest, limits, depth, message))
        return Result::failure (codeForAssetMessage (message), message);

    return Result::success (std::move (manifest));
}

FenzoSpacePackResult FenzoSpacePackValidator::validateInstalledAudioAssets (const FenzoSpacePackManifest& manifest,
                                                                            const FenzoSpacePackLimits& limits,
                                                                            std::vector<juce::MemoryBlock>* routeBytes)
{
    juce::String message;

    // Cleared first so that the vector only ever holds bytes appended by this call.
    if (routeBytes != nullptr)
        routeBytes->clear();

    // The audio is always checked at complete depth, so every sample is read whatever depth the
    // manifest was first validated at.
    if (! validateAudioAssets (manifest.installedDirectory, manifest, limits, FenzoSpacePackValidationDepth::complete, message, routeBytes))
        return FenzoSpacePackResult::failure (message.containsIgnoreCase ("IR") ? Code::invalidIr : Code::invalidAssets, message);

    return FenzoSpacePackResult::success (manifest);
}
} // namespace rfenzo
