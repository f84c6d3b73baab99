#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

namespace rfenzo::host
{
/** What --editor-screenshot was asked for. */
struct EditorScreenshotRequest
{
    juce::File output;                  /**< the PNG to write */
    int width = 1200, height = 800;     /**< the size asked of the plug-in's editor */
    int waitMilliseconds = 1500;        /**< how long the window shows at least before it is captured */
};

/** Opens the plug-in's own editor (its VST3 view) in a real desktop window, asks it for the
    requested size, lets it run for the wait and then until two looks show the same drawing, and
    writes what the window shows on the display as a PNG of the editor's area, at the size the
    plug-in settled on (its own limits may change it).

    Needs an X display with a window manager. Message thread (rfenzo-host's main thread).
*/
juce::Result writeEditorScreenshot (HostedPlugin& plugin, const EditorScreenshotRequest& request);
} // namespace rfenzo::host
