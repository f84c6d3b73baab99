#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rfenzo::ui::testing
{

/** Keeps JUCE's message manager alive for a test that builds components or fonts. */
struct GuiScope
{
    juce::ScopedJuceInitialiser_GUI initialiser;
};

/** An ARGB image of the given size, cleared to transparent and drawn into by `draw`. */
juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& draw,
                        juce::Colour background = juce::Colours::transparentBlack);

/** The same drawing with the graphics context clipped to `clip`, as a partial repaint sees it. */
juce::Image paintImageClipped (int width, int height, juce::Rectangle<int> clip,
                               const std::function<void (juce::Graphics&)>& draw,
                               juce::Colour background = juce::Colours::transparentBlack);

/** The first pixel inside `region` where the two images differ, or nothing. */
std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region);

/** Whether any pixel in `region` differs from `colour`. */
bool anyPixelDiffers (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour);

/** The pixel at (x, y) rounded from floating-point coordinates. */
juce::Colour pixelAt (const juce::Image& image, float x, float y);

/** Whether two colours are within `tolerance` on every channel. */
bool near (juce::Colour a, juce::Colour b, int tolerance);

} // namespace rfenzo::ui::testing
