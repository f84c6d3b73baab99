#include "editor/FenzoUiPrototype.h"
#include "editor/FenzoSurfacePalette.h"

namespace rfenzo::ui
{

void FenzoUiPrototype::paint (juce::Graphics& g)
{
    drawBackground (g);
    drawHeader (g, headerArea);
    drawBrowser (g);
    drawHero (g, heroArea);
    drawMacroStrip (g, macroStripArea);
    drawWetMeter (g, wetMeterArea);
}

void FenzoUiPrototype::drawBackground (juce::Graphics& g) const
{
    g.fillAll (juce::Colour (0xff1e1f20));
}

void FenzoUiPrototype::drawHeader (juce::Graphics&, juce::Rectangle<int>) const {}
void FenzoUiPrototype::drawBrowser (juce::Graphics&) const {}
void FenzoUiPrototype::drawHero (juce::Graphics&, juce::Rectangle<int>) const {}
void FenzoUiPrototype::drawMacroStrip (juce::Graphics&, juce::Rectangle<int>) const {}
void FenzoUiPrototype::drawWetMeter (juce::Graphics&, juce::Rectangle<int>) const {}

juce::String FenzoUiPrototype::libraryStatusText (const FenzoSpacePresentation&)
{
    return {};
}

juce::String FenzoUiPrototype::downloadRequiredText (int)
{
    return {};
}

juce::Font FenzoUiPrototype::labelFont (float height)
{
    return juce::Font ("Arial", juce::jmax (height, 8.0f), juce::Font::plain).withExtraKerningFactor (0.08f);
}

juce::Font FenzoUiPrototype::displayFont (float height, bool bold)
{
    return juce::Font ("Georgia", height, bold ? juce::Font::bold : juce::Font::plain);
}

} // namespace rfenzo::ui
