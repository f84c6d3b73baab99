#include "processor/FenzoParameterTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rfenzo;

namespace
{
// NaN and infinity check what the mappings do with non-finite input.
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();
} // namespace

TEST (CutTexts, ShowOffAtTheOpenEndAndRoundedHertzElsewhere)
{
    struct Case { float value; const char* low; const char* high; };

    // The low cut runs 20·50^v Hz with 0 as Off, and the high cut runs 1000·20^v Hz with 1 as Off.
    // For example, 0.5 gives 20·√50 ≈ 141 Hz and 1000·√20 ≈ 4472 Hz. Values outside 0..1 clamp,
    // and NaN is Off for both cuts.
    for (const auto& c : { Case { 0.0f,  "Off",     "1000 Hz" },
                           Case { 0.5f,  "141 Hz",  "4472 Hz" },
                           Case { 1.0f,  "1000 Hz", "Off" },
                           Case { -2.0f, "Off",     "1000 Hz" },
                           Case { 7.0f,  "1000 Hz", "Off" },
                           Case { notANumber,   "Off",     "Off" },
                           Case { 0.999f, "996 Hz", "19940 Hz" } })
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (lowCutText (c.value), c.low);
        EXPECT_EQ (highCutText (c.value), c.high);
    }
}

TEST (CutTexts, FrequencyMapsSwitchOffOnlyAtTheOpenEnd)
{
    EXPECT_EQ (lowCutFrequencyHz (0.0f), 0.0f);
    EXPECT_NEAR (lowCutFrequencyHz (1.0f), 1000.0f, 1e-3f);
    // 20·50^0.001 ≈ 20.08 Hz: just above the open end, the low cut is a frequency rather than off.
    EXPECT_NEAR (lowCutFrequencyHz (0.001f), 20.0f * std::pow (50.0f, 0.001f), 1e-3f);
    EXPECT_EQ (highCutFrequencyHz (1.0f), 0.0f);
    EXPECT_NEAR (highCutFrequencyHz (0.0f), 1000.0f, 1e-3f);
    // Non-finite input maps to 0, which is off, rather than being clamped to an end.
    EXPECT_EQ (lowCutFrequencyHz (infinity), 0.0f);
    EXPECT_EQ (highCutFrequencyHz (notANumber), 0.0f);
}

TEST (PercentText, RoundsHalfToEvenAfterClamping)
{
    struct Case { float value; const char* text; };

    // After ×100, ties round to even: 0.375 gives 37.5 and then 38, 0.125 gives 12.5 and then 12,
    // 0.005 gives 0.5 and then 0.
    for (const auto& c : { Case { 0.6f, "60 %" }, Case { 0.005f, "0 %" }, Case { 0.375f, "38 %" },
                           Case { 0.125f, "12 %" }, Case { 1.5f, "100 %" }, Case { -1.0f, "0 %" },
                           Case { notANumber, "0 %" } })
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (percentText (c.value), c.text);
    }
}

TEST (ParseCutFrequency, ReadsUnitsAndNeverSwitchesOffByANumberAboveZero)
{
    struct Case { const char* text; bool high; float current; float expected; };

    // Words and zero or negative numbers switch a cut off. Positive numbers clamp into range: "10
    // Hz" gives 0.001 rather than Off, and "20 kHz" gives 0.999, because exactly 1 would be Off on
    // the high cut. Text that cannot be read, such as "12 dB", "1e3" or "..", keeps the current
    // value.
    const Case cases[] {
        { "off",        false, 0.4f,   0.0f },
        { " OFF ",      true,  0.4f,   1.0f },
        { "bypass",     true,  0.2f,   1.0f },
        { "2k",         false, 0.4f,   1.0f },
        { "1000 Hz",    false, 0.4f,   1.0f },
        { "10 Hz",      false, 0.4f,   0.001f },
        { "0",          false, 0.4f,   0.0f },
        { "-3",         true,  0.4f,   1.0f },
        { "20 kHz",     true,  0.4f,   0.999f },
        { "500",        true,  0.4f,   0.0f },
        { "12 dB",      false, 0.4f,   0.4f },
        { "1e3",        false, 0.4f,   0.4f },
        { "",           true,  0.3f,   0.3f },
        { "hz",         true,  0.3f,   0.3f },
        { "..",         true,  0.3f,   0.3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_NEAR (parseCutFrequency (c.text, c.high, c.current), c.expected, 1e-6f);
    }

    // A typed frequency lands where its own text reads it back.
    EXPECT_EQ (lowCutText (parseCutFrequency ("141 Hz", false, 0.0f)), "141 Hz");
    // A decimal with a kHz unit is read as 4472 Hz, the high cut at 0.5.
    EXPECT_EQ (highCutText (parseCutFrequency ("4.472 kHz", true, 1.0f)), "4472 Hz");
}
