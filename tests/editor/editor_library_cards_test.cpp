// The editor's library cards with a real processor and real installed packs, the content service's
// state coming from snapshots the test sets: favourite stars on every kind of card, a download's
// progress steps against the cards and the user's clicks, an offline library, and pack pictures
// that changed after the catalog validated them.
#include "editor/FenzoLibraryPresentations.h"
#include "editor/PluginEditor.h"
#include "tests/editor/SurfaceTestSupport.h"
#include "tests/processor/InstalledPackHome.h"
#include "updates/MakerWebServerTesting.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rfenzo;
using namespace rfenzo::test;

namespace
{
using Phase = FenzoSpaceContentPhase;

// Sample rate and block size passed to prepareToPlay before each test waits for its installed
// catalog.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Repeats one character 64 times, the length of a hex SHA-256 digest, so each remote pack gets its
// own manifest digest from one letter: 'b' gives sixty-four b's.
const juce::String digestOf (char c)   { return juce::String::repeatedString (juce::String::charToString (c), 64); }

// Every installed fixture is the hall pack's spec with only its space id and artwork size changed,
// so packs differ by id while sharing the same validated content.
PackSpec packNamed (const juce::String& spaceId, int artworkPixels = 48)
{
    auto spec = hallPack();
    spec.spaceId = spaceId;
    spec.artworkPixels = artworkPixels;
    return spec;
}

// Builds a catalog entry with titles derived from the id: "remote.fresh" gets title "THE
// REMOTE.FRESH" and short title "FRESH", the text after the first dot, upper-cased.
FenzoRemoteSpacePack remoteCardPack (const juce::String& spaceId, std::uint32_t version, char digest)
{
    FenzoRemoteSpacePack p;
    p.spaceId = spaceId;
    p.packVersion = version;
    p.manifestSha256 = digestOf (digest);
    p.title = "THE " + spaceId.toUpperCase();
    p.shortTitle = spaceId.fromFirstOccurrenceOf (".", false, false).toUpperCase();
    return p;
}

/** The content service as the editor would hear it: answering, with a verified catalog of these packs. */
FenzoContentClientSnapshot serviceWith (std::vector<FenzoRemoteSpacePack> packs)
{
    // An answering, idle service whose catalog is present; the tests replace this status with
    // working() or other phases as needed.
    FenzoContentClientSnapshot client;
    client.available = true;
    client.status.phase = Phase::idle;
    client.status.message = "Library ready.";
    // Assigning an empty snapshot makes the optional catalog present, so serviceWith ({}) still
    // stands for a verified catalog with no packs rather than for none at all.
    client.catalog = FenzoRemoteCatalogSnapshot {};
    client.catalog->catalogVersion = 3;

    for (auto& p : packs)
        client.catalog->packs.add (p);

    return client;
}

/** The same service working on one of its packs. */
FenzoContentClientSnapshot working (FenzoContentClientSnapshot client, const FenzoRemoteSpacePack& pack,
                                    Phase phase, float progress, const juce::String& message)
{
    // Takes the snapshot by value and returns a copy whose status names the given pack by id,
    // version and manifest digest; the catalog is kept as it was.
    client.status.phase = phase;
    client.status.spaceId = pack.spaceId;
    client.status.packVersion = pack.packVersion;
    client.status.manifestSha256 = pack.manifestSha256;
    client.status.progress = progress;
    client.status.message = message;
    return client;
}

class EditorLibraryCardsTest : public ::testing::Test
{
protected:
    EditorLibraryCardsTest()
    {
        // Each test points the update web server at a loopback address; the destructor clears the
        // setting after the editor is gone.
        dvn::updates::test::setMakerWebServer ("127.0.0.1:9");
    }

    ~EditorLibraryCardsTest() override
    {
        // Menus a test left open are dismissed before their editor is destroyed, and pump lets
        // queued messages run before the server setting is cleared.
        juce::PopupMenu::dismissAllActiveMenus();
        editor.reset();
        pump (20);
        dvn::updates::test::setMakerWebServer ({});
    }

    /** Makes the processor (after any packs are installed) and waits for its catalog. */
    void startProcessor (int installedPacks)
    {
        // Replaces any earlier rig; packs must already be in the home so that the processor's scan
        // finds exactly installedPacks of them.
        rig = std::make_unique<ProcessorRig>();
        (*rig)->prepareToPlay (rate, blockSize);
        ASSERT_TRUE (waitForInstalledSpaces (*rig, installedPacks));
    }

