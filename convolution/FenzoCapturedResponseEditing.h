#pragma once

#include "convolution/FenzoCapturedResponseProfiles.h"
#include "engine/ResponseProfileValidation.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <functional>

namespace rfenzo
{

/** The four routes of a true-stereo response in route order LL, LR, RL, RR, one mono buffer each. */
using FenzoTrueStereoRouteBuffers = std::array<juce::AudioBuffer<float>, 4>;

/** Asked every 2048 built samples and between channels; returning true abandons the build, which
    then returns an empty result. An empty function never abandons. */
using FenzoBuildShouldStop = std::function<bool()>;

//==============================================================================
/*  Turning the macros of a captured or installed space into display values and into an edited
    copy of its decoded response. All of these are pure functions of their arguments: the display
    functions never allocate and may run on any thread; the builds allocate only their result and
    belong on a renderer's editor thread (or inside its preparation).
*/

/** How every macro is read before use: clamped to 0..1 when finite, otherwise the fallback (the
    profile's default for it). */
inline float readResponseMacro (float value, float fallback) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
}

/** The piecewise-linear map of a macro v around its default d onto low, mid, high: v = 0 gives
    low, v = d gives mid exactly, v = 1 gives high. */
float splitMacroMap (float v, float defaultValue, float low, float mid, float high) noexcept;

/** The values shown for a mono-to-stereo space's macros. Non-finite macros read as the profile's
    defaults; the rest are clamped to 0..1. */
ResponseDisplayValues resolveSignatureDisplay (const FenzoSignatureParameters& parameters,
                                               const FenzoSignatureProfile& profile) noexcept;

/** resolveSignatureDisplay with the built-in abandoned-building profile. */
ResponseDisplayValues resolveSignatureDisplay (const FenzoSignatureParameters& parameters) noexcept;

/** The values shown for a true-stereo space's macros. */
ResponseDisplayValues resolveTrueStereoDisplay (const FenzoTrueStereoParameters& parameters,
                                                const FenzoTrueStereoProfile& profile) noexcept;

/** resolveTrueStereoDisplay with the default true-stereo profile carrying the given authored
    onset and decay centre (how the plate is shown). */
ResponseDisplayValues resolveTrueStereoDisplay (const FenzoTrueStereoParameters& parameters,
                                                float authoredOnsetMilliseconds,
                                                float decayCentreSeconds) noexcept;

//==============================================================================
/** Whether the macros leave the response as it is, so that buildEditedIr (or buildEditedIrSet)
    would only copy it: a caller that only reads the result can use the response itself. */
bool isIdentityEdit (const FenzoSignatureProfile& profile, const FenzoSignatureParameters& parameters) noexcept;
bool isIdentityEdit (const FenzoTrueStereoProfile& profile, const FenzoTrueStereoParameters& parameters) noexcept;

//==============================================================================
/** Builds the edited two-channel response of a mono-to-stereo space.

    With every response macro at its identity value the result is an exact copy of the decoded
    response. Otherwise the head (80 ms of source time) is time-scaled, the rest stretched towards
    the requested decay, the onset moved, the high band's decay reshaped and the pulse density
    thinned or thickened; the length is limited to maxTailSeconds.

    @param decodedResponse      two channels at the response's own rate
    @param responseSampleRate   Hz
    @param shouldStop           see FenzoBuildShouldStop
    @returns the edited response, or an empty buffer when the input is empty, the rate is not
             positive or the build was stopped
*/
juce::AudioBuffer<float> buildEditedIr (const juce::AudioBuffer<float>& decodedResponse,
                                        double responseSampleRate,
                                        const FenzoSignatureProfile& profile,
                                        const FenzoSignatureParameters& parameters,
                                        const FenzoBuildShouldStop& shouldStop = {});

/** Builds the four edited routes of a true-stereo space, sharing one pulse follower across them
    so that their balance survives the density edit. The length is limited to maxDecaySeconds.

    @returns four empty buffers when the rate is not finite or below 8000, a route is not mono,
             the routes differ in length or are empty, or the build was stopped
*/
FenzoTrueStereoRouteBuffers buildEditedIrSet (const FenzoTrueStereoRouteBuffers& routes,
                                              double responseSampleRate,
                                              const FenzoTrueStereoProfile& profile,
                                              const FenzoTrueStereoParameters& parameters,
                                              const FenzoBuildShouldStop& shouldStop = {});

} // namespace rfenzo
