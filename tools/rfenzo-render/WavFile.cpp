/*
 * Reads and writes WAV audio. decodeWav walks the RIFF chunks of an in-memory image, keeping the
 * last fmt chunk and the first data chunk, checks the format, then converts every frame to float
 * through decodeSample; readWavFile loads a whole file and passes it on. encodeFloatStereoWav
 * builds a complete 32-bit float stereo image, which writeFloatStereoWavFile writes after checking
 * channel lengths and the 32-bit size limit. All multi-byte fields are little-endian.
 */
#include "tools/rfenzo-render/WavFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace rfenzo
{

namespace
{
    // The extensible tag means the real format tag sits in the sub-format field.
    constexpr std::uint16_t formatPcm = 1;
    constexpr std::uint16_t formatFloat = 3;
    constexpr std::uint16_t formatExtensible = 0xFFFE;

    std::uint16_t readU16 (const std::uint8_t* p) noexcept
    {
        return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
    }

    std::uint32_t readU32 (const std::uint8_t* p) noexcept
    {
        return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
             | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
    }

    void appendU16 (std::vector<std::uint8_t>& out, std::uint16_t value)
    {
        out.push_back (static_cast<std::uint8_t> (value & 0xff));
        out.push_back (static_cast<std::uint8_t> (value >> 8));
    }

    void appendU32 (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back (static_cast<std::uint8_t> ((value >> shift) & 0xff));
    }

    // Copies exactly four characters; the terminating null is not written.
    void appendTag (std::vector<std::uint8_t>& out, const char* tag)
    {
        out.insert (out.end(), tag, tag + 4);
    }

    WavReadResult failure (std::string message)
    {
        WavReadResult result;
        result.message = std::move (message);
        return result;
    }

    struct Format
    {
        std::uint16_t tag = 0;
        std::uint16_t channels = 0;
        std::uint32_t sampleRate = 0;
        std::uint16_t blockAlign = 0;
        std::uint16_t bitsPerSample = 0;
    };

    // Called only after isSupported has passed, so only the widths it allows arrive here.
    float decodeSample (const std::uint8_t* p, const Format& format) noexcept
    {
        if (format.tag == formatFloat)
        {
            if (format.bitsPerSample == 32)
            {
                const auto bits = readU32 (p);
                float value;
                std::memcpy (&value, &bits, sizeof (value));
                return value;
            }

            // Two little-endian words form the double's bit pattern, which is then narrowed to
            // float.
            const auto bits = static_cast<std::uint64_t> (readU32 (p)) | (static_cast<std::uint64_t> (readU32 (p + 4)) << 32);
            double value;
            std::memcpy (&value, &bits, sizeof (value));
            return static_cast<float> (value);
        }

        switch (format.bitsPerSample)
        {
            // Dividing by 32768 gives [-1, 1): 0x8000 becomes -1.0.
            case 16: return static_cast<float> (static_cast<std::int16_t> (readU16 (p))) / 32768.0f;
            case 24:
            {
                // When bit 23 is set, subtracting 0x1000000 sign-extends the value, so bytes FF FF
                // FF become -1, then -1/8388608.
                auto value = static_cast<std::int32_t> (p[0] | (p[1] << 8) | (p[2] << 16));
                if (value & 0x800000)
                    value -= 0x1000000;
                return static_cast<float> (value) / 8388608.0f;
            }
            // Only 32-bit PCM reaches the default; it is divided in double, which holds every
            // int32 exactly.
            default: return static_cast<float> (static_cast<double> (static_cast<std::int32_t> (readU32 (p))) / 2147483648.0);
        }
    }

    bool isSupported (const Format& format) noexcept
    {
        if (format.tag == formatFloat)
            return format.bitsPerSample == 32 || format.bitsPerSample == 64;

        return format.tag == formatPcm
            && (format.bitsPerSample == 16 || format.bitsPerSample == 24 || format.bitsPerSample == 32);
    }
}

WavReadResult decodeWav (const std::vector<std::uint8_t>& bytes)
{
    // Bytes 4 to 7, the RIFF size, are not checked; chunks start at byte 12.
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return failure ("The input is not a RIFF/WAVE file.");

    Format format;
    bool haveFormat = false;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t position = 12;

    // Each chunk is an 8-byte header, tag then size, followed by its body; a leftover shorter than
    // a header ends the walk.
    while (position + 8 <= bytes.size())
    {
        const auto* chunk = bytes.data() + position;
        const auto chunkSize = static_cast<std::size_t> (readU32 (chunk + 4));
        const auto bodyStart = position + 8;

        // Comparing with the bytes left, rather than adding to bodyStart, cannot overflow; a body
        // running past the end refuses the whole file.
        if (chunkSize > bytes.size() - bodyStart)
            return failure ("The WAV file is truncated.");

        const auto* body = bytes.data() + bodyStart;

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (chunkSize < 16)
                return failure ("The WAV format chunk is too short.");

            format.tag = readU16 (body);
            format.channels = readU16 (body + 2);
            format.sampleRate = readU32 (body + 4);
            format.blockAlign = readU16 (body + 12);
            format.bitsPerSample = readU16 (body + 14);

            // In WAVE_FORMAT_EXTENSIBLE the sub-format GUID at body offset 24 begins with the
            // ordinary tag, so extensible PCM and float files decode like plain ones.
            if (format.tag == formatExtensible)
            {
                if (chunkSize < 40)
                    return failure ("The WAV format chunk is too short.");

                format.tag = readU16 (body + 24);
            }

            // A later fmt chunk overwrites an earlier one.
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0 && data == nullptr)
        {
            data = body;
            dataSize = chunkSize;
        }

        // An odd-sized body is followed by a pad byte, so a 17-byte chunk advances the position by
        // 26.
        position = bodyStart + chunkSize + (chunkSize & 1);
    }

    if (! haveFormat)
        return failure ("The WAV file has no format chunk.");

    if (data == nullptr)
        return failure ("The WAV file has no data chunk.");

    if (! isSupported (format))
        return failure ("The WAV file must hold 16, 24 or 32-bit PCM or 32 or 64-bit float samples.");

    if (format.channels != 1 && format.channels != 2)
        return failure ("The WAV file must be mono or stereo.");

    // isSupported guarantees at least 16 bits, so a matching blockAlign is never 0 and the
    // division below is defined; 24-bit stereo needs 6.
    if (format.blockAlign != format.channels * (format.bitsPerSample / 8))
        return failure ("The WAV file's block alignment does not match its sample format.");

    if (format.sampleRate == 0)
        return failure ("The WAV file's sample rate is 0.");

    // Bytes that do not fill a whole frame are dropped: 13 bytes of 16-bit stereo give 3 frames.
    const auto frames = dataSize / format.blockAlign;
    const auto bytesPerSample = static_cast<std::size_t> (format.bitsPerSample / 8);

    WavReadResult result;
    result.ok = true;
    result.audio.sampleRate = format.sampleRate;
    result.audio.stereo = format.channels == 2;
    result.audio.left.resize (frames);

    if (result.audio.stereo)
        result.audio.right.resize (frames);

    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto* frame = data + i * format.blockAlign;
        result.audio.left[i] = decodeSample (frame, format);

        if (result.audio.stereo)
            result.audio.right[i] = decodeSample (frame + bytesPerSample, format);
    }

    return result;
}

