/*
 * Checks the plain data records of the browser and the standalone editor model: the defaults of a
 * space presentation and a content request, the fixed numeric values and one-byte size of the
 * status and action enums, the six built-in spaces, and the model's space requests, queued
 * half-second transitions and ten clamped macros. Each test builds its own model or record, so no
 * state is shared between them.
 */
#include "editor/FenzoUiModel.h"

#include <gtest/gtest.h>

using namespace rfenzo::ui;

TEST (BrowserRecords, ADefaultPresentationIsAPlayableInstalledCardWithoutArtwork)
{
    // A presentation built with no arguments is a playable card: selectable, action enabled,
    // installed, with no pack and no picture.
    const FenzoSpacePresentation p;

    EXPECT_EQ (p.id, 0);
    EXPECT_TRUE (p.selectable);
    EXPECT_TRUE (p.actionEnabled);
    EXPECT_EQ (p.libraryStatus, FenzoLibraryStatus::installed);
    EXPECT_FALSE (p.artwork.isValid());
    EXPECT_FALSE (p.captured);
    EXPECT_FALSE (p.missingSavedSpace);
    EXPECT_FALSE (p.repairable);
    EXPECT_EQ (p.packVersion, 0u);
    // ARGB 0 is fully transparent black, so a record with no accent set carries no visible tint.
    EXPECT_EQ (p.accent.getARGB(), 0u);
    EXPECT_EQ (p.downloadProgress, 0.0f);
    EXPECT_TRUE (p.characters.isEmpty());
    EXPECT_TRUE (p.title.isEmpty() && p.spaceId.isEmpty() && p.manifestSha256.isEmpty() && p.statusDetail.isEmpty());

    // A content request with no fields set asks for a plain download and names no pack, version or
    // digest.
    const FenzoLibraryContentRequest request;
    EXPECT_EQ (request.action, FenzoLibraryContentAction::download);
    EXPECT_EQ (request.packVersion, 0u);
    EXPECT_TRUE (request.spaceId.isEmpty() && request.manifestSha256.isEmpty());
}

TEST (BrowserRecords, TheValuesOfStatusAndActionAreThoseTheEditorAndServiceExpect)
{
    // The numeric values are pinned rather than left to enumerator order, so inserting or
    // reordering enumerators fails here.
    EXPECT_EQ ((int) FenzoLibraryStatus::availableToDownload, 1);
    EXPECT_EQ ((int) FenzoLibraryStatus::unavailable, 4);
    EXPECT_EQ ((int) FenzoLibraryStatus::comingSoon, 7);
    EXPECT_EQ ((int) FenzoLibraryContentAction::downloadAndLoad, 1);
    EXPECT_EQ ((int) FenzoLibraryContentAction::repair, 4);
    EXPECT_EQ ((int) FenzoLibraryContentAction::refresh, 5);
    // Both enums have a one-byte underlying type.
    EXPECT_EQ (sizeof (FenzoLibraryStatus), 1u);
    EXPECT_EQ (sizeof (FenzoLibraryContentAction), 1u);
}

TEST (BrowserRecords, ToPluginSpaceRaisesOnlyNegativeIdsToZero)
{
    // Negative ids become 0, while 0 and every positive id pass through unchanged, including ids
    // past the six built-ins such as 7 and 1000.
    const std::pair<FenzoSpaceId, int> cases[] = { { -3, 0 }, { -1, 0 }, { 0, 0 }, { 5, 5 }, { 7, 7 }, { 1000, 1000 } };

    for (const auto& [id, expected] : cases)
        EXPECT_EQ (toPluginSpace (id), expected) << "id " << id;
}

