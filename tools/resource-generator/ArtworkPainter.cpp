/*
 * Paints one of six scenes, chosen by the Artwork value, into a 1536 by 1024 RGB image, then adds
 * per-pixel grain. paintArtwork creates the image and one SeededNoise from the seed, and hands
 * that noise object to the scene painter and afterwards to the grain pass. The two share its
 * stream of draws, so adding or removing a draw in a painter changes every value that later code
 * receives, including the grain. The painters reuse small helpers for gradients, vignettes, light
 * shafts, pointed arches and perspective floors, all working in the same fixed pixel coordinates.
 */
#include "tools/resource-generator/ArtworkPainter.h"

#include "tools/resource-generator/SeededNoise.h"

#include <cmath>

namespace rfenzo::tools
{
namespace
{
// The canvas size for the image and every helper; the painters place shapes at absolute pixel
// positions tuned to this size, so changing it crops or leaves gaps instead of rescaling the
// scenes.
constexpr int width = 1536;
constexpr int height = 1024;
constexpr float grainLevels = 0.8f;

using juce::Colour;

void verticalGradient (juce::Graphics& g, Colour top, Colour bottom)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) height, false));
    g.fillAll();
}

// The final true makes the gradient radial: it is transparent at the canvas centre and reaches
// black at the given alpha at (0,0), about 923 px away, so the corners get the full strength.
void vignette (juce::Graphics& g, float strength)
{
    juce::ColourGradient shade (juce::Colours::transparentBlack, width * 0.5f, height * 0.5f,
                                juce::Colours::black.withAlpha (strength), 0.0f, 0.0f, true);
    g.setGradientFill (shade);
    g.fillAll();
}

// Builds a trapezoid that is 0.4 * spread wide at the source and 2 * spread wide at the target,
// then fades its colour to transparent along the from-to line. For example, spread 60 gives 24 px
// at the top and 120 px at the bottom.
void lightShaft (juce::Graphics& g, juce::Point<float> from, float spread, juce::Point<float> to, Colour colour)
{
    juce::Path shaft;
    shaft.startNewSubPath (from.x - spread * 0.2f, from.y);
    shaft.lineTo (from.x + spread * 0.2f, from.y);
    shaft.lineTo (to.x + spread, to.y);
    shaft.lineTo (to.x - spread, to.y);
    shaft.closeSubPath();
    g.setGradientFill (juce::ColourGradient (colour, from.x, from.y, colour.withAlpha (0.0f), to.x, to.y, false));
    g.fillPath (shaft);
}

// The sides rise straight to the spring line, 38% of the height below the top. Two quadratic
// curves, with control points at 8% of the height, meet at the top centre and form the point. The
// edge is stroked after the fill so it stays visible on top.
void pointedArch (juce::Graphics& g, juce::Rectangle<float> bounds, Colour fill, Colour edge, float edgeThickness)
{
    juce::Path arch;
    const auto springLine = bounds.getY() + bounds.getHeight() * 0.38f;
    arch.startNewSubPath (bounds.getX(), bounds.getBottom());
    arch.lineTo (bounds.getX(), springLine);
    arch.quadraticTo (bounds.getX(), bounds.getY() + bounds.getHeight() * 0.08f, bounds.getCentreX(), bounds.getY());
    arch.quadraticTo (bounds.getRight(), bounds.getY() + bounds.getHeight() * 0.08f, bounds.getRight(), springLine);
    arch.lineTo (bounds.getRight(), bounds.getBottom());
    arch.closeSubPath();
    g.setColour (fill);
    g.fillPath (arch);
    g.setColour (edge);
    g.strokePath (arch, juce::PathStrokeType (edgeThickness));
}

// Draws 2 * count + 1 rays from the vanishing point to the bottom edge, spaced width / count apart
// around the centre, so the outer rays land off the canvas. With count 12 the step is 128 px and
// the extremes are at -768 and 2304.
void perspectiveFloor (juce::Graphics& g, juce::Point<float> vanishing, float horizon, Colour lines, int count)
{
    g.setColour (lines);

    for (int i = -count; i <= count; ++i)
        g.drawLine (vanishing.x, vanishing.y, width * 0.5f + i * (width / (float) count), (float) height, 1.6f);

    for (int i = 1; i <= count; ++i)
    {
        // The exponent 2.2 bunches the cross lines near the horizon and spreads them toward the
        // bottom; their thickness grows from just over 1 px to 3 px as t goes to 1.
        const auto t = std::pow ((float) i / count, 2.2f);
        const auto y = horizon + t * (height - horizon);
        g.drawLine (0.0f, y, (float) width, y, 1.0f + 2.0f * t);
    }
}

