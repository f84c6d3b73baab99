#pragma once

#include "library/FenzoSpacePack.h"

#include <memory>

namespace rfenzo
{
/** One ".rfenzopack" archive opened for import: its ZIP directory, the checks of its entries and
    their extraction.

    The framework's ZIP reader trusts declared sizes, inflates until a stream ends, ignores write
    errors, treats any compression method as deflate and silently drops the entries of a truncated
    directory. So this class reads the central directory itself, strictly (every declared record
    present and well formed, stored or deflated only, no encryption), inflates with the framework's
    inflater, and copies every entry itself: capped at its declared size, every write, flush and
    close checked, files and directories created without ever following or overwriting anything,
    failing when an entry yields more or fewer bytes than declared.

    Internal to the space-pack code. One thread uses an object.
*/
class FenzoSpacePackArchive
{
public:
    /** One entry after the name rules: "\" read as "/", one trailing "/" dropped. */
    struct Entry
    {
        juce::String path;
        bool isDirectory = false;
        juce::int64 declaredBytes = 0;
    };

    /** Opens a regular file (never a link, FIFO or device) and reads its ZIP directory, unless the
        end record declares more than maxEntries entries.
    */
    FenzoSpacePackArchive (const juce::File& archiveFile, int maxEntries);
    ~FenzoSpacePackArchive();

    bool isOpen() const noexcept;

    /** Entries the end-of-directory record declares (0 when there is none). */
    int getDeclaredEntryCount() const noexcept    { return declaredEntryCount; }

    /** Checks every declared entry in index order: readable, no link, a safe path, no duplicate
        ignoring case, the declared sizes within maxExpandedBytes. Fills entries on success;
        otherwise returns the failure with its code and message.
    */
    FenzoSpacePackResult checkEntries (const FenzoSpacePackLimits& limits, std::vector<Entry>& entries) const;

    /** Extracts the checked entries, in index order, into an empty directory.
        On failure writes a reason (no final full stop) and returns false; storageFailed tells
        whether the disk refused (no space, a quota, a write or flush error) rather than the archive.
    */
    bool extractTo (const juce::File& directory, const std::vector<Entry>& entries,
                    const FenzoSpacePackLimits& limits, juce::String& reason, bool& storageFailed);

private:
    struct Record;

    std::unique_ptr<juce::InputStream> stream;
    std::vector<Record> records;     // the readable directory records, in index order
    int declaredEntryCount = 0;

    JUCE_DECLARE_NON_COPYABLE (FenzoSpacePackArchive)
};
} // namespace rfenzo
