#pragma once

#include "library/FenzoContentIpcProtocol.h"
#include "library/FenzoSpacePack.h"
#include "service/FenzoContentFetcher.h"
#include "service/FenzoContentServiceConfig.h"
#include "service/FenzoContentWriterLock.h"
#include "service/FenzoRemoteCatalog.h"
#include "service/FenzoRemoteCatalogCache.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace rfenzo
{
/** One immutable pack version the plug-in asked for, with the request's id and whether the
    plug-in should load the pack once it is installed.
*/
struct FenzoRemoteSpaceDownloadRequest
{
    juce::String spaceId;
    std::uint32_t packVersion = 0;
    juce::String manifestSha256;
    juce::String requestId;
    bool loadAfterInstall = false;
};

/** A local ".rfenzopack" file to install, with the size and SHA-256 its copy must have. */
struct FenzoLocalSpaceDownloadRequest
{
    juce::File archive;
    juce::int64 expectedBytes = 0;
    juce::String sha256;
};

//==============================================================================
/** The working core of the content service: the verified remote catalog, one status record and
    the requests of the pipe connection, worked off one at a time on the thread
    "Fenzo service".

    The constructor loads the cached catalog and starts the worker, whose first job is to find
    what a crashed process left in "Staging" and what "Quarantine" holds beyond its bounds; it
    removes them a small batch at a time whenever no request waits, so the program answers at once
    and requests run promptly however much was left. When the cache needs repair, recovery comes
    right after the search. The
    worker refreshes the signed catalog and keeps its cache under the cross-process writer lock of
    the content root, so that no process rolls the shared catalog back.

    Every request operation refuses (false) while an operation runs, so at most one is queued or
    running at a time; the status says how the last one went. While the cached catalog is recovered
    at start, a refresh and one download or repair are kept instead and run once recovery ends,
    the refresh first; one download or repair sent while a catalog refresh runs is kept the same
    way and starts as the refresh ends. The status names the kept pack from the moment it is kept
    until its own outcome. A download that finds no catalog gives as its cause the latest reason
    there is none: the recovery's sentence when recovery left none (it failed, or no cached pair
    could be verified), replaced by the cause of each later refresh that fails while there is none
    (its sentence up to the consequence). Failures never remove the catalog in memory.

    Another R-Fenzo holding the writer lock is waited for (its installations are normal work), with
    the status saying so; only a lock that cannot be taken for a reason of its own ends an
    operation within seconds.

    Threading: every public operation may be called from any thread. One mutex guards the status,
    the catalog and the requests; it is never held across a fetch, a file operation or a lock wait.
    cancel() interrupts a fetch in progress at once.
*/
class FenzoSpaceContentService : private juce::Thread
{
public:
    FenzoSpaceContentService (const juce::File& contentRoot,
                              std::vector<FenzoTrustedContentKey> trustedKeys,
                              const FenzoSpacePackLimits& limits,
                              const FenzoContentServiceConfig& config);

    /** Cancels the running operation and waits for the worker to end. */
    ~FenzoSpaceContentService() override;

    //==============================================================================
    /** Queues a catalog refresh. False while busy, while a refresh is pending, when the worker has
        ended or when no catalog URL is configured. While the cached catalog is being recovered at
        start it is accepted and starts as soon as recovery ends.
    */
    bool refreshCatalog();

    /** Queues the download of one immutable pack version. False for an invalid space id, version 0
        or a malformed manifest digest, and while busy. An empty request id becomes a new UUID.
        While the cached catalog is recovered at start it is kept (one download or repair: false
        while one is kept; the status then names its pack but shows the recovery) and starts once
        recovery, and a refresh that waited with it, has ended; the status of that refresh names
        the kept pack too. Sent while a catalog refresh is queued or runs, it is kept alike: the
        refresh's status names its pack, and it starts in the step in which the refresh ends.
    */
    bool requestDownload (FenzoRemoteSpaceDownloadRequest request);

    /** A download of the same immutable version; the import repairs a corrupt installed copy. */
    bool repair (const FenzoRemoteSpaceDownloadRequest& request);

    /** Repeats the last accepted download or repair with a new request id, accepted, kept or
        refused as that download would be now; false before any. */
    bool retry();

    /** Queues the installation of a local archive. Not reachable through the pipe connection.
        False while busy and during the start-up recovery. */
    bool requestLocalArchive (const FenzoLocalSpaceDownloadRequest& request);

    /** Asks the running operation to stop at its next check and interrupts a fetch in progress.
        The status is left to the operation; the flag stays set until a request is accepted. A
        download or repair kept during recovery is what a cancel then stops: it is dropped and the
        status says it was cancelled at once, naming its pack, while the recovery and a kept
        refresh go on; nothing else is stopped during recovery. Kept behind a running refresh
        (the one that runs first after recovery, or one it was sent during), it stops that refresh
        and ends cancelled in its place.
    */
    void cancel();

    /** Cancels, asks the worker to end and waits for it without a time limit. */
    void shutdown();

    //==============================================================================
    FenzoSpaceContentStatus getStatus() const;
    std::optional<FenzoRemoteCatalogSnapshot> getCatalogSnapshot() const;

    /** "Catalog" below the content root. */
    juce::File getCatalogFolder() const            { return cache.getFolder(); }

    /** "Staging" below the content root. */
    juce::File getStagingFolder() const            { return contentRoot.getChildFile ("Staging"); }

    /** Waits until the worker's start-up clean-up has ended (everything found removed, or
        skipped because another process held the lock); false on time-out. */
    bool waitForStartUpCleanUp (int timeoutMs) const   { return startUpCleanUpDone.wait ((double) timeoutMs); }

    static constexpr int idleWaitMs = 250;

    static constexpr const char* downloadCancelledMessage = "Space download was cancelled.";

    /** Why a start-up recovery that ended without failing left no catalog: neither cached pair
        could be verified. */
    static constexpr const char* noRecoverableCatalogMessage = "No verified catalog could be recovered from the cache.";

    /** The status while another R-Fenzo holds the writer lock and this operation waits for it. */
    static constexpr const char* waitingForAnotherMessage = "Another R-Fenzo is updating the library; waiting for it to finish.";

private:
    //==============================================================================
    void run() override;

    void publish (FenzoSpaceContentPhase phase, float progress, const juce::String& message,
                  const FenzoSpacePackManifest* manifest = nullptr);

    /** Sets the status; an outcome of the refresh that runs ahead of a kept download or repair
        starts that request instead. */
    void publishLocked (FenzoSpaceContentPhase phase, float progress, const juce::String& message,
                        const FenzoSpacePackManifest* manifest = nullptr);
    void startOperationLocked (const juce::String& message, const FenzoRemoteSpaceDownloadRequest& identity);
    void setStatusIdentityLocked (const FenzoRemoteSpaceDownloadRequest& identity);
    bool isBusyLocked() const noexcept;

    void findStartUpLeftovers();
    bool removeStartUpLeftovers();
    void loadCachedCatalog();
    void recoverCachedCatalog();
    void showRecoveryStep (const juce::String& message);
    void endRecoveryLocked (FenzoSpaceContentPhase phase, const juce::String& message);
    bool startKeptRemoteRequestLocked();
    juce::String synchronizeCatalogFromCache (bool requireCatalog);
    FenzoContentWriterLock::Acquisition acquireWriterLock (const std::function<void()>& onHeldElsewhere);
    bool acquireWriterLockFor (float progress, const char* cancelledMessage, const char* consequence);
    bool isRollbackLocked (const FenzoRemoteCatalogSnapshot& candidate) const;

    void processRefresh();
    void commitRefresh (const juce::MemoryBlock& catalogBytes, const juce::MemoryBlock& signatureBytes,
                        const FenzoRemoteCatalogSnapshot& snapshot);
    void processDownload (const FenzoRemoteSpaceDownloadRequest& request);
    void processLocalArchive (const FenzoLocalSpaceDownloadRequest& request);
    void sleepBeforeImport() const;

    FenzoRemoteCatalogResult loadCachedPair (FenzoRemoteCatalogCache::Pair pair,
                                             FenzoSignedCatalogBytes* bytesRead = nullptr) const;

    //==============================================================================
    const juce::File contentRoot;
    const std::vector<FenzoTrustedContentKey> trustedKeys;
    const FenzoSpacePackLimits limits;
    const FenzoContentServiceConfig config;
    const FenzoRemoteCatalogCache cache;
    FenzoContentWriterLock writerLock;   // worker thread only, after construction
    FenzoContentFetcher fetcher;
    std::vector<std::filesystem::path> startUpLeftovers;   // worker thread only

    static constexpr int leftoversPerTurn = 64;   // a request waits for at most one such batch

    mutable std::mutex mutex;
    std::optional<FenzoLocalSpaceDownloadRequest> pendingLocalRequest;
    std::optional<FenzoRemoteSpaceDownloadRequest> pendingRemoteRequest;
    std::optional<FenzoRemoteSpaceDownloadRequest> lastRemoteRequest;
    bool refreshPending = false;
    bool refreshRunning = false;               // taken by the worker, until its outcome is published
    bool remoteRequestKept = false;            // the pending remote request came during recovery or a refresh and has not started
    bool keptRemoteRequestCancelled = false;  // cancelled while the refresh ahead of it runs
    bool recoveryNeeded = false;
    bool recovering = false;            // from the start-up load until recovery has ended
    juce::String recoveryMessage;       // the recovery's sentence, also while the status shows a cancel
    juce::String noCatalogReason;       // why there is no catalog: the start-up recovery's sentence or the latest refresh failure's cause; empty when none was told
    std::optional<FenzoRemoteCatalogSnapshot> catalog;
    FenzoSpaceContentStatus status;

    std::atomic<bool> cancelRequested { false };
    juce::WaitableEvent startUpCleanUpDone { true };   // stays signalled once set

    JUCE_DECLARE_NON_COPYABLE (FenzoSpaceContentService)
};
} // namespace rfenzo
