/*
 * Checks that the four built-in response profiles hold the values written in a text fixture and
 * keep the layout rules they share. readStatedValues yields rows that each name a profile and a
 * field. extractorFor turns the field into a function that flattens that part of a compiled
 * profile into doubles. statedValue parses each written token so the two lists can be compared
 * exactly. Further tests cover reflection tiers, profile selection by space value, pulse rates,
 * positions, spacing and signs, per-tier reflection energy and pinned canonical hashes.
 * builtInProfiles is the one list of names and profiles that every loop walks.
 */
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace rfenzo;

namespace
{
// Pairs a fixture name with a reference to its profile; profileNamed returns the address of that
// reference after the vector is gone, so each getter must return an object that outlives the call.
struct NamedProfile
{
    const char* name;
    const ResponseProfileDefinition& profile;
};

std::vector<NamedProfile> builtInProfiles()
{
    // These names must match the first column of the fixture exactly, or profileNamed finds
    // nothing for those rows.
    return { { "cathedral", getCathedralProfile() },
             { "studioRoom", getStudioRoomProfile() },
             { "concreteStair", getConcreteStairProfile() },
             { "chamber", getChamberProfile() } };
}

//==============================================================================
/** The authored values, kept in a text fixture apart from the generator that wrote the tables. */
struct StatedValue
{
    // First two tokens of a fixture line: which profile, and which part of it.
    std::string profile, field;
    // Remaining tokens are kept as text so statedValue can pick hexadecimal or decimal per token.
    std::vector<std::string> values;
};

std::vector<StatedValue> readStatedValues()
{
    // If the file cannot be opened the loop reads nothing, and the row-count assertion in the test
    // reports it.
    std::ifstream file (RFENZO_SOURCE_DIR "/tests/engine/fixtures/profile_stated_values.txt");
    std::vector<StatedValue> rows;
    std::string line;

    while (std::getline (file, line))
    {
        // Only a leading '#' marks a comment line; a '#' later in a line becomes a value token.
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream in (line);
        StatedValue row;
        in >> row.profile >> row.field;

        for (std::string v; in >> v;)
            row.values.push_back (v);

        rows.push_back (row);
    }

    return rows;
}

using Extractor = std::function<std::vector<double> (const ResponseProfileDefinition&)>;

// The eleven values come in fixed fixture order: delay, four gains, three band gains, then
// polarity, index and tier converted to numbers.
std::vector<double> reflectionValues (const ReflectionEvent& r)
{
    return { r.delayMilliseconds, r.gains[0], r.gains[1], r.gains[2], r.gains[3],
             r.bandGains[0], r.bandGains[1], r.bandGains[2],
             (float) r.polarity, (float) r.index, (float) r.tier };
}

// Flattens the first pointCount points into time/value pairs; a curve of 3 points gives 6 values.
std::vector<double> curveValues (const ResponseTargetCurve& c)
{
    std::vector<double> v;

    for (std::size_t i = 0; i < c.pointCount; ++i)
        v.insert (v.end(), { c.points[i].timeMilliseconds, c.points[i].value });

    return v;
}

/** What each fixture field names in a compiled profile. Pulse and reflection rows are resolved by number. */
Extractor extractorFor (const std::string& field, std::size_t statedCount)
{
    // Built once on first call; each lambda returns its values in the order the fixture writes
    // them, and single scalars come back as one-element vectors.
    static const std::map<std::string, Extractor> scalars {
        { "feedbackRotationDegrees", [] (const auto& p) { return std::vector<double> { p.feedbackRotationDegrees }; } },
        { "earlyGain",               [] (const auto& p) { return std::vector<double> { p.earlyGain }; } },
        { "lateGain",                [] (const auto& p) { return std::vector<double> { p.lateGain }; } },
        { "lateLowCrossoverHz",      [] (const auto& p) { return std::vector<double> { p.lateLowCrossoverHz }; } },
        { "lateHighCrossoverHz",     [] (const auto& p) { return std::vector<double> { p.lateHighCrossoverHz }; } },
        { "conditionerHighPassHz",   [] (const auto& p) { return std::vector<double> { p.conditionerHighPassHz }; } },
        { "conditionerLowPassHz",    [] (const auto& p) { return std::vector<double> { p.conditionerLowPassHz }; } },
        { "scaleMultiplierMin",      [] (const auto& p) { return std::vector<double> { p.scaleMultiplierMin }; } },
        { "scaleMultiplierMax",      [] (const auto& p) { return std::vector<double> { p.scaleMultiplierMax }; } },
        { "onsetMinMilliseconds",    [] (const auto& p) { return std::vector<double> { p.onsetMinMilliseconds }; } },
        { "onsetMaxMilliseconds",    [] (const auto& p) { return std::vector<double> { p.onsetMaxMilliseconds }; } },
        { "decayMinSeconds",         [] (const auto& p) { return std::vector<double> { p.decayMinSeconds }; } },
        { "decayMaxSeconds",         [] (const auto& p) { return std::vector<double> { p.decayMaxSeconds }; } },
        { "motionAngleDegrees",      [] (const auto& p) { return std::vector<double> { p.motionAngleDegrees }; } },
        { "wetGainDb",               [] (const auto& p) { return std::vector<double> { p.wetGainDb }; } },
        { "midDecaySeconds",         [] (const auto& p) { return std::vector<double> { p.targets.midDecaySeconds }; } },
        { "mixingTimeMilliseconds",  [] (const auto& p) { return std::vector<double> { p.targets.mixingTimeMilliseconds }; } },
        { "mixingCeiling",           [] (const auto& p) { return std::vector<double> { p.targets.mixingCeiling }; } },
        { "pulseDensityPerSecond",   [] (const auto& p) { return std::vector<double> { p.targets.pulseDensityPerSecond }; } },
        { "firstReflectionWindow",   [] (const auto& p) { return std::vector<double> { p.targets.firstReflectionMinMilliseconds,
                                                                                      p.targets.firstReflectionMaxMilliseconds }; } },
        { "lastCoreReflectionWindow", [] (const auto& p) { return std::vector<double> { p.targets.lastCoreReflectionMinMilliseconds,
                                                                                       p.targets.lastCoreReflectionMaxMilliseconds }; } },
        { "bandDecaySeconds",        [] (const auto& p) { return std::vector<double> (p.targets.bandDecaySeconds.begin(),
                                                                                     p.targets.bandDecaySeconds.end()); } },
        { "macroDefaults",           [] (const auto& p) { std::vector<double> v;
                                                          for (const auto& m : p.macros) v.push_back (m.defaultValue);
                                                          return v; } },
        { "levelCurve",              [] (const auto& p) { return curveValues (p.targets.levelCurve); } },
        { "risingCurve",             [] (const auto& p) { return curveValues (p.targets.risingCurve); } },
        { "fallingCurve",            [] (const auto& p) { return curveValues (p.targets.fallingCurve); } },
        { "deterministicSeed",       [] (const auto& p) { return std::vector<double> { (double) p.deterministicSeed }; } },
        { "zeroPositions",           [] (const auto& p) { std::vector<double> v;
                                                          // One value per late branch: how many of its first
                                                          // pulseCount pulses sit at position exactly zero.
                                                          for (const auto& b : p.lateBranches)
                                                              v.push_back ((float) std::count_if (b.pulses.begin(), b.pulses.begin() + b.pulseCount,
                                                                                                  [] (const LatePulse& q) { return q.position == 0.0f; }));
                                                          return v; } },
    };

    // Exact field names are tried first; any other field must be a prefix followed by a row
    // number.
    if (auto found = scalars.find (field); found != scalars.end())
        return found->second;

    // Strips the prefix and parses the rest, so "branch3" yields 3; stoul throws if no digits
    // follow the prefix.
    const auto numberAfter = [&] (const char* prefix) { return (std::size_t) std::stoul (field.substr (std::string (prefix).size())); };

    // rfind with start position 0 is a starts-with test.
    if (field.rfind ("branch", 0) == 0)
        return [n = numberAfter ("branch")] (const auto& p)
               { return std::vector<double> { p.lateBranches[n].periodMilliseconds, (float) p.lateBranches[n].pulseCount }; };

    if (field.rfind ("projection", 0) == 0)
        return [n = numberAfter ("projection")] (const auto& p)
               { return std::vector<double> (p.projections[n].begin(), p.projections[n].end()); };

    // Order per filter: low, mid and high decay, the band trims, high damping, the band scales,
    // the allpass delays, then the allpass coefficients.
    if (field.rfind ("filter", 0) == 0)
        return [n = numberAfter ("filter")] (const auto& p)
        {
            const auto& f = p.branchFilters[n];
            std::vector<double> v { f.lowDecaySeconds, f.midDecaySeconds, f.highDecaySeconds };
            v.insert (v.end(), f.bandTrimDb.begin(), f.bandTrimDb.end());
            v.push_back (f.highDampingDb);
            v.insert (v.end(), f.bandScale.begin(), f.bandScale.end());
            v.insert (v.end(), f.allpassDelayMilliseconds.begin(), f.allpassDelayMilliseconds.end());
            v.insert (v.end(), f.allpassCoefficients.begin(), f.allpassCoefficients.end());
            return v;
        };

    if (field.rfind ("reflection", 0) == 0)
        return [n = numberAfter ("reflection")] (const auto& p) { return reflectionValues (p.reflections[n]); };

    // Each pulse contributes four numbers, so a row of 40 tokens checks the first 10 pulses; a row
    // of 42 also gives 10 pulses, whose 40 values then fail the size assertion.
    if (field.rfind ("pulses", 0) == 0)
        return [n = numberAfter ("pulses"), count = statedCount / 4] (const auto& p)
        {
            std::vector<double> v;

            for (std::size_t i = 0; i < count; ++i)
            {
                const auto& q = p.lateBranches[n].pulses[i];
                v.insert (v.end(), { q.timeMilliseconds, q.gain, q.position, (float) q.sign });
            }

            return v;
        };

    // An empty function marks an unknown field; the test asserts on it.
    return {};
}

// Returns nullptr for a name that is not in builtInProfiles.
const ResponseProfileDefinition* profileNamed (const std::string& name)
{
    for (const auto& p : builtInProfiles())
        if (name == p.name)
            return &p.profile;

    return nullptr;
}

double statedValue (const std::string& text)
{
    // Seeds are written in hexadecimal; everything else as the decimal the compiler reads into a float.
    if (text.rfind ("0x", 0) == 0)
        return (double) std::strtoul (text.c_str(), nullptr, 16);

    // Widening the float to double is exact, so the compiled float fields, widened the same way in
    // the extractors, can be compared with EXPECT_EQ.
    return (double) std::strtof (text.c_str(), nullptr);
}
} // namespace

