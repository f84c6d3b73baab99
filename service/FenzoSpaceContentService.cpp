#include "service/FenzoSpaceContentService.h"

#include "library/FenzoSecureRandom.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackQuarantine.h"
#include "library/FenzoSpacePackValidator.h"

#include <cmath>
#include <utility>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;
using Acquisition = FenzoContentWriterLock::Acquisition;

// A failed refresh or verification leaves the catalog in memory as it was; on a first run there is
// none, and the sentence must not claim one.
juce::String catalogFailureMessage (const juce::String& failure, bool haveCatalog)
{
    return failure + (haveCatalog ? "; the last verified catalog remains active." : "; no verified catalog is available yet.");
}

bool isRealDirectory (const juce::File& file)
{
    return getPackEntryInfo (file).kind == FenzoPackEntryKind::directory;
}

bool isRealFile (const juce::File& file)
{
    return getPackEntryInfo (file).kind == FenzoPackEntryKind::regularFile;
}

// 32 hexadecimal digits, or the 36-character form with dashes at 8, 13, 18 and 23.
bool isUuidText (const juce::String& text)
{
    const auto length = text.length();

    if (length != 32 && length != 36)
        return false;

    for (int i = 0; i < length; ++i)
    {
        const bool dashPosition = length == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
        const auto c = text[i];

        if (dashPosition ? c != '-' : juce::CharacterFunctions::getHexDigitValue (c) < 0)
            return false;
    }

    return true;
}

bool isLeftoverStagedArchiveName (const juce::String& name)
{
    static const juce::String prefix ("download-"), extension (".rfenzopack");

    return name.startsWith (prefix) && name.endsWithIgnoreCase (extension)
        && isUuidText (name.substring (prefix.length(), name.length() - extension.length()));
}

bool isLeftoverImportDirectoryName (const juce::String& name)
{
    return name.startsWith ("import-") && isUuidText (name.substring (7));
}

float clampProgress (float progress) noexcept
{
    return std::isfinite (progress) ? juce::jlimit (0.0f, 1.0f, progress) : 0.0f;
}
} // namespace

//==============================================================================
FenzoSpaceContentService::FenzoSpaceContentService (const juce::File& contentRootIn,
                                                    std::vector<FenzoTrustedContentKey> trustedKeysIn,
                                                    const FenzoSpacePackLimits& limitsIn,
                                                    const FenzoContentServiceConfig& configIn)
    : juce::Thread ("Fenzo service"),
      contentRoot (contentRootIn),
      trustedKeys (std::move (trustedKeysIn)),
      limits (limitsIn),
      config (configIn),
      cache (contentRootIn.getChildFile ("Catalog")),
      writerLock (contentRootIn)
{
    status.downloadsConfigured = true;
    loadCachedCatalog();
    startThread (juce::Thread::Priority::low);
}

FenzoSpaceContentService::~FenzoSpaceContentService()
{
    shutdown();
}

//==============================================================================
bool FenzoSpaceContentService::refreshCatalog()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (! isThreadRunning() || refreshPending || config.catalogUrl.isEmpty())
        return false;

    // A refresh asked for while the cached catalog is being recovered at start (the plug-in asks
    // once, as soon as the program answers) would otherwise be refused and never asked for
    // again: it waits and starts as recovery ends. The status keeps showing the recovery.
    if (recovering)
    {
        refreshPending = true;
        notify();
        return true;
    }

    if (isBusyLocked())
        return false;

    refreshPending = true;
    startOperationLocked ("Refreshing Space catalog.", {});
    return true;
}

