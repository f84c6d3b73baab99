/*
 * Checks a response profile against the cathedral's structural rules, measures its late field, and
 * reports the results as pass flags and as deterministic JSON. validateCathedralProfile fills a
 * CathedralProfileValidationReport from bound checks on reflections, branches, projections,
 * filters, targets and ranges, from the reflection timeline shifted by the default onset, from the
 * summed pulse rate, and from two measures over the pulse arrivals of all late branches in the
 * first 2 seconds: cross-branch sample collisions at several rates and an autocorrelation proxy.
 * The per-space isValid functions add each space's own windows to the shared profile validation
 * and require each later space to differ from the earlier ones. cathedralProfileDiagnosticJson
 * prints a report with the classic locale and fixed precision, so the text and its hash stay
 * stable.
 */
#include "engine/ProfileConformanceReport.h"

#include "engine/ResponseProfileHash.h"
#include "engine/ResponseProfileValidation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

namespace rfenzo
{

namespace
{
// The collision rate is measured at each of these rates and the worst one is kept.
constexpr double measurementSampleRates[] { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
// Pulse arrivals are listed only before this time, in milliseconds.
constexpr double eventWindowMilliseconds = 2000.0;
constexpr double infinity = std::numeric_limits<double>::infinity();

bool isWithin (double x, double low, double high) noexcept
{
    // NaN and infinities fail, so every range check built on this also rejects non-finite values.
    return std::isfinite (x) && x >= low && x <= high;
}

bool hasCathedralTierSplit (const ResponseProfileDefinition& profile) noexcept
{
    // Checks the declared counts only; validateCathedralProfile counts the tiers actually assigned
    // to reflections.
    return profile.reflectionCount == 96 && profile.coreReflectionCount == 48
        && profile.secondaryReflectionCount == 24 && profile.tertiaryReflectionCount == 24;
}

bool allPeriodsWithin (const ResponseProfileDefinition& profile, double low, double high) noexcept
{
    return std::all_of (profile.lateBranches.begin(), profile.lateBranches.end(),
                        [=] (const LateBranchDefinition& b) { return isWithin (b.periodMilliseconds, low, high); });
}

bool isMotionDefaultZero (const ResponseProfileDefinition& profile) noexcept
{
    // Exact comparison: the default motion must be zero, not merely small.
    return profile.getMacro (ResponseMacro::motion).defaultValue == 0.0f;
}

bool hasFirstWindowWithin (const ResponseProfileDefinition& profile, float low, float high) noexcept
{
    // Both ends of the target first-reflection window must sit inside [low, high].
    return profile.targets.firstReflectionMinMilliseconds >= low && profile.targets.firstReflectionMaxMilliseconds <= high;
}

/** The traits by which the four spaces must tell each other apart. */
bool differsFrom (const ResponseProfileDefinition& a, const ResponseProfileDefinition& b, bool compareMidDecay) noexcept
{
    // Every trait must differ, not just one: the seed, the first reflection's delay, the first
    // branch's period and, when asked, the target mid decay.
    return a.deterministicSeed != b.deterministicSeed
        && a.reflections[0].delayMilliseconds != b.reflections[0].delayMilliseconds
        && a.lateBranches[0].periodMilliseconds != b.lateBranches[0].periodMilliseconds
        && (! compareMidDecay || a.targets.midDecaySeconds != b.targets.midDecaySeconds);
}

//==============================================================================
bool areReflectionsBounded (const ResponseProfileDefinition& profile) noexcept
{
    if (profile.reflectionCount != 96)
        return false;

    // Every slot up to maxResponseReflections is checked, not only the first reflectionCount.
    for (std::size_t i = 0; i < maxResponseReflections; ++i)
    {
        const auto& r = profile.reflections[i];
        double squaredGains = 0.0;

        for (auto g : r.gains)
        {
            if (! isWithin (g, -4.0, 4.0))
                return false;

            // Summed in double; a reflection whose gains square-sum to at most 1e-10 is silent and
            // fails.
            squaredGains += (double) g * g;
        }

        if (! isWithin (r.delayMilliseconds, 2.0, 480.0) || (r.polarity != 1 && r.polarity != -1) || squaredGains <= 1.0e-10)
            return false;

        for (auto b : r.bandGains)
            if (! isWithin (b, 0.0, 2.0))
                return false;

        // Quadratic scan for an exact duplicate earlier in the array; any repeat fails the
        // profile.
        for (std::size_t j = 0; j < i; ++j)
        {
            const auto& o = profile.reflections[j];

            if (o.delayMilliseconds == r.delayMilliseconds && o.gains == r.gains && o.bandGains == r.bandGains
                && o.polarity == r.polarity && o.index == r.index && o.tier == r.tier)
                return false;
        }
    }

    return true;
}

bool isBranchBounded (const LateBranchDefinition& branch) noexcept
{
    const auto period = (double) branch.periodMilliseconds;
    const auto count = (std::size_t) branch.pulseCount;

    // The period must lie in 110 to 165 ms and the pulse count in 1 to maxLatePulses.
    if (! isWithin (period, 110.0, 165.0) || count < 1 || count > maxLatePulses)
        return false;

    for (std::size_t i = 0; i < maxLatePulses; ++i)
    {
        const auto& p = branch.pulses[i];

        // Slots past pulseCount must be entirely zero, so the unused tail of the array holds no
        // values.
        if (i >= count)
        {
            if (p.timeMilliseconds != 0.0f || p.gain != 0.0f || p.position != 0.0f || p.sign != 0)
                return false;

            continue;
        }

        // The gain's magnitude must be above 1e-8 and at most 1, and its sign is carried
        // separately in sign.
        const auto gainMagnitude = std::abs ((double) p.gain);

        if (! isWithin (p.timeMilliseconds, 0.0, period) || ! std::isfinite (gainMagnitude)
            || gainMagnitude <= 1.0e-8 || gainMagnitude > 1.0
            || ! isWithin (p.position, 0.0, 1.0) || (p.sign != 1 && p.sign != -1))
            return false;

        // Two pulses of one branch at the same time fail.
        for (std::size_t j = 0; j < i; ++j)
            if (branch.pulses[j].timeMilliseconds == p.timeMilliseconds)
                return false;
    }

    return true;
}

bool isRankTwoPair (const std::array<float, lateBranchCount>& a, const std::array<float, lateBranchCount>& b) noexcept
{
    double aa = 0.0, bb = 0.0, ab = 0.0;

    for (std::size_t k = 0; k < lateBranchCount; ++k)
    {
        aa += (double) a[k] * a[k];
        bb += (double) b[k] * b[k];
        ab += (double) a[k] * b[k];
    }

    // A Gram determinant test: the pair spans two dimensions when aa*bb - ab*ab exceeds 1e-7 of
    // aa*bb, that is, when the squared sine of the angle between them is above 1e-7. Example: a =
    // (1, 0, ...) and b = (1, 1, 0, ...) give aa 1, bb 2, ab 1 and a determinant of 1, which
    // passes; b = 2a gives 0 and fails.
    return aa > 1.0e-10 && bb > 1.0e-10 && aa * bb - ab * ab > 1.0e-7 * aa * bb;
}

bool areProjectionsBounded (const ResponseProfileDefinition& profile) noexcept
{
    for (const auto& row : profile.projections)
        for (auto x : row)
            if (! isWithin (x, -4.0, 4.0))
                return false;

    const auto& p = profile.projections;
    // Only these four row pairs are tested for independence.
    return isRankTwoPair (p[0], p[1]) && isRankTwoPair (p[2], p[3]) && isRankTwoPair (p[2], p[4]) && isRankTwoPair (p[3], p[5]);
}

bool isFilterBounded (const LateBranchFilterDefinition& f) noexcept
{
    // Each band's decay must lie in 0.05 to 60 seconds.
    for (auto decay : { f.lowDecaySeconds, f.midDecaySeconds, f.highDecaySeconds })
        if (! isWithin (decay, 0.05, 60.0))
            return false;

    for (auto trim : f.bandTrimDb)
        if (! isWithin (trim, -96.0, 24.0))
            return false;

    for (auto scale : f.bandScale)
        if (! isWithin (scale, 0.5, 2.0))
            return false;

    for (auto delay : f.allpassDelayMilliseconds)
        if (! isWithin (delay, 1.0, 40.0))
            return false;

    // Allpass coefficients must stay within plus or minus 0.949.
    for (auto k : f.allpassCoefficients)
        if (! isWithin (k, -0.949, 0.949))
            return false;

    // The first two allpass delays must also differ.
    return isWithin (f.highDampingDb, 0.0, 96.0)
        && f.allpassDelayMilliseconds[0] != f.allpassDelayMilliseconds[1];
}

bool areTargetsBounded (const ResponseTargets& t) noexcept
{
    for (std::size_t i = 0; i < responseTargetBandCount; ++i)
    {
        if (! isWithin (t.bandCentreHz[i], 20.0, 96000.0) || ! isWithin (t.bandDecaySeconds[i], 0.05, 60.0))
            return false;

        // Band centres must rise strictly from one band to the next.
        if (i > 0 && t.bandCentreHz[i] <= t.bandCentreHz[i - 1])
            return false;
    }

    // Each window's maximum uses its minimum as its lower bound, so a window cannot be inverted.
    return isWithin (t.midDecaySeconds, 0.05, 60.0)
        && isWithin (t.firstReflectionMinMilliseconds, 34.0, 42.0)
        && isWithin (t.firstReflectionMaxMilliseconds, t.firstReflectionMinMilliseconds, 42.0)
        && isWithin (t.lastCoreReflectionMinMilliseconds, 125.0, 145.0)
        && isWithin (t.lastCoreReflectionMaxMilliseconds, t.lastCoreReflectionMinMilliseconds, 145.0)
        && isWithin (t.mixingTimeMilliseconds, 1.0, 2000.0)
        && isWithin (t.mixingCeiling, 0.0, 1.0)
        && isWithin (t.pulseDensityPerSecond, 2100.0, 2400.0);
}

bool areRangesBounded (const ResponseProfileDefinition& p) noexcept
{
    for (const auto& m : p.macros)
        if (! (isWithin (m.minimum, 0.0, 1.0) && isWithin (m.defaultValue, m.minimum, 1.0) && isWithin (m.maximum, m.defaultValue, 1.0)))
            return false;

    // As with the macros, each maximum takes its minimum as lower bound, keeping every pair
    // ordered.
    return isWithin (p.scaleMultiplierMin, 0.05, 4.0) && isWithin (p.scaleMultiplierMax, p.scaleMultiplierMin, 4.0)
        && isWithin (p.onsetMinMilliseconds, 0.0, 250.0) && isWithin (p.onsetMaxMilliseconds, p.onsetMinMilliseconds, 250.0)
        && isWithin (p.decayMinSeconds, 0.05, 60.0) && isWithin (p.decayMaxSeconds, p.decayMinSeconds, 60.0)
        && isWithin (p.motionAngleDegrees, 0.0, 180.0)
        && isWithin (p.wetGainDb, -48.0, 48.0);
}

bool isFiniteAndBounded (const ResponseProfileDefinition& p) noexcept
{
    // Stops at the first failing group of checks.
    if (! areReflectionsBounded (p) || ! areProjectionsBounded (p) || ! areTargetsBounded (p.targets) || ! areRangesBounded (p))
        return false;

    for (const auto& branch : p.lateBranches)
        if (! isBranchBounded (branch))
            return false;

    for (const auto& filter : p.branchFilters)
        if (! isFilterBounded (filter))
            return false;

    // Also requires ordered crossovers, a non-zero conditioner low-pass above the high-pass, and
    // the 96/48/24/24 tier split.
    return isWithin (p.feedbackRotationDegrees, 0.0, 30.0)
        && isWithin (p.earlyGain, 0.05, 4.0) && isWithin (p.lateGain, 0.05, 4.0)
        && isWithin (p.lateLowCrossoverHz, 20.0, 96000.0) && isWithin (p.lateHighCrossoverHz, 20.0, 96000.0)
        && p.lateLowCrossoverHz < p.lateHighCrossoverHz
        && isWithin (p.conditionerHighPassHz, 0.0, 96000.0) && isWithin (p.conditionerLowPassHz, 0.0, 96000.0)
        && p.conditionerLowPassHz != 0.0f && p.conditionerHighPassHz < p.conditionerLowPassHz
        && hasCathedralTierSplit (p);
}

bool hasTargetCurveStructure (const ResponseTargets& t) noexcept
{
    for (std::size_t i = 0; i < responseTargetBandCount; ++i)
    {
        if (! (t.bandCentreHz[i] > 0.0f) || ! (t.bandDecaySeconds[i] > 0.0f)
            || ! std::isfinite (t.bandCentreHz[i]) || ! std::isfinite (t.bandDecaySeconds[i]))
            return false;

        // Band decays may not rise with frequency: each band's decay is at most the previous
        // band's.
        if (i > 0 && (t.bandCentreHz[i] <= t.bandCentreHz[i - 1] || t.bandDecaySeconds[i] > t.bandDecaySeconds[i - 1]))
            return false;
    }

    const auto& falling = t.fallingCurve;

    // The falling curve must also start at time 0 with value 1.
    return isValidResponseLevelCurve (t.levelCurve, t.midDecaySeconds)
        && isValidResponseRisingCurve (t.risingCurve, t.mixingTimeMilliseconds)
        && isValidResponseFallingCurve (falling, t.mixingTimeMilliseconds, t.mixingCeiling)
        && falling.points[0].timeMilliseconds == 0.0f && falling.points[0].value == 1.0f
        && t.firstReflectionMinMilliseconds <= t.firstReflectionMaxMilliseconds
        && t.lastCoreReflectionMinMilliseconds <= t.lastCoreReflectionMaxMilliseconds
        && t.mixingTimeMilliseconds > 0.0f && std::isfinite (t.mixingTimeMilliseconds)
        && isWithin (t.mixingCeiling, 0.0, 1.0)
        && t.pulseDensityPerSecond > 0.0f && std::isfinite (t.pulseDensityPerSecond);
}

//==============================================================================
struct PulseArrival
{
    // Arrival time within the event window, in milliseconds.
    double timeMilliseconds;
    // The pulse's gain times its sign.
    double weight;
    // Index of the late branch, used to tell cross-branch collisions from same-branch ones.
    std::size_t branch;
};

/** A branch takes part in the late-field measures only with a usable period and pulse count. */
bool isMeasurableBranch (const LateBranchDefinition& branch) noexcept
{
    // Looser than isBranchBounded: any positive finite period and any pulse count up to
    // maxLatePulses, zero included.
    return std::isfinite (branch.periodMilliseconds) && branch.periodMilliseconds > 0.0f
        && branch.pulseCount <= maxLatePulses;
}

std::vector<PulseArrival> pulseArrivals (const ResponseProfileDefinition& profile)
{
    std::vector<PulseArrival> arrivals;

    for (std::size_t b = 0; b < lateBranchCount; ++b)
    {
        const auto& branch = profile.lateBranches[b];

        // Below 1 ms no pulse time fits the period, and the arrival count would explode.
        if (! isMeasurableBranch (branch) || branch.periodMilliseconds < 1.0f)
            continue;

        const auto period = (double) branch.periodMilliseconds;

        // The pulseCount bound from isMeasurableBranch keeps this index within the pulses array.
        for (std::size_t i = 0; i < branch.pulseCount; ++i)
        {
            const auto& pulse = branch.pulses[i];

            if (! std::isfinite (pulse.timeMilliseconds))
                continue;

            const auto weight = (double) pulse.gain * pulse.sign;

            // Each pulse repeats once per period, arrival = m * period + pulse time, while below
            // 2000 ms. Example: period 120 ms and pulse at 7 ms give 7, 127, ..., 1927, which is
            // 17 arrivals.
            for (std::int64_t m = 0;; ++m)
            {
                const auto arrival = period * (double) m + (double) pulse.timeMilliseconds;

                if (arrival >= eventWindowMilliseconds)
                    break;

                arrivals.push_back ({ arrival, weight, b });
            }
        }
    }

    return arrivals;
}

std::int64_t sampleIndex (double timeMilliseconds, double sampleRate) noexcept
{
    // Rounds to the nearest sample, halves upwards. Example: 2.5 ms at 44100 Hz is 110.25 samples,
    // giving 110.
    return (std::int64_t) std::floor (timeMilliseconds * sampleRate / 1000.0 + 0.5);
}

/** Arrivals that share a sample index with an arrival of another branch. */
std::uint64_t collidingArrivals (const std::vector<PulseArrival>& arrivals, double sampleRate)
{
    std::vector<std::pair<std::int64_t, std::size_t>> slots;
    slots.reserve (arrivals.size());

    for (const auto& a : arrivals)
        slots.emplace_back (sampleIndex (a.timeMilliseconds, sampleRate), a.branch);

    // Sorting by index, then by branch, groups equal indices with branches in ascending order, so
    // a group holds more than one branch exactly when its first and last branches differ.
    std::sort (slots.begin(), slots.end());
    std::uint64_t collisions = 0;

    for (std::size_t start = 0; start < slots.size();)
    {
        auto end = start + 1;

        while (end < slots.size() && slots[end].first == slots[start].first)
            ++end;

        // Every arrival in a mixed group counts, same-branch ones included; a single-branch group
        // adds nothing. Example: index 5 from branches 0, 0 and 2 adds 3.
        if (slots[start].second != slots[end - 1].second)
            collisions += end - start;

        start = end;
    }

    return collisions;
}

double autocorrelationProxy (const std::vector<PulseArrival>& arrivals)
{
    constexpr double sampleRate = 48000.0;
    // Measured at a fixed 48 kHz; lags of 960 to 24000 samples span 20 to 500 ms.
    constexpr std::int64_t minimumLag = 960, maximumLag = 24000;

    std::vector<std::pair<std::int64_t, double>> sums;
    sums.reserve (arrivals.size());

    for (const auto& a : arrivals)
        sums.emplace_back (sampleIndex (a.timeMilliseconds, sampleRate), a.weight);

    std::sort (sums.begin(), sums.end());

    // Fold arrivals that land on one sample into a single weight.
    std::vector<std::pair<std::int64_t, double>> samples;

    // Sorted input keeps equal indices adjacent, so one pass merges them.
    for (const auto& s : sums)
    {
        if (! samples.empty() && samples.back().first == s.first)
            samples.back().second += s.second;
        else
            samples.push_back (s);
    }

    double energy = 0.0;

    for (const auto& s : samples)
        energy += s.second * s.second;

    // Energy at or below the double epsilon, or NaN, gives infinity, which fails the 0.2 check.
    if (! (energy > 2.220446049250313e-16))
        return infinity;

    std::vector<double> byLag ((std::size_t) (maximumLag - minimumLag + 1), 0.0);

    // Samples are in index order, so the inner loop stops at the first lag past the maximum; the
    // cost grows with the number of pairs within 500 ms.
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        for (auto j = i + 1; j < samples.size(); ++j)
        {
            const auto lag = samples[j].first - samples[i].first;

            if (lag > maximumLag)
                break;

            if (lag >= minimumLag)
                byLag[(std::size_t) (lag - minimumLag)] += samples[i].second * samples[j].second;
        }
    }

    double largest = 0.0;

    for (auto sum : byLag)
        largest = std::max (largest, std::abs (sum));

    // The largest absolute lag sum, normalised by the zero-lag energy.
    return largest / energy;
}

//==============================================================================
void writeNumber (std::ostringstream& out, double x)
{
    // Non-finite values are written as null, since JSON has no NaN or infinity.
    if (std::isfinite (x))
        out << x;
    else
        out << "null";
}

const char* boolText (bool x) noexcept
{
    return x ? "true" : "false";
}

} // namespace

//==============================================================================
bool CathedralProfileValidationReport::passed() const noexcept
{
    // densityNear2205 and pulsePatternAutocorrelationProxy are reported but do not count towards
    // passed.
    return passes.canonicalProfile && passes.finiteAndBounded && passes.reflectionTierCounts
        && passes.reflectionTimeline && passes.branchPeriods && passes.incommensuratePeriods
        && passes.density && passes.responseTargetCurveStructure && passes.collisionRate;
}

bool isValidCathedralProfile (const ResponseProfileDefinition& profile) noexcept
{
    if (! isValidResponseProfile (profile) || ! hasCathedralTierSplit (profile) || ! allPeriodsWithin (profile, 110.0, 165.0))
        return false;

    // Each filter's low decay must be 1.15 to 1.25 times its mid decay and its high decay 0.5 to
    // 0.65 times.
    for (const auto& f : profile.branchFilters)
        if (! isWithin (f.lowDecaySeconds / f.midDecaySeconds, 1.15, 1.25) || ! isWithin (f.highDecaySeconds / f.midDecaySeconds, 0.5, 0.65))
            return false;

    return isWithin (summedPulseRatePerSecond (profile), 2100.0, 2400.0);
}

bool isValidStudioRoomProfile (const ResponseProfileDefinition& profile) noexcept
{
    return isValidResponseProfile (profile) && hasCathedralTierSplit (profile)
        && hasFirstWindowWithin (profile, 5.0f, 12.0f)
        && isWithin (profile.targets.midDecaySeconds, 0.4, 1.2)
        && profile.onsetMaxMilliseconds <= 20.0f
        && isMotionDefaultZero (profile)
        && allPeriodsWithin (profile, 35.0, 100.0)
        && differsFrom (profile, getCathedralProfile(), true);
}

bool isValidChamberProfile (const ResponseProfileDefinition& profile) noexcept
{
    return isValidResponseProfile (profile) && hasCathedralTierSplit (profile)
        && hasFirstWindowWithin (profile, 3.0f, 10.0f)
        && isWithin (profile.targets.midDecaySeconds, 1.5, 3.0)
        && profile.targets.mixingTimeMilliseconds <= 175.0f
        && profile.targets.pulseDensityPerSecond >= 3000.0f
        && profile.onsetMaxMilliseconds <= 12.0f
        && isMotionDefaultZero (profile)
        && allPeriodsWithin (profile, 30.0, 90.0)
        && differsFrom (profile, getCathedralProfile(), true)
        && differsFrom (profile, getStudioRoomProfile(), true);
}

bool isValidConcreteStairProfile (const ResponseProfileDefinition& profile) noexcept
{
    if (! isValidResponseProfile (profile) || ! hasCathedralTierSplit (profile))
        return false;

    // Bitmask of the indices used by core reflections; only the first coreReflectionCount entries
    // are read.
    unsigned usedIndices = 0;

    for (std::size_t i = 0; i < profile.coreReflectionCount; ++i)
        usedIndices |= 1u << profile.reflections[i].index;

    // 0xff requires core reflections to use each of the indices 0 to 7.
    return usedIndices == 0xffu
        && hasFirstWindowWithin (profile, 12.0f, 25.0f)
        && isWithin (profile.targets.midDecaySeconds, 2.0, 3.5)
        && profile.targets.mixingTimeMilliseconds <= 240.0f
        && isWithin (profile.targets.pulseDensityPerSecond, 2200.0, 3000.0)
        && profile.onsetMinMilliseconds >= 8.0f && profile.onsetMaxMilliseconds <= 30.0f
        && isMotionDefaultZero (profile)
        && allPeriodsWithin (profile, 40.0, 115.0)
        && differsFrom (profile, getCathedralProfile(), false)
        && differsFrom (profile, getStudioRoomProfile(), false)
        && differsFrom (profile, getChamberProfile(), false);
}

//==============================================================================
CathedralProfileValidationReport validateCathedralProfile (const ResponseProfileDefinition& profile)
{
    CathedralProfileValidationReport report;
    auto& passes = report.passes;

    passes.canonicalProfile = isValidCathedralProfile (profile);
    passes.finiteAndBounded = isFiniteAndBounded (profile);

    // Clamped to the array size so an oversized count is not read past the array.
    const auto counted = std::min<std::size_t> (profile.reflectionCount, maxResponseReflections);
    // The profile's default onset is added to the earliest and latest-core delays below.
    const auto onset = (double) defaultOnsetMilliseconds (profile);
    // Starting at plus and minus infinity makes a profile with no reflections, or no core ones,
    // give non-finite times that fail isWithin and print as null.
    auto earliest = infinity, latestCore = -infinity;

    for (std::size_t i = 0; i < counted; ++i)
    {
        const auto& r = profile.reflections[i];
        earliest = std::min (earliest, (double) r.delayMilliseconds);

        switch (r.tier)
        {
            case ReflectionTier::core:
                ++report.coreReflections;
                latestCore = std::max (latestCore, (double) r.delayMilliseconds);
                break;
            case ReflectionTier::secondary: ++report.secondaryReflections; break;
            case ReflectionTier::tertiary:  ++report.tertiaryReflections;  break;
        }
    }

    // Both the tiers counted here and the declared split must match 96/48/24/24.
    passes.reflectionTierCounts = counted == 96 && report.coreReflections == 48
                               && report.secondaryReflections == 24 && report.tertiaryReflections == 24
                               && hasCathedralTierSplit (profile);

    report.firstReflectionMilliseconds = earliest + onset;
    report.lastCoreReflectionMilliseconds = latestCore + onset;
    passes.reflectionTimeline = isWithin (report.firstReflectionMilliseconds, 34.0, 42.0)
                             && isWithin (report.lastCoreReflectionMilliseconds, 125.0, 145.0);

    passes.branchPeriods = allPeriodsWithin (profile, 110.0, 165.0);
    passes.incommensuratePeriods = areLateBranchesIncommensurate (profile);

    // Each measurable branch adds pulseCount pulses per period. Example: 18 pulses every 120 ms
    // add 150 events per second.
    for (const auto& branch : profile.lateBranches)
        if (isMeasurableBranch (branch))
            report.aggregateDensityEventsPerSecond += branch.pulseCount * 1000.0 / (double) branch.periodMilliseconds;

    passes.density = isWithin (report.aggregateDensityEventsPerSecond, 2100.0, 2400.0);
    passes.densityNear2205 = isWithin (report.aggregateDensityEventsPerSecond, 2205.0 - 75.0, 2205.0 + 75.0);

    passes.responseTargetCurveStructure = hasTargetCurveStructure (profile.targets);
    report.responseTargetCurveHash = cathedralResponseTargetCurveHash (profile);

    const auto arrivals = pulseArrivals (profile);
    report.pulseEventsInFirst2Seconds = arrivals.size();
    // Starts at -1 so the first measured rate always replaces it; an empty arrival list gives an
    // infinite rate, which fails.
    report.collisionRate = -1.0;

    for (auto sampleRate : measurementSampleRates)
    {
        const auto collisions = collidingArrivals (arrivals, sampleRate);
        const auto rate = arrivals.empty() ? infinity : (double) collisions / (double) arrivals.size();

        // Strict comparison keeps the earliest sample rate among equal worst rates.
        if (rate > report.collisionRate)
        {
            report.collisionRate = rate;
            report.crossBranchCollisionArrivals = collisions;
            report.collisionMeasurementSampleRate = sampleRate;
        }
    }

    // Fewer than 1% of arrivals may share a sample with another branch.
    passes.collisionRate = report.collisionRate < 0.01;

    report.maxAbsolutePulsePatternAutocorrelationProxy = autocorrelationProxy (arrivals);
    passes.pulsePatternAutocorrelationProxy = report.maxAbsolutePulsePatternAutocorrelationProxy < 0.2;

    return report;
}

std::string cathedralProfileDiagnosticJson (const ResponseProfileDefinition& profile,
                                            const CathedralProfileValidationReport& report)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point and digit grouping the same whatever the user's
    // locale, so the text and its hash do not vary.
    out.imbue (std::locale::classic());
    out.setf (std::ios::fixed);
    // Floating values print with six fixed decimals.
    out.precision (6);

