/*
 * Checks the impulse-response files that a manifest's routes name. Each must be a regular file
 * below the directory with a matching digest, in WAV or FLAC, with the channel count the topology
 * requires, with header values inside the limits that agree with the manifest and with the other
 * routes, and, at complete depth, with every sample decodable and finite. Routes are checked in
 * order, and the first failure returns with its message. When routeBytes is given, each route is
 * read into memory once; the digest and the decode both run on those bytes, which stay in
 * routeBytes for the caller.
 */
#include "library/FenzoSpacePackAudioAssets.h"

#include "library/FenzoSpacePackFileStream.h"
#include "library/FenzoSpacePackFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace rfenzo
{
namespace
{
constexpr int decodeBlockFrames = 4096;

bool fail (juce::String& message, const char* newMessage)
{
    message = newMessage;
    return false;
}

// This is only reached after the extension check, so anything other than .wav here is .flac.
std::unique_ptr<juce::AudioFormat> makeFormatForExtension (const juce::String& extension)
{
    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();

    return std::make_unique<juce::FlacAudioFormat>();
}

// Floating-point data passes only as 32-bit WAV; integer data passes at 16 or 24 bits in either
// format.
bool hasSupportedBitDepth (const juce::AudioFormatReader& reader, const juce::String& extension)
{
    if (reader.usesFloatingPointData)
        return reader.bitsPerSample == 32 && extension == ".wav";

    return reader.bitsPerSample == 16 || reader.bitsPerSample == 24;
}

/** A route file's bytes read once, counting short reads as FenzoSpacePackFileStream does. */
class CountingMemoryStream final  : public juce::MemoryInputStream
{
public:
    // The stream reads straight from the given block without copying it, so the block must outlive
    // the stream.
    explicit CountingMemoryStream (const juce::MemoryBlock& bytes) : juce::MemoryInputStream (bytes, false) {}

    int read (void* destBuffer, int maxBytesToRead) override
    {
        const auto got = juce::MemoryInputStream::read (destBuffer, maxBytesToRead);
        // Any read that returns fewer bytes than asked counts, including one that reaches end of
        // data.
        shortReads += got < maxBytesToRead ? 1 : 0;
        return got;
    }

    int getShortReadCount() const noexcept     { return shortReads; }
    void resetReadCounts() noexcept            { shortReads = 0; }

private:
    int shortReads = 0;
};

// The framework's WAV reader pads a file whose data ends before its header says with silence
// and still reports success. It asks the stream for exactly the sample bytes it needs, so any
// short read while decoding means the file is shorter than its header claims.
template <typename CountingStream>
bool decodedWholeFile (const CountingStream& stream, const juce::String& extension)
{
    // FLAC passes unconditionally; only WAV depends on the short-read count.
    return extension != ".wav" || stream.getShortReadCount() == 0;
}

template <typename CountingStream>
bool decodeAndCheckSamples (juce::AudioFormatReader& reader, CountingStream& stream,
                            const juce::String& extension, juce::String& message)
{
    const auto channels = (int) reader.numChannels;
    juce::AudioBuffer<float> block (channels, decodeBlockFrames);

    // Counts from header parsing are cleared, so only reads made while decoding samples are
    // judged.
    stream.resetReadCounts();

    for (juce::int64 start = 0; start < reader.lengthInSamples; start += decodeBlockFrames)
    {
        // Example: 10,000 frames decode in blocks of 4,096, 4,096 and 1,808.
        const auto frames = (int) std::min<juce::int64> (decodeBlockFrames, reader.lengthInSamples - start);
        // The block is cleared so that samples left from the previous block are never checked as
        // part of this one.
        block.clear();

        if (! reader.read (block.getArrayOfWritePointers(), channels, start, frames))
            return fail (message, "IR media could not be decoded completely.");

        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* samples = block.getReadPointer (channel);

            for (int i = 0; i < frames; ++i)
                if (! std::isfinite (samples[i]))
                    return fail (message, "IR media contains a non-finite sample.");
        }
    }

    if (! decodedWholeFile (stream, extension))
        return fail (message, "IR media could not be decoded completely.");

    return true;
}
} // namespace

