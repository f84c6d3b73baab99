/*
 * Exercises the editor surface's browser through its public calls and the test probe. It covers
 * text search, the three filter kinds, the library and downloads views, and how installed packs
 * merge into the built-in list. It also covers next and previous navigation in stand-alone and
 * external control modes, and the filter popup menus. The filter kinds are 0 for form (shown on
 * the TYPE button), 1 for size and 2 for character. Each test starts from the SurfaceTest fixture,
 * whose six built-in spaces carry ids 0 to 5, adds packs with setInstalledSpaces, and reads the
 * visible card ids in list order through visibleIds. Search and filters narrow the same visible
 * list, so tests that check one condition at a time clear the others first.
 */
#include "tests/editor/SurfaceTestSupport.h"

using namespace rfenzo::test;

namespace
{
using Ids = std::vector<FenzoSpaceId>;

// Shares the SurfaceTest fixture and adds two helpers; the aliases below only group the tests
// under separate names.
class SurfaceFilters  : public SurfaceTest
{
protected:
    /** An installed pack (status installed, with a space id) with the given size and character. */
    static FenzoSpacePresentation installedPack (FenzoSpaceId id, const juce::String& size, const juce::String& character)
    {
        // The title becomes "PACK 6" for id 6. Size and character are stored exactly as given,
        // untrimmed and in any case, so tests can check that matching trims and ignores case.
        auto p = pack (id, "PACK " + juce::String (id));
        p.size = size;
        p.character = character;
        return p;
    }

    void search (const juce::String& text)
    {
        // Passing false to juce::TextEditor::setText sends no change message, so the filter would
        // not rerun on its own; the explicit updateBrowserFilter below applies the new text.
        Probe::searchEditor (surface()).setText (text, false);
        surface().updateBrowserFilter();
    }
};

using SurfaceViews = SurfaceFilters;
using SurfaceNavigation = SurfaceFilters;
using SurfaceFilterMenu = SurfaceFilters;
} // namespace

//==============================================================================
TEST_F (SurfaceFilters, SearchIsTrimmedAndCaseBlindOverTitlesAndDescriptors)
{
    // Each query is paired with the ids expected to stay visible, in list order. An empty list
    // means no card matches.
    const std::pair<const char*, Ids> cases[] = {
        { "stone", { 0 } },               // the cathedral's descriptors
        { "STONE", { 0 } },
        { "  Stone  ", { 0 } },
        { "resonator", { 5 } },           // a title
        { "echo chamber", { 3 } },        // a short title with its space
        { "dense", { 3, 5 } },
        { "   ", { 0, 1, 2, 3, 4, 5 } },  // only spaces: no query
        { "zzz", {} },
    };

    // Each query replaces the previous text, and no filter is set, so every result depends on the
    // search alone.
    for (const auto& [query, expected] : cases)
    {
        search (query);
        EXPECT_EQ (visibleIds(), expected) << "query '" << query << "'";
    }
}

TEST_F (SurfaceFilters, SizeHallTakesItsSynonymsAndEmptyFieldsFallBackById)
{
    // Packs 6 to 9 cover a synonym in capitals, a padded lower-case synonym, empty size and
    // character, and a second synonym with a known character.
    surface().setInstalledSpaces ({ installedPack (6, "LARGE", "DARK"), installedPack (7, " long ", ""),
                                    installedPack (8, "", ""), installedPack (9, "huge", "NATURAL") });

    // Kind 1 is size, 2 is character and 0 is form. "LARGE" and " long " both land in HALL and
    // "huge" in VAST. Every pack built by installedPack counts as form SPACE, so SPACE selects
    // exactly 6 to 9.
    const struct { int kind; const char* value; Ids expected; } cases[] = {
        { 1, "HALL", { 2, 5, 6, 7 } },
        { 1, "hall", { 2, 5, 6, 7 } },
        { 1, "VAST", { 0, 9 } },
        { 1, "INTIMATE", { 3, 8 } },      // an empty size counts as INTIMATE
        { 2, "EVOLVING", { 3, 7, 8 } },   // an empty character counts as EVOLVING
        { 2, "DARK", { 6 } },
        { 2, "NATURAL", { 0, 1, 4, 9 } },
        { 0, "PLATE", { 5 } },
        { 0, "SPACE", { 6, 7, 8, 9 } },
    };

    for (const auto& c : cases)
    {
        // Clearing first keeps only one filter active per case; otherwise a filter left from an
        // earlier row would narrow the next.
        surface().clearBrowserFilters();
        surface().setFilter (c.kind, c.value);
        EXPECT_EQ (visibleIds(), c.expected) << "kind " << c.kind << " value " << c.value;
    }
}

