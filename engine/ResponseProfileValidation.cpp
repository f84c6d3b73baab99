/*
 * Checks a response profile against fixed structural ranges and against its own targets, and maps
 * macro values onto the physical quantities the profile allows. isValidResponseProfile runs the
 * checks in sequence (header, reflections, branches, filters, pulse rate, projections, gains,
 * period coprimality at six sample rates, crossover corners, target curves, macro and physical
 * ranges) and stops at the first failure. The arrival-window check relies on the reflection check
 * having run first. The mapping functions replace non-finite input with the macro default, clamp
 * to the range, then interpolate, piecewise around the default for scale and decay.
 */
#include "engine/ResponseProfileValidation.h"

#include "engine/ResponseProfileHash.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rfenzo
{

namespace
{
// Comparisons stay in single precision: the stored values are floats, and a window edge such
// as 4.8 s x 1000 must equal the stored 4800 ms exactly as the author wrote it.
bool isWithin (float x, float low, float high) noexcept
{
    // isfinite rejects NaN and infinities before the range test; both edges are inclusive.
    return std::isfinite (x) && x >= low && x <= high;
}

bool isPositive (float x) noexcept
{
    return std::isfinite (x) && x > 0.0f;
}

bool isUnitSign (std::int8_t x) noexcept
{
    return x == 1 || x == -1;
}

//==============================================================================
bool isValidReflection (const ReflectionEvent& reflection, ReflectionTier expectedTier) noexcept
{
    // The expected tier comes from the slot's position, so a stored tier that disagrees with its
    // slot fails.
    if (reflection.tier != expectedTier || reflection.index >= 8 || ! isUnitSign (reflection.polarity))
        return false;

    if (! isWithin (reflection.delayMilliseconds, 2.0f, 480.0f))
        return false;

    for (auto g : reflection.gains)
        if (! std::isfinite (g) || g == 0.0f)
            return false;

    const auto& g = reflection.gains;
    // Taken in double so the products of two floats are not rounded; gains 1, 1, 1, 1 give a
    // determinant of 0 and fail as a near-singular stereo matrix.
    const auto determinant = std::abs ((double) g[0] * g[3] - (double) g[1] * g[2]);

    if (! std::isfinite (determinant) || determinant < 1.0e-5)
        return false;

    return std::all_of (reflection.bandGains.begin(), reflection.bandGains.end(), isPositive);
}

bool areValidReflections (const ResponseProfileDefinition& profile) noexcept
{
    const auto count = (std::size_t) profile.reflectionCount;

    if (count < 1 || count > maxResponseReflections || profile.coreReflectionCount < 1)
        return false;

    // The three tier counts must sum exactly to reflectionCount, e.g. 48 + 24 + 24 = 96; the sum
    // is formed in size_t, so the uint16 counts cannot wrap.
    if (count != (std::size_t) profile.coreReflectionCount + profile.secondaryReflectionCount + profile.tertiaryReflectionCount)
        return false;

    const auto secondaryStart = (std::size_t) profile.coreReflectionCount;
    const auto tertiaryStart = secondaryStart + profile.secondaryReflectionCount;

    for (std::size_t i = 0; i < count; ++i)
    {
        // Slots run core, then secondary, then tertiary: with 48/24/24, slot 60 must be secondary
        // and slot 80 tertiary.
        const auto tier = i < secondaryStart ? ReflectionTier::core
                        : i < tertiaryStart  ? ReflectionTier::secondary
                                             : ReflectionTier::tertiary;

        if (! isValidReflection (profile.reflections[i], tier))
            return false;
    }

    return true;
}

bool areCoreArrivalsInWindows (const ResponseProfileDefinition& profile) noexcept
{
    // Each arrival is a stored delay plus the default onset, the same basis the target windows
    // use.
    const auto onset = defaultOnsetMilliseconds (profile);
    const auto first = profile.reflections.begin();
    const auto last = first + profile.coreReflectionCount;
    // Only the core tier is searched; this needs at least one core reflection, which
    // areValidReflections enforces before isValidResponseProfile calls this.
    const auto [earliest, latest] = std::minmax_element (first, last, [] (const auto& a, const auto& b)
                                                         { return a.delayMilliseconds < b.delayMilliseconds; });

    const auto& t = profile.targets;
    const auto firstArrival = earliest->delayMilliseconds + onset;
    const auto lastArrival = latest->delayMilliseconds + onset;

    return firstArrival >= t.firstReflectionMinMilliseconds && firstArrival <= t.firstReflectionMaxMilliseconds
        && lastArrival >= t.lastCoreReflectionMinMilliseconds && lastArrival <= t.lastCoreReflectionMaxMilliseconds;
}

bool isZeroPulse (const LatePulse& pulse) noexcept
{
    // Padding pulses must be zero in all four fields; -0.0f compares equal to 0 here, though the
    // hash tells the two apart.
    return pulse.timeMilliseconds == 0.0f && pulse.gain == 0.0f && pulse.position == 0.0f && pulse.sign == 0;
}

bool isValidBranch (const LateBranchDefinition& branch) noexcept
{
    const auto period = branch.periodMilliseconds;
    const auto count = (std::size_t) branch.pulseCount;

    if (! isWithin (period, 20.0f, 165.0f) || count < 1 || count > maxLatePulses)
        return false;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& pulse = branch.pulses[i];

        // Pulse times run from 1 ms up to and including the period itself.
        if (! isWithin (pulse.timeMilliseconds, 1.0f, period) || ! isPositive (pulse.gain)
            || ! isWithin (pulse.position, 0.0f, 1.0f) || ! isUnitSign (pulse.sign))
            return false;

        // Quadratic duplicate test over at most 112 pulses; two pulses at the same time fail even
        // with opposite signs.
        for (std::size_t j = 0; j < i; ++j)
            if (branch.pulses[j].timeMilliseconds == pulse.timeMilliseconds)
                return false;
    }

    return std::all_of (branch.pulses.begin() + (std::ptrdiff_t) count, branch.pulses.end(), isZeroPulse);
}

bool isValidBranchFilter (const LateBranchFilterDefinition& filter, float targetMidDecaySeconds) noexcept
{
    const auto low = filter.lowDecaySeconds, mid = filter.midDecaySeconds, high = filter.highDecaySeconds;

    if (! isPositive (low) || ! isPositive (mid) || ! isPositive (high))
        return false;

    for (auto trim : filter.bandTrimDb)
        if (! std::isfinite (trim))
            return false;

    if (! std::isfinite (filter.highDampingDb) || filter.highDampingDb < 0.0f)
        return false;

    for (auto scale : filter.bandScale)
        if (! isWithin (scale, 0.5f, 2.0f))
            return false;

    for (auto delay : filter.allpassDelayMilliseconds)
        if (! isWithin (delay, 1.0f, 40.0f))
            return false;

    for (auto k : filter.allpassCoefficients)
        if (! std::isfinite (k) || std::abs (k) >= 0.95f)
            return false;

    // Low decay must be 0.75..1.5 times mid, high 0.25..1.25 times mid, and mid within 0.15 s of
    // the target; a 4 s target accepts mid decays of 3.85..4.15 s.
    return isWithin (low / mid, 0.75f, 1.5f)
        && isWithin (high / mid, 0.25f, 1.25f)
        && std::abs (mid - targetMidDecaySeconds) <= 0.15f;
}

bool isPulseRateOnTarget (const ResponseProfileDefinition& profile) noexcept
{
    const auto rate = summedPulseRatePerSecond (profile);

    // Four branches of 56 pulses every 100 ms give 4 x 560 = 2240 per second, which must lie in
    // 500..6000 and within half a pulse per second of the stored target.
    return std::isfinite (rate) && rate >= 500.0 && rate <= 6000.0
        && std::abs (rate - (double) profile.targets.pulseDensityPerSecond) <= 0.5;
}

bool areRankTwo (const std::array<float, lateBranchCount>& a, const std::array<float, lateBranchCount>& b) noexcept
{
    // True as soon as any 2x2 minor of the two rows exceeds 1e-4, meaning the rows are not
    // parallel; [1,0,0,0] against [2,0,0,0] gives all minors 0 and fails.
    for (std::size_t i = 0; i < lateBranchCount; ++i)
        for (std::size_t j = i + 1; j < lateBranchCount; ++j)
            if (std::abs ((double) a[i] * b[j] - (double) a[j] * b[i]) > 1.0e-4)
                return true;

    return false;
}

bool areValidProjections (const ResponseProfileDefinition& profile) noexcept
{
    for (const auto& row : profile.projections)
    {
        double squaredLength = 0.0;

        for (auto x : row)
        {
            if (! std::isfinite (x))
                return false;

            squaredLength += (double) x * x;
        }

        // A row of all zeros fails here, before any pairwise test.
        if (! std::isfinite (squaredLength) || squaredLength == 0.0)
            return false;
    }

    const auto& p = profile.projections;
    // Only these four row pairs are tested for independence; rows 6 and 7 are checked only for
    // finite values and non-zero length.
    return areRankTwo (p[0], p[1]) && areRankTwo (p[2], p[3]) && areRankTwo (p[2], p[4]) && areRankTwo (p[3], p[5]);
}

bool areValidCorners (const ResponseProfileDefinition& profile) noexcept
{
    const auto lowX = profile.lateLowCrossoverHz, highX = profile.lateHighCrossoverHz;
    const auto highPass = profile.conditionerHighPassHz, lowPass = profile.conditionerLowPassHz;

    // The high-pass corner may be 0 but the low crossover must be above 0, and each pair must
    // strictly increase.
    return std::isfinite (lowX) && std::isfinite (highX) && std::isfinite (highPass) && std::isfinite (lowPass)
        && lowX > 0.0f && lowX < highX
        && highPass >= 0.0f && highPass < lowPass;
}

bool areValidMacroRanges (const ResponseProfileDefinition& profile) noexcept
{
    return std::all_of (profile.macros.begin(), profile.macros.end(), [] (const MacroRange& r)
    {
        return std::isfinite (r.minimum) && std::isfinite (r.maximum) && std::isfinite (r.defaultValue)
            && r.minimum <= r.defaultValue && r.defaultValue <= r.maximum;
    });
}

bool areValidPhysicalRanges (const ResponseProfileDefinition& profile) noexcept
{
    // The target decay must lie inside decayMin..decayMax so that mapResponseMidDecaySeconds can
    // interpolate geometrically on both sides of it.
    const auto targetDecay = profile.targets.midDecaySeconds;

    // The decay maximum must also be finite: the decay macro maps onto it geometrically.
    return isWithin (profile.scaleMultiplierMin, 0.25f, 1.0f)
        && isWithin (profile.scaleMultiplierMax, 1.0f, 2.0f)
        && isWithin (profile.onsetMinMilliseconds, 0.0f, 1500.0f)
        && isWithin (profile.onsetMaxMilliseconds, profile.onsetMinMilliseconds, 1500.0f)
        && isPositive (profile.decayMinSeconds)
        && std::isfinite (profile.decayMaxSeconds)
        && profile.decayMinSeconds <= targetDecay && targetDecay <= profile.decayMaxSeconds
        && isWithin (profile.motionAngleDegrees, 0.0f, 90.0f)
        && std::isfinite (profile.wetGainDb);
}

//==============================================================================
bool curveHasPoint (const ResponseTargetCurve& curve, bool (*matches) (const ResponseTargetPoint&, float, float),
                    float a, float b) noexcept
{
    // Bounded by both pointCount and the array size, so the reads stay in bounds even when the
    // count has not been validated.
    for (std::size_t i = 0; i < curve.pointCount && i < maxTargetCurvePoints; ++i)
        if (matches (curve.points[i], a, b))
            return true;

    return false;
}

std::uint64_t periodInSamples (float periodMilliseconds, double sampleRate) noexcept
{
    // Rounds half up: 110 ms at 48 kHz gives 5280 samples.
    const auto samples = std::floor ((double) periodMilliseconds * sampleRate / 1000.0 + 0.5);

    // Anything outside a sane range counts as no period at all (and so fails the pair rule).
    return std::isfinite (samples) && samples > 0.0 && samples < 1.0e9 ? (std::uint64_t) samples : 0;
}

bool arePeriodsIncommensurate (std::uint64_t a, std::uint64_t b, double sampleRate) noexcept
{
    // Equal periods, or a period that came back as 0 from periodInSamples, fail.
    if (a == 0 || b == 0 || a == b)
        return false;

    // Dividing by the gcd before multiplying keeps the intermediate smaller than a * b.
    const auto leastCommonMultiple = a / std::gcd (a, b) * b;

    // The combined pattern must take over two seconds to repeat: 110 ms and 165 ms at 48 kHz are
    // 5280 and 7920 samples, gcd 2640, LCM 15840, far below 96000, so that pair fails.
    if ((double) leastCommonMultiple <= 2.0 * sampleRate)
        return false;

    // Also rejects any low-order near-ratio up to 8:8 within one sample, e.g. 3 x 5280 equals 2 x
    // 7920 exactly.
    for (std::int64_t m = 1; m <= 8; ++m)
        for (std::int64_t n = 1; n <= 8; ++n)
            if (std::abs (m * (std::int64_t) a - n * (std::int64_t) b) < 2)
                return false;

    return true;
}

// Every branch pair must pass at each of these rates, because rounding to whole samples shifts the
// periods differently at each rate.
constexpr double validationSampleRates[] { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

} // namespace

//==============================================================================
float defaultOnsetMilliseconds (const ResponseProfileDefinition& profile) noexcept
{
    // Uses the distance default directly as a fraction of the onset span: minimum 10 ms, maximum
    // 110 ms and default 0.3 give 40 ms.
    return profile.onsetMinMilliseconds
         + profile.getMacro (ResponseMacro::distance).defaultValue * (profile.onsetMaxMilliseconds - profile.onsetMinMilliseconds);
}

double summedPulseRatePerSecond (const ResponseProfileDefinition& profile) noexcept
{
    double rate = 0.0;

    for (const auto& branch : profile.lateBranches)
        rate += (double) branch.pulseCount * 1000.0 / (double) branch.periodMilliseconds;

    return rate;
}

bool areLateBranchesIncommensurate (const ResponseProfileDefinition& profile) noexcept
{
    // Returns false at the first failing pair at the first failing rate.
    for (auto sampleRate : validationSampleRates)
    {
        std::array<std::uint64_t, lateBranchCount> periods {};

        for (std::size_t i = 0; i < lateBranchCount; ++i)
            periods[i] = periodInSamples (profile.lateBranches[i].periodMilliseconds, sampleRate);

        for (std::size_t a = 0; a < lateBranchCount; ++a)
            for (std::size_t b = a + 1; b < lateBranchCount; ++b)
                if (! arePeriodsIncommensurate (periods[a], periods[b], sampleRate))
                    return false;
    }

    return true;
}

bool isValidResponseTargetCurve (const ResponseTargetCurve& curve, float minValue, float maxValue,
                                 CurveDirection direction) noexcept
{
    const auto count = (std::size_t) curve.pointCount;

    if (count < 2 || count > maxTargetCurvePoints)
        return false;

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& point = curve.points[i];

        if (! std::isfinite (point.timeMilliseconds) || point.timeMilliseconds < 0.0f
            || ! isWithin (point.value, minValue, maxValue))
            return false;

        if (i == 0)
            continue;

        const auto& previous = curve.points[i - 1];

        // Times must strictly increase, while the direction rules still allow two neighbours with
        // equal values.
        if (point.timeMilliseconds <= previous.timeMilliseconds)
            return false;

        if ((direction == CurveDirection::rising && point.value < previous.value)
            || (direction == CurveDirection::falling && point.value > previous.value))
            return false;
    }

    // Slots after pointCount must be exactly zero in both fields.
    return std::all_of (curve.points.begin() + (std::ptrdiff_t) count, curve.points.end(),
                        [] (const ResponseTargetPoint& p) { return p.timeMilliseconds == 0.0f && p.value == 0.0f; });
}

