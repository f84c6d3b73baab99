#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <functional>
#include <optional>

namespace rfenzo::host
{
/** --editor-close-under-focus: closes the plug-in's editor window again and again the way a window
    manager does while the keyboard focus leaves it, with an X error handler installed that ends the
    process, as many hosts' handlers do.

    The editor (its VST3 view, through the framework's host window) sits in a parent window inside a
    frame window, as a window manager reparents a host's window; behind it in the frame lies a deep
    stack of the host's own windows. Each round gives the editor the keyboard focus, moves the focus
    to the innermost window of that stack (FocusOut, and XEMBED_FOCUS_OUT as an embedder sends), and
    once the display reports the plug-in's connection asking about that window (the framework checks
    whether the focus is still its own by walking up from the focused window), hides the parent,
    reparents it to the root and destroys the frame, as a window manager does when a window closes:
    the rest of that walk asks about windows that are gone. Any X error that reaches the handler
    ends the process at once with exit code 3 and one line naming the request.

    Before the rounds the host, which plays the display's settings manager from before the plug-in
    opened its connection, changes its settings and is replaced at once by a new manager, whose
    window the old one's goes before: the plug-in reads the settings from a window that is gone. The
    new manager changes its settings several times in every round, as the editor closes.

    Beside the closes, as in a host's process, may run (CloseCompanions):
    - another user of Xlib (--x-error-neighbour), through the first half of the rounds: a thread
      that sets its own X error handler around a few requests and puts back the one it found;
    - a second copy of the bundle from another folder (--second-copy): an instance of a module of
      its own without an editor, whose own message thread reads the changed settings meanwhile.

    After the rounds the host's handler must still be the process's (else the run ends with exit code
    1), and the host asks about a frame it destroyed itself, on its own connection: that error must
    reach its handler, untouched by the plug-in, which notes it and lets the run finish.

    Prints "settings manager gone while read: survived", "editor closes survived: N of N", "new
    settings manager watched: yes", with a neighbour "x error neighbour swapped the handler S times
    during the first M closes", "host's X error handler still installed: yes" and "host's own bad
    request reached its handler: yes".
    Needs an X display (a window manager is not needed) with the RECORD extension. Message thread.
    Returns the process's exit code.
*/
/** What else runs in the process while the editor closes. */
struct CloseCompanions
{
    std::optional<juce::File> xErrorNeighbour;  /**< a library with rfenzo_x_error_neighbour_start and _stop */
    std::optional<juce::File> secondCopy;       /**< a copy of the bundle in another folder */
};

int runEditorCloseUnderFocus (const juce::File& bundle, int rounds, const CloseCompanions& companions,
                              const std::function<juce::Result (HostedPlugin&)>& configure);
} // namespace rfenzo::host
