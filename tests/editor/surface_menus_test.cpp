/*
 * Drives the editor surface's two popup menus, the settings menu behind the SETTINGS button and
 * the per-card library actions menu, along with the rule that decides whether a library content
 * request is dispatched at all. The SurfaceMenus fixture keeps a CallbackLog that, once connected
 * to the surface, records every library request and settings choice, so each test checks what was
 * sent by comparing the log's lists and counts. Menus report their choices asynchronously: a test
 * opens a menu, picks an entry through choose(), which waits for the window to close and pumps
 * messages, and only then reads the log.
 */
#include "tests/editor/SurfaceTestSupport.h"

using namespace rfenzo::test;

namespace
{
using Action = FenzoLibraryContentAction;
using Status = FenzoLibraryStatus;

// Sixty-four characters used as the manifest digest in expected requests; the repair and menu
// tests expect cards made by pack() to carry this same value.
const juce::String digest = juce::String::repeatedString ("ab", 32);

class SurfaceMenus  : public SurfaceTest
{
protected:
    // Records nothing until a test calls connect, so tests that never connect it see how the
    // surface behaves without callbacks.
    CallbackLog log;

    void openSettings()
    {
        showOnDesktop();
        click (button ("SETTINGS"));
        // Clicking only starts the menu and its window appears later, so messages are pumped until
        // the window exists.
        ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; })) << "the settings menu opens";
    }

    /** Chooses an entry of the open menu and lets its result arrive. */
    void choose (const juce::String& title)
    {
        ASSERT_TRUE (chooseMenuEntry (title)) << title;
        ASSERT_TRUE (waitForMenuToClose());
        // The chosen result reaches the surface after the window has closed, so 50 ms more of
        // message pumping lets it land before the log is read.
        pump (50);
    }

    /** The installed list of a test: one card of the given status at index 6 (id 6). */
    void showCard (FenzoSpacePresentation p)
    {
        surface().setInstalledSpaces ({ std::move (p) });
    }

    void openLibraryMenu()
    {
        // Unlike the settings menu, this call opens its menu at once, so the window is checked
        // without pumping.
        surface().showLibraryActions (6);
        ASSERT_NE (openMenuWindow(), nullptr) << "the library menu opens";
    }
};

using LibraryRequestRule = SurfaceMenus;
using SettingsMenu = SurfaceMenus;
using LibraryMenu = SurfaceMenus;
} // namespace

//==============================================================================
TEST_F (LibraryRequestRule, PackFetchingRequestsNeedSpaceIdVersionAndDigest)
{
    // Download, download-and-load and repair name a pack, so each is sent only with a non-empty
    // space id, a version above zero and a digest; cancel, retry and refresh are sent with none of
    // these. For example, the second row drops only the space id and is refused.
    const struct { Action action; const char* spaceId; std::uint32_t version; bool withDigest; bool sent; } cases[] = {
        { Action::download, "com.example.hall", 1, true, true },
        { Action::download, "", 1, true, false },
        { Action::download, "com.example.hall", 0, true, false },
        { Action::download, "com.example.hall", 1, false, false },
        { Action::downloadAndLoad, "com.example.hall", 3, true, true },
        { Action::downloadAndLoad, "com.example.hall", 3, false, false },
        { Action::repair, "com.example.hall", 2, true, true },
        { Action::repair, "", 2, true, false },
        { Action::cancel, "", 0, false, true },
        { Action::retry, "", 0, false, true },
        { Action::refresh, "", 0, false, true },
    };

    surface().setLibraryContentActionCallback ({});
    // With the callback cleared, even a refresh, which needs no pack fields, is refused and
    // dispatch returns false.
    EXPECT_FALSE (surface().dispatchLibraryContentRequest ({ Action::refresh, {}, 0, {} })) << "no callback: nothing sent";

    log.connect (surface());

    for (const auto& c : cases)
    {
        const FenzoLibraryContentRequest request { c.action, c.spaceId, c.version, c.withDigest ? digest : juce::String() };
        const auto before = log.libraryRequests.size();

        EXPECT_EQ (surface().dispatchLibraryContentRequest (request), c.sent) << (int) c.action << " " << c.spaceId;
        // A fatal check here stops the later back() from comparing against an entry left by an
        // earlier case.
        ASSERT_EQ (log.libraryRequests.size(), before + (c.sent ? 1 : 0));

        if (c.sent)
        {
            // The whole request is compared, so dispatch must forward it without altering any
            // field.
            EXPECT_EQ (log.libraryRequests.back(), request) << "sent as it is";
        }
    }
}

