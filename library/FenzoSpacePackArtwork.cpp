/*
 * Recognises PNG and JPEG by their leading bytes and reads the dimensions they claim without
 * decoding, then separately decodes a whole image to prove it is intact. readHeader tries the PNG
 * layout first, then walks JPEG segments up to the first frame header. decode chooses libpng or
 * libjpeg from the header's format and calls a helper that holds the setjmp point. The caller then
 * releases the library state whether or not decoding succeeded.
 */
#include "library/FenzoSpacePackArtwork.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace rfenzo
{
namespace
{
juce::uint32 readBigEndian32 (const unsigned char* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
}

juce::uint32 readBigEndian16 (const unsigned char* p) noexcept
{
    return ((juce::uint32) p[0] << 8) | (juce::uint32) p[1];
}

std::optional<FenzoSpacePackArtwork::Header> readPngHeader (const unsigned char* bytes, size_t size)
{
    static constexpr unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    // Signature, then the IHDR chunk: length 13, type, width, height.
    if (size < 24 || std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return std::nullopt;

    // Width and height are the first IHDR fields, at 16 and 20. They are widened from unsigned 32
    // bits, so they never turn negative.
    if (readBigEndian32 (bytes + 8) != 13 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return std::nullopt;

    return FenzoSpacePackArtwork::Header { FenzoSpacePackArtwork::Format::png,
                                           (juce::int64) readBigEndian32 (bytes + 16),
                                           (juce::int64) readBigEndian32 (bytes + 20) };
}

bool isStartOfFrameMarker (unsigned char marker) noexcept
{
    // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<FenzoSpacePackArtwork::Header> readJpegHeader (const unsigned char* bytes, size_t size)
{
    // The walk requires the start-of-image marker, then expects each segment to begin with 0xff;
    // any other byte ends it with no header.
    if (size < 4 || bytes[0] != 0xff || bytes[1] != 0xd8)
        return std::nullopt;

    size_t position = 2;

    while (position + 1 < size)
    {
        if (bytes[position] != 0xff)
            return std::nullopt;

        // Any number of 0xff fill bytes may precede a marker.
        while (position < size && bytes[position] == 0xff)
            ++position;

        if (position >= size)
            return std::nullopt;

        const auto marker = bytes[position++];

        // Marker 0x01 and the restart markers 0xd0 to 0xd7 stand alone with no length field, so
        // the walk moves straight on.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;

        // End of image or start of scan before any frame header: no dimensions to read.
        if (marker == 0xd9 || marker == 0xda || marker == 0xd8 || marker == 0x00)
            return std::nullopt;

        if (position + 2 > size)
            return std::nullopt;

        // The length counts its own two bytes but not the marker, so position + length lands on
        // the next marker. Example: length 16 at offset 20 moves to 36.
        const auto segmentLength = (size_t) readBigEndian16 (bytes + position);

        if (segmentLength < 2 || position + segmentLength > size)
            return std::nullopt;

        if (isStartOfFrameMarker (marker))
        {
            // Length, precision, height, width.
            if (segmentLength < 7)
                return std::nullopt;

            // Seven bytes is the least that still reaches the width. Height sits at +3 and width
            // at +5, and Header takes width first.
            return FenzoSpacePackArtwork::Header { FenzoSpacePackArtwork::Format::jpeg,
                                                   (juce::int64) readBigEndian16 (bytes + position + 5),
                                                   (juce::int64) readBigEndian16 (bytes + position + 3) };
        }

        position += segmentLength;
    }

    return std::nullopt;
}

//==============================================================================
// The framework's decoders let the system libpng and libjpeg return from their fatal-error
// handlers, which crashes on corrupt images. These decode with the libraries' own
// setjmp/longjmp contract instead, keeping only one row in memory. Everything that must
// survive a longjmp lives in the caller's frame and is reached through a reference; the
// functions that call setjmp hold no object with a destructor.

struct PngSource
{
    const unsigned char* data;
    size_t size;
    size_t position;
};

struct PngDecode
{
    // This lives in decode()'s frame, so the source, the row buffer and the dimensions outlive a
    // longjmp out of runPngDecode.
    PngSource source;
    std::vector<unsigned char> row;
    png_uint_32 width;
    png_uint_32 height;
};

// libpng requires its error handler not to return. Jumping back to runPngDecode's setjmp turns
// every libpng error into a false result, while warnings are ignored.
void pngError (png_structp png, png_const_charp)     { png_longjmp (png, 1); }
void pngWarning (png_structp, png_const_charp)       {}

void readPngBytes (png_structp png, png_bytep destination, png_size_t length)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));

    // size - position cannot underflow, because position only grows by lengths that passed this
    // test. A request past the end raises a libpng error instead of reading beyond data.
    if (length > source->size - source->position)
        png_error (png, "truncated");

    std::memcpy (destination, source->data + source->position, length);
    source->position += length;
}

bool runPngDecode (png_structp png, png_infop info, PngDecode& decode)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    png_set_read_fn (png, &decode.source, readPngBytes);
    png_read_info (png, info);

    decode.width = png_get_image_width (png, info);
    decode.height = png_get_image_height (png, info);
    // Adam7 interlaced images need several passes over all rows; for other images this returns 1.
    const int passes = png_set_interlace_handling (png);
    // This applies the interlace setting to info, so the row size allocated next matches what
    // png_read_row writes.
    png_read_update_info (png, info);
    decode.row.resize (png_get_rowbytes (png, info));

    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < decode.height; ++y)
            png_read_row (png, decode.row.data(), nullptr);

    // Reading to the end also processes the chunks after the image data, so damage there still
    // fails the decode.
    png_read_end (png, nullptr);
    return true;
}

