#include "editor/FenzoUiPrototype.h"

namespace rfenzo::ui
{

void FenzoUiPrototype::SpaceCardButton::paintButton (juce::Graphics&, bool, bool) {}

} // namespace rfenzo::ui
