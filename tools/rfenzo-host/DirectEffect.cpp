/*
 * Drives one VST3 audio effect through the plain interfaces, without a hosting framework. create
 * picks the factory's first audio module class, makes and initialises its component with a
 * process-wide host object, takes the component's audio processor, makes the controller named by
 * the component and connects the two when both can. A caller then restores state, prepares,
 * processes and releases, in that order. The destructor deactivates, disconnects, terminates and
 * drops each reference. State chunks reach the plug-in through a read-only stream over the
 * caller's memory block.
 */
#include "tools/rfenzo-host/DirectEffect.h"

#include "processor/FenzoContentLibraryAccess.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cmath>
#include <cstring>

namespace rfenzo::host
{
namespace
{
using namespace Steinberg;

/** What the plug-in learns of its host: a name. It lives as long as the process, so a reference
    the plug-in keeps can never dangle. */
class ToolHostApplication final : public Vst::IHostApplication
{
public:
    // Copies the UTF-16 literal with its terminating zero: 12 char16 values, 24 bytes, well inside
    // String128's 128.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16 text[] = u"rfenzo-host";
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }

    // The host makes no objects for the plug-in; the out pointer is cleared so the caller finds
    // nothing to use or release.
    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    // The counts are fixed at 1 and nothing is ever deleted, because the one instance is a
    // function-local static.
    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }
};

ToolHostApplication& hostApplication()
{
    // Built on the first call and kept until the process exits.
    static ToolHostApplication application;
    return application;
}

/** A state chunk for reading, as the component's setState and the controller's
    setComponentState take it. Lives on the caller's stack for one call. */
class ChunkStream final : public IBStream
{
public:
    explicit ChunkStream (const juce::MemoryBlock& chunkIn) : chunk (chunkIn) {}

    // The count is clamped to what remains. With a 100-byte chunk at position 90, asking for 64
    // gives 10, and a negative request gives 0. At the end it still returns kResultOk, with 0
    // bytes read.
    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = (int64) chunk.getSize() - position;
        const auto count = (int32) juce::jlimit ((int64) 0, available, (int64) juce::jmax (0, numBytes));

        if (count > 0)
            std::memcpy (buffer, static_cast<const char*> (chunk.getData()) + position, (size_t) count);

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        return kResultOk;
    }

    // Reading only; every write is refused with nothing written.
    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        return kNotImplemented;
    }

    // kIBSeekSet counts from 0, kIBSeekCur from the position, any other mode from the end. With a
    // size of 100 and a position of 40, seek (-50, kIBSeekCur) aims at -10 and fails, leaving the
    // position as it was. Seeking to exactly the size is allowed.
    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) chunk.getSize();
        const auto target = base + offset;

        if (target < 0 || target > (int64) chunk.getSize())
            return kInvalidArgument;

        position = target;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;

        *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }

private:
    // A reference, so the block must outlive the stream.
    const juce::MemoryBlock& chunk;
    int64 position = 0;
};

// Null for a null object or a refused query. A successful query hands back a counted reference,
// which the caller drops with releaseAndClear.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;

    return static_cast<Interface*> (result);
}

// Clears the pointer, so a second call does nothing.
template <typename Interface>
void releaseAndClear (Interface*& object)
{
    if (object != nullptr)
        object->release();

    object = nullptr;
}

/** The first audio module class of the factory (VST3 files effects and instruments alike under it). */
bool findEffectClass (IPluginFactory& factory, TUID classId)
{
    bool found = false;

    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        PClassInfo info {};

        // Classes whose info cannot be read are skipped; the lowest index that matches wins.
        if (factory.getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        std::memcpy (classId, info.cid, sizeof (TUID));
        found = true;
        break;
    }

    return found;
}
} // namespace

