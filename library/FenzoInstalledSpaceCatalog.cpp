/*
 * Keeps a published list of installed space packs up to date from a background thread.
 * requestRefresh bumps a generation counter and wakes the thread; run compares that counter with
 * the last one it handled and calls refresh. refresh walks contentRoot/Spaces, hands each space
 * directory to scanSpaceDirectory, and swaps a new immutable snapshot into the shared holder.
 * scanSpaceDirectory validates each numbered version directory at metadata depth and keeps a
 * manifest only when its signed identity matches its path and its minimum plug-in version is met.
 * Readers only copy the snapshot pointer, and refresh's merge leaves earlier entries where they
 * are.
 */
#include "library/FenzoInstalledSpaceCatalog.h"

#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"

#include <algorithm>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;
// Every refresh request and the stop notify the thread (a notify given while it works is kept for
// its next wait); on its own it only looks in now and then.
constexpr int idleWaitMilliseconds = 10000;

// A version directory's name: digits only, read as a number of at least 1 (so "007" is 7).
std::optional<std::uint32_t> parseVersionDirectoryName (const juce::String& name)
{
    // A name with any character other than an ASCII digit, such as "v3" or "3a", is not a version
    // directory.
    if (name.isEmpty() || ! name.containsOnly ("0123456789"))
        return std::nullopt;

    // Leading zeros are dropped first so the length test counts significant digits; "0" or "000"
    // leaves nothing and is refused, which keeps version 0 out.
    const auto digits = name.trimCharactersAtStart ("0");

    // The length test bounds the text before it is read as a 64-bit value, but a ten-digit name
    // can still exceed 32 bits: "4294967295" passes and "4294967296" is refused.
    if (digits.isEmpty() || digits.length() > 10 || digits.getLargeIntValue() > 0xffffffffll)
        return std::nullopt;

    return (std::uint32_t) digits.getLargeIntValue();
}

bool sameIdentity (const FenzoSpacePackManifest& a, const FenzoSpacePackManifest& b) noexcept
{
    // Only the space id and pack version count here, so refresh can find the listed entry first
    // and then compare the hashes separately to report a changed pack.
    return a.spaceId == b.spaceId && a.packVersion == b.packVersion;
}
} // namespace

//==============================================================================
const FenzoSpacePackManifest* FenzoInstalledSpaceCatalogSnapshot::findExact (const juce::String& spaceId, std::uint32_t packVersion,
                                                                            const juce::String& manifestSha256,
                                                                            const juce::String& responseSetSha256) const noexcept
{
    // Both hashes must match as well as the id and version, so a pack whose bytes differ from the
    // listed one yields nullptr.
    for (const auto& manifest : manifests)
        if (manifest.spaceId == spaceId && manifest.packVersion == packVersion
            && manifest.manifestSha256 == manifestSha256 && manifest.responseSetSha256 == responseSetSha256)
            return &manifest;

    return nullptr;
}

const FenzoSpacePackManifest* FenzoInstalledSpaceCatalogSnapshot::findLatest (const juce::String& spaceId) const noexcept
{
    const FenzoSpacePackManifest* latest = nullptr;

    for (const auto& manifest : manifests)
        if (manifest.spaceId == spaceId && (latest == nullptr || manifest.packVersion > latest->packVersion))
            latest = &manifest;

    return latest;
}

//==============================================================================
FenzoInstalledSpaceCatalog::FenzoInstalledSpaceCatalog (const juce::File& contentRootIn,
                                                        std::vector<FenzoTrustedContentKey> trustedKeysIn,
                                                        const juce::String& pluginVersionIn,
                                                        const FenzoSpacePackLimits& limitsIn,
                                                        std::function<void()> changeCallbackIn,
                                                        std::function<void()> inScanCallbackIn)
    : juce::Thread ("Fenzo catalog"),
      contentRoot (contentRootIn),
      trustedKeys (std::move (trustedKeysIn)),
      pluginVersion (pluginVersionIn),
      limits (limitsIn),
      changeCallback (std::move (changeCallbackIn)),
      inScanCallback (std::move (inScanCallbackIn)),
      snapshot (std::make_shared<const Snapshot>())
{
}

FenzoInstalledSpaceCatalog::~FenzoInstalledSpaceCatalog()
{
    // The thread is joined before the members are destroyed, since run and refresh read them.
    stopAndJoin();
}

bool FenzoInstalledSpaceCatalog::startBackgroundScanning()
{
    // The generation is bumped before the thread starts, so its first loop finds an unhandled
    // request and scans at once instead of waiting.
    requestRefresh();

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);

    return isThreadRunning();
}

void FenzoInstalledSpaceCatalog::requestRefresh()
{
    // The counter only grows, and run compares it only with the last handled value, so several
    // requests made before the thread looks again collapse into one scan.
    refreshGeneration.fetch_add (1);
    notify();
}

std::shared_ptr<const FenzoInstalledSpaceCatalog::Snapshot> FenzoInstalledSpaceCatalog::getSnapshot() const
{
    return snapshot.load();
}

