/*
 * Tests saving and restoring processor state chunks. distinctiveState writes a chunk from a rig
 * set to unusual values, observe captures every user-visible part of a state, and restoreState and
 * savedState move chunks in and out of a rig. The tests cover round trips between instances, the
 * attributes of the current format, migration of older fixture versions, and refusal of malformed
 * chunks with the earlier state left untouched. They also cover the exact binary container, the
 * UTF-8 and nesting checks, the size limit, the waiting state for a missing installed pack, and
 * that a restore on another thread never makes processBlock allocate, free, lock, wait or sleep.
 */
#include "tests/support/Eventually.h"
#include "tests/processor/StateChunkFiles.h"
#include "tests/support/InvalidUtf8.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <pthread.h>
#include <thread>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
constexpr double processorStateRate = 48000.0;

/** Every user-visible part of a state that a chunk carries, for comparing two instances. */
struct Observed
{
    // One slot per parameter; the state carries eleven.
    std::array<float, 11> values {};
    FenzoPluginSpace space = 0;
    bool mixLocked = false, reduceMotion = false, preserveTails = false, downloadRequired = false;
    std::vector<FenzoPluginSpace> favourites;
    int activeSlot = 0;

    // The defaulted comparison includes the favourites' order, so two instances must also agree on
    // that.
    bool operator== (const Observed&) const = default;
};

Observed observe (ProcessorRig& rig)
{
    Observed o;

    for (std::size_t i = 0; i < o.values.size(); ++i)
        o.values[i] = rig.getParameter (RFenzoAudioProcessor::parameterIds[i]);

    o.space = rig->getSelectedSpace();
    o.mixLocked = rig->mixLocked;
    o.reduceMotion = rig->reduceMotion;
    o.preserveTails = rig->preserveTails;
    o.downloadRequired = rig->isDownloadRequired();
    o.favourites = rig->getFavoriteSpaces();
    o.activeSlot = rig->getActiveComparisonSlot();
    return o;
}

StereoSignal renderNoise (ProcessorRig& rig)
{
    // Two renders compared sample for sample: a bounce, so the host renders offline.
    rig->setNonRealtime (true);
    rig->prepareToPlay (processorStateRate, 256);
    auto signal = stereoNoise (24000, 77, 0.5f);
    rig.process (signal, 256);
    return signal;
}

/** A chunk of the tree with one property changed (or removed, for a void value). */
juce::MemoryBlock withProperty (juce::ValueTree tree, const juce::String& name, const juce::var& value)
{
    // ValueTree copies share their data, so without a deep copy the edit would change the caller's
    // tree too.
    tree = tree.createCopy();

    if (value.isVoid())
        tree.removeProperty (name, nullptr);
    else
        tree.setProperty (name, value, nullptr);

    return chunkOfTree (tree);
}

juce::ValueTree treeOf (const juce::MemoryBlock& chunk)
{
    const auto xml = xmlOfChunk (chunk);
    // A chunk that gives no XML yields an invalid tree, which callers check with isValid.
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

/** A state of this version written by an instance set up with distinctive values on a space. */
juce::MemoryBlock distinctiveState (FenzoPluginSpace space)
{
    ProcessorRig rig;
    rig.setParameter ("RFENZO_WIDTH", 0.33f);
    // Slot 1 is made active before the space and values are set, so the round trip must also bring
    // back an active slot other than A.
    rig->selectComparisonSlotFromUi (1);
    rig->selectSpaceFromUi (space);

    // The first ten parameters get 0.05, 0.14, and so on up to 0.86, so no two are equal and a
    // value moved to another parameter would show.
    for (std::size_t i = 0; i < 10; ++i)
        rig.setParameter (RFenzoAudioProcessor::parameterIds[i], 0.05f + 0.09f * (float) i);

    rig->mixLocked = true;
    rig->preserveTails = true;
    // Favourites are set out of order; a restore reads them back as { 1, 5 }.
    rig->setSpaceFavorite (5, true);
    rig->setSpaceFavorite (1, true);
    // Set after the loop, so density ends at 0.95 rather than at its value from the loop.
    rig.setParameter ("RFENZO_DENSITY", 0.95f);
    return savedState (rig);
}
} // namespace