TEST_F (SurfaceFilters, ACharacterListIsMatchedEntryByEntryAndOffersItsWords)
{
    auto p = installedPack (6, "ROOM", "WARM");
    // When the list is set, it is offered in the character choices instead of the single character
    // word. Its entries are trimmed and upper-cased, so " airy " appears as AIRY.
    p.characters = { " airy ", "dark" };
    surface().setInstalledSpaces ({ p });

    EXPECT_TRUE (surface().filterValues (2).contains ("AIRY"));
    EXPECT_FALSE (surface().filterValues (2).contains ("WARM")) << "the list replaces the single word";

    // The filter value is matched case-blind against each list entry, so both "airy" and "DARK"
    // keep pack 6.
    surface().setFilter (2, "airy");
    EXPECT_EQ (visibleIds(), Ids { 6 });
    surface().setFilter (2, "DARK");
    EXPECT_EQ (visibleIds(), Ids { 6 });
    // WARM is not among the offered choices, so the filter falls back to ALL and all seven cards
    // (ids 0 to 6) show again.
    surface().setFilter (2, "WARM");
    EXPECT_EQ (Probe::filter (surface(), 2), "") << "not a choice: ALL";
    EXPECT_EQ (visibleIds().size(), 7u);
}

TEST_F (SurfaceFilters, FilterChoicesStartWithAllAndSkipPlaceholders)
{
    // Placeholder cards are a coming-soon pack and a missing saved space. Their forms VAULT and
    // CRYPT must not become choices, while a downloadable pack's " cave " must.
    auto comingSoon = pack (6, "SOON", FenzoLibraryStatus::comingSoon);
    comingSoon.form = "VAULT";
    auto missing = pack (7, "MISSING", FenzoLibraryStatus::unavailable);
    missing.form = "CRYPT";
    missing.missingSavedSpace = true;
    auto remote = pack (8, "REMOTE", FenzoLibraryStatus::availableToDownload);
    remote.form = " cave ";
    auto duplicate = pack (9, "DUPLICATE");
    // "hall" duplicates a built-in form after upper-casing, so it adds no second HALL entry.
    duplicate.form = "hall";
    surface().setInstalledSpaces ({ comingSoon, missing, remote, duplicate });

    // Every list starts with the empty string, which stands for ALL. Built-in forms come first,
    // then CAVE from the downloadable pack. Size and character choices keep a fixed order.
    EXPECT_EQ (surface().filterValues (0), juce::StringArray ("", "HALL", "ROOM", "STAIR", "CHAMBER", "PLATE", "CAVE"));
    EXPECT_EQ (surface().filterValues (1), juce::StringArray ("", "INTIMATE", "ROOM", "HALL", "VAST"));
    EXPECT_EQ (surface().filterValues (2), juce::StringArray ("", "NATURAL", "DARK", "RHYTHMIC", "EVOLVING", "STATIC"));
    // Kinds outside 0 to 2, whether too high or negative, give only the ALL entry.
    EXPECT_EQ (surface().filterValues (3), juce::StringArray (""));
    EXPECT_EQ (surface().filterValues (-1), juce::StringArray (""));

    // A value that is not a choice resets the filter to ALL. A padded, lower-case value that is a
    // choice is stored in its canonical form, "  cave" becoming CAVE.
    surface().setFilter (0, "VAULT");
    EXPECT_EQ (Probe::filter (surface(), 0), "");
    surface().setFilter (0, "  cave");
    EXPECT_EQ (Probe::filter (surface(), 0), "CAVE");
    // Both the button text and its accessibility title show the current value.
    EXPECT_EQ (button ("TYPE").getButtonText(), "TYPE: CAVE");
    EXPECT_EQ (button ("TYPE").getTitle(), "TYPE: CAVE");

    surface().setFilter (7, "HALL");
    EXPECT_EQ (Probe::filter (surface(), 0), "CAVE") << "kinds outside 0..2 change nothing";
}