    /** Opens the editor on the processor, its library fed by `client`. */
    RFenzoAudioProcessorEditor& openEditor()
    {
        // createEditor returns the base editor type, so the cast is needed to reach the snapshot
        // source and the poll.
        editor.reset (dynamic_cast<RFenzoAudioProcessorEditor*> ((*rig)->createEditor()));
        // Each poll reads the fixture's client member through this lambda, so a test changes
        // client and then calls pollProcessorState to deliver it.
        editor->setContentSnapshotSource ([this] { return client; });
        // One poll at once, so the cards already reflect client when the editor is returned.
        editor->pollProcessorState();
        return *editor;
    }

    void showOnDesktop()
    {
        pointer = putOnDesktop (*editor);
    }

    ui::FenzoUiPrototype& surface()   { return editor->getSurface(); }

    const ui::FenzoSpacePresentation& presentation (size_t index)
    {
        return Probe::presentations (surface())[index];
    }

    /** The position of the first card whose presentation satisfies the test, or -1. */
    int cardWhere (const std::function<bool (const ui::FenzoSpacePresentation&)>& test)
    {
        const auto& list = Probe::presentations (surface());

        for (size_t i = 0; i < list.size(); ++i)
            if (test (list[i]))
                return (int) i;

        return -1;
    }

    int cardOf (const juce::String& spaceId)
    {
        return cardWhere ([&spaceId] (const auto& p) { return p.spaceId == spaceId; });
    }

    // Declared first, the home is built before the rig scans it and destroyed after the rig and
    // editor are gone.
    ScopedHome home;
    std::unique_ptr<ProcessorRig> rig;
    FenzoContentClientSnapshot client;
    std::unique_ptr<RFenzoAudioProcessorEditor> editor;
    std::unique_ptr<DesktopPointer> pointer;
};
} // namespace

