/*
 * Checks the processor's edit history, its two comparison slots and its favourite spaces through a
 * test rig. The tests cover the undo depth, how drags, space changes, resets and slot switches
 * become single steps, the copy into an empty slot, and which favourite changes reach the host as
 * non-parameter changes.
 */
#include "tests/processor/StateChunkFiles.h"

#include <gtest/gtest.h>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;

namespace
{
/** Counts the host notifications of a change outside the parameters. */
struct HostDisplayCounter : juce::AudioProcessorListener
{
    int nonParameterChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Only notifications with nonParameterStateChanged set are counted, so parameter changes
        // never add to the count.
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
};

/** One editor edit: a slider drag from the present value to the given one. */
void drag (ProcessorRig& rig, const char* id, float value)
{
    rig->beginUiParameterEdit();
    rig.setParameter (id, value);
    rig->endUiParameterEdit();
}
} // namespace

TEST (EditHistory, KeepsTheNewest64Edits)
{
    ProcessorRig rig;

    // 65 drags from 0.01 to 0.65. With room for 64 steps the oldest is dropped, so undo stops at
    // 0.01 instead of the initial value.
    for (int i = 1; i <= 65; ++i)
        drag (rig, "RFENZO_DENSITY", 0.01f * (float) i);

    auto undone = 0;

    while (rig->undoUiEdit())
        ++undone;

    EXPECT_EQ (undone, 64);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_DENSITY"), 0.01f) << "the first edit can no longer be undone";
    EXPECT_FALSE (rig->canUndo());
    EXPECT_TRUE (rig->canRedo());

    EXPECT_TRUE (rig->redoUiEdit());
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_DENSITY"), 0.02f);
    EXPECT_TRUE (rig->canUndo());
}

TEST (EditHistory, ADragIsOneStepAndOnlyWhenSomethingChanged)
{
    ProcessorRig rig;

    rig->beginUiParameterEdit();
    rig.setParameter ("RFENZO_WIDTH", 0.2f);
    rig.setParameter ("RFENZO_WIDTH", 0.75f);
    rig->endUiParameterEdit();
    EXPECT_FALSE (rig->canUndo()) << "a drag that ends where it began records nothing";

    // Two begins without an end: the later one is where undo returns to.
    rig.setParameter ("RFENZO_WIDTH", 0.3f);
    rig->beginUiParameterEdit();
    rig.setParameter ("RFENZO_WIDTH", 0.4f);
    // The value 0.3 was set outside any drag and is no step. The second begin restarts the drag at
    // 0.4, so one undo returns to 0.4 and a second has nothing left.
    rig->beginUiParameterEdit();
    rig.setParameter ("RFENZO_WIDTH", 0.5f);
    rig.setParameter ("RFENZO_WIDTH", 0.6f);
    rig->endUiParameterEdit();

    ASSERT_TRUE (rig->undoUiEdit());
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_WIDTH"), 0.4f);
    EXPECT_FALSE (rig->undoUiEdit());
    // Exactly one step can be redone: if both redos succeeded, the && would be true and the check
    // would fail.
    EXPECT_FALSE (rig->redoUiEdit() && rig->redoUiEdit());
}

TEST (EditHistory, UndoingASpaceChangeBringsBackTheSpaceAndItsValues)
{
    ProcessorRig rig;
    rig->prepareToPlay (48000.0, 256);
    rig->selectSpaceFromUi (2);
    drag (rig, "RFENZO_DECAY", 0.9f);
    rig->setBypassedFromUi (true);
    // Selecting space 5 sets decay to 1.0. Undoing it restores space 2 with decay 0.9, while the
    // bypass set before the change stays on until the next undo.
    rig->selectSpaceFromUi (5);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_DECAY"), 1.0f);

    ASSERT_TRUE (rig->undoUiEdit());
    EXPECT_EQ (rig->getSelectedSpace(), 2);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_DECAY"), 0.9f);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_BYPASS"), 1.0f);

    ASSERT_TRUE (rig->undoUiEdit());
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_BYPASS"), 0.0f);

    ASSERT_TRUE (rig->redoUiEdit());
    ASSERT_TRUE (rig->redoUiEdit());
    EXPECT_EQ (rig->getSelectedSpace(), 5);

    // Back to the authored setting of the space is one step too.
    drag (rig, "RFENZO_MIX", 0.9f);
    // For space 5 the reset sets mix to 0.35.
    rig->resetSpaceFromUi();
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MIX"), 0.35f);
    ASSERT_TRUE (rig->undoUiEdit());
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MIX"), 0.9f);
}

