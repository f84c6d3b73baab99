#pragma once

#include <juce_graphics/juce_graphics.h>

struct _XDisplay;

namespace rfenzo::host
{
/** The display's pointer, moved as a user's hand moves it: onto a window, or about a spot of the
    screen away from one, as when the user works elsewhere in the host. It speaks to the display
    over a connection of its own, so moving it wakes no thread of this process. Message thread. */
class DisplayPointer
{
public:
    DisplayPointer();
    ~DisplayPointer();

    /** False when the display could not be reached; every move then does nothing. */
    bool isAvailable() const noexcept   { return display != nullptr; }

    void moveTo (juce::Point<int> screenPosition);

    /** One small step about the screen's corner farthest from area (say, a window): a few steps
        a second keep a pointer moving without ever crossing the window. */
    void wanderAwayFrom (juce::Rectangle<int> area);

private:
    _XDisplay* display = nullptr;
    juce::Rectangle<int> screen;
    int step = 0;

    JUCE_DECLARE_NON_COPYABLE (DisplayPointer)
};
} // namespace rfenzo::host
