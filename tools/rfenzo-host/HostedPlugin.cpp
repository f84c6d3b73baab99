/*
 * Loads one VST3 effect from a bundle folder and wraps its JUCE plug-in instance so the host tool
 * can describe it, set its parameters by id and move its state to and from files.
 * HostedPlugin::load picks the plug-in type and creates the instance; every other method works on
 * that instance. saveState unwraps the host's XML wrapper and writes only the component chunk, and
 * restoreState builds the same wrapper back around a file's bytes, so a saved file holds the
 * plug-in's own state and nothing of the host.
 */
#include "tools/rfenzo-host/HostedPlugin.h"

#include "processor/FenzoStateChunk.h"

#include <charconv>
#include <filesystem>

namespace rfenzo::host
{
namespace
{
// JUCE's VST3 host keeps a plug-in's state as this XML element holding the component's chunk and the
// controller's chunk in base 64. The component's chunk is the plug-in's own state; the controller
// follows it through setComponentState when the wrapper is restored.
constexpr auto wrapperTag = "VST3PluginState";
// The controller chunk is never written or rebuilt here, so a saved file holds only the
// component's chunk.
constexpr auto componentChunkTag = "IComponent";

// The largest state the plug-in takes, plus room for the framework's private-data trailer that the
// VST3 wrapper adds to it. One byte more is read only to know that a file is longer.
constexpr juce::int64 maximumStateFileBytes = statechunk::maximumBytes + 1024;

// Reads at most maximumBytes + 1 bytes, whatever size the file claims or grows to.
bool readBoundedFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& destination)
{
    // The read stops at the byte limit rather than trusting the file's reported size, so a file
    // that grows while open cannot make this read more.
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return false;

    // The extra byte lets the caller tell a file of exactly maximumBytes from a longer one: a
    // result of maximumBytes + 1 bytes means the file went past the limit.
    destination.setSize ((size_t) maximumBytes + 1, false);
    const auto got = stream.read (destination.getData(), (int) maximumBytes + 1);

    if (got < 0)
        return false;

    // This shrinks the block to the bytes actually read, so an empty file gives an empty block
    // rather than a failure.
    destination.setSize ((size_t) got, false);
    return true;
}

// Shortest text that reads back as the same float, so scripts and tests can compare values exactly.
juce::String formatValue (float value)
{
    char text[32] {};
    const auto [end, error] = std::to_chars (std::begin (text), std::end (text), value);
    // If std::to_chars fails, the text "nan" is returned instead of a partial number.
    return error == std::errc() ? juce::String (text, (size_t) (end - text)) : juce::String ("nan");
}

// Keeps the one-item-per-line format of --info whatever a plug-in puts in its names and texts.
juce::String singleLine (const juce::String& text)
{
    // Each carriage return and line feed becomes one space, and then the ends are trimmed, so a
    // name of "Gain\r\n" prints as "Gain".
    return text.replaceCharacters ("\r\n", "  ").trim();
}

juce::String getParameterId (const juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    // Parameters that are not hosted parameters have no id, so their index stands in as the id
    // that findParameter compares against.
    return juce::String (parameter.getParameterIndex());
}

juce::AudioProcessor::BusesLayout withMainBuses (juce::AudioProcessor::BusesLayout layout,
                                                 const juce::AudioChannelSet& channels)
{
    // Only bus 0 on each side changes; any other buses keep their current layout, and a side with
    // no buses is left empty.
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = channels;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = channels;

    return layout;
}
} // namespace

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle,
                                                  double initialSampleRateHz,
                                                  int initialBlockSizeInSamples,
                                                  juce::String& errorMessage)
{
    // The bundle must be a folder ending in .vst3; a plain file with that extension is refused
    // here before any scanning.
    if (! bundle.isDirectory() || ! bundle.hasFileExtension ("vst3"))
    {
        errorMessage = "'" + bundle.getFullPathName() + "' is not a .vst3 bundle folder.";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    const juce::PluginDescription* effect = nullptr;

    // A bundle may hold several types, so the first one that is not an instrument is taken as the
    // effect to host.
    for (const auto* type : types)
        if (! type->isInstrument)
        {
            effect = type;
            break;
        }

    // If every type is an instrument, the first type is used, so a bundle with any type at all
    // still loads something.
    if (effect == nullptr && ! types.isEmpty())
        effect = types.getFirst();

    if (effect == nullptr)
    {
        errorMessage = "No VST3 plug-in could be loaded from '" + bundle.getFullPathName() + "'.";
        return nullptr;
    }

    juce::String creationError;
    auto instance = format.createInstanceFromDescription (*effect, initialSampleRateHz,
                                                          initialBlockSizeInSamples, creationError);

    if (instance == nullptr)
    {
        errorMessage = "'" + effect->name + "' could not be instantiated"
                       + (creationError.isNotEmpty() ? ": " + singleLine (creationError) : juce::String())
                       + ".";
        return nullptr;
    }

    return std::unique_ptr<HostedPlugin> (new HostedPlugin (*effect, std::move (instance)));
}

HostedPlugin::HostedPlugin (const juce::PluginDescription& descriptionIn,
                            std::unique_ptr<juce::AudioPluginInstance> instanceIn)
    : description (descriptionIn), instance (std::move (instanceIn))
{
}

HostedPlugin::~HostedPlugin() = default;

//==============================================================================
juce::String HostedPlugin::describe() const
{
    juce::String text;
    // Each item becomes one "key: value" line; a parameter's value lists its id, name, default,
    // current value and text, separated by " | ".
    const auto line = [&text] (const juce::String& key, const juce::String& value)
    {
        text << key << ": " << singleLine (value) << "\n";
    };

    line ("name", description.name);
    line ("vendor", description.manufacturerName);
    line ("category", description.category);
    line ("version", description.version);
    line ("inputs", juce::String (instance->getMainBusNumInputChannels()));
    line ("outputs", juce::String (instance->getMainBusNumOutputChannels()));
    line ("mono", acceptsMono() ? "accepted" : "refused");

    for (auto* parameter : instance->getParameters())
        line ("parameter", getParameterId (*parameter)
                               + " | " + singleLine (parameter->getName (1024))
                               + " | " + formatValue (parameter->getDefaultValue())
                               + " | " + formatValue (parameter->getValue())
                               + " | " + singleLine (parameter->getCurrentValueAsText()));

    return text;
}

bool HostedPlugin::acceptsMono() const
{
    // This only asks whether mono is supported; the plug-in's layout stays as it was.
    const auto mono = withMainBuses (instance->getBusesLayout(), juce::AudioChannelSet::mono());
    return instance->checkBusesLayoutSupported (mono);
}

bool HostedPlugin::useMonoLayout()
{
    // The result tells whether the plug-in accepted mono on its main buses; on false, the caller
    // keeps the existing layout.
    return instance->setBusesLayout (withMainBuses (instance->getBusesLayout(), juce::AudioChannelSet::mono()));
}

//==============================================================================
juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& id) const
{
    const auto& parameters = instance->getParameters();

    // An exact match comes first, so a numeric id typed by the user finds its parameter before any
    // hashing is tried.
    for (auto* parameter : parameters)
        if (getParameterId (*parameter) == id)
            return parameter;

    // JUCE's VST3 wrapper turns a string id into the VST3 id by hashing it, with or without
    // the top bit cleared depending on how the plug-in was built.
    const auto hash = static_cast<juce::uint32> (id.hashCode());

    // The masked hash is tried before the full one; for a hash of 0x80000005 the ids compared are
    // "5" and then "2147483653".
    for (auto hashedId : { hash & 0x7fffffffu, hash })
        for (auto* parameter : parameters)
            if (getParameterId (*parameter) == juce::String (hashedId))
                return parameter;

    return nullptr;
}