TEST (ComparisonSlots, EachSlotKeepsItsOwnSetting)
{
    ProcessorRig rig;
    rig->selectSpaceFromUi (1);
    drag (rig, "RFENZO_TONE", 0.2f);

    // Both slots start as the setting the instance was made with.
    rig->selectComparisonSlotFromUi (1);
    // Slot 1 loads the instance's initial setting, space 0 with tone 0.5, not the edits made in
    // slot 0.
    EXPECT_EQ (rig->getActiveComparisonSlot(), 1);
    EXPECT_EQ (rig->getSelectedSpace(), 0);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_TONE"), 0.5f);
    rig->selectSpaceFromUi (3);
    drag (rig, "RFENZO_TONE", 0.8f);

    rig->selectComparisonSlotFromUi (0);
    EXPECT_EQ (rig->getSelectedSpace(), 1);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_TONE"), 0.2f);

    rig->selectComparisonSlotFromUi (7);
    // An out-of-range slot number such as 7 is taken as slot 1.
    EXPECT_EQ (rig->getActiveComparisonSlot(), 1);
    EXPECT_EQ (rig->getSelectedSpace(), 3);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_TONE"), 0.8f);

    // Each switch was one step; selecting the active slot is none.
    rig->selectComparisonSlotFromUi (1);
    ASSERT_TRUE (rig->undoUiEdit());
    EXPECT_EQ (rig->getActiveComparisonSlot(), 0);
    EXPECT_EQ (rig->getSelectedSpace(), 1);
}

TEST (ComparisonSlots, AnEmptySlotTakesACopyOfTheActiveOne)
{
    // The version 6 state holds slot A and leaves slot B empty.
    ProcessorRig rig;
    test::restoreState (rig, test::chunkFromXml (test::fixtureText ("state_v6.xml")));
    ASSERT_EQ (rig->getActiveComparisonSlot(), 0);
    drag (rig, "RFENZO_MOTION", 0.66f);

    // Slot B is empty, so it takes a copy of A including the motion edit made after the restore.
    // From then on, edits stay in their own slot.
    rig->selectComparisonSlotFromUi (1);
    EXPECT_EQ (rig->getSelectedSpace(), 3);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MOTION"), 0.66f) << "B is a copy of what A held";
    drag (rig, "RFENZO_MOTION", 0.11f);

    rig->selectComparisonSlotFromUi (0);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MOTION"), 0.66f);
    rig->selectComparisonSlotFromUi (1);
    EXPECT_FLOAT_EQ (rig.getParameter ("RFENZO_MOTION"), 0.11f);
}

TEST (Favourites, AreKeptOnceAndOnlyChangesReachTheHost)
{
    ProcessorRig rig;
    HostDisplayCounter counter;
    rig->addListener (&counter);

    // The second mark of 5 changes nothing and is not reported, and 100 is stored as 0. So three
    // changes reach the host, and the list comes back in ascending order.
    rig->setSpaceFavorite (5, true);
    rig->setSpaceFavorite (5, true);
    rig->setSpaceFavorite (2, true);
    rig->setSpaceFavorite (100, true);   // names no space: the cathedral
    EXPECT_EQ (rig->getFavoriteSpaces(), (std::vector<FenzoPluginSpace> { 0, 2, 5 }));
    EXPECT_EQ (counter.nonParameterChanges, 3);

    rig->setSpaceFavorite (3, false);
    EXPECT_EQ (counter.nonParameterChanges, 3) << "unmarking a space that is no favourite changes nothing";

    rig->setSpaceFavorite (5, false);
    EXPECT_EQ (rig->getFavoriteSpaces(), (std::vector<FenzoPluginSpace> { 0, 2 }));
    EXPECT_EQ (counter.nonParameterChanges, 4);
    rig->removeListener (&counter);
}
