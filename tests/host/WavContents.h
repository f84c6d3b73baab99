#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rfenzo::test
{
/** The audio of a WAV file, read and written without the framework, so the host tests check the
    host tool's files with a parser of their own.

    Writes 32-bit float (any sample, NaN and infinities included) or 16-bit PCM; reads 32-bit float,
    plain or extensible. Threading: none shared; use from one thread.
*/
struct WavContents
{
    enum class Encoding
    {
        float32,
        pcm16
    };

    int sampleRateHz = 48000;
    Encoding encoding = Encoding::float32;
    std::vector<std::vector<float>> channels;  /**< one vector per channel, all the same length */

    int getNumChannels() const noexcept     { return (int) channels.size(); }
    size_t getNumSamples() const noexcept   { return channels.empty() ? 0 : channels.front().size(); }

    /** Writes the file. With pcm16, samples are stored as round (x * 32768), clamped; false on failure. */
    bool write (const std::filesystem::path& file) const;

    /** Reads a 32-bit float WAV; on failure returns nothing and says why in error. */
    static std::optional<WavContents> readFloat (const std::filesystem::path& file, std::string& error);
};
} // namespace rfenzo::test