//==============================================================================
TEST_F (EditorLibraryCardsTest, OnlyPlayableCardsCarryAStarAndNoClickMarksAnotherSpace)
{
    // A state saved where "fixture.gone" was installed and chosen, restored where it is not.
    juce::MemoryBlock savedWithGone;
    {
        // A separate home that lives only in this block: its pack, and the processor that selected
        // it, disappear before the test's own home is filled.
        ScopedHome elsewhere;
        elsewhere.install (packNamed ("fixture.gone"));
        ProcessorRig other;
        ASSERT_TRUE (waitForInstalledSpaces (other, 1));
        // Id 6 is the first installed pack here, as the cases below also assume; the saved state
        // therefore names fixture.gone as the chosen space.
        other->selectSpaceFromUi (6);
        other->getStateInformation (savedWithGone);
    }

    // The test's home holds only fixture.hall, so restoring the state that chose fixture.gone
    // leaves a missing saved space.
    home.install (packNamed ("fixture.hall"));
    startProcessor (1);
    (*rig)->setStateInformation (savedWithGone.getData(), (int) savedWithGone.getSize());
    ASSERT_TRUE ((*rig)->getMissingInstalledSpaceInfo().has_value());

    // Same id as the installed hall but version 2, so the catalog offers it as an update; the
    // other packs are not installed and stay downloadable.
    const auto update = remoteCardPack ("fixture.hall", 2, 'b');
    const auto fresh = remoteCardPack ("remote.fresh", 1, 'c');
    const auto busy = remoteCardPack ("remote.busy", 1, 'd');
    const auto broken = remoteCardPack ("remote.broken", 1, 'e');
    // Marked revoked, this pack is the source of the "not configured" card.
    auto withdrawn = remoteCardPack ("remote.withdrawn", 1, 'f');
    withdrawn.revoked = true;

    // Available but failed with no catalog: the service state that yields the status card titled
    // DOWNLOADS UNAVAILABLE.
    FenzoContentClientSnapshot offline;
    offline.available = true;
    offline.status.phase = Phase::failed;
    offline.status.message = "Catalog refresh failed; no verified catalog is available yet.";

    const auto catalog = serviceWith ({ update, fresh, busy, broken, withdrawn });
    // Returns a predicate that captures the id by value, so it stays valid after the table is
    // built.
    const auto isSpace = [] (const juce::String& id) { return [id] (const ui::FenzoSpacePresentation& p) { return p.spaceId == id; }; };

    // Each row gives the service state to apply, the predicate that finds the card, the view it
    // appears in, and whether its star should be visible and work.
    const struct
    {
        const char* kind;
        FenzoContentClientSnapshot service;
        std::function<bool (const ui::FenzoSpacePresentation&)> card;
        bool inDownloadsView;
        bool playable;
    } cases[] = {
        { "built-in space",      catalog, [] (const auto& p) { return p.id == 3; },   false, true },
        { "installed pack",      catalog, [] (const auto& p) { return p.id == 6; },   false, true },
        { "missing saved space", catalog, [] (const auto& p) { return p.missingSavedSpace; }, false, false },
        { "update available",    catalog, [] (const auto& p) { return p.spaceId == "fixture.hall" && p.packVersion == 2; }, true, false },
        { "available",           catalog, isSpace ("remote.fresh"), true, false },
        { "downloading",         working (catalog, busy, Phase::downloading, 0.3f, "Downloading."), isSpace ("remote.busy"), true, false },
        { "needs attention",     working (catalog, broken, Phase::failed, 0.0f, "The download was interrupted."), isSpace ("remote.broken"), true, false },
        { "not configured",      catalog, isSpace ("remote.withdrawn"), true, false },
        { "library status",      offline, [] (const auto& p) { return p.title == "DOWNLOADS UNAVAILABLE"; }, true, false },
    };

    client = catalog;
    openEditor();
    showOnDesktop();
    // Expected favourites accumulate over the rows: after the built-in row it is {3}, after the
    // installed row {3, 6}, and no later row may add to it.
    std::vector<FenzoPluginSpace> favourites;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        // The snapshot and the view are applied before the card is looked up, since both decide
        // which cards exist and in what order.
        client = c.service;
        editor->pollProcessorState();
        surface().setDownloadsOnly (c.inDownloadsView);

        const auto index = cardWhere (c.card);
        ASSERT_GE (index, 0);
        auto& card = Probe::card (surface(), (size_t) index);
        auto& star = Probe::favoriteButton (surface(), (size_t) index);
        ASSERT_TRUE (card.isVisible());
        EXPECT_EQ (star.isVisible(), c.playable);

        // A click where a star sits at the card's top-right corner.
        const auto corner = juce::Point<int> (card.getWidth() - star.getWidth() / 2 - juce::roundToInt (5 * surface().uiScale()),
                                              star.getHeight() / 2 + juce::roundToInt (4 * surface().uiScale()));
        // With a 200-pixel card, a 20-by-20 star and scale 1 the point is (185, 14). The empty
        // callback means nothing happens between press and release; any menu the click opened is
        // dismissed before continuing.
        pointer->clickAround (card, {}, corner);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitForMenuToClose());

        if (c.playable)
            favourites.push_back (presentation ((size_t) index).id);
        else
            star.triggerClick();   // the hidden button's own click, as an accessibility client could make it

        // Lets the click reach the processor, then polls so its favourites are read back before
        // comparing.
        pump (60);
        editor->pollProcessorState();
        // Rows with a hidden star also got a direct triggerClick, so an unchanged list shows
        // neither the click nor the hidden button marked anything.
        EXPECT_EQ ((*rig)->getFavoriteSpaces(), favourites);
        EXPECT_FALSE (Probe::favoriteFlags (surface())[0]) << "the cathedral is never marked by another card";
    }
}

TEST_F (EditorLibraryCardsTest, ADownloadsProgressDecodesNothingAndKeepsTheCards)
{
    // Five installed packs give five pictures to decode when the editor opens.
    for (auto* id : { "fixture.a", "fixture.b", "fixture.c", "fixture.d", "fixture.e" })
        home.install (packNamed (id));

    startProcessor (5);
    const auto coming = remoteCardPack ("remote.coming", 1, 'c');
    client = working (serviceWith ({ coming }), coming, Phase::downloading, 0.0f, "Downloading.");
    openEditor();

    // One decode per installed pack; the remote pack being downloaded adds none.
    EXPECT_EQ (editor->getArtworkCache().getDecodeCount(), 5);

    // The five installed packs take card positions 6 to 10, after the built-in cards.
    for (size_t i = 6; i < 11; ++i)
        EXPECT_TRUE (presentation (i).artwork.isValid()) << i;

    const auto comingCard = (size_t) cardOf ("remote.coming");
    // Card component addresses are kept so identity, not just content, can be checked after the
    // progress steps.
    std::vector<const juce::Component*> before;

    for (size_t i = 0; i < Probe::cardCount (surface()); ++i)
        before.push_back (&Probe::card (surface(), i));

    // Forty polls in which only the progress changes: step 40 sets 40 × 0.001 = 0.04.
    for (int step = 1; step <= 40; ++step)
    {
        client.status.progress = (float) step * 0.001f;
        editor->pollProcessorState();
    }

    // The card follows the last step, 0.04, without any rebuild in between.
    EXPECT_FLOAT_EQ (presentation (comingCard).downloadProgress, 0.04f);
    EXPECT_EQ (editor->getArtworkCache().getDecodeCount(), 5) << "progress steps decode no picture again";

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (&Probe::card (surface(), i), before[i]) << "card " << i << " is the same component";

    // A pack joining the catalog changes the set of cards: they are rebuilt, the pictures kept.
    client.catalog->packs.add (remoteCardPack ("remote.later", 1, 'd'));
    // A new pack changes the set of cards, so this poll rebuilds them; the count grows by one and
    // the cache still holds five decodes.
    editor->pollProcessorState();
    EXPECT_EQ (Probe::cardCount (surface()), before.size() + 1);
    EXPECT_EQ (editor->getArtworkCache().getDecodeCount(), 5);
}