bool FenzoSpaceContentService::requestDownload (FenzoRemoteSpaceDownloadRequest request)
{
    if (! FenzoSpacePackValidator::isValidSpaceId (request.spaceId) || request.packVersion == 0
        || ! FenzoSpacePackValidator::isCanonicalSha256 (request.manifestSha256))
        return false;

    if (request.requestId.isEmpty())
        request.requestId = makeSecureUuidText();

    const std::lock_guard<std::mutex> lock (mutex);

    // One download or repair at a time, as outside recovery: a second one while one is kept is
    // refused, and the status that names the kept pack is the cards' reason.
    const bool refreshAhead = refreshPending || refreshRunning;

    if (! isThreadRunning() || pendingRemoteRequest.has_value() || (isBusyLocked() && ! recovering && ! refreshAhead))
        return false;

    lastRemoteRequest = request;
    pendingRemoteRequest = request;

    // Sent while the cached catalog is recovered at start (the missing saved space's card offers
    // its repair meanwhile), it is kept like the refresh. The status names its pack at once, so
    // that pack's card shows it on its way, with the recovery's phase and sentence (again, after a
    // kept one was cancelled).
    if (recovering)
    {
        remoteRequestKept = true;
        keptRemoteRequestCancelled = false;
        setStatusIdentityLocked (request);
        status.phase = Phase::verifying;
        status.progress = 0.0f;
        status.message = recoveryMessage;
        notify();
        return true;
    }

    // Sent while a catalog refresh runs (the plug-in's automatic one, up to its fetch's time-out),
    // it is kept the same way and starts as the refresh ends; the refresh's status names its pack
    // meanwhile, with the refresh's own phase and sentence.
    if (refreshAhead)
    {
        remoteRequestKept = true;
        keptRemoteRequestCancelled = false;
        setStatusIdentityLocked (request);
        return true;
    }

    startOperationLocked ("Preparing Space download.", request);
    return true;
}

bool FenzoSpaceContentService::repair (const FenzoRemoteSpaceDownloadRequest& request)
{
    return requestDownload (request);
}

bool FenzoSpaceContentService::retry()
{
    FenzoRemoteSpaceDownloadRequest again;

    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (! lastRemoteRequest.has_value())
            return false;

        again = *lastRemoteRequest;
    }

    // Accepted, kept or refused exactly as the download itself would be.
    again.requestId = makeSecureUuidText();
    return requestDownload (again);
}

bool FenzoSpaceContentService::requestLocalArchive (const FenzoLocalSpaceDownloadRequest& request)
{
    if (! isThreadRunning() || ! isRealFile (request.archive)
        || request.archive.getFileExtension().toLowerCase() != ".rfenzopack"
        || request.expectedBytes <= 0 || request.expectedBytes > limits.maxArchiveBytes
        || ! FenzoSpacePackValidator::isCanonicalSha256 (request.sha256))
        return false;

    const std::lock_guard<std::mutex> lock (mutex);

    // During recovery the status may show a cancelled kept download, which is not busy.
    if (pendingLocalRequest.has_value() || isBusyLocked() || recovering)
        return false;

    pendingLocalRequest = request;
    startOperationLocked ("Preparing local Space download.", {});
    return true;
}

void FenzoSpaceContentService::cancel()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // What a cancel during recovery stops is the download or repair kept meanwhile, the work
        // the user sees on its way. Nothing of it has started: it ends at once, and the recovery
        // (which may wait minutes for another process) goes on, and so does a kept refresh.
        if (recovering)
        {
            if (std::exchange (remoteRequestKept, false))
            {
                pendingRemoteRequest.reset();
                status.phase = Phase::cancelled;
                status.progress = 0.0f;
                status.message = downloadCancelledMessage;
            }

            return;
        }

        // Kept behind a running refresh (the first after recovery, or one it was sent during):
        // both stop, and it ends cancelled as the refresh ends.
        if (remoteRequestKept)
            keptRemoteRequestCancelled = true;
    }

    cancelRequested.store (true);
    notify();
    fetcher.cancel();
}

void FenzoSpaceContentService::shutdown()
{
    cancelRequested.store (true);
    signalThreadShouldExit();
    notify();
    fetcher.cancel();
    stopThread (-1);
}

FenzoSpaceContentStatus FenzoSpaceContentService::getStatus() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return status;
}

std::optional<FenzoRemoteCatalogSnapshot> FenzoSpaceContentService::getCatalogSnapshot() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return catalog;
}