TEST_F (SurfaceFilters, AFormFilterWhoseValueVanishedFallsBackToAll)
{
    auto cave = pack (6, "GROTTO");
    cave.form = "CAVE";
    surface().setInstalledSpaces ({ cave });
    surface().setFilter (0, "CAVE");
    ASSERT_EQ (visibleIds(), Ids { 6 });

    // The new, empty list removes CAVE from the choices, so the stored filter resets and the six
    // built-in cards reappear.
    surface().setInstalledSpaces ({});
    EXPECT_EQ (Probe::filter (surface(), 0), "");
    EXPECT_EQ (button ("TYPE").getButtonText(), "TYPE: ALL");
    EXPECT_EQ (visibleIds().size(), 6u);
}

TEST_F (SurfaceFilters, WhenNothingMatchesTheEmptyStateOffersClearFilters)
{
    showOnDesktop();
    surface().setDownloadBrowserEnabled (true);
    // The downloads-only view, a VAST size filter and the search "remote" together leave nothing
    // visible, which brings up the empty state.
    surface().setDownloadsOnly (true);
    surface().setInstalledSpaces ({ pack (6, "REMOTE", FenzoLibraryStatus::availableToDownload) });
    surface().setFilter (1, "VAST");
    search ("remote");

    EXPECT_TRUE (visibleIds().empty());
    EXPECT_TRUE (Probe::emptyLabel (surface()).isVisible());
    EXPECT_TRUE (button ("CLEAR FILTERS").isVisible());
    // With no visible card, neither PREVIOUS nor NEXT has anywhere to go, so both are disabled.
    EXPECT_FALSE (button ("PREVIOUS").isEnabled());
    EXPECT_FALSE (button ("NEXT").isEnabled());
    EXPECT_FALSE (Probe::viewport (surface()).isVisible());

    // CLEAR FILTERS resets the search text and the filters but not the downloads view, which is
    // why pack 6 shows again.
    click (button ("CLEAR FILTERS"));
    EXPECT_EQ (visibleIds(), Ids { 6 }) << "the downloads view stays";
    EXPECT_TRUE (Probe::downloadsOnly (surface()));
    EXPECT_TRUE (Probe::searchEditor (surface()).isEmpty());
    EXPECT_EQ (button ("SIZE").getButtonText(), "SIZE: ALL");
    EXPECT_FALSE (Probe::emptyLabel (surface()).isVisible());
    EXPECT_FALSE (button ("CLEAR FILTERS").isVisible());
    EXPECT_FALSE (button ("PREVIOUS").isEnabled()) << "a remote pack cannot be selected";
}

//==============================================================================
TEST_F (SurfaceViews, DownloadsShowsPacksAndStatusCardsWhileTheLibraryShowsWhatPlays)
{
    // The packs cover each combination the two views separate: installed with and without a space
    // id, downloadable, a status card with no id, and a missing saved space.
    auto installedWithId = pack (6, "INSTALLED");
    auto remote = pack (7, "REMOTE", FenzoLibraryStatus::availableToDownload);
    auto status = pack (8, "STATUS", FenzoLibraryStatus::needsAttention);
    status.spaceId = {};
    auto missing = pack (9, "MISSING", FenzoLibraryStatus::unavailable);
    missing.missingSavedSpace = true;
    missing.selectable = false;
    auto installedWithoutId = pack (10, "LOCAL");
    installedWithoutId.spaceId = {};
    surface().setInstalledSpaces ({ installedWithId, remote, status, missing, installedWithoutId });

    EXPECT_EQ (visibleIds(), (Ids { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 })) << "without the download browser every card shows";

    surface().setDownloadBrowserEnabled (true);
    EXPECT_TRUE (button ("DOWNLOADS").isVisible());
    // The library view drops the downloadable pack 7 and the status card 8. It keeps pack 10,
    // which is installed but has no space id.
    EXPECT_EQ (visibleIds(), (Ids { 0, 1, 2, 3, 4, 5, 6, 9, 10 })) << "library view: installed and the missing card";

    surface().setDownloadsOnly (true);
    // The downloads view keeps only packs with a space id plus status cards, so pack 10 drops out
    // and the built-ins go with it.
    EXPECT_EQ (visibleIds(), (Ids { 6, 7, 8, 9 })) << "downloads view: packs with an id and status cards";
    EXPECT_TRUE (button ("DOWNLOADS").getToggleState());

    // Turning the download browser off also leaves the downloads view, and later requests to enter
    // it are refused.
    surface().setDownloadBrowserEnabled (false);
    EXPECT_FALSE (Probe::downloadsOnly (surface()));
    EXPECT_FALSE (button ("DOWNLOADS").isVisible());
    surface().setDownloadsOnly (true);
    EXPECT_FALSE (Probe::downloadsOnly (surface())) << "no downloads view without the download browser";
}

