/*
 * Checks the surface's procedural textures by painting them into images. The grain, mottle, metal
 * and background drawings must give the same pixels under any clip as in a full paint, grain must
 * put one dot in each cell and use both of its colours inside its area, and mottle must grow
 * denser towards the bottom. expectPartialRepaintsMatch paints once without a clip and then under
 * several clips, comparing exactly inside each clip and with a small tolerance on the clip's edge.
 */
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoSurfaceTextures.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

using testing::firstDifference;
using testing::paintImage;
using testing::paintImageClipped;

using Drawing = std::function<void (juce::Graphics&)>;

// A partial repaint must reproduce the pixels of a full repaint inside its clip, however the clip
// sits against the texture's cells. The rasteriser itself clips anti-aliased shapes a little
// differently on the clip's outermost pixels (at most a couple of levels), so those get a small
// tolerance and everything inside them must match exactly.
void expectPartialRepaintsMatch (const char* name, int width, int height, const Drawing& draw)
{
    const auto grey = juce::Colour (0xff808080);   // opaque, so edge pixels compare by colour, not by alpha rounding
    // Both paints start from the same opaque grey, so only the drawing itself can make them
    // differ.
    const auto full = paintImage (width, height, draw, grey);

    // For 240 x 160 the clips are a 120 x 53 corner, an interior box at odd offsets, a 5-pixel
    // column, the 29 x 17 bottom-right corner at 211, 143, and a 3 x 3 square one pixel in, so
    // cell edges fall inside, across and outside them.
    const juce::Rectangle<int> clips[] = { { 0, 0, width / 2, height / 3 }, { 37, 23, 61, 47 }, { 101, 13, 5, 90 },
                                           { width - 29, height - 17, 29, 17 }, { 1, 1, 3, 3 } };

    for (const auto& clip : clips)
    {
        const auto partial = paintImageClipped (width, height, clip, draw, grey);
        const auto inner = clip.reduced (1);
        const auto difference = firstDifference (full, partial, inner);
        EXPECT_FALSE (difference.has_value()) << name << ": clip " << clip.toString() << " differs at "
                                              << (difference ? difference->toString() : juce::String());

        // Every pixel of the clip, edges included, must lie within 3 levels of the full paint; the
        // first pixel outside that tolerance stops the check.
        for (int y = clip.getY(); y < clip.getBottom(); ++y)
            for (int x = clip.getX(); x < clip.getRight(); ++x)
                ASSERT_TRUE (testing::near (full.getPixelAt (x, y), partial.getPixelAt (x, y), 3))
                    << name << ": clip " << clip.toString() << " edge pixel " << x << ", " << y << " " << full.getPixelAt (x, y).toDisplayString (true) << " vs " << partial.getPixelAt (x, y).toDisplayString (true);
    }
}

TEST (SurfaceTextures, PartialRepaintsDrawTheSamePixelsAsAFullRepaint)
{
    const auto opaqueLight = juce::Colours::white;
    const auto opaqueDark = juce::Colours::black;

    // The uneven 1.37 places cell edges between whole pixels.
    for (const auto scale : { 0.8f, 1.0f, 1.37f, 1.7f })
    {
        expectPartialRepaintsMatch ("grain", 240, 160, [=] (juce::Graphics& g)
        {
            // Fractional area edges also keep the cells off the pixel grid.
            drawSurfaceGrain (g, { 3.4f, 5.6f, 229.3f, 147.2f }, scale, opaqueLight, opaqueDark, letterSeed ("PAPR"), 6.0f, 1.35f);
        });

        expectPartialRepaintsMatch ("mottle", 240, 160, [=] (juce::Graphics& g)
        {
            drawSurfaceMottle (g, { 6.0f, 4.5f, 220.0f, 150.0f }, scale, opaqueLight, opaqueDark, letterSeed ("PMOT"), 0.3f);
        });

        expectPartialRepaintsMatch ("metal", 240, 160, [=] (juce::Graphics& g)
        {
            fillMetalSurface (g, { 2.5f, 3.0f, 230.0f, 150.0f }, 8.0f * scale, scale, juce::Colour (0xff2b2b28),
                              juce::Colour (0xff232421), letterSeed ("CONS"), false, 1.0f);
        });

        expectPartialRepaintsMatch ("background", 240, 160, [=] (juce::Graphics& g)
        {
            drawSurfaceBackground (g, { 0, 0, 240, 160 }, { 0, 0, 240, 20 }, { 0, 30, 60, 100 }, scale);
        });
    }
}

TEST (SurfaceTextures, GrainDrawsOneDotPerCellOfAtLeastTwoPixels)
{
    // Spacing 1 at scale 1 would make 1 x 1 cells; they stay 2 x 2, so every aligned 2 x 2 block
    // holds exactly one dot and no block is left out.
    const auto image = paintImage (40, 40, [] (juce::Graphics& g)
    {
        drawSurfaceGrain (g, { 0.0f, 0.0f, 40.0f, 40.0f }, 1.0f, juce::Colours::white, juce::Colours::white,
                          letterSeed ("FAVG"), 1.0f, 1.0f);
    });

    // The 40 x 40 image makes 400 aligned 2 x 2 blocks, and each must hold exactly one pixel with
    // any alpha.
    for (int by = 0; by < 40; by += 2)
    {
        for (int bx = 0; bx < 40; bx += 2)
        {
            int lit = 0;

            for (int y = by; y < by + 2; ++y)
                for (int x = bx; x < bx + 2; ++x)
                    lit += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

            ASSERT_EQ (lit, 1) << "block at " << bx << ", " << by;
        }
    }
}

TEST (SurfaceTextures, GrainUsesBothColoursAndStaysInsideItsArea)
{
    const juce::Rectangle<float> area { 10.0f, 10.0f, 100.0f, 60.0f };
    const auto image = paintImage (130, 90, [&] (juce::Graphics& g)
    {
        drawSurfaceGrain (g, area, 1.0f, juce::Colours::red, juce::Colours::blue, letterSeed ("RFNZ"), 5.0f, 1.0f);
    });

    // Counts painted pixels by which of the two colours dominates, and how many fall outside the
    // area.
    int red = 0, blue = 0, outside = 0;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (c.getAlpha() == 0)
                continue;

            // A dot may spill one pixel past the area through anti-aliasing, so the check allows
            // that margin.
            if (! area.expanded (1.0f).contains ((float) x, (float) y))
                ++outside;

            (c.getRed() > c.getBlue() ? red : blue) += 1;
        }
    }

    EXPECT_EQ (outside, 0);
    EXPECT_GT (red, 60) << "odd hashes give the light colour";
    EXPECT_GT (blue, 60) << "even hashes give the dark colour";
}

TEST (SurfaceTextures, MottleFadesInTowardsTheBottom)
{
    const juce::Rectangle<float> area { 0.5f, 0.5f, 200.0f, 200.0f };
    const auto image = paintImage (202, 202, [&] (juce::Graphics& g)
    {
        // Both colours are white, so alpha alone measures the mottle.
        drawSurfaceMottle (g, area, 1.0f, juce::Colours::white, juce::Colours::white, letterSeed ("DECK"), 0.1f);
    });

    auto alphaOfBand = [&] (int top, int bottom)
    {
        double sum = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 202; ++x)
                sum += image.getPixelAt (x, y).getAlpha();
        return sum;
    };

    // The bottom 50 rows must carry more than three times the summed alpha of the top 50 rows.
    EXPECT_GT (alphaOfBand (150, 200), 3.0 * alphaOfBand (0, 50));

}

} // namespace
} // namespace rfenzo::ui