    const auto& p = report.passes;

    out << "{\n"
        << "  \"profileVersion\": " << profile.profileVersion << ",\n"
        << "  \"deterministicSeed\": " << profile.deterministicSeed << ",\n"
        << "  \"canonicalProfileHash\": " << cathedralProfileCanonicalHash (profile) << ",\n"
        << "  \"responseTargetCurveHash\": " << report.responseTargetCurveHash << ",\n"
        << "  \"reflectionCount\": " << profile.reflectionCount << ",\n"
        << "  \"reflectionTiers\": {\"core\": " << report.coreReflections
        << ", \"secondary\": " << report.secondaryReflections
        << ", \"tertiary\": " << report.tertiaryReflections << "},\n";

    out << "  \"timingMs\": {\"firstReflection\": ";
    writeNumber (out, report.firstReflectionMilliseconds);
    out << ", \"lastCoreReflection\": ";
    writeNumber (out, report.lastCoreReflectionMilliseconds);
    out << "},\n";

    out << "  \"lateField\": {\"aggregateDensityEventsPerSecond\": ";
    writeNumber (out, report.aggregateDensityEventsPerSecond);
    out << ", \"pulseEventsInFirst2Seconds\": " << report.pulseEventsInFirst2Seconds
        << ", \"crossBranchCollisionArrivals\": " << report.crossBranchCollisionArrivals
        << ", \"collisionRate\": ";
    writeNumber (out, report.collisionRate);
    out << ", \"collisionMeasurementSampleRate\": ";
    writeNumber (out, report.collisionMeasurementSampleRate);
    out << ", \"maxAbsolutePulsePatternAutocorrelationProxy20To500ms\": ";
    writeNumber (out, report.maxAbsolutePulsePatternAutocorrelationProxy);
    out << "},\n";