//==============================================================================
class StateRoundTrip : public testing::TestWithParam<FenzoPluginSpace> {};

TEST_P (StateRoundTrip, AFreshInstanceRestoresEverythingAndSoundsTheSame)
{
    const auto space = GetParam();
    const auto chunk = distinctiveState (space);

    ProcessorRig original;
    // Both instances are built by a restore, so the comparison sets restore against restore rather
    // than against a rig built by hand.
    restoreState (original, chunk);
    ProcessorRig restored;
    restoreState (restored, savedState (original));

    EXPECT_EQ (observe (restored), observe (original));
    EXPECT_EQ (restored->getSelectedSpace(), space);
    EXPECT_EQ (restored->getFavoriteSpaces(), (std::vector<FenzoPluginSpace> { 1, 5 }));
    EXPECT_EQ (restored->getActiveComparisonSlot(), 1);
    EXPECT_TRUE (restored->mixLocked);
    EXPECT_FLOAT_EQ (restored.getParameter ("RFENZO_DENSITY"), 0.95f);

    // What it writes is what the first instance wrote: slots, receipts and fingerprints included.
    EXPECT_EQ (xmlOfChunk (savedState (restored))->toString(), xmlOfChunk (savedState (original))->toString());

    // Each render sets the rig to non-realtime and prepares it again, so both start from the same
    // prepared state.
    const auto first = renderNoise (original);
    const auto second = renderNoise (restored);

    // Every seventh sample must agree within 1e-6, so the restored instance sounds the same as the
    // first one.
    for (std::size_t i = 0; i < first.size(); i += 7)
    {
        ASSERT_NEAR (second.left[i], first.left[i], 1.0e-6f) << i;
        ASSERT_NEAR (second.right[i], first.right[i], 1.0e-6f) << i;
    }
}

// One algorithmic space (2) and one captured space (5).
INSTANTIATE_TEST_SUITE_P (AlgorithmicAndCaptured, StateRoundTrip, testing::Values (2, 5));

TEST (StateChunk, WritesTheCurrentVersionWithEveryParameterAndTheFingerprintsOfTheSpace)
{
    ProcessorRig rig;
    rig->selectSpaceFromUi (4);
    const auto xml = xmlOfChunk (savedState (rig));
    ASSERT_NE (xml, nullptr);

    EXPECT_EQ (xml->getTagName(), "RFENZO_STATE");
    // Version 7, with 11 child elements, one for each parameter.
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 7);
    EXPECT_EQ (xml->getIntAttribute ("fenzoControlSemantics"), 2);
    EXPECT_EQ (xml->getStringAttribute ("selectedSpaceId"), "captured.abandoned-building.v1");
    // A captured space's saved content hash must equal the one held by the captured-space registry
    // for that index.
    EXPECT_EQ (xml->getStringAttribute ("capturedContentSha256"), findCapturedSpaceByPluginIndex (4)->contentSha256);
    EXPECT_EQ (xml->getNumChildElements(), 11);
    // A built-in captured space writes no pack version.
    EXPECT_FALSE (xml->hasAttribute ("selectedPackVersion"));

    rig->selectSpaceFromUi (3);
    const auto algorithmic = xmlOfChunk (savedState (rig));
    EXPECT_FALSE (algorithmic->hasAttribute ("capturedAssetVersion")) << "an algorithmic space carries no asset keys";
    // The profile fingerprint is compared as the exact decimal text written.
    EXPECT_EQ (algorithmic->getStringAttribute ("profileHashHi"), "3330568564");
}

//==============================================================================
struct GoldenCase
{
    const char* file;
    FenzoPluginSpace space;
    std::array<double, 11> values;

    friend void PrintTo (const GoldenCase& golden, std::ostream* out)   { *out << golden.file; }
};

class GoldenChunk : public testing::TestWithParam<GoldenCase> {};

