/*
 * Gives the painting tests static accessors into FenzoUiPrototype's layout rectangles and child
 * controls, so they can paint regions and compare pixels without the surface exposing them
 * publicly. Layout areas come back as copies of the rectangles as they stand at the call, while
 * controls come back by reference so a test can read or change the live components.
 */
#pragma once

#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

/** The painting tests' view of the surface's private layout and controls. */
struct FenzoSurfacePaintProbe
{
    // Each area is a copy, so a test must read it again after anything that may move it.
    static juce::Rectangle<int> headerArea (const FenzoUiPrototype& s)      { return s.headerArea; }
    static juce::Rectangle<int> browserArea (const FenzoUiPrototype& s)     { return s.browserArea; }
    static juce::Rectangle<int> heroArea (const FenzoUiPrototype& s)        { return s.heroArea; }
    static juce::Rectangle<int> macroStripArea (const FenzoUiPrototype& s)  { return s.macroStripArea; }
    static juce::Rectangle<int> wetMeterArea (const FenzoUiPrototype& s)    { return s.wetMeterArea; }

    static juce::Viewport& viewport (FenzoUiPrototype& s)                   { return s.cardViewport; }
    static juce::Component& cardContainer (FenzoUiPrototype& s)             { return s.cardContainer; }
    // The index is cast to size_t and used with operator[], so i must lie within the cards; a
    // negative or too-large index is not caught here, unlike the bounds-checked probe in the
    // support header.
    static FenzoUiPrototype::SpaceCardButton& card (FenzoUiPrototype& s, int i)   { return *s.cards[(size_t) i]; }
    static juce::TextButton& favorite (FenzoUiPrototype& s, int i)          { return *s.favoriteButtons[(size_t) i]; }
    static juce::Label& emptyLabel (FenzoUiPrototype& s)                    { return s.emptyLabel; }
    static juce::TextButton& clearFilters (FenzoUiPrototype& s)             { return s.clearFiltersButton; }
    static juce::TextButton& comparisonA (FenzoUiPrototype& s)              { return s.comparisonAButton; }
    static juce::TextButton& comparisonB (FenzoUiPrototype& s)              { return s.comparisonBButton; }
    static juce::TextButton& previous (FenzoUiPrototype& s)                 { return s.previousSpaceButton; }
    static juce::TextButton& settings (FenzoUiPrototype& s)                 { return s.settingsButton; }
    static juce::TextButton& search (FenzoUiPrototype& s)                   { return s.searchButton; }
    static juce::TextButton& downloads (FenzoUiPrototype& s)                { return s.downloadsButton; }
    static juce::TextButton& favoritesTab (FenzoUiPrototype& s)             { return s.favoritesButton; }
    // The stored look-and-feel pointer is dereferenced, so it must be set before this is called.
    static FenzoUiPrototype::FenzoMacroLookAndFeel& look (FenzoUiPrototype& s)    { return *s.macroLookAndFeel; }
};

} // namespace rfenzo::ui