//==============================================================================
TEST (ResponseProfileTables, CompiledValuesEqualTheAuthoredValues)
{
    const auto rows = readStatedValues();
    // A short read means the fixture was not found or was cut off.
    ASSERT_GT (rows.size(), 150u) << "fixture missing or truncated";

    std::map<std::string, int> fieldsPerProfile;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.profile + " " + row.field);
        const auto* profile = profileNamed (row.profile);
        // Built before the null checks; the stated count only affects pulses rows.
        const auto extract = extractorFor (row.field, row.values.size());
        ASSERT_NE (profile, nullptr);
        ASSERT_TRUE (extract) << "unknown fixture field";

        const auto compiled = extract (*profile);
        // Checked before the element loop so that indexing both vectors stays in range.
        ASSERT_EQ (compiled.size(), row.values.size());

        for (std::size_t i = 0; i < compiled.size(); ++i)
            EXPECT_EQ (compiled[i], statedValue (row.values[i])) << "value " << i;

        // Counts the rows checked per profile so that none is covered too thinly.
        ++fieldsPerProfile[row.profile];
    }

    for (const auto& p : builtInProfiles())
        EXPECT_GE (fieldsPerProfile[p.name], 44) << p.name;
}

TEST (ResponseProfileTables, SharedLayoutOfEveryBuiltInProfile)
{
    // Seven octave-spaced band centres shared by every profile.
    const std::array<float, 7> bandCentres { 125, 250, 500, 1000, 2000, 4000, 8000 };

    for (const auto& [name, p] : builtInProfiles())
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (p.profileVersion, 1u);
        EXPECT_EQ (p.reflectionCount, 96);
        EXPECT_EQ (p.coreReflectionCount, 48);
        EXPECT_EQ (p.secondaryReflectionCount, 24);
        EXPECT_EQ (p.tertiaryReflectionCount, 24);
        EXPECT_EQ (p.targets.bandCentreHz, bandCentres);

        for (const auto& m : p.macros)
        {
            EXPECT_EQ (m.minimum, 0.0f);
            EXPECT_EQ (m.maximum, 1.0f);
        }

        unsigned coreIndices = 0;

        for (std::size_t i = 0; i < 96; ++i)
        {
            const auto& r = p.reflections[i];
            // Index 0 to 47 is core, 48 to 71 secondary, 72 to 95 tertiary.
            const auto tier = i < 48 ? ReflectionTier::core : i < 72 ? ReflectionTier::secondary : ReflectionTier::tertiary;
            EXPECT_EQ (r.tier, tier) << "reflection " << i;

            if (tier == ReflectionTier::core)
                coreIndices |= 1u << r.index;
        }

        EXPECT_EQ (coreIndices, 0xffu) << "the core tier uses every index";

        // Slots past pulseCount must be wholly zero.
        for (const auto& branch : p.lateBranches)
            for (std::size_t i = branch.pulseCount; i < maxLatePulses; ++i)
            {
                const auto& q = branch.pulses[i];
                EXPECT_TRUE (q.timeMilliseconds == 0.0f && q.gain == 0.0f && q.position == 0.0f && q.sign == 0) << "slot " << i;
            }
    }

    // The cathedral's 48 core reflections run through indices 0 to 7 six times in order.
    for (std::size_t i = 0; i < 48; ++i)
        EXPECT_EQ (getCathedralProfile().reflections[i].index, i % 8) << "the cathedral's core cycles through its directions";
}

