// The host state chunk as a host hands it to the plug-in. Whatever the bytes, the chunk the
// plug-in writes afterwards stays within the size it accepts, and it is one the plug-in reads
// back as itself: restored over a different state, it writes exactly the same chunk again.

#include "processor/PluginProcessor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>

namespace
{
using namespace rfenzo;

struct Plugin
{
    juce::ScopedJuceInitialiser_GUI juce;
    RFenzoAudioProcessor processor;
    juce::MemoryBlock reference;   // a valid state unlike the defaults, to restore over

    juce::MemoryBlock save()
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        return chunk;
    }

    void restore (const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
};

std::unique_ptr<Plugin> plugin;

/** The XML text of a chunk written by the framework (8 bytes of header first). */
juce::String textOf (const juce::MemoryBlock& chunk)
{
    return chunk.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 8)
                               : juce::String();
}

juce::MemoryBlock makeReferenceState (Plugin& p)
{
    const auto defaults = p.save();
    auto xml = juce::AudioProcessor::getXmlFromBinary (defaults.getData(), (int) defaults.getSize());
    RFENZO_FUZZ_CHECK (xml != nullptr, "the default state is readable");

    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "RFENZO_MIX")
            child->setAttribute ("value", 0.123);

    xml->setAttribute ("fenzoFavorites", "algorithmic.chamber.v1");

    // What the plug-in writes after reading the edit is the reference: its slots follow the parameters.
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    p.restore (edited);
    const auto reference = p.save();
    RFENZO_FUZZ_CHECK (reference != defaults, "the reference state differs from the defaults");

    p.restore (defaults);
    p.restore (reference);
    const auto restored = p.save();
    RFENZO_FUZZ_CHECK (restored == reference, "the reference state restores as itself:\n" + textOf (reference)
                                                  + "\n---- restored as ----\n" + textOf (restored));
    return reference;
}
/** Two attribute texts of one value: equal, or numbers within a few float steps. A parameter read
    from a host keeps its text in the framework's tree until it next moves, while its value went
    through the parameter's range once (0.7 comes back as 0.70000005). */
bool sameValueText (const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;

    const auto isNumber = [] (const juce::String& t) { return t.isNotEmpty() && t.containsOnly ("0123456789.-e"); };
    return isNumber (a) && isNumber (b) && std::abs (a.getDoubleValue() - b.getDoubleValue()) <= 1.0e-6;
}

/** The first difference between two written states, or nothing when they hold the same values. */
juce::String differenceBetween (const juce::XmlElement& a, const juce::XmlElement& b)
{
    if (a.getTagName() != b.getTagName() || a.getNumAttributes() != b.getNumAttributes() || a.getNumChildElements() != b.getNumChildElements())
        return "the shape of " + a.getTagName() + " differs";

    // Properties keep the order in which they were first set, which depends on the history.
    for (int i = 0; i < a.getNumAttributes(); ++i)
    {
        const auto& name = a.getAttributeName (i);

        if (! b.hasAttribute (name) || ! sameValueText (a.getAttributeValue (i), b.getStringAttribute (name)))
            return name + "=" + a.getAttributeValue (i).quoted() + " against " + b.getStringAttribute (name).quoted();
    }

    for (int i = 0; i < a.getNumChildElements(); ++i)
        if (const auto difference = differenceBetween (*a.getChildElement (i), *b.getChildElement (i)); difference.isNotEmpty())
            return difference;

    return {};
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::scratchFolder();   // HOME, so the content folder is an empty one of our own
    plugin = std::make_unique<Plugin>();
    plugin->reference = makeReferenceState (*plugin);
    std::atexit ([] { plugin.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = *plugin;
    p.processor.setStateInformation (data, (int) std::min<size_t> (size, 1 << 20));

    const auto written = p.save();
    RFENZO_FUZZ_CHECK ((int) written.getSize() <= statechunk::maximumBytes,
                       "a written chunk is larger than a readable one: " + juce::String ((int) written.getSize()));

    p.restore (p.reference);
    p.restore (written);
    const auto again = p.save();
    const auto writtenXml = juce::AudioProcessor::getXmlFromBinary (written.getData(), (int) written.getSize());
    const auto againXml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    RFENZO_FUZZ_CHECK (writtenXml != nullptr && againXml != nullptr, "a written chunk is unreadable");

    const auto difference = differenceBetween (*writtenXml, *againXml);
    RFENZO_FUZZ_CHECK (difference.isEmpty(), "the written chunk does not restore as itself (" + difference + "):\n"
                                                 + textOf (written) + "\n---- restored as ----\n" + textOf (again));
    return 0;
}
