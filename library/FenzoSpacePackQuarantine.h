#pragma once

#include "library/FenzoSpacePack.h"

#include <filesystem>
#include <vector>

namespace rfenzo
{
/*  "Quarantine" below the content root keeps what an import set aside: directories that failed
    ("invalid-" + a UUID's hex digits) and the corrupt installed copies that repairs replaced
    ("repair-" + space id + "-" + pack version), for a look afterwards. It is bounded: at most
    limits.maxQuarantineEntries entries holding at most limits.maxQuarantineBytes, the newest kept
    first; what does not fit is deleted, a directory too large for the whole bound included. The
    newest "repair-" copy is always kept, since a repair in progress may still move it back.

    Both functions change the content folder: call them only while holding its writer lock.
    Names below "Quarantine" are never read as text, so whatever lies there can be removed.
*/

/** Moves a directory (or whatever stands in its place) into "Quarantine" under a new "invalid-"
    name, deleting it when that cannot be done, so it never stays where it was; then trims.
    Does nothing unless the directory exists as a directory.
*/
void quarantineDirectory (const juce::File& directory, const juce::File& contentRoot, const FenzoSpacePackLimits& limits);

/** Deletes the oldest entries of "Quarantine" until it is within its bounds. */
void trimQuarantine (const juce::File& contentRoot, const FenzoSpacePackLimits& limits);

/** The entries trimQuarantine would delete, as paths of their exact bytes (names below
    "Quarantine" are never read as text), so a caller can delete them a few at a time.
*/
std::vector<std::filesystem::path> findQuarantineExcess (const juce::File& contentRoot, const FenzoSpacePackLimits& limits);

/** Deletes one entry of "Quarantine" (a link as the link), whatever it holds. */
void removeQuarantineEntry (const std::filesystem::path& entry);
} // namespace rfenzo