TEST (ResponseProfileTables, SpaceSelectsItsProfileAndUnknownValuesTheCathedral)
{
    // Values 4 and 255 are not named spaces and must fall back to the cathedral.
    const std::vector<std::pair<int, const ResponseProfileDefinition*>> cases {
        { 0, &getCathedralProfile() }, { 1, &getStudioRoomProfile() }, { 2, &getConcreteStairProfile() },
        { 3, &getChamberProfile() },   { 4, &getCathedralProfile() },  { 255, &getCathedralProfile() },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (&getResponseProfile ((FenzoResponseSpace) value), expected) << "space " << value;
}

TEST (ResponseProfileTables, PulseRatesMatchTheStatedDensity)
{
    for (const auto& [name, p] : builtInProfiles())
    {
        double rate = 0.0;

        // A branch repeating 20 pulses every 40 ms adds 20 × 1000 / 40 = 500 pulses per second.
        for (const auto& b : p.lateBranches)
            rate += b.pulseCount * 1000.0 / b.periodMilliseconds;

        EXPECT_NEAR (rate, p.targets.pulseDensityPerSecond, 0.5) << name;
    }

    // Also pins the library's own summed rate for the cathedral to a fixed figure.
    EXPECT_NEAR (summedPulseRatePerSecond (getCathedralProfile()), 2207.263, 0.001);
}

TEST (ResponseProfileTables, PulsePositionsRiseInEqualStepsToOne)
{
    for (const auto& [name, p] : builtInProfiles())
    {
        for (std::size_t b = 0; b < lateBranchCount; ++b)
        {
            SCOPED_TRACE (std::string (name) + " branch " + std::to_string (b));
            const auto& branch = p.lateBranches[b];
            const std::size_t count = branch.pulseCount;
            std::size_t zeros = 0;

            // Counts the run of leading zero positions; the positions after it must rise.
            while (zeros < count && branch.pulses[zeros].position == 0.0f)
                ++zeros;

            // At least one pulse must sit at zero, and at least one must lie beyond zero.
            ASSERT_GT (zeros, 0u);
            ASSERT_LT (zeros, count);
            EXPECT_EQ (branch.pulses[count - 1].position, 1.0f);

            // With 10 pulses and 2 zeros, pulses 2 to 9 must sit at 1/8, 2/8, up to 8/8.
            for (auto i = zeros; i < count; ++i)
                EXPECT_NEAR (branch.pulses[i].position, double (i - zeros + 1) / double (count - zeros), 1.0e-6) << "pulse " << i;
        }
    }
}

TEST (ResponseProfileTables, PulsesSpreadOverTheirPeriodWithoutGaps)
{
    for (const auto& [name, p] : builtInProfiles())
    {
        for (std::size_t b = 0; b < lateBranchCount; ++b)
        {
            SCOPED_TRACE (std::string (name) + " branch " + std::to_string (b));
            const auto& branch = p.lateBranches[b];
            std::vector<float> times;

            for (std::size_t i = 0; i < branch.pulseCount; ++i)
                times.push_back (branch.pulses[i].timeMilliseconds);

            // Sorted because pulses are not required to be stored in time order.
            std::sort (times.begin(), times.end());
            // A period of 40 ms over 20 pulses gives 2 ms, so neighbours must lie more than 0.1 ms
            // and less than 4 ms apart.
            const auto meanSpacing = branch.periodMilliseconds / branch.pulseCount;

            for (std::size_t i = 1; i < times.size(); ++i)
            {
                EXPECT_GT (times[i] - times[i - 1], 0.05f * meanSpacing) << "pulses " << i - 1 << " and " << i << " crowd";
                EXPECT_LT (times[i] - times[i - 1], 2.0f * meanSpacing) << "hole before pulse " << i;
            }

            int positive = 0;

            for (std::size_t i = 0; i < branch.pulseCount; ++i)
                positive += branch.pulses[i].sign > 0;

            // With 20 pulses, between 6 and 14 positive signs pass.
            EXPECT_NEAR (positive, branch.pulseCount / 2.0, branch.pulseCount * 0.2) << "signs stay balanced";
        }
    }
}

TEST (ResponseProfileTables, ReflectionTiersCarryTheirEnergy)
{
    // Each reflection's energy is the sum of its squared gains times the sum of its squared band
    // gains, added to the slot for its tier.
    const auto tierEnergies = [] (const ResponseProfileDefinition& p)
    {
        std::array<double, 3> e {};

        for (std::size_t i = 0; i < p.reflectionCount; ++i)
        {
            const auto& r = p.reflections[i];
            double g = 0.0, b = 0.0;

            for (auto x : r.gains)     g += (double) x * x;
            for (auto x : r.bandGains) b += (double) x * x;

            e[(std::size_t) r.tier] += g * b;
        }

        return e;
    };

    const auto cathedral = tierEnergies (getCathedralProfile());
    EXPECT_NEAR (cathedral[0], 13.4412, 5.0e-5);
    EXPECT_NEAR (cathedral[1], 2.2101, 5.0e-5);
    EXPECT_NEAR (cathedral[2], 0.6669, 5.0e-5);

    // Expected smallest and largest of gains[0] and gains[3] per cathedral tier, compared exactly.
    const std::array<std::pair<float, float>, 3> cathedralDiagonals { { { 0.2107f, 0.245f }, { 0.1247f, 0.145f }, { 0.0705f, 0.082f } } };

    for (std::size_t tier = 0; tier < 3; ++tier)
    {
        float low = 1.0f, high = 0.0f;

        for (const auto& r : getCathedralProfile().reflections)
            if ((std::size_t) r.tier == tier)
                for (auto g : { r.gains[0], r.gains[3] })
                    low = std::min (low, g), high = std::max (high, g);

        EXPECT_EQ (low, cathedralDiagonals[tier].first) << "tier " << tier;
        EXPECT_EQ (high, cathedralDiagonals[tier].second) << "tier " << tier;
    }

    for (const auto& [name, p] : builtInProfiles())
    {
        const auto e = tierEnergies (p);
        // Dividing by each tier's reflection count (48, 24, 24) compares energy per reflection,
        // not per tier.
        EXPECT_GT (e[0] / 48, e[1] / 24) << name << ": echoes get quieter from tier to tier";
        EXPECT_GT (e[1] / 24, e[2] / 24) << name;
    }
}

TEST (ResponseProfileTables, CanonicalHashesArePinned)
{
    // Saved host states carry these: a changed table must come with a state migration.
    EXPECT_EQ (cathedralProfileCanonicalHash (getCathedralProfile()), 0x3ea04983f9f225b8ull);
    // The same hash function is applied to every built-in profile, not only the cathedral.
    EXPECT_EQ (cathedralProfileCanonicalHash (getStudioRoomProfile()), 0x69f714c3f693392bull);
    EXPECT_EQ (cathedralProfileCanonicalHash (getConcreteStairProfile()), 0x19ec7f577d18fbc0ull);
    EXPECT_EQ (cathedralProfileCanonicalHash (getChamberProfile()), 0xc6847174834f10caull);
}
