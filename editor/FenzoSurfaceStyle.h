#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::ui
{

/*  The editor surface's shared measures: its scale, the palette, the two text faces and the
    four-letter texture seeds. The surface is designed on a 1200 x 800 canvas; every length of its
    drawing is given in those design units and multiplied by the scale at run time.
    Message thread only (fonts), constants anywhere.
*/

//==============================================================================
/** The surface scale s = min (width / 1200, height / 800), clamped to 0.8 ... 1.7. */
float surfaceScale (int width, int height) noexcept;

/** A design length in whole pixels: n x s, a half going to the even neighbour. */
inline int scaledPixels (float designUnits, float scale) noexcept   { return juce::roundToInt (designUnits * scale); }

//==============================================================================
inline const juce::Colour parchmentColour { 0xffddd3c4 };   /**< text, outlines and glyphs on the dark surface */
inline const juce::Colour inkColour       { 0xff292a27 };   /**< dark ink on the paper-coloured hero */
inline const juce::Colour graphiteColour  { 0xff686963 };   /**< secondary text on the hero */
inline const juce::Colour brassColour     { 0xffc4a15f };   /**< pressed, active, selected, favourite and progress */

//==============================================================================
/** The face of every label, button and value at max (height, 8), kerning factor 0.08.
    The embedded sans-serif that stands in for Arial, so every machine draws the same text. */
juce::Font labelFont (float height);

/** The title face at exactly `height`, bold or regular: the embedded serif that stands in for Georgia. */
juce::Font displayFont (float height, bool bold);

//==============================================================================
/** A texture seed written as four letters: their bytes read big-endian ("HEAD" is 0x48454144). */
constexpr uint32_t letterSeed (const char (&letters)[5]) noexcept
{
    return (uint32_t (uint8_t (letters[0])) << 24) | (uint32_t (uint8_t (letters[1])) << 16)
         | (uint32_t (uint8_t (letters[2])) << 8)  |  uint32_t (uint8_t (letters[3]));
}

} // namespace rfenzo::ui