//==============================================================================
void paintCathedral (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff2a1c12), Colour (0xffb08a5c));
    const juce::Point<float> vanishing (width * 0.5f, height * 0.52f);

    for (int bay = 0; bay < 7; ++bay)
    {
        // depth falls from 1 to 0.25 at bay 6, and the sizes scale with its square, so the arches
        // shrink from 560x900 to 35x56.25. Nearer bays are drawn first, so each farther, lighter
        // arch covers the middle of the previous one.
        const auto depth = 1.0f - bay / 8.0f;
        const auto archWidth = 560.0f * depth * depth;
        const auto archHeight = 900.0f * depth * depth;
        const auto shade = juce::jlimit (0.0f, 1.0f, 0.25f + bay * 0.1f);
        // The arch's bottom sits 0.45 * archHeight below the vanishing point, so its top is 0.55 *
        // archHeight above it.
        const juce::Rectangle<float> bounds (vanishing.x - archWidth * 0.5f, vanishing.y + archHeight * 0.45f - archHeight,
                                             archWidth, archHeight);
        pointedArch (g, bounds, Colour (0xff6b5035).interpolatedWith (Colour (0xfff0d8a8), shade).withAlpha (0.85f),
                     Colour (0xff1e140c).withAlpha (0.7f), 10.0f * depth);

        for (auto side : { -1.0f, 1.0f })
        {
            const auto x = vanishing.x + side * archWidth * 0.62f;
            g.setColour (Colour (0xff3b2a1b).withAlpha (0.8f));
            // The pillars run from 30% down the arch for a full canvas height, so they always
            // reach past the bottom edge and are clipped.
            g.fillRect (juce::Rectangle<float> (x - 18.0f * depth, bounds.getY() + archHeight * 0.3f, 36.0f * depth, (float) height));
        }
    }

    // Rose window.
    const juce::Point<float> rose (width * 0.5f, height * 0.2f);
    g.setColour (Colour (0xffffe2a0).withAlpha (0.8f));
    g.fillEllipse (juce::Rectangle<float> (150.0f, 150.0f).withCentre (rose));
    g.setColour (Colour (0xff5a3a20));

    // The 16 spokes of length 75 match the radius of the 150 px window.
    for (int spoke = 0; spoke < 16; ++spoke)
    {
        const auto angle = spoke * juce::MathConstants<float>::twoPi / 16.0f;
        g.drawLine (rose.x, rose.y, rose.x + 75.0f * std::cos (angle), rose.y + 75.0f * std::sin (angle), 3.0f);
    }

    // Each shaft takes one noise draw for its spread, which ranges from 60 to 100.
    for (int shaft = 0; shaft < 4; ++shaft)
        lightShaft (g, { 200.0f + shaft * 90.0f, 0.0f }, 60.0f + (float) noise.nextRange (0.0, 40.0),
                    { 700.0f + shaft * 160.0f, (float) height }, Colour (0xfffff0c8).withAlpha (0.16f));

    perspectiveFloor (g, vanishing, height * 0.62f, Colour (0xff2b1d12).withAlpha (0.35f), 12);
    vignette (g, 0.65f);
}