//==============================================================================
TEST (BuiltInSpaces, SixSpacesInIdOrderWithTheirFilterWordsAndLooks)
{
    // One expected row per built-in space, in id order. The accent is compared as a raw ARGB word.
    struct Row { const char* title; const char* shortTitle; const char* form; const char* size; const char* character;
                 const char* responseLabel; const char* decayLabel; juce::uint32 accent; bool captured; };

    const Row expected[] = {
        { "THE UNBUILT CATHEDRAL", "CATHEDRAL", "HALL", "VAST", "NATURAL", "SPACE RESPONSE", "MID DECAY", 0xffc7ad76, false },
        { "THE RECORDING ROOM", "RECORDING ROOM", "ROOM", "ROOM", "NATURAL", "SPACE RESPONSE", "MID DECAY", 0xffa9c09a, false },
        { "THE CONCRETE ASCENT", "CONCRETE STAIR", "STAIR", "HALL", "RHYTHMIC", "SPACE RESPONSE", "MID DECAY", 0xff9bb6c4, false },
        { "THE ECHO CHAMBER", "ECHO CHAMBER", "CHAMBER", "INTIMATE", "EVOLVING", "SPACE RESPONSE", "MID DECAY", 0xffc28b7d, false },
        { "THE ABANDONED BUILDING", "ABANDONED BUILDING", "ROOM", "ROOM", "NATURAL", "SPATIAL RESPONSE", "MID DECAY", 0xffd0a268, true },
        { "THE SILVER RESONATOR", "SILVER RESONATOR", "PLATE", "HALL", "STATIC", "SPATIAL RESPONSE", "TAIL", 0xffb8a4d6, true },
    };

    // spaces() returns a reference to one list, so the address check proves it is built once
    // rather than rebuilt on each call.
    const auto& spaces = FenzoUiModel::spaces();
    ASSERT_EQ (spaces.size(), 6u);
    EXPECT_EQ (&spaces, &FenzoUiModel::spaces()) << "built once and kept";

    for (size_t i = 0; i < spaces.size(); ++i)
    {
        const auto& p = spaces[i];
        const auto& row = expected[i];
        SCOPED_TRACE (row.shortTitle);

        // A built-in's id equals its position in the list: position 3 holds id 3.
        EXPECT_EQ (p.id, (FenzoSpaceId) i);
        EXPECT_EQ (p.title, row.title);
        EXPECT_EQ (p.shortTitle, row.shortTitle);
        EXPECT_EQ (p.form, row.form);
        EXPECT_EQ (p.size, row.size);
        EXPECT_EQ (p.character, row.character);
        EXPECT_EQ (p.responseLabel, row.responseLabel);
        EXPECT_EQ (p.decayLabel, row.decayLabel);
        EXPECT_EQ (p.accent.getARGB(), row.accent);
        EXPECT_EQ (p.captured, row.captured);
        // Every artwork description is checked only for its shape, a sentence opening "A " and
        // ending with a full stop; one full text is pinned below.
        EXPECT_TRUE (p.artworkDescription.startsWith ("A ") && p.artworkDescription.endsWith ("."));

        // Everything else is the default of a record: built-ins are installed, selectable, pack-less.
        EXPECT_EQ (p.libraryStatus, FenzoLibraryStatus::installed);
        EXPECT_TRUE (p.selectable && p.actionEnabled);
        EXPECT_TRUE (p.spaceId.isEmpty() && p.manifestSha256.isEmpty() && p.description.isEmpty());
        EXPECT_EQ (p.packVersion, 0u);
        EXPECT_FALSE (p.artwork.isValid());
    }

    // Only the cathedral's descriptors and the echo chamber's full artwork description are
    // compared word for word.
    EXPECT_EQ (spaces[0].descriptors, "STONE / VAST / SLOW BLOOM");
    EXPECT_EQ (spaces[3].artworkDescription, "A hand-drawn purpose-built studio echo chamber with non-parallel hard walls, "
                                             "a horn loudspeaker and a spaced microphone pair.");
}

TEST (BuiltInSpaces, IndexOfKnowsOnlyTheSixBuiltInIds)
{
    // indexOf maps ids 0 to 5 to the same position and every other id, negative or past 5, to -1.
    const std::pair<FenzoSpaceId, int> cases[] = { { 0, 0 }, { 5, 5 }, { 6, -1 }, { -1, -1 }, { 42, -1 } };

    for (const auto& [id, expected] : cases)
        EXPECT_EQ (FenzoUiModel::indexOf (id), expected) << "id " << id;
}

//==============================================================================
TEST (StandaloneModel, StartsWithTheDefaultsAndResetRestoresThem)
{
    FenzoUiModel model;
    // Macro defaults in index order 0 to 9; reset must bring back each of them.
    const float defaults[] = { 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.75f, 1.0f, 0.0f, 1.0f };

    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ (model.getMacroValue (i), defaults[i]) << "macro " << i;

    // A request, a macro change and then reset: afterwards space 0 is displayed and targeted, the
    // model is idle, nothing is queued, and macro 7 is back to 1.0 from 0.1.
    EXPECT_TRUE (model.requestSpace (2));
    model.setMacroValue (7, 0.1f);
    model.reset();

    EXPECT_EQ (model.displayedSpace, 0);
    EXPECT_EQ (model.targetSpace, 0);
    EXPECT_EQ (model.transitionState, FenzoUiModel::idle);
    EXPECT_FLOAT_EQ (model.getMacroValue (7), 1.0f);
    EXPECT_FALSE (model.hasQueuedRequest);
}

