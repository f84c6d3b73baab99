#pragma once

#include "tools/rfenzo-host/HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace rfenzo::host
{
/** How one file is rendered through a plug-in. */
struct RenderSettings
{
    juce::File output;
    double sampleRateHz = 48000.0;
    int blockSizeInSamples = 512;
    int preparedBlockSizeInSamples = 512;   /**< what prepareToPlay is told; may be below the block size */
    double tailSeconds = 0.0;
};

/** Renders an audio file through a hosted plug-in the way a host bounces a track offline.

    The plug-in is switched to offline processing, prepared at the render's rate and prepared block
    size and processed in blocks of the block size on a render thread of its own while the calling
    thread keeps the message loop running, as a host's would. The output is a 32-bit float WAV of the input's length plus the tail, with the
    plug-in's reported latency removed from its start; it replaces the output file only when complete.

    Threading: call render() on the message thread; it returns when the render thread has finished.
*/
class OfflineRenderer
{
public:
    OfflineRenderer (HostedPlugin& pluginToUse, juce::AudioFormatReader& inputToUse, const RenderSettings& settingsToUse);

    /** Renders the whole input; the plug-in is released again afterwards. */
    juce::Result render();

private:
    juce::Result chooseLayout();
    juce::Result processAll (juce::AudioFormatWriter& writer);

    HostedPlugin& plugin;
    juce::AudioFormatReader& input;
    RenderSettings settings;

    JUCE_DECLARE_NON_COPYABLE (OfflineRenderer)
};
} // namespace rfenzo::host
