/*
 * Loads the download previews shipped inside the plug-in bundle and treats every byte as untrusted
 * input. findOwnBundleContents finds the bundle's Contents folder from the loaded module.
 * readDownloadPreviews then reads and checks the JSON index there, and readEntry turns each entry
 * into a DownloadPreview, reading its artwork through readPreviewFile and matching its SHA-256 and
 * header before decoding. The result lives in one process-wide vector filled under std::call_once,
 * so loadDownloadPreviews and getDownloadPreviews may be called in any order.
 */
#include "editor/FenzoDownloadPreviews.h"

#include "library/FenzoJsonPrescan.h"
#include "library/FenzoUtf8.h"
#include "library/FenzoSpacePackValidator.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace rfenzo
{
namespace
{
// True only for a symbolic link itself: lstat does not follow the last path component, so a link
// to a real folder still counts. A failed lstat gives false, and the caller's isDirectory check
// then rejects a missing path.
bool isLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

// A text key reads as empty unless it holds a string within its limit, which then fails its rule.
juce::String readText (const juce::var& entry, const char* key, int maximumCharacters)
{
    const auto value = entry[key];
    return value.isString() && value.toString().length() <= maximumCharacters ? value.toString() : juce::String();
}

bool isWithin (const juce::String& text, int minimumCharacters, int maximumCharacters)
{
    return text.length() >= minimumCharacters && text.length() <= maximumCharacters;
}

// Only a JSON integer counts; a double such as 2.0, a string or a missing key gives 0, which the
// packVersion check then rejects.
juce::int64 readPreviewInteger (const juce::var& value)
{
    return (value.isInt() || value.isInt64()) ? (juce::int64) value : 0;
}

// Appends each word to words in array order. Any non-string, any word outside 1 to 64 characters
// or a count outside 1 to 16 rejects the whole list; words may then hold some words already, but
// readEntry drops the preview.
bool readCharacter (const juce::var& value, juce::StringArray& words)
{
    const auto* list = value.getArray();

    if (list == nullptr || list->size() < 1 || list->size() > 16)
        return false;

    for (const auto& word : *list)
    {
        if (! word.isString() || ! isWithin (word.toString(), 1, 64))
            return false;

        words.add (word.toString());
    }

    return true;
}

// Every text field is checked before the artwork file is touched, so a malformed entry costs no
// file read. The artwork limit of 132 is the 128-character space id plus ".png", and the name must
// equal exactly that.
std::optional<DownloadPreview> readEntry (const juce::var& entry, const juce::File& folder)
{
    if (entry.getDynamicObject() == nullptr)
        return std::nullopt;

    DownloadPreview preview;
    preview.spaceId = readText (entry, "spaceId", 128);
    preview.manifestSha256 = readText (entry, "manifestSha256", 64);
    const auto packVersion = readPreviewInteger (entry["packVersion"]);
    const auto artworkFile = readText (entry, "artworkFile", 132);
    const auto artworkSha256 = readText (entry, "artworkSha256", 64);
    preview.form = readText (entry, "form", 32);
    preview.size = readText (entry, "size", 32);
    preview.acousticDescription = readText (entry, "acousticDescription", 1024);
    preview.artworkDescription = readText (entry, "artworkDescription", 1024);

    if (! FenzoSpacePackValidator::isValidSpaceId (preview.spaceId)
        || ! FenzoSpacePackValidator::isCanonicalSha256 (preview.manifestSha256)
        || packVersion < 1 || packVersion > 4294967295LL
        || artworkFile != preview.spaceId + ".png"
        || ! FenzoSpacePackValidator::isCanonicalSha256 (artworkSha256)
        || preview.form.isEmpty() || preview.size.isEmpty()
        || preview.acousticDescription.isEmpty() || preview.artworkDescription.isEmpty()
        || ! readCharacter (entry["character"], preview.character))
        return std::nullopt;

    // The range check above keeps this cast lossless, since 4294967295 is the largest uint32.
    preview.packVersion = (juce::uint32) packVersion;

    juce::MemoryBlock bytes;

    // The bounded read caps memory, and the digest ties the bytes to the index. The header check
    // then rejects oversized dimensions before the decoder allocates a bitmap for them.
    if (! readPreviewFile (folder.getChildFile (artworkFile), downloadPreviews::maximumArtworkBytes, bytes)
        || juce::SHA256 (bytes).toHexString() != artworkSha256
        || ! boundedPngHeader (bytes))
        return std::nullopt;

    juce::PNGImageFormat png;
    juce::MemoryInputStream stream (bytes, false);
    preview.artwork = png.decodeImage (stream);

    // Checked again on the decoded image, since that, not the header, is what gets drawn.
    if (! preview.artwork.isValid()
        || preview.artwork.getWidth() > downloadPreviews::maximumImageSide
        || preview.artwork.getHeight() > downloadPreviews::maximumImageSide)
        return std::nullopt;

    return preview;
}

// PNG stores integers big-endian; the bytes 00 00 01 00 give 256.
juce::uint32 readBigEndian (const juce::uint8* p)
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}
} // namespace

