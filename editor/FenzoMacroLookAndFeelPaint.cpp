#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

using LookAndFeel = FenzoUiPrototype::FenzoMacroLookAndFeel;

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& colour,
                                        bool highlighted, bool down)
{
    if (! button.getProperties()["fenzoCustomChrome"])
        LookAndFeel_V4::drawButtonBackground (g, button, colour, highlighted, down);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (! button.getProperties()["fenzoCustomChrome"])
        LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    LookAndFeel_V4::drawPopupMenuBackground (g, width, height);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return FenzoUiPrototype::labelFont (12.5f * surfaceScale().value_or (1.0f));
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                    float startAngle, float endAngle, juce::Slider& slider)
{
    LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, position, startAngle, endAngle, slider);
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& text, juce::Point<int> position,
                                                    juce::Rectangle<int> parentArea)
{
    return LookAndFeel_V4::getTooltipBounds (text, position, parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    LookAndFeel_V4::drawTooltip (g, text, width, height);
}

juce::TextLayout LookAndFeel::tooltipLayout (const juce::String& text, float maxWidth) const
{
    juce::AttributedString string;
    string.setWordWrap (juce::AttributedString::byWord);
    string.setJustification (juce::Justification::topLeft);
    string.append (text, FenzoUiPrototype::labelFont (12.5f * surfaceScale().value_or (1.0f)),
                   findColour (juce::TooltipWindow::textColourId));

    juce::TextLayout layout;
    layout.createLayout (string, juce::jmax (maxWidth, 1.0f));
    return layout;
}

} // namespace rfenzo::ui
