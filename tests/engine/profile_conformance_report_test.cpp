/*
 * Checks the space-specific profile validity checks, the cathedral conformance report's measures
 * and pass flags, and the diagnostic JSON built from that report. The report tests alter one part
 * of the cathedral profile at a time and watch which flags move; passed() follows only the counted
 * checks. JsonKeyReader parses the JSON text and records the dotted path of each key and of each
 * null value, which the tests compare with reportKeys. arrivalsOf recounts pulse events on its own
 * so the report's count can be checked against it.
 */
#include "engine/ProfileConformanceReport.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

using namespace rfenzo;

namespace
{
/** A strict reader for the report's JSON: objects, strings without escapes, numbers, true, false
    and null. It records every key with its parent's path, in the order written.
*/
class JsonKeyReader
{
public:
    // Keeps a reference, so the text must outlive the reader; pos starts at 0 and only moves
    // forward.
    explicit JsonKeyReader (const std::string& textIn) : text (textIn) {}

    bool read()
    {
        // The comma operator skips trailing whitespace before checking that the top-level value
        // used up the whole text, so anything after it fails the read.
        if (! value ("") || (skipSpace(), pos != text.size()))
            return false;

        return true;
    }

    // Every key path in the order met, a parent before its children, e.g. reflectionTiers before
    // reflectionTiers.core.
    std::vector<std::string> keys;
    // Paths whose value was the literal null, in the same order.
    std::vector<std::string> nulls;

private:
    void skipSpace()
    {
        while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
            ++pos;
    }

    bool literal (const char* word)
    {
        const std::string w (word);

        // Matches word at pos and moves past it only on a match.
        if (text.compare (pos, w.size(), w) != 0)
            return false;

        pos += w.size();
        return true;
    }

    bool string (std::string& out)
    {
        // Reads up to the next quote with no escape handling; a backslash in the content fails the
        // whole read.
        if (text[pos] != '"')
            return false;

        const auto end = text.find ('"', pos + 1);

        if (end == std::string::npos)
            return false;

        out = text.substr (pos + 1, end - pos - 1);
        pos = end + 1;
        return out.find ('\\') == std::string::npos;
    }

    bool number()
    {
        // Accepts an optional minus, then a run of digits and points that must end in a digit,
        // e.g. -12.5 or 35.400002; an exponent stops the run and leaves text that the caller then
        // rejects.
        const auto start = pos;

        if (pos < text.size() && text[pos] == '-')
            ++pos;

        while (pos < text.size() && (std::isdigit ((unsigned char) text[pos]) || text[pos] == '.'))
            ++pos;

        return pos > start && std::isdigit ((unsigned char) text[pos - 1]);
    }

    bool value (const std::string& path)
    {
        skipSpace();

        if (pos >= text.size())
            return false;

        // Objects are tried first, then null, which is recorded under the current path; the
        // remaining kinds are checked and discarded.
        if (text[pos] == '{')
            return object (path);

        if (literal ("null"))
        {
            nulls.push_back (path);
            return true;
        }

        std::string ignored;
        return literal ("true") || literal ("false") || (text[pos] == '"' ? string (ignored) : number());
    }

    bool object (const std::string& path)
    {
        ++pos;
        skipSpace();

        // An empty object returns at once and adds no keys.
        if (text[pos] == '}')
            return ++pos, true;

        for (;;)
        {
            skipSpace();
            std::string key;

            if (! string (key))
                return false;

            // Child paths are joined with dots, and each key is recorded before its value is
            // parsed, which puts parents ahead of their children.
            const auto child = path.empty() ? key : path + "." + key;
            keys.push_back (child);
            skipSpace();

            if (text[pos++] != ':' || ! value (child))
                return false;

            skipSpace();

            // After each member comes either a comma and another key or the closing brace;
            // anything else fails.
            if (text[pos] == ',')
            {
                ++pos;
                continue;
            }

            return text[pos++] == '}';
        }
    }

