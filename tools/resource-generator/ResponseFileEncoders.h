#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rfenzo::tools
{

using ByteVector = std::vector<std::uint8_t>;

/** A RIFF WAVE file in the extensible format: 32-bit IEEE float, front left and right, a "fact"
    chunk with the frame count, and a LIST/INFO chunk naming the software. */
ByteVector encodeStereoFloatWav (const std::vector<float>& left, const std::vector<float>& right, std::uint32_t sampleRate,
                                 const std::string& softwareName);

/** A mono 24-bit FLAC stream with a fixed block size. When the stream comes out smaller than
    paddedSize, a PADDING block brings it to exactly that many bytes. Returns an empty vector when
    the encoder fails. */
ByteVector encodeMonoFlac24 (const std::vector<float>& samples, std::uint32_t sampleRate, std::uint32_t blockSize,
                             std::size_t paddedSize);

/** The 24-bit integer samples a FLAC route stores for the given floats. */
std::vector<std::int32_t> toPcm24 (const std::vector<float>& samples);

} // namespace rfenzo::tools
