#include "editor/FenzoArtworkStore.h"
#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

const juce::Image& FenzoUiPrototype::getArtwork (FenzoSpaceId id) const
{
    const auto position = presentationIndexOf (id);

    if (position < 0)
        return nullArtwork();

    const auto& presentation = presentations[(size_t) position];

    if (presentation.artwork.isValid())
        return presentation.artwork;

    // The built-in spaces are always the list's first six entries, so their position is their id.
    return builtInArtwork (position);
}

void FenzoUiPrototype::drawArtwork (juce::Graphics& g, juce::Rectangle<int> area, const FenzoSpacePresentation& presentation) const
{
    drawSpaceArtwork (g, area, presentation.id, presentation.accent, getArtwork (presentation.id), uiScale());
}

} // namespace rfenzo::ui