TEST_F (SurfaceViews, TurningDownloadsOnOrOffClearsSearchAndFiltersWhileListKeepsThem)
{
    CallbackLog log;
    log.connect (surface());
    showOnDesktop();
    surface().setDownloadBrowserEnabled (true);
    surface().setInstalledSpaces ({ pack (6, "REMOTE", FenzoLibraryStatus::availableToDownload) });

    search ("room");
    surface().setFilter (1, "ROOM");
    click (button ("FAVORITES"));
    // Starting from a search, a size filter and favourites-only, entering the downloads view must
    // reset all three.
    click (button ("DOWNLOADS"));

    EXPECT_TRUE (Probe::downloadsOnly (surface()));
    EXPECT_EQ (log.downloadRequests, 1) << "opening the downloads view refreshes the library";
    EXPECT_TRUE (Probe::searchEditor (surface()).isEmpty());
    EXPECT_EQ (Probe::filter (surface(), 1), "");
    EXPECT_FALSE (Probe::favoritesOnly (surface()));
    EXPECT_EQ (button ("FAVORITES").getButtonText(), "FAVORITES");
    EXPECT_EQ (visibleIds(), Ids { 6 });

    // Preview, search and a form filter are set inside the downloads view, to show which of them
    // LIST keeps.
    surface().previewDownloadSpace (6);
    search ("remote");
    surface().setFilter (0, "SPACE");
    click (button ("LIST"));

    EXPECT_FALSE (Probe::downloadsOnly (surface()));
    EXPECT_FALSE (button ("DOWNLOADS").getToggleState());
    EXPECT_FALSE (Probe::previewRequest (surface()).has_value());
    EXPECT_EQ (Probe::searchEditor (surface()).getText(), "remote") << "LIST keeps the search";
    EXPECT_EQ (Probe::filter (surface(), 0), "SPACE") << "and the filters";
    EXPECT_EQ (log.downloadRequests, 1);

    // The first click turns the view on and clears the filters; the second turns it off. Only the
    // first adds a download request, giving 2 in all.
    click (button ("DOWNLOADS"));
    click (button ("DOWNLOADS"));
    EXPECT_FALSE (Probe::downloadsOnly (surface()));
    EXPECT_EQ (log.downloadRequests, 2) << "only turning the view on refreshes";
    EXPECT_EQ (Probe::filter (surface(), 0), "");
}

TEST_F (SurfaceViews, APreviewNamesADownloadablePackOnlyInTheDownloadsView)
{
    auto remote = pack (6, "REMOTE", FenzoLibraryStatus::availableToDownload);
    auto status = pack (7, "STATUS", FenzoLibraryStatus::needsAttention);
    status.spaceId = {};
    surface().setDownloadBrowserEnabled (true);
    surface().setInstalledSpaces ({ remote, status });

    // The pack is not downloadable from the library view, so no preview request is made there.
    surface().previewDownloadSpace (6);
    EXPECT_FALSE (Probe::previewRequest (surface()).has_value()) << "not in the library view";

    surface().setDownloadsOnly (true);
    // Pack 7 is a status card with no space id, and 99 and -1 are out of range, so none of them
    // starts a preview.
    surface().previewDownloadSpace (7);
    surface().previewDownloadSpace (99);
    surface().previewDownloadSpace (-1);
    EXPECT_EQ (surface().downloadPreviewPresentation(), nullptr) << "status cards and bad indices preview nothing";

    surface().previewDownloadSpace (6);
    ASSERT_NE (surface().downloadPreviewPresentation(), nullptr);
    EXPECT_EQ (surface().downloadPreviewPresentation()->id, 6);

    // A new list keeps the preview while the same pack is there, and drops it when it goes.
    auto updated = remote;
    // Only progress and status change here, so the preview stays and reflects the new downloading
    // status.
    updated.downloadProgress = 0.5f;
    updated.libraryStatus = FenzoLibraryStatus::downloading;
    surface().setInstalledSpaces ({ updated, status });
    ASSERT_NE (surface().downloadPreviewPresentation(), nullptr);
    EXPECT_EQ (surface().downloadPreviewPresentation()->libraryStatus, FenzoLibraryStatus::downloading);

    auto newerVersion = remote;
    // Raising the pack version is enough for the preview to be dropped, as though the pack had
    // left the list.
    newerVersion.packVersion = 2;
    surface().setInstalledSpaces ({ newerVersion });
    EXPECT_FALSE (Probe::previewRequest (surface()).has_value());
    EXPECT_EQ (surface().downloadPreviewPresentation(), nullptr);
}

