/*
 * Paints single space cards of a FenzoUiPrototype surface into images at scale 1 and checks
 * colours at points derived from each card's bounds, so the check mark, pending dot, download
 * track and favourite star are tested by their pixels rather than by state. The fixture builds a
 * 1200 by 800 surface in external control mode. Each test changes state through the surface's
 * public calls, then snapshots a card through the probe. A separate test checks that
 * chamberFocusCrop stays inside a 1536 by 1024 picture and keeps each thumbnail's aspect.
 */
#include "editor/FenzoArtworkStore.h"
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

// Brass needs a strong red that clearly exceeds blue: 0xffc9a46b passes, since red 0xc9 is above
// 0x90 and above blue 0x6b plus 0x30, which is 0x9b.
bool isBrass (juce::Colour c)   { return c.getRed() > 0x90 && c.getRed() > c.getBlue() + 0x30; }
// Dark means every channel is below 0x58, so a parchment or brass fill fails it.
bool isDark (juce::Colour c)    { return c.getRed() < 0x58 && c.getGreen() < 0x58 && c.getBlue() < 0x58; }

// Only the installed status makes the pack selectable. Id 6 gives the title "PACK 6" and the space
// id "pack.p6.v1", with pack version 1 and a 64 character manifest digest.
FenzoSpacePresentation pack (FenzoSpaceId id, FenzoLibraryStatus status, juce::Colour accent)
{
    FenzoSpacePresentation p;
    p.id = id;
    p.title = p.shortTitle = "PACK " + juce::String (id);
    p.descriptors = "WOOD / WARM";
    p.accent = accent;
    p.libraryStatus = status;
    p.selectable = status == FenzoLibraryStatus::installed;
    p.spaceId = "pack.p" + juce::String (id) + ".v1";
    p.packVersion = 1;
    p.manifestSha256 = juce::String::repeatedString ("cd", 32);
    return p;
}

// Geometry of a card at s = 1, in its own coordinates.
struct CardGeometry
{
    // R and B are the right and bottom edges inset by 0.75. For a height of 97, centreY is 0.75
    // plus 95.5 / 2, which is 48.5.
    explicit CardGeometry (juce::Rectangle<int> bounds)
        : R ((float) bounds.getWidth() - 0.75f), B ((float) bounds.getHeight() - 0.75f),
          centreY (0.75f + ((float) bounds.getHeight() - 1.5f) / 2.0f) {}

    float R, B, centreY;
    // The left edge of the text column: 0.75 + 7 + 80 + 15 = 102.75.
    static constexpr float X = 0.75f + 7.0f + 80.0f + 15.0f;

    // Probe points relative to the inset edges: the check stroke sits 21 left of R and 10 above B,
    // the pending dot 12 left of R at mid height, and the star 18.25 left of R, 18 down.
    juce::Point<float> checkStroke() const   { return { R - 20.0f - 1.0f, B - 13.0f + 3.0f }; }
    juce::Point<float> pendingDot() const    { return { R - 12.0f, centreY }; }
    juce::Point<float> starCentre() const    { return { R + 0.75f - 19.0f, 18.0f }; }
};

struct SpaceCardPainting : ::testing::Test
{
    // It is declared before the surface, so it is constructed before the surface and destroyed
    // after it.
    testing::GuiScope gui;
    FenzoUiPrototype surface;

    SpaceCardPainting()
    {
        // The fixed size fixes each card's bounds, and CardGeometry derives its probe points from
        // those bounds.
        surface.setSize (1200, 800);
        surface.setExternalControlMode (true);
    }

    juce::Image paintCard (int index)
    {
        auto& card = Probe::card (surface, index);
        // Scale 1.0 keeps image pixels in the same units as CardGeometry's coordinates.
        return card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
    }
};