void paintStudioRoom (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff3a2618), Colour (0xff7a5234));
    const juce::Rectangle<float> wall (240.0f, 120.0f, 1056.0f, 560.0f);
    g.setColour (Colour (0xff5b3b25));
    g.fillRect (wall);

    // Absorber panels and a diffuser in the middle of the back wall.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 6; ++column)
        {
            // Leaves out the two middle panels of the middle row; the diffuser blocks below fill
            // roughly that gap.
            if (row == 1 && (column == 2 || column == 3))
                continue;

            const auto panel = juce::Rectangle<float> (wall.getX() + 24.0f + column * 170.0f, wall.getY() + 24.0f + row * 178.0f,
                                                       150.0f, 158.0f);
            const auto tone = (float) noise.nextRange (0.0, 0.25);
            g.setColour (Colour (0xff8c6a4c).interpolatedWith (Colour (0xff4a3424), tone));
            g.fillRoundedRectangle (panel, 6.0f);
        }

    // Makes two rows of 12 blocks (column block % 12, row block / 12) on a 27 px pitch starting
    // 364 px into the wall, which is where column 2 of the panels would start.
    for (int block = 0; block < 24; ++block)
    {
        const auto depth = (float) noise.nextRange (0.2, 1.0);
        g.setColour (Colour (0xffc79f72).withMultipliedBrightness (0.6f + 0.4f * depth));
        g.fillRect (juce::Rectangle<float> (wall.getX() + 364.0f + (block % 12) * 27.0f, wall.getY() + 212.0f + (block / 12) * 78.0f,
                                            24.0f, 74.0f));
    }

    for (int lamp = 0; lamp < 3; ++lamp)
    {
        const juce::Point<float> centre (420.0f + lamp * 350.0f, 70.0f);
        // The gradient radius is 260, half the 520 px ellipse, so each glow fades to nothing at
        // its rim.
        g.setGradientFill (juce::ColourGradient (Colour (0xffffd9a0).withAlpha (0.5f), centre.x, centre.y,
                                                 Colour (0x00ffd9a0), centre.x + 260.0f, centre.y, true));
        g.fillEllipse (juce::Rectangle<float> (520.0f, 520.0f).withCentre (centre));
    }

    // Floor boards in perspective.
    g.setColour (Colour (0xff4a2f1c));
    g.fillRect (juce::Rectangle<float> (0.0f, wall.getBottom(), (float) width, height - wall.getBottom()));
    // The vanishing point sits 300 px above the wall's base while the horizon is the base itself,
    // so the cross lines start at the floor and the rays converge behind the wall.
    perspectiveFloor (g, { width * 0.5f, wall.getBottom() - 300.0f }, wall.getBottom(), Colour (0xff2a1a0e).withAlpha (0.5f), 16);
    vignette (g, 0.55f);
}

void paintConcreteStair (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff4c4f52), Colour (0xff9a9c9c));
    const int steps = 14;

    for (int step = 0; step < steps; ++step)
    {
        // Each step moves 82 px right and 58 px up. The tread is the parallelogram above y and the
        // riser is the 400x58 rectangle below it.
        const auto x = 180.0f + step * 82.0f;
        const auto y = 900.0f - step * 58.0f;
        juce::Path tread;
        tread.startNewSubPath (x, y);
        tread.lineTo (x + 82.0f, y - 58.0f);
        tread.lineTo (x + 482.0f, y - 58.0f);
        tread.lineTo (x + 400.0f, y);
        tread.closeSubPath();
        g.setColour (Colour (0xffb9bbba).withMultipliedBrightness (0.85f + (float) noise.nextRange (0.0, 0.15)));
        g.fillPath (tread);
        g.setColour (Colour (0xff6d7072));
        g.fillRect (juce::Rectangle<float> (x, y, 400.0f, 58.0f));
    }

    // Handrail and the slit window that throws the hard light.
    g.setColour (Colour (0xff2c2e30));
    // The handrail ends above the canvas at y = -120 and is clipped there.
    g.drawLine (200.0f, 700.0f, 1380.0f, -120.0f, 8.0f);
    g.setColour (Colour (0xfff4f1e6).withAlpha (0.9f));
    g.fillRect (juce::Rectangle<float> (1240.0f, 80.0f, 60.0f, 420.0f));
    // The shaft starts at the centre of the slit window, (1270, 290).
    lightShaft (g, { 1270.0f, 290.0f }, 160.0f, { 600.0f, (float) height }, Colour (0xfff4f1e6).withAlpha (0.22f));
    vignette (g, 0.7f);
}

