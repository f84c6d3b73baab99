/*
 * Paints the five preview images with JUCE Graphics: each painter fills a vertical gradient, then
 * draws shapes whose tints, sizes or positions come from one SeededNoise stream.
 * paintPreviewArtwork creates a cleared 480 x 320 RGB image, seeds the stream and dispatches on
 * the space. The pixels therefore follow from the space, the seed and the order in which the
 * painter draws values.
 */
#include "tools/resource-generator/PreviewArtworkPainter.h"

#include "tools/resource-generator/SeededNoise.h"

namespace rfenzo::tools
{
namespace
{
constexpr int previewWidth = 480;
constexpr int previewHeight = 320;

using juce::Colour;

void gradient (juce::Graphics& g, Colour top, Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) previewHeight, false));
    g.fillAll();
}

void cedarRoom (juce::Graphics& g, SeededNoise& noise)
{
    gradient (g, Colour (0xff5a3418), Colour (0xffc9874a));

    // 24 slats at a 20 px pitch, 16 px wide from x = 2, span the 480 px width. Each takes one
    // uniform value for its tint and stops at 72 % of the height, where the floor band begins.
    for (int slat = 0; slat < 24; ++slat)
    {
        g.setColour (Colour (0xff7a4a22).interpolatedWith (Colour (0xffe0a868), (float) noise.nextUniform()).withAlpha (0.55f));
        g.fillRect ((float) slat * 20.0f + 2.0f, 0.0f, 16.0f, (float) previewHeight * 0.72f);
    }

    g.setColour (Colour (0xff3a200c).withAlpha (0.8f));
    g.fillRect (0.0f, previewHeight * 0.72f, (float) previewWidth, previewHeight * 0.28f);
}

void copperTunnel (juce::Graphics& g, SeededNoise& noise)
{
    gradient (g, Colour (0xff1b0f08), Colour (0xff4a2a16));

    // Largest ring first, so smaller ones draw over it; ring 12 is about 216 px in radius and
    // overruns the image, and the mix 1 - ring / 12 darkens the copper towards the centre.
    for (int ring = 12; ring > 0; --ring)
    {
        const auto radius = 18.0f * (float) ring + (float) noise.nextRange (-3.0, 3.0);
        g.setColour (Colour (0xffb8733a).interpolatedWith (Colour (0xff3a1e0c), 1.0f - ring / 12.0f).withAlpha (0.8f));
        g.drawEllipse (previewWidth * 0.5f - radius * 1.3f, previewHeight * 0.5f - radius, radius * 2.6f, radius * 2.0f, 3.0f);
    }
}

void porcelainGallery (juce::Graphics& g, SeededNoise& noise)
{
    gradient (g, Colour (0xffeef2f4), Colour (0xffb9c7d0));

    // An 8 by 12 grid of 40 px cells fills 320 x 480 exactly; tile alpha runs from 0.12 to 0.225.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 12; ++column)
        {
            const auto shade = (float) noise.nextRange (0.0, 0.35);
            g.setColour (Colour (0xff2f5f8a).withAlpha (0.12f + shade * 0.3f));
            g.fillRect ((float) column * 40.0f + 3.0f, (float) row * 40.0f + 3.0f, 34.0f, 34.0f);
        }

    g.setColour (Colour (0xfffdfdfd).withAlpha (0.6f));
    g.fillEllipse (previewWidth * 0.35f, previewHeight * 0.1f, previewWidth * 0.3f, previewHeight * 0.25f);
}

void snowCourtyard (juce::Graphics& g, SeededNoise& noise)
{
    gradient (g, Colour (0xff8fa3b8), Colour (0xffe9eef2));
    g.setColour (Colour (0xff5d6873).withAlpha (0.7f));
    g.fillRect (0.0f, previewHeight * 0.35f, previewWidth * 0.12f, previewHeight * 0.65f);
    g.fillRect (previewWidth * 0.88f, previewHeight * 0.35f, previewWidth * 0.12f, previewHeight * 0.65f);

    // Four stream values per flake, so changing the count shifts every value drawn after it.
    for (int flake = 0; flake < 260; ++flake)
    {
        const auto size = (float) noise.nextRange (1.0, 4.0);
        g.setColour (juce::Colours::white.withAlpha ((float) noise.nextRange (0.4, 0.95)));
        g.fillEllipse ((float) noise.nextRange (0.0, previewWidth), (float) noise.nextRange (0.0, previewHeight), size, size);
    }
}

void submergedVault (juce::Graphics& g, SeededNoise& noise)
{
    gradient (g, Colour (0xff0b1f2a), Colour (0xff02070a));

    for (int wave = 0; wave < 14; ++wave)
    {
        juce::Path line;
        const auto y = 30.0f + (float) wave * 21.0f;
        line.startNewSubPath (0.0f, y);

        // 21 points per line, 24 px apart from x = 0 to 480, each jittered by up to 5 px; lines
        // run from y = 30 to 303 and grow more opaque, 0.10 to 0.36.
        for (int x = 0; x <= previewWidth; x += 24)
            line.lineTo ((float) x, y + (float) noise.nextRange (-5.0, 5.0));

        g.setColour (Colour (0xff3f8f9a).withAlpha (0.1f + 0.02f * (float) wave));
        g.strokePath (line, juce::PathStrokeType (2.0f));
    }
}
} // namespace

juce::Image paintPreviewArtwork (PreviewSpace space, std::uint64_t seed)
{
    // Cleared on creation, so a space the switch doesn't handle gives a black image.
    juce::Image image (juce::Image::RGB, previewWidth, previewHeight, true);
    juce::Graphics g (image);
    SeededNoise noise (seed);

    switch (space)
    {
        case PreviewSpace::cedarRoom:        cedarRoom (g, noise); break;
        case PreviewSpace::copperTunnel:     copperTunnel (g, noise); break;
        case PreviewSpace::porcelainGallery: porcelainGallery (g, noise); break;
        case PreviewSpace::snowCourtyard:    snowCourtyard (g, noise); break;
        case PreviewSpace::submergedVault:   submergedVault (g, noise); break;
    }

    return image;
}
} // namespace rfenzo::tools
