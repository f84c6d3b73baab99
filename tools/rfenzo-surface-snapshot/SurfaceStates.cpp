/*
 * Puts a ui::FenzoUiPrototype into one of several named states so that renderSurface can capture
 * it as an image. applySurfaceState first lays down one baseline for every name: external control,
 * the download browser, the eight library cards and the playing state for space 0. The branch for
 * the name then adds to or replaces parts of that baseline, and "default" is the baseline alone.
 * The three offline states share one branch and the two repair states share showKeptRepair; both
 * build their cards through ui::buildLibraryPresentations from a client snapshot. Call
 * applySurfaceState before renderSurface.
 */
#include "tools/rfenzo-surface-snapshot/SurfaceStates.h"

#include "editor/FenzoLibraryPresentations.h"

namespace rfenzo::tools
{

namespace
{
    using ui::FenzoLibraryStatus;
    using ui::FenzoSpacePresentation;

    // A pack's own preview picture, drawn here: a dusk gradient with a few arches of light, tinted by the accent.
    juce::Image packPicture (juce::Colour accent, int variant)
    {
        // A 384×256 RGB image, cleared first, filled with a vertical gradient that runs from a
        // darker to a lighter form of the accent.
        juce::Image picture (juce::Image::RGB, 384, 256, true);
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient::vertical (accent.darker (0.6f), 0.0f, accent.brighter (0.3f), 256.0f));
        g.fillAll();

        g.setColour (juce::Colour (0xff1d1c1a).withAlpha (0.55f));
        // The 4 + variant arches are spread over 320 pixels from x = 30. Variant 0 gives a spacing
        // of 80 and arches at 30, 110, 190 and 270, the last ending at 318; variant 2 gives six
        // arches, 53.3 apart.
        for (int k = 0; k < 4 + variant; ++k)
        {
            const auto x = 30.0f + (float) k * 320.0f / (float) (4 + variant);
            juce::Path arch;
            arch.startNewSubPath (x, 240.0f);
            arch.lineTo (x, 120.0f);
            // Each arch is 48 wide, with sides rising from y 240 to y 120, joined by a curve whose
            // control point at y 60 puts the top at y 90.
            arch.quadraticTo (x + 24.0f, 60.0f, x + 48.0f, 120.0f);
            arch.lineTo (x + 48.0f, 240.0f);
            g.strokePath (arch, juce::PathStrokeType (5.0f));
        }

        return picture;
    }

    // Builds a captured hall card with fixed descriptors and form; callers change the fields that
    // differ after it returns.
    FenzoSpacePresentation pack (ui::FenzoSpaceId id, const juce::String& title, const juce::String& shortTitle,
                                 FenzoLibraryStatus status, juce::Colour accent, bool withPicture)
    {
        FenzoSpacePresentation p;
        p.id = id;
        p.title = title;
        p.shortTitle = shortTitle;
        p.descriptors = "WOOD / WARM / EVEN";
        p.form = "HALL";
        p.size = "HALL";
        p.character = "NATURAL";
        p.accent = accent;
        p.captured = true;
        p.libraryStatus = status;
        // Only installed packs can be selected.
        p.selectable = status == FenzoLibraryStatus::installed;
        // The space id is derived from the short title: "TIMBER HALL" becomes
        // "pack.timber-hall.v1".
        p.spaceId = "pack." + shortTitle.toLowerCase().replaceCharacter (' ', '-') + ".v1";
        p.packVersion = 2;
        // Sixty-four characters, the length of a SHA-256 hex digest.
        p.manifestSha256 = juce::String::repeatedString ("ab", 32);
        p.artworkDescription = "A pack picture.";

        // Only cards built with withPicture get artwork; the variant is id % 3, so ids 6, 7 and 9
        // give variants 0, 1 and 0.
        if (withPicture)
            p.artwork = packPicture (accent, id % 3);

        return p;
    }

    // One card in each library state, as the editor lists the content library.
    std::vector<FenzoSpacePresentation> libraryCards()
    {
        // Ids 6 to 13, one card for each of the eight statuses used; several cards also set the
        // one field their status displays, such as progress or detail text.
        std::vector<FenzoSpacePresentation> cards;
        cards.push_back (pack (6, "THE TIMBER HALL", "TIMBER HALL", FenzoLibraryStatus::installed, juce::Colour (0xffc9a46b), true));
        cards.push_back (pack (7, "THE GLASS ATRIUM", "GLASS ATRIUM", FenzoLibraryStatus::availableToDownload, juce::Colour (0xff8fb7c9), true));
        auto downloading = pack (8, "THE SALT CISTERN", "SALT CISTERN", FenzoLibraryStatus::downloading, juce::Colour (0xffa9c09a), false);
        downloading.downloadProgress = 0.4f;
        cards.push_back (downloading);
        cards.push_back (pack (9, "THE ORGAN LOFT", "ORGAN LOFT", FenzoLibraryStatus::updateAvailable, juce::Colour (0xffd0a268), true));
        auto unavailable = pack (10, "THE BOATHOUSE", "BOATHOUSE", FenzoLibraryStatus::unavailable, juce::Colour (0xffc28b7d), false);
        unavailable.repairable = true;
        cards.push_back (unavailable);
        auto notConfigured = pack (11, "THE MINE GALLERY", "MINE GALLERY", FenzoLibraryStatus::notConfigured, juce::Colour (0xff9bb6c4), false);
        notConfigured.statusDetail = "This pack needs a newer version of the plug-in.";
        cards.push_back (notConfigured);
        auto attention = pack (12, "THE WATER TOWER", "WATER TOWER", FenzoLibraryStatus::needsAttention, juce::Colour (0xffb8a4d6), false);
        attention.statusDetail = "The last download did not finish.";
        cards.push_back (attention);
        auto soon = pack (13, "MORE SPACES", "MORE SPACES", FenzoLibraryStatus::comingSoon, juce::Colour (0xff8a877f), false);
        // The coming-soon card names no real pack, so its id, version and manifest are cleared.
        soon.spaceId = {};
        soon.packVersion = 0;
        soon.manifestSha256 = {};
        cards.push_back (soon);
        return cards;
    }

