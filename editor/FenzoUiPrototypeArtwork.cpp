#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

const juce::Image& FenzoUiPrototype::getArtwork (FenzoSpaceId id) const
{
    static const juce::Image nullImage;

    for (const auto& p : presentations)
        if (p.id == id)
            return p.artwork.isValid() ? p.artwork : nullImage;

    return nullImage;
}

void FenzoUiPrototype::drawArtwork (juce::Graphics&, juce::Rectangle<int>, const FenzoSpacePresentation&) const {}

} // namespace rfenzo::ui
