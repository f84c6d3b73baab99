#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rfenzo
{
/** The look of the update indicator's popup menu: dark menus in the surface's colours, scaled
    with the editor's width (u = width / 1200, not clamped).

    The editor makes one when it first shows the indicator, keeps it for its own life and sets it
    on the indicator; everything but the popup menu is the base class's. Message thread only.
*/
class UpdateLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 backgroundArgb = 0xff1c1e1e;
    static constexpr juce::uint32 textArgb = 0xffe8e3d8;
    static constexpr juce::uint32 headerTextArgb = 0xffd1ad70;
    static constexpr juce::uint32 highlightedBackgroundArgb = 0xff53432f;
    static constexpr juce::uint32 highlightedTextArgb = 0xfff2eee5;
    static constexpr juce::uint32 brassLineArgb = 0xffc4a15f;

    /** @param editorToFollow  the editor whose width sets the scale; it must outlive this object */
    explicit UpdateLookAndFeel (juce::Component& editorToFollow);

    /** The scale u: the editor's width over 1200. */
    float getScale() const;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;

private:
    int scaled (float length) const     { return juce::roundToInt (length * getScale()); }

    juce::Component& editor;

    JUCE_DECLARE_NON_COPYABLE (UpdateLookAndFeel)
};
} // namespace rfenzo
