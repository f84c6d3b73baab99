#include "editor/FenzoPointerRecheck.h"

namespace rfenzo::ui
{
bool recheckPointerOver (juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

    auto pointer = juce::Desktop::getInstance().getMainMouseSource();
    const auto onDisplay = pointer.getScreenPosition();

    // Over the window, the pointer reaches it through the display's own events.
    if (peer->getComponent().getScreenBounds().toFloat().contains (onDisplay))
        return component.getScreenBounds().toFloat().contains (onDisplay);

    // What the display sends when the pointer moves: the position within the window, in the
    // window's own units (the pointer source's raw position is in those units too).
    if (! pointer.isDragging())
        peer->handleMouseEvent (pointer.getType(), peer->globalToLocal (pointer.getRawScreenPosition()),
                                juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());

    return false;
}
} // namespace rfenzo::ui
