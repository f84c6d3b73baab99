#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace rfenzo::ui
{

/*  The three procedural textures every panel of the surface uses, and the surface's background.
    Nothing is cached: each routine hashes its cells at paint time. Grain cells sit at absolute
    pixel multiples from the area's rounded origin and start one cell before the clip region, so a
    partial repaint draws exactly the dots a full repaint draws there. Message thread only.
*/

/** A sparse grain of square dots: one per cell of max (2, spacing x scale rounded) pixels, in the
    light colour on odd hashes and the dark colour on even ones. */
void drawSurfaceGrain (juce::Graphics& g, juce::Rectangle<float> area, float scale,
                       juce::Colour light, juce::Colour dark, uint32_t seed,
                       float spacing, float sizeFactor);

/** A plate: diagonal gradient, grain, a rim highlight and a shadow along the bottom and right edges
    (swapped for an inset plate). */
void fillMetalSurface (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, float scale,
                       juce::Colour top, juce::Colour bottom, uint32_t seed, bool inset, float strength);

/** Soft rounded flecks whose alpha grows from alphaFloor at the top to full at the bottom. */
void drawSurfaceMottle (juce::Graphics& g, juce::Rectangle<float> area, float scale,
                        juce::Colour light, juce::Colour dark, uint32_t seed, float alphaFloor);

/** The rim of a plate: an inner rounded outline in the highlight colour and the bottom and right
    inner edges in the shadow colour. */
void drawPlateRim (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, float scale,
                   juce::Colour highlight, juce::Colour shadow);

/** The dark surface behind everything: gradient, grain, the browser's side panel, its divider and
    the lines under the header and above the footer. `bounds` is the surface's local bounds. */
void drawSurfaceBackground (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Rectangle<int> headerArea,
                            juce::Rectangle<int> browserArea, float scale);

} // namespace rfenzo::ui
