// The installing half of the content service worker: downloads of catalog packs and
// installations of local archives, both ending in the pack validator's import.
#include "service/FenzoSpaceContentService.h"

#include "library/FenzoSpacePackFileStream.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace rfenzo
{
namespace
{
using Phase = FenzoSpaceContentPhase;

// One message for a failed fetch, a size other than the catalog's archiveBytes, a hash other than
// archiveSha256, and a cancelled fetch.
const char* const downloadFailedMessage = "Space download failed or its catalog receipt did not match.";
const char* const notInstalledConsequence = "the Space Pack was not installed.";

// A new "download-<uuid>.rfenzopack" in Staging, created exclusively so that it is never a file
// that was there before (or a link planted under that name); deleted when the operation ends.
struct StagedArchive
{
    // Stays a default File until create succeeds, so the destructor unlinks only a file this
    // object made.
    juce::File file;
    int descriptor = -1;

    // Runs on every return from the process methods, successful import included, so no staged
    // archive stays in Staging; the descriptor closes before the name goes.
    ~StagedArchive()
    {
        closeDescriptor();

        if (file != juce::File())
            ::unlink (file.getFullPathName().toRawUTF8());
    }

    bool create (const juce::File& staging)
    {
        // Each try takes a fresh Uuid; O_EXCL fails with EEXIST on a taken name, the only error
        // that leads to another try, at most 16. O_NOFOLLOW refuses a link at that name and 0600
        // limits access to the owner.
        for (int attempt = 0; attempt < 16; ++attempt)
        {
            const auto candidate = staging.getChildFile ("download-" + juce::Uuid().toString() + ".rfenzopack");
            descriptor = ::open (candidate.getFullPathName().toRawUTF8(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

            if (descriptor >= 0)
            {
                file = candidate;
                return true;
            }

            if (errno != EEXIST)
                return false;
        }

        return false;
    }

    // ::write may take fewer bytes than asked, so 100 bytes may go as 60 then 40. EINTR repeats
    // the call; any other error, or a call that writes nothing, returns false.
    bool write (const void* data, size_t numBytes)
    {
        auto* bytes = static_cast<const char*> (data);

        while (numBytes > 0)
        {
            const auto written = ::write (descriptor, bytes, numBytes);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            numBytes -= (size_t) written;
        }

        return true;
    }

    bool closeDescriptor()
    {
        // descriptor becomes -1 before close runs, so a later call, such as the destructor's,
        // never closes it twice even after a failed close; with nothing open the result is true.
        return descriptor < 0 || ::close (std::exchange (descriptor, -1)) == 0;
    }
};

// All three of id, version and manifest hash must match; the first match wins. The pointer points
// into the catalog, so callers use it only under the mutex.
const FenzoRemoteSpacePack* findPack (const FenzoRemoteCatalogSnapshot& catalog, const FenzoRemoteSpaceDownloadRequest& request)
{
    for (const auto& pack : catalog.packs)
        if (pack.spaceId == request.spaceId && pack.packVersion == request.packVersion
            && pack.manifestSha256 == request.manifestSha256)
            return &pack;

    return nullptr;
}

bool isInstallable (const FenzoRemoteSpacePack* pack) noexcept
{
    return pack != nullptr && ! pack->revoked && ! pack->requiresNewerPlugin;
}

// The exact, case-sensitive entry "manifest.json", read with a bound one byte above the limit.
juce::String readArchiveManifestSha256 (const juce::File& archive, juce::int64 maxManifestBytes)
{
    juce::ZipFile zip (archive);
    const int index = zip.getIndexOfFileName ("manifest.json", false);

    if (index < 0)
        return {};

    std::unique_ptr<juce::InputStream> entry (zip.createStreamForEntry (index));

    if (entry == nullptr)
        return {};

    juce::MemoryBlock manifest;
    // With a limit of 1,000, a 1,500-byte entry stops at 1,001 bytes and is refused, while a
    // 1,000-byte manifest is read whole.
    const auto bytesRead = entry->readIntoMemoryBlock (manifest, (ssize_t) (maxManifestBytes + 1));

    // A missing entry, an unreadable stream, an empty manifest and an oversized one all give an
    // empty string.
    if (bytesRead == 0 || (juce::int64) bytesRead > maxManifestBytes)
        return {};

    return calculateSha256Hex (manifest.getData(), manifest.getSize());
}
} // namespace

//==============================================================================
void FenzoSpaceContentService::processDownload (const FenzoRemoteSpaceDownloadRequest& request)
{
    // Copied under the lock so the fetch, which runs without the mutex, works on values that
    // cannot change beneath it.
    FenzoRemoteSpacePack pack;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto* found = catalog.has_value() ? findPack (*catalog, request) : nullptr;

        if (! catalog.has_value() || ! isInstallable (found))
        {
            status.phase = Phase::failed;
            status.progress = 0.0f;
            // With a catalog, the pack is missing or not installable; without one, a recorded
            // reason loses its trailing periods and gets the consequence after "; ".
            status.message = catalog.has_value()               ? juce::String ("The requested immutable Space version is unavailable.")
                           : noCatalogReason.isNotEmpty()       ? noCatalogReason.trimCharactersAtEnd (".") + "; " + notInstalledConsequence
                                                                : juce::String ("No verified catalog is available.");
            return;
        }

        pack = *found;
    }

    FenzoContentFetcher::Options options;
    options.maxBytes = pack.archiveBytes;
    options.connectionTimeoutMs = config.archiveTimeoutMs;
    options.allowFileUrls = config.allowFileUrls;
    options.allowLoopbackServer = config.allowLoopbackServer;
    options.chunkDelayMs = config.downloadChunkDelayMs;
    // pack lives in this frame until the fetch returns. 5,000 of 20,000 bytes received gives
    // progress 0.25.
    options.onProgress = [this, &pack] (juce::int64 received)
    {
        publish (Phase::downloading, (float) ((double) received / (double) pack.archiveBytes), "Downloading Space Pack.");
    };

    juce::MemoryBlock archive;

    if (! fetcher.fetchBounded (pack.downloadUrl, archive, options, cancelRequested)
        || (juce::int64) archive.getSize() != pack.archiveBytes
        || calculateSha256Hex (archive.getData(), archive.getSize()) != pack.archiveSha256)
        return publish (cancelRequested.load() ? Phase::cancelled : Phase::failed, 0.0f, downloadFailedMessage);

    // Taken only after the bytes are in memory, so the network wait never holds the writer lock.
    if (! acquireWriterLockFor (1.0f, downloadCancelledMessage, notInstalledConsequence))
        return;

    FenzoScopedWriterLockHold hold (writerLock);

    // The last point at which a download can be cancelled.
    if (cancelRequested.load())
        return publish (Phase::cancelled, 1.0f, downloadCancelledMessage);

    // Any non-empty text returned ends the download as a failure before the pack is looked up
    // again.
    const auto conflict = synchronizeCatalogFromCache (true);

    if (conflict.isNotEmpty())
        return publish (Phase::failed, 1.0f, conflict);

    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto* shared = catalog.has_value() ? findPack (*catalog, request) : nullptr;

        // Looked up again in the catalog as it now stands: the pack must still be installable with
        // the size and archive hash of the bytes already fetched.
        if (! isInstallable (shared) || shared->archiveBytes != pack.archiveBytes || shared->archiveSha256 != pack.archiveSha256)
        {
            status.phase = Phase::failed;
            status.progress = 1.0f;
            status.message = "The requested immutable Space version is unavailable in the shared catalog.";
            return;
        }
    }

    StagedArchive staged;
    const auto staging = getStagingFolder();

    // Stops at the first failed step; a failed close counts too, as the data may not have reached
    // the file.
    if (! createRealDirectory (staging) || ! staged.create (staging) || ! staged.write (archive.getData(), archive.getSize())
        || ! staged.closeDescriptor())
        return publish (Phase::failed, 1.0f, "Space download could not be staged.");

    // Verification and import read the staged file, so the in-memory copy is freed first.
    archive.reset();
    publish (Phase::verifying, 1.0f, "Verifying Space Pack.");

    // The manifest in the staged file must hash to the requested receipt before the validator sees
    // it.
    if (readArchiveManifestSha256 (staged.file, limits.maxManifestBytes) != request.manifestSha256)
        return publish (Phase::failed, 1.0f, "The archive manifest receipt did not match the verified catalog.");

    publish (Phase::installing, 1.0f, "Installing Space Pack.");
    sleepBeforeImport();

    const auto imported = FenzoSpacePackValidator::importArchive (staged.file, contentRoot, trustedKeys, limits);

    if (! imported.isOk())
        return publish (Phase::failed, 1.0f, imported.message);

    // Checked again on the manifest the validator imported.
    if (imported.manifest->manifestSha256 != request.manifestSha256)
        return publish (Phase::failed, 1.0f, "Installed manifest receipt did not match the catalog.");

    publish (Phase::installed, 1.0f, "Space Pack installed.", &*imported.manifest);
}

//==============================================================================
void FenzoSpaceContentService::processLocalArchive (const FenzoLocalSpaceDownloadRequest& request)
{
    if (! acquireWriterLockFor (0.0f, downloadCancelledMessage, notInstalledConsequence))
        return;

    FenzoScopedWriterLockHold hold (writerLock);
    const auto staging = getStagingFolder();

    if (! createRealDirectory (staging))
        return publish (Phase::failed, 0.0f, "Content staging directory could not be created.");

    StagedArchive staged;
    FenzoSpacePackFileStream source (request.archive);

    if (! staged.create (staging) || ! source.openedOk())
        return publish (Phase::failed, 0.0f, "Local Space archive could not be staged.");

    juce::HeapBlock<char> chunk ((size_t) FenzoContentFetcher::chunkBytes);
    juce::int64 copied = 0;

    // Cancellation and a stopping thread are checked before each chunk; a read giving no bytes
    // before the source is exhausted is a failure.
    while (! source.isExhausted())
    {
        if (threadShouldExit() || cancelRequested.load())
            return publish (Phase::cancelled, 0.0f, downloadCancelledMessage);

        const int got = source.read (chunk.get(), FenzoContentFetcher::chunkBytes);

        if (got <= 0 || ! staged.write (chunk.get(), (size_t) got))
            return publish (Phase::failed, 0.0f, "Space download staging failed.");

        copied += got;
        // Progress uses the request's expected size: 196,608 bytes copied of 262,144 gives 0.75.
        publish (Phase::downloading, (float) ((double) copied / (double) request.expectedBytes), "Copying local Space archive.");
    }

    if (! staged.closeDescriptor())
        return publish (Phase::failed, 0.0f, "Space download staging failed.");

    publish (Phase::verifying, 1.0f, "Verifying archive receipt.");

    // Bytes counted while copying, the file's size on disk and its SHA-256 must each match the
    // request.
    if (copied != request.expectedBytes || staged.file.getSize() != request.expectedBytes
        || calculateRegularFileSha256 (staged.file) != request.sha256)
        return publish (Phase::failed, 1.0f, "Space archive receipt does not match the catalog.");

    // The last cancellation check; import follows without another.
    if (cancelRequested.load())
        return publish (Phase::cancelled, 1.0f, downloadCancelledMessage);

    publish (Phase::installing, 1.0f, "Validating and installing Space Pack.");
    sleepBeforeImport();

    const auto imported = FenzoSpacePackValidator::importArchive (staged.file, contentRoot, trustedKeys, limits);

    if (! imported.isOk())
        return publish (Phase::failed, 1.0f, imported.message);

    publish (Phase::installed, 1.0f, "Space Pack installed.", &*imported.manifest);
}

void FenzoSpaceContentService::sleepBeforeImport() const
{
    // With file URLs refused or no delay set, import starts at once.
    if (config.allowFileUrls && config.installDelayMs > 0)
        juce::Thread::sleep (config.installDelayMs);
}
} // namespace rfenzo
