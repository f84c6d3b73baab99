/*
 * Checks the processor's eleven parameters: their ids, names and defaults, the texts a host shows
 * for them, and how typed text is read back to a normalized value. Each test builds a fresh
 * ProcessorRig. It reaches the parameters in two ways: through the host interface (rig.parameter
 * or getParameters), or through formatMacroValue and parseMacroValue by macro index. The macro
 * indices used line up with the parameter order; for example, index 1 shows 0.5 as "60.0 ms", just
 * like RFENZO_DISTANCE, and index 3 parses exactly like RFENZO_DENSITY.
 */
#include "engine/ResponseProfileValidation.h"
#include "tests/processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace rfenzo;
using rfenzo::test::ProcessorRig;

namespace
{
// Builds the text the decay macro is expected to show in an algorithmic space, with two decimals,
// so 1.5f gives "1.50 s".
juce::String seconds (float value)
{
    return juce::String ((double) value, 2) + " s";
}
} // namespace

TEST (ProcessorParameters, ElevenParametersInOrderWithNamesAndDefaults)
{
    ProcessorRig rig;
    struct Expected { const char* id; const char* name; float defaultValue; };

    const Expected expected[] {
        { "RFENZO_SCALE", "Time Scale", 0.5f }, { "RFENZO_DISTANCE", "Pre-delay", 0.0f },
        { "RFENZO_DECAY", "Decay", 0.5f },      { "RFENZO_DENSITY", "Density", 0.6f },
        { "RFENZO_TONE", "HF Decay", 0.5f },    { "RFENZO_MOTION", "Motion", 0.0f },
        { "RFENZO_WIDTH", "Width", 0.75f },     { "RFENZO_MIX", "Mix", 1.0f },
        { "RFENZO_LOW_CUT", "Low Cut", 0.0f },  { "RFENZO_HIGH_CUT", "High Cut", 1.0f },
        { "RFENZO_BYPASS", "Bypass", 0.0f },
    };

    const auto& parameters = rig->getParameters();
    // This is an assert rather than an expect because the loop below indexes expected[] by the
    // parameter count, and more than eleven would read past the array.
    ASSERT_EQ (parameters.size(), 11);

    for (int i = 0; i < parameters.size(); ++i)
    {
        SCOPED_TRACE (expected[i].id);
        // getParameterID and getVersionHint need the ranged interface; the assert stops the loop
        // before a null is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[i].id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        EXPECT_FLOAT_EQ (parameter->getDefaultValue(), expected[i].defaultValue);
        // The current value equals the default, so a fresh rig starts at its defaults.
        EXPECT_FLOAT_EQ (parameter->getValue(), expected[i].defaultValue);
    }

    EXPECT_EQ (rig->getBypassParameter(), parameters[10]);
    // When only four characters are allowed, the Time Scale name reads "Time".
    EXPECT_EQ (parameters[0]->getName (4), "Time");
    EXPECT_EQ (parameters[10]->getText (1.0f, 100), "On");
}

TEST (ProcessorParameters, HostTextsOfTheSpaceIndependentParameters)
{
    ProcessorRig rig;
    struct Case { const char* id; float value; const char* text; };

    // Each end of the cut ranges shows "Off": low cut at 0 and high cut at 1. Width 0.125 shows
    // "12 %", so half a percent is not rounded up.
    for (const auto& c : { Case { "RFENZO_DENSITY", 0.6f, "60 %" },   Case { "RFENZO_MIX", 1.0f, "100 %" },
                           Case { "RFENZO_WIDTH", 0.125f, "12 %" },   Case { "RFENZO_DISTANCE", 0.5f, "60.0 ms" },
                           Case { "RFENZO_DISTANCE", 1.0f, "120.0 ms" }, Case { "RFENZO_LOW_CUT", 0.0f, "Off" },
                           Case { "RFENZO_LOW_CUT", 0.5f, "141 Hz" }, Case { "RFENZO_HIGH_CUT", 0.5f, "4472 Hz" },
                           Case { "RFENZO_HIGH_CUT", 1.0f, "Off" } })
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.value));
        // 1024 characters is long enough that no text is cut short.
        EXPECT_EQ (rig.parameter (c.id).getText (c.value, 1024), c.text);
    }
}

TEST (ProcessorParameters, AlgorithmicSpacesShowWhatTheValueMeansInThatSpace)
{
    ProcessorRig rig;

    // At the cathedral's defaults the space is as it was tuned: unit factors.
    EXPECT_EQ (rig->formatMacroValue (0, 0.5f), "1.00 x");
    EXPECT_EQ (rig->formatMacroValue (4, 0.5f), "1.00 x");

    // Each algorithmic space must format decay through its own profile's mapping, so the shown
    // seconds change with the space.
    for (FenzoPluginSpace space = 0; space < 4; ++space)
    {
        SCOPED_TRACE (space);
        rig->requestSpace (space);
        const auto& profile = getResponseProfile (static_cast<FenzoResponseSpace> (space));

        EXPECT_EQ (rig->formatMacroValue (2, 0.5f), seconds (mapResponseMidDecaySeconds (profile, 0.5f)));
        EXPECT_EQ (rig->formatMacroValue (2, 1.0f), seconds (mapResponseMidDecaySeconds (profile, 1.0f)));
        // 0.999 is checked on its own because captured spaces show "Original" there, while
        // algorithmic spaces must still show seconds.
        EXPECT_EQ (rig->formatMacroValue (2, 0.999f), seconds (mapResponseMidDecaySeconds (profile, 0.999f)));
        // The Time Scale text, read as a number, must grow with the value.
        EXPECT_LT (rig->formatMacroValue (0, 0.1f).getDoubleValue(), rig->formatMacroValue (0, 0.9f).getDoubleValue());
    }
}

