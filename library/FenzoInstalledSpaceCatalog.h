#pragma once

#include "library/FenzoSharedSnapshot.h"
#include "library/FenzoSpacePack.h"

#include <atomic>
#include <functional>
#include <memory>

namespace rfenzo
{
/** One problem a catalog scan met: the space-id or version directory, a code and a sentence. */
struct FenzoInstalledSpaceCatalogIssue
{
    juce::File file;
    FenzoSpacePackResultCode code = FenzoSpacePackResultCode::ok;
    juce::String message;
};

/** The installed packs a catalog has listed, in a fixed order, with the issues of the scan that
    made this snapshot.

    Immutable once published and shared read-only through a shared pointer: any thread may read it
    without locking for as long as it holds the pointer. The order never changes during a
    catalog's life (packs are appended, never removed or moved), so the plug-in's space indices
    stay stable.
*/
struct FenzoInstalledSpaceCatalogSnapshot
{
    std::vector<FenzoSpacePackManifest> manifests;
    std::vector<FenzoInstalledSpaceCatalogIssue> issues;
    std::uint64_t snapshotId = 0;   /**< 0 for the constructor's empty snapshot, then one per scan */

    /** The first listed manifest with this identity and these receipts, or nullptr. */
    const FenzoSpacePackManifest* findExact (const juce::String& spaceId, std::uint32_t packVersion,
                                             const juce::String& manifestSha256,
                                             const juce::String& responseSetSha256) const noexcept;

    /** The listed manifest of this space with the highest pack version (the first on a tie), or nullptr. */
    const FenzoSpacePackManifest* findLatest (const juce::String& spaceId) const noexcept;
};

//==============================================================================
/** The plug-in's list of installed space packs, kept up to date by its own low-priority thread
    ("Fenzo catalog").

    Each scan checks every version directory below contentRoot/"Spaces" at metadataOnly depth and
    publishes a new immutable snapshot: the first scan that finds packs sorts them by space id and
    pack version; later scans append new packs, keep the entry of a pack that vanished or turned
    invalid, and keep the first entry of a pack whose bytes changed (reporting the change). A scan
    that finds no "Spaces" folder publishes the previous list again.

    Threading: getSnapshot and requestRefresh may be called from any thread and never wait longer
    than another thread's copy of the snapshot pointer;
    startBackgroundScanning and stopAndJoin from one controlling thread. The change callback runs
    on the catalog thread after every scan, so it should only hand the news on; the optional
    in-scan callback runs inside each scan, on whichever thread scans, after each installed version
    directory it has read and before it publishes, with everything the scan holds held (a test
    holds a scan in the middle of its work there). refresh is the catalog thread's own (tests may
    call it while the thread is not running).
*/
class FenzoInstalledSpaceCatalog final : private juce::Thread
{
public:
    using Snapshot = FenzoInstalledSpaceCatalogSnapshot;

    FenzoInstalledSpaceCatalog (const juce::File& contentRootIn,
                                std::vector<FenzoTrustedContentKey> trustedKeysIn,
                                const juce::String& pluginVersionIn,
                                const FenzoSpacePackLimits& limitsIn,
                                std::function<void()> changeCallbackIn,
                                std::function<void()> inScanCallbackIn = {});

    /** Stops and joins the thread. */
    ~FenzoInstalledSpaceCatalog() override;

    //==============================================================================
    /** Requests a scan and starts the thread at low priority when it is not running.
        True when the thread runs afterwards.
    */
    bool startBackgroundScanning();

    /** Requests one more scan and wakes the thread. Never blocks. */
    void requestRefresh();

    /** The current snapshot. */
    std::shared_ptr<const Snapshot> getSnapshot() const;

    /** Asks the thread to exit, wakes it and waits for it without a time limit. */
    void stopAndJoin();

    /** One scan: builds, publishes and returns the next snapshot. */
    std::shared_ptr<const Snapshot> refresh();

private:
    void run() override;
    void scanSpaceDirectory (const juce::File& spaceDirectory, std::vector<FenzoSpacePackManifest>& found,
                             std::vector<FenzoInstalledSpaceCatalogIssue>& issues) const;

    const juce::File contentRoot;
    const std::vector<FenzoTrustedContentKey> trustedKeys;
    const juce::String pluginVersion;
    const FenzoSpacePackLimits limits;
    const std::function<void()> changeCallback;
    const std::function<void()> inScanCallback;

    FenzoSharedSnapshot<const Snapshot> snapshot;
    std::uint64_t nextSnapshotId = 1;
    std::atomic<std::uint64_t> refreshGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE (FenzoInstalledSpaceCatalog)
};
} // namespace rfenzo