TEST_P (GoldenChunk, OlderVersionsAreAcceptedAndMigrated)
{
    const auto& golden = GetParam();
    ProcessorRig rig;
    // Space 1 is selected first, so each fixture must replace a selection that differs from its
    // own.
    rig->selectSpaceFromUi (1);
    restoreState (rig, chunkFromXml (fixtureText (golden.file)));

    EXPECT_EQ (rig->getSelectedSpace(), golden.space);

    for (std::size_t i = 0; i < golden.values.size(); ++i)
        EXPECT_NEAR (rig.getParameter (RFenzoAudioProcessor::parameterIds[i]), golden.values[i], 1.0e-6)
            << RFenzoAudioProcessor::parameterIds[i];

    // Whatever version was read, saving writes the current version with all eleven parameters.
    const auto resaved = xmlOfChunk (savedState (rig));
    EXPECT_EQ (resaved->getIntAttribute ("stateVersion"), 7);
    EXPECT_EQ (resaved->getNumChildElements(), 11);

    ProcessorRig again;
    restoreState (again, savedState (rig));
    // A migrated state must also survive one further save and restore unchanged.
    EXPECT_EQ (observe (again), observe (rig));
}

// The rows differ only at the ninth and tenth values, so those are the values whose restored
// result depends on the fixture's version. Each test is named after the fixture's file name
// without its extension.
INSTANTIATE_TEST_SUITE_P (Versions, GoldenChunk, testing::Values (
    GoldenCase { "state_v1.xml", 2, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.0, 1.0, 0.0 } },
    GoldenCase { "state_v2.xml", 1, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.25, 1.0, 0.0 } },
    GoldenCase { "state_v3.xml", 3, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.25, 0.6, 0.0 } },
    GoldenCase { "state_v4.xml", 4, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.25, 0.6, 0.0 } },
    GoldenCase { "state_v5.xml", 5, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.25, 0.6, 0.0 } },
    GoldenCase { "state_v6.xml", 3, { 0.3, 0.2, 0.7, 0.4, 0.65, 0.1, 0.5, 0.8, 0.25, 0.6, 0.0 } }),
    [] (const auto& info) { return juce::File (info.param.file).getFileNameWithoutExtension().toStdString(); });

TEST (GoldenChunk, TheVersion5ExperienceAndSlotsComeBack)
{
    ProcessorRig rig;
    restoreState (rig, chunkFromXml (fixtureText ("state_v5.xml")));

    EXPECT_TRUE (rig->mixLocked);
    EXPECT_TRUE (rig->preserveTails);
    EXPECT_FALSE (rig->reduceMotion);
    // The fixture's favourites come back with duplicates dropped and in space order.
    EXPECT_EQ (rig->getFavoriteSpaces(), (std::vector<FenzoPluginSpace> { 3, 5 })) << "deduplicated, in space order";
    EXPECT_EQ (rig->getActiveComparisonSlot(), 1);

    // Slot A holds the cathedral's authored setting.
    rig->selectComparisonSlotFromUi (0);
    // Switching to slot A restores its space and values, here the cathedral with mix 0.35.
    EXPECT_EQ (rig->getSelectedSpace(), 0);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MIX"), 0.35f);
}