//==============================================================================
void FenzoSpaceContentService::run()
{
    // On the worker, not in the constructor: tens of thousands of leftovers take seconds to
    // minutes to remove, and the program answers its first snapshot only once the constructor
    // has returned. What was found is removed a batch at a time between requests.
    findStartUpLeftovers();

    bool recover = false;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        recover = std::exchange (recoveryNeeded, false);
    }

    if (recover)
        recoverCachedCatalog();

    while (! threadShouldExit())
    {
        std::optional<FenzoLocalSpaceDownloadRequest> local;
        std::optional<FenzoRemoteSpaceDownloadRequest> remote;
        bool refresh = false;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (pendingLocalRequest.has_value())
                local = std::exchange (pendingLocalRequest, std::nullopt);
            else if (std::exchange (refreshPending, false))
                refresh = refreshRunning = true;
            else if (pendingRemoteRequest.has_value() && (! remoteRequestKept || startKeptRemoteRequestLocked()))
                remote = std::exchange (pendingRemoteRequest, std::nullopt);
        }

        if (local.has_value())
            processLocalArchive (*local);
        else if (refresh)
            processRefresh();
        else if (remote.has_value())
            processDownload (*remote);
        else if (! removeStartUpLeftovers())
            wait (idleWaitMs);
    }
}

void FenzoSpaceContentService::publish (FenzoSpaceContentPhase phase, float progress, const juce::String& message,
                                        const FenzoSpacePackManifest* manifest)
{
    const std::lock_guard<std::mutex> lock (mutex);
    publishLocked (phase, progress, message, manifest);
}

void FenzoSpaceContentService::publishLocked (FenzoSpaceContentPhase phase, float progress, const juce::String& message,
                                              const FenzoSpacePackManifest* manifest)
{
    // A running refresh has ended with the first outcome it publishes. Its outcome is the latest
    // word on why there is no verified catalog, which a download that finds none then gives: a
    // failure's cause (the sentence before its consequence) replaces the recovery's or an earlier
    // refresh's.
    if (! isBusyContentPhase (phase) && std::exchange (refreshRunning, false))
    {
        if (catalog.has_value())
            noCatalogReason.clear();
        else if (phase == Phase::failed)
            noCatalogReason = message.upToFirstOccurrenceOf ("; ", false, false);
    }

    // The refresh that a download or repair was kept behind (after recovery, or sent while it ran)
    // ends by starting that request in the same step: its own outcome would give the kept pack's
    // card an idle moment in which it offers the pack again, and a click then would be refused.
    if (remoteRequestKept && ! recovering && ! isBusyContentPhase (phase))
    {
        startKeptRemoteRequestLocked();
        return;
    }

    status.phase = phase;
    status.progress = clampProgress (progress);
    status.message = message;

    if (manifest != nullptr)
    {
        status.spaceId = manifest->spaceId;
        status.packVersion = manifest->packVersion;
    }
}

void FenzoSpaceContentService::startOperationLocked (const juce::String& message, const FenzoRemoteSpaceDownloadRequest& identity)
{
    // A cancel meant for an earlier operation must not stop this one.
    cancelRequested.store (false);
    status.phase = Phase::downloading;
    status.progress = 0.0f;
    status.message = message;
    setStatusIdentityLocked (identity);
    notify();
}

void FenzoSpaceContentService::setStatusIdentityLocked (const FenzoRemoteSpaceDownloadRequest& identity)
{
    status.spaceId = identity.spaceId;
    status.packVersion = identity.packVersion;
    status.manifestSha256 = identity.manifestSha256;
    status.requestId = identity.requestId;
    status.loadAfterInstall = identity.loadAfterInstall;
}

bool FenzoSpaceContentService::isBusyLocked() const noexcept
{
    return isBusyContentPhase (status.phase);
}

