/*
 * Supplies the built-in mono-to-stereo profile and the acceptance checks for both profile kinds.
 * Each check is one chain of finite, range and ordering tests, so any single failing field rejects
 * the whole profile.
 */
#include "convolution/FenzoCapturedResponseProfiles.h"

#include <cmath>

namespace rfenzo
{

FenzoSignatureProfile abandonedBuildingSignatureProfile() noexcept
{
    // The member defaults are the built-in space's authored values.
    return {};
}

bool isValidSignatureProfile (const FenzoSignatureProfile& p) noexcept
{
    const auto finite = [] (float v) { return std::isfinite (v); };

    // The ordering tests tie the ranges to the authored values. With the member defaults, the
    // decay test reads 0.65 <= 3.02 <= 7.0 s and the onset test reads 26.4 <= 120 ms, so both
    // pass. A NaN fails at its isfinite test before any comparison.
    return finite (p.authoredOnsetMilliseconds) && p.authoredOnsetMilliseconds >= 0.0f
        && finite (p.authoredMidDecaySeconds) && p.authoredMidDecaySeconds > 0.0f
        && finite (p.minDecaySeconds) && p.minDecaySeconds > 0.0f && p.minDecaySeconds <= p.authoredMidDecaySeconds
        && finite (p.maxDecaySeconds) && p.maxDecaySeconds >= p.authoredMidDecaySeconds
        && finite (p.maxOnsetMilliseconds) && p.maxOnsetMilliseconds >= p.authoredOnsetMilliseconds
        && finite (p.maxTailSeconds) && p.maxTailSeconds > 0.0f
        && finite (p.authoredWidth) && p.authoredWidth > 0.0f
        && finite (p.wetGain) && p.wetGain >= 0.0f;
}

bool isValidTrueStereoProfile (const FenzoTrueStereoProfile& p) noexcept
{
    // A decay centre of exactly 0 passes, because 0 stands for the routes' length filled in at
    // preparation. The longest decay must be strictly positive.
    return std::isfinite (p.authoredOnsetMilliseconds) && p.authoredOnsetMilliseconds >= 0.0f
        && std::isfinite (p.decayCentreSeconds) && p.decayCentreSeconds >= 0.0f
        && std::isfinite (p.maxDecaySeconds) && p.maxDecaySeconds > 0.0f;
}

} // namespace rfenzo
