/*
 * Tests selecting a space and what each space sounds like. Choosing a space in the editor writes
 * that space's authored parameter values, except a locked mix. Requests and indices out of range
 * fall back to fixed spaces, and the parameter readers report scales, defaults and width ratios.
 * Parameterized impulse tests render an impulse through each algorithmic and captured space with
 * the rig. They then measure first arrival and mid-band T30 with the ResponseAnalysis helpers,
 * against the profile's targets for algorithmic spaces and fixed values for captured ones.
 */
#include "engine/ResponseProfileValidation.h"
#include "tests/engine/ResponseAnalysis.h"
#include "tests/processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;
using rfenzo::test::StereoSignal;

namespace
{
constexpr double rate = 48000.0;

// The two values a space's selection and the mix lock decide between them.
struct AuthoredValues
{
    float decay, mix;
};

AuthoredValues readAuthored (const ProcessorRig& rig)
{
    return { rig.getParameter ("RFENZO_DECAY"), rig.getParameter ("RFENZO_MIX") };
}

/** Moves every macro and cut away from what any space was authored with. */
void detune (ProcessorRig& rig)
{
    // 0.123 matches no authored value, so every checked value afterwards must have been written by
    // the selection. Bypass is left at its own value.
    for (const auto* id : RFenzoAudioProcessor::parameterIds)
        if (std::string (id) != "RFENZO_BYPASS")
            rig.setParameter (id, 0.123f);
}
} // namespace

TEST (SpaceSelection, EditorChoiceAppliesTheAuthoredSettingsOfTheSpace)
{
    ProcessorRig rig;
    rig->prepareToPlay (rate, 256);

    struct Case { FenzoPluginSpace space; float decay; };

    // Authored decay is 1.0 for captured spaces 5 and 4 and 0.5 for algorithmic spaces 2 and 0.
    // The other nine checked values are the same for all four spaces.
    for (const auto& c : { Case { 5, 1.0f }, Case { 2, 0.5f }, Case { 4, 1.0f }, Case { 0, 0.5f } })
    {
        SCOPED_TRACE (c.space);
        detune (rig);
        rig->selectSpaceFromUi (c.space);

        EXPECT_EQ (rig->getSelectedSpace(), c.space);
        // Only the first ten parameter ids are checked; their order follows parameterIds.
        const std::array<float, 10> expected { 0.5f, 0.0f, c.decay, 0.6f, 0.5f, 0.0f, 0.75f, 0.35f, 0.0f, 1.0f };

        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_FLOAT_EQ (rig.getParameter (RFenzoAudioProcessor::parameterIds[i]), expected[i])
                << RFenzoAudioProcessor::parameterIds[i];
    }

    rig->selectSpaceFromUi (5);
    // Decay at 1.0 on a captured space is shown as the text "Original" rather than as a number.
    EXPECT_EQ (rig.parameter ("RFENZO_DECAY").getCurrentValueAsText(), "Original");
}

TEST (SpaceSelection, ALockedMixKeepsItsValue)
{
    ProcessorRig rig;
    rig.setParameter ("RFENZO_MIX", 0.8f);
    // With the mix locked, selection still writes decay (1.0 for space 4) but leaves the mix at
    // 0.8.
    rig->mixLocked = true;
    rig->selectSpaceFromUi (4);

    EXPECT_FLOAT_EQ (readAuthored (rig).mix, 0.8f);
    EXPECT_FLOAT_EQ (readAuthored (rig).decay, 1.0f);
}

TEST (SpaceSelection, ValuesThatNameNoSpaceSelectTheCathedral)
{
    ProcessorRig rig;

    for (const auto value : { -1, 6, 100 })
    {
        // Space 3 is requested first so that a fallback to 0 shows as a change.
        rig->requestSpace (3);
        rig->requestSpace (value);
        EXPECT_EQ (rig->getSelectedSpace(), 0) << value;
    }

    // Without installed packs there are six spaces (0 to 5), so 6 names none.
    EXPECT_EQ (rig->pluginSpaceCount(), 6);
    // The helpers treat out-of-range indices differently: stable ids clamp to the first or last
    // space, pluginSpaceFromIndex clamps 100 to 5, and indexFromPluginSpace gives 0.
    EXPECT_EQ (rig->stableSpaceIdForIndex (-3), "algorithmic.cathedral.v1");
    EXPECT_EQ (rig->stableSpaceIdForIndex (100), "captured.qnplate.v1");
    EXPECT_EQ (rig->pluginSpaceFromIndex (100), 5);
    EXPECT_EQ (rig->indexFromPluginSpace (100), 0);
}

TEST (SpaceSelection, ParameterRecordsClampAndFallBackToDefaults)
{
    ProcessorRig rig;
    rig.setParameter ("RFENZO_WIDTH", 1.0f);
    rig.setParameter ("RFENZO_SCALE", 0.2f);

    const auto response = rig->readParameters();
    // Scale is read as set, and density, never set, reads its default 0.6.
    EXPECT_FLOAT_EQ (response.scale, 0.2f);
    EXPECT_FLOAT_EQ (response.density, 0.6f);
    EXPECT_FALSE (response.authoredRelativeMacros);

    const auto signature = rig->readSignatureParameters();
    EXPECT_FLOAT_EQ (signature.width, 1.0f);
    EXPECT_FALSE (signature.authoredRelativeMacros);

    // Width is measured against the space's authored width, 0.75 for both captured spaces.
    const auto plate = rig->readTrueStereoParameters (5);
    // The ratio is the control over the authored width: 1.0 / 0.75 = 1.333.
    EXPECT_FLOAT_EQ (plate.widthRatio, 1.0f / 0.75f);
    EXPECT_FLOAT_EQ (plate.timeScale, 0.2f);
    EXPECT_FLOAT_EQ (plate.wetGain, 1.0f);
    // Space 0 gives the same ratio from the same width control.
    EXPECT_FLOAT_EQ (rig->readTrueStereoParameters (0).widthRatio, 1.0f / 0.75f);
}

