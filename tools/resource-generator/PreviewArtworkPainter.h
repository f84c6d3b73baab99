#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::tools
{
/** The five synthetic spaces whose packs the bundle previews before they are downloaded. */
enum class PreviewSpace
{
    cedarRoom,
    copperTunnel,
    porcelainGallery,
    snowCourtyard,
    submergedVault
};

/** Paints one stand-in preview artwork procedurally: 480 x 320, RGB. The same seed always gives
    the same pixels. */
juce::Image paintPreviewArtwork (PreviewSpace space, std::uint64_t seed);
} // namespace rfenzo::tools
