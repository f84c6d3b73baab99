#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rfenzo::ui
{

/** The surface's constant colours. */
inline const juce::Colour parchmentColour { 0xffddd3c4 };  /**< text, outlines and glyphs on the dark surface */
inline const juce::Colour inkColour       { 0xff292a27 };  /**< dark ink on the paper-coloured hero */
inline const juce::Colour graphiteColour  { 0xff686963 };  /**< secondary text on the hero */
inline const juce::Colour brassColour     { 0xffc4a15f };  /**< pressed, active, selected, favourite, progress */

} // namespace rfenzo::ui