    const std::string& text;
    // Read position into text, shared by all the parsing steps.
    std::size_t pos = 0;
};

// Expected key paths in report order: top-level fields, then each group followed by its members,
// ending with passes.overall.
const std::vector<std::string> reportKeys {
    "profileVersion", "deterministicSeed", "canonicalProfileHash", "responseTargetCurveHash", "reflectionCount",
    "reflectionTiers", "reflectionTiers.core", "reflectionTiers.secondary", "reflectionTiers.tertiary",
    "timingMs", "timingMs.firstReflection", "timingMs.lastCoreReflection",
    "lateField", "lateField.aggregateDensityEventsPerSecond", "lateField.pulseEventsInFirst2Seconds",
    "lateField.crossBranchCollisionArrivals", "lateField.collisionRate", "lateField.collisionMeasurementSampleRate",
    "lateField.maxAbsolutePulsePatternAutocorrelationProxy20To500ms",
    "passes", "passes.canonicalProfile", "passes.finiteAndBounded", "passes.reflectionTierCounts",
    "passes.reflectionTimeline", "passes.branchPeriods", "passes.incommensuratePeriods", "passes.density",
    "passes.densityNear2205", "passes.responseTargetCurveStructure", "passes.collisionRate",
    "passes.pulsePatternAutocorrelationProxy", "passes.overall",
};

/** Arrivals of one branch's pulses within the first two seconds. */
std::uint64_t arrivalsOf (const LateBranchDefinition& branch)
{
    // For each pulse, counts m = 0, 1, … while period × m + pulse time stays under 2000 ms. For
    // example, a pulse at 0 ms with a 149.45 ms period arrives for m = 0 to 13, fourteen times,
    // since 13 × 149.45 = 1942.85.
    std::uint64_t count = 0;

    for (std::size_t i = 0; i < branch.pulseCount; ++i)
        for (int m = 0; (double) branch.periodMilliseconds * m + branch.pulses[i].timeMilliseconds < 2000.0; ++m)
            ++count;

    return count;
}
} // namespace

//==============================================================================
TEST (ProfileConformance, EachSpacePassesOnlyItsOwnCheck)
{
    using Check = bool (*) (const ResponseProfileDefinition&) noexcept;
    // Each space's check runs on all four profiles, and the results must be true only on the
    // diagonal: every check accepts its own space and refuses the other three.
    const Check checks[] { isValidCathedralProfile, isValidStudioRoomProfile, isValidConcreteStairProfile, isValidChamberProfile };
    const ResponseProfileDefinition* profiles[] { &getCathedralProfile(), &getStudioRoomProfile(),
                                                  &getConcreteStairProfile(), &getChamberProfile() };

    for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ (checks[c] (*profiles[p]), p == c) << "profile " << p << ", check " << c;

    // This profile differs from the stair only in its seed; the generic validity check accepts it
    // and the stair check refuses it.
    auto stairWithChamberSeed = getConcreteStairProfile();
    stairWithChamberSeed.deterministicSeed = getChamberProfile().deterministicSeed;
    EXPECT_TRUE (isValidResponseProfile (stairWithChamberSeed));
    EXPECT_FALSE (isValidConcreteStairProfile (stairWithChamberSeed)) << "the seeds must set the spaces apart";
}

TEST (ProfileConformance, CathedralReportPassesWithItsMeasuredTimings)
{
    const auto& cathedral = getCathedralProfile();
    const auto report = validateCathedralProfile (cathedral);

    EXPECT_TRUE (report.passed());
    EXPECT_TRUE (report.passes.finiteAndBounded);
    EXPECT_TRUE (report.passes.densityNear2205);
    EXPECT_EQ (report.coreReflections, 48);
    EXPECT_EQ (report.secondaryReflections, 24);
    EXPECT_EQ (report.tertiaryReflections, 24);
    EXPECT_NEAR (report.firstReflectionMilliseconds, 35.4, 1e-4);
    EXPECT_NEAR (report.lastCoreReflectionMilliseconds, 139.9, 1e-4);
    EXPECT_NEAR (report.aggregateDensityEventsPerSecond, 2207.263, 1e-3);

    // Recounts the pulse events from the branches with arrivalsOf and expects the report's count
    // to match.
    std::uint64_t events = 0;

    for (const auto& branch : cathedral.lateBranches)
        events += arrivalsOf (branch);

    EXPECT_EQ (report.pulseEventsInFirst2Seconds, events);
    EXPECT_LT (report.collisionRate, 0.01);
    EXPECT_EQ (report.responseTargetCurveHash, cathedralResponseTargetCurveHash (cathedral));
}

