/*
 * Reads a ZIP file's end record and central directory into Record values, turns them into checked
 * Entry values, and writes those entries out below a directory. The constructor opens the file and
 * parses the directory once. checkEntries validates the parsed records. extractTo then reads each
 * entry's data through the one shared stream and copies it into a newly created file. Both methods
 * walk records by index, so extractTo expects the entries that checkEntries built on this same
 * object, in the same order.
 */
#include "library/FenzoSpacePackArchive.h"

#include "library/FenzoSpacePackFileStream.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"
#include "library/FenzoUtf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace rfenzo
{
namespace
{
using Code = FenzoSpacePackResultCode;

constexpr size_t copyBufferBytes = 65536;
constexpr juce::uint32 endOfDirectorySignature = 0x06054b50;
constexpr juce::uint32 directoryRecordSignature = 0x02014b50;
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
// These are the fixed sizes of the end record, a directory record and a local header, before their
// variable name, extra and comment fields. The comment length is a 16-bit field, which sets its
// maximum.
constexpr int endOfDirectoryBytes = 22;
constexpr int directoryRecordBytes = 46;
constexpr int localHeaderBytes = 30;
constexpr int maxCommentBytes = 65535;
constexpr juce::uint16 methodStored = 0;
constexpr juce::uint16 methodDeflated = 8;

juce::uint16 readLittleEndian16 (const juce::uint8* p) noexcept   { return (juce::uint16) (p[0] | (p[1] << 8)); }
juce::uint32 readLittleEndian32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

// The block is resized without zeroing. Success needs both the seek and the full byte count; after
// a short read the tail of destination holds unspecified bytes.
bool readExactly (juce::InputStream& stream, juce::int64 position, size_t numBytes, juce::MemoryBlock& destination)
{
    destination.setSize (numBytes, false);
    return stream.setPosition (position) && stream.read (destination.getData(), (int) numBytes) == (int) numBytes;
}

juce::String describeErrno (const juce::String& path, const char* action)
{
    return path.quoted() + " could not be " + action + ": " + juce::String (std::strerror (errno));
}

// Failures of the disk itself, as opposed to what the archive asked for.
bool isStorageErrno (int error) noexcept
{
    // Any other errno counts against the archive's contents, not the disk. Examples are an
    // existing target (EEXIST) or a symbolic link refused by O_NOFOLLOW (ELOOP).
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

bool writeAll (int descriptor, const char* data, size_t size)
{
    // write may accept fewer bytes than asked, so data and size advance by what was written until
    // nothing is left.
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            // A zero-byte write sets no errno, so EIO is stored for the caller's message.
            if (written == 0)
                errno = EIO;

            return false;
        }

        data += written;
        size -= (size_t) written;
    }

    return true;
}

// Creates every missing directory on the way to relativePath below root, refusing anything in
// the way that is not a real directory.
bool createDirectoriesBelow (const juce::File& root, const juce::String& relativePath)
{
    auto current = root;

    // For "a/b/c" this handles root/a, then root/a/b, then root/a/b/c, and stops at the first
    // segment that fails.
    for (const auto& segment : juce::StringArray::fromTokens (relativePath, "/", {}))
    {
        current = childPathBelow (current, segment);

        if (! createRealDirectory (current))
            return false;
    }

    return true;
}
} // namespace

//==============================================================================
/** What one central-directory record says about its entry. */
struct FenzoSpacePackArchive::Record
{
    juce::String name;
    juce::uint16 flags = 0;
    juce::uint16 method = 0;
    juce::int64 compressedBytes = 0;
    juce::int64 uncompressedBytes = 0;
    juce::int64 localHeaderOffset = 0;
    bool isSymbolicLink = false;

    // Only the stored and deflated methods pass, because extractTo copies stored data as is and
    // inflates everything else.
    bool isReadable() const noexcept
    {
        // Bit 0 marks an encrypted entry.
        return (flags & 1) == 0 && (method == methodStored || method == methodDeflated);
    }
};

