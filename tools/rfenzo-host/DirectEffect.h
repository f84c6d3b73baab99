#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <memory>
#include <vector>

namespace rfenzo
{
class IFenzoContentLibrary;
}

namespace rfenzo::host
{
/** One instance of the first audio effect class of a VST3 factory, driven through the plain VST3
    interfaces as a host does: component and controller, connected; state; bus set-up, activation
    and processing; the editor's view.

    Used with an UnloadableModule, whose objects the framework's hosting cannot release.

    Threading: message thread only; process() runs there too, as an offline host would.
*/
class DirectEffect
{
public:
    /** On failure returns null and sets errorMessage. */
    static std::unique_ptr<DirectEffect> create (Steinberg::IPluginFactory& factory, juce::String& errorMessage);

    /** Deactivates it when active, disconnects, terminates and releases component and controller. */
    ~DirectEffect();

    /** Gives the plug-in's own state chunk to the component, then to the controller. */
    juce::Result restoreState (const juce::MemoryBlock& chunk);

    /** Stereo in and out, real-time processing, blocks of at most maximumBlockSize; activates and
        starts processing. */
    juce::Result prepare (double sampleRateHz, int maximumBlockSize);

    /** Processes numBlocks full blocks: a burst of noise in the first, silence after it. Returns
        the largest absolute output sample; a non-finite output counts as infinity. */
    float process (int numBlocks);

    /** Stops processing and deactivates (the host's releaseResources). */
    void release();

    /** The plug-in's content library, or null when it offers none. Lives as long as this object. */
    IFenzoContentLibrary* getContentLibrary() const;

    /** A new editor view, or null. The caller releases it before this object is destroyed. */
    Steinberg::IPlugView* createEditorView() const;

private:
    DirectEffect() = default;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    bool connected = false, active = false;
    int blockSize = 0;
    std::vector<std::vector<float>> inputs, outputs;

    JUCE_DECLARE_NON_COPYABLE (DirectEffect)
};
} // namespace rfenzo::host