    out << "  \"passes\": {"
        << "\"canonicalProfile\": " << boolText (p.canonicalProfile)
        << ", \"finiteAndBounded\": " << boolText (p.finiteAndBounded)
        << ", \"reflectionTierCounts\": " << boolText (p.reflectionTierCounts)
        << ", \"reflectionTimeline\": " << boolText (p.reflectionTimeline)
        << ", \"branchPeriods\": " << boolText (p.branchPeriods)
        << ", \"incommensuratePeriods\": " << boolText (p.incommensuratePeriods)
        << ", \"density\": " << boolText (p.density)
        << ", \"densityNear2205\": " << boolText (p.densityNear2205)
        << ", \"responseTargetCurveStructure\": " << boolText (p.responseTargetCurveStructure)
        << ", \"collisionRate\": " << boolText (p.collisionRate)
        << ", \"pulsePatternAutocorrelationProxy\": " << boolText (p.pulsePatternAutocorrelationProxy)
        << ", \"overall\": " << boolText (report.passed()) << "}\n"
        << "}\n";

    return out.str();
}

std::uint64_t cathedralProfileDiagnosticJsonHash (std::string_view text) noexcept
{
    ResponseProfileHash hash;
    // Hashes the raw text bytes, so any change in formatting changes the hash.
    hash.addBytes (text);
    return hash.get();
}

std::uint64_t cathedralResponseTargetCurveHash (const ResponseProfileDefinition& profile) noexcept
{
    ResponseProfileHash hash;
    // Only the targets are hashed, so this hash ignores the rest of the profile.
    hash.add (profile.targets);
    return hash.get();
}

} // namespace rfenzo