    // What every poll sends while a space plays: levels, resolved values and the utility state.
    void applyPlayingState (ui::FenzoUiPrototype& surface, ui::FenzoSpaceId space)
    {
        surface.applyExternalSnapshot (space, space, space, 0.0f, false, false);
        surface.setOutputLevels (0.42f, 0.31f);
        surface.setExternalDisplayValues (1.0f, 18.0f, 3.4f, 0.6f, 0.85f, 80.0f, 12000.0f, true);
        surface.setCapturedResponseMode (false, true);
        surface.setDownloadRequired (false);
        surface.setIrDecayEnvelopeDisplay (false, 1.0f);
        surface.applyUtilityState (0, true, false, false);

        const float macros[] = { 0.5f, 0.15f, 0.62f, 0.6f, 0.5f, 0.2f, 0.75f, 0.35f, 0.1f, 0.9f };
        // One value per macro slider; dontSendNotification sets each value without notifying
        // slider listeners, and a null slider is skipped.
        for (int i = 0; i < ui::FenzoUiPrototype::numMacros; ++i)
            if (auto* slider = surface.getMacroSliderForIntegration (i))
                slider->setValue (macros[i], juce::dontSendNotification);
    }

    int indexOfId (const ui::FenzoUiPrototype& surface, ui::FenzoSpaceId id)
    {
        // previewDownloadSpace takes a presentation index rather than an id, so callers map ids to
        // indexes here.
        return surface.presentationIndexOf (id);
    }

    // A catalog entry at version 2, with a manifest string that differs from the one on the local
    // cards.
    FenzoRemoteSpacePack remotePack (const juce::String& spaceId, const juce::String& shortTitle)
    {
        FenzoRemoteSpacePack pack;
        pack.spaceId = spaceId;
        pack.packVersion = 2;
        pack.title = "THE " + shortTitle;
        pack.shortTitle = shortTitle;
        pack.descriptors = juce::StringArray { "GLASS", "BRIGHT", "OPEN" };
        pack.manifestSha256 = juce::String::repeatedString ("cd", 32);
        return pack;
    }

    // The missing saved space's Repair, kept by the service and named in its status, shown as the
    // editor builds the cards from that status.
    //   During the plug-in's automatic catalog refresh: the card shows the refresh as the first step
    //   of its repair, and every downloadable card waits behind it.
    //   Answered by a start-up recovery that failed: no catalog, so the card gives the recovery's
    //   cause with its Repair offered again, beside the library's status card with the same cause.
    void showKeptRepair (ui::FenzoUiPrototype& surface, FenzoSpaceContentPhase phase, const juce::String& message, bool withCatalog)
    {
        // The saved space is at version 3; the status below repeats its id, version and manifest
        // so that it refers to this same space.
        const ui::MissingSavedSpace missing { "pack.saved-vault.v1", "THE SAVED VAULT", "SAVED VAULT", "STONE / DARK / WIDE",
                                              3, juce::String::repeatedString ("ab", 32) };
        FenzoContentClientSnapshot client;
        client.available = true;
        client.status.phase = phase;
        client.status.message = message;
        client.status.spaceId = missing.spaceId;
        client.status.packVersion = missing.packVersion;
        client.status.manifestSha256 = missing.manifestSha256;
        client.status.requestId = juce::String::repeatedString ("0", 32);

        if (withCatalog)
        {
            // The catalog is optional; without withCatalog it stays empty, which is the no-catalog
            // case after a failed recovery.
            client.catalog = FenzoRemoteCatalogSnapshot {};
            client.catalog->packs.add (remotePack ("pack.glass-atrium.v1", "GLASS ATRIUM"));
            client.catalog->packs.add (remotePack ("pack.organ-loft.v1", "ORGAN LOFT"));
        }

        // Static so that the reference returned by the lambda stays valid after this function
        // returns; the list is always empty.
        static const std::vector<DownloadPreview> noPreviews;
        const auto built = ui::buildLibraryPresentations ({}, missing, client,
                                                          [] () -> const std::vector<DownloadPreview>& { return noPreviews; });
        // The built cards replace the baseline library cards.
        surface.setInstalledSpaces (built.cards);
        surface.setMissingSpacePresentation (built.missingSpaceCard);
        surface.setDownloadRequired (true);
        surface.setOutputLevels (0.0f, 0.0f);
        surface.setDownloadsOnly (true);

        // A card is previewed only when the builder produced a missing card; that card's id is
        // turned into an index first.
        if (built.missingSpaceCard.has_value())
            surface.previewDownloadSpace (indexOfId (surface, *built.missingSpaceCard));
    }
}

