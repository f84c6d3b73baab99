/*
 * Caches the decoded pictures of installed packs in a map keyed by space id, pack version and
 * artwork digest. On a miss, artworkFor reads once through readArtwork and stores the result even
 * when it is an invalid image, so a broken file is not read again. keepOnly later drops keys that
 * the current catalog no longer lists.
 */
#include "editor/FenzoInstalledArtworkCache.h"

#include "library/FenzoSpacePackFiles.h"

namespace rfenzo::ui
{

FenzoInstalledArtworkCache::FenzoInstalledArtworkCache (const FenzoSpacePackLimits& limitsIn)
    : limits (limitsIn)
{
}

FenzoInstalledArtworkCache::Key FenzoInstalledArtworkCache::keyOf (const FenzoSpacePackManifest& manifest)
{
    return { manifest.spaceId, manifest.packVersion, manifest.artworkSha256 };
}

juce::Image FenzoInstalledArtworkCache::artworkFor (const FenzoSpacePackManifest& manifest)
{
    const auto key = keyOf (manifest);

    // A cached invalid image is returned here too; this is what keeps a failed read from
    // repeating.
    if (const auto found = pictures.find (key); found != pictures.end())
        return found->second;

    // Counts misses only, so it rises once per distinct key however often a card asks.
    ++decodeCount;
    return pictures[key] = readArtwork (manifest, limits);
}

void FenzoInstalledArtworkCache::keepOnly (const FenzoInstalledSpaceCatalogSnapshot& catalog)
{
    // Compares whole keys, so a pack still listed under a new version or digest loses its old
    // picture.
    for (auto entry = pictures.begin(); entry != pictures.end();)
    {
        const auto listed = std::any_of (catalog.manifests.begin(), catalog.manifests.end(),
                                         [&entry] (const FenzoSpacePackManifest& m) { return keyOf (m) == entry->first; });
        entry = listed ? std::next (entry) : pictures.erase (entry);
    }
}

juce::Image FenzoInstalledArtworkCache::readArtwork (const FenzoSpacePackManifest& manifest, const FenzoSpacePackLimits& limits)
{
    // The file may have changed since the catalog validated it: only the validated bytes are drawn.
    juce::MemoryBlock bytes;

    if (! readValidatedPackFile (manifest.installedDirectory, manifest.artworkPath, limits.maxArtworkBytes,
                                 manifest.artworkSha256, bytes))
        return {};

    // loadFrom gives an invalid image when the bytes decode as no known format.
    return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

} // namespace rfenzo::ui