// stream stays null only when the file cannot be opened. Every later early return leaves stream
// set, so isOpen is true and the outcome shows in declaredEntryCount and records.
FenzoSpacePackArchive::FenzoSpacePackArchive (const juce::File& archiveFile, int maxEntries)
{
    auto file = std::make_unique<FenzoSpacePackFileStream> (archiveFile);

    if (! file->openedOk())
        return;

    stream = std::move (file);
    const auto length = stream->getTotalLength();

    // The end record is the last one in the final 22 bytes plus the longest comment.
    const auto tailStart = std::max<juce::int64> (0, length - endOfDirectoryBytes - maxCommentBytes);
    juce::MemoryBlock tail;

    // Example: a 1,000,000-byte file gives tailStart 934,443 and a 65,557-byte tail; any file
    // shorter than 65,557 bytes is read whole from 0.
    if (length < endOfDirectoryBytes || ! readExactly (*stream, tailStart, (size_t) (length - tailStart), tail))
        return;

    const auto* tailBytes = static_cast<const juce::uint8*> (tail.getData());
    const juce::uint8* end = nullptr;

    // The scan starts at the last offset where a whole 22-byte record still fits and stops at the
    // first match found going backwards.
    for (auto i = (juce::int64) tail.getSize() - endOfDirectoryBytes; i >= 0 && end == nullptr; --i)
        if (readLittleEndian32 (tailBytes + i) == endOfDirectorySignature)
            end = tailBytes + i;

    if (end == nullptr)
        return;

    // The end record's fields at 10, 12 and 16 are the entry count, directory size and directory
    // offset. They are unsigned and widened to 64 bits, so the sums below cannot overflow.
    declaredEntryCount = readLittleEndian16 (end + 10);
    const auto directoryBytes = (juce::int64) readLittleEndian32 (end + 12);
    const auto directoryOffset = (juce::int64) readLittleEndian32 (end + 16);
    const auto endPosition = tailStart + (end - tailBytes);

    // The directory must lie whole between the start and the end record, and a handful of records
    // cannot need more than their largest possible size; otherwise no record is readable.
    juce::MemoryBlock directory;

    // declaredEntryCount is already set when this fails, so checkEntries sees a nonzero count with
    // no records and reports an invalid entry. Example cap: two entries allow at most 2 × (46 +
    // 196,605) = 393,302 directory bytes, that is, three 16-bit lengths per record.
    if (declaredEntryCount > maxEntries
        || directoryOffset + directoryBytes > endPosition
        || directoryBytes > (juce::int64) declaredEntryCount * (directoryRecordBytes + 3 * 65535)
        || ! readExactly (*stream, directoryOffset, (size_t) directoryBytes, directory))
        return;

    const auto* bytes = static_cast<const juce::uint8*> (directory.getData());
    const auto size = (juce::int64) directory.getSize();
    juce::int64 position = 0;

    for (int index = 0; index < declaredEntryCount; ++index)
    {
        // The loop stops at the first record that is cut off or lacks its signature. records then
        // holds fewer than declaredEntryCount items, which checkEntries rejects.
        if (position + directoryRecordBytes > size || readLittleEndian32 (bytes + position) != directoryRecordSignature)
            break;

        const auto* record = bytes + position;
        const auto nameBytes = readLittleEndian16 (record + 28);
        // A record's size is the fixed 46 bytes plus the name, extra and comment lengths stored at
        // 28, 30 and 32.
        const auto recordBytes = directoryRecordBytes + nameBytes + readLittleEndian16 (record + 30) + readLittleEndian16 (record + 32);

        if (position + recordBytes > size)
            break;

        Record entry;
        entry.flags = readLittleEndian16 (record + 8);
        entry.method = readLittleEndian16 (record + 10);
        entry.compressedBytes = (juce::int64) readLittleEndian32 (record + 20);
        entry.uncompressedBytes = (juce::int64) readLittleEndian32 (record + 24);
        entry.localHeaderOffset = (juce::int64) readLittleEndian32 (record + 42);
        // The top four bits of the external attributes hold the Unix file type, and 0xa there
        // marks a symbolic link.
        entry.isSymbolicLink = ((readLittleEndian32 (record + 38) >> 28) & 0xf) == 0xa;
        // A name that is not well-formed UTF-8 stays empty, which no path rule accepts.
        entry.name = FenzoUtf8::decode (record + directoryRecordBytes, nameBytes).value_or (juce::String());
        records.push_back (std::move (entry));

        position += recordBytes;
    }
}

