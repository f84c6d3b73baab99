#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <functional>

namespace rfenzo::host
{
/** --editor-idle-meter: what the plug-in's editor adds to its host while it idles, open and
    hidden, measured in a real desktop window as a host shows it.

    The instance is loaded, prepared and fed silence in real time by a paced host audio thread
    throughout. The display's pointer moves a few times a second about a corner of the screen away
    from the window, as a user's does while working elsewhere in the host. The host's main thread
    runs its event loop (it also carries the plug-in's message thread work, as in a host that
    offers its run loop) and measures, for the given seconds each: an empty host window of the
    editor's size ("window"), the same window hidden ("window hidden"), then the plug-in's editor in
    the window, idle ("editor open"); the user works in the editor and the window hides with the
    pointer over it, as a host hides a closed plug-in window without deleting the editor, and the
    pointer goes elsewhere ("editor hidden"); the window shown again ("editor shown again"); the
    editor closed the same way (its view removed and released, as hosts do when the user closes the
    plug-in window) and opened anew ("editor reopened"); then sound for 2 s and silence until the
    output has been silent for 6 s, so that the meters have fallen to their floor ("editor after
    playback"). Each phase prints its wake-ups a second (every thread's context switches but the
    audio thread's), its CPU time outside the audio thread (the median of one-second windows) and
    every thread that woke; then what the editor adds over the empty window in the same state.
    Needs an X display with a window manager. Returns the exit code. Message thread (rfenzo-host's
    main thread).
*/
int runEditorIdleMeter (const juce::File& bundle, double seconds, double sampleRateHz, int blockSizeInSamples,
                        const std::function<juce::Result (HostedPlugin&)>& configure);
} // namespace rfenzo::host