TEST_F (EditorLibraryCardsTest, APressAndReleaseAcrossAProgressStepAlwaysActs)
{
    home.install (packNamed ("fixture.hall"));
    startProcessor (1);
    const auto coming = remoteCardPack ("remote.coming", 1, 'c');
    const auto other = remoteCardPack ("remote.other", 1, 'd');
    client = working (serviceWith ({ coming, other }), coming, Phase::downloading, 0.5f, "Downloading.");
    openEditor();
    showOnDesktop();

    auto progress = 0.5f;
    // clickAround calls this between press and release, so each click straddles a poll in which
    // progress rises by 0.001, from 0.5 to 0.501 on the first click.
    const auto step = [&] { client.status.progress = (progress += 0.001f); editor->pollProcessorState(); };

    // Position 2 is a built-in card, selected as space 2 despite the update landing mid-click.
    pointer->clickAround (Probe::card (surface(), 2), step);
    EXPECT_EQ ((*rig)->getSelectedSpace(), 2) << "a card";

    // The star at position 6 belongs to the installed hall pack, whose id 6 becomes the only
    // favourite.
    pointer->clickAround (Probe::favoriteButton (surface(), 6), step);
    EXPECT_EQ ((*rig)->getFavoriteSpaces(), std::vector<FenzoPluginSpace> { 6 }) << "a star";

    pointer->clickAround (Probe::button (surface(), "DOWNLOADS"), step);
    ASSERT_TRUE (Probe::downloadsOnly (surface())) << "a button";

    // A downloadable card's click opens a preview request for that pack instead of selecting a
    // space.
    const auto otherCard = (size_t) cardOf ("remote.other");
    pointer->clickAround (Probe::card (surface(), otherCard), step);
    ASSERT_TRUE (Probe::previewRequest (surface()).has_value()) << "a downloadable card";
    EXPECT_EQ (Probe::previewRequest (surface())->spaceId, "remote.other");
}

