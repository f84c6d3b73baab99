#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace rfenzo::ui
{

/** The look of the whole editor surface: macro knobs with a cached knurled ring, the buttons that do
    not draw themselves, popup menus kept inside the surface, tooltips, and the surface's two text
    faces resolved to the fonts the plug-in embeds.

    Buttons carrying the component property "fenzoCustomChrome" are painted by the surface itself;
    both button routines leave them alone. The surface is held by a weak reference: once it is gone
    the scale falls back to 1 and menus to the framework's own placement. Message thread only.
*/
class FenzoMacroLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit FenzoMacroLookAndFeel (juce::Component& surface);
    ~FenzoMacroLookAndFeel() override;

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void preparePopupMenuWindow (juce::Component& window) override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> pointerPosition,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** "Arial" and "Georgia" (and the embedded families' own names) become the embedded faces. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    //==============================================================================
    /** The tooltip text laid out in the tooltip face and colour, wrapped at max (maxWidth, 1). */
    juce::TextLayout tooltipLayout (const juce::String& text, float maxWidth);

    /** Takes every menu window still open with this look: each loses it and leaves its modal state
        with result 0. The surface calls this as it is destroyed. */
    void dismissMenuWindows();

    /** The knurled ring of a knob of n x n pixels, made on first use and cached. */
    const juce::Image& knurledRing (int sizeInPixels);

    /** The ring sizes made so far, in ascending order. */
    std::vector<int> cachedRingSizes() const;

    /** Pixel of the ring image: the lit upper half of a knurled band, in 0xffa29e94. */
    static juce::Image makeKnurledRing (int sizeInPixels);

private:
    float surfaceScaleOr (float fallback) const;

    juce::Component::SafePointer<juce::Component> surfaceReference;
    std::vector<juce::Component::SafePointer<juce::Component>> menuWindows;
    std::map<int, juce::Image> knurlCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FenzoMacroLookAndFeel)
};

} // namespace rfenzo::ui
