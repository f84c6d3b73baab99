/*
 * Helpers for state tests. They convert XML text and ValueTrees to and from host chunks in the
 * framework's binary XML container, and save and restore a rig's state. They also build two
 * fixture states: waitingStateTree writes one by hand, while stateWaitingForTheHall gets one by
 * running a processor against a home where the hall pack is installed.
 */
#include "tests/processor/StateChunkFiles.h"

#include "tests/processor/InstalledPackHome.h"

#include <gtest/gtest.h>

namespace rfenzo::test
{
juce::MemoryBlock chunkFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock chunk;

    // Text that does not parse leaves the chunk empty instead of failing.
    if (const auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);

    return chunk;
}

std::unique_ptr<juce::XmlElement> xmlOfChunk (const juce::MemoryBlock& chunk)
{
    // getXmlFromBinary returns null when the data is not in that container.
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

juce::MemoryBlock chunkOfTree (const juce::ValueTree& tree)
{
    juce::MemoryBlock chunk;

    if (const auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);

    return chunk;
}

juce::String fixtureText (const std::string& name)
{
    // RFENZO_SOURCE_DIR is a compile-time path to the source tree. A missing file loads as an
    // empty string.
    return juce::File (juce::String (RFENZO_SOURCE_DIR) + "/tests/processor/fixtures/" + name).loadFileAsString();
}

juce::MemoryBlock savedState (ProcessorRig& rig)
{
    juce::MemoryBlock chunk;
    rig->getStateInformation (chunk);
    return chunk;
}

void restoreState (ProcessorRig& rig, const juce::MemoryBlock& chunk)
{
    rig->setStateInformation (chunk.getData(), (int) chunk.getSize());
}

double savedParameter (const juce::XmlElement& xml, const juce::String& id)
{
    // Only direct children are searched, and the first match wins. The caller has to tell the -1
    // result apart from real stored values.
    for (const auto* child : xml.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value");

    return -1.0;
}

juce::ValueTree waitingStateTree()
{
    juce::ValueTree tree ("RFENZO_STATE");
    const auto set = [&tree] (const juce::String& name, const juce::var& value) { tree.setProperty (name, value, nullptr); };

    set ("stateVersion", 7);
    set ("fenzoControlSemantics", 2);
    set ("fenzoFavorites", "installed.glass-hall\ncaptured.qnplate.v1");
    set ("selectedSpace", 6);
    set ("selectedSpaceId", "installed.glass-hall");
    set ("selectedPackVersion", 3);
    // 32 repeats of two hex digits make 64 characters, the length of a SHA-256 written in hex.
    set ("selectedManifestSha256", juce::String::repeatedString ("1f", 32));
    set ("selectedPackAssetVersion", 1);
    set ("selectedPackProfileVersion", 1);
    set ("selectedResponseSetSha256", juce::String::repeatedString ("2e", 32));
    set ("selectedTitle", "Glass Hall");
    set ("selectedShortTitle", "Glass");
    set ("selectedDescriptors", "GLASS / LONG");
    set ("abActive", 0);

    // Slot A holds space 1 and slot B holds space 2. ids is indexed by space number, so its empty
    // entry 0 goes unused.
    const std::pair<const char*, int> slots[] { { "abA", 1 }, { "abB", 2 } };
    const char* ids[] { "", "algorithmic.studio-room.v1", "algorithmic.concrete-stair.v1" };

    for (const auto& [prefix, space] : slots)
    {
        const juce::String p (prefix);
        set (p + "Valid", true);
        set (p + "ControlSemantics", 2);
        set (p + "Space", space);
        set (p + "SpaceId", ids[space]);

        for (int v = 0; v < 10; ++v)
            set (p + juce::String (v), 0.1 * space + 0.05 * v);
    }

    const char* parameterIds[] { "RFENZO_SCALE", "RFENZO_DISTANCE", "RFENZO_DECAY", "RFENZO_DENSITY", "RFENZO_TONE",
                                 "RFENZO_MOTION", "RFENZO_WIDTH", "RFENZO_MIX", "RFENZO_LOW_CUT", "RFENZO_HIGH_CUT",
                                 "RFENZO_BYPASS" };

    for (const auto* id : parameterIds)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        // Every parameter is stored at 0.4 except bypass, which is 0.
        child.setProperty ("value", juce::String (id) == "RFENZO_BYPASS" ? 0.0 : 0.4, nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}

juce::MemoryBlock stateWaitingForTheHall()
{
    // The home exists only inside this function, so the caller's home lacks the pack the saved
    // state names. It is declared before rig, so the rig is destroyed first and HOME is restored
    // afterwards.
    ScopedHome elsewhere;
    elsewhere.install (hallPack());
    ProcessorRig rig;
    EXPECT_TRUE (waitForInstalledSpaces (rig, 1));
    // Index 6 comes right after the six spaces counted before the installed ones, which selects
    // the hall.
    rig->selectSpaceFromUi (6);
    rig.setParameter ("RFENZO_MIX", 1.0f);
    return savedState (rig);
}

} // namespace rfenzo::test