TEST_F (EditorLibraryCardsTest, DuringACatalogRefreshEveryDownloadIsOfferedUntilOneIsKeptBehindIt)
{
    startProcessor (0);
    const auto fresh = remoteCardPack ("remote.fresh", 1, 'c');
    const auto other = remoteCardPack ("remote.other", 1, 'd');
    // Phase downloading with the refresh message but no pack named in the status: nothing is kept
    // yet, so every download is still offered.
    auto refreshing = serviceWith ({ fresh, other });
    refreshing.status.phase = Phase::downloading;
    refreshing.status.message = "Refreshing Space catalog.";
    // The menu a downloadable card offers while nothing is queued.
    const juce::StringArray downloadItems { "Download", "Download & Load" };

    // The service keeps a download sent during its refresh and names it in the refresh's status;
    // the card's button and menu say so, and every other card waits for it, saying why.
    const struct
    {
        const char* when;
        FenzoContentClientSnapshot service;
        const char* freshButton;
        bool freshOffered;
        juce::StringArray freshItems;
        bool otherOffered;
        juce::String otherLine;
    } cases[] = {
        { "the refresh alone", refreshing, "Download", true, downloadItems, true, {} },
        { "a download kept behind it", working (refreshing, fresh, Phase::downloading, 0.0f, "Refreshing Space catalog."),
          "Downloading...", false, { "Cancel download" }, false, ui::anotherDownloadBeforeThisMessage },
    };

    // The refresh snapshot is in place before opening, and the downloads view is turned on once
    // for both rows.
    client = refreshing;
    openEditor();
    showOnDesktop();
    surface().setDownloadsOnly (true);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.when);
        client = c.service;
        editor->pollProcessorState();
        const auto freshCard = cardOf ("remote.fresh"), otherCard = cardOf ("remote.other");
        ASSERT_GE (freshCard, 0);
        ASSERT_GE (otherCard, 0);

        // Finds the visible button with this text on the card; its enabled state says whether the
        // action is offered.
        auto* button = visibleButtonReading (Probe::card (surface(), (size_t) freshCard), c.freshButton);
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->isEnabled(), c.freshOffered);
        // Opens the card's action menu so its pressable items can be compared with the row's
        // expectation.
        surface().showLibraryActions (freshCard);
        ASSERT_NE (openMenuWindow(), nullptr);
        EXPECT_EQ (pressableTitles(), c.freshItems);
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitForMenuToClose());

        auto* otherButton = visibleButtonReading (Probe::card (surface(), (size_t) otherCard), "Download");
        ASSERT_NE (otherButton, nullptr);
        EXPECT_EQ (otherButton->isEnabled(), c.otherOffered);
        EXPECT_EQ (presentation ((size_t) otherCard).statusDetail, c.otherLine);
        surface().showLibraryActions (otherCard);
        ASSERT_NE (openMenuWindow(), nullptr);
        // A card that waits behind the kept download offers an empty menu.
        EXPECT_EQ (pressableTitles(), c.otherOffered ? downloadItems : juce::StringArray());
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitForMenuToClose());
    }
}

TEST_F (EditorLibraryCardsTest, OfflineTheDownloadsViewShowsTheReasonAndItsRetry)
{
    startProcessor (0);

    // Exactly what the service sends on a first run without network: "packs" is there, empty.
    FenzoSpaceContentStatus failed;
    failed.phase = Phase::failed;
    failed.message = "Catalog refresh failed; no verified catalog is available yet.";
    // Builds the service's wire message with no catalog and parses it back into client, so the
    // editor receives what the service itself would send.
    ASSERT_TRUE (parseFenzoContentSnapshotMessage (makeFenzoContentSnapshotMessage (failed, std::nullopt, "t"), client, "t"));

    openEditor();
    showOnDesktop();
    surface().setDownloadsOnly (true);

    // The status card is found by its title, since it belongs to no space.
    const auto index = cardWhere ([] (const auto& p) { return p.title == "DOWNLOADS UNAVAILABLE"; });
    ASSERT_GE (index, 0);
    EXPECT_TRUE (Probe::card (surface(), (size_t) index).isVisible());
    EXPECT_EQ (presentation ((size_t) index).statusDetail, failed.message);
    // The status card fills the view, so neither the empty-list label nor the filter button
    // appears.
    EXPECT_FALSE (Probe::emptyLabel (surface()).isVisible());
    EXPECT_FALSE (Probe::button (surface(), "CLEAR FILTERS").isVisible());

    // The Retry is found as a person finds it: a button showing "Retry" that the pointer reaches
    // at its centre, on screen, inside the card. Its click goes through the window as a pointer's.
    auto& card = Probe::card (surface(), (size_t) index);
    auto* retry = visibleButtonReading (card, "Retry");
    ASSERT_NE (retry, nullptr) << "the status card shows a Retry a person can see and click";
    EXPECT_TRUE (retry->isEnabled());
    EXPECT_EQ (presentation ((size_t) index).descriptors, failed.message) << "the card's own line says why";
    EXPECT_TRUE (retry->getTooltip().startsWith (failed.message));

    // Here no content service program runs: the Retry is refused at once, and the card says the
    // library is still unavailable, since when, and offers the Retry again.
    const auto before = juce::Time::getCurrentTime();
    // Captured before the click so that the minute check below also passes if a minute boundary
    // falls during it.
    pointer->click (*retry);
    const auto line = presentation ((size_t) index).descriptors;
    EXPECT_TRUE (line.startsWith ("Still unavailable at ")) << line;
    // Either minute is accepted, the one before the click or the current one.
    EXPECT_TRUE (line.contains (before.formatted ("%H:%M")) || line.contains (juce::Time::getCurrentTime().formatted ("%H:%M"))) << line;
    EXPECT_TRUE (line.endsWith (failed.message));
    EXPECT_NE (visibleButtonReading (card, "Retry"), nullptr) << "and its Retry again";
    EXPECT_TRUE (Probe::card (surface(), (size_t) index).getTooltip().contains ("Last attempt at "));

    // With a verified catalog whose packs are all installed nothing is hidden: no filter to clear.
    client = serviceWith ({});
    // A verified catalog with no packs: the empty label shows, but nothing is filtered, so there
    // is nothing to clear.
    editor->pollProcessorState();
    EXPECT_TRUE (Probe::emptyLabel (surface()).isVisible());
    EXPECT_EQ (Probe::emptyLabel (surface()).getText(), "NO SPACES TO DOWNLOAD");
    EXPECT_FALSE (Probe::button (surface(), "CLEAR FILTERS").isVisible());

    // A pack that the search hides: now clearing helps.
    client = serviceWith ({ remoteCardPack ("remote.fresh", 1, 'c') });
    // A pack the search text hides turns the empty label into a hint and shows the clear button.
    editor->pollProcessorState();
    // The change notification makes the search filter apply; pump lets it run.
    Probe::searchEditor (surface()).setText ("nothing like it", true);
    pump (20);
    EXPECT_EQ (Probe::emptyLabel (surface()).getText(), "NO SPACES MATCH\nCLEAR SEARCH OR FILTERS");
    EXPECT_TRUE (Probe::button (surface(), "CLEAR FILTERS").isVisible());
}