bool isValidResponseLevelCurve (const ResponseTargetCurve& curve, float midDecaySeconds) noexcept
{
    // Indexing is reached only after the shape check has proved pointCount >= 2; the curve starts
    // at 0 ms at -60 dB or lower and must extend to the mid decay, so 4 s needs a last point at or
    // after 4000 ms.
    return isValidResponseTargetCurve (curve, -120.0f, 12.0f, CurveDirection::free)
        && curve.points[0].timeMilliseconds == 0.0f && curve.points[0].value <= -60.0f
        && curve.points[curve.pointCount - 1u].timeMilliseconds >= midDecaySeconds * 1000.0f;
}

bool isValidResponseRisingCurve (const ResponseTargetCurve& curve, float mixingTimeMilliseconds) noexcept
{
    // Starts at exactly 0 at 0 ms and must reach 0.9 at some point no later than the mixing time.
    return isValidResponseTargetCurve (curve, 0.0f, 1.0f, CurveDirection::rising)
        && curve.points[0].timeMilliseconds == 0.0f && curve.points[0].value == 0.0f
        && curveHasPoint (curve, [] (const ResponseTargetPoint& p, float mixing, float)
                          { return p.timeMilliseconds <= mixing && p.value >= 0.9f; },
                          mixingTimeMilliseconds, 0.0f);
}

