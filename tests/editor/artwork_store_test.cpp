#include "editor/FenzoArtworkStore.h"
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoUiPrototype.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

using testing::near;
using testing::paintImage;

// A small picture whose regions say which part of it was drawn: a red top-left pixel, a green
// band across its middle third and blue elsewhere.
juce::Image bandedPicture (int width, int height)
{
    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Graphics g (picture);
    g.fillAll (juce::Colours::blue);
    g.setColour (juce::Colours::lime);
    g.fillRect (0, height / 3, width, height / 3);
    picture.setPixelAt (0, 0, juce::Colours::red);
    return picture;
}

TEST (ArtworkStore, DecodesAllSixBuiltInPicturesOnceOnFirstUse)
{
    testing::GuiScope gui;

    const auto before = decodedArtworkCount();
    EXPECT_FALSE (builtInArtwork (6).isValid());
    EXPECT_FALSE (builtInArtwork (-1).isValid());
    EXPECT_EQ (decodedArtworkCount(), before) << "positions without a picture never build the store";
    EXPECT_TRUE (before == 0 || before == 6);

    const auto& cathedral = builtInArtwork (0);
    EXPECT_EQ (decodedArtworkCount(), 6);
    EXPECT_EQ (cathedral.getWidth(), 1536);
    EXPECT_EQ (cathedral.getHeight(), 1024);

    for (int position = 0; position < 6; ++position)
        EXPECT_TRUE (builtInArtwork (position).isValid()) << position;

    EXPECT_EQ (decodedArtworkCount(), 6) << "later calls decode nothing";
    EXPECT_EQ (&builtInArtwork (3), &builtInArtwork (3));
    EXPECT_EQ (&nullArtwork(), &builtInArtwork (9));
}

TEST (ArtworkStore, APresentationsOwnPictureComesFirstAndOnlyBuiltInsUseTheStore)
{
    testing::GuiScope gui;
    FenzoUiPrototype surface;

    FenzoSpacePresentation withPicture, withoutPicture, duplicate;
    withPicture.id = duplicate.id = 7;
    withPicture.artwork = bandedPicture (30, 20);
    duplicate.artwork = bandedPicture (40, 20);
    withoutPicture.id = 8;
    surface.setInstalledSpaces ({ withPicture, withoutPicture, duplicate });

    const auto before = decodedArtworkCount();
    EXPECT_EQ (surface.getArtwork (7).getWidth(), 30) << "the first presentation with the id wins";
    EXPECT_FALSE (surface.getArtwork (8).isValid()) << "a pack past the built-ins without a picture gets none";
    EXPECT_FALSE (surface.getArtwork (42).isValid());
    EXPECT_EQ (decodedArtworkCount(), before) << "packs never touch the store";

    EXPECT_TRUE (surface.getArtwork (3).isValid());
    EXPECT_EQ (decodedArtworkCount(), 6);
}

TEST (ArtworkDrawing, FillCropsThePictureToTheAreasAspect)
{
    const auto picture = bandedPicture (60, 60);

    // A wide area keeps the full width and the middle third of the height: all green.
    const auto wide = paintImage (90, 30, [&] (juce::Graphics& g)
    {
        drawAspectFillArtwork (g, picture, { 0.0f, 0.0f, 90.0f, 30.0f }, {}, 0.0f);
    });
    EXPECT_TRUE (near (wide.getPixelAt (45, 3), juce::Colours::lime, 8));
    EXPECT_TRUE (near (wide.getPixelAt (45, 26), juce::Colours::lime, 8));

    // A tall area keeps the full height: blue above and below the green band.
    const auto tall = paintImage (20, 60, [&] (juce::Graphics& g)
    {
        drawAspectFillArtwork (g, picture, { 0.0f, 0.0f, 20.0f, 60.0f }, {}, 0.0f);
    });
    EXPECT_TRUE (near (tall.getPixelAt (10, 5), juce::Colours::blue, 8));
    EXPECT_TRUE (near (tall.getPixelAt (10, 30), juce::Colours::lime, 8));
}