void paintChamber (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff12302c), Colour (0xff4f7d72));
    const juce::Point<float> centre (width * 0.5f, height * 0.48f);

    // Tiled vault as concentric rings, each tile row a little lighter.
    for (int ring = 14; ring >= 1; --ring)
    {
        const auto radius = ring * 62.0f;
        g.setColour (Colour (0xff2f5e55).interpolatedWith (Colour (0xffcfe3d6), (14 - ring) / 16.0f)
                                        .withMultipliedBrightness (0.9f + (float) noise.nextRange (0.0, 0.1)));
        g.fillEllipse (juce::Rectangle<float> (radius * 2.2f, radius * 1.5f).withCentre (centre));
        g.setColour (Colour (0xff0c1f1c).withAlpha (0.5f));
        g.drawEllipse (juce::Rectangle<float> (radius * 2.2f, radius * 1.5f).withCentre (centre), 2.0f);
    }

    for (int seam = 0; seam < 32; ++seam)
    {
        const auto angle = seam * juce::MathConstants<float>::twoPi / 32.0f;
        g.setColour (Colour (0xff0c1f1c).withAlpha (0.35f));
        // Seams reach 1000 by 700 px from the centre, past every canvas edge, matching the 2.2:1.5
        // ring proportions.
        g.drawLine (centre.x, centre.y, centre.x + 1000.0f * std::cos (angle), centre.y + 700.0f * std::sin (angle), 1.5f);
    }

    // A loudspeaker and a microphone stand facing each other.
    g.setColour (Colour (0xff101414));
    g.fillRoundedRectangle (juce::Rectangle<float> (520.0f, 560.0f, 110.0f, 170.0f), 8.0f);
    g.setColour (Colour (0xff3a4444));
    g.fillEllipse (juce::Rectangle<float> (70.0f, 70.0f).withCentre ({ 575.0f, 680.0f }));
    g.setColour (Colour (0xff101414));
    g.drawLine (980.0f, 520.0f, 980.0f, 760.0f, 6.0f);
    g.fillEllipse (juce::Rectangle<float> (28.0f, 40.0f).withCentre ({ 980.0f, 510.0f }));
    vignette (g, 0.6f);
}

void paintAbandonedBuilding (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff1f262d), Colour (0xff5d6670));
    const juce::Point<float> vanishing (width * 0.46f, height * 0.45f);

    // Far wall with broken window openings.
    const juce::Rectangle<float> farWall (vanishing.x - 330.0f, vanishing.y - 170.0f, 660.0f, 300.0f);
    g.setColour (Colour (0xff39424b));
    g.fillRect (farWall);

    for (int window = 0; window < 5; ++window)
    {
        const auto opening = juce::Rectangle<float> (farWall.getX() + 30.0f + window * 128.0f, farWall.getY() + 60.0f, 90.0f, 140.0f);
        g.setColour (Colour (0xffdfe8ee).withAlpha ((float) noise.nextRange (0.6, 0.95)));
        g.fillRect (opening);
        lightShaft (g, opening.getCentre(), 70.0f, { opening.getCentreX() - 260.0f + window * 60.0f, (float) height },
                    Colour (0xffdfe8ee).withAlpha (0.12f));
    }

    // Rows of pillars receding towards the far wall.
    for (int row = 6; row >= 0; --row)
    {
        // depth is 1 for row 0 and about 0.23 for row 6. Far rows are drawn first so nearer
        // pillars cover them.
        const auto depth = 1.0f / (1.0f + row * 0.55f);

        for (auto side : { -1.0f, 1.0f })
        {
            const auto x = vanishing.x + side * 760.0f * depth;
            const auto pillarWidth = 90.0f * depth;
            g.setColour (Colour (0xff7b848c).withMultipliedBrightness (0.5f + 0.5f * depth));
            g.fillRect (juce::Rectangle<float> (x - pillarWidth * 0.5f, vanishing.y - 600.0f * depth, pillarWidth, 1200.0f * depth));
        }
    }

    // Dust and debris.
    for (int speck = 0; speck < 900; ++speck)
    {
        g.setColour (Colour (0xffc8ced2).withAlpha ((float) noise.nextRange (0.05, 0.4)));
        const auto size = (float) noise.nextRange (1.0, 5.0);
        g.fillEllipse ((float) noise.nextRange (0.0, width), (float) noise.nextRange (height * 0.55, height), size, size);
    }

    // The floor's horizon is the far wall's base, so the cross lines begin where the wall ends.
    perspectiveFloor (g, vanishing, farWall.getBottom(), Colour (0xff161b20).withAlpha (0.3f), 10);
    vignette (g, 0.7f);
}

