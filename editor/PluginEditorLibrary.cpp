#include "editor/FenzoLibraryPresentations.h"
#include "editor/PluginEditor.h"

namespace rfenzo
{
namespace
{
constexpr int maximumLibraryStartAttempts = 16;
constexpr juce::uint32 libraryStartIntervalMs = 500;

// A Retry shows as running for at least this long, so that a person sees it answered even when
// the service fails again at once.
constexpr juce::uint32 retryShownAtLeastMs = 600;
// A refresh that failed between two polls leaves the status as it was: without a change, the
// Retry's answer counts as come after this long.
constexpr juce::uint32 retryQuietAnswerMs = 2500;

std::optional<ui::MissingSavedSpace> toMissingSavedSpace (const std::optional<RFenzoAudioProcessor::MissingInstalledSpaceInfo>& info)
{
    if (! info.has_value())
        return std::nullopt;

    return ui::MissingSavedSpace { info->spaceId, info->title, info->shortTitle, info->descriptors,
                                   info->packVersion, info->manifestSha256 };
}

const std::vector<DownloadPreview>& shippedPreviews()
{
    return getDownloadPreviews();
}
} // namespace

bool RFenzoAudioProcessorEditor::refreshInstalledSpacePresentations()
{
    // Start-up request: ask until the processor has made its content client and sent a refresh.
    if (library.libraryStartPending)
    {
        if (library.libraryStartAttempts >= maximumLibraryStartAttempts)
        {
            library.libraryStartPending = false;
        }
        else
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= library.nextAttemptTimeMs)
            {
                ++library.libraryStartAttempts;
                library.nextAttemptTimeMs = now + libraryStartIntervalMs;
                library.libraryStartPending = ! processor.refreshContentLibrary (false);
            }
        }
    }

    processor.pollInstalledSpaceCatalog();
    const auto catalog = processor.getInstalledSpaceCatalogSnapshot();
    const auto missing = toMissingSavedSpace (processor.getMissingInstalledSpaceInfo());
    const auto client = contentSnapshotSource ? contentSnapshotSource() : processor.getContentClientSnapshot();
    const auto& status = client.status;

    const auto missingKey = ui::missingSpaceKey (missing);
    const auto statusKey = ui::contentStatusKey (client);
    followLibraryRetry (status, statusKey);
    const auto retryKey = juce::String (library.retryPending ? "retrying " : "answered ")
                        + (library.lastRetry.has_value() ? juce::String (library.lastRetry->toMilliseconds()) : juce::String());

    // Each installation makes every open editor ask the installed catalog for one rescan.
    if (status.phase != FenzoSpaceContentPhase::installed)
    {
        library.lastInstalledKey.clear();
    }
    else if (const auto installedKey = ui::installedStatusKey (status); installedKey != library.lastInstalledKey)
    {
        processor.requestInstalledSpaceCatalogRefresh();
        library.lastInstalledKey = installedKey;
    }

    if (catalog == nullptr)
        return false;

    selectPendingDownloadAndLoad (*catalog, status);

    if ((juce::int64) catalog->snapshotId == library.lastSnapshotId && missingKey == library.lastMissingKey
        && statusKey == library.lastStatusKey && retryKey == library.lastRetryKey)
        return false;

    // Pictures come from the cache: a poll during a download decodes nothing, and the surface
    // updates the same cards in place unless the set of cards changed.
    artworkCache.keepOnly (*catalog);
    const auto built = ui::buildLibraryPresentations (*catalog, missing, client, shippedPreviews,
                                                      [this] (const FenzoSpacePackManifest& manifest)
                                                      { return artworkCache.artworkFor (manifest); },
                                                      ui::LibraryRetryState { library.retryPending, library.lastRetry });
    surface->setInstalledSpaces (built.cards);
    surface->setMissingSpacePresentation (built.missingSpaceCard);

    library.lastSnapshotId = (juce::int64) catalog->snapshotId;
    library.lastMissingKey = missingKey;
    library.lastStatusKey = statusKey;
    library.lastRetryKey = retryKey;
    return true;
}

void RFenzoAudioProcessorEditor::retryLibrary()
{
    library.retryStatusKey = library.lastStatusKey;
    library.retrySentMs = juce::Time::getMillisecondCounter();
    library.retrySawBusy = false;
    library.lastRetry = juce::Time::getCurrentTime();
    // A refused request (the service is gone or busy) is answered at once: still unavailable.
    library.retryPending = processor.refreshContentLibrary (true);

    // The card shows the Retry at once, not at the next poll.
    refreshInstalledSpacePresentations();
}

void RFenzoAudioProcessorEditor::followLibraryRetry (const FenzoSpaceContentStatus& status, const juce::String& statusKey)
{
    if (! library.retryPending)
        return;

    if (ui::isContentServiceBusy (status.phase))
    {
        library.retrySawBusy = true;
        return;
    }

    const auto elapsed = juce::Time::getMillisecondCounter() - library.retrySentMs;

    if (elapsed >= retryShownAtLeastMs
        && (library.retrySawBusy || statusKey != library.retryStatusKey || elapsed >= retryQuietAnswerMs))
        library.retryPending = false;
}

void RFenzoAudioProcessorEditor::setContentSnapshotSource (ContentSnapshotSource source)
{
    contentSnapshotSource = std::move (source);
}

void RFenzoAudioProcessorEditor::selectPendingDownloadAndLoad (const FenzoInstalledSpaceCatalogSnapshot& catalog,
                                                               const FenzoSpaceContentStatus& status)
{
    if (status.phase != FenzoSpaceContentPhase::installed || ! status.loadAfterInstall || ! library.pendingLoad
        || library.loadSuperseded || library.selectionGeneration != library.generationAtLoadRequest
        || status.requestId.isEmpty() || status.requestId != library.pendingLoadRequestId
        || status.requestId == library.lastLoadedRequestId)
        return;

    // Until the rescan publishes the pack there is nothing to select; a later poll tries again.
    for (size_t i = 0; i < catalog.manifests.size(); ++i)
    {
        const auto& manifest = catalog.manifests[i];

        if (manifest.spaceId == status.spaceId && manifest.packVersion == status.packVersion
            && manifest.manifestSha256 == status.manifestSha256)
        {
            processor.selectSpaceFromUi (6 + (FenzoPluginSpace) i);
            library.lastLoadedRequestId = status.requestId;
            library.pendingLoad = false;
            return;
        }
    }
}
} // namespace rfenzo
