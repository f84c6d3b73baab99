#pragma once

#include "tests/processor/ProcessorRig.h"

#include <memory>
#include <string>

namespace rfenzo::test
{

/** The host chunk of an XML text, in the framework's binary container. */
juce::MemoryBlock chunkFromXml (const juce::String& xmlText);

/** The XML inside a chunk; null when it is not one. */
std::unique_ptr<juce::XmlElement> xmlOfChunk (const juce::MemoryBlock& chunk);

/** A fixture file from tests/processor/fixtures. */
juce::String fixtureText (const std::string& name);

juce::MemoryBlock savedState (ProcessorRig& rig);
void restoreState (ProcessorRig& rig, const juce::MemoryBlock& chunk);

/** The value of a PARAM child, or -1 when there is none with that id. */
double savedParameter (const juce::XmlElement& xml, const juce::String& id);

/** A state that selects the installed pack "installed.glass-hall" (pack 3), which no catalog here
    holds, with its receipt and, in both slots, the built-in spaces 1 and 2. */
juce::ValueTree waitingStateTree();

juce::MemoryBlock chunkOfTree (const juce::ValueTree& tree);

/** A state that selects the hall pack (hallPack()) with the mix fully wet, saved in a home of its
    own where that pack was installed. */
juce::MemoryBlock stateWaitingForTheHall();

} // namespace rfenzo::test
