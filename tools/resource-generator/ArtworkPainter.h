#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::tools
{

/** The six space artworks, in the order of the resource table. */
enum class Artwork
{
    cathedral,
    studioRoom,
    concreteStair,
    chamber,
    abandonedBuilding,
    plate
};

/** Paints one artwork procedurally: 1536 x 1024, RGB, with a seeded film grain whose strength
    keeps each PNG near 1 MB. The same seed always gives the same pixels. */
juce::Image paintArtwork (Artwork artwork, std::uint64_t seed);

} // namespace rfenzo::tools
