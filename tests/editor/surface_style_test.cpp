/*
 * Checks the surface's fixed style rules: how its scale follows the window size, how design pixels
 * round, how four-letter seeds are formed, and which embedded typefaces the fonts and the
 * look-and-feel resolve to.
 */
#include "editor/FenzoSurfaceFonts.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoUiPrototype.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

TEST (SurfaceScale, FollowsTheSmallerRatioWithinItsLimits)
{
    testing::GuiScope gui;
    FenzoUiPrototype surface;

    struct Case { int width, height; float scale; };
    // The scale is the smaller of width / 1200 and height / 800, kept between 0.8 and 1.7. For
    // example, 2400 x 800 gives min(2, 1) = 1, 600 x 400 gives 0.5 raised to 0.8, and 4000 x 4000
    // gives 3.33 lowered to 1.7.
    const Case cases[] = {
        { 1200, 800, 1.0f }, { 960, 640, 0.8f }, { 2040, 1360, 1.7f }, { 2400, 800, 1.0f },
        { 1800, 800, 1.0f }, { 1500, 1000, 1.25f }, { 600, 400, 0.8f }, { 4000, 4000, 1.7f } };

    for (const auto& c : cases)
    {
        surface.setSize (c.width, c.height);
        EXPECT_FLOAT_EQ (surface.uiScale(), c.scale) << c.width << " x " << c.height;
    }
}

TEST (SurfaceScale, DesignPixelsRoundHalvesToTheEvenNeighbour)
{
    // Halves round to the even neighbour, so 64.5 goes down to 64 and 65.5 up to 66; other
    // products round normally, as in 40 x 0.8 = 32 and 355 x 0.8 = 284.
    EXPECT_EQ (scaledPixels (64.5f, 1.0f), 64);
    EXPECT_EQ (scaledPixels (65.5f, 1.0f), 66);
    EXPECT_EQ (scaledPixels (40.0f, 0.8f), 32);
    EXPECT_EQ (scaledPixels (62.0f, 1.7f), 105);   // 105.4
    EXPECT_EQ (scaledPixels (355.0f, 0.8f), 284);
}

TEST (SurfaceSeeds, FourLettersReadBigEndian)
{
    // Because these are static_asserts, letterSeed must be usable at compile time; the first
    // letter lands in the highest byte.
    static_assert (letterSeed ("HEAD") == 0x48454144u);
    static_assert (letterSeed ("RFNZ") == 0x52464E5Au);
    EXPECT_EQ (letterSeed ("CARD") + 7u, 0x4341524Bu);
}

TEST (SurfaceFonts, LabelAndDisplayFacesAreTheEmbeddedOnes)
{
    testing::GuiScope gui;

    const auto small = FenzoUiPrototype::labelFont (5.0f);
    // labelFont raises any height below 8 to 8 and adds 0.08 extra kerning.
    EXPECT_FLOAT_EQ (small.getHeight(), 8.0f) << "labels never go below 8";
    EXPECT_FLOAT_EQ (FenzoUiPrototype::labelFont (9.5f).getHeight(), 9.5f);
    EXPECT_FLOAT_EQ (small.getExtraKerningFactor(), 0.08f);
    EXPECT_EQ (small.getTypefacePtr(), embeddedTypeface (SurfaceFace::sans, false));
    EXPECT_EQ (small.getTypefaceName(), "Liberation Sans");

    const auto title = FenzoUiPrototype::displayFont (6.5f, true);
    EXPECT_FLOAT_EQ (title.getHeight(), 6.5f) << "the title face has no minimum";
    EXPECT_EQ (title.getTypefacePtr(), embeddedTypeface (SurfaceFace::serif, true));
    EXPECT_EQ (title.getTypefaceName(), "Liberation Serif");
    EXPECT_TRUE (title.isBold());
    EXPECT_FALSE (FenzoUiPrototype::displayFont (14.0f, false).isBold());

    // Each face really draws glyphs: a word is wider than nothing in both.
    EXPECT_GT (FenzoUiPrototype::labelFont (12.0f).getStringWidthFloat ("SPACE LIBRARY"), 40.0f);
    EXPECT_GT (FenzoUiPrototype::displayFont (26.0f, true).getStringWidthFloat ("R-FENZO"), 60.0f);
}

TEST (SurfaceFonts, TheLookAndFeelResolvesTheRequestedFamiliesToTheEmbeddedFaces)
{
    testing::GuiScope gui;
    FenzoUiPrototype surface;
    FenzoUiPrototype::FenzoMacroLookAndFeel look (surface);

    struct Case { const char* family; bool bold; SurfaceFace face; };
    const Case cases[] = { { "Arial", false, SurfaceFace::sans }, { "Arial", true, SurfaceFace::sans },
                           { "Georgia", false, SurfaceFace::serif }, { "Georgia", true, SurfaceFace::serif } };

    for (const auto& c : cases)
    {
        const juce::Font requested (c.family, 12.0f, c.bold ? juce::Font::bold : juce::Font::plain);
        // Both requested families, plain or bold, resolve to the matching embedded face in the
        // same weight.
        EXPECT_EQ (look.getTypefaceForFont (requested), embeddedTypeface (c.face, c.bold)) << c.family << (c.bold ? " bold" : "");
    }

    // A family outside the requested ones resolves to no embedded face.
    EXPECT_EQ (resolveSurfaceTypeface (juce::Font ("DejaVu Sans", 12.0f, juce::Font::plain)), nullptr);
}

} // namespace
} // namespace rfenzo::ui