TEST_F (SpaceCardPainting, InTheDownloadsViewThePreviewedCardIsSelectedNotTheOneHeard)
{
    surface.setDownloadBrowserEnabled (true);
    surface.setInstalledSpaces ({ pack (6, FenzoLibraryStatus::installed, juce::Colour (0xffc9a46b)),
                                  pack (7, FenzoLibraryStatus::availableToDownload, juce::Colour (0xff8fb7c9)) });
    surface.applyExternalSnapshot (6, 6, 6, 0.0f, false, false);
    surface.setDownloadsOnly (true);

    const auto heard = surface.presentationIndexOf (6), previewed = surface.presentationIndexOf (7);
    // The heard card's geometry is reused for the previewed card, so both cards are taken to share
    // one size.
    const CardGeometry geometry (Probe::card (surface, heard).getBounds());
    EXPECT_TRUE (isBrass (testing::pixelAt (paintCard (heard), geometry.checkStroke().x, geometry.checkStroke().y)))
        << "without a preview the space heard is selected";

    surface.previewDownloadSpace (previewed);
    const auto heardCard = paintCard (heard), previewedCard = paintCard (previewed);
    EXPECT_FALSE (isBrass (testing::pixelAt (heardCard, geometry.checkStroke().x, geometry.checkStroke().y)));
    EXPECT_TRUE (isBrass (testing::pixelAt (previewedCard, geometry.checkStroke().x, geometry.checkStroke().y)));
    // Column 0 at mid height lies on the card's outline, which only the selected card draws in
    // brass.
    EXPECT_TRUE (isBrass (previewedCard.getPixelAt (0, (int) geometry.centreY))) << "brass outline " << previewedCard.getPixelAt (0, (int) geometry.centreY).toDisplayString (true);
    EXPECT_FALSE (isBrass (heardCard.getPixelAt (0, (int) geometry.centreY)));
}

TEST_F (SpaceCardPainting, PendingAndSelectedMarksShowTogether)
{
    // Card 2 is made both pending and selected, so both marks must be painted at once.
    surface.applyExternalSnapshot (0, 2, 2, 0.3f, true, true);
    const auto accent = juce::Colour (0xff9bb6c4);   // the concrete stair's
    const CardGeometry geometry (Probe::card (surface, 2).getBounds());
    const auto card = paintCard (2);

    EXPECT_TRUE (testing::near (testing::pixelAt (card, geometry.pendingDot().x, geometry.pendingDot().y), accent, 24));
    EXPECT_TRUE (isBrass (testing::pixelAt (card, geometry.checkStroke().x, geometry.checkStroke().y)));

    const auto other = paintCard (1);
    // Card 1 is measured at the same points and shows no pending dot there.
    EXPECT_TRUE (isDark (testing::pixelAt (other, geometry.pendingDot().x, geometry.pendingDot().y)));
}

