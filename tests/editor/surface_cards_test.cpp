/*
 * Drives the surface's space cards through public calls and simulated clicks. It checks their
 * names and accessibility text, the library action button, how a click is routed (select, preview
 * or library menu), and favourite marks. The SpaceCards fixture, built on SurfaceTest, gives short
 * accessors for a card, its action button and its favourite button by presentation index. Its
 * CallbackLog records selections, favourite changes and library and download requests, but only
 * once connected. runLikeTheEditor sets the editor's modes, connects the log and shows the
 * surface, and the click tests call it first so their callbacks are recorded.
 */
#include "tests/editor/SurfaceTestSupport.h"

using namespace rfenzo::test;

namespace
{
using Action = FenzoLibraryContentAction;
using Status = FenzoLibraryStatus;
using Ids = std::vector<FenzoSpaceId>;

class SpaceCards  : public SurfaceTest
{
protected:
    // The log stays empty until connect is called on the surface.
    CallbackLog log;

    // Indices are presentation indices: the built-in spaces come first and installed packs follow.
    FenzoUiPrototype::SpaceCardButton& card (size_t i)   { return Probe::card (surface(), i); }
    juce::TextButton& actionButton (size_t i)            { return card (i).getActionButton(); }
    juce::TextButton& favorite (size_t i)                { return Probe::favoriteButton (surface(), i); }

    /** The surface as the editor runs it: external control, download browser, callbacks connected, on screen. */
    void runLikeTheEditor()
    {
        // The modes are set and the log connected before the surface is shown, so the first click
        // already runs in the editor's configuration.
        surface().setExternalControlMode (true);
        surface().setDownloadBrowserEnabled (true);
        log.connect (surface());
        showOnDesktop();
    }
};

using Favourites = SpaceCards;
} // namespace

//==============================================================================
TEST_F (SpaceCards, ACardIsNamedAndDescribedAfterItsPresentation)
{
    // The title "SOON" yields the description "Select THE SOON. A drawing of soon." on the
    // surface's card.
    auto soon = pack (6, "SOON", Status::comingSoon);
    surface().setInstalledSpaces ({ soon });

    // Card names follow the presentation index as "space-N".
    EXPECT_EQ (card (0).getName(), "space-0");
    EXPECT_EQ (card (6).getName(), "space-6");
    EXPECT_EQ (card (5).getTitle(), "THE SILVER RESONATOR");
    EXPECT_EQ (card (5).getDescription(),
               "Select THE SILVER RESONATOR. A suspended metal resonator with a bright, smooth bloom and a long tail.");
    EXPECT_FALSE (card (5).getWantsKeyboardFocus());
    EXPECT_TRUE (card (5).isAccessible());

    // The coming-soon text is replaced at the first update of the browser.
    EXPECT_EQ (card (6).getDescription(), "Select THE SOON. A drawing of soon.");
    // A card constructed directly for index 6 still carries the coming-soon text, because no
    // browser update has reached it yet.
    FenzoUiPrototype::SpaceCardButton fresh (surface(), 6);
    EXPECT_EQ (fresh.getDescription(), "More spaces are coming soon.");
    EXPECT_FALSE (favorite (6).isVisible()) << "no favourite for a placeholder";
}