struct JpegErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

struct JpegDecode
{
    JpegErrorManager error {};
    jpeg_decompress_struct info {};
    std::vector<unsigned char> row;
    // This is set only after jpeg_create_decompress and lives in the caller's object, so decode()
    // knows whether a destroy is needed even after a jump.
    bool created = false;
    JDIMENSION width = 0;
    JDIMENSION height = 0;
};

// The jump buffer is reached by casting err back to JpegErrorManager, which works because base is
// its first member.
void jpegErrorExit (j_common_ptr info)               { std::longjmp (reinterpret_cast<JpegErrorManager*> (info->err)->jump, 1); }
void jpegEmitMessage (j_common_ptr, int)             {}
void jpegOutputMessage (j_common_ptr)                {}

bool runJpegDecode (JpegDecode& decode, const unsigned char* data, size_t size)
{
    // The handlers are installed before jpeg_create_decompress, because creation itself can report
    // errors.
    decode.info.err = jpeg_std_error (&decode.error.base);
    decode.error.base.error_exit = jpegErrorExit;
    decode.error.base.emit_message = jpegEmitMessage;
    decode.error.base.output_message = jpegOutputMessage;

    if (setjmp (decode.error.jump) != 0)
        return false;

    jpeg_create_decompress (&decode.info);
    decode.created = true;
    jpeg_mem_src (&decode.info, data, (unsigned long) size);

    if (jpeg_read_header (&decode.info, TRUE) != JPEG_HEADER_OK)
        return false;

    jpeg_start_decompress (&decode.info);
    decode.width = decode.info.output_width;
    decode.height = decode.info.output_height;
    // One output row is width × components bytes. Example: 640 × 3 = 1920 for an RGB image.
    decode.row.resize ((size_t) decode.info.output_width * (size_t) decode.info.output_components);

    while (decode.info.output_scanline < decode.info.output_height)
    {
        JSAMPROW row = decode.row.data();
        jpeg_read_scanlines (&decode.info, &row, 1);
    }

    jpeg_finish_decompress (&decode.info);
    return true;
}
} // namespace

std::optional<FenzoSpacePackArtwork::Header> FenzoSpacePackArtwork::readHeader (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    auto header = readPngHeader (bytes, numBytes);

    if (! header)
        header = readJpegHeader (bytes, numBytes);

    if (! header || header->pixelWidth < 1 || header->pixelHeight < 1)
        return std::nullopt;

    return header;
}

bool FenzoSpacePackArtwork::decode (const void* data, size_t numBytes, const Header& header, int& pixelWidth, int& pixelHeight)
{
    if (data == nullptr)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (header.format == Format::png)
    {
        PngDecode decode { { bytes, numBytes, 0 }, {}, 0, 0 };
        png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
        // info is created only when png exists, and destroy receives null for whatever was not
        // created.
        png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
        const bool decoded = info != nullptr && runPngDecode (png, info, decode);
        png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);

        if (! decoded)
            return false;

        pixelWidth = (int) decode.width;
        pixelHeight = (int) decode.height;
        return true;
    }

    // Any format other than png is decoded as JPEG.
    JpegDecode decode;
    const bool decoded = runJpegDecode (decode, bytes, numBytes);

    if (decode.created)
        jpeg_destroy_decompress (&decode.info);

    if (! decoded)
        return false;

    pixelWidth = (int) decode.width;
    pixelHeight = (int) decode.height;
    return true;
}
} // namespace rfenzo