TEST (ArtworkDrawing, FitPillarBoxesOverTheCornerColourAndFeathersOnlyWhenPillarBoxed)
{
    const auto picture = bandedPicture (30, 20);

    // 60 x 20: the picture sits at x 15 ... 45; the bars take its top-left (red) pixel's colour and
    // its side edges fade into them.
    const auto boxed = paintImage (60, 20, [&] (juce::Graphics& g)
    {
        drawAspectFitArtwork (g, picture, { 0.0f, 0.0f, 60.0f, 20.0f }, 0.0f);
    });
    EXPECT_TRUE (near (boxed.getPixelAt (5, 16), juce::Colours::red, 2)) << "bar in the corner colour";
    EXPECT_TRUE (near (boxed.getPixelAt (30, 16), juce::Colours::blue, 8)) << "the picture itself";
    EXPECT_GT (boxed.getPixelAt (15, 16).getRed(), 80) << "left edge feathered into the bar";
    EXPECT_GT (boxed.getPixelAt (44, 16).getRed(), 80) << "right edge feathered into the bar";

    // Exactly as wide as the fitted picture: no feathering at the edges.
    const auto exact = paintImage (30, 20, [&] (juce::Graphics& g)
    {
        drawAspectFitArtwork (g, picture, { 0.0f, 0.0f, 30.0f, 20.0f }, 0.0f);
    });
    EXPECT_TRUE (near (exact.getPixelAt (0, 16), juce::Colours::blue, 8));
    EXPECT_TRUE (near (exact.getPixelAt (29, 16), juce::Colours::blue, 8));
}

TEST (ArtworkDrawing, SourceCropStretchesTheRoundedSourceOverTheArea)
{
    const auto picture = bandedPicture (60, 60);
    const auto image = paintImage (40, 40, [&] (juce::Graphics& g)
    {
        // 20.4 ... 39.6 rounds to the green band's rows 20 ... 40.
        drawArtworkSource (g, picture, { 0.0f, 0.0f, 40.0f, 40.0f }, { 0.4f, 20.4f, 59.6f, 19.6f }, {}, 0.0f);
    });

    for (const auto y : { 1, 20, 38 })
        EXPECT_TRUE (near (image.getPixelAt (20, y), juce::Colours::lime, 8)) << y;
}

TEST (ArtworkDrawing, ASpaceWithoutPictureGetsItsPlaceholder)
{
    testing::GuiScope gui;
    const auto accent = juce::Colour (0xffb8a4d6);
    const auto paper = juce::Colour (0xffddd4c7);
    const juce::Rectangle<int> area { 10, 10, 300, 200 };

    // The hanging plate of a downloadable space without picture (any id past 2): a filled disc
    // under the hanging rod, in ink on the tinted paper.
    const auto plate = paintImage (320, 220, [&] (juce::Graphics& g)
    {
        drawSpaceArtwork (g, area, 7, accent, nullArtwork(), 1.0f);
    }, paper);

    const auto discCentre = juce::Point<float> (10.0f + 150.0f, 10.0f + 200.0f - 52.0f);
    const auto tinted = plate.getPixelAt (30, 30);
    EXPECT_LT (plate.getPixelAt ((int) discCentre.x, (int) discCentre.y).getBrightness(), tinted.getBrightness() - 0.2f);
    EXPECT_FALSE (near (tinted, paper, 3)) << "the accent tints the placeholder";

    // A valid picture is drawn instead of any placeholder.
    const auto picture = bandedPicture (60, 40);
    const auto drawn = paintImage (320, 220, [&] (juce::Graphics& g)
    {
        drawSpaceArtwork (g, area, 7, accent, picture, 1.0f);
    }, paper);
    EXPECT_TRUE (near (drawn.getPixelAt ((int) discCentre.x, (int) discCentre.y), juce::Colours::blue, 8));
}

} // namespace
} // namespace rfenzo::ui
