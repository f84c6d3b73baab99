/*
 * Paints the macro look-and-feel's knobs and buttons into images with paintImage and reads single
 * pixels back: the knurled ring cache and its lighting, the knob's arc at both ends of its range,
 * the brass on-button and buttons left to the surface. It also checks how menus take their parent
 * and font size from the surface the look was built with, how tracked menu windows are released,
 * and where tooltips open. One fixture holds the surface, the look bound to it and a bare slider
 * for every test.
 */
#include "editor/FenzoSurfaceStyle.h"
#include "editor/FenzoUiPrototype.h"
#include "tests/editor/SurfacePixels.h"

#include <gtest/gtest.h>

namespace rfenzo::ui
{
namespace
{

using testing::paintImage;

// The knob sweeps 1.5 pi, three quarters of a turn. With angles measured clockwise from straight
// up, as the probe below measures them, it starts at lower left and ends at lower right; its
// middle, 2 pi, is straight up.
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

struct MacroLook : ::testing::Test
{
    testing::GuiScope gui;
    // The surface is on the heap so a test can destroy it while the look, built on a reference to
    // it, lives on.
    std::unique_ptr<FenzoUiPrototype> surface = std::make_unique<FenzoUiPrototype>();
    FenzoUiPrototype::FenzoMacroLookAndFeel look { *surface };
    juce::Slider slider;

    // At 1200 by 800 the menu font is 12.5; the menu test scales from this size.
    MacroLook() { surface->setSize (1200, 800); }

    juce::Image knob (int size, float position)
    {
        return paintImage (size, size, [&] (juce::Graphics& g)
        {
            look.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, slider);
        });
    }
};

TEST_F (MacroLook, KnobRingsAreSizedByTheKnobAndTakenFromTheCache)
{
    // Two knob sizes fill two cache entries keyed by rounded ring diameter. Painting size 66 again
    // at another position adds none, and knurledRing (64) returns the cached image.
    knob (66, 0.3f);
    knob (106, 0.3f);
    EXPECT_EQ (look.cachedRingSizes(), (std::vector<int> { 64, 104 })) << "D = 64.5 rounds to 64, D = 103.88 to 104";

    const auto* ring = &look.knurledRing (64);
    knob (66, 0.9f);
    EXPECT_EQ (look.cachedRingSizes().size(), 2u);
    EXPECT_EQ (&look.knurledRing (64), ring) << "a second knob of the same size reuses the ring";
    EXPECT_EQ (ring->getWidth(), 64);
}

TEST_F (MacroLook, KnurledRingLightsOnlyTheUpperHalfOfItsBand)
{
    const auto ring = FenzoUiPrototype::FenzoMacroLookAndFeel::makeKnurledRing (100);
    // Pixel centres of a 100-wide image put the middle at 49.5, so the probes sit on the ring's
    // vertical axis.
    const auto centre = 49.5f;
    const auto bandRadius = 0.86f * 45.0f;   // the brightest point of the profile, 0.45 n per unit

    EXPECT_GT (testing::pixelAt (ring, centre, centre - bandRadius).getAlpha(), 120);
    EXPECT_EQ (testing::pixelAt (ring, centre, centre + bandRadius).getAlpha(), 0) << "lower half stays dark";
    EXPECT_EQ (testing::pixelAt (ring, centre, centre).getAlpha(), 0) << "inside the band";
    EXPECT_EQ (testing::pixelAt (ring, centre, centre - 0.95f * 45.0f).getAlpha(), 0) << "outside the band";
}

TEST_F (MacroLook, KnobPositionsZeroAndOneShowTheTrackAndTheFullArc)
{
    // Probe the arc's middle (straight up) and a point near its start, on the arc radius.
    const auto size = 106;
    const auto margin = 1.06f;
    // Margin 1.06 gives diameter 106 - 2.12 = 103.88 and centre 53; the probe radius, 0.9 of half
    // the diameter, is about 46.7, on the arc.
    const auto diameter = (float) size - 2.0f * margin;
    const auto centre = margin + diameter / 2.0f;
    const auto radius = 0.9f * diameter / 2.0f;
    const auto nearStart = startAngle + 0.2f;

    auto probe = [&] (const juce::Image& image, float angle)
    {
        // x grows with sin and y falls with cos, so angle 0 is straight up and angles turn
        // clockwise, matching startAngle and endAngle.
        return testing::pixelAt (image, centre + radius * std::sin (angle), centre - radius * std::cos (angle));
    };

    const auto empty = knob (size, 0.0f);
    const auto full = knob (size, 1.0f);

    for (const auto angle : { 0.0f, nearStart })
    {
        EXPECT_LT (probe (empty, angle).getRed(), 0x40) << "position 0: only the dark track";
        EXPECT_GT (probe (full, angle).getRed(), 0x90) << "position 1: brass over the whole track";
        // Red exceeding blue by more than 0x20 makes the filled arc warm and not grey.
        EXPECT_GT (probe (full, angle).getRed(), probe (full, angle).getBlue() + 0x20);
    }
}

TEST_F (MacroLook, PlainButtonsAreDrawnAndCustomChromeButtonsAreLeftToTheSurface)
{
    juce::TextButton plain, custom;
    plain.setToggleState (true, juce::dontSendNotification);
    custom.setToggleState (true, juce::dontSendNotification);
    // This property makes both draw calls leave the button alone, so the custom button's image
    // stays fully transparent.
    custom.getProperties().set ("fenzoCustomChrome", true);

    for (auto* button : { &plain, &custom })
        button->setBounds (0, 0, 100, 30);

    auto draw = [&] (juce::TextButton& button)
    {
        return paintImage (100, 30, [&] (juce::Graphics& g)
        {
            look.drawButtonBackground (g, button, {}, false, false);
            look.drawButtonText (g, button, false, false);
        });
    };

    const auto on = draw (plain);
    // (50, 6) lies in the fill above the text, where the colour must match brass at 30% opacity
    // within a tolerance of 3.
    const auto fill = on.getPixelAt (50, 6);
    EXPECT_TRUE (testing::near (fill, brassColour.withAlpha (0.3f), 3)) << fill.toDisplayString (true);
    const auto outline = on.getPixelAt (1, 15);
    EXPECT_GT (outline.getAlpha(), 150) << "an on button has a 1.8-pixel outline";
    EXPECT_GT (outline.getRed(), brassColour.getRed()) << "in brightened brass";

    EXPECT_FALSE (testing::anyPixelDiffers (draw (custom), { 0, 0, 100, 30 }, juce::Colours::transparentBlack));
}

TEST_F (MacroLook, MenusOpenInsideTheSurfaceWhileItExists)
{
    juce::Component explicitParent;
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options()), surface.get());
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withParentComponent (&explicitParent)),
               &explicitParent);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 12.5f);

    // 960 by 640 is 0.8 of the default size, and the font scales with it: 12.5 * 0.8 = 10.
    surface->setSize (960, 640);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 10.0f);

    // Once the surface is gone, menus get no parent from the look and the font falls back to 12.5.
    surface.reset();
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 12.5f) << "no surface: unscaled";
}

