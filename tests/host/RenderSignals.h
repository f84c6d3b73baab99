#pragma once

#include "tests/host/WavContents.h"

#include <cstddef>

namespace rfenzo::test
{
/** Seeded noise in ±0.8 with NaN and infinities planted at the start, in the middle and on the very
    last sample (which falls in the short last block of most renders), in every channel. PCM inputs
    cannot hold those, so a pcm16 input is only the noise, rounded to what the file stores. */
WavContents makeInput (int sampleRateHz, int numChannels, WavContents::Encoding encoding, size_t numSamples);

/** Expects the output of a render that left the audio alone: the input bit for bit with non-finite
    samples cleared, followed by tailSamples of silence. */
void expectDryOutput (const WavContents& input, const WavContents& output, size_t tailSamples);

/** The largest difference between two renders' samples, over the channels and samples both have. */
float largestDifference (const WavContents& a, const WavContents& b);
} // namespace rfenzo::test
