#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rfenzo::ui
{

/*  The pictures of the six built-in spaces, decoded from the plug-in's embedded PNGs once per
    process on first need, and the three ways the surface puts a picture into a rounded rectangle.
    A space without a picture gets a placeholder pictogram. Message thread only; the store's
    construction is a function-local static, so two editors painting at once decode once.
*/

/** The built-in picture at list position 0 ... 5 (decoding all six on the first call), or the
    null image for any other position or a picture that did not decode. */
const juce::Image& builtInArtwork (int position);

/** The shared null image returned wherever no picture exists. */
const juce::Image& nullArtwork();

/** How many embedded pictures have been decoded in this process (six once the store exists). */
int decodedArtworkCount() noexcept;

//==============================================================================
/** The whole picture inside the area, aspect kept and centred, over its top-left pixel's colour;
    pillar-boxed pictures get their side edges feathered into that colour. */
void drawAspectFitArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float cornerRadius);

/** The picture cropped to the area's aspect around its centre and stretched over the area. */
void drawAspectFillArtwork (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                            juce::Colour unused, float cornerRadius);

/** The part of the picture inside `source` (each number rounded) stretched over exactly the area. */
void drawArtworkSource (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                        juce::Rectangle<float> source, juce::Colour unused, float cornerRadius);

/** The accent-tinted placeholder of a space without picture: a pictogram by id (arches, panels,
    stair, or a hanging plate for every other id) under a dot screen. */
void drawArtworkPlaceholder (juce::Graphics& g, juce::Rectangle<int> area, int id, juce::Colour accent, float scale);

/** The part of the chamber's picture its card thumbnail shows: 64 % of the picture's height around
    its centre of interest (56.5 % across, 62 % down), the thumbnail's aspect kept and never reaching
    past the picture's edges (a very wide thumbnail takes the full width instead). */
juce::Rectangle<float> chamberFocusCrop (const juce::Image& picture, juce::Rectangle<float> thumbnail);

/** A space's picture as the hero shows it: the plate (id 5) fitted, every other picture filled,
    the placeholder when `picture` is not valid. */
void drawSpaceArtwork (juce::Graphics& g, juce::Rectangle<int> area, int id, juce::Colour accent,
                       const juce::Image& picture, float scale);

} // namespace rfenzo::ui