FenzoSpacePackArchive::~FenzoSpacePackArchive() = default;

bool FenzoSpacePackArchive::isOpen() const noexcept
{
    return stream != nullptr;
}

FenzoSpacePackResult FenzoSpacePackArchive::checkEntries (const FenzoSpacePackLimits& limits, std::vector<Entry>& entries) const
{
    entries.clear();
    std::set<juce::String> seenLowerCase;
    juce::int64 declaredTotal = 0;

    for (int index = 0; index < declaredEntryCount; ++index)
    {
        // This also catches records the constructor never stored because it stopped early.
        if (index >= (int) records.size() || ! records[(size_t) index].isReadable() || records[(size_t) index].isSymbolicLink)
            return FenzoSpacePackResult::failure (Code::invalidArchive, "Space Pack archive contains an invalid entry.");

        const auto& record = records[(size_t) index];
        Entry entry;
        // Example: "Docs\Read.txt" becomes "Docs/Read.txt", and "Docs/" becomes the directory
        // entry "Docs".
        entry.path = record.name.replaceCharacter ('\\', '/');
        entry.isDirectory = entry.path.endsWithChar ('/');

        if (entry.isDirectory)
            entry.path = entry.path.dropLastCharacters (1);

        if (! FenzoSpacePackValidator::isSafeRelativePath (entry.path))
            return FenzoSpacePackResult::failure (Code::unsafePath, "Space Pack archive contains an unsafe path.");

        // Paths are compared in lower case, so "A.wav" and "a.WAV" collide, and so do a file
        // "docs" and a directory "Docs/".
        if (! seenLowerCase.insert (entry.path.toLowerCase()).second)
            return FenzoSpacePackResult::failure (Code::invalidArchive, "Space Pack archive contains duplicate paths.");

        entry.declaredBytes = record.uncompressedBytes;
        declaredTotal += entry.declaredBytes;

        // The running sum is tested after each entry. With a 100-byte limit, entries of 60 and 50
        // bytes fail at the second one.
        if (entry.declaredBytes < 0 || declaredTotal > limits.maxExpandedBytes)
            return FenzoSpacePackResult::failure (Code::sizeLimit, "Space Pack archive exceeds its expanded-size limit.");

        entries.push_back (std::move (entry));
    }

    return {};
}