TEST (ProfileConformance, OnlyTheCountedChecksDecidePassed)
{
    // Fewer pulses in the last branch: still a cathedral, but no longer near 2205 pulses per second.
    auto sparse = getCathedralProfile();
    // Branch 3 keeps its first 75 pulses and the rest are cleared. The last kept pulse gets
    // position 1, and the density target is set to the new summed rate so the general density
    // check still holds.
    auto& branch = sparse.lateBranches[3];

    for (std::size_t i = 75; i < branch.pulseCount; ++i)
        branch.pulses[i] = {};

    branch.pulseCount = 75;
    branch.pulses[74].position = 1.0f;
    sparse.targets.pulseDensityPerSecond = (float) summedPulseRatePerSecond (sparse);

    const auto report = validateCathedralProfile (sparse);
    EXPECT_FALSE (report.passes.densityNear2205);
    EXPECT_TRUE (report.passes.density);
    // densityNear2205 fails yet passed() stays true, so that flag is reported but not counted.
    EXPECT_TRUE (report.passed());

    // Pulses of one branch laid over another's collide at every rate.
    auto colliding = getCathedralProfile();

    // Copies branch 0's pulse times onto the first pulses of branch 1 so their arrivals coincide.
    for (std::size_t i = 0; i < colliding.lateBranches[0].pulseCount; ++i)
        colliding.lateBranches[1].pulses[i].timeMilliseconds = colliding.lateBranches[0].pulses[i].timeMilliseconds;

    const auto collided = validateCathedralProfile (colliding);
    EXPECT_GE (collided.crossBranchCollisionArrivals, 128u) << "every first arrival of the two branches";
    // The rate reaches the 0.01 bound that the cathedral itself stays under. That fails
    // passes.collisionRate and passed(), while canonicalProfile stays true.
    EXPECT_GE (collided.collisionRate, 0.01);
    EXPECT_FALSE (collided.passes.collisionRate);
    EXPECT_FALSE (collided.passed());
    EXPECT_TRUE (collided.passes.canonicalProfile) << "collisions are not a structural fault";
}

TEST (ProfileConformance, BrokenCathedralsFailTheirChecks)
{
    // Baseline report that the broken variants' hashes and measures are compared with.
    const auto original = validateCathedralProfile (getCathedralProfile());

    auto strayPoint = getCathedralProfile();
    // Replacing one point of the falling curve fails its structure check and the canonical check,
    // and changes both hashes.
    strayPoint.targets.fallingCurve.points[10] = { 900.0f, 0.2f };
    const auto stray = validateCathedralProfile (strayPoint);
    EXPECT_FALSE (stray.passes.responseTargetCurveStructure);
    EXPECT_FALSE (stray.passes.canonicalProfile);
    EXPECT_NE (stray.responseTargetCurveHash, original.responseTargetCurveHash);
    EXPECT_NE (cathedralProfileCanonicalHash (strayPoint), cathedralProfileCanonicalHash (getCathedralProfile()));

    auto fallingFromBelowOne = getCathedralProfile();
    // A falling curve that starts at 0.95 is still a valid profile in general, but it fails the
    // report's curve structure check.
    fallingFromBelowOne.targets.fallingCurve.points[0].value = 0.95f;
    EXPECT_TRUE (isValidResponseProfile (fallingFromBelowOne));
    EXPECT_FALSE (validateCathedralProfile (fallingFromBelowOne).passes.responseTargetCurveStructure)
        << "the report wants the falling curve to start at (0, 1)";

    auto silentBranch = getCathedralProfile();
    // A zero period takes branch 2 out of the late field. Both period checks fail, the density
    // drops by 80 × 1000 / 149.45 ≈ 535.30 events per second, and the pulse count drops by that
    // branch's arrivals in the unaltered profile.
    silentBranch.lateBranches[2].periodMilliseconds = 0.0f;
    const auto silent = validateCathedralProfile (silentBranch);
    EXPECT_FALSE (silent.passes.incommensuratePeriods);
    EXPECT_FALSE (silent.passes.branchPeriods);
    EXPECT_NEAR (silent.aggregateDensityEventsPerSecond,
                 original.aggregateDensityEventsPerSecond - 80 * 1000.0 / 149.45, 1e-3);
    EXPECT_EQ (silent.pulseEventsInFirst2Seconds,
               original.pulseEventsInFirst2Seconds - arrivalsOf (getCathedralProfile().lateBranches[2]));

    auto twin = getCathedralProfile();
    // Copying event 89 over event 90 fails finiteAndBounded.
    twin.reflections[90] = twin.reflections[89];
    EXPECT_FALSE (validateCathedralProfile (twin).passes.finiteAndBounded) << "two identical reflections";

    // The studio profile, judged by the cathedral report, fails the period and timeline checks but
    // matches the tier counts.
    const auto studio = validateCathedralProfile (getStudioRoomProfile());
    EXPECT_FALSE (studio.passed());
    EXPECT_FALSE (studio.passes.branchPeriods);
    EXPECT_FALSE (studio.passes.reflectionTimeline);
    EXPECT_TRUE (studio.passes.reflectionTierCounts);
}