void paintPlate (juce::Graphics& g, SeededNoise& noise)
{
    verticalGradient (g, Colour (0xff1b1c1e), Colour (0xff3a3c40));
    const juce::Rectangle<float> frame (150.0f, 170.0f, 1236.0f, 684.0f);
    g.setColour (Colour (0xff0d0e0f));
    g.fillRoundedRectangle (frame, 14.0f);

    const auto plate = frame.reduced (70.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0xffd6d9dc), plate.getX(), plate.getY(),
                                             Colour (0xff8d9297), plate.getRight(), plate.getBottom(), false));
    g.fillRect (plate);

    // Brushed metal: thin horizontal streaks of varying brightness.
    for (int streak = 0; streak < 700; ++streak)
    {
        // Streaks start within the left 60% of the plate; jmin cuts any streak that would run past
        // the plate's right edge.
        const auto y = plate.getY() + (float) noise.nextRange (0.0, plate.getHeight());
        const auto x0 = plate.getX() + (float) noise.nextRange (0.0, plate.getWidth() * 0.6);
        const auto length = (float) noise.nextRange (80.0, plate.getWidth() * 0.6);
        g.setColour ((noise.nextUniform() < 0.5 ? juce::Colours::white : juce::Colours::black)
                        .withAlpha ((float) noise.nextRange (0.03, 0.12)));
        g.drawLine (x0, y, juce::jmin (x0 + length, plate.getRight()), y, 1.0f);
    }

    // Suspension springs at the corners and along the edges.
    g.setColour (Colour (0xffa0a4a8));

    // Five springs hang from just inside the top of the frame and five from the plate's bottom,
    // spaced (width - 120) / 4 apart. Each zigzags ±9 px over 8 turns of 7.5 px, 60 px in total.
    for (int spring = 0; spring < 10; ++spring)
    {
        const bool top = spring < 5;
        const auto x = plate.getX() + 60.0f + (spring % 5) * (plate.getWidth() - 120.0f) / 4.0f;
        const auto y0 = top ? frame.getY() + 8.0f : plate.getBottom();
        juce::Path coil;
        coil.startNewSubPath (x, y0);

        for (int turn = 1; turn <= 8; ++turn)
            coil.lineTo (x + (turn % 2 == 0 ? -9.0f : 9.0f), y0 + turn * 7.5f);

        g.strokePath (coil, juce::PathStrokeType (2.5f));
    }

    // Driver and the two pickups.
    for (auto centre : { juce::Point<float> (plate.getCentreX(), plate.getCentreY()),
                         juce::Point<float> (plate.getX() + 200.0f, plate.getY() + 140.0f),
                         juce::Point<float> (plate.getRight() - 200.0f, plate.getY() + 140.0f) })
    {
        g.setColour (Colour (0xff25272a));
        g.fillEllipse (juce::Rectangle<float> (64.0f, 64.0f).withCentre (centre));
        g.setColour (Colour (0xffc7a45a));
        g.drawEllipse (juce::Rectangle<float> (64.0f, 64.0f).withCentre (centre), 3.0f);
    }

    vignette (g, 0.6f);
}

// Takes one Gaussian draw per pixel, 1,572,864 for the full canvas, and adds the same value to all
// three channels, so the grain shifts brightness without tinting. jlimit keeps each channel within
// 0 to 255.
void addGrain (juce::Image& image, SeededNoise& noise)
{
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            auto* pixel = pixels.getPixelPointer (x, y);
            const auto grain = (float) noise.nextGaussian() * grainLevels;

            for (int component = 0; component < 3; ++component)
                pixel[component] = (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (pixel[component] + grain));
        }
    }
}
} // namespace

juce::Image paintArtwork (Artwork artwork, std::uint64_t seed)
{
    // The true argument clears the image; the software image type lets addGrain write the pixels
    // directly through BitmapData.
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    SeededNoise noise (seed);

    {
        // The Graphics context lives in its own scope so it is destroyed before addGrain writes
        // the pixels.
        juce::Graphics g (image);

        // There is no default case: a value not listed paints nothing, and the cleared image still
        // gets grain.
        switch (artwork)
        {
            case Artwork::cathedral:          paintCathedral (g, noise); break;
            case Artwork::studioRoom:         paintStudioRoom (g, noise); break;
            case Artwork::concreteStair:      paintConcreteStair (g, noise); break;
            case Artwork::chamber:            paintChamber (g, noise); break;
            case Artwork::abandonedBuilding:  paintAbandonedBuilding (g, noise); break;
            case Artwork::plate:              paintPlate (g, noise); break;
        }
    }

    addGrain (image, noise);
    return image;
}

} // namespace rfenzo::tools