TEST_F (EditorLibraryCardsTest, APictureChangedAfterTheScanLeavesThePlaceholderAndNothingBlocks)
{
    home.install (packNamed ("fixture.a"));
    home.install (packNamed ("fixture.b"));
    startProcessor (2);

    const auto snapshot = (*rig)->getInstalledSpaceCatalogSnapshot();
    // The first scanned pack's picture; a valid copy is kept elsewhere to serve as the symbolic
    // link's target.
    const auto picture = snapshot->manifests[0].installedDirectory.getChildFile ("artwork.png");
    const juce::TemporaryFile copy (".png");
    const auto elsewhere = copy.getFile();
    ASSERT_TRUE (picture.copyFileTo (elsewhere));

    // Each case first deletes whatever the previous case left at the picture's path, then puts a
    // different kind of file there after the catalog validated the original.
    const struct { const char* name; std::function<bool()> swap; } cases[] = {
        { "FIFO",          [&] { return picture.deleteFile() && ::mkfifo (picture.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "symbolic link", [&] { return picture.deleteFile() && ::symlink (elsewhere.getFullPathName().toRawUTF8(),
                                                                            picture.getFullPathName().toRawUTF8()) == 0; } },
        { "oversized",     [&] { return picture.deleteFile() && picture.create()
                                        && ::truncate (picture.getFullPathName().toRawUTF8(), FenzoSpacePackLimits().maxArtworkBytes + 1) == 0; } },
        { "other bytes",   [&] { return picture.deleteFile() && picture.replaceWithText ("not the validated picture"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The swap must succeed, or the case tests nothing.
        ASSERT_TRUE (c.swap());

        // Opening the editor reads every picture on the message thread. A read that waited on the
        // FIFO would wait forever: after a generous deadline a writer comes, and the test fails.
        std::atomic<bool> opened { false }, rescued { false };
        // Polls every 10 ms for about hangLimitMilliseconds. If opening has not finished, opening
        // and closing the write end lets a read blocked on the FIFO continue, so the test fails
        // instead of hanging.
        std::thread watchdog ([&]
        {
            for (int i = 0; i < hangLimitMilliseconds / 10 && ! opened.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            if (! opened.load())
            {
                rescued = true;
                ::close (::open (picture.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK));
            }
        });

        // Each case opens a new editor, so every picture is read again.
        auto& e = openEditor();
        opened = true;
        // Joined before the checks, so rescued is final when it is read.
        watchdog.join();
        EXPECT_FALSE (rescued.load()) << "opening the editor waited on the changed file";

        EXPECT_FALSE (presentation (6).artwork.isValid()) << "the changed pack shows its placeholder";
        EXPECT_TRUE (presentation (7).artwork.isValid()) << "the other pack keeps its picture";
        // Two decodes for two installed packs on this editor's own cache, counted whether the
        // picture was accepted or not.
        EXPECT_EQ (e.getArtworkCache().getDecodeCount(), 2);
        // Drops this editor before the next case swaps the file and opens another.
        editor.reset();
    }
}
