/*
 * Draws the update indicator's dark popup menu: the constructor sets five popup-menu colours, and
 * the overrides draw the background, section headers and items. All sizes come from getScale,
 * which is the followed component's width over 1200. The scale is read on every call, so the menu
 * follows later resizes. Each item is laid out from left to right: a tick or icon column, then the
 * text, with a submenu arrow and then shortcut text taken off the right end.
 */
#include "editor/UpdateLookAndFeel.h"

namespace rfenzo
{
UpdateLookAndFeel::UpdateLookAndFeel (juce::Component& editorToFollow)
    : editor (editorToFollow)
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (backgroundArgb));
    setColour (juce::PopupMenu::textColourId, juce::Colour (textArgb));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (headerTextArgb));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (highlightedBackgroundArgb));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (highlightedTextArgb));
}

float UpdateLookAndFeel::getScale() const
{
    // The scale is not clamped: a width of 1800 gives 1.5, and a width of 0 gives 0, which shrinks
    // the font and every scaled length to 0.
    return (float) editor.getWidth() / 1200.0f;
}

void UpdateLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    // A one-pixel brass outline at 58% alpha, drawn just inside the menu's bounds.
    g.setColour (juce::Colour (brassLineArgb).withAlpha (0.58f));
    g.drawRect (0, 0, width, height, 1);
}

juce::Font UpdateLookAndFeel::getPopupMenuFont()
{
    // A width of 1200 gives 12.5; a width of 600 gives 6.25.
    return juce::Font (12.5f * getScale());
}

void UpdateLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                    const juce::String& sectionName)
{
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.setFont (getPopupMenuFont().boldened());
    // The text is inset 10 px on each side and 1 px at the top and bottom; jmax stops the size
    // going negative in tiny areas.
    g.drawFittedText (sectionName,
                      area.getX() + 10, area.getY() + 1, juce::jmax (area.getWidth() - 20, 0), juce::jmax (area.getHeight() - 2, 0),
                      juce::Justification::centredLeft, 1);
}

void UpdateLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                   int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        // The height never drops below 6 px at small scales; the width stays a fixed 50 and is not
        // scaled.
        idealHeight = juce::jmax (scaled (8.0f), 6);
        return;
    }

    // An item is never shorter than the standard item height. Its width is the text width, rounded
    // up, plus 55 scaled: at scale 1, text 100.2 px wide gives 101 + 55 = 156.
    idealHeight = juce::jmax (scaled (27.0f), standardMenuItemHeight);
    idealWidth = (int) std::ceil (getPopupMenuFont().getStringWidthFloat (text)) + scaled (55.0f);
}

void UpdateLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour* textColour)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        g.setColour (juce::Colour (brassLineArgb).withAlpha (0.35f));
        g.fillRect (x + 10, y + h / 2, juce::jmax (w - 20, 0), 1);
        return;
    }

    const juce::Rectangle<int> row (x, y + 1, w, juce::jmax (h - 2, 0));

    // Only active items get the highlight fill; disabled items keep the plain background.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (x + 3, row.getY(), juce::jmax (w - 6, 0), row.getHeight());
    }

    // An explicit item colour wins over the look-and-feel's colours; inactive items then drop to
    // 40% alpha.
    const auto baseColour = textColour != nullptr ? *textColour
                          : findColour ((isHighlighted && isActive) ? juce::PopupMenu::highlightedTextColourId
                                                                    : juce::PopupMenu::textColourId);
    const auto opacity = isActive ? 1.0f : 0.4f;
    const auto colour = baseColour.withMultipliedAlpha (opacity);

    // usable is the width between the two 10 px margins. For w of 20 or less it is 0, and nothing
    // but a highlight is drawn. For example, w = 300 gives 280.
    const int usable = (w - 6 > 14) ? w - 20 : 0;

    if (usable <= 0)
        return;

    const int left = x + 10;
    // At scale 1 and w = 300, the column is 18 px and the text starts at x + 28.
    const int column = juce::jmin (usable, scaled (18.0f));
    const juce::Rectangle<int> columnArea (left, row.getY(), column, row.getHeight());
    g.setColour (colour);

    if (icon != nullptr)
    {
        icon->drawWithin (g, columnArea.toFloat(),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, opacity);
    }
    else if (const auto tickArea = columnArea.reduced (3); isTicked && ! tickArea.isEmpty())
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (tickArea.toFloat(), true));
    }

    int remaining = usable - column;
    // end is the right edge, x + w - 10. The arrow and then the shortcut each take width from it,
    // capped by remaining so that they never reach into the column.
    int end = left + usable;

    if (hasSubMenu)
    {
        const auto arrowWidth = juce::jmin (remaining, scaled (12.0f));
        g.drawText (">", end - arrowWidth, row.getY(), arrowWidth, row.getHeight(), juce::Justification::centred, false);
        end -= arrowWidth;
        remaining -= arrowWidth;
    }

    const auto font = getPopupMenuFont();
    g.setFont (font);

    if (shortcutKeyText.isNotEmpty())
    {
        const auto shortcutWidth = juce::jmin (remaining, scaled (50.0f));
        g.drawFittedText (shortcutKeyText, end - shortcutWidth, row.getY(), shortcutWidth, row.getHeight(),
                          juce::Justification::centredRight, 1);
        remaining -= shortcutWidth;
    }

    g.drawFittedText (text, left + column, row.getY(), juce::jmax (remaining, 0), row.getHeight(),
                      juce::Justification::centredLeft, 1);
}
} // namespace rfenzo
