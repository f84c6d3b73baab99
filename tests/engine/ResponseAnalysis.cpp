/*
 * Implements the header's response measurements with plain loops over sample vectors. Octave bands
 * come from a cascade of four biquads, two high-pass and two low-pass. bandT30 sums the squares of
 * both filtered channels into one energy signal and hands it to schroederT30 for the decay fit.
 * The peak and count helpers scan vectors directly, and the noise generators give repeatable
 * inputs from a seed.
 */
#include "tests/engine/ResponseAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace rfenzo::test
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // One second-order section in transposed direct form II. z1 and z2 carry state between
    // samples, so each instance filters one signal in order.
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;

        double process (double x) noexcept
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }

        // Standard bilinear-transform high- or low-pass coefficients. All of them are divided by
        // a0, so the recursion in process needs no leading coefficient.
        static Biquad make (double sampleRate, double frequencyHz, double q, bool highPass)
        {
            const auto w0 = 2.0 * pi * frequencyHz / sampleRate;
            const auto alpha = std::sin (w0) / (2.0 * q);
            const auto c = std::cos (w0);
            const auto a0 = 1.0 + alpha;
            Biquad f;

            if (highPass)
            {
                f.b0 = (1.0 + c) / 2.0 / a0;
                f.b1 = -(1.0 + c) / a0;
            }
            else
            {
                f.b0 = (1.0 - c) / 2.0 / a0;
                f.b1 = (1.0 - c) / a0;
            }

            // b2 equals b0 for both the high-pass and the low-pass response.
            f.b2 = f.b0;
            f.a1 = -2.0 * c / a0;
            f.a2 = (1.0 - alpha) / a0;
            return f;
        }
    };

    // Quality factors of the two sections of a 4th-order Butterworth filter.
    constexpr std::array<double, 2> butterworthQ { 0.54119610014619698, 1.3065629648763766 };
}

std::vector<float> octaveBand (const std::vector<float>& signal, double sampleRate, double centreHz)
{
    std::vector<Biquad> sections;

    for (auto q : butterworthQ)
    {
        // Sections alternate high-pass and low-pass for each Q. Each section is built fresh, so
        // filter state starts at zero on every call.
        sections.push_back (Biquad::make (sampleRate, centreHz / std::sqrt (2.0), q, true));
        // The upper edge is capped at 0.45 of the rate, which keeps it below Nyquist. A 16 kHz
        // band at 44.1 kHz would ask for about 22.6 kHz and gets 19.845 kHz instead.
        sections.push_back (Biquad::make (sampleRate, std::min (centreHz * std::sqrt (2.0), 0.45 * sampleRate), q, false));
    }

    std::vector<float> out (signal.size());

    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        auto x = static_cast<double> (signal[i]);

        for (auto& section : sections)
            x = section.process (x);

        out[i] = static_cast<float> (x);
    }

    return out;
}

std::optional<double> schroederT30 (const std::vector<double>& energy, double sampleRate)
{
    // The extra zero at the end lets the backward sum start without a special case; integral[i]
    // ends up as the energy from sample i to the end.
    std::vector<double> integral (energy.size() + 1, 0.0);

    for (std::size_t i = energy.size(); i-- > 0;)
        integral[i] = integral[i + 1] + energy[i];

    // An empty or all-zero signal has no decay to measure.
    if (integral.front() <= 0.0)
        return std::nullopt;

    double sumT = 0, sumY = 0, sumTT = 0, sumTY = 0;
    std::size_t points = 0;
    bool reachedEnd = false;

    for (std::size_t i = 0; i < energy.size(); ++i)
    {
        // The level is in dB relative to the total energy; the 1e-300 floor keeps log10 away from
        // zero.
        const auto level = 10.0 * std::log10 (std::max (integral[i], 1.0e-300) / integral.front());

        // Samples are walked forward and the fit stops at the first level below -35 dB, so only
        // the stretch from -5 to -35 dB is fitted.
        if (level < -35.0)
        {
            reachedEnd = true;
            break;
        }

        if (level <= -5.0)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            sumT += t;
            sumY += level;
            sumTT += t * t;
            sumTY += t * level;
            ++points;
        }
    }

    if (! reachedEnd || points < 2)
        return std::nullopt;

    const auto n = static_cast<double> (points);
    // Least-squares slope of the fitted points, in dB per second.
    const auto slope = (n * sumTY - sumT * sumY) / (n * sumTT - sumT * sumT);

    // The test is written negated so that a NaN slope is refused too.
    if (! (slope < 0.0))
        return std::nullopt;

    // Extrapolates to 60 dB: a slope of -30 dB/s gives 2 s.
    return -60.0 / slope;
}

