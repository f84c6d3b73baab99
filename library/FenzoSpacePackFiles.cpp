#include "library/FenzoSpacePackFiles.h"

#include "library/FenzoSpacePackFileStream.h"

#include <juce_cryptography/juce_cryptography.h>

#include <filesystem>
#include <sys/stat.h>

namespace rfenzo
{
FenzoPackEntryInfo getPackEntryInfo (const juce::File& file)
{
    struct stat info {};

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

    for (const auto& segment : segments)
    {
        if (info.kind != FenzoPackEntryKind::directory)
            return info.kind == FenzoPackEntryKind::regularFile ? FenzoPackEntryInfo { FenzoPackEntryKind::other, 0 } : info;

        current = current.getChildFile (segment);
        info = getPackEntryInfo (current);
    }

    return info;
}

bool readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& destination)
{
    FenzoSpacePackFileStream stream (file);

    if (! stream.openedOk())
        return false;

    const auto length = stream.getTotalLength();

    if (length < 0 || length > maxBytes)
        return false;

    destination.setSize ((size_t) length, false);

    if (length > 0 && stream.read (destination.getData(), (int) length) != (int) length)
        return false;

    // One more byte would mean the file grew after it was measured.
    char extra = 0;
    return stream.read (&extra, 1) == 0;
}

juce::String calculateRegularFileSha256 (const juce::File& file)
{
    FenzoSpacePackFileStream stream (file);

    if (! stream.openedOk())
        return {};

    const auto length = stream.getTotalLength();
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
    fs::recursive_directory_iterator iterator (rootPath, fs::directory_options::none, error);

    if (error)
        return false;

    for (const fs::recursive_directory_iterator end; iterator != end; iterator.increment (error))
    {
        if (error)
            return false;

        const auto relative = juce::String::fromUTF8 (iterator->path().lexically_relative (rootPath).generic_string().c_str())
                                  .replaceCharacter ('\\', '/');

        const auto info = getPackEntryInfo (juce::File (juce::String::fromUTF8 (iterator->path().c_str())));

        if (! visitor (relative, info))
            return true;
    }

    return ! error;
}
} // namespace rfenzo
