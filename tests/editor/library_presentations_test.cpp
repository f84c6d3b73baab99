// The editor's library cards from the three sources the processor provides: the installed catalog,
// the missing saved space and the content client's snapshot.
#include "editor/FenzoLibraryPresentations.h"
#include "editor/FenzoUiPrototype.h"

#include <gtest/gtest.h>

using namespace rfenzo;
using namespace rfenzo::ui;

namespace
{
using Phase = FenzoSpaceContentPhase;
using Status = FenzoLibraryStatus;

// Each string is sixty-four characters, the length of a hex SHA-256 digest. Having two lets a case
// change only the digest and see whether a card still counts as the same pack.
const juce::String digestA = juce::String::repeatedString ("a", 64);
const juce::String digestB = juce::String::repeatedString ("b", 64);

// Installed cards are checked against these fields: the descriptors joined as "STONE / WIDE", the
// character as its first entry "DARK". The card's id, description and accent are not set here, so
// the builder supplies them.
FenzoSpacePackManifest installedPack (const juce::String& spaceId, std::uint32_t version, const juce::String& digest)
{
    FenzoSpacePackManifest m;
    m.spaceId = spaceId;
    m.packVersion = version;
    m.manifestSha256 = digest;
    m.title = "THE " + spaceId.toUpperCase();
    m.shortTitle = spaceId.toUpperCase();
    m.descriptors = juce::StringArray { "STONE", "WIDE" };
    m.character = juce::StringArray { "DARK", "SLOW" };
    m.topologyLabel = "TRUE STEREO";
    m.timeMetricLabel = "TAIL";
    return m;
}

// A catalog entry with identity, titles and descriptors only. Its id, version and digest are what
// the tests vary to make it match or miss an installed pack, a status or a preview.
FenzoRemoteSpacePack remotePack (const juce::String& spaceId, std::uint32_t version, const juce::String& digest)
{
    FenzoRemoteSpacePack p;
    p.spaceId = spaceId;
    p.packVersion = version;
    p.manifestSha256 = digest;
    p.title = "REMOTE " + spaceId;
    p.shortTitle = spaceId;
    p.descriptors = juce::StringArray { "A", "B" };
    return p;
}

// An answering, idle service whose catalog is engaged even when the list is empty. An unset
// catalog means no catalog yet, which the builder answers with a status card instead.
FenzoContentClientSnapshot serviceWithCatalog (std::vector<FenzoRemoteSpacePack> packs)
{
    FenzoContentClientSnapshot client;
    client.available = true;
    client.status.phase = Phase::idle;
    client.status.message = "Library ready.";
    client.catalog = FenzoRemoteCatalogSnapshot {};

    for (auto& p : packs)
        client.catalog->packs.add (p);

    return client;
}

// The builder takes a callable that returns the previews by reference, so the empty list is a
// function-local static that outlives every call.
const std::vector<DownloadPreview>& noPreviews()
{
    static const std::vector<DownloadPreview> none;
    return none;
}

// Puts the arguments in the builder's order (installed, missing, client, previews); most tests
// have no missing saved space.
LibraryPresentations build (const FenzoInstalledSpaceCatalogSnapshot& installed, const FenzoContentClientSnapshot& client,
                            const std::optional<MissingSavedSpace>& missing = std::nullopt)
{
    return buildLibraryPresentations (installed, missing, client, noPreviews);
}
} // namespace