TEST_F (SpaceCardPainting, ADownloadingCardFillsItsWholeTrackAtOneHundredAndThirtyPercent)
{
    const auto accent = juce::Colour (0xff30c050);
    auto downloading = pack (6, FenzoLibraryStatus::downloading, accent);
    // A progress of 1.3 is beyond full. The track is expected to be filled from X + 2 to R - 16,
    // while the label still reads 130%.
    downloading.downloadProgress = 1.3f;
    surface.setInstalledSpaces ({ downloading });
    surface.setDownloadBrowserEnabled (false);   // every matching card shows

    const CardGeometry geometry (Probe::card (surface, 6).getBounds());
    const auto card = paintCard (6);
    // The track's y is B - 14.
    const auto trackY = geometry.B - 15.0f + 1.0f;
    EXPECT_TRUE (testing::near (testing::pixelAt (card, geometry.R - 16.0f, trackY), accent, 16)) << "track's right end";
    EXPECT_TRUE (testing::near (testing::pixelAt (card, CardGeometry::X + 2.0f, trackY), accent, 16)) << "track's left end";

    auto brassPixelsIn = [] (const juce::Image& image, juce::Rectangle<int> band)
    {
        int n = 0;
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
                n += isBrass (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };

    // A 90 by 12 band whose top is 18 above the track, at the text column's left edge.
    const auto textBand = juce::Rectangle<float> (CardGeometry::X, trackY - 1.0f - 17.0f, 90.0f, 12.0f).toNearestInt();
    EXPECT_GT (brassPixelsIn (card, textBand), 20) << "DOWNLOADING 130% above the track";
    // The status text keeps the unclamped percentage and adds the pack version.
    EXPECT_EQ (FenzoUiPrototype::libraryStatusText (downloading), "DOWNLOADING 130%  " + juce::String::charToString (0xb7) + "  VERSION 1");

    // In the downloads view only the track shows, 3 units above the card's bottom.
    surface.setDownloadBrowserEnabled (true);
    surface.setDownloadsOnly (true);
    const CardGeometry inView (Probe::card (surface, 6).getBounds());
    const auto viewCard = paintCard (6);
    // In the downloads view the track lies at B - 2.
    EXPECT_TRUE (testing::near (testing::pixelAt (viewCard, inView.R - 16.0f, inView.B - 2.0f), accent, 16));
    // This reuses the band from the library-view geometry. No brass text may appear there.
    EXPECT_EQ (brassPixelsIn (viewCard, textBand), 0);
}

TEST_F (SpaceCardPainting, FavouriteStarsFollowTheirButton)
{
    const CardGeometry geometry (Probe::card (surface, 1).getBounds());
    const auto centre = geometry.starCentre();
    // The tip lies 6.5 above the centre, on the star's outline and outside its fill.
    const auto tip = centre.translated (0.0f, -6.5f);

    auto& favorite = Probe::favorite (surface, 1);
    auto off = paintCard (1);
    EXPECT_TRUE (isDark (testing::pixelAt (off, centre.x, centre.y))) << "an unmarked star is only outlined";
    EXPECT_GT (testing::pixelAt (off, tip.x, tip.y).getRed(), 0x60) << "its outline";

    // The mark is set without notifying listeners, so only the painting changes.
    favorite.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (isBrass (testing::pixelAt (paintCard (1), centre.x, centre.y)));
    favorite.setState (juce::Button::buttonOver);
    EXPECT_TRUE (isBrass (testing::pixelAt (paintCard (1), centre.x, centre.y))) << "hover changes nothing once marked";

    favorite.setToggleState (false, juce::dontSendNotification);
    // Held down but unmarked, the star fills with a light colour that is not dark.
    favorite.setState (juce::Button::buttonDown);
    EXPECT_FALSE (isDark (testing::pixelAt (paintCard (1), centre.x, centre.y))) << "held: filled in parchment";

    favorite.setState (juce::Button::buttonNormal);
    // With the button hidden, the card paints no star at either the centre or the tip.
    favorite.setVisible (false);
    const auto hidden = paintCard (1);
    EXPECT_TRUE (isDark (testing::pixelAt (hidden, centre.x, centre.y)));
    EXPECT_TRUE (isDark (testing::pixelAt (hidden, tip.x, tip.y))) << "a hidden favourite button draws no star";
}

TEST (ChamberFocusCrop, KeepsItsCentreOfInterestInsideThePicture)
{
    // A blank image: only its size matters to the crop.
    const juce::Image picture (juce::Image::RGB, 1536, 1024, false);

    // The thumbnails cover the usual shape, a very wide one, a taller one, a tall narrow one and a
    // larger one.
    const juce::Rectangle<float> thumbnails[] = { { 0, 0, 80, 69 }, { 0, 0, 80, 20 }, { 0, 0, 80, 83 }, { 0, 0, 30, 200 }, { 0, 0, 136, 117 } };

    for (const auto& t : thumbnails)
    {
        const auto crop = chamberFocusCrop (picture, t);
        SCOPED_TRACE (t.toString() + " -> " + crop.toString());
        EXPECT_GE (crop.getX(), 0.0f);
        EXPECT_GE (crop.getY(), 0.0f);
        EXPECT_LE (crop.getRight(), 1536.0f + 0.01f);
        EXPECT_LE (crop.getBottom(), 1024.0f + 0.01f);
        EXPECT_NEAR (crop.getWidth() / crop.getHeight(), t.getWidth() / t.getHeight(), 0.01f) << "aspect kept";
    }

    const auto usual = chamberFocusCrop (picture, { 0, 0, 80, 69 });
    // For 80 by 69, the height is 64% of 1024, which is 655.36. The width is about 759.8, centred
    // at x 867.8 and y 634.9.
    EXPECT_NEAR (usual.getHeight(), 0.64f * 1024.0f, 0.5f);
    EXPECT_NEAR (usual.getCentreX(), 0.565f * 1536.0f, 0.5f);
    EXPECT_NEAR (usual.getCentreY(), 0.62f * 1024.0f, 0.5f);

    const auto wide = chamberFocusCrop (picture, { 0, 0, 80, 20 });
    // At 64% of the height, 80 by 20 would need a width of 2621, which exceeds 1536, so the crop
    // takes the full width and a height of 384.
    EXPECT_FLOAT_EQ (wide.getWidth(), 1536.0f) << "too wide for 64 % of the height: the full width";
}

} // namespace
} // namespace rfenzo::ui