TEST (ProfileConformance, DiagnosticJsonKeepsItsKeyOrder)
{
    const auto& cathedral = getCathedralProfile();
    const auto report = validateCathedralProfile (cathedral);
    // Builds the text from the profile and its report; the same pair must later give the same
    // bytes.
    const auto json = cathedralProfileDiagnosticJson (cathedral, report);

    JsonKeyReader reader (json);
    ASSERT_TRUE (reader.read()) << json;
    EXPECT_EQ (reader.keys, reportKeys);
    EXPECT_TRUE (reader.nulls.empty());

    // The first 25 characters are the opening brace, a newline, a two-space indent and the version
    // line, so the layout is fixed as well as the keys.
    EXPECT_EQ (json.substr (0, 25), "{\n  \"profileVersion\": 1,\n");
    EXPECT_EQ (json.back(), '\n');
    EXPECT_NE (json.find ("\"canonicalProfileHash\": " + std::to_string (cathedralProfileCanonicalHash (cathedral)) + ",\n"),
               std::string::npos);
    // 35.4 as a float is 35.40000152…, which is written with six decimals as 35.400002.
    EXPECT_NE (json.find ("\"firstReflection\": 35.400002, "), std::string::npos) << json;
    EXPECT_NE (json.find ("\"collisionMeasurementSampleRate\": "), std::string::npos);
    // The passes group closes on the overall line, and the outer brace follows on its own line,
    // ending with a newline.
    EXPECT_NE (json.find ("\"overall\": true}\n}\n"), std::string::npos);

    EXPECT_EQ (cathedralProfileDiagnosticJson (cathedral, report), json) << "the text is reproducible";
    // Hashing the string or its C string gives the same value, and dropping the first character
    // changes it.
    EXPECT_EQ (cathedralProfileDiagnosticJsonHash (json), cathedralProfileDiagnosticJsonHash (json.c_str()));
    EXPECT_NE (cathedralProfileDiagnosticJsonHash (json), cathedralProfileDiagnosticJsonHash (json.substr (1)));
}

TEST (ProfileConformance, MeasuresThatAreNotFiniteBecomeNull)
{
    // No usable branch and no counted reflection: nothing to measure, yet the text stays JSON.
    auto empty = getCathedralProfile();
    // With no counted reflection and no branch that has a period, nothing is left to measure.
    empty.reflectionCount = 0;

    for (auto& branch : empty.lateBranches)
        branch.periodMilliseconds = 0.0f;

    const auto report = validateCathedralProfile (empty);
    EXPECT_EQ (report.pulseEventsInFirst2Seconds, 0u);
    // With zero pulse events the collision rate comes out infinite.
    EXPECT_TRUE (std::isinf (report.collisionRate));
    EXPECT_EQ (report.collisionMeasurementSampleRate, 44100.0) << "ties keep the first rate";
    EXPECT_FALSE (report.passed());

    const auto json = cathedralProfileDiagnosticJson (empty, report);
    JsonKeyReader reader (json);
    ASSERT_TRUE (reader.read()) << json;
    EXPECT_EQ (reader.keys, reportKeys);

    // Exactly these four measures, the two timings, the collision rate and the autocorrelation
    // proxy, are written as null; every other field keeps a value.
    const std::vector<std::string> expectedNulls { "timingMs.firstReflection", "timingMs.lastCoreReflection",
                                                   "lateField.collisionRate",
                                                   "lateField.maxAbsolutePulsePatternAutocorrelationProxy20To500ms" };
    EXPECT_EQ (reader.nulls, expectedNulls) << json;
    EXPECT_EQ (json.find ("inf"), std::string::npos);
    EXPECT_EQ (json.find ("nan"), std::string::npos);
}
