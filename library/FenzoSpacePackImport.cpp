/*
 * Imports a .rfenzopack archive into contentRoot. The archive's kind, extension and size are
 * checked, its entries are checked, then extracted into a fresh directory under Staging, and the
 * staged tree is validated completely before being moved to Spaces/<spaceId>/<packVersion>. Every
 * failing step hands the staging tree to setAsideStaging before returning. commit decides what
 * happens when that version directory already exists: an identical pack is kept, a different valid
 * pack is a conflict, and an invalid one is replaced while the old tree is kept under Quarantine.
 * Each tree is validated again at its final path after the move.
 */
#include "library/FenzoSpacePackValidator.h"

#include "library/FenzoSpacePackArchive.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackQuarantine.h"

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
using Result = FenzoSpacePackResult;
constexpr auto complete = FenzoSpacePackValidationDepth::complete;

// The random UUID gives every import its own staging name; getNonexistentChildFile below still
// picks another name if one is taken.
juce::String newUuidHex()
{
    return juce::Uuid().toString();
}

// Quarantine keeps content that failed its checks for a look afterwards. A tree that failed
// because the disk refused it (no space, a write or read error) says nothing about the pack and
// would only hold the space a retry needs, so it is deleted.
void setAsideStaging (const juce::File& staging, const juce::File& contentRoot, const FenzoSpacePackLimits& limits, bool diskFailed)
{
    if (diskFailed)
        removeTree (staging);
    else
        quarantineDirectory (staging, contentRoot, limits);
}

Result validateComplete (const juce::File& directory, std::span<const FenzoTrustedContentKey> keys, const FenzoSpacePackLimits& limits)
{
    return FenzoSpacePackValidator::validateInstalledDirectory (directory, keys, limits, complete);
}

// Steps run in a fixed order: the broken version directory is moved aside first, the staging tree
// is moved into its place, and only then is the result validated, so at each failure the old tree
// can be moved back.
Result repairInstalledVersion (const juce::File& staging, const juce::File& versionDirectory, const FenzoSpacePackManifest& manifest,
                               const juce::File& contentRoot, std::span<const FenzoTrustedContentKey> keys,
                               const FenzoSpacePackLimits& limits)
{
    const auto quarantine = contentRoot.getChildFile ("Quarantine");
    // For spaceId "hall" and packVersion 3 the preserved name starts as "repair-hall-3";
    // getNonexistentChildFile picks a different name when that is taken. An empty File marks that
    // Quarantine could not be made real.
    const auto preserved = createRealDirectory (quarantine)
                               ? quarantine.getNonexistentChildFile ("repair-" + manifest.spaceId + "-" + juce::String (manifest.packVersion), {})
                               : juce::File();

    if (preserved == juce::File() || ! moveWithoutReplacing (versionDirectory, preserved))
    {
        setAsideStaging (staging, contentRoot, limits, true);
        return Result::failure (Code::ioError, "The corrupt installed Space Pack could not be preserved for repair.");
    }

    if (! moveWithoutReplacing (staging, versionDirectory))
    {
        // The preserved tree is moved back into the version directory so the earlier content
        // returns to its path; the result of this move is not checked.
        moveWithoutReplacing (preserved, versionDirectory);
        setAsideStaging (staging, contentRoot, limits, true);
        return Result::failure (Code::ioError, "Space Pack repair could not be committed atomically.");
    }

    // The tree is validated at its final path so the checked bytes are the ones that will be
    // loaded from there.
    auto committed = validateComplete (versionDirectory, keys, limits);

    if (! committed.isOk())
    {
        // A committed tree that fails is quarantined, then the preserved tree is moved back, and
        // the failing result is returned.
        quarantineDirectory (versionDirectory, contentRoot, limits);
        moveWithoutReplacing (preserved, versionDirectory);
    }

    return committed;
}

// Looks through the sibling version directories of one Space ID. A sibling that validates, has the
// same assetVersion and has a different responseSetSha256 means one asset version would name two
// sets of IR bytes. Non-directories and siblings that fail validation are ignored, and each
// sibling is validated at complete depth.
bool reusesAssetVersion (const juce::File& spaceDirectory, const FenzoSpacePackManifest& manifest,
                         std::span<const FenzoTrustedContentKey> keys, const FenzoSpacePackLimits& limits)
{
    for (const auto& [child, info] : listPackDirectory (spaceDirectory))
    {
        if (info.kind != FenzoPackEntryKind::directory)
            continue;

        const auto installed = validateComplete (child, keys, limits);

        if (installed.isOk()
            && installed.manifest->assetVersion == manifest.assetVersion
            && installed.manifest->responseSetSha256 != manifest.responseSetSha256)
            return true;
    }

    return false;
}

