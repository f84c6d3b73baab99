/*
 * Paints the whole editor surface into images and reads single pixels at design coordinates. The
 * tests check that partial repaints match a full one, that hero badges, the footer status dot and
 * the meter bars follow the surface's state, and that the loaded comparison slot is outlined. The
 * fixture builds one surface at 1200 x 800 in external control mode, and each test sets state
 * through calls such as applyExternalSnapshot and setOutputLevels, repaints with paintAll and
 * inspects the new image. Every coordinate below assumes that size.
 */
#include "editor/FenzoSurfacePalette.h"
#include "editor/FenzoUiPrototype.h"
#include "tests/editor/SurfacePaintProbe.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

using Probe = FenzoSurfacePaintProbe;

struct SurfacePainting : ::testing::Test
{
    testing::GuiScope gui;
    FenzoUiPrototype surface;

    SurfacePainting()
    {
        // The fixed pixel positions used in the tests are worked out for this size.
        surface.setSize (1200, 800);
        surface.setExternalControlMode (true);
    }

    juce::Image paintAll()
    {
        return testing::paintImage (surface.getWidth(), surface.getHeight(),
                                    [&] (juce::Graphics& g) { surface.paintEntireComponent (g, true); });
    }

    juce::Image paintOnly (juce::Rectangle<int> region)
    {
        // Only the region is drawn, as in a partial repaint; the rest of the image stays as the
        // helper fills it.
        return testing::paintImageClipped (surface.getWidth(), surface.getHeight(), region,
                                           [&] (juce::Graphics& g) { surface.paintEntireComponent (g, true); });
    }

    // The top-right corner badge of the hero at s = 1: right-aligned 14 pixels inside the hero.
    juce::Rectangle<float> cornerBadge (float width, float height)
    {
        const auto hero = Probe::heroArea (surface).toFloat();
        // For the 152-pixel transition badge, the left edge lands 166 pixels left of the hero's
        // right edge.
        return { hero.getRight() - 14.0f - width, hero.getY() + 14.0f, width, height };
    }
};

TEST_F (SurfacePainting, PartialRepaintsOfEachRegionMatchAFullRepaint)
{
    surface.setOutputLevels (0.5f, 0.25f);
    // Sets output levels and a transition in progress, so the regions below hold live content
    // rather than a bare frame.
    surface.applyExternalSnapshot (0, 2, 2, 0.4f, true, false);
    const auto full = paintAll();

    // The regions the editor's poll repaints on its own: header, hero, the bottom strip and the meter.
    const juce::Rectangle<int> regions[] = { Probe::headerArea (surface), Probe::heroArea (surface),
                                             surface.getLocalBounds().removeFromBottom (40), Probe::wetMeterArea (surface) };

    for (const auto& region : regions)
    {
        const auto partial = paintOnly (region);
        // The clip's outermost pixels are left out because anti-aliasing at a clip edge may differ
        // slightly, as the textures test explains.
        const auto difference = testing::firstDifference (full, partial, region.reduced (1));
        EXPECT_FALSE (difference.has_value()) << region.toString() << " differs at "
                                              << (difference ? difference->toString() : juce::String());
    }
}

TEST_F (SurfacePainting, HeroBadgesForTransitionsMissingSpacesAndPreviews)
{
    const auto transitionBadge = cornerBadge (152.0f, 23.0f);
    // The right end of the badge's progress track, 12 pixels in from the badge's right edge and 5
    // up from its bottom.
    const auto trackEnd = juce::Point<float> (transitionBadge.getRight() - 12.0f, transitionBadge.getBottom() - 5.0f);
    const auto isAccent = [] (juce::Colour c) { return c.getRed() > c.getBlue() + 0x30; };   // the cathedral's accent

    // The fourth argument is the transition's progress, here 0.2, as the messages below state.
    surface.applyExternalSnapshot (0, 0, 0, 0.2f, true, false);
    auto image = paintAll();
    // A point 5 pixels inside the badge's right edge reads dark where the badge is drawn.
    EXPECT_LT (testing::pixelAt (image, transitionBadge.getRight() - 5.0f, transitionBadge.getCentreY()).getRed(), 0x70) << "badge";
    EXPECT_FALSE (isAccent (testing::pixelAt (image, trackEnd.x, trackEnd.y))) << "progress 0.2 leaves the track's end empty";

    surface.applyReduceMotionState (true);
    image = paintAll();
    EXPECT_TRUE (isAccent (testing::pixelAt (image, trackEnd.x, trackEnd.y))) << "reduced motion shows the transition complete";

    // A missing saved space covers the transition badge with its own, wider one.
    surface.setDownloadRequired (true);
    image = paintAll();
    const auto underTrack = testing::pixelAt (image, trackEnd.x - 20.0f, trackEnd.y);
    // The point 20 pixels left of the track's end now shows the missing-space badge's colour,
    // within a tolerance of 24.
    EXPECT_TRUE (testing::near (underTrack, juce::Colour (0xff4a2f27), 24)) << underTrack.toDisplayString (true);

    // A previewed downloadable pack: the PREVIEW badge on the picture and no corner badge at all.
    FenzoSpacePresentation remote;
    remote.id = 7;
    remote.title = remote.shortTitle = "REMOTE";
    remote.libraryStatus = FenzoLibraryStatus::availableToDownload;
    remote.spaceId = "pack.remote.v1";
    remote.packVersion = 1;
    remote.manifestSha256 = juce::String::repeatedString ("ef", 32);
    surface.setDownloadBrowserEnabled (true);
    surface.setInstalledSpaces ({ remote });
    surface.setDownloadsOnly (true);
    // previewDownloadSpace takes a presentation index, so the card's id 7 is looked up first.
    surface.previewDownloadSpace (surface.presentationIndexOf (7));
    image = paintAll();
    // With the preview shown the corner is bare paper, so the same point as before now reads
    // light.
    EXPECT_GT (testing::pixelAt (image, transitionBadge.getRight() - 5.0f, transitionBadge.getCentreY()).getRed(), 0xb0) << "paper";
    EXPECT_LT (testing::pixelAt (image, 355.0f + 8.0f + 3.0f, 102.0f + 8.0f + 10.0f).getRed(), 0x60) << "PREVIEW badge";
}

