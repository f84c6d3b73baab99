/*
 * Checks the response-profile validator, the canonical hash and the macro mappings against the
 * built-in profiles. Most tests copy the cathedral profile, apply one named change, and compare
 * what isValidResponseProfile, areLateBranchesIncommensurate or cathedralProfileCanonicalHash
 * returns with the expected answer. Each change's name is streamed into the failure message, so a
 * failing case names itself. The mapping tests feed macro values, including NaN and infinities,
 * through the map, position and clamp functions and compare the results with worked values. The
 * last test wraps the calls an audio thread would make in a RealtimeGuard and expects it to count
 * nothing.
 */
#include "engine/ProfileConformanceReport.h"
#include "engine/ResponseProfile.h"
#include "engine/ResponseProfileValidation.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace rfenzo;

namespace
{
// For NaN, a plain test such as x < min || x > max is false, so it would let NaN through. These
// values check that each rule rejects or replaces non-finite input some other way.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

using Mutation = std::function<void (ResponseProfileDefinition&)>;

// Pairs a readable label with a change to a profile. The label goes into every failing
// expectation, so the report says which rule broke.
struct NamedMutation
{
    // A string literal, so the pointer stays valid for the life of the static table that holds it.
    const char* what;
    Mutation apply;
};

/** Moves branch periods while keeping the stated pulse density in line, so only the period rules judge. */
void setPeriods (ResponseProfileDefinition& p, std::array<float, 4> periods)
{
    // Only the period of each of the four late branches changes; the pulses inside each branch
    // keep their stored times.
    for (std::size_t b = 0; b < 4; ++b)
        p.lateBranches[b].periodMilliseconds = periods[b];

    // The periods change the summed pulse rate, so the stated density is re-derived from
    // summedPulseRatePerSecond. Without this, every period case would also trip the density rule,
    // and a test could pass for the wrong reason.
    p.targets.pulseDensityPerSecond = (float) summedPulseRatePerSecond (p);
}

// Each entry must, applied alone to an otherwise valid cathedral profile, make it invalid. Where a
// change would break a second rule as a side effect, the entry also adjusts the related counts, so
// only the named rule can fail.
const std::vector<NamedMutation>& invalidatingMutations()
{
    // A function-local static is built once, on the first call, and every test then reads the same
    // table. The "tier counts do not add up" and "97 reflections" rows imply a cathedral count of
    // 96 with 24 tertiary reflections: one lowers the tertiary tier alone, the other raises both
    // by one.
    static const std::vector<NamedMutation> mutations {
        { "version 2",                          [] (auto& p) { p.profileVersion = 2; } },
        { "seed 0",                             [] (auto& p) { p.deterministicSeed = 0; } },
        { "secondary reflection tagged core",   [] (auto& p) { p.reflections[50].tier = ReflectionTier::core; } },
        { "tier byte 3",                        [] (auto& p) { p.reflections[80].tier = (ReflectionTier) 3; } },
        { "tier counts do not add up",          [] (auto& p) { p.tertiaryReflectionCount = 23; } },
        { "no reflections",                     [] (auto& p) { p.reflectionCount = 0; p.coreReflectionCount = 0;
                                                               // The total and all three tiers drop to zero
                                                               // together, so the tiers still add up and only the
                                                               // empty-profile rule can reject it.
                                                               p.secondaryReflectionCount = 0; p.tertiaryReflectionCount = 0; } },
        { "97 reflections",                     [] (auto& p) { p.reflectionCount = 97; p.tertiaryReflectionCount = 25; } },
        { "index 8",                            [] (auto& p) { p.reflections[3].index = 8; } },
        { "polarity 0",                         [] (auto& p) { p.reflections[3].polarity = 0; } },
        { "delay below 2 ms",                   [] (auto& p) { p.reflections[60].delayMilliseconds = 1.9f; } },
        { "delay above 480 ms",                 [] (auto& p) { p.reflections[90].delayMilliseconds = 480.5f; } },
        { "delay NaN",                          [] (auto& p) { p.reflections[90].delayMilliseconds = notANumber; } },
        { "zero gain",                          [] (auto& p) { p.reflections[5].gains[1] = 0.0f; } },
        { "singular gain matrix",               [] (auto& p) { p.reflections[5].gains = { 0.2f, 0.2f, 0.2f, 0.2f }; } },
        { "zero band gain",                     [] (auto& p) { p.reflections[5].bandGains[2] = 0.0f; } },
        { "first arrival outside its window",   [] (auto& p) { p.targets.firstReflectionMaxMilliseconds = 35.0f; } },
        { "last core arrival after its window", [] (auto& p) { p.reflections[41].delayMilliseconds = 112.0f; } },
        { "period below 20 ms",                 [] (auto& p) { p.lateBranches[0].periodMilliseconds = 19.0f; } },
        { "period NaN",                         [] (auto& p) { p.lateBranches[2].periodMilliseconds = notANumber; } },
        { "no pulses",                          [] (auto& p) { p.lateBranches[1].pulseCount = 0; } },
        { "113 pulses",                         [] (auto& p) { p.lateBranches[1].pulseCount = 113; } },
        { "pulse before 1 ms",                  [] (auto& p) { p.lateBranches[1].pulses[7].timeMilliseconds = 0.5f; } },
        { "pulse after its period",             [] (auto& p) { p.lateBranches[0].pulses[7].timeMilliseconds = 113.5f; } },
        { "two pulses at one time",             [] (auto& p) { auto& q = p.lateBranches[2].pulses; q[9].timeMilliseconds = q[4].timeMilliseconds; } },
        { "pulse gain 0",                       [] (auto& p) { p.lateBranches[3].pulses[2].gain = 0.0f; } },
        { "pulse position above 1",             [] (auto& p) { p.lateBranches[3].pulses[2].position = 1.5f; } },
        { "pulse sign 0",                       [] (auto& p) { p.lateBranches[3].pulses[2].sign = 0; } },
        { "pulse slot past its count",          [] (auto& p) { p.lateBranches[0].pulses[100].gain = 0.5f; } },
        { "low decay ratio too high",           [] (auto& p) { p.branchFilters[1].lowDecaySeconds = 7.5f; } },
        { "mid decay off the target",           [] (auto& p) { p.branchFilters[1].midDecaySeconds = 4.6f; } },
        { "negative high damping",              [] (auto& p) { p.branchFilters[1].highDampingDb = -0.1f; } },
        { "band scale below 0.5",               [] (auto& p) { p.branchFilters[1].bandScale[0] = 0.45f; } },
        { "all-pass delay above 40 ms",         [] (auto& p) { p.branchFilters[1].allpassDelayMilliseconds[3] = 40.5f; } },
        { "all-pass coefficient 0.95",          [] (auto& p) { p.branchFilters[1].allpassCoefficients[0] = 0.95f; } },
        { "density off its target",             [] (auto& p) { p.targets.pulseDensityPerSecond += 0.6f; } },
        { "zero projection row",                [] (auto& p) { p.projections[7] = {}; } },
        { "rank-one projection pair",           [] (auto& p) { for (std::size_t k = 0; k < 4; ++k) p.projections[3][k] = -2.0f * p.projections[2][k]; } },
        { "early gain below 0.05",              [] (auto& p) { p.earlyGain = 0.04f; } },
        { "rotation above 30 degrees",          [] (auto& p) { p.feedbackRotationDegrees = 31.0f; } },
        { "equal periods at 48 kHz",            [] (auto& p) { setPeriods (p, { 127.23f, 127.23f, 149.45f, 163.71f }); } },
        { "crossovers reversed",                [] (auto& p) { p.lateLowCrossoverHz = 5000.0f; } },
        { "conditioner corners reversed",       [] (auto& p) { p.conditionerHighPassHz = 15000.0f; } },
        { "curve point past its count",         [] (auto& p) { p.targets.levelCurve.points[12].value = -1.0f; } },
        { "level curve ends before the decay",  [] (auto& p) { p.targets.midDecaySeconds = 4.85f; } },
        { "falling curve rises",                [] (auto& p) { p.targets.fallingCurve.points[3].value = 0.8f; } },
        { "rising curve short of 0.9",          [] (auto& p) { p.targets.mixingTimeMilliseconds = 300.0f; } },
        { "band centres not increasing",        [] (auto& p) { p.targets.bandCentreHz[3] = 500.0f; } },
        { "macro default above its maximum",    [] (auto& p) { p.macros[4].defaultValue = 1.5f; } },
        { "macro range NaN",                    [] (auto& p) { p.macros[6].minimum = notANumber; } },
        { "scale minimum below 0.25",           [] (auto& p) { p.scaleMultiplierMin = 0.2f; } },
        { "onset above 1500 ms",                [] (auto& p) { p.onsetMaxMilliseconds = 1501.0f; } },
        { "decay minimum above the target",     [] (auto& p) { p.decayMinSeconds = 5.0f; } },
        { "decay maximum infinite",             [] (auto& p) { p.decayMaxSeconds = infinity; } },
        { "motion angle above 90 degrees",      [] (auto& p) { p.motionAngleDegrees = 91.0f; } },
        { "wet gain infinite",                  [] (auto& p) { p.wetGainDb = infinity; } },
    };

    // The table holds no profile; callers apply each entry to a fresh copy, so changes never pile
    // up.
    return mutations;
}
} // namespace

