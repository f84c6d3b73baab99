/*
 * Checks the surface's geometry at several window sizes: its main areas and controls, lines across
 * a wide window, the card list's heights, gaps and scrolling, the empty state, and that titles and
 * the transition badge label fit. Each test owns a fresh FenzoUiPrototype inside a GUI scope,
 * sizes it with setSize and reads bounds back through the paint probe. Pixel checks first paint
 * the whole component into an image. The 1200 x 800 expectations are design units; other sizes
 * scale them and round, so at 960 x 640 a hero x of 330 becomes 264.
 */
#include "editor/FenzoSurfacePaintKit.h"
#include "editor/FenzoUiPrototype.h"
#include "tests/editor/SurfacePaintProbe.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

using Probe = FenzoSurfacePaintProbe;
using Rect = juce::Rectangle<int>;

// The GUI scope is declared before the surface, so it is built first and destroyed last.
struct SurfaceLayout : ::testing::Test
{
    testing::GuiScope gui;
    FenzoUiPrototype surface;

    // Counts only visible card buttons. Other children of the container are skipped by the
    // dynamic_cast, and hidden cards are skipped by the visibility check.
    int visibleCards()
    {
        int n = 0;
        for (auto* child : Probe::cardContainer (surface).getChildren())
            if (dynamic_cast<FenzoUiPrototype::SpaceCardButton*> (child) != nullptr && child->isVisible())
                ++n;
        return n;
    }
};

TEST_F (SurfaceLayout, AreasFollowTheScaleAtEverySize)
{
    const Rect designHeader { 0, 0, 1200, 62 }, designBrowser { 0, 77, 320, 673 }, designHero { 330, 77, 855, 368 },
               designStrip { 326, 462, 754, 288 }, designMeter { 1085, 462, 103, 288 };

    // At 1200 x 800, and at 2400 x 800 where s stays 1 and the layout keeps its 1200 units at the left.
    for (const auto width : { 1200, 2400 })
    {
        surface.setSize (width, 800);
        SCOPED_TRACE (width);
        EXPECT_EQ (Probe::headerArea (surface), designHeader);
        EXPECT_EQ (Probe::browserArea (surface), designBrowser);
        EXPECT_EQ (Probe::heroArea (surface), designHero);
        EXPECT_EQ (Probe::macroStripArea (surface), designStrip);
        EXPECT_EQ (Probe::wetMeterArea (surface), designMeter);
    }

    surface.setSize (960, 640);
    // At 960 x 640 each design value is scaled by 0.8 and rounded: 77 × 0.8 = 61.6 gives 62, and
    // 368 × 0.8 = 294.4 gives 294.
    EXPECT_EQ (Probe::heroArea (surface), Rect (264, 62, 684, 294));
    EXPECT_EQ (Probe::browserArea (surface), Rect (0, 62, 256, 538));

    // At 2040 x 1360 the scale is 1.7: 62 × 1.7 = 105.4 gives 105, and 288 × 1.7 = 489.6 gives
    // 490.
    surface.setSize (2040, 1360);
    EXPECT_EQ (Probe::headerArea (surface), Rect (0, 0, 2040, 105));
    EXPECT_EQ (Probe::wetMeterArea (surface).getHeight(), 490);
}

TEST_F (SurfaceLayout, AWideSurfaceSpansItsLinesAndFooterOverTheRealWidth)
{
    surface.setSize (2400, 800);
    const auto image = testing::paintImage (2400, 800, [&] (juce::Graphics& g) { surface.paintEntireComponent (g, true); });

    // Far right of the 1200-unit layout: the line under the header and the footer's top line are
    // there, brighter than the surface beside them.
    const auto x = 2300;
    // Pixels two and four rows away are compared, and the line must be brighter by more than 0.02.
    EXPECT_GT (image.getPixelAt (x, 62).getBrightness(), image.getPixelAt (x, 66).getBrightness() + 0.02f);
    EXPECT_GT (image.getPixelAt (x, 760).getBrightness(), image.getPixelAt (x, 756).getBrightness() + 0.02f);
    // The pixels at rows 780 and 700 must differ by more than a tolerance of 1.
    EXPECT_FALSE (testing::near (image.getPixelAt (x, 780), image.getPixelAt (x, 700), 1)) << "the footer plate reaches the far right";
}