TEST_F (SurfacePainting, FooterDotFollowsTheEngineState)
{
    // The centre of the footer dot in the 1200 x 800 layout.
    const juce::Point<float> dot (25.0f + 3.5f, 760.0f + 20.0f);
    const auto isGreen = [] (juce::Colour c) { return c.getGreen() > c.getRed() + 0x40; };

    EXPECT_TRUE (isGreen (testing::pixelAt (paintAll(), dot.x, dot.y))) << "ACTIVE";

    surface.applyExternalSnapshot (0, 0, 3, 0.0f, false, true);
    EXPECT_TRUE (isGreen (testing::pixelAt (paintAll(), dot.x, dot.y))) << "QUEUED without a transition keeps the green dot";

    surface.applyExternalSnapshot (0, 0, 3, 0.5f, true, false);
    EXPECT_FALSE (isGreen (testing::pixelAt (paintAll(), dot.x, dot.y))) << "ENTERING: brass";

    surface.applyExternalSnapshot (0, 0, 0, 0.0f, false, false);
    surface.setDownloadRequired (true);
    EXPECT_FALSE (isGreen (testing::pixelAt (paintAll(), dot.x, dot.y))) << "UNAVAILABLE: brass";
}

TEST_F (SurfacePainting, MeterBarsFillFromTheirDecibelHeight)
{
    const auto leftX = 1133.0f, rightX = 1155.0f;
    const auto isFilled = [] (juce::Colour c) { return c.getRed() > 0x80; };

    auto image = paintAll();
    // Before any setOutputLevels call the bars are empty, even near their bottom.
    EXPECT_FALSE (isFilled (testing::pixelAt (image, leftX, 690.0f))) << "no levels yet: empty bars";

    surface.setOutputLevels (0.5f, 0.25f);   // -6.0 dB and -12.0 dB
    image = paintAll();
    // Maps decibels to the top edge of a bar: -60 dB sits at y 702 and 0 dB at 497. For -6.02 dB,
    // 205 x 53.98 / 60 is about 184.4, which gives y 517.6; the pixel 3 below must be filled and
    // the pixel 3 above empty.
    const auto heightOf = [] (float db) { return 702.0f - 205.0f * (db + 60.0f) / 60.0f; };
    EXPECT_TRUE (isFilled (testing::pixelAt (image, leftX, heightOf (-6.02f) + 3.0f)));
    EXPECT_FALSE (isFilled (testing::pixelAt (image, leftX, heightOf (-6.02f) - 3.0f)));
    EXPECT_TRUE (isFilled (testing::pixelAt (image, rightX, heightOf (-12.04f) + 3.0f)));
    EXPECT_FALSE (isFilled (testing::pixelAt (image, rightX, heightOf (-12.04f) - 3.0f)));
}

TEST_F (SurfacePainting, HeaderOutlinesTheLoadedComparisonSlot)
{
    // The slot's outline sits one pixel inside its bounds: look for brass on the pixels around there.
    const auto brassNear = [] (const juce::Image& image, int x, int y)
    {
        // Three neighbouring columns are checked so that an outline shifted by one pixel still
        // counts.
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = image.getPixelAt (x + dx, y);
            if (c.getRed() > c.getBlue() + 0x10)
                return true;
        }
        return false;
    };

    const auto& a = Probe::comparisonA (surface);
    const auto& b = Probe::comparisonB (surface);
    const auto y = a.getBounds().getCentreY() + 8;

    auto image = paintAll();
    EXPECT_TRUE (brassNear (image, a.getX() + 1, y)) << "A is loaded at first";
    EXPECT_FALSE (brassNear (image, b.getRight() - 2, y));

    // A utility state with first argument 1 moves the outline from A to B.
    surface.applyUtilityState (1, false, false, false);
    image = paintAll();
    EXPECT_FALSE (brassNear (image, a.getX() + 1, y));
    EXPECT_TRUE (brassNear (image, b.getRight() - 2, y));
}

} // namespace
} // namespace rfenzo::ui