//==============================================================================
TEST (ResponseProfileValidation, BuiltInProfilesAreValid)
{
    // Each getter returns a reference, so the list holds addresses and no profile is copied. The
    // seed tells which of the four profiles failed.
    for (const auto* p : { &getCathedralProfile(), &getStudioRoomProfile(), &getConcreteStairProfile(), &getChamberProfile() })
        EXPECT_TRUE (isValidResponseProfile (*p)) << "seed " << p->deterministicSeed;
}

TEST (ResponseProfileValidation, EachBrokenRuleInvalidatesTheCathedral)
{
    for (const auto& [what, apply] : invalidatingMutations())
    {
        // A fresh copy for every case keeps one broken rule from masking another.
        auto profile = getCathedralProfile();
        apply (profile);
        // The profile must become invalid from this single change alone.
        EXPECT_FALSE (isValidResponseProfile (profile)) << what;
    }
}

TEST (ResponseProfileValidation, HarmlessChangesKeepTheProfileValid)
{
    // Changes the validator must accept. Negative zero carries a sign bit but is still zero. The
    // "last core arrival" case rejects 112 ms, while 104 ms here is accepted. The other two cases
    // cover data past the used count and periods moved with their density.
    const std::vector<NamedMutation> harmless {
        { "negative zero rotation",           [] (auto& p) { p.feedbackRotationDegrees = -0.0f; } },
        { "core reflection beyond the first", [] (auto& p) { p.reflections[30].delayMilliseconds = 104.0f; } },
        { "reflection slot past its count",   [] (auto& p) { p.reflectionCount = 95; p.tertiaryReflectionCount = 23;
                                                             // The count and the tertiary tier shrink together,
                                                             // so the tiers still add up. Slot 95 is then unused,
                                                             // and its 1000 ms delay, far outside the delay
                                                             // range, must not be checked.
                                                             p.reflections[95].delayMilliseconds = 1000.0f; } },
        { "periods scaled together",          [] (auto& p) { setPeriods (p, { 120.11f, 131.03f, 151.97f, 164.89f }); } },
    };

    for (const auto& [what, apply] : harmless)
    {
        auto profile = getCathedralProfile();
        apply (profile);
        // Each harmless change must leave the profile valid on its own.
        EXPECT_TRUE (isValidResponseProfile (profile)) << what;
    }
}

