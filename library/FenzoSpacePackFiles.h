#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

namespace rfenzo
{
/** What a path names, seen without following a symbolic link. */
enum class FenzoPackEntryKind
{
    absent,
    regularFile,
    directory,
    symbolicLink,
    other          /**< FIFO, socket or device */
};

/** The kind and size of one entry, from lstat. Size is 0 for anything but a regular file. */
struct FenzoPackEntryInfo
{
    FenzoPackEntryKind kind = FenzoPackEntryKind::absent;
    juce::int64 sizeBytes = 0;
};

/*  File helpers of the space-pack code. None of them follows a symbolic link or opens anything
    but a regular file; all are stateless and callable from any thread.
*/

/** root's descendant at a "/"-separated relative path, joined as text. Unlike
    File::getChildFile, which reads a leading "~" as the home folder and a leading "/" as the
    file system's root, the result never leaves root for a name from outside.
*/
juce::File childPathBelow (const juce::File& root, const juce::String& relativePath);

/** Looks at a path without following it. */
FenzoPackEntryInfo getPackEntryInfo (const juce::File& file);

/** Looks at root's descendant at a "/"-separated relative path without following any link on
    the way: when root or an intermediate component is not a real directory, the result is that
    component's kind (symbolicLink, absent, ...) rather than the final entry's.
*/
FenzoPackEntryInfo getPackEntryInfoBelow (const juce::File& root, const juce::String& relativePath);

/** Reads a whole regular file of at most maxBytes bytes. False for anything else, a larger file
    or a file that changed size while it was read.
*/
bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination);

/** Reads an installed pack's file again after validation: the regular file at a "/"-separated
    path below the pack directory (no link followed on the way), of at most maxBytes bytes and
    with exactly the expected lower-case SHA-256, so only the bytes validation accepted are used.
    False, leaving destination unspecified, for anything else.
*/
bool readValidatedPackFile (const juce::File& packDirectory, const juce::String& relativePath, juce::int64 maxBytes,
                            const juce::String& expectedSha256, juce::MemoryBlock& destination);

/** The lower-case hexadecimal SHA-256 of a regular file's bytes, or empty when it cannot be read whole. */
juce::String calculateRegularFileSha256 (const juce::File& file);

/** Visits every entry below root, depth first, without following symbolic links (a link is
    reported, never entered). relativePath uses "/" between segments. The visitor returns false to
    stop early. Returns false when a directory could not be listed or holds a name that is not
    well-formed UTF-8.
*/
bool visitPackTree (const juce::File& root,
                    const std::function<bool (const juce::String& relativePath, const FenzoPackEntryInfo& info)>& visitor);

/** The direct children of a directory with their kinds, links reported as links; children whose
    names are not well-formed UTF-8 are left out. Empty when the directory cannot be listed.
*/
std::vector<std::pair<juce::File, FenzoPackEntryInfo>> listPackDirectory (const juce::File& directory);

/** Makes sure directory is a real directory, creating it when absent. False when it or the
    path to it is anything else; a symbolic link in its place is never followed.
*/
bool createRealDirectory (const juce::File& directory);

/** Removes a file, a link (as the link, never what it points to) or a whole directory tree,
    without reading any name below it as text. True when nothing is left at the path.
*/
bool removeTree (const juce::File& entry);

/** Renames a file or directory (a link moves as the link itself) to a path that must not exist
    yet. One rename or nothing: never a copy, never replacing what is there.
*/
bool moveWithoutReplacing (const juce::File& source, const juce::File& destination);
} // namespace rfenzo