//==============================================================================
TEST (StateChunk, RefusedChunksLeaveTheStateAsItWas)
{
    // Fixtures of versions 4 and 5 and a current chunk serve as bases for the cases, each changed
    // in one property.
    const auto v4 = treeOf (chunkFromXml (fixtureText ("state_v4.xml")));
    const auto v5 = treeOf (chunkFromXml (fixtureText ("state_v5.xml")));
    const auto current = treeOf (distinctiveState (2));
    ASSERT_TRUE (v4.isValid() && v5.isValid() && current.isValid());

    auto duplicated = current.createCopy();
    // A second copy of the first parameter element makes one parameter appear twice.
    duplicated.appendChild (duplicated.getChild (0).createCopy(), nullptr);
    auto outOfRange = current.createCopy();
    // Parameter values must lie in 0 to 1, so 1.5 in the third element must be refused.
    outOfRange.getChild (2).setProperty ("value", 1.5, nullptr);
    auto wrongType = juce::ValueTree ("OTHER_STATE");
    // All contents are kept and only the root type changes, so the root type alone is tested.
    wrongType.copyPropertiesAndChildrenFrom (current, nullptr);

    struct Case { const char* name; juce::MemoryBlock chunk; };

    const Case cases[] {
        { "empty", {} },
        { "not a chunk", juce::MemoryBlock ("garbage bytes", 13) },
        { "control semantics 3", withProperty (current, "fenzoControlSemantics", 3) },
        { "slot control semantics 0", withProperty (current, "abBControlSemantics", 0) },
        { "version 8", withProperty (current, "stateVersion", 8) },
        { "version 0", withProperty (current, "stateVersion", 0) },
        { "version with a leading zero", withProperty (current, "stateVersion", "07") },
        { "version 2 with eleven parameters", withProperty (current, "stateVersion", 2) },
        { "repeated parameter", chunkOfTree (duplicated) },
        { "parameter above 1", chunkOfTree (outOfRange) },
        { "another tree type", chunkOfTree (wrongType) },
        { "profile version 007", withProperty (v4, "profileVersion", "007") },
        { "hash word 4294967296", withProperty (v4, "profileHashHi", "4294967296") },
        { "missing fingerprint", withProperty (v4, "profileHashLo", juce::var()) },
        { "changed profile in version 4", withProperty (v4, "profileHashLo", 12345) },
        { "A/B flag 2", withProperty (current, "abActive", 2) },
        { "slot value below 0", withProperty (current, "abA4", -0.5) },
        { "slot value missing", withProperty (current, "abB9", juce::var()) },
        { "slot space id of no space", withProperty (current, "abASpaceId", "algorithmic.nowhere.v1") },
        { "selected id of no space", withProperty (current, "selectedSpaceId", "algorithmic.nowhere.v1") },
        { "algorithmic space with asset keys", withProperty (current, "capturedAssetVersion", 1) },
        { "captured space without asset keys", withProperty (v5, "capturedContentSha256", juce::var()) },
        { "selection beyond the spaces", withProperty (treeOf (withProperty (current, "selectedSpace", 9)), "selectedSpaceId", juce::var()) },
        { "no selection", withProperty (v4, "selectedSpace", juce::var()) },
    };

    ProcessorRig rig;
    // Prepared, so refusals are also checked while the rig is set up to play.
    rig->prepareToPlay (processorStateRate, 256);
    // A distinctive state, so any partly applied chunk would differ from the saved state.
    restoreState (rig, distinctiveState (3));
    const auto before = observe (rig);
    const auto beforeChunk = xmlOfChunk (savedState (rig))->toString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restoreState (rig, c.chunk);
        // Both the observed values and the re-saved XML must be unchanged, so a chunk that was
        // partly taken or a hidden property that changed would also fail.
        EXPECT_EQ (observe (rig), before);
        EXPECT_EQ (xmlOfChunk (savedState (rig))->toString(), beforeChunk);
    }
}

