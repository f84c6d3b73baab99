/*
 * Writes and reads canonical RIFF WAVE files for tests. write emits a 16-bit PCM or 32-bit float
 * file with a 16-byte fmt chunk and interleaved samples. readFloat walks the chunks of any WAVE
 * file and accepts only 32-bit float data. Both go through the little-endian helpers byte by byte,
 * so the host's byte order does not matter.
 */
#include "tests/host/WavContents.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rfenzo::test
{
namespace
{
// Format tags of the WAVE fmt chunk: 1 is integer PCM, 3 is IEEE float, and 0xfffe is extensible,
// with the real tag in a sub-format.
constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatFloat = 3;
constexpr uint16_t formatExtensible = 0xfffe;

void appendLittleEndian (std::string& bytes, uint32_t value, int byteCount)
{
    for (int i = 0; i < byteCount; ++i)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
}

// Each byte goes through uint8_t first so that a char above 127 is not sign-extended into the
// higher bits. The caller keeps offset + byteCount within bytes.
uint32_t readLittleEndian (const std::string& bytes, size_t offset, int byteCount)
{
    uint32_t value = 0;

    for (int i = 0; i < byteCount; ++i)
        value |= (uint32_t) (uint8_t) bytes[offset + (size_t) i] << (8 * i);

    return value;
}
} // namespace

bool WavContents::write (const std::filesystem::path& file) const
{
    const auto isFloat = encoding == Encoding::float32;
    const auto bytesPerSample = isFloat ? 4u : 2u;
    const auto numChannels = (uint32_t) getNumChannels();
    // Frames times channels times sample size: one second at 48000 Hz in stereo float is 384000
    // bytes.
    const auto dataBytes = (uint32_t) (getNumSamples() * numChannels * bytesPerSample);

    std::string fmt;
    appendLittleEndian (fmt, isFloat ? formatFloat : formatPcm, 2);
    appendLittleEndian (fmt, numChannels, 2);
    appendLittleEndian (fmt, (uint32_t) sampleRateHz, 4);
    // The byte rate is one second of data, and the field after it is one frame, 8 bytes for stereo
    // float.
    appendLittleEndian (fmt, (uint32_t) sampleRateHz * numChannels * bytesPerSample, 4);
    appendLittleEndian (fmt, numChannels * bytesPerSample, 2);
    appendLittleEndian (fmt, bytesPerSample * 8, 2);

    std::string bytes = "RIFF";
    // The RIFF size counts everything after its own field: WAVE, the fmt header and its 16 bytes,
    // the data header and the samples, 36 + dataBytes in all.
    appendLittleEndian (bytes, 4 + 8 + (uint32_t) fmt.size() + 8 + dataBytes, 4);
    bytes += "WAVEfmt ";
    appendLittleEndian (bytes, (uint32_t) fmt.size(), 4);
    bytes += fmt;
    bytes += "data";
    appendLittleEndian (bytes, dataBytes, 4);

    // Samples are interleaved frame by frame, with channel 0 first.
    for (size_t i = 0; i < getNumSamples(); ++i)
    {
        for (const auto& channel : channels)
        {
            if (isFloat)
            {
                uint32_t bits = 0;
                std::memcpy (&bits, &channel[i], 4);
                appendLittleEndian (bytes, bits, 4);
            }
            else
            {
                // Full scale is 32768, so 1.0 would give 32768 and clamps to 32767. The casts keep
                // the two's complement bits, so -1 is written as ff ff.
                const auto scaled = std::clamp (std::lround (channel[i] * 32768.0f), -32768L, 32767L);
                appendLittleEndian (bytes, (uint32_t) (uint16_t) (int16_t) scaled, 2);
            }
        }
    }

    std::ofstream stream (file, std::ios::binary | std::ios::trunc);
    stream.write (bytes.data(), (std::streamsize) bytes.size());
    return stream.good();
}

std::optional<WavContents> WavContents::readFloat (const std::filesystem::path& file, std::string& error)
{
    std::ifstream stream (file, std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };

    // A RIFF header is 12 bytes: the tag, a size that is not checked, and WAVE.
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
    {
        error = "not a RIFF WAVE file";
        return std::nullopt;
    }

    WavContents contents;
    uint32_t numChannels = 0, bitsPerSample = 0, formatTag = 0;
    bool sawFormat = false;

    for (size_t offset = 12; offset + 8 <= bytes.size();)
    {
        const auto id = bytes.substr (offset, 4);
        // Each chunk has a 4-byte id and a 4-byte size. A size that would run past the end stops
        // the read instead of reading outside bytes.
        const auto size = (size_t) readLittleEndian (bytes, offset + 4, 4);
        const auto body = offset + 8;

        if (body + size > bytes.size())
        {
            error = "chunk '" + id + "' runs past the end of the file";
            return std::nullopt;
        }

        if (id == "fmt " && size >= 16)
        {
            formatTag = readLittleEndian (bytes, body, 2);
            numChannels = readLittleEndian (bytes, body + 2, 2);
            contents.sampleRateHz = (int) readLittleEndian (bytes, body + 4, 4);
            // The fmt fields are the tag at 0, channels at 2, rate at 4 and bits per sample at 14.
            // A fmt chunk under 16 bytes is skipped and does not count as seen.
            bitsPerSample = readLittleEndian (bytes, body + 14, 2);

            // Extensible: the real format tag opens the sub-format GUID.
            if (formatTag == formatExtensible && size >= 40)
                formatTag = readLittleEndian (bytes, body + 24, 2);

            sawFormat = true;
        }
        else if (id == "data")
        {
            // The data chunk must come after a fmt chunk, and the first data chunk ends the walk
            // either way.
            if (! sawFormat || formatTag != formatFloat || bitsPerSample != 32 || numChannels == 0)
            {
                error = "not 32-bit float (format " + std::to_string (formatTag) + ", "
                        + std::to_string (bitsPerSample) + " bits, " + std::to_string (numChannels) + " channels)";
                return std::nullopt;
            }

            // A trailing partial frame is dropped: 10 bytes of stereo float hold one frame.
            const auto numSamples = size / (4 * numChannels);
            contents.channels.assign (numChannels, std::vector<float> (numSamples));

            for (size_t i = 0; i < numSamples; ++i)
                for (uint32_t c = 0; c < numChannels; ++c)
                {
                    const auto bits = readLittleEndian (bytes, body + (i * numChannels + c) * 4, 4);
                    std::memcpy (&contents.channels[c][i], &bits, 4);
                }

            return contents;
        }

        // Chunks are padded to even length, so a 3-byte chunk whose body starts at 44 is followed
        // by the next chunk at 48.
        offset = body + size + (size & 1);
    }

    error = "no data chunk";
    return std::nullopt;
}
} // namespace rfenzo::test
