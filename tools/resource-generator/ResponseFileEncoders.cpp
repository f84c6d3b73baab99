/*
 * Builds the two response file formats in memory as byte vectors: a stereo 32-bit float WAV
 * written field by field with little-endian helpers, and mono 24-bit FLAC through libFLAC with an
 * in-memory sink. toPcm24 turns floats into 24-bit integers for the FLAC path. encodeMonoFlac24
 * encodes twice: once plain to measure the stream, then with a PADDING block sized to reach a
 * requested byte count.
 */
#include "tools/resource-generator/ResponseFileEncoders.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace rfenzo::tools
{
namespace
{
void putText (ByteVector& out, const char* text)
{
    out.insert (out.end(), text, text + std::strlen (text));
}

// Little-endian, as RIFF requires: putU32 writes the low half first, so 0x12345678 comes out as 78
// 56 34 12.
void putU16 (ByteVector& out, std::uint32_t v)
{
    out.push_back ((std::uint8_t) (v & 0xff));
    out.push_back ((std::uint8_t) ((v >> 8) & 0xff));
}

void putU32 (ByteVector& out, std::uint32_t v)
{
    putU16 (out, v & 0xffff);
    putU16 (out, v >> 16);
}

void putFloat (ByteVector& out, float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof (bits));
    putU32 (out, bits);
}

/** Encoder output collected in memory; seeking lets the encoder finish STREAMINFO (MD5, frame sizes). */
struct MemorySink
{
    ByteVector bytes;
    std::size_t position = 0;

    static FLAC__StreamEncoderWriteStatus write (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t numBytes,
                                                 uint32_t, uint32_t, void* clientData)
    {
        auto& sink = *static_cast<MemorySink*> (clientData);

        // Writes past the current end grow the vector, while a write after a seek back overwrites
        // bytes in place, so the final size is the furthest point reached.
        if (sink.position + numBytes > sink.bytes.size())
            sink.bytes.resize (sink.position + numBytes);

        std::memcpy (sink.bytes.data() + sink.position, buffer, numBytes);
        sink.position += numBytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus seek (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* clientData)
    {
        static_cast<MemorySink*> (clientData)->position = (std::size_t) offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus tell (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* clientData)
    {
        *offset = static_cast<MemorySink*> (clientData)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

ByteVector encodeFlacOnce (const std::vector<std::int32_t>& pcm, std::uint32_t sampleRate, std::uint32_t blockSize,
                           std::optional<std::uint32_t> paddingBytes)
{
    auto* encoder = FLAC__stream_encoder_new();

    if (encoder == nullptr)
        return {};

    // Owned here and passed to the encoder by pointer, so it is freed only after finish and
    // delete.
    FLAC__StreamMetadata* padding = nullptr;
    bool ok = FLAC__stream_encoder_set_verify (encoder, true)
           && FLAC__stream_encoder_set_compression_level (encoder, 8)
           && FLAC__stream_encoder_set_channels (encoder, 1)
           && FLAC__stream_encoder_set_bits_per_sample (encoder, 24)
           && FLAC__stream_encoder_set_sample_rate (encoder, sampleRate)
           && FLAC__stream_encoder_set_blocksize (encoder, blockSize)
           && FLAC__stream_encoder_set_total_samples_estimate (encoder, pcm.size());

    if (ok && paddingBytes.has_value())
    {
        padding = FLAC__metadata_object_new (FLAC__METADATA_TYPE_PADDING);
        ok = padding != nullptr;

        if (ok)
        {
            padding->length = *paddingBytes;
            ok = FLAC__stream_encoder_set_metadata (encoder, &padding, 1);
        }
    }

    MemorySink sink;

    if (ok)
        ok = FLAC__stream_encoder_init_stream (encoder, &MemorySink::write, &MemorySink::seek, &MemorySink::tell, nullptr, &sink)
               == FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    if (ok)
        ok = FLAC__stream_encoder_process_interleaved (encoder, pcm.data(), (uint32_t) pcm.size());

    // finish runs even after an earlier failure; any failing step gives an empty vector.
    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);

    if (padding != nullptr)
        FLAC__metadata_object_delete (padding);

    return ok ? sink.bytes : ByteVector {};
}
} // namespace

//==============================================================================
ByteVector encodeStereoFloatWav (const std::vector<float>& left, const std::vector<float>& right, std::uint32_t sampleRate,
                                 const std::string& softwareName)
{
    // Frames are the shorter channel's length; each frame is two 4-byte floats, so 768,000 frames
    // give 6,144,000 data bytes.
    const auto frames = (std::uint32_t) std::min (left.size(), right.size());
    const auto dataBytes = frames * 8u;

    // INFO text: zero-terminated and padded to an even length.
    auto text = softwareName;
    // A 12-character name, for example, becomes 13 bytes with its terminator and 14 after padding.
    text.push_back ('\0');

    if (text.size() % 2 != 0)
        text.push_back ('\0');

    const auto listBytes = (std::uint32_t) (4 + 8 + text.size());

    ByteVector out;
    out.reserve (12 + 48 + 12 + 8 + listBytes + 8 + dataBytes);
    putText (out, "RIFF");
    // Counts everything after this field: WAVE (4), the fmt chunk with header (48), fact (12), the
    // LIST header (8) and body, and the data header (8) and samples.
    putU32 (out, 4 + 48 + 12 + 8 + listBytes + 8 + dataBytes);
    putText (out, "WAVE");

    putText (out, "fmt ");
    // A 40-byte extensible body: tag, 2 channels, rate, byte rate of rate x 8, block align 8, 32
    // bits, then 22 bytes of extension.
    putU32 (out, 40);
    putU16 (out, 0xfffe);              // WAVE_FORMAT_EXTENSIBLE
    putU16 (out, 2);
    putU32 (out, sampleRate);
    putU32 (out, sampleRate * 8);
    putU16 (out, 8);
    putU16 (out, 32);
    putU16 (out, 22);
    putU16 (out, 32);                  // valid bits
    putU32 (out, 0x3);                 // front left | front right
    const std::uint8_t floatSubFormat[] = { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    out.insert (out.end(), std::begin (floatSubFormat), std::end (floatSubFormat));

    putText (out, "fact");
    putU32 (out, 4);
    putU32 (out, frames);

    putText (out, "LIST");
    putU32 (out, listBytes);
    putText (out, "INFO");
    putText (out, "ISFT");
    putU32 (out, (std::uint32_t) text.size());
    out.insert (out.end(), text.begin(), text.end());

    putText (out, "data");
    putU32 (out, dataBytes);

    for (std::uint32_t i = 0; i < frames; ++i)
    {
        putFloat (out, left[i]);
        putFloat (out, right[i]);
    }

    return out;
}

std::vector<std::int32_t> toPcm24 (const std::vector<float>& samples)
{
    std::vector<std::int32_t> pcm (samples.size());
    std::transform (samples.begin(), samples.end(), pcm.begin(), [] (float v)
    {
        // Scales by 2^23, rounds, then clamps to the 24-bit range: 0.5 gives 4,194,304, 1.0 gives
        // 8,388,608 clamped to 8,388,607, and -1.0 gives -8,388,608.
        const auto scaled = std::lround ((double) v * 8388608.0);
        return (std::int32_t) std::clamp<long> (scaled, -8388608, 8388607);
    });
    return pcm;
}

ByteVector encodeMonoFlac24 (const std::vector<float>& samples, std::uint32_t sampleRate, std::uint32_t blockSize,
                             std::size_t paddedSize)
{
    const auto pcm = toPcm24 (samples);
    auto plain = encodeFlacOnce (pcm, sampleRate, blockSize, std::nullopt);
    constexpr std::size_t blockHeaderBytes = 4;

    // A plain stream too large for paddedSize, or an empty one, is returned as it is. Otherwise
    // the second pass adds padding of the remainder: 80,068 - 79,000 - 4 = 1,064 bytes.
    if (plain.empty() || plain.size() + blockHeaderBytes > paddedSize)
        return plain;

    return encodeFlacOnce (pcm, sampleRate, blockSize, (std::uint32_t) (paddedSize - plain.size() - blockHeaderBytes));
}

} // namespace rfenzo::tools
