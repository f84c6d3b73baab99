#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace rfenzo::test
{

/** Room-acoustics measurements on rendered responses: octave-band filtering, Schroeder
    integration and reverberation time, arrival times and levels. Plain functions over samples. */

/** The signal through an octave band-pass around centreHz (4th-order Butterworth high-pass at
    centre / sqrt 2 followed by a 4th-order Butterworth low-pass at centre * sqrt 2). */
std::vector<float> octaveBand (const std::vector<float>& signal, double sampleRate, double centreHz);

/** T30 in seconds of an energy signal (squared samples summed over channels): Schroeder's
    backward integral, a least-squares line from -5 to -35 dB, extrapolated to 60 dB.
    Nothing when the integral never falls to -35 dB. */
std::optional<double> schroederT30 (const std::vector<double>& energy, double sampleRate);

/** T30 of a stereo response in one octave band. */
std::optional<double> bandT30 (const std::vector<float>& left, const std::vector<float>& right,
                               double sampleRate, double centreHz);

/** Index of the first sample whose magnitude on either channel exceeds the given level below the
    response's peak; nothing for a silent response. */
std::optional<std::size_t> firstArrival (const std::vector<float>& left, const std::vector<float>& right,
                                         double levelBelowPeakDb);

/** Largest magnitude over [begin, end). */
float peakMagnitude (const std::vector<float>& signal, std::size_t begin, std::size_t end);

/** Number of non-finite samples and of subnormal ones. */
std::size_t countNonFinite (const std::vector<float>& signal);
std::size_t countSubnormal (const std::vector<float>& signal);

/** Deterministic white noise in -amplitude..amplitude. */
std::vector<float> seededNoise (std::size_t length, unsigned seed, float amplitude);

/** Seeded noise through two one-pole low-passes (about 1 kHz at 48 kHz): a signal on which linear
    and cubic interpolation agree closely, for comparing block and per-sample rendering. */
std::vector<float> smoothNoise (std::size_t length, unsigned seed, float amplitude);

} // namespace rfenzo::test
