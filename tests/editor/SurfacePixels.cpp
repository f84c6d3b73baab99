/*
 * Draws into offscreen ARGB images and reads their pixels back, so painting tests can check what a
 * paint routine produced without a window. The two paint functions build the image the same way
 * and differ only in the clip applied before drawing; the remaining functions compare or sample
 * the result.
 */
#include "tests/editor/SurfacePixels.h"

namespace rfenzo::ui::testing
{

juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& draw, juce::Colour background)
{
    // The last argument clears the image to transparent black, so pixels the drawing never touches
    // read as ARGB zero.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    // A transparent background is skipped because the image is already cleared.
    if (! background.isTransparent())
        g.fillAll (background);

    draw (g);
    return image;
}

juce::Image paintImageClipped (int width, int height, juce::Rectangle<int> clip,
                               const std::function<void (juce::Graphics&)>& draw, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    if (! background.isTransparent())
        g.fillAll (background);

    // The clip comes after the background fill, so the background covers the whole image and only
    // draw is limited to clip.
    g.reduceClipRegion (clip);
    draw (g);
    return image;
}

std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    // Rows are scanned top to bottom, so the point returned is the topmost, then leftmost,
    // difference; region must lie inside both images.
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (da.getPixelColour (x, y).getARGB() != db.getPixelColour (x, y).getARGB())
                return juce::Point<int> { x, y };

    return std::nullopt;
}

bool anyPixelDiffers (const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour)
{
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (image.getPixelAt (x, y).getARGB() != colour.getARGB())
                return true;

    return false;
}

juce::Colour pixelAt (const juce::Image& image, float x, float y)
{
    // Coordinates are rounded, e.g. (3.6, 1.2) reads the pixel at (4, 1).
    return image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Channels are compared one by one, alpha included; with tolerance 2, red 100 against 102
    // passes and against 103 fails.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

} // namespace rfenzo::ui::testing