juce::StringArray surfaceStateNames()
{
    return { "default", "transition", "downloads", "download-required", "bypassed", "empty-filter", "offline",
             "offline-retrying", "offline-failed-again", "repair-during-refresh", "repair-after-failed-recovery" };
}

bool applySurfaceState (ui::FenzoUiPrototype& surface, const juce::String& name)
{
    // Unknown names are refused before the surface is touched.
    if (! surfaceStateNames().contains (name))
        return false;

    surface.setExternalControlMode (true);
    surface.setDownloadBrowserEnabled (true);
    // The download-required, repair and offline branches replace these cards again.
    surface.setInstalledSpaces (libraryCards());
    applyPlayingState (surface, 0);

    if (name == "transition")
    {
        // Half-way from the cathedral to the concrete stair.
        surface.selectSpace (2);
        surface.applyExternalSnapshot (0, 2, 2, 0.5f, true, false);
    }
    else if (name == "downloads")
    {
        surface.setDownloadsOnly (true);
        // Id 7 is the card available to download, so the preview shows a downloadable pack.
        surface.previewDownloadSpace (indexOfId (surface, 7));
    }
    else if (name == "download-required")
    {
        // A fresh copy of the cards with the missing saved space appended as id 14;
        // setMissingSpacePresentation below must use that same id.
        auto cards = libraryCards();
        auto missing = pack (14, "THE SAVED VAULT", "SAVED VAULT", FenzoLibraryStatus::unavailable, juce::Colour (0xffc7ad76), false);
        missing.missingSavedSpace = true;
        missing.selectable = false;
        missing.repairable = true;
        missing.packVersion = 3;
        cards.push_back (missing);
        surface.setInstalledSpaces (cards);
        surface.setMissingSpacePresentation (14);
        surface.setDownloadRequired (true);
        surface.setOutputLevels (0.0f, 0.0f);
    }
    else if (name == "repair-during-refresh")
    {
        showKeptRepair (surface, FenzoSpaceContentPhase::downloading, "Refreshing Space catalog.", true);
    }
    else if (name == "repair-after-failed-recovery")
    {
        showKeptRepair (surface, FenzoSpaceContentPhase::failed,
                        "Cached catalog recovery could not acquire the writer lock; the Space Pack was not installed.", false);
    }
    else if (name == "bypassed")
    {
        surface.applyUtilityState (1, true, true, true);
        surface.applyMixLockState (true);
    }
    else if (name.startsWith ("offline"))
    {
        // A first run without network: the service's refresh failed and no verified catalog exists,
        // so the downloads view lists the library's status card with the service's reason and its
        // Retry; then that Retry running, and answered by the same failure.
        FenzoContentClientSnapshot client;
        client.available = true;
        client.status.phase = FenzoSpaceContentPhase::failed;
        client.status.message = "Catalog refresh failed; no verified catalog is available yet.";

        ui::LibraryRetryState retry;

        // Plain "offline" records no attempt. The other two record a last attempt, and only
        // "offline-retrying" marks a retry as running, so "offline-failed-again" keeps the failed
        // status with an attempt behind it.
        if (name != "offline")
        {
            retry.lastAttempt = juce::Time (2026, 11, 15, 14, 7, 32);
            retry.retrying = name == "offline-retrying";
        }

        if (retry.retrying)
        {
            // While a retry runs, the status shows the refresh in progress instead of the failure.
            client.status.phase = FenzoSpaceContentPhase::downloading;
            client.status.message = "Refreshing Space catalog.";
        }

        static const std::vector<DownloadPreview> noPreviews;
        // Unlike showKeptRepair, this passes no missing saved space; the braces before retry pass
        // an empty value.
        const auto built = ui::buildLibraryPresentations ({}, std::nullopt, client,
                                                          [] () -> const std::vector<DownloadPreview>& { return noPreviews; },
                                                          {}, retry);
        surface.setInstalledSpaces (built.cards);
        surface.setDownloadsOnly (true);
    }
    else if (name == "empty-filter")
    {
        // None of the library cards built here has form PLATE or size INTIMATE, since pack gives
        // each of them HALL for both.
        surface.setFilter (ui::FenzoUiPrototype::formFilterKind, "PLATE");
        surface.setFilter (ui::FenzoUiPrototype::sizeFilterKind, "INTIMATE");
    }

    return true;
}

juce::Image renderSurface (ui::FenzoUiPrototype& surface)
{
    // Captures the whole component at a scale of 1, so the image's pixel size matches its local
    // bounds.
    return surface.createComponentSnapshot (surface.getLocalBounds(), true, 1.0f);
}

} // namespace rfenzo::tools
