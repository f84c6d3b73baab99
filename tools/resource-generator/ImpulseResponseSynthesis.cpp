#include "tools/resource-generator/ImpulseResponseSynthesis.h"

#include "tools/resource-generator/SeededNoise.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rfenzo::tools
{
namespace
{
constexpr double pi = 3.141592653589793;
constexpr double lnOneThousandth = -6.907755278982137;

/** Output level of white noise through the wet path, as a linear RMS ratio (about -4 dB). */
constexpr double targetWetLevel = 0.63;

struct DecayBand
{
    double centreHz;
    double decaySeconds;   // T60
    double weight;         // relative amplitude
};

/** A constant-peak band-pass (one octave wide), run in double precision. */
class OctaveBandPass
{
public:
    OctaveBandPass (double centreHz, double sampleRate)
    {
        const auto w0 = 2.0 * pi * centreHz / sampleRate;
        const auto alpha = std::sin (w0) / (2.0 * 1.4142135623730951);
        const auto a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w0) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x) noexcept
    {
        const auto y = b0 * x + s1;
        s1 = -a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
};

/** Decaying noise, one independent noise source per octave band, shaped by an onset window. */
std::vector<double> diffuseField (SeededNoise& noise, double sampleRate, int length, const std::vector<DecayBand>& bands,
                                  double startSeconds, double buildUpSeconds)
{
    std::vector<double> field ((size_t) length, 0.0);

    for (const auto& band : bands)
    {
        if (band.centreHz >= 0.45 * sampleRate)
            continue;

        // Two sections in series keep each band's skirts from carrying its decay into the next octave.
        OctaveBandPass first (band.centreHz, sampleRate), second (band.centreHz, sampleRate);

        for (int i = 0; i < length; ++i)
        {
            const auto filtered = second.process (first.process (noise.nextGaussian()));
            const auto t = i / sampleRate - startSeconds;

            if (t < 0.0)
                continue;

            field[(size_t) i] += band.weight * filtered * std::exp (lnOneThousandth * t / band.decaySeconds);
        }
    }

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / sampleRate - startSeconds;
        const auto rise = buildUpSeconds > 0.0 ? std::clamp (t / buildUpSeconds, 0.0, 1.0) : (t >= 0.0 ? 1.0 : 0.0);
        field[(size_t) i] *= std::pow (std::sin (0.5 * pi * rise), 2.0);
    }

    return field;
}

double energyOf (const std::vector<double>& x)
{
    return std::inner_product (x.begin(), x.end(), x.begin(), 0.0);
}

SynthesisedResponse scaledToFloat (double sampleRate, const std::vector<std::vector<double>>& channels, double gain)
{
    SynthesisedResponse result;
    result.sampleRate = sampleRate;

    for (const auto& channel : channels)
    {
        auto& converted = result.channels.emplace_back (channel.size());
        std::transform (channel.begin(), channel.end(), converted.begin(), [gain] (double v) { return (float) (v * gain); });
    }

    return result;
}
} // namespace