TEST_F (SurfaceViews, InstalledSpacesNeverReplaceBuiltInsOrRepeatAnIdAndKeepFavouritesById)
{
    // Id 3 clashes with a built-in, two packs share id 6, and one id is negative. None of these
    // may displace or duplicate an entry.
    auto impostor = pack (3, "IMPOSTOR");
    auto first = pack (6, "FIRST");
    auto second = pack (6, "SECOND");
    auto negative = pack (-2, "NEGATIVE");
    auto later = pack (11, "LATER");

    // Favourites are applied before the list holds 11. Id 2 is kept and 11 is dropped, as the
    // flags below show.
    surface().applyFavoriteSpaces ({ 2, 11 });
    surface().setInstalledSpaces ({ impostor, first, second, negative, later });

    const auto& list = Probe::presentations (surface());
    // The list has 8 entries: six built-ins, FIRST and LATER. IMPOSTOR, SECOND and NEGATIVE are
    // not added, and one card exists per entry.
    ASSERT_EQ (list.size(), 8u);
    EXPECT_EQ (list[3].shortTitle, "ECHO CHAMBER");
    EXPECT_EQ (list[6].shortTitle, "FIRST") << "the first entry with an id wins";
    EXPECT_EQ (list[7].shortTitle, "LATER");
    EXPECT_EQ (Probe::cardCount (surface()), 8u);

    EXPECT_EQ (Probe::favoriteFlags (surface()), (std::vector<bool> { false, false, true, false, false, false, false, false }))
        << "11 was not there when marked";

    // This time 11 is present when favourites are applied. After the list is replaced, the flag
    // stays with LATER at index 7 and not with NEW at index 6.
    surface().applyFavoriteSpaces ({ 2, 11 });
    surface().setInstalledSpaces ({ pack (12, "NEW"), later });
    EXPECT_EQ (Probe::favoriteFlags (surface()), (std::vector<bool> { false, false, true, false, false, false, false, true }))
        << "favourites follow their ids to new positions";
    EXPECT_EQ (Probe::favoriteButton (surface(), 7).getToggleState(), true);
}

//==============================================================================
TEST_F (SurfaceNavigation, NextAndPreviousWrapAroundTheVisibleSelectableCards)
{
    CallbackLog log;
    log.connect (surface());
    // In external control mode, a selection goes out through the callback recorded in
    // log.selections instead of driving the model.
    surface().setExternalControlMode (true);
    surface().setInstalledSpaces ({ installedPack (6, "LARGE", "") });
    // Pack 6's size LARGE counts as HALL, so the only candidates are 2, 5 and 6.
    surface().setFilter (1, "HALL");                       // candidates 2, 5, 6

    // The snapshot puts 6, the last candidate, as the origin.
    surface().applyExternalSnapshot (0, 6, 6, 0.0f, false, false);
    EXPECT_TRUE (surface().navigateSpaces (1));
    EXPECT_EQ (log.selections.back(), 2) << "from the last, next wraps to the first";
    EXPECT_EQ (Probe::externalPendingSpace (surface()), 2) << "the choice shows before the processor confirms it";

    EXPECT_TRUE (surface().navigateSpaces (-1));
    EXPECT_EQ (log.selections.back(), 6) << "from the first, previous wraps to the last";

    surface().applyExternalSnapshot (0, 0, 0, 0.0f, false, false);   // the cathedral is filtered out
    EXPECT_TRUE (surface().navigateSpaces (-1));
    EXPECT_EQ (log.selections.back(), 6) << "an origin not among the candidates: previous takes the last";
    surface().applyExternalSnapshot (0, 0, 0, 0.0f, false, false);
    EXPECT_TRUE (surface().navigateSpaces (0));
    EXPECT_EQ (log.selections.back(), 2) << "and next (or zero) the first";

    surface().applyExternalSnapshot (0, 2, 5, 0.3f, true, true);    // a pending request to 5 is the origin
    EXPECT_TRUE (surface().navigateSpaces (1));
    EXPECT_EQ (log.selections.back(), 6);

    // With no candidates, navigation returns false and sends nothing, so the selection count is
    // unchanged.
    search ("nothing at all");
    const auto before = log.selections.size();
    EXPECT_FALSE (surface().navigateSpaces (1));
    EXPECT_EQ (log.selections.size(), before);
}