//==============================================================================
/** The framework's container around raw text bytes: magic, the byte count, the text, a zero. */
juce::MemoryBlock rawChunk (const std::string& text, std::optional<juce::uint32> declaredBytes = std::nullopt)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length written is normally the text's size. An override lets a case declare a wrong
    // length, and 0xffffffff is written as the int -1 with the same bits.
    out.writeInt ((int) declaredBytes.value_or ((juce::uint32) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string textOfChunk (const juce::MemoryBlock& chunk)
{
    // Drops the 8-byte header (magic and length) and the trailing zero, so the text is the size
    // less 9.
    return std::string (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
}

/** Restores every chunk into one instance and expects each to leave its state exactly as it was. */
void expectEveryChunkRefused (const std::vector<std::pair<std::string, juce::MemoryBlock>>& cases)
{
    ProcessorRig rig;
    restoreState (rig, distinctiveState (3));
    const auto before = observe (rig);
    const auto beforeChunk = savedState (rig);

    for (const auto& [name, chunk] : cases)
    {
        SCOPED_TRACE (name);
        restoreState (rig, chunk);
        EXPECT_EQ (observe (rig), before);
        // The saved chunks are compared as raw blocks, byte for byte.
        EXPECT_EQ (savedState (rig), beforeChunk);
    }
}

TEST (StateChunk, OnlyTheExactContainerIsRead)
{
    const auto good = distinctiveState (2);
    const auto text = textOfChunk (good);
    // A chunk rebuilt from its text must equal the saved one exactly, so the cases below each
    // differ from a real chunk in just one way.
    ASSERT_EQ (rawChunk (text), good) << "the container as the framework writes it";

    auto lengthened = good;
    // One zero byte after the terminator, so the size no longer matches the declared length.
    lengthened.append ("\0", 1);
    auto withoutZero = good;
    withoutZero[good.getSize() - 1] = ' ';

    expectEveryChunkRefused ({
        { "declared one byte short", rawChunk (text, (juce::uint32) text.size() - 1) },
        { "declared one byte long", rawChunk (text, (juce::uint32) text.size() + 1) },
        { "declared 2^32 - 1 bytes", rawChunk (text, 0xffffffffu) },
        { "one more byte after the zero", lengthened },
        { "no terminating zero", withoutZero },
        { "cut by one byte", juce::MemoryBlock (good.getData(), good.getSize() - 1) },
        { "header only", juce::MemoryBlock (good.getData(), 9) },
    });

    ProcessorRig accepting;
    restoreState (accepting, rawChunk (text));
    EXPECT_EQ (accepting->getSelectedSpace(), 2);
}

TEST (StateChunk, TextThatIsNotUtf8IsRefused)
{
    const auto text = textOfChunk (distinctiveState (2));
    // Adding the length of "<RFENZO_STATE " places the inserted text as the first attribute of the
    // state element. The same holds for "<PARAM " (7) below.
    const auto attributes = text.find ("<RFENZO_STATE ") + 14;
    const auto firstParameter = text.find ("<PARAM ") + 7;
    ASSERT_NE (attributes, std::string::npos);
    ASSERT_NE (firstParameter, std::string::npos);

    std::vector<std::pair<std::string, juce::MemoryBlock>> cases;

    for (const auto& sample : invalidUtf8Samples())
    {
        auto inState = text;
        inState.insert (attributes, "fenzoNote=\"" + sample.bytes + "\" ");
        auto inParameter = text;
        inParameter.insert (firstParameter, "note=\"" + sample.bytes + "\" ");
        cases.push_back ({ "state attribute " + sample.name, rawChunk (inState) });
        cases.push_back ({ "parameter attribute " + sample.name, rawChunk (inParameter) });
        // The bad bytes also follow the closing tag, outside any element.
        cases.push_back ({ "after the document " + sample.name, rawChunk (text + sample.bytes) });
    }

    expectEveryChunkRefused (cases);
}

TEST (StateChunk, NestingDeeperThanTheStateIsRefusedBeforeParsing)
{
    const auto text = textOfChunk (distinctiveState (2));
    // The first "/>" after the first PARAM closes that empty element.
    const auto firstParameterEnd = text.find ("/>", text.find ("<PARAM ")) ;
    ASSERT_NE (firstParameterEnd, std::string::npos);

    // One level deeper than a state has: a child inside a PARAM element.
    auto oneDeeper = text;
    // The self-closing tag becomes an open PARAM holding one child, one level deeper than any
    // state.
    oneDeeper.replace (firstParameterEnd, 2, "><EXTRA/></PARAM>");

    // Nesting that would exhaust a host thread's stack in a recursive parser, within the size limit.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string opening, closing;

    // 6000 levels take 18000 bytes opening and 24000 closing. The closed chunk is about 42 KB and
    // the open one, three times the openings, about 54 KB, both under the limit as asserted below.
    for (int level = 0; level < 6000; ++level)
    {
        opening += "<a>";
        closing += "</a>";
    }

    const auto deepClosed = rawChunk (header + opening + closing);
    const auto deepOpen = rawChunk (header + opening + opening + opening);
    ASSERT_LE (deepClosed.getSize(), (size_t) statechunk::maximumBytes);
    ASSERT_LE (deepOpen.getSize(), (size_t) statechunk::maximumBytes);

    expectEveryChunkRefused ({
        { "a PARAM with a child", rawChunk (oneDeeper) },
        { "a document type declaration", rawChunk ("<!DOCTYPE RFENZO_STATE [<!ENTITY e \"x\">]>" + text.substr (text.find ("<RFENZO_STATE"))) },
        { "thousands of closed levels", deepClosed },
        { "thousands of open levels", deepOpen },
    });

    // A host may restore on a thread with a small stack: the deep chunk is refused there too.
    struct Restore
    {
        ProcessorRig rig;
        juce::MemoryBlock chunk;
    } restore { {}, deepClosed };

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    // 512 KiB of stack for the restoring thread.
    pthread_attr_setstacksize (&attributes, 512 * 1024);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes.
    ASSERT_EQ (pthread_create (&thread, &attributes, [] (void* argument) -> void*
    {
        auto& r = *static_cast<Restore*> (argument);
        r.rig->setStateInformation (r.chunk.getData(), (int) r.chunk.getSize());
        return nullptr;
    }, &restore), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    // The deep chunk is refused on the small stack as well, so the rig keeps its default space 0.
    EXPECT_EQ (restore.rig->getSelectedSpace(), 0);
}

TEST (StateChunk, AChangedProfileIsAcceptedFromVersion5On)
{
    auto changed = treeOf (distinctiveState (2));
    // Only the low word of the profile fingerprint is changed; a current chunk is still accepted
    // and selects space 2.
    changed.setProperty ("profileHashLo", 12345, nullptr);

    ProcessorRig rig;
    restoreState (rig, chunkOfTree (changed));
    EXPECT_EQ (rig->getSelectedSpace(), 2);

    // The version 4 fixture selects the abandoned building: accepted as it is, refused as version 3.
    ProcessorRig older;
    restoreState (older, chunkFromXml (fixtureText ("state_v4.xml")));
    EXPECT_EQ (older->getSelectedSpace(), 4);

    auto asVersion3 = treeOf (chunkFromXml (fixtureText ("state_v4.xml")));
    asVersion3.setProperty ("stateVersion", 3, nullptr);
    // The bypass element is removed as well, so the chunk has the shape of a version 3 state.
    asVersion3.removeChild (asVersion3.getChildWithProperty ("id", "RFENZO_BYPASS"), nullptr);
    ProcessorRig refusing;
    restoreState (refusing, chunkOfTree (asVersion3));
    // The refused chunk leaves the default space 0.
    EXPECT_EQ (refusing->getSelectedSpace(), 0);
}

TEST (StateChunk, TheSizeLimitIsCheckedBeforeDecoding)
{
    // A valid state padded with a property the reader ignores, to exactly the limit and one byte over.
    const auto base = treeOf (distinctiveState (1));
    // Returns a chunk of exactly totalBytes by adding a padding property that the reader ignores.
    const auto padded = [&base] (int totalBytes)
    {
        auto tree = base.createCopy();
        tree.setProperty ("padding", juce::String(), nullptr);
        // The size is measured with an empty padding, so the property's own name and quotes are
        // counted. Each ASCII "p" then adds one byte.
        const auto emptySize = (int) chunkOfTree (tree).getSize();
        tree.setProperty ("padding", juce::String::repeatedString ("p", totalBytes - emptySize), nullptr);
        return chunkOfTree (tree);
    };

    // Exactly 65536 bytes is accepted and 65537 refused; the selection shows which happened.
    const auto atLimit = padded (65536);
    const auto overLimit = padded (65537);
    ASSERT_EQ (atLimit.getSize(), 65536u);
    ASSERT_EQ (overLimit.getSize(), 65537u);

    ProcessorRig accepting, refusing;
    restoreState (accepting, atLimit);
    restoreState (refusing, overLimit);
    EXPECT_EQ (accepting->getSelectedSpace(), 1);
    EXPECT_EQ (refusing->getSelectedSpace(), 0);

    // What an instance writes after taking the largest chunk stays readable by the next one.
    EXPECT_LT (savedState (accepting).getSize(), 65536u);
}

//==============================================================================
TEST (WaitingState, AMissingInstalledPackKeepsTheSelectionAndHoldsTheOutputDry)
{
    ProcessorRig rig;
    // Space 3 is selected before the restore and is still reported afterwards.
    rig->selectSpaceFromUi (3);
    rig->prepareToPlay (processorStateRate, 256);
    restoreState (rig, chunkOfTree (waitingStateTree()));

    EXPECT_EQ (rig->getSelectedSpace(), 3);
    EXPECT_TRUE (rig->isDownloadRequired());
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_SCALE"), 0.4f) << "the saved values are taken";

    const auto input = stereoNoise (4096, 3, 0.5f);
    auto output = input;
    // The output must equal the input sample for sample: while waiting, the processor passes the
    // signal dry.
    rig.process (output, 256);
    EXPECT_EQ (output.left, input.left);
    EXPECT_EQ (output.right, input.right);

    const auto info = rig->getMissingInstalledSpaceInfo();
    ASSERT_TRUE (info.has_value());
    EXPECT_EQ (info->spaceId, "installed.glass-hall");
    EXPECT_EQ (info->title, "Glass Hall");
    EXPECT_EQ (info->shortTitle, "Glass");
    EXPECT_EQ (info->descriptors, "GLASS / LONG");
    EXPECT_EQ (info->packVersion, 3u);

    // Texts that have no meaning without the pack.
    EXPECT_EQ (rig->formatMacroValue (0, 0.7f), "--");
    // Macros 0 and 4 show "--" while waiting, but decay at 1.0 still reads "Original", and parsing
    // "2.00 x" still gives a value.
    EXPECT_EQ (rig->formatMacroValue (4, 0.7f), "--");
    EXPECT_EQ (rig->formatMacroValue (2, 1.0f), "Original");
    EXPECT_FLOAT_EQ (rig->parseMacroValue (0, "2.00 x"), 0.4f);

    // Saving reproduces the receipt and the slots, and the next instance waits the same way.
    const auto saved = savedState (rig);
    const auto xml = xmlOfChunk (saved);
    // The manifest receipt is written back exactly as restored.
    EXPECT_EQ (xml->getStringAttribute ("selectedManifestSha256"), juce::String::repeatedString ("1f", 32));
    EXPECT_EQ (xml->getStringAttribute ("abBSpaceId"), "algorithmic.concrete-stair.v1");

    ProcessorRig next;
    restoreState (next, saved);
    EXPECT_TRUE (next->isDownloadRequired());
    EXPECT_EQ (next->getMissingInstalledSpaceInfo()->title, "Glass Hall");

    // The user's own choice ends the wait.
    rig->selectSpaceFromUi (1);
    // Choosing a space in the editor ends the wait and clears the missing-space info.
    EXPECT_FALSE (rig->isDownloadRequired());
    EXPECT_FALSE (rig->getMissingInstalledSpaceInfo().has_value());
}

TEST (WaitingState, MissingTitlesFallBackAndAnUnreadableReceiptIsRefused)
{
    auto tree = waitingStateTree();
    tree.removeProperty ("selectedTitle", nullptr);
    tree.removeProperty ("selectedShortTitle", nullptr);
    tree.removeProperty ("selectedDescriptors", nullptr);

    ProcessorRig rig;
    restoreState (rig, chunkOfTree (tree));
    const auto info = rig->getMissingInstalledSpaceInfo();
    ASSERT_TRUE (info.has_value());
    // Without saved titles, the title and short title fall back to the space id, and the
    // descriptors to text naming the pack version.
    EXPECT_EQ (info->title, "installed.glass-hall");
    EXPECT_EQ (info->shortTitle, "installed.glass-hall");
    EXPECT_EQ (info->descriptors, "PACK 3 / DOWNLOAD REQUIRED");

    // With "007" the receipt is not valid, so nothing waits for it and the chunk names no space.
    ProcessorRig refusing;
    // With a pack version of "007" the receipt is not valid, so nothing waits for it and the chunk
    // names no space.
    restoreState (refusing, withProperty (waitingStateTree(), "selectedPackVersion", "007"));
    EXPECT_FALSE (refusing->isDownloadRequired());
    EXPECT_FALSE (refusing->getMissingInstalledSpaceInfo().has_value());
}

TEST (StateChunk, TheLargestStateStaysWithinTheLimitAndReadsBack)
{
    // Every text at and beyond its bound, characters that the XML writer escapes at the greatest
    // cost, a hundred favourites and junk properties: the kind of chunk a user's host might hold.
    auto tree = waitingStateTree();
    // Each quote is escaped in an XML attribute (as &quot;, six bytes), so each of the nine titles
    // costs about 3600 bytes.
    const auto quotes = juce::String::repeatedString ("\"", 600);

    for (const auto* prefix : { "selected", "abA", "abB" })
    {
        tree.setProperty (juce::String (prefix) + "Title", quotes, nullptr);
        tree.setProperty (juce::String (prefix) + "ShortTitle", quotes, nullptr);
        tree.setProperty (juce::String (prefix) + "Descriptors", quotes, nullptr);
    }

    juce::StringArray favourites;

    // A hundred long favourite ids, each over 110 characters, none naming a known space.
    for (int i = 0; i < 100; ++i)
        favourites.add ("installed." + juce::String::repeatedString ("x", 110) + "-" + juce::String (i));

    tree.setProperty ("fenzoFavorites", favourites.joinIntoString ("\n"), nullptr);

    // Junk properties of 400 ampersands, each escaped as &amp;, are added until the chunk is
    // within 3000 bytes of the limit.
    for (int i = 0; chunkOfTree (tree).getSize() < 65536 - 3000; ++i)
        tree.setProperty ("future" + juce::String (i), juce::String::repeatedString ("&", 400), nullptr);

    const auto chunk = chunkOfTree (tree);
    ASSERT_LE (chunk.getSize(), 65536u);

    ProcessorRig rig;
    restoreState (rig, chunk);
    ASSERT_TRUE (rig->isDownloadRequired());

    for (FenzoPluginSpace space = 0; space < 6; ++space)
        rig->setSpaceFavorite (space, true);

    const auto saved = savedState (rig);
    // The saved chunk holds at most 32 KB: the asserts below show titles cut to 128 characters and
    // only the six known favourites kept.
    EXPECT_LE (saved.getSize(), 32768u) << "far below the limit";

    ProcessorRig next;
    restoreState (next, saved);
    EXPECT_TRUE (next->isDownloadRequired());
    EXPECT_EQ (next->getMissingInstalledSpaceInfo()->title, juce::String::repeatedString ("\"", 128));
    EXPECT_EQ (next->getFavoriteSpaces().size(), 6u);
}

//==============================================================================
TEST (StateChunk, ARestoreOnAnotherThreadNeverBlocksTheAudioThread)
{
    // Without the guard, processGuarded has nothing to count, so the test would prove nothing.
    if (! RealtimeGuard::isActive())
        GTEST_SKIP() << "built without the real-time guard";

    // The host thread cycles through an algorithmic, a captured, the cathedral and a waiting
    // state, so each kind of change is applied under the audio.
    const juce::MemoryBlock chunks[] { distinctiveState (2), distinctiveState (5), distinctiveState (0),
                                       chunkOfTree (waitingStateTree()) };

    ProcessorRig rig;
    // Blocks of 128 samples, so the audio loop runs many blocks for each restore.
    rig->prepareToPlay (processorStateRate, 128);
    std::atomic<bool> restoring { true };
    std::atomic<int> restores { 0 };

    std::thread host ([&]
    {
        for (int i = 0; restoring.load(); ++i)
        {
            const auto& chunk = chunks[i % 4];
            rig->setStateInformation (chunk.getData(), (int) chunk.getSize());
            ++restores;
        }
    });

    juce::AudioBuffer<float> buffer (2, 128);
    RealtimeGuard::Counts seen;

    // At least a few thousand blocks and twenty restores; the deadline only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + hangLimit;

    // The loop runs at least 4000 blocks and until 20 restores are done; the deadline only ends it
    // if the host thread hangs.
    for (int block = 0; (block < 4000 || restores.load() < 20) && std::chrono::steady_clock::now() < deadline; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (channel, i, 0.1f * std::sin (0.05f * (float) (i + block)));

        // Any allocation, free, lock, wait or sleep inside the block is added to seen.
        rig.processGuarded (buffer, seen);
    }

    restoring = false;
    host.join();
    EXPECT_GE (restores.load(), 20);
    // Checked after the host thread has joined, so no restore is still running.
    EXPECT_EQ (seen, RealtimeGuard::Counts {}) << "locks " << seen.locks << ", allocations " << seen.allocations;
}
