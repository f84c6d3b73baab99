/*
 * Turns an installed pack's manifest into the profile and macro structs its convolutions take.
 * installedPackWetGain and installedWidthRatio are shared by the profile builders and the
 * parameter builders, so a pack's defaults and its live macros get the same gain and the same
 * width mapping. Derived ranges are clamped so a manifest with extreme values still gives usable
 * bounds.
 */
#include "convolution/FenzoInstalledConvolutionProfiles.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{

float installedPackWetGain (const FenzoSpacePackManifest& manifest) noexcept
{
    // For example, -6 dB gives about 0.501. At or below -100 dB the result is exactly 0, not the
    // 0.00001 the formula would give.
    return manifest.wetGainDb > -100.0f ? std::pow (10.0f, manifest.wetGainDb / 20.0f) : 0.0f;
}

float installedWidthRatio (float width, float authoredWidth) noexcept
{
    // The authored width is floored at 0.001 so a zero never divides. For example, width 1.5 over
    // authored 0.75 gives 2.0, width 3 gives 2 after clamping, and a negative width gives 0.
    return std::clamp (width / std::max (authoredWidth, 0.001f), 0.0f, 2.0f);
}

FenzoSignatureProfile makeInstalledSignatureProfile (const FenzoSpacePackManifest& m) noexcept
{
    const auto d = m.authoredMidDecaySeconds;

    FenzoSignatureProfile p;
    p.authoredOnsetMilliseconds = m.authoredOnsetMilliseconds;
    p.authoredMidDecaySeconds = d;
    // For example, d = 2 gives a range of 0.7 to 6 s, and d = 30 gives an upper bound capped to 60
    // s. The outer min keeps the lower bound at or below d, so d = 0.0005 gives 0.0005 rather than
    // the 0.001 floor.
    p.minDecaySeconds = std::min (std::max (0.35f * d, 0.001f), d);
    p.maxDecaySeconds = std::min (std::max (3.0f * d, d), 60.0f);
    p.maxOnsetMilliseconds = std::max (m.authoredOnsetMilliseconds, 120.0f);
    p.maxTailSeconds = std::max (m.nominalTailSeconds, 60.0f);
    p.authoredWidth = std::max (m.authoredWidth, 0.001f);
    p.wetGain = installedPackWetGain (m);
    p.defaultScale = m.timeScale;
    p.defaultDistance = m.onset;
    p.defaultDecay = m.decay;
    p.defaultDensity = m.pulseActivity;
    p.defaultTone = m.hfDecay;
    p.defaultMotion = m.motion;
    p.defaultWidth = m.width;
    p.defaultAuthoredRelativeMacros = true;
    return p;
}

FenzoTrueStereoProfile makeInstalledTrueStereoProfile (const FenzoSpacePackManifest& m) noexcept
{
    FenzoTrueStereoProfile p;
    p.authoredOnsetMilliseconds = m.authoredOnsetMilliseconds;
    p.decayCentreSeconds = m.nominalTailSeconds;
    p.maxDecaySeconds = std::max (m.nominalTailSeconds, 60.0f);
    p.wetGain = installedPackWetGain (m);
    p.defaultWidthRatio = installedWidthRatio (m.width, m.authoredWidth);
    p.defaultMotion = m.motion;
    p.defaultTimeScale = m.timeScale;
    p.defaultOnset = m.onset;
    p.defaultDecay = m.decay;
    p.defaultPulseActivity = m.pulseActivity;
    p.defaultHfDecay = m.hfDecay;
    p.defaultAuthoredRelativeMacros = true;
    return p;
}

FenzoTrueStereoParameters makeInstalledTrueStereoParameters (const FenzoSpacePackManifest& m,
                                                             const FenzoSignatureParameters& macros) noexcept
{
    // Converts the pack's dB gain once, then shares the overload the renderer calls with its
    // cached gain and width.
    return makeInstalledTrueStereoParameters (installedPackWetGain (m), m.authoredWidth, macros);
}

FenzoTrueStereoParameters makeInstalledTrueStereoParameters (float packWetGain, float authoredWidth,
                                                             const FenzoSignatureParameters& macros) noexcept
{
    FenzoTrueStereoParameters t;
    t.wetGain = packWetGain;
    t.widthRatio = installedWidthRatio (macros.width, authoredWidth);
    t.motion = macros.motion;
    t.timeScale = macros.scale;
    t.onset = macros.distance;
    t.decay = macros.decay;
    t.pulseActivity = macros.density;
    t.hfDecay = macros.tone;
    t.authoredRelativeMacros = macros.authoredRelativeMacros;
    return t;
}

FenzoSpacePackLimits installedRendererLimits() noexcept
{
    FenzoSpacePackLimits limits;
    limits.maxManifestBytes = 131072;
    limits.maxArchiveBytes = 536870912;
    limits.maxExpandedBytes = 536870912;
    limits.maxDecodedIrBytes = 268435456;
    limits.maxArtworkBytes = 16777216;
    limits.maxFiles = 32;
    limits.maxJsonDepth = 32;
    limits.maxJsonStringBytes = 8192;
    limits.maxArtworkPixels = 4096;
    limits.minSampleRate = 44100.0;
    limits.maxSampleRate = 192000.0;
    limits.maxTailSeconds = 60.0;
    return limits;
}

} // namespace rfenzo