bool validateAudioAssets (const juce::File& directory,
                          const FenzoSpacePackManifest& manifest,
                          const FenzoSpacePackLimits& limits,
                          FenzoSpacePackValidationDepth depth,
                          juce::String& message,
                          std::vector<juce::MemoryBlock>* routeBytes)
{
    // Mono-to-stereo routes need two channels; every other topology expects one channel per route.
    const unsigned int requiredChannels = manifest.topology == FenzoSpacePackTopology::monoToStereo ? 2u : 1u;
    const bool complete = depth == FenzoSpacePackValidationDepth::complete;

    juce::String firstExtension;
    double firstSampleRate = 0.0;
    juce::int64 firstFrameCount = 0;
    juce::int64 decodedBytes = 0;

    for (size_t index = 0; index < manifest.routes.size(); ++index)
    {
        const auto& route = manifest.routes[index];
        if (getPackEntryInfoBelow (directory, route.path).kind != FenzoPackEntryKind::regularFile)
            return fail (message, "An IR route is missing, unsafe, or has the wrong receipt.");

        const auto file = childPathBelow (directory, route.path);

        // Kept bytes are read once and checked in memory, so the bytes handed back are exactly
        // the bytes checked; otherwise the file is streamed, for its digest and then its samples.
        juce::MemoryBlock* kept = nullptr;

        if (routeBytes != nullptr)
        {
            // The block is appended before reading, so after a failure routeBytes already holds an
            // entry for this route.
            kept = &routeBytes->emplace_back();

            // The read is capped at maxExpandedBytes, and the digest is compared only at complete
            // depth.
            if (! readRegularFile (file, limits.maxExpandedBytes, *kept)
                || (complete && calculateSha256Hex (kept->getData(), kept->getSize()) != route.sha256))
                return fail (message, "An IR route is missing, unsafe, or has the wrong receipt.");
        }
        else if (complete && calculateRegularFileSha256 (file) != route.sha256)
        {
            return fail (message, "An IR route is missing, unsafe, or has the wrong receipt.");
        }

        const auto extension = file.getFileExtension().toLowerCase();

        // Every route must share the first route's extension, compared in lower case.
        if (index == 0)
            firstExtension = extension;
        else if (extension != firstExtension)
            return fail (message, "True Stereo IR routes must use one media format.");

        if (extension != ".wav" && extension != ".flac")
            return fail (message, "IR assets must be WAV or FLAC.");

        std::unique_ptr<FenzoSpacePackFileStream> fileStream;
        std::unique_ptr<CountingMemoryStream> memoryStream;
        juce::InputStream* stream = nullptr;

        if (kept != nullptr)
        {
            memoryStream = std::make_unique<CountingMemoryStream> (*kept);
            stream = memoryStream.get();
        }
        else
        {
            fileStream = std::make_unique<FenzoSpacePackFileStream> (file);
            stream = fileStream.get();

            if (! fileStream->openedOk())
                return fail (message, "An IR route is missing, unsafe, or has the wrong receipt.");
        }

        // These raw views are taken before ownership passes to the reader, so
        // decodeAndCheckSamples can still read the short-read count.
        auto* fileView = fileStream.get();
        auto* memoryView = memoryStream.get();
        auto format = makeFormatForExtension (extension);
        // With deleteStreamIfOpeningFails set to false, a failed open leaves the stream with its
        // unique_ptr, which frees it on return.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream, false));

        if (reader == nullptr)
            return fail (message, "IR media header is invalid or outside supported limits.");

        // The reader owns the stream now.
        fileStream.release();
        memoryStream.release();

        const auto rate = reader->sampleRate;
        const auto frames = reader->lengthInSamples;

        // Example: at 48,000 Hz with maxTailSeconds of 2.5, the longest route allowed is 120,000
        // frames.
        if (reader->numChannels != requiredChannels
            || frames < 1
            || ! std::isfinite (rate)
            || rate < limits.minSampleRate
            || rate > limits.maxSampleRate
            || (double) frames > std::ceil (rate * limits.maxTailSeconds))
            return fail (message, "IR media header is invalid or outside supported limits.");

        if (! hasSupportedBitDepth (*reader, extension))
            return fail (message, "IR bit depth is unsupported.");

        // The rate may differ from the manifest by up to 0.5 Hz, but the frame count must match
        // exactly.
        if (std::abs (rate - manifest.sampleRate) > 0.5 || frames != manifest.framesPerRoute)
            return fail (message, "IR sample rate or frame count differs from its manifest.");

        // This counts four bytes per decoded float sample, summed over all routes. Example: 48,000
        // frames in two channels add 384,000 bytes.
        decodedBytes += frames * (juce::int64) reader->numChannels * 4;

        if (decodedBytes > limits.maxDecodedIrBytes)
            return fail (message, "Decoded IR set exceeds the memory limit.");

        // Sample decoding runs only at complete depth, after the header checks and the memory
        // budget have passed.
        if (complete && ! (memoryView != nullptr ? decodeAndCheckSamples (*reader, *memoryView, extension, message)
                                                 : decodeAndCheckSamples (*reader, *fileView, extension, message)))
            return false;

        if (index == 0)
        {
            firstSampleRate = rate;
            firstFrameCount = frames;
        }
        else if (rate != firstSampleRate || frames != firstFrameCount)
        {
            return fail (message, "True Stereo IR routes do not share one sample rate and length.");
        }
    }

    // message is cleared so that success leaves no earlier text behind.
    message.clear();
    return true;
}
} // namespace rfenzo