TEST_F (LibraryRequestRule, CardActionsAreRefusedForPlaceholdersAndUnrepairableCards)
{
    log.connect (surface());
    auto comingSoon = pack (6, "SOON", Status::comingSoon);
    auto broken = pack (7, "BROKEN", Status::unavailable);
    auto repairable = pack (8, "REPAIRABLE", Status::unavailable);
    repairable.repairable = true;
    surface().setInstalledSpaces ({ comingSoon, broken, repairable });

    // The coming-soon placeholder (6) and the unavailable card that cannot be repaired (7) refuse
    // every listed action.
    for (auto action : { Action::cancel, Action::retry, Action::download })
    {
        EXPECT_FALSE (surface().dispatchLibraryContentAction (6, action)) << (int) action;
        EXPECT_FALSE (surface().dispatchLibraryContentAction (7, action)) << (int) action;
    }

    // Indices with no card behind them are refused too, and no refused action reaches the log.
    EXPECT_FALSE (surface().dispatchLibraryContentAction (9, Action::retry));
    EXPECT_FALSE (surface().dispatchLibraryContentAction (-1, Action::retry));
    EXPECT_TRUE (log.libraryRequests.empty());

    EXPECT_TRUE (surface().dispatchLibraryContentAction (8, Action::repair));
    EXPECT_TRUE (surface().dispatchLibraryContentAction (0, Action::cancel)) << "a built-in may cancel";
    EXPECT_FALSE (surface().dispatchLibraryContentAction (0, Action::download)) << "but names no pack to fetch";

    // Only the repair of card 8 and the built-in's cancel were sent; the repair carries the card's
    // space id, version 1 from pack() and the shared digest.
    ASSERT_EQ (log.libraryRequests.size(), 2u);
    EXPECT_EQ (log.libraryRequests[0], (FenzoLibraryContentRequest { Action::repair, repairable.spaceId, 1, digest }));
}

//==============================================================================
TEST_F (SettingsMenu, ShowsItsItemsWithTicksAndEnablingFromTheCallbacks)
{
    // Both states are set while no callback is connected, so the menu shows their ticks, but only
    // reduce motion, which the surface can handle itself, is pressable.
    surface().applyReduceMotionState (true);
    surface().applyPreserveTailsState (true);
    openSettings();

    const auto entries = openMenuEntries();
    // The header, two toggles, a separator and the restore entry make five.
    ASSERT_EQ (entries.size(), 5u) << "the closing separator is not drawn";
    EXPECT_EQ (entries[0].title, "R-FENZO / SPACE SETTINGS");
    EXPECT_FALSE (entries[0].pressable);
    EXPECT_EQ (entries[1].title, "Reduce transition animation");
    EXPECT_TRUE (entries[1].pressable && entries[1].ticked);
    EXPECT_EQ (entries[2].title, "Preserve reverb tails when changing spaces");
    EXPECT_FALSE (entries[2].pressable) << "no preserve-tails callback";
    EXPECT_TRUE (entries[2].ticked) << "but the state still shows";
    EXPECT_TRUE (entries[3].title.isEmpty()) << "separator";
    EXPECT_EQ (entries[4].title, "Restore this space's authored settings");
    EXPECT_FALSE (entries[4].pressable) << "no reset callback";
    EXPECT_FALSE (entries[4].ticked);
    // The menu is parented to the surface rather than placed on the desktop on its own.
    EXPECT_EQ (openMenuWindow()->getParentComponent(), &surface());

    // Without a callback, reducing motion is the surface's own setting.
    choose ("Reduce transition animation");
    // Reduce motion was on, so choosing it switches the surface's own setting off at once.
    EXPECT_FALSE (Probe::reduceMotion (surface()));
}