TEST_F (SurfaceNavigation, TheMissingSavedSpaceIsTheOriginWhileItsDownloadIsRequired)
{
    CallbackLog log;
    log.connect (surface());
    surface().setExternalControlMode (true);
    auto missing = pack (7, "MISSING", FenzoLibraryStatus::unavailable);
    missing.missingSavedSpace = true;
    missing.selectable = false;
    surface().setInstalledSpaces ({ pack (6, "HERE"), missing });
    // The missing saved space 7 is set as the one the surface presents. It is not selectable, so
    // it never becomes a candidate.
    surface().setMissingSpacePresentation (7);
    surface().applyExternalSnapshot (2, 2, 2, 0.0f, false, false);

    // While the download is required, 7 is the origin instead of the snapshot's 2. Since 7 is no
    // candidate, next starts from the first candidate.
    surface().setDownloadRequired (true);
    EXPECT_TRUE (surface().navigateSpaces (1));
    EXPECT_EQ (log.selections.back(), 0) << "7 is no candidate, so next starts from the first";

    surface().setDownloadRequired (false);
    // Without the download requirement, the snapshot's 2 is the origin again, so next gives 3.
    surface().applyExternalSnapshot (2, 2, 2, 0.0f, false, false);
    EXPECT_TRUE (surface().navigateSpaces (1));
    EXPECT_EQ (log.selections.back(), 3);
}

TEST_F (SurfaceNavigation, StandaloneNavigationAndSelectionDriveTheModel)
{
    auto& s = surface();
    auto& model = Probe::model (s);
    s.setInstalledSpaces ({ pack (6, "PACK") });

    // In stand-alone mode, the first step from 0 sets the target to 1. Steps taken during that
    // transition go to the queued space, each starting from the last one queued.
    EXPECT_TRUE (s.navigateSpaces (1));
    EXPECT_EQ (model.targetSpace, 1);
    EXPECT_TRUE (s.navigateSpaces (1));
    EXPECT_EQ (model.queuedSpace, 2) << "from the target, during the transition: queued";
    EXPECT_TRUE (s.navigateSpaces (1));
    EXPECT_EQ (model.queuedSpace, 3) << "the queued space is the origin";

    s.selectSpace (6);
    EXPECT_EQ (model.queuedSpace, 3) << "installed packs are not part of the stand-alone model";

    // The repaint record is emptied so the check below sees only the repaints caused by this
    // selection.
    s.repaints.clear();
    s.selectSpace (1);
    EXPECT_EQ (model.hasQueuedRequest, true);
    EXPECT_EQ (model.queuedSpace, 3) << "the running target is refused";
    EXPECT_TRUE (s.repaints.empty()) << "nothing changed, nothing repaints";
}

TEST_F (SurfaceNavigation, SelectionInExternalModeSendsAnyIdAtOnce)
{
    CallbackLog log;
    // No callback is connected yet, so the selection can only be seen through the pending space.
    surface().setExternalControlMode (true);
    surface().selectSpace (42);
    EXPECT_EQ (Probe::externalPendingSpace (surface()), 42) << "without a callback the choice still shows";

    log.connect (surface());
    // The repaint record is emptied so that exactly one repaint can be attributed to this
    // selection.
    surface().repaints.clear();
    surface().selectSpace (-5);
    EXPECT_EQ (log.selections, Ids { -5 }) << "ids go out unvalidated; the editor clamps them";
    EXPECT_EQ (surface().repaints.size(), 1u);
}