TEST (ProcessorParameters, CapturedSpacesShowDecayAsOriginalOrPercent)
{
    ProcessorRig rig;

    for (const auto space : { 4, 5 })
    {
        SCOPED_TRACE (space);
        rig->requestSpace (space);
        EXPECT_EQ (rig->formatMacroValue (2, 0.999f), "Original");
        EXPECT_EQ (rig->formatMacroValue (2, 0.5f), "50 %");

        for (const auto* text : { "Original", "original", " ORIGINAL " })
            EXPECT_EQ (rig->parseMacroValue (2, text), 1.0f) << text;

        // "inf" is clamped to the top of the range rather than rejected.
        EXPECT_FLOAT_EQ (rig->parseMacroValue (2, "40"), 0.4f);
        EXPECT_FLOAT_EQ (rig->parseMacroValue (2, "inf"), 1.0f);
        EXPECT_TRUE (rig->formatMacroValue (0, 0.5f).endsWith (" x"));
        EXPECT_TRUE (rig->formatMacroValue (4, 0.5f).endsWith (" x"));
        // Pre-delay reads the same in captured spaces as elsewhere.
        EXPECT_EQ (rig->formatMacroValue (1, 0.5f), "60.0 ms");
    }
}

TEST (ProcessorParameters, TypedPercentagesClampAndFallBackToZero)
{
    ProcessorRig rig;
    struct Case { const char* text; float expected; };

    for (const auto& c : { Case { "60", 0.6f }, Case { "60 %", 0.6f }, Case { "150", 1.0f }, Case { "-5", 0.0f },
                           Case { "no number", 0.0f }, Case { "nan", 0.0f } })
    {
        SCOPED_TRACE (c.text);
        EXPECT_FLOAT_EQ (rig->parseMacroValue (3, c.text), c.expected);
        // Parsing through the processor and through the host parameter must agree, including the
        // clamping and the fallback to 0.
        EXPECT_FLOAT_EQ (rig.parameter ("RFENZO_DENSITY").getValueForText (c.text), c.expected);
    }
}

TEST (ProcessorParameters, TypedTimesAndFactorsSettleOnTheLowestValueThatShowsThem)
{
    ProcessorRig rig;

    const auto preDelay = rig->parseMacroValue (1, "60");
    // 59.95 ms is the lowest time that still rounds to "60.0 ms", and it is 0.49958 of the 120 ms
    // shown at 1.0; the next line confirms that a step below it already reads "59.9 ms".
    EXPECT_NEAR (preDelay, 0.49958f, 2.0e-5f);
    EXPECT_EQ (rig->formatMacroValue (1, preDelay), "60.0 ms");
    EXPECT_EQ (rig->formatMacroValue (1, preDelay - 1.0e-5f), "59.9 ms");

    // Beyond the shown range the search ends within 2^-20 of an end; no number reads as 0.
    EXPECT_NEAR (rig->parseMacroValue (1, "500 ms"), 1.0f, 1.0e-6f);
    EXPECT_NEAR (rig->parseMacroValue (1, "-4"), 0.0f, 1.0e-6f);
    EXPECT_NEAR (rig->parseMacroValue (0, "fast"), 0.0f, 1.0e-6f);

    // Every text a resolved macro shows reads back to the edge of the values that show it: the
    // result, or the value a millionth above it, shows the same text.
    for (FenzoPluginSpace space : { 0, 1, 4 })
    {
        // Covers two algorithmic spaces and one captured space.
        rig->requestSpace (space);

        for (const auto macro : { 0, 2, 4 })
        {
            for (const auto value : { 0.1f, 0.37f, 0.5f, 0.83f })
            {
                const auto text = rig->formatMacroValue (macro, value);
                SCOPED_TRACE (std::to_string (space) + " macro " + std::to_string (macro) + " " + text.toStdString());
                const auto parsed = rig->parseMacroValue (macro, text);
                // The search can stop just under the edge, so a result one millionth below the
                // lowest value that shows the text is also accepted.
                EXPECT_TRUE (rig->formatMacroValue (macro, parsed) == text || rig->formatMacroValue (macro, parsed + 1.0e-6f) == text)
                    << parsed;
            }
        }
    }
}

TEST (ProcessorParameters, TypedCutFrequenciesKeepTheCurrentValueOnNonsense)
{
    ProcessorRig rig;
    // Nonzero starting values make keeping the current value distinguishable from a fallback to 0.
    rig.setParameter ("RFENZO_LOW_CUT", 0.3f);
    rig.setParameter ("RFENZO_HIGH_CUT", 0.6f);

    EXPECT_FLOAT_EQ (rig.parameter ("RFENZO_LOW_CUT").getValueForText ("loud"), 0.3f);
    EXPECT_FLOAT_EQ (rig.parameter ("RFENZO_HIGH_CUT").getValueForText ("12 dB"), 0.6f);
    // Unlike nonsense, these texts move the value to 1.0, which for the high cut is the "Off"
    // position.
    EXPECT_FLOAT_EQ (rig.parameter ("RFENZO_LOW_CUT").getValueForText ("2k"), 1.0f);
    EXPECT_FLOAT_EQ (rig.parameter ("RFENZO_HIGH_CUT").getValueForText ("bypass"), 1.0f);
}
