#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace rfenzo::test
{

using Signal = std::vector<float>;

/** Seeded white noise, uniform in [-amplitude, amplitude]. */
Signal makeNoise (int length, std::uint64_t seed, float amplitude = 0.5f);

/** A seeded stand-in response: silence until onsetSamples, then noise decaying by 60 dB over
    decaySeconds. */
Signal makeDecayingResponse (int length, double sampleRate, int onsetSamples, double decaySeconds, std::uint64_t seed);

/** Encodes the channels (equal length) as a 32-bit float WAV, which decodes bit for bit. */
juce::MemoryBlock encodeFloatWav (const std::vector<Signal>& channels, double sampleRate);

/** x * h in double precision, cut to the length of x. */
std::vector<double> convolve (const Signal& x, const Signal& h);

/** 20 log10 (rms (actual - expected) / rms (expected)) over [begin, end). */
double relativeErrorDb (const float* actual, const std::vector<double>& expected, int begin, int end);

/** Reverberation time of the band lowHz ... highHz (fourth-order edges), from the Schroeder decay
    between -5 and -35 dB, in seconds. */
double measureT30 (const float* response, int length, double sampleRate, double lowHz, double highHz);

/** Index of the first sample whose magnitude is not zero, or -1. */
int firstNonZero (const float* samples, int length);

/** Calls step() and sleeps between calls until done() is true or the safety-net time runs out;
    returns done(). */
bool keepStepping (const std::function<void()>& step, const std::function<bool()>& done,
                   int sleepMilliseconds = 1, int safetyNetMilliseconds = 60000);

} // namespace rfenzo::test
