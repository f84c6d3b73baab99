#include "service/FenzoRemoteCatalogCache.h"

#include "library/FenzoSpacePackFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
const char* suffix (FenzoRemoteCatalogCache::Pair pair) noexcept
{
    switch (pair)
    {
        case FenzoRemoteCatalogCache::Pair::current:  return "";
        case FenzoRemoteCatalogCache::Pair::previous: return ".previous";
        case FenzoRemoteCatalogCache::Pair::pending:  return ".tmp";
    }

    return "";
}

// Seen without following a link: a dangling link still counts as there.
bool exists (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// rename(2) without the framework's copy fallback, so a move never becomes a partial copy.
bool moveEntry (const juce::File& from, const juce::File& to)
{
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}

bool writeAll (int fd, const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;

    while (written < bytes.getSize())
    {
        const auto result = ::write (fd, data + written, bytes.getSize() - written);

        if (result < 0 && errno == EINTR)
            continue;

        if (result <= 0)
            return false;

        written += (size_t) result;
    }

    return true;
}

// Makes the folder's entries (names created, renamed or removed) durable.
bool syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}

// Writes a fresh hidden file beside the target and renames it over the target, so a reader sees
// the old bytes or the new ones, never a mixture, and a link at the target is replaced, not followed.
// The bytes reach the disk before the rename and the rename before this returns, so a power loss
// never leaves an empty or half-written file under the target's name.
bool writeWhole (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const auto temporary = file.getSiblingFile ("." + file.getFileName() + "."
                                                + juce::Uuid().toString() + ".part");
    const int fd = ::open (temporary.getFullPathName().toRawUTF8(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const bool written = writeAll (fd, bytes) && ::fsync (fd) == 0;

    if (::close (fd) != 0 || ! written || ! moveEntry (temporary, file))
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }

    return syncFolder (file.getParentDirectory());
}

// Deletes a file or a link, never what a link points to.
void removeEntry (const juce::File& file)
{
    if (exists (file))
        file.deleteFile();
}
} // namespace

FenzoRemoteCatalogCache::FenzoRemoteCatalogCache (const juce::File& catalogFolderIn)
    : folder (catalogFolderIn)
{
}

juce::File FenzoRemoteCatalogCache::getCatalogFile (Pair pair) const
{
    return folder.getChildFile (juce::String ("remote-v1.json") + suffix (pair));
}

juce::File FenzoRemoteCatalogCache::getSignatureFile (Pair pair) const
{
    return folder.getChildFile (juce::String ("remote-v1.sig") + suffix (pair));
}

bool FenzoRemoteCatalogCache::isFolderUsable() const
{
    const auto kind = getPackEntryInfo (folder).kind;
    return kind == FenzoPackEntryKind::absent || kind == FenzoPackEntryKind::directory;
}

bool FenzoRemoteCatalogCache::anyFileExists() const
{
    if (! isFolderUsable())
        return false;

    for (auto pair : { Pair::current, Pair::previous, Pair::pending })
        if (exists (getCatalogFile (pair)) || exists (getSignatureFile (pair)))
            return true;

    return false;
}

bool FenzoRemoteCatalogCache::restorePrevious (const juce::MemoryBlock& catalogBytes,
                                               const juce::MemoryBlock& signatureBytes) const
{
    return getPackEntryInfo (folder).kind == FenzoPackEntryKind::directory
        && writeWhole (getCatalogFile (Pair::current), catalogBytes)
        && writeWhole (getSignatureFile (Pair::current), signatureBytes);
}

FenzoRemoteCatalogCache::CommitOutcome FenzoRemoteCatalogCache::commit (const juce::MemoryBlock& catalogBytes,
                                                                        const juce::MemoryBlock& signatureBytes) const
{
    const auto pendingCatalog = getCatalogFile (Pair::pending);
    const auto pendingSignature = getSignatureFile (Pair::pending);

    const auto removePending = [&]
    {
        removeEntry (pendingCatalog);
        removeEntry (pendingSignature);
    };

    // A link in the folder's place is never followed: the files would land wherever it points.
    if (! createRealDirectory (folder) || ! writeWhole (pendingCatalog, catalogBytes)
        || ! writeWhole (pendingSignature, signatureBytes))
    {
        removePending();
        return CommitOutcome::notCached;
    }

    const auto currentCatalog = getCatalogFile (Pair::current);
    const auto currentSignature = getSignatureFile (Pair::current);
    const auto previousCatalog = getCatalogFile (Pair::previous);
    const auto previousSignature = getSignatureFile (Pair::previous);

    removeEntry (previousCatalog);
    removeEntry (previousSignature);

    const bool hadCatalog = exists (currentCatalog);
    const bool hadSignature = exists (currentSignature);
    bool catalogKept = false, signatureKept = false;
    bool movesSucceeded = true;

    if (hadCatalog)
        movesSucceeded = catalogKept = moveEntry (currentCatalog, previousCatalog);

    if (movesSucceeded && hadSignature)
        movesSucceeded = signatureKept = moveEntry (currentSignature, previousSignature);

    if (movesSucceeded && moveEntry (pendingSignature, currentSignature) && moveEntry (pendingCatalog, currentCatalog))
    {
        // The renames are durable before the new catalog is reported current.
        syncFolder (folder);
        return CommitOutcome::committed;
    }

    // Put back what was current before; a file that was never moved away stays where it is.
    if (catalogKept)
    {
        removeEntry (currentCatalog);
        moveEntry (previousCatalog, currentCatalog);
    }

    if (signatureKept)
    {
        removeEntry (currentSignature);
        moveEntry (previousSignature, currentSignature);
    }

    removePending();
    syncFolder (folder);
    return CommitOutcome::notReplaced;
}
} // namespace rfenzo
