#pragma once

#include "editor/FenzoUiPrototype.h"

namespace rfenzo::tools
{

/*  Named states of the editor surface for looking at it without a host: each is reached through
    the same setters the editor's poll and the user's clicks use. Message thread only.
*/

/** The names accepted by applySurfaceState, in a stable order. */
juce::StringArray surfaceStateNames();

/** Puts a freshly built surface, already sized, into the named state the way the editor drives it
    (external control mode, the downloads view offered). False for an unknown name. */
bool applySurfaceState (ui::FenzoUiPrototype& surface, const juce::String& name);

/** The surface painted into an image of its own size. */
juce::Image renderSurface (ui::FenzoUiPrototype& surface);

} // namespace rfenzo::tools