bool FenzoSpacePackArchive::extractTo (const juce::File& directory, const std::vector<Entry>& entries,
                                       const FenzoSpacePackLimits& limits, juce::String& reason, bool& storageFailed)
{
    std::vector<char> buffer (copyBufferBytes);
    juce::int64 extractedTotal = 0;
    storageFailed = false;

    const auto fail = [&reason] (const juce::String& newReason)
    {
        reason = newReason;
        return false;
    };

    // A failed write, flush or close is the disk's; a failed create only for a disk's errno.
    const auto failOnDisk = [&] (const juce::String& newReason, int error, bool always)
    {
        storageFailed = always || isStorageErrno (error);
        return fail (newReason);
    };

    // entries[i] and records[i] describe the same archive entry only because checkEntries built
    // entries by index. The loop stops at the shorter of the two vectors.
    for (size_t index = 0; index < entries.size() && index < records.size(); ++index)
    {
        const auto& entry = entries[index];
        const auto& record = records[index];

        if (entry.isDirectory)
        {
            if (! createDirectoriesBelow (directory, entry.path))
            {
                const int error = errno;
                return failOnDisk (entry.path.quoted() + " could not be created as a directory", error, false);
            }

            continue;
        }

        if (entry.path.containsChar ('/') && ! createDirectoriesBelow (directory, entry.path.upToLastOccurrenceOf ("/", false, false)))
        {
            const int error = errno;
            return failOnDisk (entry.path.quoted() + " has no directory to go in", error, false);
        }

        // The data follows the entry's local header, whose name and extra field may differ in
        // length from the directory's copy.
        juce::MemoryBlock localHeader;

        if (! readExactly (*stream, record.localHeaderOffset, localHeaderBytes, localHeader)
            || readLittleEndian32 (static_cast<const juce::uint8*> (localHeader.getData())) != localHeaderSignature)
            return fail (entry.path.quoted() + " has no readable local header");

        const auto* header = static_cast<const juce::uint8*> (localHeader.getData());
        // Data starts after the 30-byte header plus the header's own name and extra lengths at 26
        // and 28. Example: offset 1000 with a 9-byte name and a 4-byte extra gives 1043.
        const auto dataStart = record.localHeaderOffset + localHeaderBytes + readLittleEndian16 (header + 26) + readLittleEndian16 (header + 28);

        if (dataStart + record.compressedBytes > stream->getTotalLength())
            return fail (entry.path.quoted() + " extends past the end of the archive");

        // The window does not own the shared archive stream. For deflated entries, the raw-deflate
        // decompressor takes ownership of the window instead.
        std::unique_ptr<juce::InputStream> source = std::make_unique<juce::SubregionStream> (stream.get(), dataStart, record.compressedBytes, false);

        if (record.method == methodDeflated)
            source = std::make_unique<juce::GZIPDecompressorInputStream> (source.release(), true,
                                                                          juce::GZIPDecompressorInputStream::deflateFormat,
                                                                          entry.declaredBytes);

        const auto target = childPathBelow (directory, entry.path).getFullPathName();
        // O_EXCL fails on any existing name and O_NOFOLLOW on a final symbolic link, so nothing
        // already present is overwritten or followed. Neither errno counts as a storage failure.
        const int descriptor = ::open (target.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (descriptor < 0)
        {
            const int error = errno;
            return failOnDisk (describeErrno (entry.path, "created"), error, false);
        }

        bool ok = true;
        juce::int64 copied = 0;

        // Never more than the declared size reaches the disk: one byte past it is already a failure.
        while (ok)
        {
            // The read asks for one byte more than is still declared. Example: declared 10 and
            // copied 0 gives wanted 11; an eleventh byte fails the check below and is never
            // written.
            const auto wanted = (int) std::min<juce::int64> ((juce::int64) buffer.size(), entry.declaredBytes - copied + 1);
            const auto got = source->read (buffer.data(), wanted);

            if (got <= 0)
                break;

            if (copied + got > entry.declaredBytes || extractedTotal + got > limits.maxExpandedBytes)
                ok = fail (entry.path.quoted() + " expands beyond its declared size");
            else if (! writeAll (descriptor, buffer.data(), (size_t) got))
                ok = failOnDisk (describeErrno (entry.path, "written"), 0, true);

            copied += got;
            extractedTotal += got;
        }

        if (ok && copied != entry.declaredBytes)
            ok = fail (entry.path.quoted() + " ends before its declared size");

        // fsync runs before close, so delayed write errors surface here and count as storage
        // failures.
        if (ok && ::fsync (descriptor) != 0)
            ok = failOnDisk (describeErrno (entry.path, "flushed"), 0, true);

        // close runs even after an earlier failure, so the descriptor is always released. Its
        // error is reported only when nothing failed before it.
        if (::close (descriptor) != 0 && ok)
            ok = failOnDisk (describeErrno (entry.path, "closed"), 0, true);

        // A failed file stays on disk partly written, and later entries are not attempted.
        if (! ok)
            return false;
    }

    return true;
}
} // namespace rfenzo