TEST_F (SpaceCards, TheActionButtonFollowsTheLibraryState)
{
    // Each row gives a status, the actionEnabled and repairable flags, the expected button text
    // and whether the button is enabled. An unavailable space is enabled only when repairable, and
    // download or retry only when actionEnabled.
    const struct { Status status; bool actionEnabled, repairable; const char* text; bool enabled; } cases[] = {
        { Status::installed, true, false, "Installed", false },
        { Status::availableToDownload, true, false, "Download", true },
        { Status::availableToDownload, false, false, "Download", false },
        { Status::downloading, true, false, "Downloading...", false },
        { Status::updateAvailable, true, false, "Download", true },
        { Status::unavailable, true, true, "Repair", true },
        { Status::unavailable, true, false, "Repair", false },
        { Status::notConfigured, true, false, "Unavailable", false },
        { Status::needsAttention, true, false, "Retry", true },
        { Status::needsAttention, false, false, "Retry", false },
        { Status::comingSoon, true, false, "Unavailable", false },
    };

    for (const auto& c : cases)
    {
        // A fresh pack for each row, so flags from the previous row never carry over.
        auto p = pack (6, "CRYPT", c.status);
        p.actionEnabled = c.actionEnabled;
        p.repairable = c.repairable;
        surface().setInstalledSpaces ({ p });

        const auto& button = actionButton (6);
        SCOPED_TRACE (c.text);
        EXPECT_EQ (button.getButtonText(), c.text);
        EXPECT_EQ (button.isEnabled(), c.enabled);
        EXPECT_EQ (button.getTitle(), juce::String (c.text) + " CRYPT");
        EXPECT_EQ (button.getDescription(), juce::String (c.text) + " CRYPT. Audio selection stays unchanged.");
        EXPECT_FALSE (button.getWantsKeyboardFocus());
    }
}

TEST_F (SpaceCards, ActionButtonsShowOnlyInTheDownloadsViewOnCardsWithAPack)
{
    auto status = pack (7, "STATUS", Status::needsAttention);
    // With no space id, this card stands for the library's own status rather than for a pack.
    status.spaceId = {};
    surface().setInstalledSpaces ({ pack (6, "REMOTE", Status::availableToDownload), status });
    surface().setDownloadBrowserEnabled (true);

    EXPECT_FALSE (actionButton (6).isVisible());
    EXPECT_EQ (card (6).getDescription(), "Select THE REMOTE. A drawing of remote.");

    surface().setDownloadsOnly (true);
    EXPECT_TRUE (actionButton (6).isVisible());
    EXPECT_TRUE (actionButton (7).isVisible()) << "the library's status card shows its Retry";
    EXPECT_EQ (card (6).getDescription(), "Preview THE REMOTE. A drawing of remote.");

    // Laid out at (102 s, height - 26 s), 112 s x 20 s.
    card (6).setSize (296, 97);
    // With s = 1 and a height of 97, the button's top is 97 - 26 = 71.
    EXPECT_EQ (actionButton (6).getBounds(), juce::Rectangle<int> (102, 71, 112, 20));
}

//==============================================================================
TEST_F (SpaceCards, ClickingACardSelectsPreviewsOrOpensItsMenu)
{
    runLikeTheEditor();
    surface().setInstalledSpaces ({ pack (6, "HERE"), pack (7, "REMOTE", Status::availableToDownload) });

    // A built-in card selects on a plain click.
    click (card (2));
    EXPECT_EQ (log.selections, Ids { 2 });
    click (card (6));
    EXPECT_EQ (log.selections, (Ids { 2, 6 }));
    // Selecting pack 6 also leaves it pending in external control mode.
    EXPECT_EQ (Probe::externalPendingSpace (surface()), 6);

    // In the downloads view a card with a pack is previewed, whatever its state would do otherwise.
    click (button ("DOWNLOADS"));
    click (card (7));
    // No menu opens: in the downloads view the click previews the pack instead.
    EXPECT_EQ (openMenuWindow(), nullptr);
    ASSERT_NE (surface().downloadPreviewPresentation(), nullptr);
    EXPECT_EQ (surface().downloadPreviewPresentation()->id, 7);
    EXPECT_EQ (log.selections.size(), 2u) << "previewing never selects";

    // In the library view the same card opens its library menu.
    click (button ("LIST"));
    surface().setDownloadBrowserEnabled (false);
    click (card (7));
    // The menu opens asynchronously, so the test pumps until it appears.
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    EXPECT_EQ (pressableTitles(), juce::StringArray ("Download", "Download & Load"));
    EXPECT_EQ (log.selections.size(), 2u);
}