std::optional<double> bandT30 (const std::vector<float>& left, const std::vector<float>& right,
                               double sampleRate, double centreHz)
{
    const auto l = octaveBand (left, sampleRate, centreHz);
    const auto r = octaveBand (right, sampleRate, centreHz);
    std::vector<double> energy (l.size());

    // Energy is summed per sample over both channels; the loop runs over the left channel's
    // length.
    for (std::size_t i = 0; i < l.size(); ++i)
        energy[i] = static_cast<double> (l[i]) * l[i] + static_cast<double> (r[i]) * r[i];

    return schroederT30 (energy, sampleRate);
}

std::optional<std::size_t> firstArrival (const std::vector<float>& left, const std::vector<float>& right,
                                         double levelBelowPeakDb)
{
    // The peak is taken over both full channels, but the search below covers only their shared
    // length.
    const auto peak = std::max (peakMagnitude (left, 0, left.size()), peakMagnitude (right, 0, right.size()));

    if (peak <= 0.0f)
        return std::nullopt;

    // For example, 20 dB below a peak of 0.5 gives a threshold of 0.05.
    const auto threshold = peak * static_cast<float> (std::pow (10.0, -levelBelowPeakDb / 20.0));

    for (std::size_t i = 0; i < std::min (left.size(), right.size()); ++i)
        if (std::abs (left[i]) > threshold || std::abs (right[i]) > threshold)
            return i;

    return std::nullopt;
}

float peakMagnitude (const std::vector<float>& signal, std::size_t begin, std::size_t end)
{
    float peak = 0.0f;

    // end is clamped to the signal's size, and an empty range gives 0.
    for (auto i = begin; i < std::min (end, signal.size()); ++i)
        peak = std::max (peak, std::abs (signal[i]));

    return peak;
}

std::size_t countNonFinite (const std::vector<float>& signal)
{
    // Counts NaN and both infinities.
    return static_cast<std::size_t> (std::count_if (signal.begin(), signal.end(), [] (float x) { return ! std::isfinite (x); }));
}

std::size_t countSubnormal (const std::vector<float>& signal)
{
    return static_cast<std::size_t> (std::count_if (signal.begin(), signal.end(),
                                                    [] (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }));
}

std::vector<float> seededNoise (std::size_t length, unsigned seed, float amplitude)
{
    // A Mersenne Twister with a fixed seed repeats its sequence, so a test gets the same input on
    // every run with the same standard library.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> noise (length);

    for (auto& x : noise)
        x = distribution (generator);

    return noise;
}

std::vector<float> smoothNoise (std::size_t length, unsigned seed, float amplitude)
{
    auto noise = seededNoise (length, seed, amplitude);
    // Both one-pole stages use the same coefficient and start from zero, so the first samples rise
    // from silence; the final factor of 4 scales the result up.
    constexpr float a = 0.88f;
    float first = 0.0f, second = 0.0f;

    for (auto& x : noise)
    {
        first = (1.0f - a) * x + a * first;
        second = (1.0f - a) * first + a * second;
        x = second * 4.0f;
    }

    return noise;
}

} // namespace rfenzo::test