//==============================================================================
TEST (LibraryPresentations, AnInstalledVersionTwoMeetsACatalogOfferingThreeTwoOrOne)
{
    FenzoInstalledSpaceCatalogSnapshot installed;
    installed.manifests.push_back (installedPack ("synthetic.cedar-room", 2, digestA));

    // Each case offers one entry for the installed space at version 2 with digestA. Version 3 is
    // newer, so it is an update. Version 2 with digestA is the installed pack itself and gets no
    // card. Version 2 with digestB, or version 1, is another pack, offered only as a download.
    const struct { std::uint32_t offered; juce::String digest; std::optional<Status> remote; } cases[] = {
        { 3, digestB, Status::updateAvailable },
        { 2, digestA, std::nullopt },                   // exactly the installed pack: no remote card
        { 2, digestB, Status::availableToDownload },    // same version, another digest
        { 1, digestB, Status::availableToDownload },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("offered version " + std::to_string (c.offered));
        const auto built = build (installed, serviceWithCatalog ({ remotePack ("synthetic.cedar-room", c.offered, c.digest) }));

        // The installed card comes first in every case, and the remote card, when there is one,
        // follows it.
        ASSERT_EQ (built.cards.size(), c.remote.has_value() ? 2u : 1u);
        const auto& card = built.cards[0];
        // The installed card keeps id 6 in every case, and the remote card takes 7 whatever its
        // version or digest.
        EXPECT_EQ (card.id, 6);
        EXPECT_EQ (card.libraryStatus, Status::installed);
        EXPECT_TRUE (card.selectable);
        EXPECT_EQ (card.descriptors, "STONE / WIDE");
        EXPECT_EQ (card.character, "DARK");
        EXPECT_EQ (card.responseLabel, "TRUE STEREO");
        EXPECT_EQ (card.description, "A warm, intimate wooden room.");
        EXPECT_EQ (card.accent.getARGB(), 0xffc4a15fu);

        if (c.remote.has_value())
        {
            const auto& remote = built.cards[1];
            EXPECT_EQ (remote.id, 7);
            EXPECT_EQ (remote.libraryStatus, *c.remote);
            EXPECT_FALSE (remote.selectable);
            EXPECT_EQ (remote.packVersion, c.offered);
            EXPECT_EQ (remote.decayLabel, "TAIL");
            EXPECT_TRUE (remote.actionEnabled);
        }
    }
}

TEST (LibraryPresentations, WithoutAServiceEveryRemoteCardSaysDownloadsAreNotConfigured)
{
    FenzoInstalledSpaceCatalogSnapshot installed;
    auto ended = serviceWithCatalog ({ remotePack ("pack.one", 1, digestA), remotePack ("pack.two", 4, digestB) });
    // Pack two is revoked, yet with the service ended its card reads notConfigured like the other
    // one: the ended service outranks per-pack reasons.
    ended.catalog->packs.getReference (1).revoked = true;

    // The client keeps its last catalog once the service has ended.
    ended.available = false;
    ended.status.phase = Phase::unavailable;
    ended.status.message = "Library downloads are not configured.";

    const auto built = build (installed, ended);
    ASSERT_EQ (built.cards.size(), 2u);

    for (const auto& card : built.cards)
    {
        EXPECT_EQ (card.libraryStatus, Status::notConfigured);
        EXPECT_EQ (card.statusDetail, "Library downloads are not configured.");
    }

    // While the service answers, a revoked or too new pack says why it cannot be downloaded.
    ended.available = true;
    // Now pack one needs a newer plug-in too, so each card gives its own reason, in catalog order.
    ended.catalog->packs.getReference (0).requiresNewerPlugin = true;
    const auto answered = build (installed, ended);
    EXPECT_EQ (answered.cards[0].statusDetail, "Requires a newer R-Fenzo version.");
    EXPECT_EQ (answered.cards[1].statusDetail, "This version is no longer available.");
}

TEST (LibraryPresentations, BeforeTheFirstSnapshotAStatusCardStandsForTheLibrary)
{
    FenzoInstalledSpaceCatalogSnapshot installed;
    installed.manifests.push_back (installedPack ("pack.one", 1, digestA));

    // A default snapshot, not available and with no catalog, as before the client reports
    // anything.
    FenzoContentClientSnapshot noneYet;
    noneYet.status.phase = Phase::unavailable;
    noneYet.status.message = "Library downloads are not configured.";

    const auto built = build (installed, noneYet);
    ASSERT_EQ (built.cards.size(), 2u);
    // The status card follows the installed card and takes id 7, the same id the first remote card
    // took above.
    const auto& card = built.cards[1];
    EXPECT_EQ (card.id, 7);
    EXPECT_EQ (card.title, "DOWNLOADS UNAVAILABLE");
    EXPECT_EQ (card.libraryStatus, Status::needsAttention);
    EXPECT_EQ (card.statusDetail, "Library downloads are not configured.");
    EXPECT_TRUE (card.spaceId.isEmpty()) << "its Retry refreshes the library";
    EXPECT_TRUE (card.actionEnabled);

    // An answering service without a catalog yet (refresh running) shows no status card.
    FenzoContentClientSnapshot refreshing;
    // Available, running and without a catalog: no status card appears while the refresh runs, so
    // only the installed card is left.
    refreshing.available = true;
    refreshing.status.phase = Phase::downloading;
    EXPECT_EQ (build (installed, refreshing).cards.size(), 1u);
}

