#pragma once

#include "library/FenzoInstalledSpaceCatalog.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <tuple>

namespace rfenzo::ui
{

/** The pictures of installed packs, decoded once per pack for the editor's life.

    A picture is read through the pack code's bounded reader (no link followed, nothing but a
    regular file opened, never blocking, at most the pack rules' artwork size) and used only when
    its bytes still carry the digest the catalog validated; anything else leaves the card with
    its placeholder. Entries are keyed by space id, pack version and artwork digest, so a pack
    listed again keeps its picture and a changed pack is read afresh; a failed read is remembered
    as well, so a broken file costs one look, not one per poll. Message thread only.
*/
class FenzoInstalledArtworkCache
{
public:
    explicit FenzoInstalledArtworkCache (const FenzoSpacePackLimits& limits = {});

    /** The pack's picture, or an invalid image when it cannot be read as validated. */
    juce::Image artworkFor (const FenzoSpacePackManifest& manifest);

    /** Forgets every picture of a pack that this catalog no longer lists. */
    void keepOnly (const FenzoInstalledSpaceCatalogSnapshot& catalog);

    /** How many pictures were read and decoded (or failed to) so far. */
    int getDecodeCount() const noexcept   { return decodeCount; }

    /** One read of an installed pack's picture, as the cache makes it. */
    static juce::Image readArtwork (const FenzoSpacePackManifest& manifest, const FenzoSpacePackLimits& limits);

private:
    using Key = std::tuple<juce::String, std::uint32_t, juce::String>;

    static Key keyOf (const FenzoSpacePackManifest&);

    FenzoSpacePackLimits limits;
    std::map<Key, juce::Image> pictures;
    int decodeCount = 0;
};

} // namespace rfenzo::ui