TEST_F (SettingsMenu, ChoicesGoToTheCallbacksAndTheTicksWaitForTheProcessor)
{
    log.connect (surface());
    surface().applyPreserveTailsState (true);
    openSettings();
    EXPECT_EQ (pressableTitles(), juce::StringArray ("Reduce transition animation",
                                                     "Preserve reverb tails when changing spaces",
                                                     "Restore this space's authored settings"));

    choose ("Preserve reverb tails when changing spaces");
    // Preserve tails was ticked, so the choice asks for the opposite, false, and the surface's
    // state waits for the next applyPreserveTailsState.
    EXPECT_EQ (log.preserveTails, std::vector<bool> { false });
    EXPECT_TRUE (Probe::preserveTails (surface())) << "changes only when the poll reports it";

    click (button ("SETTINGS"));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    choose ("Reduce transition animation");
    // Reduce motion starts off, so true is requested while the surface keeps showing false.
    EXPECT_EQ (log.reduceMotions, std::vector<bool> { true });
    EXPECT_FALSE (Probe::reduceMotion (surface()));

    click (button ("SETTINGS"));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    choose ("Restore this space's authored settings");
    EXPECT_EQ (log.resets, 1);

    click (button ("SETTINGS"));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (waitForMenuToClose());
    pump (50);
    // One reset, one reduce-motion record and one preserve-tails record come from the three
    // earlier choices; a dismissed menu adds none.
    EXPECT_EQ (log.resets + log.reduceMotions.size() + log.preserveTails.size(), 3u) << "dismissal sends nothing";
}

TEST_F (SettingsMenu, AuthoredSettingsAreNotRestoredWhileTheSavedSpaceIsMissing)
{
    log.connect (surface());
    surface().setDownloadRequired (true);
    openSettings();
    // While the saved space is missing, the restore entry is still listed but cannot be pressed.
    EXPECT_FALSE (pressableTitles().contains ("Restore this space's authored settings"));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (waitForMenuToClose());

    // The flag turns on while the menu is open: the choice sends nothing.
    surface().setDownloadRequired (false);
    click (button ("SETTINGS"));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    // The flag is checked again when the choice arrives, not only when the menu is built, so the
    // entry that was enabled here sends no reset.
    surface().setDownloadRequired (true);
    choose ("Restore this space's authored settings");
    EXPECT_EQ (log.resets, 0);
}

//==============================================================================
TEST_F (LibraryMenu, ItsItemsFollowTheCardsLibraryState)
{
    // Each row gives the card's status and repairability, the item titles after the header,
    // whether those items are pressable, and the card's actionEnabled flag. With actionEnabled
    // off, download, repair and retry items are shown but cannot be pressed, while a downloading
    // card's cancel stays pressable.
    const struct { Status status; bool repairable; std::vector<const char*> items; bool pressable; bool actionEnabled = true; } cases[] = {
        { Status::availableToDownload, false, { "Download", "Download & Load" }, true },
        // Waiting on the card's button (another pack on its way, a Retry under way): waiting here too.
        { Status::availableToDownload, false, { "Download", "Download & Load" }, false, false },
        { Status::unavailable, true, { "Repair" }, false, false },
        { Status::needsAttention, false, { "Retry" }, false, false },
        { Status::downloading, false, { "Cancel download" }, true, false },
        { Status::updateAvailable, false, { "Download", "Download & Load" }, true },
        { Status::downloading, false, { "Cancel download" }, true },
        { Status::unavailable, true, { "Repair" }, true },
        { Status::unavailable, false, { "Not available" }, false },
        { Status::notConfigured, false, { "Retry" }, true },
        { Status::needsAttention, false, { "Retry" }, true },
        { Status::comingSoon, false, { "Coming soon" }, false },
    };

    showOnDesktop();

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.status);
        auto p = pack (6, "CRYPT", c.status);
        p.repairable = c.repairable;
        p.actionEnabled = c.actionEnabled;
        showCard (p);
        openLibraryMenu();

        const auto entries = openMenuEntries();
        // There is one more entry than there are items, for the header.
        ASSERT_EQ (entries.size(), c.items.size() + 1);
        EXPECT_EQ (entries[0].title, "CRYPT") << "the header is the card's short title";
        EXPECT_FALSE (entries[0].pressable);

        for (size_t i = 0; i < c.items.size(); ++i)
        {
            EXPECT_EQ (entries[i + 1].title, c.items[i]);
            EXPECT_EQ (entries[i + 1].pressable, c.pressable);
        }

        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitForMenuToClose());
    }

    // A card built by pack() without a status counts as installed; showing actions for it, for
    // index 7 with no card, or for -1 opens nothing.
    showCard (pack (6, "HERE"));
    surface().showLibraryActions (6);
    surface().showLibraryActions (7);
    surface().showLibraryActions (-1);
    EXPECT_EQ (openMenuWindow(), nullptr) << "installed cards and bad indices show no menu";
}