//==============================================================================
void FenzoSpaceContentService::findStartUpLeftovers()
{
    const auto staging = getStagingFolder();
    const bool hasStaging = isRealDirectory (staging);

    // Listed while holding the lock, so nothing found is another process's import in progress;
    // names made later are never on the list.
    if ((hasStaging || isRealDirectory (contentRoot.getChildFile ("Quarantine"))) && writerLock.tryEnter())
    {
        FenzoScopedWriterLockHold hold (writerLock);

        // Links are listed as links and never followed or deleted.
        if (hasStaging)
        {
            for (const auto& [entry, info] : listPackDirectory (staging))
            {
                if ((info.kind == FenzoPackEntryKind::regularFile && isLeftoverStagedArchiveName (entry.getFileName()))
                    || (info.kind == FenzoPackEntryKind::directory && isLeftoverImportDirectoryName (entry.getFileName())))
                    startUpLeftovers.emplace_back (entry.getFullPathName().toStdString());
            }
        }

        // What earlier imports set aside is kept within its bounds as well.
        for (auto& entry : findQuarantineExcess (contentRoot, limits))
            startUpLeftovers.push_back (std::move (entry));
    }

    if (startUpLeftovers.empty())
        startUpCleanUpDone.signal();
}

bool FenzoSpaceContentService::removeStartUpLeftovers()
{
    if (startUpLeftovers.empty())
        return false;

    // Another process holds the lock for an installation: try again on a later turn.
    if (! writerLock.tryEnter())
        return false;

    FenzoScopedWriterLockHold hold (writerLock);

    for (int removed = 0; removed < leftoversPerTurn && ! startUpLeftovers.empty(); ++removed)
    {
        removeQuarantineEntry (startUpLeftovers.back());
        startUpLeftovers.pop_back();
    }

    if (startUpLeftovers.empty())
        startUpCleanUpDone.signal();

    return true;
}

FenzoRemoteCatalogResult FenzoSpaceContentService::loadCachedPair (FenzoRemoteCatalogCache::Pair pair,
                                                                   FenzoSignedCatalogBytes* bytesRead) const
{
    if (! cache.isFolderUsable())
    {
        FenzoRemoteCatalogResult missing;
        missing.code = FenzoSpacePackResultCode::missing;
        missing.message = "Remote catalog or signature is missing.";
        return missing;
    }

    return FenzoRemoteCatalog::loadSignedFiles (cache.getCatalogFile (pair), cache.getSignatureFile (pair), trustedKeys,
                                                config.pluginVersion, config.allowFileUrls, limits,
                                                config.allowLoopbackServer, bytesRead);
}

void FenzoSpaceContentService::loadCachedCatalog()
{
    auto current = loadCachedPair (FenzoRemoteCatalogCache::Pair::current);

    const std::lock_guard<std::mutex> lock (mutex);

    if (current.isOk())
    {
        catalog = std::move (current.snapshot);
        return;
    }

    if (cache.anyFileExists())
    {
        recoveryNeeded = true;
        recovering = true;
        recoveryMessage = "Preparing cached catalog recovery.";
        status.phase = Phase::verifying;
        status.progress = 0.0f;
        status.message = recoveryMessage;
    }
}

FenzoContentWriterLock::Acquisition FenzoSpaceContentService::acquireWriterLock (const std::function<void()>& onHeldElsewhere)
{
    // Waiting on the thread's own event lets cancel() and shutdown() cut a step short.
    return writerLock.acquire (cancelRequested, [this] (int milliseconds) { wait (milliseconds); }, onHeldElsewhere);
}

bool FenzoSpaceContentService::acquireWriterLockFor (float progress, const char* cancelledMessage, const char* consequence)
{
    const auto acquisition = acquireWriterLock ([this, progress] { publish (Phase::downloading, progress, waitingForAnotherMessage); });

    if (acquisition == Acquisition::acquired)
        return true;

    if (acquisition == Acquisition::cancelled || cancelRequested.load())
        publish (Phase::cancelled, progress, cancelledMessage);
    else if (acquisition == Acquisition::heldTooLong)
        publish (Phase::failed, progress, juce::String ("Another R-Fenzo is still updating the library; ") + consequence);
    else
        publish (Phase::failed, progress, juce::String ("The Content Service writer lock is unavailable; ") + consequence);

    return false;
}