//==============================================================================
std::unique_ptr<DirectEffect> DirectEffect::create (IPluginFactory& factory, juce::String& errorMessage)
{
    // On any failure below, returning null destroys effect, and its destructor terminates and
    // releases whatever members were set so far.
    std::unique_ptr<DirectEffect> effect (new DirectEffect());
    TUID componentClass {};
    void* object = nullptr;

    if (! findEffectClass (factory, componentClass)
        || factory.createInstance (componentClass, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
    {
        errorMessage = "The module's factory made no audio effect component.";
        return nullptr;
    }

    // The instance was asked for as IComponent, so the pointer is used as it comes.
    effect->component = static_cast<Vst::IComponent*> (object);

    if (effect->component->initialize (&hostApplication()) != kResultOk)
    {
        errorMessage = "The plug-in's component did not initialise.";
        return nullptr;
    }

    // The processor is the same object under another interface and carries its own reference,
    // released separately in the destructor.
    effect->processor = queryFrom<Vst::IAudioProcessor> (effect->component);

    if (effect->processor == nullptr)
    {
        errorMessage = "The plug-in's component processes no audio.";
        return nullptr;
    }

    TUID controllerClass {};
    object = nullptr;

    // The controller's class is the one the component names, not a second search of the factory.
    if (effect->component->getControllerClassId (controllerClass) != kResultOk
        || factory.createInstance (controllerClass, Vst::IEditController::iid, &object) != kResultOk || object == nullptr)
    {
        errorMessage = "The module's factory made no edit controller.";
        return nullptr;
    }

    effect->controller = static_cast<Vst::IEditController*> (object);

    if (effect->controller->initialize (&hostApplication()) != kResultOk)
    {
        errorMessage = "The plug-in's edit controller did not initialise.";
        return nullptr;
    }

    auto* componentPoint = queryFrom<Vst::IConnectionPoint> (effect->component);
    auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (effect->controller);

    // Each side connects to the other so that messages can go both ways; connected is set only
    // then, and only then does the destructor disconnect.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        effect->connected = true;
    }

    // These query references are dropped at once; the connection itself stays until the
    // destructor.
    releaseAndClear (componentPoint);
    releaseAndClear (controllerPoint);
    return effect;
}

DirectEffect::~DirectEffect()
{
    // Processing stops and the component deactivates before anything is disconnected or
    // terminated.
    release();

    if (connected)
    {
        auto* componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        auto* controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        releaseAndClear (componentPoint);
        releaseAndClear (controllerPoint);
    }

    // The controller is terminated before the component, and the references go afterwards.
    if (controller != nullptr)
        controller->terminate();

    if (component != nullptr)
        component->terminate();

    releaseAndClear (controller);
    releaseAndClear (processor);
    releaseAndClear (component);
}

//==============================================================================
juce::Result DirectEffect::restoreState (const juce::MemoryBlock& chunk)
{
    // The component's reads move this stream's position, so the controller gets a fresh stream
    // that starts at 0.
    ChunkStream forComponent (chunk);

    if (component->setState (&forComponent) != kResultOk)
        return juce::Result::fail ("The plug-in refused the state.");

    ChunkStream forController (chunk);
    // Only the component's refusal fails the restore; the controller's result is not checked.
    controller->setComponentState (&forController);
    return juce::Result::ok();
}

juce::Result DirectEffect::prepare (double sampleRateHz, int maximumBlockSize)
{
    // One stereo bus each way, given as arrays with a count of 1.
    Vst::SpeakerArrangement stereoIn = Vst::SpeakerArr::kStereo, stereoOut = Vst::SpeakerArr::kStereo;

    if (processor->setBusArrangements (&stereoIn, 1, &stereoOut, 1) != kResultOk)
        return juce::Result::fail ("The plug-in refused stereo in and out.");

    // In order: process mode, sample size, largest block, sample rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maximumBlockSize, sampleRateHz };

    if (processor->setupProcessing (setup) != kResultOk)
        return juce::Result::fail ("The plug-in refused the processing set-up.");

    // Bus activation results are not checked; only setActive can fail this step.
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    if (component->setActive (true) != kResultOk)
        return juce::Result::fail ("The plug-in did not activate.");

    // Set before processing starts, so that release and the destructor undo the activation. The
    // buffers hold two channels of blockSize zeros.
    active = true;
    processor->setProcessing (true);
    blockSize = maximumBlockSize;
    inputs.assign (2, std::vector<float> ((size_t) blockSize, 0.0f));
    outputs.assign (2, std::vector<float> ((size_t) blockSize, 0.0f));
    return juce::Result::ok();
}

float DirectEffect::process (int numBlocks)
{
    // Before prepare, or after release, the plug-in is not called at all.
    if (! active)
        return 0.0f;

    // One ProcessData is built once and reused for every block; the buffers are overwritten in
    // place.
    float* inputPointers[] = { inputs[0].data(), inputs[1].data() };
    float* outputPointers[] = { outputs[0].data(), outputs[1].data() };
    Vst::AudioBusBuffers inputBus {}, outputBus {};
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputPointers;
    outputBus.channelBuffers32 = outputPointers;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    // A fixed seed gives the same burst on every run; nextFloat in [0, 1) minus 0.5 lies in [-0.5,
    // 0.5).
    juce::Random noise (0x5eed);
    float peak = 0.0f;

    for (int block = 0; block < numBlocks; ++block)
    {
        // Only block 0 carries noise on both channels, so the later blocks measure what the effect
        // lets ring on.
        for (auto& channel : inputs)
            for (auto& sample : channel)
                sample = block == 0 ? noise.nextFloat() - 0.5f : 0.0f;

        // The process result is not checked; only the outputs count.
        processor->process (data);

        for (const auto& channel : outputs)
            for (const auto sample : channel)
                peak = std::isfinite (sample) ? juce::jmax (peak, std::abs (sample)) : INFINITY;
    }

    return peak;
}

void DirectEffect::release()
{
    // A second call, or one before prepare, does nothing; the destructor relies on this.
    if (! active)
        return;

    processor->setProcessing (false);
    component->setActive (false);
    active = false;
}

IFenzoContentLibrary* DirectEffect::getContentLibrary() const
{
    void* library = nullptr;

    // Null when the component does not offer the interface.
    if (component->queryInterface (IFenzoContentLibrary::iid, &library) != kResultOk)
        return nullptr;

    return static_cast<IFenzoContentLibrary*> (library);
}

IPlugView* DirectEffect::createEditorView() const
{
    return controller->createView (Vst::ViewType::kEditor);
}
} // namespace rfenzo::host