TEST_F (SpaceCards, AMissingSavedSpaceCardAsksForTheLibraryInsteadOfSelecting)
{
    runLikeTheEditor();
    auto missing = pack (6, "MISSING");
    // A missing saved space is marked not selectable, so a click must not select it.
    missing.missingSavedSpace = true;
    missing.selectable = false;
    surface().setInstalledSpaces ({ missing });

    click (card (6));
    EXPECT_TRUE (log.selections.empty());
    // The click records id 6 as missing and sends exactly one download request.
    EXPECT_EQ (Probe::missingSpace (surface()), std::optional<FenzoSpaceId> (6));
    EXPECT_EQ (log.downloadRequests, 1) << "the editor refreshes the content library";

    // A missing card in the unavailable state offers its repair menu first.
    auto unavailable = pack (6, "MISSING", Status::unavailable);
    unavailable.missingSavedSpace = true;
    unavailable.selectable = false;
    unavailable.repairable = true;
    surface().setInstalledSpaces ({ unavailable });
    click (card (6));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; }));
    // A repairable unavailable card offers only Repair, and still selects nothing.
    EXPECT_EQ (pressableTitles(), juce::StringArray ("Repair"));
    EXPECT_TRUE (log.selections.empty());
}

TEST_F (SpaceCards, APopupClickOpensTheLibraryMenuOnlyWhereThereIsOne)
{
    runLikeTheEditor();
    surface().setInstalledSpaces ({ pack (6, "REMOTE", Status::availableToDownload) });

    click (card (1), juce::ModifierKeys::rightButtonModifier);
    // The pump gives any asynchronous menu time to appear before checking that none did.
    pump (50);
    EXPECT_EQ (openMenuWindow(), nullptr) << "an installed card has no library menu";
    EXPECT_TRUE (log.selections.empty()) << "and the right click does not select it";

    surface().setDownloadsOnly (true);
    // A left click with Control held counts as a popup click.
    click (card (6), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    ASSERT_TRUE (pumpUntil ([] { return openMenuWindow() != nullptr; })) << "Control-click is a popup click";
    EXPECT_FALSE (Probe::previewRequest (surface()).has_value()) << "instead of pressing the card";
    juce::PopupMenu::dismissAllActiveMenus();
    // The menu must close before the next click, so that this click reaches the card.
    ASSERT_TRUE (waitForMenuToClose());

    // Without the download browser a right click is a plain press.
    surface().setDownloadBrowserEnabled (false);
    click (card (3), juce::ModifierKeys::rightButtonModifier);
    // Without the browser, the right click selects card 3 just as a left click would.
    EXPECT_EQ (log.selections, Ids { 3 });
}

TEST_F (SpaceCards, ActionButtonClicksSendTheCardsRequest)
{
    runLikeTheEditor();
    auto failed = pack (6, "FAILED", Status::needsAttention);
    auto connection = pack (7, "LIBRARY", Status::needsAttention);
    connection.spaceId = {};
    auto noDigest = pack (8, "NODIGEST", Status::availableToDownload);
    noDigest.manifestSha256 = {};
    auto broken = pack (9, "BROKEN", Status::unavailable);
    broken.repairable = true;
    surface().setInstalledSpaces ({ failed, connection, noDigest, broken });
    surface().setDownloadsOnly (true);

    // Each request is expected to carry this 64 character digest and version 1.
    const auto digest = juce::String::repeatedString ("ab", 32);
    click (actionButton (6));
    ASSERT_EQ (log.libraryRequests.size(), 1u);
    // A needsAttention pack with a space id downloads again rather than sending a retry.
    EXPECT_EQ (log.libraryRequests[0], (FenzoLibraryContentRequest { Action::download, failed.spaceId, 1, digest }))
        << "a failed pack's Retry button downloads again";

    click (actionButton (9));
    ASSERT_EQ (log.libraryRequests.size(), 2u);
    EXPECT_EQ (log.libraryRequests[1].action, Action::repair);

    click (actionButton (8));
    // The click on the pack without a digest adds no request, so the count stays at 2.
    EXPECT_EQ (log.libraryRequests.size(), 2u) << "a pack without digest is never requested";

    // The status card's own Retry button refreshes the library: a retry without space id.
    click (actionButton (7));
    ASSERT_EQ (log.libraryRequests.size(), 3u);
    // The status card's request is a retry with an empty space id.
    EXPECT_EQ (log.libraryRequests[2], (FenzoLibraryContentRequest { Action::retry, {}, 1, digest }));

    // While that Retry runs its button says so and takes no second click.
    connection.actionBusy = true;
    surface().setInstalledSpaces ({ failed, connection, noDigest, broken });
    EXPECT_EQ (actionButton (7).getButtonText(), "Retrying...");
    EXPECT_FALSE (actionButton (7).isEnabled());
    click (actionButton (7));
    EXPECT_EQ (log.libraryRequests.size(), 3u);

    // Its text still reads at a glance: nearly as bright as an enabled Retry's, unlike a button
    // that is simply unavailable.
    const auto brightestText = [] (juce::TextButton& button)
    {
        const auto image = button.createComponentSnapshot (button.getLocalBounds());
        auto brightest = 0.0f;

        // The button is drawn over nothing: what shows of a pixel is its colour times its cover.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                brightest = juce::jmax (brightest, image.getPixelAt (x, y).getBrightness() * image.getPixelAt (x, y).getFloatAlpha());

        return brightest;
    };
    const auto busy = brightestText (actionButton (7));
    // The busy property is still set here, so this measures an enabled Retry's look.
    actionButton (7).setEnabled (true);
    const auto enabled = brightestText (actionButton (7));
    // Clearing the busy property makes the disabled button draw as plainly unavailable.
    actionButton (7).getProperties().set (FenzoUiPrototype::busyButtonProperty, false);
    actionButton (7).setEnabled (false);
    const auto unavailable = brightestText (actionButton (7));
    // Busy text must reach 80% of the enabled brightness, and unavailable text must stay under
    // 60%.
    EXPECT_GT (busy, 0.8f * enabled) << busy << " against " << enabled;
    EXPECT_LT (unavailable, 0.6f * enabled) << unavailable << " against " << enabled;

    // The failed pack's menu retries rather than downloading.
    surface().showLibraryActions (6);
    ASSERT_TRUE (chooseMenuEntry ("Retry"));
    // The chosen entry is delivered asynchronously, so the test waits for the fourth request.
    ASSERT_TRUE (pumpUntil ([this] { return log.libraryRequests.size() == 4u; }));
    EXPECT_EQ (log.libraryRequests[3].action, Action::retry);
}

//==============================================================================
TEST_F (Favourites, AFavouriteButtonMarksItsSpaceAndTellsTheProcessor)
{
    runLikeTheEditor();
    auto& star = favorite (4);

    // Built-in local spaces show a favourite button.
    EXPECT_TRUE (star.isVisible());
    EXPECT_EQ (star.getButtonText(), "FAVORITE OFF");
    EXPECT_EQ (star.getTitle(), "ABANDONED BUILDING favorite: not saved");
    EXPECT_EQ (star.getDescription(), "Add this local space to favorites.");
    EXPECT_EQ (star.getTooltip(), "Add or remove ABANDONED BUILDING from favorites.");
    EXPECT_FALSE (star.getWantsKeyboardFocus());

    // One click toggles the mark, logs (4, true) and sets flag 4.
    click (star);
    EXPECT_TRUE (star.getToggleState());
    EXPECT_EQ (log.favorites, (std::vector<std::pair<FenzoSpaceId, bool>> { { 4, true } }));
    EXPECT_EQ (Probe::favoriteFlags (surface())[4], true);
    EXPECT_EQ (star.getButtonText(), "FAVORITE ON");
    EXPECT_EQ (star.getTitle(), "ABANDONED BUILDING favorite: saved");
    EXPECT_EQ (star.getDescription(), "Remove this local space from favorites.");
    EXPECT_EQ (star.getTooltip(), "Add or remove ABANDONED BUILDING from favorites.");
    // Clicking the star must not count as a click on its card.
    EXPECT_TRUE (log.selections.empty()) << "the star is not the card";
}

TEST_F (Favourites, TheFavouritesFilterKeepsNewMarksAndDropsRemovedOnesAtOnce)
{
    runLikeTheEditor();
    click (favorite (2));
    // The filter is turned on only after space 2 was marked.
    click (button ("FAVORITES"));
    EXPECT_EQ (visibleIds(), Ids { 2 });

    click (favorite (2));
    // Unmarking under an active filter hides the card immediately.
    EXPECT_TRUE (visibleIds().empty()) << "unmarking hides the card at once";

    // The first press turns the filter off. Space 5 is marked with the filter off, then the filter
    // is turned on again.
    click (button ("FAVORITES"));
    click (favorite (5));
    click (button ("FAVORITES"));
    EXPECT_EQ (visibleIds(), Ids { 5 }) << "a mark made before filtering shows";
}

TEST_F (Favourites, TheProcessorsListSetsTheMarksWithoutCallingBack)
{
    // Connected but not shown: applyFavoriteSpaces is tested without any clicks.
    log.connect (surface());
    auto& s = surface();
    s.setInstalledSpaces ({ pack (6, "PACK") });
    // Repaints are cleared so the next call's repaints can be detected.
    s.repaints.clear();

    s.applyFavoriteSpaces ({ 6, 1 });
    // Seven flags, one per presentation: six built-ins plus the pack at index 6. Ids 1 and 6 are
    // set.
    EXPECT_EQ (Probe::favoriteFlags (s), (std::vector<bool> { false, true, false, false, false, false, true }));
    EXPECT_TRUE (favorite (6).getToggleState());
    EXPECT_EQ (favorite (6).getButtonText(), "FAVORITE ON");
    EXPECT_TRUE (log.favorites.empty());
    EXPECT_FALSE (s.repaints.empty());

    s.repaints.clear();
    s.applyFavoriteSpaces ({ 1, 6, 99 });
    // Ids 1 and 6 are already marked and 99 matches no presentation, so the flags stay as they
    // were and nothing repaints.
    EXPECT_TRUE (s.repaints.empty()) << "an unknown id changes nothing";
    EXPECT_EQ (Probe::favoriteFlags (s), (std::vector<bool> { false, true, false, false, false, false, true }));

    // An empty list clears every mark.
    s.applyFavoriteSpaces ({});
    EXPECT_EQ (Probe::favoriteFlags (s), std::vector<bool> (7, false));
    EXPECT_EQ (favorite (1).getButtonText(), "FAVORITE OFF");
}

TEST_F (Favourites, PresentationsAreFoundByIdOrFallBackToTheFirst)
{
    auto& s = surface();
    s.setInstalledSpaces ({ pack (9, "NINE") });

    // Pack 9 sits at index 6, and built-in ids map to their own index. Id 6 names no presentation,
    // so the result is -1.
    EXPECT_EQ (s.presentationIndexOf (9), 6);
    EXPECT_EQ (s.presentationIndexOf (4), 4);
    EXPECT_EQ (s.presentationIndexOf (6), -1);
    EXPECT_EQ (s.presentationFor (9).shortTitle, "NINE");
    // An unknown id falls back to the first presentation, CATHEDRAL.
    EXPECT_EQ (s.presentationFor (-4).shortTitle, "CATHEDRAL");
}