bool isValidResponseFallingCurve (const ResponseTargetCurve& curve, float mixingTimeMilliseconds, float mixingCeiling) noexcept
{
    // Starts at 0 ms and must drop to the mixing ceiling or below at some point at or after the
    // mixing time.
    return isValidResponseTargetCurve (curve, 0.0f, 1.0f, CurveDirection::falling)
        && curve.points[0].timeMilliseconds == 0.0f
        && curveHasPoint (curve, [] (const ResponseTargetPoint& p, float mixing, float ceiling)
                          { return p.timeMilliseconds >= mixing && p.value <= ceiling; },
                          mixingTimeMilliseconds, mixingCeiling);
}

bool isValidResponseTargets (const ResponseTargets& t) noexcept
{
    if (! isPositive (t.midDecaySeconds) || ! isPositive (t.mixingTimeMilliseconds)
        || ! isWithin (t.mixingCeiling, 0.0f, 1.0f) || ! isPositive (t.pulseDensityPerSecond))
        return false;

    // The first-reflection window starts at 2 ms or later, and the last-core window may not open
    // before the first-reflection window closes.
    if (! (t.firstReflectionMinMilliseconds >= 2.0f
           && t.firstReflectionMinMilliseconds <= t.firstReflectionMaxMilliseconds
           && t.lastCoreReflectionMinMilliseconds >= t.firstReflectionMaxMilliseconds
           && t.lastCoreReflectionMinMilliseconds <= t.lastCoreReflectionMaxMilliseconds))
        return false;

    for (std::size_t i = 0; i < responseTargetBandCount; ++i)
    {
        if (! isPositive (t.bandCentreHz[i]) || ! isPositive (t.bandDecaySeconds[i]))
            return false;

        // Band centres must strictly ascend.
        if (i > 0 && t.bandCentreHz[i] <= t.bandCentreHz[i - 1])
            return false;
    }

    return isValidResponseLevelCurve (t.levelCurve, t.midDecaySeconds)
        && isValidResponseRisingCurve (t.risingCurve, t.mixingTimeMilliseconds)
        && isValidResponseFallingCurve (t.fallingCurve, t.mixingTimeMilliseconds, t.mixingCeiling);
}

