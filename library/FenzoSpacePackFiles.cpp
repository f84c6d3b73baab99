/*
 * Helpers that inspect, read, walk, create, remove and rename pack entries using lstat, so a
 * symbolic link is reported and never followed. Reads go through FenzoSpacePackFileStream, which
 * refuses anything but a regular file. getPackEntryInfoBelow walks a relative path one segment at
 * a time, so a link or file in the middle is reported instead of crossed. Names met while walking
 * are decoded with FenzoUtf8; a name that does not decode either ends the walk with failure or is
 * dropped from a listing.
 */
#include "library/FenzoSpacePackFiles.h"

#include "library/FenzoSpacePack.h"
#include "library/FenzoSpacePackFileStream.h"
#include "library/FenzoUtf8.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace rfenzo
{
// The relative path is appended after exactly one separator: "/packs" and "ir/a.wav" give
// "/packs/ir/a.wav", and a root already ending in '/' is not given a second one.
juce::File childPathBelow (const juce::File& root, const juce::String& relativePath)
{
    auto path = root.getFullPathName();

    if (! path.endsWithChar ('/'))
        path << '/';

    return juce::File (path + relativePath);
}

FenzoPackEntryInfo getPackEntryInfo (const juce::File& file)
{
    struct stat info {};

    // An empty path, or any lstat failure including a path that does not exist, reports absent
    // with size 0.
    if (file.getFullPathName().isEmpty() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    if (S_ISLNK (info.st_mode))  return { FenzoPackEntryKind::symbolicLink, 0 };
    if (S_ISDIR (info.st_mode))  return { FenzoPackEntryKind::directory, 0 };
    if (S_ISREG (info.st_mode))  return { FenzoPackEntryKind::regularFile, (juce::int64) info.st_size };

    return { FenzoPackEntryKind::other, 0 };
}

FenzoPackEntryInfo getPackEntryInfoBelow (const juce::File& root, const juce::String& relativePath)
{
    auto current = root;
    auto info = getPackEntryInfo (current);

    juce::StringArray segments;
    segments.addTokens (relativePath, "/", {});

    // A segment is looked at only after its parent was seen by lstat to be a real directory. For
    // "ir/a.wav" where "ir" is a link, the loop returns symbolicLink before a.wav is ever
    // examined.
    for (const auto& segment : segments)
    {
        // A regular file found where a directory is needed is reported as other, so a path that
        // runs through a file never comes back as regularFile.
        if (info.kind != FenzoPackEntryKind::directory)
            return info.kind == FenzoPackEntryKind::regularFile ? FenzoPackEntryInfo { FenzoPackEntryKind::other, 0 } : info;

        current = childPathBelow (current, segment);
        info = getPackEntryInfo (current);
    }

    return info;
}

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination)
{
    FenzoSpacePackFileStream stream (file);

    if (! stream.openedOk())
        return false;

    // The length comes from fstat at open time, so the size limit is applied to the file that was
    // actually opened.
    const auto length = stream.getTotalLength();

    if (length < 0 || length > maxBytes)
        return false;

    destination.setSize ((size_t) length, false);

    // read loops until the whole length or the end of the file, so a file that shrank after fstat
    // returns fewer bytes and fails here.
    if (length > 0 && stream.read (destination.getData(), (int) length) != (int) length)
        return false;

    // One more byte would mean the file grew after it was measured.
    char extra = 0;
    return stream.read (&extra, 1) == 0;
}

bool readValidatedPackFile (const juce::File& packDirectory, const juce::String& relativePath, juce::int64 maxBytes,
                            const juce::String& expectedSha256, juce::MemoryBlock& destination)
{
    return relativePath.isNotEmpty()
        && getPackEntryInfoBelow (packDirectory, relativePath).kind == FenzoPackEntryKind::regularFile
        && readRegularFile (childPathBelow (packDirectory, relativePath), maxBytes, destination)
        && calculateSha256Hex (destination.getData(), destination.getSize()) == expectedSha256;
}

juce::String calculateRegularFileSha256 (const juce::File& file)
{
    FenzoSpacePackFileStream stream (file);

    if (! stream.openedOk())
        return {};

    const auto length = stream.getTotalLength();
    // The digest reads up to length bytes from the stream. It is computed first and then thrown
    // away if the stream stopped early or saw a short read, meaning the file held fewer bytes than
    // measured.
    const juce::SHA256 digest (stream, length);

    if (stream.getPosition() != length || stream.getShortReadCount() > 0)
        return {};

    return digest.toHexString();
}

bool visitPackTree (const juce::File& root,
                    const std::function<bool (const juce::String& relativePath, const FenzoPackEntryInfo& info)>& visitor)
{
    namespace fs = std::filesystem;

    std::error_code error;
    const fs::path rootPath (root.getFullPathName().toStdString());
    // directory_options::none leaves symbolic links to directories unentered; the overload taking
    // error_code reports failure in error instead of throwing.
    fs::recursive_directory_iterator iterator (rootPath, fs::directory_options::none, error);

    if (error)
        return false;

    // increment reports its failure in error, which is checked at the top of the next pass and
    // again after the loop ends.
    for (const fs::recursive_directory_iterator end; iterator != end; iterator.increment (error))
    {
        if (error)
            return false;

        // A name that is not text cannot be checked against anything: the tree is unlistable.
        const auto relative = FenzoUtf8::decode (iterator->path().lexically_relative (rootPath).generic_string().c_str());
        const auto path = FenzoUtf8::decode (iterator->path().c_str());

        if (! relative.has_value() || ! path.has_value())
            return false;

        // A visitor that stops the walk is not a listing failure, so true is returned.
        if (! visitor (*relative, getPackEntryInfo (juce::File (*path))))
            return true;
    }

    return ! error;
}
std::vector<std::pair<juce::File, FenzoPackEntryInfo>> listPackDirectory (const juce::File& directory)
{
    namespace fs = std::filesystem;

    std::vector<std::pair<juce::File, FenzoPackEntryInfo>> children;
    std::error_code error;
    fs::directory_iterator iterator (fs::path (directory.getFullPathName().toStdString()), error);

    // Names that are not text are left out: nothing here created them, and no rule could accept them.
    for (const fs::directory_iterator end; ! error && iterator != end; iterator.increment (error))
    {
        // Children whose names fail to decode are skipped without recording them.
        if (const auto path = FenzoUtf8::decode (iterator->path().c_str()))
        {
            const juce::File child (*path);
            children.emplace_back (child, getPackEntryInfo (child));
        }
    }

    // An error partway through discards the children already gathered, so an empty result always
    // stands for a listing that could not finish.
    if (error)
        children.clear();

    return children;
}

bool removeTree (const juce::File& entry)
{
    // The standard library walks the tree by its bytes; the framework's own walk decodes every
    // name it meets, which a name that is not UTF-8 makes unsafe.
    std::error_code error;
    // remove_all's own error is ignored; the result is decided by a fresh lstat, so a partial
    // removal returns false.
    std::filesystem::remove_all (std::filesystem::path (entry.getFullPathName().toStdString()), error);
    return getPackEntryInfo (entry).kind == FenzoPackEntryKind::absent;
}

bool createRealDirectory (const juce::File& directory)
{
    const auto kind = getPackEntryInfo (directory).kind;

    if (kind == FenzoPackEntryKind::directory)
        return true;

    if (kind != FenzoPackEntryKind::absent)
        return false;

    // mkdir never follows a link in the last component; EEXIST means someone else made it first.
    if (::mkdir (directory.getFullPathName().toRawUTF8(), 0755) != 0 && errno != EEXIST)
        return false;

    // Checked again because after EEXIST the entry another writer made could be something other
    // than a directory, such as a link.
    return getPackEntryInfo (directory).kind == FenzoPackEntryKind::directory;
}

bool moveWithoutReplacing (const juce::File& source, const juce::File& destination)
{
    const auto from = source.getFullPathName();
    const auto to = destination.getFullPathName();

    // With RENAME_NOREPLACE the kernel refuses with EEXIST when the destination exists, so
    // checking and renaming happen as one step.
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return true;

    // EINVAL or ENOSYS means the flag itself is unsupported; any other errno, EEXIST included, is
    // a real failure.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without RENAME_NOREPLACE: check first. The content folder's writers are
    // serialised by the content service's writer lock, so nothing slips in between.
    return getPackEntryInfo (destination).kind == FenzoPackEntryKind::absent
        && ::rename (from.toRawUTF8(), to.toRawUTF8()) == 0;
}
} // namespace rfenzo