TEST_F (SurfaceLayout, ControlsSitAtTheirDesignPositions)
{
    surface.setSize (1200, 800);
    EXPECT_EQ (Probe::previous (surface).getBounds(), Rect (394, 17, 34, 34));
    EXPECT_EQ (Probe::settings (surface).getBounds(), Rect (1126, 17, 37, 34));
    EXPECT_EQ (Probe::search (surface).getBounds(), Rect (18, 101, 291, 29));
    EXPECT_EQ (Probe::downloads (surface).getBounds(), Rect (112, 710, 196, 32));
    EXPECT_EQ (surface.getMacroSliderForIntegration (2)->getBounds(), Rect (403, 495, 106, 106)) << "DECAY";
    EXPECT_EQ (surface.getMacroSliderForIntegration (7)->getBounds(), Rect (907, 495, 106, 106)) << "MIX";
    EXPECT_EQ (surface.getMacroSliderForIntegration (0)->getBounds(), Rect (340, 664, 66, 66)) << "TIME SCALE";
    EXPECT_EQ (surface.getMacroSliderForIntegration (9)->getBounds(), Rect (1000, 664, 66, 66)) << "HIGH CUT";

    // Painting the surface draws both knob sizes: rings of 64 and 104 pixels, made once each.
    testing::paintImage (1200, 800, [&] (juce::Graphics& g) { surface.paintEntireComponent (g, true); });
    // The ring sizes are two pixels smaller than the 66 and 106 pixel knob bounds checked above.
    EXPECT_EQ (Probe::look (surface).cachedRingSizes(), (std::vector<int> { 64, 104 }));
}

TEST_F (SurfaceLayout, ThreeVisibleCardsKeepTheirFullHeightWithoutAScrollBar)
{
    surface.setSize (1200, 800);
    surface.setFilter (FenzoUiPrototype::characterFilterKind, "NATURAL");   // cathedral, recording room, abandoned building
    ASSERT_EQ (visibleCards(), 3);

    // This gives 528. With 528 - 12 = 516 shared by three cards, each could be 172 tall, so the
    // cap of 97 decides the card height.
    const auto vh = 567 - 39;
    const auto cardHeight = std::min ((vh - 2 * 6) / 3, 97);
    EXPECT_EQ (Probe::viewport (surface).getBounds(), Rect (16, 183, 296, vh));
    EXPECT_EQ (Probe::cardContainer (surface).getBounds().getWidth(), 296) << "no scroll bar";
    EXPECT_EQ (Probe::cardContainer (surface).getHeight(), vh);

    // Cards are found by id, not by position, so card 2 is hidden while the visible ones stack:
    // card 1 sits at y = 97 + 6 = 103.
    EXPECT_EQ (Probe::card (surface, 0).getBounds(), Rect (0, 0, 296, cardHeight));
    EXPECT_EQ (Probe::card (surface, 1).getBounds(), Rect (0, cardHeight + 6, 296, cardHeight));
    EXPECT_EQ (Probe::card (surface, 2).getBounds(), Rect ()) << "a hidden card has no bounds";
    // The star sits 5 from the card's right and 4 below its top: x = 296 - 33 = 263 and y = 103 +
    // 4 = 107.
    EXPECT_EQ (Probe::favorite (surface, 1).getBounds(), Rect (296 - 28 - 5, cardHeight + 6 + 4, 28, 28));
}

TEST_F (SurfaceLayout, TenVisibleCardsShareSixSlotsAndScroll)
{
    std::vector<FenzoSpacePresentation> packs;
    // Four packs, ids 6 to 9, join the six built-ins to make ten cards.
    for (int id = 6; id < 10; ++id)
    {
        FenzoSpacePresentation p;
        p.id = id;
        p.title = p.shortTitle = "PACK " + juce::String (id);
        packs.push_back (p);
    }

    surface.setInstalledSpaces (packs);
    surface.setSize (1200, 800);
    ASSERT_EQ (visibleCards(), 10);

    // Six slots with five gaps share 528, so each card is (528 - 30) / 6 = 83 tall. The ten cards
    // then need 9 × 6 + 10 × 83 = 884, which is more than the viewport and so scrolls.
    const auto vh = 528, gap = 6, cardHeight = (vh - 5 * gap) / 6;
    // The scroll bar takes width, leaving 296 - 9 = 287 for the cards. Card 9 starts at 9 × 89 =
    // 801, and its star at 287 - 33 = 254.
    const auto contentWidth = 296 - (7 + 2);
    EXPECT_EQ (Probe::cardContainer (surface).getBounds(), Rect (0, 0, contentWidth, 9 * gap + 10 * cardHeight));
    EXPECT_EQ (Probe::card (surface, 9).getBounds(), Rect (0, 9 * (cardHeight + gap), contentWidth, cardHeight));
    EXPECT_EQ (Probe::favorite (surface, 9).getX(), contentWidth - 28 - 5);

    // At the smallest size the favourite square is 28 x 0.8 = 22.4, rounded to 22.
    surface.setSize (960, 640);
    EXPECT_EQ (Probe::favorite (surface, 0).getWidth(), 22);
}