//==============================================================================
TEST_F (SurfaceFilterMenu, ATypeMenuFromItsButtonListsTheChoicesAndAppliesTheOneChosen)
{
    showOnDesktop();
    // ROOM is set before opening so the menu can show which entry is ticked.
    surface().setFilter (0, "ROOM");
    click (button ("TYPE"));
    // The menu opens asynchronously, so the message loop is pumped until its window exists.
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; })) << "the menu opens";

    const auto entries = openMenuEntries();
    // Only the built-in forms exist here, so there are six entries: ALL plus five forms, with no
    // SPACE or CAVE.
    ASSERT_EQ (entries.size(), 6u);
    const char* titles[] = { "TYPE: ALL", "TYPE: HALL", "TYPE: ROOM", "TYPE: STAIR", "TYPE: CHAMBER", "TYPE: PLATE" };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].title, titles[i]);
        EXPECT_TRUE (entries[i].pressable) << titles[i];
        EXPECT_EQ (entries[i].ticked, i == 2) << "only the current filter is ticked";
    }

    EXPECT_EQ (openMenuWindow()->getParentComponent(), &surface()) << "menus open inside the surface";

    // The chosen result arrives after the menu closes, so the test waits for the filter to change
    // before checking the button and the cards.
    ASSERT_TRUE (chooseMenuEntry ("TYPE: PLATE"));
    EXPECT_TRUE (waitForMenuToClose());
    EXPECT_TRUE (pumpUntil ([this] { return Probe::filter (surface(), 0) == "PLATE"; }));
    EXPECT_EQ (button ("TYPE").getButtonText(), "TYPE: PLATE");
    EXPECT_EQ (visibleIds(), Ids { 5 });
}

TEST_F (SurfaceFilterMenu, ResultsBeyondTheChoicesAndDismissalChangeNothing)
{
    showOnDesktop();
    surface().setFilter (1, "ROOM");

    surface().showSizeFilterMenu();
    ASSERT_NE (openMenuWindow(), nullptr);
    EXPECT_EQ (pressableTitles(), juce::StringArray ("SIZE: ALL", "SIZE: INTIMATE", "SIZE: ROOM", "SIZE: HALL", "SIZE: VAST"));
    // Result 6 lies outside the five size choices, so the stored size stays ROOM.
    openMenuWindow()->exitModalState (6);   // one beyond the five choices
    pump (100);
    EXPECT_EQ (Probe::filter (surface(), 1), "ROOM");

    surface().showCharacterFilterMenu();
    ASSERT_NE (openMenuWindow(), nullptr);
    // Dismissing the menu yields no choice, so neither the size nor the character filter changes.
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (waitForMenuToClose());
    pump (100);
    EXPECT_EQ (Probe::filter (surface(), 1), "ROOM");
    EXPECT_EQ (Probe::filter (surface(), 2), "");

    surface().showFilterMenu (3);
    EXPECT_EQ (openMenuWindow(), nullptr) << "no menu for an unknown kind";
}

TEST_F (SurfaceFilterMenu, AMenuThatClosesAfterTheSurfaceWasDeletedDoesNothing)
{
    showOnDesktop();
    surface().showFormFilterMenu();
    ASSERT_NE (openMenuWindow(), nullptr);
    ASSERT_TRUE (chooseMenuEntry ("TYPE: HALL"));   // its result is on its way

    // The surface is deleted while the chosen result is still pending. The pump then lets that
    // result arrive, and it must do nothing.
    deleteSurface();
    pump (200);
    EXPECT_EQ (openMenuWindow(), nullptr);
}

TEST_F (SurfaceFilterMenu, DeletingTheSurfaceClosesItsOpenMenus)
{
    showOnDesktop();
    surface().showSettings();
    ASSERT_NE (openMenuWindow(), nullptr);

    // Deleting the surface must close the settings menu it opened.
    deleteSurface();
    EXPECT_TRUE (waitForMenuToClose());
}