TEST_F (LibraryMenu, EachChoiceSendsItsRequestWithTheCardsPack)
{
    // Each row pairs a card status with the entry chosen and the action it must send; the request
    // also copies the card's space id, the version 4 set below and the card's digest.
    const struct { Status status; const char* spaceId; const char* choice; Action action; } cases[] = {
        { Status::availableToDownload, "com.example.crypt", "Download", Action::download },
        { Status::updateAvailable, "com.example.crypt", "Download & Load", Action::downloadAndLoad },
        { Status::downloading, "com.example.crypt", "Cancel download", Action::cancel },
        { Status::needsAttention, "com.example.crypt", "Retry", Action::retry },
        { Status::needsAttention, "", "Retry", Action::retry },      // the library-connection card: a refresh
        { Status::notConfigured, "com.example.crypt", "Retry", Action::retry },
    };

    log.connect (surface());
    showOnDesktop();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.choice);
        auto p = pack (6, "CRYPT", c.status);
        p.spaceId = c.spaceId;
        p.packVersion = 4;
        showCard (p);
        openLibraryMenu();
        choose (c.choice);

        // Fatal, so back() is never read from an empty log.
        ASSERT_FALSE (log.libraryRequests.empty());
        EXPECT_EQ (log.libraryRequests.back(), (FenzoLibraryContentRequest { c.action, c.spaceId, 4, digest }));
        // Cleared so that the next case's request is the only one in the log.
        log.libraryRequests.clear();
    }
}

TEST_F (LibraryMenu, IncompletePacksAndRepairsOfCardsThatChangedSendNothing)
{
    log.connect (surface());
    showOnDesktop();

    auto withoutDigest = pack (6, "CRYPT", Status::availableToDownload);
    withoutDigest.manifestSha256 = {};
    showCard (withoutDigest);
    openLibraryMenu();
    // The menu offers downloads by status alone; the digest is checked only when the request is
    // dispatched.
    EXPECT_EQ (pressableTitles(), juce::StringArray ("Download", "Download & Load")) << "offered";
    choose ("Download");
    EXPECT_TRUE (log.libraryRequests.empty()) << "but a download without digest is never sent";

    auto broken = pack (6, "CRYPT", Status::unavailable);
    broken.repairable = true;
    showCard (broken);
    openLibraryMenu();
    // The card becomes installed while the menu that was built for the broken card is still open.
    showCard (pack (6, "CRYPT"));   // installed meanwhile
    choose ("Repair");
    EXPECT_TRUE (log.libraryRequests.empty()) << "nothing left to repair";

    showCard (broken);
    openLibraryMenu();
    // Once the card is broken again, the same choice sends exactly one repair.
    choose ("Repair");
    ASSERT_EQ (log.libraryRequests.size(), 1u);
    EXPECT_EQ (log.libraryRequests[0].action, Action::repair);
}

TEST_F (LibraryMenu, AResultArrivingAfterTheSurfaceWentAwayIsIgnored)
{
    log.connect (surface());
    showOnDesktop();
    showCard (pack (6, "CRYPT", Status::availableToDownload));
    openLibraryMenu();
    // The entry is chosen but no pumping follows, so its result is still pending when the surface
    // is deleted.
    ASSERT_TRUE (chooseMenuEntry ("Download"));

    deleteSurface();
    // 200 ms of pumping gives the pending result every chance to arrive; it must find no surface
    // and record nothing.
    pump (200);
    EXPECT_TRUE (log.libraryRequests.empty());
}