void FenzoSpaceContentService::recoverCachedCatalog()
{
    const auto acquisition = acquireWriterLock ([this] { showRecoveryStep ("Recovering cached Space catalog."); });

    if (acquisition != Acquisition::acquired)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        endRecoveryLocked (cancelRequested.load() ? Phase::cancelled : Phase::failed,
                           "Cached catalog recovery could not acquire the writer lock.");
        return;
    }

    FenzoScopedWriterLockHold hold (writerLock);
    auto current = loadCachedPair (FenzoRemoteCatalogCache::Pair::current);

    if (! current.isOk())
    {
        FenzoSignedCatalogBytes previousBytes;
        auto previous = loadCachedPair (FenzoRemoteCatalogCache::Pair::previous, &previousBytes);

        if (previous.isOk() && ! cache.restorePrevious (previousBytes.catalog, previousBytes.signature))
        {
            const std::lock_guard<std::mutex> lock (mutex);
            endRecoveryLocked (Phase::failed, "Verified catalog backup could not be restored.");
            return;
        }

        // With neither pair valid the service starts without a catalog; the next refresh fetches one.
        current = std::move (previous);
    }

    const std::lock_guard<std::mutex> lock (mutex);

    if (current.isOk())
        catalog = std::move (current.snapshot);

    endRecoveryLocked (Phase::idle, {});
}

void FenzoSpaceContentService::showRecoveryStep (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    recoveryMessage = message;

    // Unless the status shows a kept download that was cancelled meanwhile.
    if (status.phase == Phase::verifying)
        status.message = message;
}

void FenzoSpaceContentService::endRecoveryLocked (FenzoSpaceContentPhase phase, const juce::String& message)
{
    recovering = false;

    // Work kept meanwhile starts below in place of the recovery's own outcome: a download that then
    // finds no catalog names why from this (until a refresh says otherwise), so that a failed
    // recovery is never hidden behind it.
    if (! catalog.has_value())
        noCatalogReason = phase == Phase::idle ? juce::String (noRecoverableCatalogMessage) : message;

    // What waited for the recovery starts in the same step, so the status never shows an idle
    // moment between the two: the refresh first, so that a kept download meets the newest
    // catalog and its outcome is the one left in the status. The refresh's status names the kept
    // pack, whose card goes on showing it on its way.
    if (refreshPending)
    {
        startOperationLocked ("Refreshing Space catalog.", remoteRequestKept ? *pendingRemoteRequest : FenzoRemoteSpaceDownloadRequest {});
        return;
    }

    if (remoteRequestKept)
    {
        startKeptRemoteRequestLocked();
        return;
    }

    // A kept download cancelled meanwhile stays the last word, unless the recovery itself failed.
    if (phase == Phase::idle && status.phase == Phase::cancelled)
        return;

    setStatusIdentityLocked ({});
    status.phase = phase;
    status.progress = 0.0f;
    status.message = message;
}

bool FenzoSpaceContentService::startKeptRemoteRequestLocked()
{
    remoteRequestKept = false;
    startOperationLocked ("Preparing Space download.", *pendingRemoteRequest);

    if (! std::exchange (keptRemoteRequestCancelled, false))
        return true;

    // Cancelled while it waited: it ends where it would have started.
    pendingRemoteRequest.reset();
    status.phase = Phase::cancelled;
    status.message = downloadCancelledMessage;
    return false;
}

juce::String FenzoSpaceContentService::synchronizeCatalogFromCache (bool requireCatalog)
{
    std::optional<FenzoRemoteCatalogSnapshot> best;

    for (auto pair : { FenzoRemoteCatalogCache::Pair::current, FenzoRemoteCatalogCache::Pair::previous })
    {
        auto result = loadCachedPair (pair);

        if (! result.isOk())
            continue;

        if (! best.has_value())
            best = std::move (result.snapshot);
        else if (result.snapshot->catalogVersion == best->catalogVersion && result.snapshot->catalogSha256 != best->catalogSha256)
            return "Shared catalog has an immutable-version conflict.";
        else if (result.snapshot->catalogVersion > best->catalogVersion)
            best = std::move (result.snapshot);
    }

    if (! best.has_value())
        return requireCatalog ? "No verified shared catalog is available for installation." : "";

    const std::lock_guard<std::mutex> lock (mutex);

    if (isRollbackLocked (*best))
        return "Shared catalog rollback or immutable-version conflict was rejected.";

    catalog = std::move (best);
    return {};
}

