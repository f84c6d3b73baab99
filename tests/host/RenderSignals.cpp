/*
 * Builds deterministic test signals for renders and checks render outputs against them, either bit
 * for bit for a dry path or by their largest sample difference.
 */
#include "tests/host/RenderSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace rfenzo::test
{
WavContents makeInput (int sampleRateHz, int numChannels, WavContents::Encoding encoding, size_t numSamples)
{
    // The seed follows the rate and channel count, so the same arguments give the same noise in
    // every run; 48000 Hz and 2 channels give a seed of 0x5eed0000 + 48002.
    std::mt19937 random (0x5eed0000u + (uint32_t) sampleRateHz + (uint32_t) numChannels);
    WavContents input;
    input.sampleRateHz = sampleRateHz;
    input.encoding = encoding;
    input.channels.assign ((size_t) numChannels, std::vector<float> (numSamples));

    for (auto& channel : input.channels)
        for (auto& sample : channel)
        {
            // mt19937 yields 0 to 4294967295, so 0 maps to -0.8 and the largest value maps to 0.8.
            sample = (float) ((double) random() / 4294967295.0 * 1.6 - 0.8);

            // Rounding onto the 16-bit grid lets each value survive a pcm16 write unchanged: 0.8
            // becomes 26214 / 32768.
            if (encoding == WavContents::Encoding::pcm16)
                sample = std::round (sample * 32768.0f) / 32768.0f;
        }

    if (encoding == WavContents::Encoding::float32)
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        const auto inf = std::numeric_limits<float>::infinity();

        for (size_t c = 0; c < input.channels.size(); ++c)
        {
            auto& channel = input.channels[c];
            // Channel c gets its first planted value at index c and its middle one at numSamples /
            // 2 + c, so channels carry them in different places. These indexes assume numSamples
            // is well above twice the channel count.
            channel[c] = c == 0 ? nan : -inf;
            channel[numSamples / 2 + c] = c == 0 ? inf : nan;
            channel[numSamples - 1] = c == 0 ? -inf : inf;
        }
    }

    return input;
}

void expectDryOutput (const WavContents& input, const WavContents& output, size_t tailSamples)
{
    ASSERT_EQ (output.getNumChannels(), input.getNumChannels());
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples() + tailSamples) << "the input's length plus the tail";

    for (size_t c = 0; c < input.channels.size(); ++c)
    {
        // Every mismatch is counted, but only the first is described. The zero test lets -0.0 pass
        // for 0.0, whose bits differ.
        size_t mismatches = 0;
        std::string firstMismatch;

        for (size_t i = 0; i < output.getNumSamples(); ++i)
        {
            // Past the input's end the tail must be silence, and a non-finite input sample must
            // come out as zero.
            const auto in = i < input.getNumSamples() ? input.channels[c][i] : 0.0f;
            const auto expected = std::isfinite (in) ? in : 0.0f;
            const auto actual = output.channels[c][i];

            // Bit-exact: a dry path adds nothing, not even rounding.
            if (std::memcmp (&expected, &actual, sizeof (float)) != 0 && ! (expected == 0.0f && actual == 0.0f))
                if (mismatches++ == 0)
                    firstMismatch = "sample " + std::to_string (i) + ": expected " + std::to_string (expected)
                                    + ", got " + std::to_string (actual);
        }

        EXPECT_EQ (mismatches, 0u) << "in channel " << c << ", the first at " << firstMismatch;
    }
}

float largestDifference (const WavContents& a, const WavContents& b)
{
    float largest = 0.0f;

    // Only the channels and samples that both renders have are compared. A NaN difference compares
    // false in std::max and leaves largest as it was.
    for (size_t c = 0; c < std::min (a.channels.size(), b.channels.size()); ++c)
        for (size_t i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.channels[c][i] - b.channels[c][i]));

    return largest;
}
} // namespace rfenzo::test
