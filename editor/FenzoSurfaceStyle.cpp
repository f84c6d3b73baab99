/*
 * Converts the window size to the design scale and builds the surface's two text fonts from the
 * embedded faces.
 */
#include "editor/FenzoSurfaceStyle.h"

#include "editor/FenzoSurfaceFonts.h"

namespace rfenzo::ui
{

float surfaceScale (int width, int height) noexcept
{
    // The tighter axis wins: 1800 x 800 gives min (1.5, 1.0) = 1.0, and the result is then clamped
    // to 0.8..1.7.
    const auto s = juce::jmin ((float) width / 1200.0f, (float) height / 800.0f);
    return juce::jlimit (0.8f, 1.7f, s);
}

juce::Font labelFont (float height)
{
    // Label text never goes below 8 px, whatever height the caller asks for.
    return juce::Font (embeddedTypeface (SurfaceFace::sans, false))
               .withHeight (juce::jmax (height, 8.0f))
               .withExtraKerningFactor (0.08f);
}

juce::Font displayFont (float height, bool bold)
{
    return juce::Font (embeddedTypeface (SurfaceFace::serif, bold)).withHeight (height);
}

} // namespace rfenzo::ui