Result commit (const juce::File& staging, const FenzoSpacePackManifest& manifest, const juce::File& contentRoot,
               std::span<const FenzoTrustedContentKey> keys, const FenzoSpacePackLimits& limits)
{
    const auto spaceDirectory = contentRoot.getChildFile ("Spaces").getChildFile (manifest.spaceId);
    const auto versionDirectory = spaceDirectory.getChildFile (juce::String (manifest.packVersion));

    // Any entry at the version path, whether a file, a link or a directory, takes this branch;
    // validation fails for anything but a real directory, which then leads to repair.
    if (getPackEntryInfo (versionDirectory).kind != FenzoPackEntryKind::absent)
    {
        const auto installed = validateComplete (versionDirectory, keys, limits);

        // Equal manifest hashes mean the same signed manifest bytes are already installed, so
        // importing the same pack again discards staging and returns the installed result.
        if (installed.isOk() && installed.manifest->manifestSha256 == manifest.manifestSha256)
        {
            removeTree (staging);
            return installed;
        }

        if (installed.isOk())
        {
            quarantineDirectory (staging, contentRoot, limits);
            return Result::failure (Code::identityConflict, "A different immutable Space Pack already uses this identity and version.");
        }

        return repairInstalledVersion (staging, versionDirectory, manifest, contentRoot, keys, limits);
    }

    // Only reached when this version is not yet installed.
    if (reusesAssetVersion (spaceDirectory, manifest, keys, limits))
    {
        quarantineDirectory (staging, contentRoot, limits);
        return Result::failure (Code::identityConflict, "The Space ID reuses an asset version for different IR bytes.");
    }

    if (! moveWithoutReplacing (staging, versionDirectory))
    {
        setAsideStaging (staging, contentRoot, limits, true);
        return Result::failure (Code::ioError, "Validated Space Pack could not be committed atomically.");
    }

    // The result returned is the validation of the committed copy, not of staging.
    return validateComplete (versionDirectory, keys, limits);
}
} // namespace

FenzoSpacePackResult FenzoSpacePackValidator::importArchive (const juce::File& archive,
                                                             const juce::File& contentRoot,
                                                             std::span<const FenzoTrustedContentKey> trustedKeys,
                                                             const FenzoSpacePackLimits& limits)
{
    const auto archiveInfo = getPackEntryInfo (archive);

    // lstat is used, so an archive path that is a link is refused; the extension comparison
    // ignores case, so ".RFENZOPACK" is accepted.
    if (archiveInfo.kind != FenzoPackEntryKind::regularFile || archive.getFileExtension().toLowerCase() != ".rfenzopack")
        return Result::failure (Code::missing, "A .rfenzopack archive is required.");

    // A zero-byte archive is also reported as a size failure.
    if (archiveInfo.sizeBytes < 1 || archiveInfo.sizeBytes > limits.maxArchiveBytes)
        return Result::failure (Code::sizeLimit, "Space Pack archive exceeds its size limit.");

    // The root itself is the caller's choice and may be reached through a link; nothing below it is.
    if (! contentRoot.isDirectory() && ! contentRoot.createDirectory())
        return Result::failure (Code::ioError, "R-Fenzo content root could not be created.");

    FenzoSpacePackArchive zip (archive, limits.maxFiles);

    if (! zip.isOpen())
        return Result::failure (Code::ioError, "Space Pack archive could not be opened.");

    // The declared entry count is checked before any entry is read, so an archive claiming more
    // than maxFiles entries is refused early.
    if (zip.getDeclaredEntryCount() < 1 || zip.getDeclaredEntryCount() > limits.maxFiles)
        return Result::failure (Code::invalidArchive, "Space Pack archive entry count is invalid.");

    std::vector<FenzoSpacePackArchive::Entry> entries;
    auto checked = zip.checkEntries (limits, entries);

    if (! checked.isOk())
        return checked;

    const auto stagingRoot = contentRoot.getChildFile ("Staging");

    if (! createRealDirectory (stagingRoot))
        return Result::failure (Code::ioError, "Space Pack staging directory could not be created.");

    const auto staging = stagingRoot.getNonexistentChildFile ("import-" + newUuidHex(), {});

    if (! createRealDirectory (staging))
        return Result::failure (Code::ioError, "Space Pack staging transaction could not start.");

    juce::String reason;
    bool diskFailed = false;

    // extractTo sets diskFailed to tell a disk error apart from bad content, which decides between
    // deleting and quarantining staging.
    if (! zip.extractTo (staging, entries, limits, reason, diskFailed))
    {
        setAsideStaging (staging, contentRoot, limits, diskFailed);
        return Result::failure (Code::invalidArchive, "Space Pack extraction failed: " + reason + ".");
    }

    auto staged = validateComplete (staging, trustedKeys, limits);

    if (! staged.isOk())
    {
        // A file that could not be read is the disk's failure, not the pack's.
        setAsideStaging (staging, contentRoot, limits, staged.code == Code::ioError);
        return staged;
    }

    // Both levels go through createRealDirectory, so a link or file in place of Spaces or the
    // Space ID directory fails here instead of redirecting the commit.
    if (! createRealDirectory (contentRoot.getChildFile ("Spaces"))
        || ! createRealDirectory (contentRoot.getChildFile ("Spaces").getChildFile (staged.manifest->spaceId)))
    {
        setAsideStaging (staging, contentRoot, limits, true);
        return Result::failure (Code::ioError, "Space Pack identity directory could not be created.");
    }

    return commit (staging, *staged.manifest, contentRoot, trustedKeys, limits);
}
} // namespace rfenzo