bool isValidResponseProfile (const ResponseProfileDefinition& profile) noexcept
{
    // Version must be exactly 1 and the seed non-zero.
    if (profile.profileVersion != 1 || profile.deterministicSeed == 0)
        return false;

    // Reflections are validated before the arrival windows, which read the core tier.
    if (! areValidReflections (profile) || ! areCoreArrivalsInWindows (profile))
        return false;

    for (const auto& branch : profile.lateBranches)
        if (! isValidBranch (branch))
            return false;

    for (const auto& filter : profile.branchFilters)
        if (! isValidBranchFilter (filter, profile.targets.midDecaySeconds))
            return false;

    return isPulseRateOnTarget (profile)
        && areValidProjections (profile)
        && isWithin (profile.earlyGain, 0.05f, 4.0f)
        && isWithin (profile.lateGain, 0.05f, 4.0f)
        && isWithin (profile.feedbackRotationDegrees, 0.0f, 30.0f)
        && areLateBranchesIncommensurate (profile)
        && areValidCorners (profile)
        && isValidResponseTargets (profile.targets)
        && areValidMacroRanges (profile)
        && areValidPhysicalRanges (profile);
}

// A fresh hash per call, so concurrent calls share no state.
std::uint64_t cathedralProfileCanonicalHash (const ResponseProfileDefinition& profile) noexcept
{
    ResponseProfileHash hash;
    hash.add (profile);
    return hash.get();
}