TEST_F (SurfaceLayout, TheEmptyStateTakesTheViewportsPlace)
{
    surface.setSize (1200, 800);
    EXPECT_TRUE (Probe::emptyLabel (surface).getBounds().isEmpty());
    EXPECT_TRUE (Probe::clearFilters (surface).getBounds().isEmpty());

    // No built-in card is both a PLATE and INTIMATE, so the two filters together empty the list.
    surface.setFilter (FenzoUiPrototype::formFilterKind, "PLATE");
    surface.setFilter (FenzoUiPrototype::sizeFilterKind, "INTIMATE");
    ASSERT_EQ (visibleCards(), 0);

    EXPECT_FALSE (Probe::viewport (surface).isVisible());
    // Both boxes are inset by 2 on each side of the viewport's width. The button sits 8 below the
    // 84-high label, at y = 183 + 92 = 275.
    EXPECT_EQ (Probe::emptyLabel (surface).getBounds(), Rect (16 + 2, 183, 296 - 4, 84));
    EXPECT_EQ (Probe::clearFilters (surface).getBounds(), Rect (16 + 2, 183 + 84 + 8, 296 - 4, 34));
    EXPECT_FLOAT_EQ (Probe::emptyLabel (surface).getFont().getHeight(), 10.0f);
}

// Titles and badge labels end before what stands beside them, from the smallest to the largest
// window, with all built-in cards sharing the list and with two cards at their full height.
TEST_F (SurfaceLayout, TitlesAndBadgeLabelsEndBeforeWhatStandsBesideThem)
{
    for (const auto [width, height] : { std::pair (960, 640), std::pair (1200, 800), std::pair (1560, 1040), std::pair (2040, 1360) })
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        surface.setSize (width, height);
        const auto s = surface.uiScale();

        // All six cards, then the two rooms alone at their full height.
        for (const auto* form : { "", "ROOM" })
        {
            surface.setFilter (FenzoUiPrototype::formFilterKind, form);

            for (int i = 0; i < 6; ++i)
            {
                auto& card = Probe::card (surface, i);
                auto& star = Probe::favorite (surface, i);

                if (! card.isVisible())
                    continue;

                ASSERT_TRUE (star.isVisible());
                const auto title = card.titleArea();
                // The title area is relative to its card, so the card's x is added before
                // comparing it with the star's x.
                EXPECT_LE (title.getRight() + card.getX(), star.getX()) << "card " << i;
                EXPECT_GT (title.getWidth(), 0);
            }
        }

        // The transition badge at its full size: the label sits above the track and its longest
        // text fits without shortening.
        const juce::Rectangle<float> badge (0.0f, 0.0f, (float) juce::roundToInt (152.0f * s), (float) juce::roundToInt (23.0f * s));
        const auto layout = paint::transitionBadgeLayout (badge, s);
        EXPECT_LE (layout.text.getBottom(), layout.track.getY());
        // Using the label font at 8.4 × scale, the longest badge text must fit within the text
        // area without shortening.
        EXPECT_LE (FenzoUiPrototype::labelFont (8.4f * s).getStringWidthFloat ("PENDING SELECTION"), layout.text.getWidth());
        EXPECT_GE (layout.text.getHeight(), FenzoUiPrototype::labelFont (8.4f * s).getHeight());
        EXPECT_LE (layout.dot.getBottom(), layout.track.getY());
    }
}

} // namespace
} // namespace rfenzo::ui
