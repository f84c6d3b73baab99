// The pack archive's central-directory reader, its entry checks and its bounded extraction.
// Whatever the bytes, an archive whose entries pass the checks extracts only inside the Staging
// folder it was given, never more than each entry's declared size and the expanded-size limit,
// and a successful extraction yields exactly the declared entries at exactly their declared sizes.

#include "library/FenzoSpacePackArchive.h"
#include "tests/fuzz/FuzzSupport.h"

#include <sys/stat.h>

namespace
{
using namespace rfenzo;

// Quoting the path in failure messages makes leading or trailing spaces in names visible.
juce::String describe (const juce::File& file)
{
    return file.getFullPathName().quoted();
}
} // namespace

// Each input is written as an archive file, opened, checked and extracted into staging. Then every
// item below the scratch folder is checked against the entries the archive declared.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto& scratch = fuzz::scratchFolder();
    const auto home = scratch.getChildFile ("home");
    const auto archiveFile = scratch.getChildFile ("archive.rfenzopack");
    const auto stagingRoot = scratch.getChildFile ("content").getChildFile ("Staging");
    const auto staging = stagingRoot.getChildFile ("fuzz");

    // Small bounds keep each run fast; the checks are the same whatever the numbers.
    FenzoSpacePackLimits limits;
    // This caps expansion at 1 << 20, or 1,048,576 bytes.
    limits.maxExpandedBytes = 1 << 20;

    // Removing the whole Staging folder keeps the previous input's files out of this run's count.
    stagingRoot.deleteRecursively (false);
    staging.createDirectory();
    archiveFile.deleteFile();
    // The temporary stream is destroyed at the end of the statement, so the bytes are on disk
    // before the archive is opened.
    juce::FileOutputStream (archiveFile).write (data, size);

    FenzoSpacePackArchive archive (archiveFile, limits.maxFiles);

    // Inputs that do not open or do not pass the entry checks end the run with nothing further to
    // check.
    if (! archive.isOpen())
        return 0;

    std::vector<FenzoSpacePackArchive::Entry> entries;

    if (! archive.checkEntries (limits, entries).isOk())
        return 0;

    juce::int64 declaredTotal = 0;

    for (const auto& entry : entries)
        declaredTotal += entry.declaredBytes;

    RFENZO_FUZZ_CHECK ((int) entries.size() <= limits.maxFiles, "no more entries than the limit");
    RFENZO_FUZZ_CHECK (declaredTotal <= limits.maxExpandedBytes, "the declared sizes stay within the limit");

    juce::String reason;
    bool diskFailed = false;
    const bool extracted = archive.extractTo (staging, entries, limits, reason, diskFailed);
    RFENZO_FUZZ_CHECK (extracted || reason.isNotEmpty(), "a failed extraction says why");

    juce::int64 writtenTotal = 0;

    for (const auto& item : fuzz::everythingBelow (scratch))
    {
        // These are the scratch folder's own items (the archive, home, content, Staging and its
        // fuzz folder) and are not counted as written output.
        if (item == archiveFile || item == home || item == stagingRoot || item == staging || item == stagingRoot.getParentDirectory())
            continue;

        RFENZO_FUZZ_CHECK (item.isAChildOf (staging), "written outside Staging: " + describe (item));

        struct stat info {};
        RFENZO_FUZZ_CHECK (::lstat (item.getFullPathName().toRawUTF8(), &info) == 0, describe (item));
        // Only folders and regular files may appear, so any link or special file that extraction
        // creates fails here.
        RFENZO_FUZZ_CHECK (S_ISDIR (info.st_mode) || S_ISREG (info.st_mode), "neither file nor folder: " + describe (item));

        if (S_ISREG (info.st_mode))
        {
            const auto relative = item.getRelativePathFrom (staging);
            // A written file must match a non-directory entry by its path relative to staging.
            const auto declared = std::find_if (entries.begin(), entries.end(), [&] (const auto& e)
                                                { return ! e.isDirectory && e.path == relative; });
            RFENZO_FUZZ_CHECK (declared != entries.end(), "a file no entry declares: " + describe (item));
            RFENZO_FUZZ_CHECK ((juce::int64) info.st_size <= declared->declaredBytes, "larger than declared: " + describe (item));
            // A failed extraction may leave a file shorter than declared; a successful one must
            // match the declared size exactly.
            RFENZO_FUZZ_CHECK (! extracted || (juce::int64) info.st_size == declared->declaredBytes,
                               "an extracted file differs from its declared size: " + describe (item));
            writtenTotal += (juce::int64) info.st_size;
        }
    }

    RFENZO_FUZZ_CHECK (writtenTotal <= limits.maxExpandedBytes, "more written than the expanded-size limit");

    // On success, every declared entry must exist as the kind it was declared.
    if (extracted)
        for (const auto& entry : entries)
            RFENZO_FUZZ_CHECK (entry.isDirectory ? staging.getChildFile (entry.path).isDirectory()
                                                 : staging.getChildFile (entry.path).existsAsFile(),
                               "a declared entry is missing: " + entry.path);

    return 0;
}