//==============================================================================
float clampResponseMacro (float value, const MacroRange& range, float fallback) noexcept
{
    // Non-finite input becomes the fallback before clamping; with this clamp order a range whose
    // minimum exceeds its maximum yields the maximum.
    const auto x = std::isfinite (value) ? value : fallback;
    return std::min (std::max (x, range.minimum), range.maximum);
}

float normalizedResponsePosition (float value, const MacroRange& range) noexcept
{
    // Not clamped, so out-of-range values give results below 0 or above 1; a zero-width range
    // divides by 1e-6 instead of zero.
    return (value - range.minimum) / std::max (range.maximum - range.minimum, 1.0e-6f);
}

float signedResponsePosition (float value, const MacroRange& range) noexcept
{
    // Maps minimum..default to -1..0 and default..maximum to 0..1 with separate slopes: range
    // 0..1, default 0.25 and value 0.625 give 0.5.
    if (value <= range.defaultValue)
        return -(range.defaultValue - value) / std::max (range.defaultValue - range.minimum, 1.0e-6f);

    return (value - range.defaultValue) / std::max (range.maximum - range.defaultValue, 1.0e-6f);
}

float mapResponseScaleMultiplier (const ResponseProfileDefinition& profile, float scale) noexcept
{
    const auto& range = profile.getMacro (ResponseMacro::scale);
    const auto x = clampResponseMacro (scale, range, range.defaultValue);

    // Piecewise linear through the default: range 0..1, default 0.5, scaleMultiplierMin 0.5 and x
    // 0.25 give 0.5 + 0.5 x 0.5 = 0.75, and the default gives 1.
    if (x <= range.defaultValue)
        return profile.scaleMultiplierMin
             + (x - range.minimum) / std::max (range.defaultValue - range.minimum, 1.0e-6f) * (1.0f - profile.scaleMultiplierMin);

    return 1.0f + (x - range.defaultValue) / std::max (range.maximum - range.defaultValue, 1.0e-6f) * (profile.scaleMultiplierMax - 1.0f);
}