void FenzoInstalledSpaceCatalog::stopAndJoin()
{
    // The exit flag is set before notify, so the woken thread sees it at its loop check instead of
    // waiting out idleWaitMilliseconds; -1 makes stopThread wait without a time limit.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void FenzoInstalledSpaceCatalog::run()
{
    std::uint64_t handledGeneration = 0;

    while (! threadShouldExit())
    {
        // The value is read before the scan and recorded after it, so a request that arrives
        // during refresh leaves the counter ahead and causes one more scan on the next loop.
        const auto requested = refreshGeneration.load();

        if (requested == handledGeneration)
        {
            wait (idleWaitMilliseconds);
            continue;
        }

        refresh();

        if (changeCallback)
            changeCallback();

        handledGeneration = requested;
    }
}

std::shared_ptr<const FenzoInstalledSpaceCatalog::Snapshot> FenzoInstalledSpaceCatalog::refresh()
{
    const auto previous = snapshot.load();
    auto next = std::make_shared<Snapshot>();
    // Ids start at 1, so every scan's snapshot is distinguishable from the constructor's empty one
    // with id 0.
    next->snapshotId = nextSnapshotId++;

    const auto spaces = contentRoot.getChildFile ("Spaces");

    // Without a Spaces directory, the previous manifests are republished under the new id with an
    // empty issue list, so listed packs are not dropped.
    if (getPackEntryInfo (spaces).kind != FenzoPackEntryKind::directory)
    {
        next->manifests = previous->manifests;
        snapshot.store (next);
        return next;
    }

    std::vector<FenzoSpacePackManifest> found;

    for (const auto& [spaceDirectory, info] : listPackDirectory (spaces))
    {
        // A symbolic link is refused whatever it points at, and so is a directory whose name is
        // not a valid space id; plain files at this level are skipped without an issue.
        if (info.kind == FenzoPackEntryKind::symbolicLink
            || (info.kind == FenzoPackEntryKind::directory && ! FenzoSpacePackValidator::isValidSpaceId (spaceDirectory.getFileName())))
        {
            next->issues.push_back ({ spaceDirectory, Code::unsafePath, "Installed Space Pack identity path is invalid." });
            continue;
        }

        if (info.kind == FenzoPackEntryKind::directory)
            scanSpaceDirectory (spaceDirectory, found, next->issues);
    }

    // Ordering is by space id, then pack version, e.g. ("a",2), ("b",1), ("b",3); only the scan
    // that fills an empty list keeps this order whole.
    std::sort (found.begin(), found.end(), [] (const auto& a, const auto& b)
    {
        const auto order = a.spaceId.compare (b.spaceId);
        return order != 0 ? order < 0 : a.packVersion < b.packVersion;
    });

    if (previous->manifests.empty())
    {
        next->manifests = std::move (found);
    }
    else
    {
        // Later scans start from the previous list and append to it, so earlier entries keep their
        // index and a pack gone from disk stays listed.
        next->manifests = previous->manifests;

        for (auto& manifest : found)
        {
            const auto earlier = std::find_if (next->manifests.begin(), next->manifests.end(),
                                               [&manifest] (const auto& listed) { return sameIdentity (listed, manifest); });

            // New identities go to the end in this scan's sorted order; an identity already listed
            // with different hashes keeps its first entry and only adds an identityConflict issue.
            if (earlier == next->manifests.end())
                next->manifests.push_back (std::move (manifest));
            else if (earlier->manifestSha256 != manifest.manifestSha256 || earlier->responseSetSha256 != manifest.responseSetSha256)
                next->issues.push_back ({ manifest.installedDirectory, Code::identityConflict,
                                          "An immutable installed Space Pack changed during this session." });
        }
    }

    snapshot.store (next);
    return next;
}

void FenzoInstalledSpaceCatalog::scanSpaceDirectory (const juce::File& spaceDirectory, std::vector<FenzoSpacePackManifest>& found,
                                                     std::vector<FenzoInstalledSpaceCatalogIssue>& issues) const
{
    for (const auto& [versionDirectory, info] : listPackDirectory (spaceDirectory))
    {
        if (info.kind != FenzoPackEntryKind::directory && info.kind != FenzoPackEntryKind::symbolicLink)
            continue;

        const auto version = parseVersionDirectoryName (versionDirectory.getFileName());

        // A link is refused even when its name is numeric, and so is a directory whose name does
        // not parse as a version, such as "latest".
        if (info.kind == FenzoPackEntryKind::symbolicLink || ! version)
        {
            issues.push_back ({ versionDirectory, Code::unsafePath, "Installed Space Pack version path is invalid." });
            continue;
        }

        auto result = FenzoSpacePackValidator::validateInstalledDirectory (versionDirectory, trustedKeys, limits,
                                                                           FenzoSpacePackValidationDepth::metadataOnly);

        // Runs after every validation, failed or not, and before any issue or manifest is recorded
        // for this directory.
        if (inScanCallback)
            inScanCallback();

        if (! result.isOk())
        {
            issues.push_back ({ versionDirectory, result.code, result.message });
            continue;
        }

        auto& manifest = *result.manifest;

        if (! FenzoSpacePackValidator::isPluginVersionCompatible (manifest.minimumPluginVersion, pluginVersion))
        {
            issues.push_back ({ versionDirectory, Code::pluginTooOld, "Installed Space Pack requires a newer R-Fenzo version." });
            continue;
        }

        // The signed identity must match the path: Spaces/x/3 holding a manifest for version 4, or
        // for space y, is rejected.
        if (manifest.spaceId != spaceDirectory.getFileName() || manifest.packVersion != *version)
        {
            issues.push_back ({ versionDirectory, Code::identityConflict, "Installed path disagrees with the signed pack identity." });
            continue;
        }

        found.push_back (std::move (manifest));
    }
}
} // namespace rfenzo
