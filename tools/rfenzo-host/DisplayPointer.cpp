/*
 * Moves the display's pointer over an X connection that the constructor opens and the destructor
 * closes. When that connection is null, every move does nothing. wanderAwayFrom picks a spot from
 * the stored screen size and its own step count, then calls moveTo.
 */
#include "tools/rfenzo-host/DisplayPointer.h"

#include <X11/Xlib.h>

namespace rfenzo::host
{
DisplayPointer::DisplayPointer()
    : display (XOpenDisplay (nullptr))
{
    if (display != nullptr)
        screen = { DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display)) };
}

DisplayPointer::~DisplayPointer()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void DisplayPointer::moveTo (juce::Point<int> screenPosition)
{
    if (display == nullptr)
        return;

    XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0, screenPosition.x, screenPosition.y);
    // Nothing else reads from this connection, so without the flush the warp could stay queued and
    // unsent.
    XFlush (display);
}

void DisplayPointer::wanderAwayFrom (juce::Rectangle<int> area)
{
    // A walk round a 40-pixel square, 50 pixels in from the corner the area's centre is farthest from.
    const auto centre = area.getCentre();
    const auto right = centre.x < screen.getCentreX(), below = centre.y < screen.getCentreY();
    const juce::Point<int> corner (right ? screen.getRight() - 90 : screen.getX() + 50,
                                   below ? screen.getBottom() - 90 : screen.getY() + 50);
    // Sixteen calls go once round the square. For example, step 5 gives side 1 and along 10, which
    // is the offset (40, 10).
    const auto side = (step / 4) % 4, along = 10 * (step % 4);
    const juce::Point<int> offsets[] = { { along, 0 }, { 40, along }, { 40 - along, 40 }, { 0, 40 - along } };
    ++step;
    moveTo (corner + offsets[side]);
}
} // namespace rfenzo::host