//==============================================================================
class AlgorithmicSpaceImpulse : public testing::TestWithParam<FenzoPluginSpace> {};

TEST_P (AlgorithmicSpaceImpulse, SoundsLikeTheSpaceItWasTunedAs)
{
    const auto space = GetParam();
    // The plugin space index is cast straight to FenzoResponseSpace, so this relies on spaces 0 to
    // 3 having the same numbers in both.
    const auto& profile = getResponseProfile (static_cast<FenzoResponseSpace> (space));
    const auto& targets = profile.targets;

    ProcessorRig rig;
    rig->selectSpaceFromUi (space);
    rig.setParameter ("RFENZO_MIX", 1.0f);

    // The macros at the values the space was tuned at; pre-delay 0 is the tuned onset.
    const std::pair<const char*, ResponseMacro> tunedMacros[] {
        { "RFENZO_SCALE", ResponseMacro::scale }, { "RFENZO_DECAY", ResponseMacro::decay },
        { "RFENZO_DENSITY", ResponseMacro::density }, { "RFENZO_TONE", ResponseMacro::tone },
        { "RFENZO_MOTION", ResponseMacro::motion }, { "RFENZO_WIDTH", ResponseMacro::width }
    };

    // Every macro is set to the default the profile gives it; pre-delay is not in the list, so it
    // stays where selection left it.
    for (const auto& [id, macro] : tunedMacros)
        rig.setParameter (id, profile.getMacro (macro).defaultValue);

    rig->prepareToPlay (rate, 512);

    const auto midDecay = static_cast<double> (targets.midDecaySeconds);
    // The impulse runs 1.6 times the target decay plus a second. For a 2 s target that is 4.2 s,
    // or 201600 samples at 48 kHz.
    auto response = test::impulse (static_cast<std::size_t> ((1.6 * midDecay + 1.0) * rate));
    rig.process (response, 512);

    const auto arrival = test::firstArrival (response.left, response.right, 40.0);
    ASSERT_TRUE (arrival.has_value());
    const auto arrivalMs = static_cast<double> (*arrival) * 1000.0 / rate;
    // First arrival must land inside the profile's own window for its first reflection.
    EXPECT_GE (arrivalMs, targets.firstReflectionMinMilliseconds);
    EXPECT_LE (arrivalMs, targets.firstReflectionMaxMilliseconds);

    const auto t30 = test::bandT30 (response.left, response.right, rate, 1000.0);
    ASSERT_TRUE (t30.has_value());
    // The T30 in the band at 1 kHz must be within 10% of the profile's mid decay.
    EXPECT_NEAR (*t30, midDecay, 0.1 * midDecay);
    std::cout << "[ space " << space << " ] arrival " << arrivalMs << " ms, mid T30 " << *t30 << " s\n";
}

// Spaces 0 to 3 are the algorithmic ones; captured spaces 4 and 5 are tested below with fixed
// values.
INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, AlgorithmicSpaceImpulse, testing::Values (0, 1, 2, 3));

//==============================================================================
struct CapturedCase
{
    FenzoPluginSpace space;
    double onsetMilliseconds, midDecaySeconds;

    friend void PrintTo (const CapturedCase& captured, std::ostream* out)   { *out << "space " << captured.space; }
};

class CapturedSpaceImpulse : public testing::TestWithParam<CapturedCase> {};

TEST_P (CapturedSpaceImpulse, SoundsLikeItsRecording)
{
    const auto& expected = GetParam();

    // As the editor chooses it: Decay "Original", the other macros at their authored values. The
    // impulse response is measured from a whole render: a bounce, so the host renders offline.
    ProcessorRig rig;
    rig->setNonRealtime (true);
    rig->selectSpaceFromUi (expected.space);
    rig.setParameter ("RFENZO_MIX", 1.0f);
    rig->prepareToPlay (rate, 512);

    auto response = test::impulse (static_cast<std::size_t> ((1.6 * expected.midDecaySeconds + 1.0) * rate));
    rig.process (response, 512);

    const auto arrival = test::firstArrival (response.left, response.right, 60.0);
    ASSERT_TRUE (arrival.has_value());
    const auto arrivalMs = static_cast<double> (*arrival) * 1000.0 / rate;
    // Within 0.5 ms, that is 24 samples at 48 kHz, of the recorded onset.
    EXPECT_NEAR (arrivalMs, expected.onsetMilliseconds, 0.5);

    const auto t30 = test::bandT30 (response.left, response.right, rate, 1000.0);
    ASSERT_TRUE (t30.has_value());
    EXPECT_NEAR (*t30, expected.midDecaySeconds, 0.1 * expected.midDecaySeconds);
    std::cout << "[ space " << expected.space << " ] arrival " << arrivalMs << " ms, mid T30 " << *t30 << " s\n";
}

// Space 4 expects a 26.4 ms onset and 3.02 s T30, giving an impulse of 5.832 s or 279936 samples.
// Space 5 expects onset 0 and 1.0 s.
INSTANTIATE_TEST_SUITE_P (BuiltInSpaces, CapturedSpaceImpulse,
                          testing::Values (CapturedCase { 4, 26.4, 3.02 }, CapturedCase { 5, 0.0, 1.0 }));
