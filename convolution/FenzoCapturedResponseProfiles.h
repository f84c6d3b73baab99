#pragma once

namespace rfenzo
{

//==============================================================================
/** The macros of a mono-to-stereo (signature) response, in the same order as the algorithmic
    spaces' macros. Every value is 0..1; motion and width only reach the renderer's output stage.
    Plain data; copy it between threads.
*/
struct FenzoSignatureParameters
{
    float scale = 0.5f;       /**< Time Scale */
    float distance = 0.35f;   /**< onset */
    float decay = 0.5f;
    float density = 0.6f;     /**< pulse activity */
    float tone = 0.5f;        /**< high-frequency decay */
    float motion = 0.0f;
    float width = 0.75f;
    bool authoredRelativeMacros = true;   /**< true: macros move around the authored values */
};

/** The authored description of a mono-to-stereo response: what its recording measures and how
    far the macros may move it. Plain data.
    @see abandonedBuildingSignatureProfile, isValidSignatureProfile
*/
struct FenzoSignatureProfile
{
    float authoredOnsetMilliseconds = 26.4f;
    float authoredMidDecaySeconds = 3.02f;
    float minDecaySeconds = 0.65f;
    float maxDecaySeconds = 7.0f;
    float maxOnsetMilliseconds = 120.0f;
    float maxTailSeconds = 12.0f;
    float authoredWidth = 0.75f;
    float wetGain = 0.0132f;              /**< linear */
    float defaultScale = 0.5f;
    float defaultDistance = 0.35f;
    float defaultDecay = 0.5f;
    float defaultDensity = 0.6f;
    float defaultTone = 0.5f;
    float defaultMotion = 0.0f;
    float defaultWidth = 0.75f;
    bool defaultAuthoredRelativeMacros = true;
};

/** The profile of the built-in abandoned-building captured space. */
FenzoSignatureProfile abandonedBuildingSignatureProfile() noexcept;

/** True when a renderer accepts the profile: finite values, a decay range that holds the authored
    decay, an onset range that holds the authored onset, a positive tail and width, and a wet gain
    of at least 0. */
bool isValidSignatureProfile (const FenzoSignatureProfile& profile) noexcept;

//==============================================================================
/** The macros of a four-route (true-stereo) response. The first three only reach the renderer's
    output stage; the other five reshape the routes. Plain data; copy it between threads.
*/
struct FenzoTrueStereoParameters
{
    float wetGain = 1.0f;       /**< linear, 0..8 */
    float widthRatio = 1.0f;    /**< width relative to the authored width, 0..2 */
    float motion = 0.0f;
    float timeScale = 0.5f;
    float onset = 0.35f;
    float decay = 0.5f;
    float pulseActivity = 0.6f;
    float hfDecay = 0.5f;
    bool authoredRelativeMacros = true;
};

/** The authored description of a four-route response. A decay centre of 0 or below stands for
    "the length of the routes", which the renderer fills in when it is prepared. Plain data.
    @see isValidTrueStereoProfile
*/
struct FenzoTrueStereoProfile
{
    float authoredOnsetMilliseconds = 0.0f;
    float decayCentreSeconds = 0.0f;
    float maxDecaySeconds = 12.0f;
    float wetGain = 1.0f;                 /**< linear */
    float defaultWidthRatio = 1.0f;
    float defaultMotion = 0.0f;
    float defaultTimeScale = 0.5f;
    float defaultOnset = 0.35f;
    float defaultDecay = 0.5f;
    float defaultPulseActivity = 0.6f;
    float defaultHfDecay = 0.5f;
    bool defaultAuthoredRelativeMacros = true;
};

/** The profile used for a true-stereo response prepared without one (the built-in plate). */
inline FenzoTrueStereoProfile defaultTrueStereoProfile() noexcept   { return {}; }

/** True when the onset and decay centre are finite and at least 0 and the longest decay is finite
    and above 0. */
bool isValidTrueStereoProfile (const FenzoTrueStereoProfile& profile) noexcept;

} // namespace rfenzo
