#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace rfenzo
{
/** Reads pack artwork: the dimensions from the PNG or JPEG header, then the full decode.

    The header comes first so that an image claiming enormous dimensions is refused before the
    decoder allocates anything. Only PNG and JPEG are recognised, by content, not by file name.
    Decoding goes straight to libpng and libjpeg with their error contract kept, one row at a
    time, so a corrupt image is a failed decode and never a crash.
    Static and stateless; any thread.
*/
class FenzoSpacePackArtwork
{
public:
    FenzoSpacePackArtwork() = delete;

    enum class Format
    {
        png,
        jpeg
    };

    /** What an image header claims. */
    struct Header
    {
        Format format = Format::png;
        juce::int64 pixelWidth = 0;
        juce::int64 pixelHeight = 0;
    };

    /** The format and dimensions that the PNG or JPEG header in these bytes declares,
        or nothing when the bytes start no PNG or JPEG image with non-zero dimensions.
    */
    static std::optional<Header> readHeader (const void* data, size_t numBytes);

    /** Decodes the whole image in the header's format. Writes the decoded dimensions and
        returns true when every row decoded.
    */
    static bool decode (const void* data, size_t numBytes, const Header& header, int& pixelWidth, int& pixelHeight);
};
} // namespace rfenzo
