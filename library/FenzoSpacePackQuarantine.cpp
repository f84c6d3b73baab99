/*
 * Bounds the "Quarantine" folder under a content root. quarantineDirectory moves a failed
 * directory there, or deletes it when the move fails, and then trims. Trimming lists the folder's
 * entries newest first by status-change time and sizes each tree without following links. It keeps
 * entries while they fit the entry and byte limits and deletes the rest, except that the newest
 * "repair-" entry is kept whatever its size.
 */
#include "library/FenzoSpacePackQuarantine.h"

#include "library/FenzoSpacePackFiles.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace rfenzo
{
namespace
{
namespace fs = std::filesystem;

struct QuarantineEntry
{
    fs::path path;
    struct timespec changed {};
    std::int64_t bytes = 0;
    bool isRepairCopy = false;
};

// Orders by status-change time, seconds then nanoseconds, so sorting with it puts the newest entry
// first.
bool isNewer (const QuarantineEntry& a, const QuarantineEntry& b) noexcept
{
    if (a.changed.tv_sec != b.changed.tv_sec)
        return a.changed.tv_sec > b.changed.tv_sec;

    return a.changed.tv_nsec > b.changed.tv_nsec;
}

// The bytes of the regular files in a tree, links and anything else counted as nothing and never followed.
std::int64_t treeBytes (const fs::path& root)
{
    std::error_code error;

    // symlink_status does not follow links, so a link at the root counts as zero bytes and a lone
    // regular file as its own size.
    if (! fs::is_directory (fs::symlink_status (root, error)))
        return fs::is_regular_file (fs::symlink_status (root, error)) ? (std::int64_t) fs::file_size (root, error) : 0;

    std::int64_t total = 0;

    for (fs::recursive_directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
    {
        struct stat info {};

        if (::lstat (it->path().c_str(), &info) == 0 && S_ISREG (info.st_mode))
            total += (std::int64_t) info.st_size;
    }

    return total;
}

// The status-change time moves with every rename, so it tells when an entry entered "Quarantine".
std::vector<QuarantineEntry> listQuarantine (const fs::path& quarantine)
{
    std::vector<QuarantineEntry> entries;
    std::error_code error;

    for (fs::directory_iterator it (quarantine, error), end; ! error && it != end; it.increment (error))
    {
        QuarantineEntry entry;
        entry.path = it->path();
        struct stat info {};

        // If lstat fails, changed stays zero and the entry sorts as the oldest, making it among
        // the first to be trimmed.
        if (::lstat (entry.path.c_str(), &info) == 0)
            entry.changed = info.st_ctim;

        entry.bytes = treeBytes (entry.path);
        entry.isRepairCopy = entry.path.filename().native().rfind ("repair-", 0) == 0;
        entries.push_back (std::move (entry));
    }

    std::sort (entries.begin(), entries.end(), isNewer);
    return entries;
}
} // namespace

void quarantineDirectory (const juce::File& directory, const juce::File& contentRoot, const FenzoSpacePackLimits& limits)
{
    if (getPackEntryInfo (directory).kind != FenzoPackEntryKind::directory)
        return;

    const auto quarantine = contentRoot.getChildFile ("Quarantine");

    // A fresh "invalid-" name is built from a new UUID; if the folder cannot be made or the move
    // fails, the tree is deleted instead.
    if (! createRealDirectory (quarantine)
        || ! moveWithoutReplacing (directory, quarantine.getNonexistentChildFile ("invalid-" + juce::Uuid().toString(), {})))
        removeTree (directory);

    trimQuarantine (contentRoot, limits);
}

std::vector<std::filesystem::path> findQuarantineExcess (const juce::File& contentRoot, const FenzoSpacePackLimits& limits)
{
    const auto quarantine = contentRoot.getChildFile ("Quarantine");
    std::vector<fs::path> excess;

    if (getPackEntryInfo (quarantine).kind != FenzoPackEntryKind::directory)
        return excess;

    int keptEntries = 0;
    std::int64_t keptBytes = 0;
    bool newestRepairCopySeen = false;

    for (const auto& entry : listQuarantine (fs::path (quarantine.getFullPathName().toStdString())))
    {
        // Only the first repair copy met in newest-first order is exempt; older repair copies face
        // the limits like any other entry.
        const bool isNewestRepairCopy = entry.isRepairCopy && ! newestRepairCopySeen;
        newestRepairCopySeen = newestRepairCopySeen || entry.isRepairCopy;

        // An entry that does not fit goes to excess but does not stop the walk: with 100 bytes
        // allowed, entries of 80, 50 and 20 keep the first and third.
        const bool fits = keptEntries < limits.maxQuarantineEntries && keptBytes + entry.bytes <= limits.maxQuarantineBytes;

        // The exempt copy still adds to the kept counts, so it can push later entries out.
        if (fits || isNewestRepairCopy)
        {
            ++keptEntries;
            keptBytes += entry.bytes;
            continue;
        }

        excess.push_back (entry.path);
    }

    return excess;
}

void trimQuarantine (const juce::File& contentRoot, const FenzoSpacePackLimits& limits)
{
    for (const auto& entry : findQuarantineExcess (contentRoot, limits))
        removeQuarantineEntry (entry);
}

void removeQuarantineEntry (const std::filesystem::path& entry)
{
    std::error_code error;
    // Errors are ignored; remove_all removes a link itself, not its target.
    fs::remove_all (entry, error);
}
} // namespace rfenzo