TEST_F (MacroLook, MenuWindowsTrackedByTheLookAreDismissedWithTheSurface)
{
    juce::Component window;
    window.setLookAndFeel (&look);

    {
        // This component is registered and then destroyed before closeMenuWindows, so closing must
        // cope with a tracked window that no longer exists.
        auto transient = std::make_unique<juce::Component>();
        look.preparePopupMenuWindow (*transient);
    }

    look.preparePopupMenuWindow (window);
    look.closeMenuWindows();
    // Closing hands the surviving window back to the default look and feel.
    EXPECT_EQ (&window.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
}

TEST_F (MacroLook, TooltipsOpenAwayFromTheNearestCornerAndStayInside)
{
    const juce::Rectangle<int> parent { 0, 0, 1200, 800 };
    const juce::String text = "Select the next available space in the filtered library.";

    // Near the bottom-right corner the tooltip opens up and to the left, its right edge 12 pixels
    // and its bottom 6 pixels short of the point.
    const auto nearBottomRight = look.getTooltipBounds (text, { 1150, 760 }, parent);
    EXPECT_EQ (nearBottomRight.getRight(), 1150 - 12);
    EXPECT_EQ (nearBottomRight.getBottom(), 760 - 6);

    const auto nearTopLeft = look.getTooltipBounds (text, { 40, 30 }, parent);
    // Near the top-left corner it opens down and to the right, 24 pixels right of the point and 6
    // below it.
    EXPECT_EQ (nearTopLeft.getPosition(), juce::Point<int> (64, 36));
    EXPECT_LE (nearTopLeft.getWidth(), 340 + 20);

    const auto longText = text + " " + text + " " + text;
    EXPECT_LE (look.getTooltipBounds (longText, { 40, 30 }, parent).getWidth(), 360) << "wrapped at 340 plus margins";

    // A parent only 18 wide still gets bounds inside it, and an empty parent gets empty bounds.
    const auto narrow = look.getTooltipBounds (text, { 5, 5 }, { 0, 0, 18, 300 });
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 18, 300).contains (narrow)) << "laid out at width 1 and kept inside";
    EXPECT_TRUE (look.getTooltipBounds (text, { 5, 5 }, {}).isEmpty());
}

} // namespace
} // namespace rfenzo::ui
