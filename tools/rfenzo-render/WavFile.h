#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rfenzo
{

/** Audio read from a WAV file: one or two channels as f32 (a mono file fills left only). */
struct WavAudio
{
    double sampleRate = 0.0;
    std::vector<float> left, right;
    bool stereo = false;
};

/** Outcome of reading a WAV file; message is a sentence when ok is false. */
struct WavReadResult
{
    bool ok = false;
    std::string message;
    WavAudio audio;
};

/** Outcome of writing a WAV file; message is a sentence when ok is false. */
struct WavWriteResult
{
    bool ok = false;
    std::string message;
};

/** Decodes a RIFF/WAVE file held in memory: PCM 16, 24 or 32 bit or IEEE float 32 or 64 bit
    (also in WAVE_FORMAT_EXTENSIBLE form), mono or stereo. Every chunk size is checked against
    the bytes present; anything else is refused with a sentence saying why. Pure; any thread. */
WavReadResult decodeWav (const std::vector<std::uint8_t>& bytes);

/** Reads and decodes a WAV file (see decodeWav). */
WavReadResult readWavFile (const std::string& path);

/** A stereo 32-bit float WAV file image (fmt, fact and data chunks). Both channels must have the
    same length; the sample rate is a whole number of hertz. */
std::vector<std::uint8_t> encodeFloatStereoWav (std::uint32_t sampleRate,
                                                const std::vector<float>& left,
                                                const std::vector<float>& right);

/** Writes encodeFloatStereoWav to a file, reporting any failure to open or write it. */
WavWriteResult writeFloatStereoWavFile (const std::string& path, std::uint32_t sampleRate,
                                        const std::vector<float>& left, const std::vector<float>& right);

} // namespace rfenzo
