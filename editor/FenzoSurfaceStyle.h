#pragma once

#include "editor/FenzoSurfacePalette.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::ui
{

/*  Measures the surface's drawing shares: design units to pixels and the four-letter texture seeds.
    The surface is designed on a 1200 x 800 canvas; every length of its drawing is given in those
    design units and multiplied by the surface scale at run time. Constant: any thread.
*/

//==============================================================================
/** A design length in whole pixels: n x s, a half going to the even neighbour. */
inline int scaledPixels (float designUnits, float scale) noexcept   { return juce::roundToInt (designUnits * scale); }

//==============================================================================
/** A texture seed written as four letters: their bytes read big-endian ("HEAD" is 0x48454144). */
constexpr uint32_t letterSeed (const char (&letters)[5]) noexcept
{
    return (uint32_t (uint8_t (letters[0])) << 24) | (uint32_t (uint8_t (letters[1])) << 16)
         | (uint32_t (uint8_t (letters[2])) << 8)  |  uint32_t (uint8_t (letters[3]));
}

} // namespace rfenzo::ui