juce::Result HostedPlugin::setParameter (const juce::String& id, float newNormalisedValue)
{
    auto* parameter = findParameter (id);

    if (parameter == nullptr)
        return juce::Result::fail ("The plug-in has no parameter '" + id + "'.");

    // The value goes through setValueNotifyingHost, so the change is sent on as if the host had
    // made it.
    parameter->setValueNotifyingHost (newNormalisedValue);
    return juce::Result::ok();
}

//==============================================================================
juce::Result HostedPlugin::saveState (const juce::File& file) const
{
    juce::MemoryBlock wrapped;
    // JUCE returns the wrapper XML in binary form here, not the plug-in's raw chunk, so it has to
    // be unwrapped below.
    instance->getStateInformation (wrapped);

    juce::MemoryBlock chunk;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize());
    // The wrapper tag is checked before the child is searched; any other XML, or none, gives a
    // failure rather than writing an empty file.
    const auto* component = xml != nullptr && xml->hasTagName (wrapperTag) ? xml->getChildByName (componentChunkTag)
                                                                             : nullptr;

    if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
        return juce::Result::fail ("The plug-in gave no state.");

    // The file is written only after decoding succeeds, so a failed save leaves an existing file
    // unchanged.
    if (! file.replaceWithData (chunk.getData(), chunk.getSize()))
        return juce::Result::fail ("The state could not be written to '" + file.getFullPathName() + "'.");

    return juce::Result::ok();
}

juce::Result HostedPlugin::restoreState (const juce::File& file)
{
    // A FIFO or a device would block or never end; a state is always a plain file.
    std::error_code error;

    // Anything that is not a regular file, a folder included, gets this "does not exist" message.
    if (! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error))
        return juce::Result::fail ("The state file '" + file.getFullPathName() + "' does not exist.");

    juce::MemoryBlock chunk;

    // Files whose reported size is over the limit are not read at all; the next check rejects
    // them.
    if (file.getSize() <= maximumStateFileBytes && ! readBoundedFile (file, maximumStateFileBytes, chunk))
        return juce::Result::fail ("The state file '" + file.getFullPathName() + "' could not be read.");

    // The second test catches a file that reported a small size but then yielded
    // maximumStateFileBytes + 1 bytes when read.
    if (file.getSize() > maximumStateFileBytes || (juce::int64) chunk.getSize() > maximumStateFileBytes)
        return juce::Result::fail ("The state file '" + file.getFullPathName() + "' is too large to be a state.");

    // An empty file is refused here, so the plug-in is never given a wrapper with an empty
    // component chunk.
    if (chunk.isEmpty())
        return juce::Result::fail ("The state file '" + file.getFullPathName() + "' is empty.");

    // The wrapper is rebuilt in the same shape saveState unwraps, with only the component chunk
    // present.
    juce::XmlElement xml (wrapperTag);
    xml.createNewChildElement (componentChunkTag)->addTextElement (chunk.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
    // setStateInformation reports no result, so success here means only that the state was handed
    // to the plug-in.
    instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    return juce::Result::ok();
}
} // namespace rfenzo::host
