#pragma once

#include "engine/ResponseProfile.h"

#include <cstdint>

namespace rfenzo
{

//==============================================================================
/** The seven macro values the processor hands to an algorithmic space, in parameter order,
    and how the distance macro is read (true: relative to the profile's onset range).
    Plain data; copy it between threads.
*/
struct FenzoResponseParameters
{
    float scale = 0.0f;
    float distance = 0.0f;
    float decay = 0.0f;
    float density = 0.0f;
    float tone = 0.0f;
    float motion = 0.0f;
    float width = 0.0f;
    bool authoredRelativeMacros = false;
};

/** The values shown for the macros of a space. Plain data. */
struct ResponseDisplayValues
{
    float scaleMultiplier;
    float onsetMilliseconds;
    float midDecaySeconds;
    float density;
    float highFrequencyDecayFactor;
};

/** Which way the values of a target curve must move. */
enum class CurveDirection
{
    free,
    rising,
    falling
};

//==============================================================================
/*  Everything below is a pure function: no allocation, no state, callable from any
    thread, the audio thread included.
*/

/** The structural validation every renderer applies before it accepts a profile. */
bool isValidResponseProfile (const ResponseProfileDefinition& profile) noexcept;

/** The shared curve rule: 2..16 points, times finite, non-negative and strictly increasing,
    values finite within minValue..maxValue following the direction, unused points all zero.
*/
bool isValidResponseTargetCurve (const ResponseTargetCurve& curve,
                                 float minValue, float maxValue,
                                 CurveDirection direction) noexcept;

/** The level curve: values -120..12 dB, starting at time 0 at or below -60 dB and reaching
    at least the target mid decay.
*/
bool isValidResponseLevelCurve (const ResponseTargetCurve& curve, float midDecaySeconds) noexcept;

/** The rising curve: values 0..1 never falling, starting at (0, 0) and reaching 0.9 by the mixing time. */
bool isValidResponseRisingCurve (const ResponseTargetCurve& curve, float mixingTimeMilliseconds) noexcept;

/** The falling curve: values 0..1 never rising, starting at time 0 and at or below the ceiling
    at some point from the mixing time on.
*/
bool isValidResponseFallingCurve (const ResponseTargetCurve& curve, float mixingTimeMilliseconds,
                                  float mixingCeiling) noexcept;

/** True when the targets (windows, decays, band tables and the three curves) are valid. */
bool isValidResponseTargets (const ResponseTargets& targets) noexcept;

/** True when, at every rate from 44.1 to 192 kHz, no two branch periods (in whole samples)
    are zero, equal, realign within two seconds or come within one sample at multiples up to 8.
*/
bool areLateBranchesIncommensurate (const ResponseProfileDefinition& profile) noexcept;

/** Summed pulse rate of the four branches in pulses per second, counting every branch. */
double summedPulseRatePerSecond (const ResponseProfileDefinition& profile) noexcept;

/** Onset at the distance macro's default, in ms. */
float defaultOnsetMilliseconds (const ResponseProfileDefinition& profile) noexcept;

/** 64-bit FNV-1a over every field of the profile in declaration order, every slot included;
    despite its name it serves all four profiles. The host state stores it.
*/
std::uint64_t cathedralProfileCanonicalHash (const ResponseProfileDefinition& profile) noexcept;

//==============================================================================
/** A non-finite value becomes the fallback; the result is clamped to the range. */
float clampResponseMacro (float value, const MacroRange& range, float fallback) noexcept;

/** (value - minimum) / max (maximum - minimum, 1e-6), not clamped. */
float normalizedResponsePosition (float value, const MacroRange& range) noexcept;

/** -1..0 below the default, 0..1 above it; takes the value unchanged. */
float signedResponsePosition (float value, const MacroRange& range) noexcept;

/** Time-scale multiplier of the scale macro; the default maps to 1. */
float mapResponseScaleMultiplier (const ResponseProfileDefinition& profile, float scale) noexcept;

/** Onset in ms of the distance macro, linear over its range. */
float mapResponseOnsetMilliseconds (const ResponseProfileDefinition& profile, float distance) noexcept;

/** Mid-band decay in seconds of the decay macro, geometric in two pieces through the target. */
float mapResponseMidDecaySeconds (const ResponseProfileDefinition& profile, float decay) noexcept;

/** 2^((tone - toneDefault) * 0.9), both read as finite values within 0..1. */
float mapResponseHighFrequencyDecayFactor (float tone, float toneDefault) noexcept;

/** The values the processor shows for an algorithmic space. */
ResponseDisplayValues resolveResponseDisplay (const ResponseProfileDefinition& profile,
                                              const FenzoResponseParameters& parameters) noexcept;

} // namespace rfenzo
