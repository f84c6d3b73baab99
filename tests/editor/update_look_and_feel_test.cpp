/*
 * Checks how UpdateLookAndFeel sizes and draws popup menus for an editor component of a given
 * width. Each test builds an EditorStandIn and hands its component to the look-and-feel. It then
 * either asks for item sizes or renders items and backgrounds into transparent images. The pixel
 * helpers compare two renders or find the strongest alpha, so the checks need no reference images.
 * The fixture keeps the JUCE GUI runtime alive for each test, which fonts, images and Graphics
 * rely on.
 */
#include "editor/UpdateLookAndFeel.h"

#include <gtest/gtest.h>

namespace rfenzo
{
namespace
{
struct EditorStandIn
{
    explicit EditorStandIn (int width)
    {
        // Integer division keeps a 3:2 shape, so 2040 gives a height of 1360 and 960 gives 640.
        component.setSize (width, width * 2 / 3);
    }

    juce::Component component;
};

// Draws one item onto a transparent image and returns it.
juce::Image drawItem (UpdateLookAndFeel& look, int width, int height, bool isActive, bool isHighlighted,
                      bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcut = {})
{
    // The image is cleared to transparent, so any pixel the look-and-feel leaves alone keeps alpha
    // 0, which the inactive-item test relies on.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    // The first false is the separator flag; the two nulls leave out the icon and the text colour.
    look.drawPopupMenuItem (g, { 0, 0, width, height }, false, isActive, isHighlighted, isTicked, hasSubMenu,
                            text, shortcut, nullptr, nullptr);
    return image;
}

// Only a's size is walked, so callers pass images of equal size.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// Returns 0 for a fully transparent image; it measures how opaque the strongest drawn pixel is.
juce::uint8 highestAlpha (const juce::Image& image)
{
    juce::uint8 highest = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            highest = juce::jmax (highest, image.getPixelAt (x, y).getAlpha());

    return highest;
}

class UpdateLookAndFeelTest : public ::testing::Test
{
protected:
    // Held for the whole test, since fonts, images and Graphics need JUCE's GUI runtime.
    juce::ScopedJuceInitialiser_GUI runtime;
};

TEST_F (UpdateLookAndFeelTest, MenuSizesFollowTheEditorsWidthUnclamped)
{
    EditorStandIn wide (2040), narrow (960);
    UpdateLookAndFeel wideLook (wide.component), narrowLook (narrow.component);

    EXPECT_FLOAT_EQ (wideLook.getPopupMenuFont().getHeight(), 21.25f);

    int width = 0, height = 0;
    wideLook.getIdealPopupMenuItemSize ("Check now", false, 17, width, height);
    // The messages' factors 1.7 and 0.8 equal 2040 / 1200 and 960 / 1200; 17 is the standard
    // height passed in.
    EXPECT_EQ (height, 46) << "27 x 1.7 = 45.9 rounds to 46";
    // The width is the text's width rounded up, plus a fixed 94 pixels.
    EXPECT_EQ (width, (int) std::ceil (wideLook.getPopupMenuFont().getStringWidthFloat ("Check now")) + 94);

    wideLook.getIdealPopupMenuItemSize ("Check now", false, 60, width, height);
    EXPECT_EQ (height, 60) << "never below the standard height";

    // A separator with no text, measured on the narrower editor.
    narrowLook.getIdealPopupMenuItemSize ({}, true, 17, width, height);
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 6) << "8 x 0.8 = 6.4 rounds to 6";
}

TEST_F (UpdateLookAndFeelTest, AnItemWithoutUsableWidthShowsOnlyItsHighlight)
{
    EditorStandIn editor (1200);
    UpdateLookAndFeel look (editor.component);

    // At 20 pixels wide, a ticked item with a sub-menu, text and shortcut must render exactly like
    // a bare highlighted one.
    const auto full = drawItem (look, 20, 27, true, true, true, true, "Check now", "Ctrl+K");
    const auto highlightOnly = drawItem (look, 20, 27, true, true, false, false, {});
    EXPECT_TRUE (sameImage (full, highlightOnly)) << "no tick, arrow, shortcut or text at 20 pixels";
    // The centre pixel proves the highlight fill itself is still drawn.
    EXPECT_EQ (full.getPixelAt (10, 13), juce::Colour (UpdateLookAndFeel::highlightedBackgroundArgb));

    // At 30 pixels the tick alone changes the render.
    const auto wider = drawItem (look, 30, 27, true, true, true, false, {});
    EXPECT_FALSE (sameImage (wider, drawItem (look, 30, 27, true, true, false, false, {}))) << "with room, the tick shows";
}

TEST_F (UpdateLookAndFeelTest, AnInactiveItemIsFadedAndNeverHighlighted)
{
    EditorStandIn editor (1200);
    UpdateLookAndFeel look (editor.component);

    const auto inactive = drawItem (look, 200, 27, false, true, false, false, "Checking...");
    const auto active = drawItem (look, 200, 27, true, false, false, false, "Checking...");

    // Pixel (5, 13) sits inside the item, so a drawn highlight would make it opaque.
    EXPECT_EQ (inactive.getPixelAt (5, 13).getAlpha(), 0) << "no highlight behind an inactive item";
    EXPECT_GT (highestAlpha (active), 240);
    // 40 % of 255 is 102, so 103 leaves one step for rounding; the lower bound shows the faded
    // text is still drawn.
    EXPECT_LE (highestAlpha (inactive), 103) << "text at 40 % of its colour's alpha";
    EXPECT_GT (highestAlpha (inactive), 80);
}

TEST_F (UpdateLookAndFeelTest, TheBackgroundHasABrassOutline)
{
    EditorStandIn editor (1200);
    UpdateLookAndFeel look (editor.component);
    juce::Image image (juce::Image::ARGB, 40, 30, true);

    {
        // The Graphics lives in its own scope so it is gone before the pixels are read.
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 40, 30);
    }

    const auto inside = image.getPixelAt (20, 15);
    const auto edge = image.getPixelAt (0, 15);
    // The expected edge is the brass line at 58 % opacity blended over the background fill.
    const auto expectedEdge = juce::Colour (UpdateLookAndFeel::backgroundArgb)
                                  .overlaidWith (juce::Colour (UpdateLookAndFeel::brassLineArgb).withAlpha (0.58f));

    EXPECT_EQ (inside, juce::Colour (UpdateLookAndFeel::backgroundArgb));
    // A tolerance of 2 per channel allows for rounding in the blend.
    EXPECT_NEAR (edge.getRed(), expectedEdge.getRed(), 2);
    EXPECT_NEAR (edge.getGreen(), expectedEdge.getGreen(), 2);
    EXPECT_NEAR (edge.getBlue(), expectedEdge.getBlue(), 2);
}
} // namespace
} // namespace rfenzo