TEST (StandaloneModel, RefusesTheDisplayedSpaceTheRunningTargetAndUnknownIds)
{
    FenzoUiModel model;

    // A request is refused when it would change nothing (the displayed space) or names an id that
    // indexOf does not know (7, -1).
    EXPECT_FALSE (model.requestSpace (0)) << "0 is already displayed";
    EXPECT_FALSE (model.requestSpace (7));
    EXPECT_FALSE (model.requestSpace (-1));

    // An accepted request starts a transition, and the same target cannot be asked for again while
    // it runs.
    ASSERT_TRUE (model.requestSpace (3));
    EXPECT_EQ (model.transitionState, FenzoUiModel::transitioning);
    EXPECT_FALSE (model.requestSpace (3)) << "the running target";
    EXPECT_FALSE (model.requestSpace (7)) << "unknown while transitioning";

    // A second different space during a transition is accepted as a queued request instead of
    // being refused.
    ASSERT_TRUE (model.requestSpace (1));
    EXPECT_FALSE (model.requestSpace (7)) << "unknown while queued";
    EXPECT_EQ (model.queuedSpace, 1);
}

TEST (StandaloneModel, ATransitionLastsHalfASecondAndTheNewestQueuedRequestFollowsAtOnce)
{
    FenzoUiModel model;

    // Progress grows by elapsed time over half a second: 0.1 s gives 0.2, 0.4 s gives 0.8, and 0.5
    // s completes.
    ASSERT_TRUE (model.requestSpace (1));   // A
    model.advanceTransition (0.1);
    ASSERT_TRUE (model.requestSpace (2));   // B, queued
    ASSERT_TRUE (model.requestSpace (3));   // C replaces B
    EXPECT_EQ (model.transitionState, FenzoUiModel::transitioningWithQueue);
    EXPECT_EQ (model.queuedSpace, 3);
    // Only the newest queued request is kept, so C (3) has replaced B (2).
    EXPECT_FLOAT_EQ (model.transitionProgress, 0.2f);

    model.advanceTransition (0.3);
    EXPECT_EQ (model.displayedSpace, 0) << "0.4 s in: not yet";

    // When A completes, its space becomes displayed, and the queued C becomes the new target at
    // progress 0 with the queue cleared, in the same call.
    model.advanceTransition (0.1);
    EXPECT_EQ (model.displayedSpace, 1) << "A completes at 0.5 s";
    EXPECT_EQ (model.targetSpace, 3) << "the transition to C starts at once";
    EXPECT_FLOAT_EQ (model.transitionProgress, 0.0f);
    EXPECT_EQ (model.transitionState, FenzoUiModel::transitioning);
    EXPECT_FALSE (model.hasQueuedRequest);

    // One call far longer than the remaining time completes the transition outright and leaves the
    // model idle.
    model.advanceTransition (5.0);
    EXPECT_EQ (model.displayedSpace, 3);
    EXPECT_EQ (model.transitionState, FenzoUiModel::idle);

    // While idle, advancing time moves neither the displayed space nor the progress.
    model.advanceTransition (1.0);
    EXPECT_EQ (model.displayedSpace, 3) << "idle: nothing happens";
    EXPECT_FLOAT_EQ (model.transitionProgress, 0.0f);
}

TEST (StandaloneModel, MacroValuesAreClampedAndOnlyTenExist)
{
    FenzoUiModel model;

    model.setMacroValue (3, 1.7f);
    EXPECT_FLOAT_EQ (model.getMacroValue (3), 1.0f);

    model.setMacroValue (2, -0.4f);
    EXPECT_FLOAT_EQ (model.getMacroValue (2), 0.0f);

    // The whole macro array is kept so that one comparison can show that none of the three bad
    // calls below changed any value.
    const auto before = model.macroValues;
    model.setMacroValue (10, 0.2f);
    model.setMacroValue (-1, 0.2f);
    // NaN is dropped rather than clamped, so macro 4 keeps its old value.
    model.setMacroValue (4, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (model.macroValues, before) << "unknown indices and non-finite values are ignored";

    // Reading an index outside 0 to 9 gives 0 rather than failing.
    EXPECT_EQ (model.getMacroValue (-1), 0.0f);
    EXPECT_EQ (model.getMacroValue (10), 0.0f);
}