//==============================================================================
SynthesisedResponse synthesiseAbandonedBuilding (std::uint64_t seed)
{
    constexpr double rate = 96000.0;
    constexpr int length = 768000;
    constexpr int firstArrival = 2534;   // 26.4 ms
    constexpr double firstArrivalSeconds = firstArrival / rate;

    const std::vector<DecayBand> bands {
        { 31.25, 3.80, 0.50 }, { 62.5, 3.65, 0.80 }, { 125.0, 3.45, 1.00 }, { 250.0, 3.22, 1.00 },
        { 500.0, 3.06, 1.00 }, { 1000.0, 3.02, 1.00 }, { 2000.0, 2.95, 0.90 }, { 4000.0, 2.40, 0.75 },
        { 8000.0, 1.70, 0.55 }, { 16000.0, 1.05, 0.35 }, { 32000.0, 0.55, 0.15 }
    };

    SeededNoise noise (seed);
    std::vector<std::vector<double>> channels;

    for (int c = 0; c < 2; ++c)
        channels.push_back (diffuseField (noise, rate, length, bands, firstArrivalSeconds + 0.004, 0.06));

    // Scale the field so its start sits at a known level before the discrete arrivals are added.
    const auto fieldEnergy = 0.5 * (energyOf (channels[0]) + energyOf (channels[1]));
    const auto fieldScale = 1.0 / std::sqrt (fieldEnergy / (rate * 0.219));

    for (auto& channel : channels)
        for (auto& v : channel)
            v *= fieldScale * 0.2;

    // The first arrival, then early reflections from walls, floor and pillars, more frequent as time goes on.
    const auto addArrival = [&channels] (int channel, int index, double gain)
    {
        // A short causal smear stands in for the absorption of each surface.
        const double smear[] = { 0.62, 0.27, 0.08, 0.03 };

        for (int k = 0; k < 4; ++k)
            if (index + k < (int) channels[(size_t) channel].size())
                channels[(size_t) channel][(size_t) (index + k)] += gain * smear[k];
    };

    addArrival (0, firstArrival, 1.0);
    addArrival (1, firstArrival, 0.86);

    for (int r = 0; r < 42; ++r)
    {
        const auto delaySeconds = 0.0015 + 0.12 * std::sqrt (noise.nextUniform());
        const auto gain = 0.75 * std::exp (-delaySeconds / 0.06) * noise.nextRange (0.35, 1.0)
                        * (noise.nextUniform() < 0.5 ? -1.0 : 1.0);
        const auto base = firstArrival + (int) std::lround (delaySeconds * rate);

        for (int c = 0; c < 2; ++c)
        {
            const auto offset = (int) std::lround (noise.nextRange (0.0, 0.0006) * rate);
            addArrival (c, base + offset, gain * noise.nextRange (0.6, 1.0));
        }
    }

    // The wet path gives mono input back on the left as wetGain x (h_L * x): set |h_L| for the target level.
    const auto norm = std::sqrt (energyOf (channels[0]));
    return scaledToFloat (rate, channels, targetWetLevel / 0.0132 / norm);
}

SynthesisedResponse synthesisePlate (std::uint64_t seed)
{
    constexpr double rate = 48000.0;
    constexpr int length = 51840;
    constexpr int fadeOutLength = 720;   // 15 ms

    const std::vector<DecayBand> bands {
        { 62.5, 1.35, 0.40 }, { 125.0, 1.25, 0.70 }, { 250.0, 1.10, 0.90 }, { 500.0, 1.03, 1.00 },
        { 1000.0, 1.00, 1.00 }, { 2000.0, 0.97, 1.00 }, { 4000.0, 0.85, 1.00 }, { 8000.0, 0.65, 0.90 },
        { 16000.0, 0.45, 0.70 }
    };

    // Cross routes a little below the direct ones, as on a plate driven and picked up near one edge.
    const double routeGains[] = { 1.0, 0.8, 0.8, 1.0 };

    SeededNoise noise (seed);
    std::vector<std::vector<double>> routes;

    for (int r = 0; r < 4; ++r)
    {
        auto route = diffuseField (noise, rate, length, bands, 0.0, 0.0003);

        for (int i = 0; i < fadeOutLength; ++i)
            route[(size_t) (length - 1 - i)] *= std::pow (std::sin (0.5 * pi * i / fadeOutLength), 2.0);

        const auto norm = std::sqrt (energyOf (route));

        for (auto& v : route)
            v *= routeGains[r] / norm;

        routes.push_back (std::move (route));
    }

    // Mono input comes back on the left as wetGain x ((LL + RL) * x); the routes are uncorrelated.
    const auto leftNorm = std::sqrt (energyOf (routes[0]) + energyOf (routes[2]));
    return scaledToFloat (rate, routes, targetWetLevel / 2.25 / leftNorm);
}

} // namespace rfenzo::tools
