#pragma once

#include "convolution/FenzoCapturedResponseProfiles.h"
#include "library/FenzoSpacePack.h"

namespace rfenzo
{

/*  How an installed space pack's manifest becomes the profile and macros its convolution renderer
    expects. Pure functions of their arguments: any thread, never allocate.
*/

/** The linear wet gain of a pack: 10^(wetGainDb / 20) above -100 dB, otherwise exactly 0. */
float installedPackWetGain (const FenzoSpacePackManifest& manifest) noexcept;

/** The profile of a mono-to-stereo pack: its authored values, decay range 0.35 ... 3 x its mid
    decay (within 0.001 ... 60 s), onset up to at least 120 ms, tail up to at least 60 s, and its
    control defaults. */
FenzoSignatureProfile makeInstalledSignatureProfile (const FenzoSpacePackManifest& manifest) noexcept;

/** The profile of a true-stereo pack: its onset, its nominal tail as the decay centre, decays up
    to at least 60 s, its wet gain and its control defaults (width relative to the authored width). */
FenzoTrueStereoProfile makeInstalledTrueStereoProfile (const FenzoSpacePackManifest& manifest) noexcept;

/** The true-stereo macros of a pack for the processor's signature macros: the pack's wet gain,
    the width relative to the authored width (0..2), the other macros renamed. */
FenzoTrueStereoParameters makeInstalledTrueStereoParameters (const FenzoSpacePackManifest& manifest,
                                                             const FenzoSignatureParameters& macros) noexcept;

/** The same from the pack's linear wet gain and authored width. */
FenzoTrueStereoParameters makeInstalledTrueStereoParameters (float packWetGain, float authoredWidth,
                                                             const FenzoSignatureParameters& macros) noexcept;

/** The width of a pack's width control relative to its authored width (taken as at least 0.001),
    clamped to 0..2. */
float installedWidthRatio (float width, float authoredWidth) noexcept;

/** The limits an installed pack's audio is checked against before a renderer is built: the same
    values as the installed-space catalog's. */
FenzoSpacePackLimits installedRendererLimits() noexcept;

} // namespace rfenzo