bool FenzoSpaceContentService::isRollbackLocked (const FenzoRemoteCatalogSnapshot& candidate) const
{
    return catalog.has_value()
        && (candidate.catalogVersion < catalog->catalogVersion
            || (candidate.catalogVersion == catalog->catalogVersion && candidate.catalogSha256 != catalog->catalogSha256));
}

//==============================================================================
void FenzoSpaceContentService::processRefresh()
{
    const auto signatureUrl = config.signatureUrl.isNotEmpty() ? config.signatureUrl : config.catalogUrl + ".sig";

    FenzoContentFetcher::Options options;
    options.connectionTimeoutMs = config.catalogTimeoutMs;
    options.allowFileUrls = config.allowFileUrls;
    options.allowLoopbackServer = config.allowLoopbackServer;

    juce::MemoryBlock catalogBytes, signatureBytes;
    options.maxBytes = limits.maxManifestBytes;
    bool fetched = fetcher.fetchBounded (config.catalogUrl, catalogBytes, options, cancelRequested);

    options.maxBytes = FenzoRemoteCatalog::signatureBytes;
    fetched = fetched && fetcher.fetchBounded (signatureUrl, signatureBytes, options, cancelRequested);

    if (! fetched)
        return publish (Phase::failed, 0.0f, catalogFailureMessage ("Catalog refresh failed", getCatalogSnapshot().has_value()));

    const auto parsed = FenzoRemoteCatalog::parseSignedData (catalogBytes, signatureBytes, trustedKeys, config.pluginVersion,
                                                             config.allowFileUrls, limits, config.allowLoopbackServer);

    if (! parsed.isOk())
        return publish (Phase::failed, 0.0f, catalogFailureMessage ("Catalog verification failed", getCatalogSnapshot().has_value()));

    const auto rejectRollback = [this, &parsed]
    {
        const std::lock_guard<std::mutex> lock (mutex);

        if (! isRollbackLocked (*parsed.snapshot))
            return false;

        publishLocked (Phase::failed, status.progress, "Catalog rollback or immutable-version conflict was rejected.");
        return true;
    };

    if (rejectRollback())
        return;

    if (! acquireWriterLockFor (0.0f, "Catalog refresh was cancelled.", "the verified cache was not changed."))
        return;

    FenzoScopedWriterLockHold hold (writerLock);
    const auto conflict = synchronizeCatalogFromCache (false);

    if (conflict.isNotEmpty())
        return publish (Phase::failed, 0.0f, conflict);

    // Another process may have committed a newer catalog while this one was being fetched.
    if (rejectRollback())
        return;

    commitRefresh (catalogBytes, signatureBytes, *parsed.snapshot);
}

void FenzoSpaceContentService::commitRefresh (const juce::MemoryBlock& catalogBytes, const juce::MemoryBlock& signatureBytes,
                                              const FenzoRemoteCatalogSnapshot& snapshot)
{
    switch (cache.commit (catalogBytes, signatureBytes))
    {
        case FenzoRemoteCatalogCache::CommitOutcome::committed:
        {
            const std::lock_guard<std::mutex> lock (mutex);
            catalog = snapshot;
            publishLocked (Phase::idle, 1.0f, "Space catalog is current.");
            return;
        }

        case FenzoRemoteCatalogCache::CommitOutcome::notCached:
            return publish (Phase::failed, 0.0f, "Verified catalog could not be cached.");

        case FenzoRemoteCatalogCache::CommitOutcome::notReplaced:
            return publish (Phase::failed, 0.0f, "Verified catalog could not replace the last known good cache.");
    }
}
} // namespace rfenzo
