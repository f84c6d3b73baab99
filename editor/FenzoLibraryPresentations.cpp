/*
 * Builds the editor's Library cards from the installed catalog, an optional missing saved space,
 * the content client's snapshot and the shipped download previews. buildLibraryPresentations
 * appends installed cards first, then the missing-space card, then one card per catalog pack not
 * installed exactly. When there is no catalog, it may instead append one status card when the
 * service is down or a retry runs. Each card's status line and action state follow the one
 * download or repair the service is working on. The key functions turn the same inputs into
 * strings that differ whenever a shown field differs.
 */
#include "editor/FenzoLibraryPresentations.h"

namespace rfenzo::ui
{
namespace
{
using Phase = FenzoSpaceContentPhase;

constexpr juce::uint32 libraryAccentArgb = 0xffc4a15f;

// All three must match, so the same id and version with another manifest digest is a different
// pack.
bool samePack (const juce::String& spaceId, std::uint32_t packVersion, const juce::String& manifestSha256,
               const juce::String& otherSpaceId, std::uint32_t otherVersion, const juce::String& otherSha256)
{
    return spaceId == otherSpaceId && packVersion == otherVersion && manifestSha256 == otherSha256;
}

// The service takes one download or repair at a time, also one kept while it starts up or a
// catalog refresh runs; a recovery or a refresh alone names no pack and holds no pack's action
// back: what is sent meanwhile is kept and runs after it.
bool isBusyWithAPack (const FenzoSpaceContentStatus& status)
{
    return status.spaceId.isNotEmpty() && isContentServiceBusy (status.phase);
}

// Shared defaults for every card; callers overwrite fields, and statusCard clears captured again.
FenzoSpacePresentation libraryCard (FenzoSpaceId id)
{
    FenzoSpacePresentation card;
    card.id = id;
    card.accent = juce::Colour (libraryAccentArgb);
    card.captured = true;
    return card;
}

FenzoSpacePresentation installedCard (const FenzoSpacePackManifest& manifest, FenzoSpaceId id,
                                     const std::function<juce::Image (const FenzoSpacePackManifest&)>& artwork)
{
    auto card = libraryCard (id);
    card.title = manifest.title;
    card.shortTitle = manifest.shortTitle;
    card.form = manifest.form;
    card.size = manifest.size;
    card.artworkDescription = manifest.artworkDescription;
    card.descriptors = manifest.descriptors.joinIntoString (" / ");
    card.responseLabel = manifest.topologyLabel;
    card.decayLabel = manifest.timeMetricLabel;
    card.characters = manifest.character;
    // The first word becomes the short character, while characters keeps the full list.
    card.character = manifest.character.isEmpty() ? juce::String() : manifest.character[0];
    // Only the five ids in builtInPackDescription have text; any other pack gets an empty
    // description.
    card.description = builtInPackDescription (manifest.spaceId);
    card.packVersion = manifest.packVersion;
    card.spaceId = manifest.spaceId;
    card.manifestSha256 = manifest.manifestSha256;

    // An empty artwork function leaves the card without a picture instead of being called.
    if (artwork)
        card.artwork = artwork (manifest);

    return card;
}

// Never selectable, and repairable only while the content client is available; its line and action
// then follow the service status.
FenzoSpacePresentation missingCard (const MissingSavedSpace& missing, FenzoSpaceId id, const FenzoContentClientSnapshot& client)
{
    const bool clientAvailable = client.available;
    auto card = libraryCard (id);
    card.title = missing.title;
    card.shortTitle = missing.shortTitle;
    card.descriptors = missing.descriptors;
    card.form = "SPACE";
    card.responseLabel = "SPACE RESPONSE";
    card.decayLabel = "EXACT RECALL";
    card.artworkDescription = "This saved space is not currently installed.";
    card.description = "This exact saved Space is unavailable. Select an installed Space to continue. "
                       "The saved version is never replaced automatically.";
    card.size = "PACK " + juce::String (missing.packVersion);
    card.character = "DOWNLOAD REQUIRED";
    card.selectable = false;
    card.missingSavedSpace = true;
    card.packVersion = missing.packVersion;
    card.spaceId = missing.spaceId;
    card.manifestSha256 = missing.manifestSha256;
    card.libraryStatus = FenzoLibraryStatus::unavailable;
    card.repairable = clientAvailable;
    card.statusDetail = clientAvailable ? "The saved version is not installed."
                                        : "Select an installed Space to continue.";

    // A repair of this pack that the service has taken (also one kept while it starts up) or
    // ended: the card says how it goes, and offers no second repair meanwhile.
    const auto& status = client.status;

    // A message about this exact pack wins over a busy status for another pack. Without a message,
    // even the same pack falls through to the second test.
    if (clientAvailable && status.message.isNotEmpty()
        && samePack (status.spaceId, status.packVersion, status.manifestSha256, missing.spaceId, missing.packVersion, missing.manifestSha256))
    {
        card.statusDetail = status.message;
        // Enabled again once the phase stops being busy, for instance after a failure, so the
        // repair can be sent again.
        card.actionEnabled = ! isContentServiceBusy (status.phase);
    }
    else if (clientAvailable && isBusyWithAPack (status))
    {
        card.statusDetail = anotherDownloadInProgressMessage;
        card.actionEnabled = false;
    }

    return card;
}

// Returns a pointer into previews, which is used at once, while that vector is alive.
const DownloadPreview* findPreview (const std::vector<DownloadPreview>& previews, const FenzoRemoteSpacePack& pack)
{
    for (const auto& preview : previews)
        if (samePack (preview.spaceId, preview.packVersion, preview.manifestSha256,
                      pack.spaceId, pack.packVersion, pack.manifestSha256))
            return &preview;

    return nullptr;
}

// Later steps override earlier ones. Revoked or too-new sets notConfigured, an unavailable client
// replaces that detail, and a status for this exact pack replaces the detail and adds its
// progress.
FenzoSpacePresentation remoteCard (const FenzoRemoteSpacePack& pack, FenzoSpaceId id,
                                   const FenzoInstalledSpaceCatalogSnapshot& installed,
                                   const FenzoContentClientSnapshot& client,
                                   const std::vector<DownloadPreview>& previews)
{
    const auto& status = client.status;

    auto card = libraryCard (id);
    card.title = pack.title;
    card.shortTitle = pack.shortTitle;
    card.descriptors = pack.descriptors.joinIntoString (" / ");
    card.form = "SPACE";
    card.responseLabel = "SPACE RESPONSE";
    card.decayLabel = "TAIL";
    card.artworkDescription = "A downloadable space in the R-Fenzo Library.";
    card.selectable = false;
    card.packVersion = pack.packVersion;
    card.spaceId = pack.spaceId;
    card.manifestSha256 = pack.manifestSha256;
    card.actionEnabled = ! isBusyWithAPack (status) && status.message.isNotEmpty();

    if (const auto* preview = findPreview (previews, pack))
    {
        card.artwork = preview->artwork;
        card.form = preview->form;
        card.size = preview->size;
        card.characters = preview->character;
        card.character = preview->character.isEmpty() ? juce::String() : preview->character[0];
        card.description = preview->acousticDescription;
        card.artworkDescription = preview->artworkDescription;
    }

    // Only a lower version of the same space counts as an update. Installed 2 against remote 3
    // gives updateAvailable, while a remote 3 with another digest than an installed 3 gives
    // availableToDownload.
    const auto olderInstalled = std::any_of (installed.manifests.begin(), installed.manifests.end(),
                                             [&pack] (const FenzoSpacePackManifest& m)
                                             { return m.spaceId == pack.spaceId && m.packVersion < pack.packVersion; });
    card.libraryStatus = olderInstalled ? FenzoLibraryStatus::updateAvailable : FenzoLibraryStatus::availableToDownload;

    if (pack.revoked || pack.requiresNewerPlugin)
    {
        card.libraryStatus = FenzoLibraryStatus::notConfigured;
        card.statusDetail = pack.requiresNewerPlugin ? "Requires a newer R-Fenzo version."
                                                     : "This version is no longer available.";
    }

    if (! client.available)
    {
        card.libraryStatus = FenzoLibraryStatus::notConfigured;
        card.statusDetail = "Library downloads are not configured.";
    }

    if (samePack (status.spaceId, status.packVersion, status.manifestSha256,
                  pack.spaceId, pack.packVersion, pack.manifestSha256))
    {
        // Any other phase keeps the status chosen above but still shows this pack's message and
        // progress.
        if (isContentServiceBusy (status.phase))
            card.libraryStatus = FenzoLibraryStatus::downloading;
        else if (status.phase == Phase::failed)
            card.libraryStatus = FenzoLibraryStatus::needsAttention;

        card.downloadProgress = status.progress;
        card.statusDetail = status.message;
    }
    else if (client.available && card.statusDetail.isEmpty() && isBusyWithAPack (status))
    {
        card.statusDetail = anotherDownloadBeforeThisMessage;
    }

    return card;
}

FenzoSpacePresentation statusCard (FenzoSpaceId id, const FenzoSpaceContentStatus& status, const LibraryRetryState& retry)
{
    auto card = libraryCard (id);
    card.captured = false;
    card.title = "DOWNLOADS UNAVAILABLE";
    card.shortTitle = "RETRY DOWNLOADS";
    card.form = "SPACE";
    card.responseLabel = "LIBRARY STATUS";
    card.artworkDescription = "Unable to load the Library. Retry the connection.";
    card.description = card.artworkDescription;
    card.selectable = false;
    card.libraryStatus = FenzoLibraryStatus::needsAttention;

    // The card's own line says why; after a Retry that failed again, that it is still so and since
    // when. The tooltip holds the whole sentence and the attempt's exact time.
    const auto reason = status.message.isNotEmpty() ? status.message : juce::String ("Library connection unavailable.");
    card.descriptors = reason;
    card.statusDetail = reason;

    if (retry.lastAttempt.has_value())
    {
        // While a retry runs, the short line keeps the bare reason; only a finished attempt adds
        // its hour and minute.
        if (! retry.retrying)
            card.descriptors = "Still unavailable at " + retry.lastAttempt->formatted ("%H:%M") + ". " + reason;

        card.statusDetail << "\nLast attempt at " << retry.lastAttempt->formatted ("%H:%M:%S") << ".";
    }

    card.actionBusy = retry.retrying;
    // No second retry while one runs or while the service is busy.
    card.actionEnabled = ! retry.retrying && ! isContentServiceBusy (status.phase);
    return card;
}

// Ids count up from 6 in push order: the first card gets 6, the third 8. Calling this right before
// each push_back keeps ids unique.
FenzoSpaceId nextId (const std::vector<FenzoSpacePresentation>& cards)
{
    return 6 + (FenzoSpaceId) cards.size();
}
} // namespace

//==============================================================================
LibraryPresentations buildLibraryPresentations (const FenzoInstalledSpaceCatalogSnapshot& installed,
                                                const std::optional<MissingSavedSpace>& missing,
                                                const FenzoContentClientSnapshot& client,
                                                const std::function<const std::vector<DownloadPreview>&()>& previews,
                                                const std::function<juce::Image (const FenzoSpacePackManifest&)>& artwork,
                                                const LibraryRetryState& retry)
{
    LibraryPresentations result;
    auto& cards = result.cards;

    for (const auto& manifest : installed.manifests)
        cards.push_back (installedCard (manifest, nextId (cards), artwork));

    if (missing.has_value())
    {
        // Taken before the push, so it equals the id the missing card receives on the next line.
        result.missingSpaceCard = nextId (cards);
        cards.push_back (missingCard (*missing, nextId (cards), client));
    }

    if (client.catalog.has_value())
    {
        for (const auto& pack : client.catalog->packs)
        {
            // An exact match is already shown as an installed card. Another version of an
            // installed space still gets its own remote card.
            const auto installedExactly = std::any_of (installed.manifests.begin(), installed.manifests.end(), [&pack] (const FenzoSpacePackManifest& m)
                                { return samePack (m.spaceId, m.packVersion, m.manifestSha256,
                                                   pack.spaceId, pack.packVersion, pack.manifestSha256); });

            if (! installedExactly)
                cards.push_back (remoteCard (pack, nextId (cards), installed, client, previews()));
        }
    }
    else if (! client.available || client.status.phase == Phase::unavailable || client.status.phase == Phase::failed
             || retry.retrying)
    {
        cards.push_back (statusCard (nextId (cards), client.status, retry));
    }

    return result;
}

//==============================================================================
juce::String missingSpaceKey (const std::optional<MissingSavedSpace>& missing)
{
    // No missing space gives an empty key.
    if (! missing.has_value())
        return {};

    // Newlines keep adjacent fields apart: "ab" + "c" and "a" + "bc" give different keys.
    return missing->spaceId + "\n" + juce::String (missing->packVersion) + "\n" + missing->manifestSha256;
}

juce::String contentStatusKey (const FenzoContentClientSnapshot& client)
{
    const auto& status = client.status;
    juce::String key;
    // Progress is rounded to three decimals, so a change from 0.1231 to 0.1234 leaves the key
    // unchanged.
    key << (client.available ? "1" : "0") << "\n" << (int) status.phase << "\n" << status.spaceId << "\n"
        << juce::String (status.packVersion) << "\n" << status.manifestSha256 << "\n" << status.requestId << "\n"
        << (status.loadAfterInstall ? "1" : "0") << "\n" << juce::String (status.progress, 3) << "\n" << status.message;

    if (client.catalog.has_value())
    {
        juce::String packs;

        for (const auto& pack : client.catalog->packs)
            packs << pack.spaceId << "\n" << juce::String (pack.packVersion) << "\n" << pack.manifestSha256 << "\n"
                  << (pack.revoked ? "revoked" : "published") << "\n" << (pack.requiresNewerPlugin ? "newer" : "supported") << "\n";

        // The pack list is folded into a 64-bit hash in hex, keeping the key short for any catalog
        // size; no catalog adds no line.
        key << "\n" << juce::String::toHexString (packs.hashCode64());
    }

    return key;
}

juce::String installedStatusKey (const FenzoSpaceContentStatus& status)
{
    // The request id makes a new request for the same pack give a new key.
    return status.spaceId + "\n" + juce::String (status.packVersion) + "\n" + status.manifestSha256 + "\n" + status.requestId;
}

bool isContentServiceBusy (FenzoSpaceContentPhase phase) noexcept
{
    return isBusyContentPhase (phase);
}

juce::String builtInPackDescription (const juce::String& spaceId)
{
    static const std::pair<const char*, const char*> descriptions[] {
        { "synthetic.cedar-room",        "A warm, intimate wooden room." },
        { "synthetic.copper-tunnel",     "A narrow, metallic space with rhythmic reflections." },
        { "synthetic.porcelain-gallery", "A bright, open gallery with tiled surfaces." },
        { "synthetic.snow-courtyard",    "Sparse, soft reflections with an airy character." },
        { "synthetic.submerged-vault",   "A dark, diffuse space with a slowly swelling tail." }
    };

    // Exact, case-sensitive match; an unknown id returns an empty string.
    for (const auto& [id, description] : descriptions)
        if (spaceId == id)
            return description;

    return {};
}
} // namespace rfenzo::ui
