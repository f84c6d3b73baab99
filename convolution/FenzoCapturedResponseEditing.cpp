/*
 * Edits a captured impulse response according to macro settings. Each macro is first resolved into
 * display values: scale, onset, mid decay, density and tone. When every macro sits at its
 * identity, the source is copied unchanged. Otherwise makePlan turns the display values and the
 * source length into an EditPlan. runEdit then writes the output sample by sample: it moves the
 * onset, resamples through an unstretched head and a stretched tail, adds extra decay, reshapes
 * the high band, and makes the tail sparser or denser. The signature response edits up to four
 * channels of one buffer, while the true-stereo set edits its mono routes together.
 */
#include "convolution/FenzoCapturedResponseEditing.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace rfenzo
{
namespace
{
constexpr double lnOneThousandth = -6.907755278982137;   // ln (0.001): 60 dB of decay
// A macro read within this distance of its identity value counts as unchanged, so tiny parameter
// jitter still takes the copy path.
constexpr float identityTolerance = 0.0005f;
// shouldStop is polled once every 2048 output samples, never at sample 0.
constexpr int stopCheckInterval = 2048;
constexpr int maximumEditedChannels = 4;

// In relative mode this much of the signature response after its authored onset plays at the time
// scale only; the decay stretch applies after it.
constexpr double signatureHeadSeconds = 0.08;
// Corner of the one-pole low pass that splits each sample into a low part and a high residue.
constexpr double highFrequencyCornerHz = 2600.0;
// Caps the high-residue gain when the tone makes highs decay slower than the whole response.
constexpr double maximumHighFrequencyBoost = 2.5;
// Per-sample release of the sparse-mode peak follower.
constexpr double peakFollowerRelease = 0.9975;
// The two echo taps for denser settings; at 48 kHz they become 177 and 292 samples after
// truncation.
constexpr double echoOneSeconds = 0.0037;
constexpr double echoTwoSeconds = 0.0061;

bool differs (float value, float identity) noexcept
{
    return std::abs (value - identity) >= identityTolerance;
}

/** Everything a build needs, resolved once from the macros, the profile and the source. */
struct EditPlan
{
    double rate = 0.0;
    int sourceLength = 0;
    bool relative = true;
    double timeScale = 1.0;
    double headSeconds = signatureHeadSeconds;
    // Source sample of the authored onset; zero in absolute mode, where playback starts from the
    // source's first sample.
    double authoredOnsetSamples = 0.0;
    double newOnsetSamples = 0.0;
    // Playback slows by this factor after the head in relative mode: target decay over reference
    // decay.
    double stretch = 1.0;
    // Extra decay in 60 dB decays per second, applied after the head in absolute mode; it can only
    // shorten the response.
    double extraDecayRate = 0.0;
    int outputLength = 1;
    double densityOffset = 0.0;
    double echoAmount = 0.0;
    // density / d0, the gain that sparse mode moves quiet tail samples towards.
    double sparseRatio = 1.0;
    // Positive values make the high residue fade faster than the rest; negative values let it
    // grow, up to the boost cap.
    double highFrequencyRate = 0.0;
    double lowPassCoefficient = 0.0;
    int echoDelayOne = 1;
    int echoDelayTwo = 1;
    bool sharedPeakFollower = false;
};

/** The parts of a plan that differ between the two kinds of response. */
struct PlanInputs
{
    ResponseDisplayValues display;
    bool relative;
    double authoredOnsetMilliseconds;
    double headSeconds;
    // Decay that leaves the response unchanged: the stretch in relative mode and the reference for
    // extra decay in absolute mode.
    double decayReferenceSeconds;
    double longestSeconds;
    float defaultDensity;
    // When true, a density below its default cannot give a negative echo amount.
    bool clampEchoAmountBelow;
    // When true, one follower sees the loudest channel and every channel gets the same sparse
    // factor, so their balance is kept.
    bool sharedPeakFollower;
};

// Worked example, relative mode: rate 48000, 96000 source samples, 10 ms authored onset, 3 s
// target over 2 s reference gives stretch 1.5; with time scale 1 the edited length is 48000 ×
// (0.08 + 1.5 × (1.99 − 0.08)) = 141360 samples, plus the new onset.
EditPlan makePlan (const PlanInputs& in, double rate, int sourceLength) noexcept
{
    EditPlan plan;
    plan.rate = rate;
    plan.sourceLength = sourceLength;
    plan.relative = in.relative;
    plan.timeScale = in.display.scaleMultiplier;
    plan.headSeconds = in.headSeconds;
    plan.sharedPeakFollower = in.sharedPeakFollower;

    const double decaySeconds = in.display.midDecaySeconds;
    plan.authoredOnsetSamples = in.relative ? rate * in.authoredOnsetMilliseconds / 1000.0 : 0.0;
    plan.newOnsetSamples = rate * (double) in.display.onsetMilliseconds / 1000.0;

    double editedLength = 0.0;

    if (in.relative)
    {
        plan.stretch = decaySeconds / in.decayReferenceSeconds;
        plan.extraDecayRate = 0.0;
        const auto sourceAfterOnset = std::max ((sourceLength - plan.authoredOnsetSamples) / rate, 0.0);
        // The head is scaled by the time scale and the rest of the source after onset by the
        // stretch; a source shorter than its onset plus head contributes only the head.
        editedLength = rate * (plan.headSeconds * plan.timeScale
                               + plan.stretch * std::max (sourceAfterOnset - plan.headSeconds, 0.0));
    }
    else
    {
        // For example, a 1 s target against a 2 s reference gives 0.5, so the added decay reaches
        // −60 dB after 2 s of tail.
        plan.extraDecayRate = std::max (1.0 / decaySeconds - 1.0 / in.decayReferenceSeconds, 0.0);
        editedLength = sourceLength * plan.timeScale;
    }

    // The output is capped at the profile's longest length and never drops below one sample, even
    // when the computed length is zero.
    const auto longest = std::floor (rate * in.longestSeconds);
    const auto wanted = std::min (std::ceil (plan.newOnsetSamples + editedLength), longest);
    plan.outputLength = (int) std::max (wanted, 1.0);

    // A non-finite default density falls back to 0.6; the 0.001 floor keeps the sparse-ratio
    // division finite.
    const auto d0 = std::max (std::isfinite (in.defaultDensity) ? std::clamp (in.defaultDensity, 0.0f, 1.0f) : 0.6f,
                              0.001f);
    plan.densityOffset = (double) in.display.density - d0;
    // The echo amount grows over 0.4 above the default and stops at 1; for example, a default of
    // 0.6 with density 0.8 gives 0.5.
    plan.echoAmount = std::min (plan.densityOffset / 0.4, 1.0);

    if (in.clampEchoAmountBelow)
        plan.echoAmount = std::max (plan.echoAmount, 0.0);

    plan.sparseRatio = in.display.density / d0;
    // Floors of 0.1 s keep both reciprocals bounded; for example, a 2 s decay with factor 0.5
    // gives 1/1 − 1/2 = 0.5 per second.
    plan.highFrequencyRate = 1.0 / std::max (decaySeconds * in.display.highFrequencyDecayFactor, 0.1)
                           - 1.0 / std::max (decaySeconds, 0.1);
    // At 48 kHz this is exp(−0.340), about 0.712.
    plan.lowPassCoefficient = std::exp (-2.0 * juce::MathConstants<double>::pi * highFrequencyCornerHz / rate);
    plan.echoDelayOne = std::max (1, (int) (rate * echoOneSeconds));
    plan.echoDelayTwo = std::max (1, (int) (rate * echoTwoSeconds));
    return plan;
}

// Linear interpolation into one channel: position 10.25 gives s[10] + 0.25 × (s[11] − s[10]).
// Positions outside the source read as silence, and the last sample is returned without
// interpolation.
double readSource (const float* source, int length, double position) noexcept
{
    if (position < 0.0 || position >= (double) length)
        return 0.0;

    const auto index = (int) position;

    if (index >= length - 1)
        return source[index];

    const auto fraction = position - index;
    return source[index] + fraction * ((double) source[index + 1] - source[index]);
}

/** Runs the edit over up to four channels, sample by sample so that a shared pulse follower sees
    every channel at once. Returns false when stopped. */
bool runEdit (const EditPlan& plan, const float* const* source, float* const* destination, int numChannels,
              const FenzoBuildShouldStop& shouldStop)
{
    jassert (numChannels >= 1 && numChannels <= maximumEditedChannels);

    std::array<double, maximumEditedChannels> lowPass {};
    std::array<double, maximumEditedChannels> peak {};
    // Tiny nonzero starting peaks keep the first sparse ratio finite before any signal arrives.
    peak.fill (1e-9);
    double sharedPeak = 1e-9;

    const auto rate = plan.rate;
    const auto headOutputSeconds = plan.headSeconds * plan.timeScale;
    const auto stretchDivisor = std::max (plan.stretch, 0.01);
    const auto a = plan.lowPassCoefficient;
    const bool reshapeHighBand = std::abs (plan.highFrequencyRate) > 1e-5;
    const bool sparser = plan.densityOffset < -0.001;
    const bool denser = plan.densityOffset > 0.001;

    for (int i = 0; i < plan.outputLength; ++i)
    {
        if (i > 0 && i % stopCheckInterval == 0 && shouldStop && shouldStop())
            return false;

        // Samples before the new onset are skipped, so they keep whatever the caller cleared the
        // destination to.
        if ((double) i < plan.newOnsetSamples)
            continue;

        const auto tau = (i - plan.newOnsetSamples) / rate;
        // In relative mode, past the output head the source advances at 1/stretch speed from the
        // end of the source head; the two branches meet at tau = head × timeScale. Otherwise the
        // source advances at 1/timeScale speed throughout.
        const auto position = (plan.relative && tau > headOutputSeconds)
                                ? plan.authoredOnsetSamples + rate * ((tau - headOutputSeconds) / stretchDivisor + plan.headSeconds)
                                : plan.authoredOnsetSamples + rate * tau / plan.timeScale;
        // Decay, tone and density shaping act only where this is positive; earlier samples pass
        // through resampled but unshaped.
        const auto tailTime = plan.relative ? tau - plan.headSeconds : tau - headOutputSeconds;

        std::array<double, maximumEditedChannels> x {};

        for (int c = 0; c < numChannels; ++c)
            x[(size_t) c] = readSource (source[c], plan.sourceLength, position);

        if (plan.extraDecayRate > 0.0 && tailTime > 0.0)
        {
            const auto decayGain = std::exp (lnOneThousandth * plan.extraDecayRate * tailTime);

            for (int c = 0; c < numChannels; ++c)
                x[(size_t) c] *= decayGain;
        }

        if (tailTime > 0.0)
        {
            if (reshapeHighBand)
            {
                const auto highGain = std::min (std::exp (lnOneThousandth * plan.highFrequencyRate * tailTime),
                                                maximumHighFrequencyBoost);

                for (int c = 0; c < numChannels; ++c)
                {
                    auto& y = lowPass[(size_t) c];
                    // The one-pole low pass keeps its state per channel across samples; the
                    // residue x − y is the high band scaled by highGain.
                    y = (1.0 - a) * x[(size_t) c] + a * y;
                    x[(size_t) c] = y + (x[(size_t) c] - y) * highGain;
                }
            }

            if (sparser)
            {
                // Samples well below the recent peak are lowered towards the sparse ratio; peaks keep their level.
                const auto factorFor = [&plan] (double magnitude, double& follower)
                {
                    follower = std::max (magnitude, peakFollowerRelease * follower);
                    const auto r = std::min (magnitude / std::max (0.3 * follower, 1e-9), 1.0);
                    // For example, with sparse ratio 0.5, a sample at or above 0.3 of the peak
                    // gets factor 1, while a silent one gets 0.5 × 0.68 + 0.32 = 0.66.
                    const auto w = 0.32 + 0.68 * r;
                    return plan.sparseRatio * (1.0 - w) + w;
                };

                if (plan.sharedPeakFollower)
                {
                    double magnitude = 0.0;

                    for (int c = 0; c < numChannels; ++c)
                        magnitude = std::max (magnitude, std::abs (x[(size_t) c]));

                    const auto factor = factorFor (magnitude, sharedPeak);

                    for (int c = 0; c < numChannels; ++c)
                        x[(size_t) c] *= factor;
                }
                else
                {
                    for (int c = 0; c < numChannels; ++c)
                        x[(size_t) c] *= factorFor (std::abs (x[(size_t) c]), peak[(size_t) c]);
                }
            }
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = destination[c];
            auto value = x[(size_t) c];

            if (denser && tailTime > 0.0)
            {
                // The echo reads this channel's output already written in this pass, so it feeds
                // back recursively; before the first tap delay it reads zero.
                const auto earlier = [out, i] (int delay) { return i >= delay ? (double) out[i - delay] : 0.0; };
                // The taps add +0.16 and −0.11 of the delayed output, and dividing by 1 + 0.1 ×
                // echo keeps the overall level close.
                value = (value + plan.echoAmount * (0.16 * earlier (plan.echoDelayOne) - 0.11 * earlier (plan.echoDelayTwo)))
                      / (1.0 + 0.1 * plan.echoAmount);
            }

            out[i] = (float) value;
        }
    }

    return true;
}

} // namespace

//==============================================================================
float splitMacroMap (float v, float defaultValue, float low, float mid, float high) noexcept
{
    // The exact default returns mid exactly. Otherwise the map is piecewise linear: [0, default]
    // maps to low..mid and [default, 1] to mid..high. For example, a default of 0.5 with
    // 0.72/1/1.4 and v 0.75 gives 1.2.
    if (v == defaultValue)
        return mid;

    const double d = defaultValue;

    // The 0.001 floors keep a default at 0 or 1 from dividing by zero.
    if (v <= defaultValue)
        return (float) (low + ((double) mid - low) * v / std::max (d, 0.001));

    return (float) (mid + ((double) high - mid) * (v - d) / std::max (1.0 - d, 0.001));
}

ResponseDisplayValues resolveSignatureDisplay (const FenzoSignatureParameters& parameters,
                                               const FenzoSignatureProfile& p) noexcept
{
    const auto scale = readResponseMacro (parameters.scale, p.defaultScale);
    const auto distance = readResponseMacro (parameters.distance, p.defaultDistance);
    const auto decay = readResponseMacro (parameters.decay, p.defaultDecay);
    const auto density = readResponseMacro (parameters.density, p.defaultDensity);
    const auto tone = readResponseMacro (parameters.tone, p.defaultTone);

    ResponseDisplayValues values {};
    values.scaleMultiplier = splitMacroMap (scale, p.defaultScale, 0.72f, 1.0f, 1.4f);

    if (parameters.authoredRelativeMacros)
    {
        values.onsetMilliseconds = splitMacroMap (distance, p.defaultDistance, 0.0f,
                                                  p.authoredOnsetMilliseconds, p.maxOnsetMilliseconds);
        values.midDecaySeconds = splitMacroMap (decay, p.defaultDecay, p.minDecaySeconds,
                                                p.authoredMidDecaySeconds, p.maxDecaySeconds);
    }
    else
    {
        // In absolute mode distance maps straight to 0–120 ms.
        values.onsetMilliseconds = distance * 120.0f;
        // Decay interpolates geometrically from the minimum at 0 to the authored mid decay at 1;
        // for example, a 0.5 s minimum and a 2 s authored value at 0.5 give 1 s.
        values.midDecaySeconds = (float) (p.minDecaySeconds
                                          * std::pow ((double) p.authoredMidDecaySeconds / p.minDecaySeconds, (double) decay));
    }

    values.density = density;
    values.highFrequencyDecayFactor = splitMacroMap (tone, p.defaultTone, 0.48f, 1.0f, 1.45f);
    return values;
}

ResponseDisplayValues resolveSignatureDisplay (const FenzoSignatureParameters& parameters) noexcept
{
    return resolveSignatureDisplay (parameters, abandonedBuildingSignatureProfile());
}

ResponseDisplayValues resolveTrueStereoDisplay (const FenzoTrueStereoParameters& parameters,
                                                const FenzoTrueStereoProfile& q) noexcept
{
    const auto timeScale = readResponseMacro (parameters.timeScale, q.defaultTimeScale);
    const auto onset = readResponseMacro (parameters.onset, q.defaultOnset);
    const auto decay = readResponseMacro (parameters.decay, q.defaultDecay);
    const auto pulseActivity = readResponseMacro (parameters.pulseActivity, q.defaultPulseActivity);
    const auto hfDecay = readResponseMacro (parameters.hfDecay, q.defaultHfDecay);

    // A non-finite or non-positive authored onset becomes 0, and a non-finite decay centre becomes
    // 1 s.
    const auto authoredOnset = std::isfinite (q.authoredOnsetMilliseconds) && q.authoredOnsetMilliseconds > 0.0f
                                 ? q.authoredOnsetMilliseconds : 0.0f;
    const auto centre = std::isfinite (q.decayCentreSeconds) ? std::max (q.decayCentreSeconds, 0.1f) : 1.0f;

    ResponseDisplayValues values {};
    values.scaleMultiplier = splitMacroMap (timeScale, q.defaultTimeScale, 0.72f, 1.0f, 1.4f);

    if (parameters.authoredRelativeMacros)
    {
        values.onsetMilliseconds = splitMacroMap (onset, q.defaultOnset, 0.0f, authoredOnset, 120.0f);
        // The relative decay range is 0.35 of the centre (at least 0.1 s) up to three times the
        // centre, capped at the profile maximum.
        values.midDecaySeconds = splitMacroMap (decay, q.defaultDecay, std::max (0.35f * centre, 0.1f), centre,
                                                std::min (3.0f * centre, q.maxDecaySeconds));
    }
    else
    {
        values.onsetMilliseconds = onset * 120.0f;
        // Decay 1 gives the centre and decay 0 gives 0.35 of it.
        values.midDecaySeconds = (float) (centre * std::pow (0.35, 1.0 - (double) decay));
    }

    values.density = pulseActivity;
    values.highFrequencyDecayFactor = splitMacroMap (hfDecay, q.defaultHfDecay, 0.48f, 1.0f, 1.45f);
    return values;
}

ResponseDisplayValues resolveTrueStereoDisplay (const FenzoTrueStereoParameters& parameters,
                                                float authoredOnsetMilliseconds,
                                                float decayCentreSeconds) noexcept
{
    // Uses the default true-stereo profile with only the onset and decay centre replaced.
    auto profile = defaultTrueStereoProfile();
    profile.authoredOnsetMilliseconds = authoredOnsetMilliseconds;
    profile.decayCentreSeconds = decayCentreSeconds;
    return resolveTrueStereoDisplay (parameters, profile);
}

//==============================================================================
namespace
{
/** One macro as read (its value, the fallback for a non-finite one) against its identity value. */
struct MacroAtIdentity
{
    float value, fallback, identity;
};

bool allAtIdentity (std::initializer_list<MacroAtIdentity> macros) noexcept
{
    // Identity holds when no macro, as read with its fallback, differs from its identity value.
    return std::none_of (macros.begin(), macros.end(), [] (const MacroAtIdentity& m)
                         { return differs (readResponseMacro (m.value, m.fallback), m.identity); });
}
} // namespace

bool isIdentityEdit (const FenzoSignatureProfile& p, const FenzoSignatureParameters& parameters) noexcept
{
    const bool relative = parameters.authoredRelativeMacros;
    // In absolute mode the identity is distance 0 and decay 1, because those settings give zero
    // onset and exactly the authored decay.
    return allAtIdentity ({ { parameters.scale, p.defaultScale, p.defaultScale },
                            { parameters.distance, p.defaultDistance, relative ? p.defaultDistance : 0.0f },
                            { parameters.decay, p.defaultDecay, relative ? p.defaultDecay : 1.0f },
                            { parameters.density, p.defaultDensity, p.defaultDensity },
                            { parameters.tone, p.defaultTone, p.defaultTone } });
}

bool isIdentityEdit (const FenzoTrueStereoProfile& q, const FenzoTrueStereoParameters& parameters) noexcept
{
    const bool relative = parameters.authoredRelativeMacros;
    return allAtIdentity ({ { parameters.timeScale, q.defaultTimeScale, q.defaultTimeScale },
                            { parameters.onset, q.defaultOnset, relative ? q.defaultOnset : 0.0f },
                            { parameters.decay, q.defaultDecay, relative ? q.defaultDecay : 1.0f },
                            { parameters.pulseActivity, q.defaultPulseActivity, q.defaultPulseActivity },
                            { parameters.hfDecay, q.defaultHfDecay, q.defaultHfDecay } });
}

//==============================================================================
juce::AudioBuffer<float> buildEditedIr (const juce::AudioBuffer<float>& decoded,
                                        double rate,
                                        const FenzoSignatureProfile& p,
                                        const FenzoSignatureParameters& parameters,
                                        const FenzoBuildShouldStop& shouldStop)
{
    const auto length = decoded.getNumSamples();
    const auto channels = std::min (decoded.getNumChannels(), maximumEditedChannels);

    // The rate test is also false for NaN, so a NaN rate returns an empty buffer.
    if (length < 1 || channels < 1 || ! (rate > 0.0))
        return {};

    const bool relative = parameters.authoredRelativeMacros;

    // The copy takes every channel of the source, including any beyond the four an edit would
    // keep.
    if (isIdentityEdit (p, parameters))
    {
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (decoded);
        return copy;
    }

    // A signature edit uses the fixed head, the authored mid decay as the stretch reference, no
    // clamp on the echo amount and a follower per channel.
    const PlanInputs inputs { resolveSignatureDisplay (parameters, p), relative, p.authoredOnsetMilliseconds,
                              signatureHeadSeconds, p.authoredMidDecaySeconds, p.maxTailSeconds, p.defaultDensity,
                              false, false };
    const auto plan = makePlan (inputs, rate, length);

    juce::AudioBuffer<float> edited (channels, plan.outputLength);
    edited.clear();

    if (! runEdit (plan, decoded.getArrayOfReadPointers(), edited.getArrayOfWritePointers(), channels, shouldStop))
        return {};

    return edited;
}

FenzoTrueStereoRouteBuffers buildEditedIrSet (const FenzoTrueStereoRouteBuffers& routes,
                                              double rate,
                                              const FenzoTrueStereoProfile& q,
                                              const FenzoTrueStereoParameters& parameters,
                                              const FenzoBuildShouldStop& shouldStop)
{
    const auto length = routes[0].getNumSamples();
    // Every route must be mono and the same length as the first, at a finite rate of at least 8
    // kHz; otherwise an empty set is returned.
    const bool usable = std::isfinite (rate) && rate >= 8000.0 && length >= 1
                     && std::all_of (routes.begin(), routes.end(), [length] (const auto& route)
                                     { return route.getNumChannels() == 1 && route.getNumSamples() == length; });

    if (! usable)
        return {};

    const bool relative = parameters.authoredRelativeMacros;
    FenzoTrueStereoRouteBuffers edited;

    if (isIdentityEdit (q, parameters))
    {
        for (size_t r = 0; r < edited.size(); ++r)
            edited[r].makeCopyOf (routes[r]);

        return edited;
    }

    const double onsetSeconds = q.authoredOnsetMilliseconds / 1000.0;
    // The head is a quarter of the span from onset to the decay centre, capped at 50 ms; for
    // example, a 1.2 s centre with a 20 ms onset gives 0.295, which is capped to 0.05.
    const double head = std::min (std::max ((double) q.decayCentreSeconds - onsetSeconds, 0.0) * 0.25, 0.05);
    // The reference decay uses the same 0.1 s floor as the display's centre, so identity decay
    // gives stretch 1 in relative mode.
    const PlanInputs inputs { resolveTrueStereoDisplay (parameters, q), relative, q.authoredOnsetMilliseconds,
                              head, std::max ((double) q.decayCentreSeconds, 0.1), q.maxDecaySeconds,
                              q.defaultPulseActivity, true, true };
    const auto plan = makePlan (inputs, rate, length);

    std::array<const float*, 4> source {};
    std::array<float*, 4> destination {};

    for (size_t r = 0; r < edited.size(); ++r)
    {
        edited[r].setSize (1, plan.outputLength);
        edited[r].clear();
        source[r] = routes[r].getReadPointer (0);
        destination[r] = edited[r].getWritePointer (0);
    }

    // All four routes run in one pass, so the shared follower gives them the same sparse factor; a
    // stop yields an empty set.
    if (! runEdit (plan, source.data(), destination.data(), 4, shouldStop))
        return {};

    return edited;
}

} // namespace rfenzo