WavReadResult readWavFile (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);

    if (! stream)
        return failure ("The input file " + path + " could not be opened.");

    // The extra parentheses keep this from parsing as a function declaration.
    std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());

    // Only bad() counts as a failure; the copy normally ends at end of file.
    if (stream.bad())
        return failure ("The input file " + path + " could not be read.");

    return decodeWav (bytes);
}

std::vector<std::uint8_t> encodeFloatStereoWav (std::uint32_t sampleRate,
                                                const std::vector<float>& left,
                                                const std::vector<float>& right)
{
    // The shorter channel sets the frame count.
    const auto frames = static_cast<std::uint32_t> (std::min (left.size(), right.size()));
    const auto dataBytes = frames * 8u;
    std::vector<std::uint8_t> out;
    // 58 header bytes: 12 for RIFF/WAVE, 26 for fmt, 12 for fact and 8 for the data header.
    out.reserve (58 + static_cast<std::size_t> (dataBytes));

    appendTag (out, "RIFF");
    // The RIFF size counts everything after its own field: 50 + dataBytes.
    appendU32 (out, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    appendTag (out, "WAVE");

    appendTag (out, "fmt ");
    appendU32 (out, 18);
    appendU16 (out, formatFloat);
    appendU16 (out, 2);
    appendU32 (out, sampleRate);
    // Byte rate and block align for two 32-bit channels: 48000 Hz gives 384000 bytes a second.
    appendU32 (out, sampleRate * 8u);
    appendU16 (out, 8);
    appendU16 (out, 32);
    // The 18-byte fmt body ends with a cbSize of 0, meaning no extension follows.
    appendU16 (out, 0);

    appendTag (out, "fact");
    appendU32 (out, 4);
    // The fact chunk carries the frame count.
    appendU32 (out, frames);

    appendTag (out, "data");
    appendU32 (out, dataBytes);

    for (std::uint32_t i = 0; i < frames; ++i)
    {
        for (const auto sample : { left[i], right[i] })
        {
            std::uint32_t bits;
            std::memcpy (&bits, &sample, sizeof (bits));
            appendU32 (out, bits);
        }
    }

    return out;
}

WavWriteResult writeFloatStereoWavFile (const std::string& path, std::uint32_t sampleRate,
                                        const std::vector<float>& left, const std::vector<float>& right)
{
    if (left.size() != right.size())
        return { false, "Both output channels must have the same length." };

    // Refuses data whose size, together with the header, would not fit the 32-bit RIFF size
    // fields.
    if (left.size() * 8u > std::numeric_limits<std::uint32_t>::max() - 64u)
        return { false, "The output is too long for a WAV file." };

    const auto bytes = encodeFloatStereoWav (sampleRate, left, right);
    std::ofstream stream (path, std::ios::binary | std::ios::trunc);

    if (! stream)
        return { false, "The output file " + path + " could not be created." };

    stream.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    // close() flushes, so an error that only surfaces on flush still shows up in the check below.
    stream.close();

    if (! stream)
        return { false, "The output file " + path + " could not be written." };

    return { true, {} };
}

} // namespace rfenzo