TEST (ResponseProfileValidation, PeriodsMustStayApartAtEveryRate)
{
    struct Case
    {
        const char* what;
        std::array<float, 4> periods;
        // The answer expected from areLateBranchesIncommensurate for these four periods.
        bool incommensurate;
    };

    // Worked cases. 5 × 113.09 = 565.45 = 4 × 141.3625, so two branches line up exactly. 10 ×
    // 148.5 = 1485 = 9 × 165, so two branches realign at 1.485 s. A zero period must also fail.
    const std::vector<Case> cases {
        { "the cathedral's periods",                    { 113.09f, 127.23f, 149.45f, 163.71f }, true },
        { "a zero period",                              { 0.0f, 127.23f, 149.45f, 163.71f },    false },
        { "equal in samples at 48 kHz only",            { 113.09f, 113.08f, 149.45f, 163.71f }, false },
        { "five of one within a sample of four of another", { 113.09f, 127.23f, 149.45f, 141.3625f }, false },
        { "realigning after 1.485 s without near multiples", { 148.5f, 127.23f, 113.09f, 165.0f }, false },
    };

    for (const auto& c : cases)
    {
        auto profile = getCathedralProfile();
        // setPeriods keeps the density in line, so only the period rules decide.
        setPeriods (profile, c.periods);
        EXPECT_EQ (areLateBranchesIncommensurate (profile), c.incommensurate) << c.what;
    }

    // 4987 and 5611 samples at 44.1 kHz: far from any common multiple within two seconds.
    EXPECT_EQ (std::floor (113.09 * 44.1 + 0.5), 4987.0);
    // The float literal widened to double carries the float's own rounding, so this checks the
    // value the profile stores. 127.23 × 44.1 ≈ 5610.84, and floor(x + 0.5) rounds it to 5611.
    EXPECT_EQ (std::floor ((double) 127.23f * 44.1 + 0.5), 5611.0);
}

