#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace rfenzo::host
{
/** One instance of the effect class in a VST3 bundle, loaded through JUCE's VST3 hosting.

    Answers what a host shows the user (identity, channels, parameters), sets parameters by id and
    saves or restores the plug-in's own state chunk.

    Threading: message thread only (the main thread of rfenzo-host). The instance it owns may be
    processed on another thread between prepareToPlay and releaseResources.
*/
class HostedPlugin
{
public:
    /** Loads the first effect class in bundle. On failure returns null and sets errorMessage. */
    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle,
                                               double initialSampleRateHz,
                                               int initialBlockSizeInSamples,
                                               juce::String& errorMessage);

    ~HostedPlugin();

    //==============================================================================
    /** The --info text: one "key: value" item per line, parameters last. */
    juce::String describe() const;

    /** True when the plug-in accepts mono on its main input and output. */
    bool acceptsMono() const;

    /** Switches the main input and output to mono; false when the plug-in refuses. Call before preparing. */
    bool useMonoLayout();

    //==============================================================================
    /** Sets a parameter found by its VST3 id (decimal) or by the string id a JUCE plug-in hashes into it. */
    juce::Result setParameter (const juce::String& id, float newNormalisedValue);

    //==============================================================================
    /** Writes the plug-in's state chunk to file, replacing it only once the whole chunk is written. */
    juce::Result saveState (const juce::File& file) const;

    /** Gives the chunk in file to the plug-in and lets its controller follow. */
    juce::Result restoreState (const juce::File& file);

    //==============================================================================
    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }

private:
    HostedPlugin (const juce::PluginDescription&, std::unique_ptr<juce::AudioPluginInstance>);

    juce::AudioProcessorParameter* findParameter (const juce::String& id) const;

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
};
} // namespace rfenzo::host