bool readPreviewFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& destination)
{
    // Cleared first so every failure path leaves destination empty.
    destination.reset();

    // Without following a link, and without blocking on a FIFO put in the file's place.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    struct stat info {};
    bool complete = false;

    // The fstat size is only a first filter: the file can still change between this check and the
    // reads.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 1 && info.st_size <= maximumBytes)
    {
        // One byte more than allowed, so that a file which grew after fstat fills the whole buffer
        // and fails. With a limit of 65536, a file grown to 70000 bytes fills 65537 and is
        // rejected.
        destination.setSize ((size_t) maximumBytes + 1);
        size_t total = 0;

        for (;;)
        {
            const auto got = ::read (fd, static_cast<char*> (destination.getData()) + total, destination.getSize() - total);

            if (got < 0 && errno == EINTR)
                continue;

            // Stops at end of file (0), on an error (negative) or on a full buffer; only end of
            // file counts as complete.
            if (got <= 0 || (total += (size_t) got) >= destination.getSize())
            {
                complete = got == 0;
                break;
            }
        }

        destination.setSize (total);
        // A file truncated to nothing after fstat ends with total 0 and fails here.
        complete = complete && total >= 1 && (juce::int64) total <= maximumBytes;
    }

    ::close (fd);

    if (! complete)
        destination.reset();

    return complete;
}

// The 16 compared bytes are the signature, then the first chunk's length and type. The header data
// follows, so width is bytes 16 to 19 and height 20 to 23, hence the 24-byte minimum.
bool boundedPngHeader (const juce::MemoryBlock& bytes)
{
    static const juce::uint8 signatureAndHeader[] = { 137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };

    if (bytes.getSize() < 24 || std::memcmp (bytes.getData(), signatureAndHeader, sizeof (signatureAndHeader)) != 0)
        return false;

    const auto* p = static_cast<const juce::uint8*> (bytes.getData());
    const auto width = readBigEndian (p + 16);
    const auto height = readBigEndian (p + 20);
    const auto limit = (juce::uint32) downloadPreviews::maximumImageSide;
    // Zero is refused as well as anything above maximumImageSide.
    return width >= 1 && width <= limit && height >= 1 && height <= limit;
}

juce::File findOwnBundleContents()
{
    Dl_info info {};

    // dladdr reports the file of the module that holds the given address, so this function's own
    // address finds the plug-in binary, not the host executable.
    if (::dladdr (reinterpret_cast<const void*> (&findOwnBundleContents), &info) == 0 || info.dli_fname == nullptr)
        return {};

    // A module loaded through a relative path was found from the working directory.
    const auto path = juce::String::fromUTF8 (info.dli_fname);

    if (path.isEmpty())
        return {};

    const auto module = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                          : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    // For ".../Contents/x86_64-linux/R-Fenzo.so", the parent is the architecture folder, and its
    // parent is Contents.
    return module.getParentDirectory().getParentDirectory();
}

std::vector<DownloadPreview> readDownloadPreviews (const juce::File& contentsFolder)
{
    std::vector<DownloadPreview> previews;
    const auto resources = contentsFolder.getChildFile ("Resources");
    const auto folder = resources.getChildFile (downloadPreviews::folderName);

    // The empty File from findOwnBundleContents stops here. Both folders are refused when they are
    // links, and the files inside are opened with O_NOFOLLOW.
    if (contentsFolder == juce::File() || isLink (resources) || isLink (folder) || ! folder.isDirectory())
        return previews;

    juce::MemoryBlock indexBytes;

    if (! readPreviewFile (folder.getChildFile ("previews.json"), downloadPreviews::maximumIndexBytes, indexBytes))
        return previews;

    // The framework's own conversion trusts the bytes and reads past a sequence cut short.
    const auto text = FenzoUtf8::decode (indexBytes.getData(), indexBytes.getSize());
    juce::var root;

    // Decoding, the prescan and parsing run in that order, so the parser only sees valid UTF-8
    // that passed the bounds prescan. The root must be an object.
    if (! text.has_value() || ! FenzoJsonPrescan::isWithinBounds (*text) || juce::JSON::parse (*text, root).failed()
        || root.getDynamicObject() == nullptr)
        return previews;

    const auto schemaVersion = root["schemaVersion"];
    const auto* entries = root["previews"].getArray();

    // An index with no entries or more than maximumEntries is refused whole, not cut short. A
    // double schemaVersion is compared after conversion to int64.
    if (! (schemaVersion.isInt() || schemaVersion.isInt64() || schemaVersion.isDouble()) || (juce::int64) schemaVersion != 1
        || entries == nullptr || entries->size() < 1 || entries->size() > downloadPreviews::maximumEntries)
        return previews;

    // A bad entry is left out, and the rest still load in index order.
    for (const auto& entry : *entries)
        if (auto preview = readEntry (entry, folder))
            previews.push_back (std::move (*preview));

    return previews;
}

namespace
{
// Written only inside call_once, which orders the write before every return from it, so later
// readers see the finished vector.
std::once_flag previewsLoaded;
std::vector<DownloadPreview> processPreviews;
} // namespace

void loadDownloadPreviews()
{
    // When the bundle or index cannot be read, the vector stays empty for the rest of the process.
    std::call_once (previewsLoaded, [] { processPreviews = readDownloadPreviews (findOwnBundleContents()); });
}

const std::vector<DownloadPreview>& getDownloadPreviews()
{
    loadDownloadPreviews();
    return processPreviews;
}
} // namespace rfenzo