//==============================================================================
TEST (ResponseProfileHash, Fnv1aTestVectors)
{
    // An empty input folds in no bytes, so the result is the hash's starting value.
    EXPECT_EQ (cathedralProfileDiagnosticJsonHash (""), 0xcbf29ce484222325ull);
    // One byte and then several bytes pin the per-byte xor-then-multiply step. A change to byte
    // order or step order shows up here.
    EXPECT_EQ (cathedralProfileDiagnosticJsonHash ("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ (cathedralProfileDiagnosticJsonHash ("foobar"), 0x85944171f73967e8ull);
}

TEST (ResponseProfileHash, EveryStoredBitCounts)
{
    // Reference hash of the unchanged cathedral; every change below must move it.
    const auto original = cathedralProfileCanonicalHash (getCathedralProfile());

    // Unlike validation, the canonical hash must cover every stored bit. That includes slots past
    // the used counts and the sign of zero, both of which the validator ignores.
    const std::vector<NamedMutation> changes {
        { "negative zero against zero",    [] (auto& p) { p.feedbackRotationDegrees = -0.0f; } },
        { "reflection slot past its count", [] (auto& p) { p.reflectionCount = 95; p.tertiaryReflectionCount = 23;
                                                           // After the count drops to 95, slot 95 is unused.
                                                           // Negating its polarity changes only bits past the
                                                           // count.
                                                           p.reflections[95].polarity = -p.reflections[95].polarity; } },
        { "pulse slot past its count",     [] (auto& p) { p.lateBranches[3].pulses[111].sign = 1; } },
        { "curve point past its count",    [] (auto& p) { p.targets.risingCurve.points[15].timeMilliseconds = 1.0f; } },
        { "last field",                    [] (auto& p) { p.wetGainDb = std::nextafter (p.wetGainDb, 0.0f); } },
        { "row 7 of the projections",      [] (auto& p) { p.projections[7][3] = 0.33f; } },
        { "a tier byte",                   [] (auto& p) { p.reflections[72].tier = ReflectionTier::secondary; } },
    };

    for (const auto& [what, apply] : changes)
    {
        auto profile = getCathedralProfile();
        apply (profile);
        // Each change must alter the canonical hash.
        EXPECT_NE (cathedralProfileCanonicalHash (profile), original) << what;
    }

    // Two profiles differing only beyond the used reflections still hash apart.
    auto a = getCathedralProfile();
    a.reflectionCount = 95;
    a.tertiaryReflectionCount = 23;
    auto b = a;
    // Both copies share the reduced count, so they differ only in the delay of unused slot 95.
    b.reflections[95].delayMilliseconds += 1.0f;
    EXPECT_NE (cathedralProfileCanonicalHash (a), cathedralProfileCanonicalHash (b));
}

//==============================================================================
TEST (ResponseMacroMapping, CathedralRangesGiveTheAuthoredValues)
{
    const auto& cathedral = getCathedralProfile();

    struct Case
    {
        const char* what;
        // The mapping under test; it takes the profile and the raw macro value.
        float (*map) (const ResponseProfileDefinition&, float);
        float macro, expected, tolerance;
    };

    // Scale is linear on each side of its 0.5 default: 0.55 up to 1 below, and 1 up to 1.65 above.
    // For example, 0.75 lies halfway up, giving 1 + 0.5 × 0.65 = 1.325. Values above 1 clamp to
    // 1.65, and NaN gives 1. Decay is geometric on each side: 0.25 gives √(1.8 × 4.8) ≈ 2.9394,
    // and −∞ falls back to the 4.8 s default.
    const std::vector<Case> cases {
        { "scale at 0",         mapResponseScaleMultiplier,   0.0f,  0.55f,   1e-6f },
        { "scale at default",   mapResponseScaleMultiplier,   0.5f,  1.0f,    0.0f },
        { "scale at 0.75",      mapResponseScaleMultiplier,   0.75f, 1.325f,  1e-6f },
        { "scale at 1",         mapResponseScaleMultiplier,   1.0f,  1.65f,   1e-6f },
        { "scale above 1",      mapResponseScaleMultiplier,   7.0f,  1.65f,   1e-6f },
        { "scale NaN",          mapResponseScaleMultiplier,   notANumber,   1.0f,    0.0f },
        { "decay at 0",         mapResponseMidDecaySeconds,   0.0f,  1.8f,    1e-5f },
        { "decay at 0.25",      mapResponseMidDecaySeconds,   0.25f, 2.9394f, 1e-4f },
        { "decay at default",   mapResponseMidDecaySeconds,   0.5f,  4.8f,    1e-5f },
        { "decay at 1",         mapResponseMidDecaySeconds,   1.0f,  11.0f,   1e-5f },
        { "decay -infinity",         mapResponseMidDecaySeconds,   -infinity,  4.8f,    1e-5f },
        { "onset at 0",         mapResponseOnsetMilliseconds, 0.0f,  18.0f,   1e-5f },
        { "onset at default",   mapResponseOnsetMilliseconds, 0.35f, 33.4f,   1e-4f },
        { "onset at 1",         mapResponseOnsetMilliseconds, 1.0f,  62.0f,   1e-5f },
    };

    // Onset is linear over 18..62 ms, so 0.35 gives 18 + 0.35 × 44 = 33.4. A zero tolerance above
    // means the default must map exactly.
    for (const auto& c : cases)
        EXPECT_NEAR (c.map (cathedral, c.macro), c.expected, c.tolerance) << c.what;

    // The studio room's scale starts at 0.68, so the lower end belongs to each profile, not to the
    // mapping.
    EXPECT_NEAR (mapResponseScaleMultiplier (getStudioRoomProfile(), 0.0f), 0.68f, 1e-6f);
    // The message treats 0.57 as the stair's default, which must map to exactly 1.
    EXPECT_EQ (mapResponseScaleMultiplier (getConcreteStairProfile(), 0.57f), 1.0f) << "the default maps to 1 in every space";
}

TEST (ResponseMacroMapping, PositionsAndClamps)
{
    // Given as minimum, maximum, default. Signed position maps minimum..default onto −1..0 and
    // default..maximum onto 0..1. So 0.175, half of 0.35, gives −0.5, and 0.675, halfway from 0.35
    // to 1, gives 0.5.
    const MacroRange distance { 0.0f, 1.0f, 0.35f };

    EXPECT_FLOAT_EQ (signedResponsePosition (0.0f, distance), -1.0f);
    EXPECT_FLOAT_EQ (signedResponsePosition (0.175f, distance), -0.5f);
    EXPECT_FLOAT_EQ (signedResponsePosition (0.35f, distance), 0.0f);
    EXPECT_FLOAT_EQ (signedResponsePosition (0.675f, distance), 0.5f);
    EXPECT_FLOAT_EQ (signedResponsePosition (1.0f, distance), 1.0f);

    // (2 − 0) / (0.5 − 0) = 4: normalizing does not clamp.
    EXPECT_FLOAT_EQ (normalizedResponsePosition (2.0f, { 0.0f, 0.5f, 0.25f }), 4.0f) << "not clamped";
    // Minimum equals maximum, and the result is 0 rather than a division by zero.
    EXPECT_FLOAT_EQ (normalizedResponsePosition (0.3f, { 0.3f, 0.3f, 0.3f }), 0.0f) << "an empty range does not divide by zero";

    // Non-finite input takes the fallback, and finite input outside the range clamps to the nearer
    // bound.
    EXPECT_EQ (clampResponseMacro (notANumber, distance, 0.6f), 0.6f);
    EXPECT_EQ (clampResponseMacro (infinity, distance, 0.6f), 0.6f);
    EXPECT_EQ (clampResponseMacro (5.0f, distance, 0.6f), 1.0f);
    EXPECT_EQ (clampResponseMacro (-5.0f, distance, 0.6f), 0.0f);
    // The fallback 3.0 lies outside the range and is itself clamped to 1.
    EXPECT_EQ (clampResponseMacro (notANumber, distance, 3.0f), 1.0f) << "the fallback is clamped as well";

    struct ToneCase
    {
        float tone, toneDefault, expected;
    };

    // The factor works out as 2^(0.9 × (tone − default)) with the tone clamped to 0..1. For
    // example, tone 3 with default 0 gives 2^0.9. A non-finite default reads as 0.5, and a NaN
    // tone gives factor 1.
    const std::vector<ToneCase> tones {
        { 1.0f,  0.5f, std::exp2 (0.45f) },
        { 0.0f,  0.5f, std::exp2 (-0.45f) },
        { 1.0f,  notANumber,  std::exp2 (0.45f) },
        { notANumber,   0.3f, 1.0f },
        { 3.0f,  0.0f, std::exp2 (0.9f) },
        { -2.0f, 1.0f, std::exp2 (-0.9f) },
        { 0.0f,  -infinity, std::exp2 (-0.45f) },
    };

    for (const auto& t : tones)
        EXPECT_NEAR (mapResponseHighFrequencyDecayFactor (t.tone, t.toneDefault), t.expected, 1e-6f)
            << "tone " << t.tone << " default " << t.toneDefault;
}

TEST (ResponseMacroMapping, DisplayReadsDistanceAsTheProcessorSendsIt)
{
    const auto& cathedral = getCathedralProfile();
    // A distance of 0.5 in absolute mode shows 60 ms, half of a fixed 0..120 ms span. The 0.25
    // decay shows the 2.9394 s from the mapping test.
    FenzoResponseParameters parameters { 0.5f, 0.5f, 0.25f, 0.8f, 1.0f, 0.3f, 0.2f, false };

    auto shown = resolveResponseDisplay (cathedral, parameters);
    EXPECT_NEAR (shown.onsetMilliseconds, 60.0f, 1e-5f) << "absolute: the macro alone over 0..120 ms";
    EXPECT_FLOAT_EQ (shown.scaleMultiplier, 1.0f);
    EXPECT_NEAR (shown.midDecaySeconds, 2.9394f, 1e-4f);
    EXPECT_FLOAT_EQ (shown.density, 0.8f);
    EXPECT_NEAR (shown.highFrequencyDecayFactor, std::exp2 (0.45f), 1e-6f);

    parameters.authoredRelativeMacros = true;
    // In relative mode the same distance runs over the cathedral's 18..62 ms onset range instead.
    EXPECT_NEAR (resolveResponseDisplay (cathedral, parameters).onsetMilliseconds, 40.0f, 1e-5f) << "18 + 0.5 x 44";

    // With every input NaN, the onset falls to 0 ms and scale and tone become neutral 1. Decay
    // takes the cathedral's 4.8 s default and density 0.6.
    parameters = { notANumber, notANumber, notANumber, notANumber, notANumber, notANumber, notANumber, false };
    shown = resolveResponseDisplay (cathedral, parameters);
    EXPECT_EQ (shown.onsetMilliseconds, 0.0f);
    EXPECT_FLOAT_EQ (shown.scaleMultiplier, 1.0f);
    EXPECT_NEAR (shown.midDecaySeconds, 4.8f, 1e-5f);
    EXPECT_FLOAT_EQ (shown.density, 0.6f);
    EXPECT_FLOAT_EQ (shown.highFrequencyDecayFactor, 1.0f);

    parameters.distance = 3.0f;
    // Distance 3 clamps to 1 and shows the full 120 ms, while the other inputs are still NaN.
    EXPECT_FLOAT_EQ (resolveResponseDisplay (cathedral, parameters).onsetMilliseconds, 120.0f);
}

TEST (ResponseMacroMapping, AudioThreadCallsNeitherAllocateNorBlock)
{
    const auto& cathedral = getCathedralProfile();
    FenzoResponseParameters parameters { 0.1f, 0.9f, 0.7f, 0.2f, 0.8f, 0.5f, 0.5f, true };
    // The result variables are declared before the guard, so nothing is constructed while it
    // counts.
    float sink = 0.0f;
    bool valid = false;
    std::uint64_t hash = 0;

    // The guard counts from its construction until disarm; every call in between must neither
    // allocate nor block.
    test::RealtimeGuard guard;
    valid = isValidResponseProfile (cathedral);
    hash = cathedralProfileCanonicalHash (cathedral);
    sink += mapResponseScaleMultiplier (cathedral, parameters.scale);
    sink += mapResponseOnsetMilliseconds (cathedral, parameters.distance);
    sink += mapResponseMidDecaySeconds (cathedral, parameters.decay);
    sink += mapResponseHighFrequencyDecayFactor (parameters.tone, 0.5f);
    // The profile lookup by space runs inside the guarded region too.
    sink += resolveResponseDisplay (getResponseProfile (FenzoResponseSpace::chamber), parameters).midDecaySeconds;
    guard.disarm();

    // describe builds its message after disarm, so that work is not counted.
    EXPECT_EQ (guard.violations(), 0u) << guard.describe();
    EXPECT_TRUE (valid);
    EXPECT_NE (hash, 0u);
    // Using every result keeps the guarded calls observable.
    EXPECT_TRUE (std::isfinite (sink));
}