float mapResponseOnsetMilliseconds (const ResponseProfileDefinition& profile, float distance) noexcept
{
    const auto& range = profile.getMacro (ResponseMacro::distance);
    const auto x = clampResponseMacro (distance, range, range.defaultValue);

    // Linear across the whole macro range, unlike scale and decay, which bend at the default.
    return profile.onsetMinMilliseconds
         + (x - range.minimum) / std::max (range.maximum - range.minimum, 1.0e-6f)
             * (profile.onsetMaxMilliseconds - profile.onsetMinMilliseconds);
}

float mapResponseMidDecaySeconds (const ResponseProfileDefinition& profile, float decay) noexcept
{
    const auto& range = profile.getMacro (ResponseMacro::decay);
    const auto x = clampResponseMacro (decay, range, range.defaultValue);
    const auto target = (double) profile.targets.midDecaySeconds;

    // Geometric on each side, so equal macro steps give equal decay ratios: decayMin 1 s, target 4
    // s and t 0.5 give 2 s; above the default, target 4 s, decayMax 16 s and t 0.5 give 8 s.
    if (x <= range.defaultValue)
    {
        const auto t = (x - range.minimum) / std::max (range.defaultValue - range.minimum, 1.0e-6f);
        return (float) (profile.decayMinSeconds * std::pow (target / profile.decayMinSeconds, (double) t));
    }

    const auto t = (x - range.defaultValue) / std::max (range.maximum - range.defaultValue, 1.0e-6f);
    return (float) (target * std::pow (profile.decayMaxSeconds / target, (double) t));
}

float mapResponseHighFrequencyDecayFactor (float tone, float toneDefault) noexcept
{
    // A non-finite default falls back to 0.5 and a non-finite tone to the default; the default
    // gives a factor of 1, and tone 1 against default 0.5 gives 2^0.45, about 1.37.
    const auto reference = std::clamp (std::isfinite (toneDefault) ? toneDefault : 0.5f, 0.0f, 1.0f);
    const auto x = std::clamp (std::isfinite (tone) ? tone : reference, 0.0f, 1.0f);

    return std::exp2 ((x - reference) * 0.9f);
}

ResponseDisplayValues resolveResponseDisplay (const ResponseProfileDefinition& profile,
                                              const FenzoResponseParameters& parameters) noexcept
{
    // The processor's absolute reading of distance shows up to 120 ms of extra pre-delay.
    const auto absoluteDistance = std::isfinite (parameters.distance) ? std::clamp (parameters.distance, 0.0f, 1.0f) : 0.0f;
    const auto& density = profile.getMacro (ResponseMacro::density);

    // Relative mode maps distance through the profile's onset range; otherwise the shown onset is
    // absoluteDistance x 120, so 0.5 gives 60 ms. Density is only clamped, not mapped.
    return { mapResponseScaleMultiplier (profile, parameters.scale),
             parameters.authoredRelativeMacros ? mapResponseOnsetMilliseconds (profile, parameters.distance)
                                               : absoluteDistance * 120.0f,
             mapResponseMidDecaySeconds (profile, parameters.decay),
             clampResponseMacro (parameters.density, density, density.defaultValue),
             mapResponseHighFrequencyDecayFactor (parameters.tone, profile.getMacro (ResponseMacro::tone).defaultValue) };
}

} // namespace rfenzo
