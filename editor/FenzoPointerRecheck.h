#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rfenzo::ui
{
/** Whether the display has the pointer over a component on a window, asked of the display itself
    rather than of what the framework remembers.

    The framework places the pointer where it last heard of it. A window that its host hides with
    the pointer over it hears nothing of the pointer leaving: shown again with the pointer
    elsewhere, the framework still has it over the window, keeps the component there hovered, and
    its desktop looks for the pointer fifty times a second once the pointer moves anywhere, until
    the pointer next crosses the window. A new window in the place of one closed that way can
    inherit that memory. So when the display has the pointer off the component's window, the
    framework is told where it is, as the display would have told it had the window been there to
    hear: whatever the framework still placed under the pointer hears it leave.

    Nothing is told while a button is held (the framework follows a drag wherever it goes).
    Message thread.
*/
bool recheckPointerOver (juce::Component& component);
} // namespace rfenzo::ui