TEST (LibraryPresentations, TheStatusCardSaysWhyThenThatItRetriesThenThatItIsStillSo)
{
    FenzoContentClientSnapshot offline;
    offline.available = true;
    offline.status.phase = Phase::failed;
    offline.status.message = "Catalog refresh failed; no verified catalog is available yet.";
    // Only the hours and minutes of this attempt reach the card's line, while the tooltip detail
    // gets the seconds as well.
    const juce::Time attempt (2026, 11, 15, 14, 7, 32);

    // The service may still be refreshing, or may have failed again before the editor looked.
    auto refreshing = offline;
    // The same failure with a running phase and the refresh's own message.
    refreshing.status.phase = Phase::downloading;
    refreshing.status.message = "Refreshing Space catalog.";

    // busy follows the retry state's first field in every case, and enabled is its opposite. In
    // "retrying, missed" the service has already failed again, but the card stays busy on the old
    // line; the "Still unavailable at 14:07." prefix comes only once the retry state stops.
    const struct
    {
        const char* state;
        FenzoContentClientSnapshot service;
        LibraryRetryState retry;
        const char* line;
        bool busy, enabled;
    } cases[] = {
        { "first failure",    offline,    {},               "Catalog refresh failed; no verified catalog is available yet.", false, true },
        { "retrying",         refreshing, { true, attempt }, "Refreshing Space catalog.", true, false },
        { "retrying, missed", offline,    { true, attempt }, "Catalog refresh failed; no verified catalog is available yet.", true, false },
        { "failed again",     offline,    { false, attempt },
          "Still unavailable at 14:07. Catalog refresh failed; no verified catalog is available yet.", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        // With no installed or missing space, the status card is the only card; the fifth argument
        // is left empty.
        const auto built = buildLibraryPresentations ({}, std::nullopt, c.service, noPreviews, {}, c.retry);
        ASSERT_EQ (built.cards.size(), 1u) << "a running Retry keeps its card";
        const auto& card = built.cards[0];
        EXPECT_TRUE (FenzoUiPrototype::isLibraryStatusCard (card));
        EXPECT_EQ (card.descriptors, c.line);
        EXPECT_EQ (card.actionBusy, c.busy);
        EXPECT_EQ (card.actionEnabled, c.enabled);
        EXPECT_TRUE (card.statusDetail.startsWith (c.service.status.message)) << "the tooltip has the whole sentence";
        EXPECT_EQ (card.statusDetail.contains ("Last attempt at 14:07:32."), c.retry.lastAttempt.has_value());
    }
}

TEST (LibraryPresentations, AFailedDownloadMarksOnlyItsOwnCard)
{
    FenzoInstalledSpaceCatalogSnapshot installed;
    auto client = serviceWithCatalog ({ remotePack ("pack.one", 1, digestA), remotePack ("pack.two", 1, digestB) });
    // The status names pack.two by id, version and digest, so only the second card takes the
    // failure; the first keeps its download offer with no detail.
    client.status.phase = Phase::failed;
    client.status.spaceId = "pack.two";
    client.status.packVersion = 1;
    client.status.manifestSha256 = digestB;
    // Progress 0.4 is left from the interrupted download and is shown once the phase turns to
    // verifying.
    client.status.progress = 0.4f;
    client.status.message = "The download was interrupted.";

    const auto failed = build (installed, client);
    ASSERT_EQ (failed.cards.size(), 2u);
    EXPECT_EQ (failed.cards[0].libraryStatus, Status::availableToDownload);
    EXPECT_TRUE (failed.cards[0].statusDetail.isEmpty());
    EXPECT_EQ (failed.cards[1].libraryStatus, Status::needsAttention);
    EXPECT_EQ (failed.cards[1].statusDetail, "The download was interrupted.");

    // While it runs, the same card downloads with the service's progress and every action waits.
    client.status.phase = Phase::verifying;
    const auto running = build (installed, client);
    EXPECT_EQ (running.cards[1].libraryStatus, Status::downloading);
    EXPECT_FLOAT_EQ (running.cards[1].downloadProgress, 0.4f);
    EXPECT_FALSE (running.cards[0].actionEnabled);
    EXPECT_EQ (running.cards[0].statusDetail, juce::String (anotherDownloadBeforeThisMessage))
        << "a waiting card says why: the service would refuse its download without a word";
    // The named card keeps the service's last message as its detail while it runs.
    EXPECT_EQ (running.cards[1].statusDetail, "The download was interrupted.");
}

TEST (LibraryPresentations, AMissingSavedSpaceGetsItsCardAfterTheInstalledOnes)
{
    FenzoInstalledSpaceCatalogSnapshot installed;
    installed.manifests.push_back (installedPack ("pack.one", 1, digestA));
    // Version 3 and digestB are the pack the saved state asked for; the card's size line reads
    // "PACK 3" from that version.
    const MissingSavedSpace missing { "pack.gone", "THE GONE", "GONE", "DARK / WIDE", 3, digestB };

    // The card appears whether the service answers or not; only its repair offer and its detail
    // change with availability.
    for (const auto available : { true, false })
    {
        auto client = serviceWithCatalog ({});
        client.available = available;
        const auto built = build (installed, client, missing);

        ASSERT_EQ (built.cards.size(), 2u);
        // Placed after the one installed card, the missing card gets id 7, and the result also
        // names that id in missingSpaceCard.
        ASSERT_EQ (built.missingSpaceCard, std::optional<FenzoSpaceId> (7));
        const auto& card = built.cards[1];
        EXPECT_TRUE (card.missingSavedSpace);
        EXPECT_FALSE (card.selectable);
        EXPECT_EQ (card.size, "PACK 3");
        EXPECT_EQ (card.libraryStatus, Status::unavailable);
        EXPECT_EQ (card.repairable, available);
        EXPECT_EQ (card.statusDetail, available ? "The saved version is not installed." : "Select an installed Space to continue.");
    }
}

TEST (LibraryPresentations, TheMissingSavedSpaceCardShowsItsRepairAndOffersNoSecondOneMeanwhile)
{
    const MissingSavedSpace missing { "pack.gone", "THE GONE", "GONE", "DARK / WIDE", 3, digestB };
    FenzoContentClientSnapshot client;
    client.available = true;
    // The status names pack.gone at version 3 with digestB, the same pack as the missing card, so
    // its phase and message belong to this card.
    client.status = { Phase::verifying, 0.0f, "Recovering cached Space catalog.", "pack.gone", 3, digestB, true, "repair-1", false };

    // Kept while the service recovers its catalog at start.
    const auto kept = build ({}, client, missing).cards.at (0);
    EXPECT_EQ (kept.statusDetail, "Recovering cached Space catalog.");
    EXPECT_FALSE (kept.actionEnabled) << "a second click would be refused without a word";
    EXPECT_EQ (kept.libraryStatus, Status::unavailable);

    // Answered by a recovery that failed: the card gives the recovery's cause and offers the repair
    // again; with no catalog, the library's status card beside it gives the same cause and its Retry.
    client.status.phase = Phase::failed;
    // The same pack is still named, now failed: the repair is offered again, and because the
    // client still has no catalog the status card appears second.
    client.status.message = "Cached catalog recovery could not acquire the writer lock; the Space Pack was not installed.";
    const auto ended = build ({}, client, missing);
    ASSERT_EQ (ended.cards.size(), 2u);
    const auto& failed = ended.cards[0];
    EXPECT_EQ (failed.statusDetail, client.status.message);
    EXPECT_TRUE (failed.actionEnabled);
    EXPECT_EQ (ended.cards[1].title, "DOWNLOADS UNAVAILABLE");
    EXPECT_EQ (ended.cards[1].statusDetail, client.status.message);
    EXPECT_TRUE (ended.cards[1].actionEnabled);

    // Only the digest changes, yet the status is no longer this card's, so its default detail
    // returns.
    client.status.manifestSha256 = digestA;
    EXPECT_EQ (build ({}, client, missing).cards.at (0).statusDetail, "The saved version is not installed.")
        << "another version's status is not this card's";

    // The service takes one pack at a time: while it keeps or runs another one's download, this
    // card's Repair waits and says why; the recovery or a refresh alone names no pack and keeps
    // it offered (a repair sent during recovery is kept).
    for (const auto phase : { Phase::verifying, Phase::downloading, Phase::installing })
    {
        SCOPED_TRACE ((int) phase);
        client.status.phase = phase;
        const auto waiting = build ({}, client, missing).cards.at (0);
        EXPECT_EQ (waiting.statusDetail, juce::String (anotherDownloadInProgressMessage));
        EXPECT_FALSE (waiting.actionEnabled);
    }

    // A status that names no pack, with version 0 and no digest, as the start-up recovery reports:
    // the repair stays offered with its default detail.
    client.status = { Phase::verifying, 0.0f, "Recovering cached Space catalog.", {}, 0, {}, true, {}, false };
    const auto recovering = build ({}, client, missing).cards.at (0);
    EXPECT_EQ (recovering.statusDetail, "The saved version is not installed.");
    EXPECT_TRUE (recovering.actionEnabled);
}

TEST (LibraryPresentations, ARefreshOrRecoveryNamingNoPackLeavesEveryPacksActionOffered)
{
    // The service keeps a download or repair sent meanwhile and runs it after them: a card that
    // offered nothing here would make the user wait without a reason shown.
    const MissingSavedSpace missing { "pack.gone", "THE GONE", "GONE", "DARK / WIDE", 3, digestB };
    // Two downloading messages and one verifying message, none naming a pack; in none of these
    // cases does the phase alone disable an action.
    const struct { Phase phase; const char* message; } cases[] = {
        { Phase::downloading, "Refreshing Space catalog." },
        { Phase::downloading, "Another R-Fenzo is updating the library; waiting for it to finish." },
        { Phase::verifying, "Recovering cached Space catalog." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        auto client = serviceWithCatalog ({ remotePack ("pack.one", 1, digestA) });
        client.status.phase = c.phase;
        client.status.message = c.message;
        const auto built = build ({}, client, missing);
        // With no installed spaces, the missing card comes first and the catalog's one pack
        // second.
        ASSERT_EQ (built.cards.size(), 2u);

        const auto& remote = built.cards[1];
        EXPECT_EQ (remote.libraryStatus, Status::availableToDownload);
        EXPECT_TRUE (remote.actionEnabled);
        EXPECT_EQ (remote.statusDetail, "");

        const auto& repair = built.cards[0];
        EXPECT_TRUE (repair.actionEnabled && repair.repairable);
        EXPECT_EQ (repair.statusDetail, "The saved version is not installed.");
    }
}

TEST (LibraryPresentations, ARemoteCardTakesThePreviewOfExactlyItsPackVersion)
{
    // The preview matches synthetic.snow-courtyard, version 2, digestA; of the three catalog
    // entries, only the first has all three.
    DownloadPreview preview;
    preview.spaceId = "synthetic.snow-courtyard";
    preview.packVersion = 2;
    preview.manifestSha256 = digestA;
    preview.form = "COURTYARD";
    preview.size = "LARGE";
    preview.character = juce::StringArray { "AIRY", "SOFT" };
    preview.acousticDescription = "Sparse.";
    preview.artworkDescription = "Snow.";
    preview.artwork = juce::Image (juce::Image::RGB, 4, 4, true);
    const std::vector<DownloadPreview> previews { preview };

    const auto built = buildLibraryPresentations (
        {}, std::nullopt,
        serviceWithCatalog ({ remotePack ("synthetic.snow-courtyard", 2, digestA), remotePack ("synthetic.snow-courtyard", 3, digestA),
                              remotePack ("synthetic.snow-courtyard", 2, digestB) }),
        [&previews]() -> const std::vector<DownloadPreview>& { return previews; });

    ASSERT_EQ (built.cards.size(), 3u);
    // The matched card takes its form, first character, full character list, description and
    // artwork from the preview.
    EXPECT_EQ (built.cards[0].form, "COURTYARD");
    EXPECT_EQ (built.cards[0].character, "AIRY");
    EXPECT_EQ (built.cards[0].characters.size(), 2);
    EXPECT_EQ (built.cards[0].description, "Sparse.");
    EXPECT_TRUE (built.cards[0].artwork.isValid());

    // Version 3 with the same digest, and version 2 with another digest, fall back to the generic
    // form, no artwork and the generic artwork text.
    for (size_t i : { 1u, 2u })
    {
        EXPECT_EQ (built.cards[i].form, "SPACE");
        EXPECT_FALSE (built.cards[i].artwork.isValid());
        EXPECT_EQ (built.cards[i].artworkDescription, "A downloadable space in the R-Fenzo Library.");
    }
}

TEST (LibraryPresentations, TheStatusKeyFollowsProgressInThousandthsAndTheCatalogsPacks)
{
    auto client = serviceWithCatalog ({ remotePack ("pack.one", 1, digestA) });
    const auto before = contentStatusKey (client);

    // 0.0004 is under a thousandth and leaves the key as it was, while 0.001 changes it.
    client.status.progress = 0.0004f;
    EXPECT_EQ (contentStatusKey (client), before) << "below a thousandth";
    client.status.progress = 0.001f;
    EXPECT_NE (contentStatusKey (client), before);

    // Progress goes back to 0 first, so the revoked flag is the only difference from the first
    // key.
    client.status.progress = 0.0f;
    client.catalog->packs.getReference (0).revoked = true;
    EXPECT_NE (contentStatusKey (client), before);
}
