#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rfenzo
{

//==============================================================================
/** The four built-in algorithmic spaces. Any value other than 1, 2 or 3 means the cathedral. */
enum class FenzoResponseSpace : std::uint8_t
{
    cathedral     = 0,
    studioRoom    = 1,
    concreteStair = 2,
    chamber       = 3
};

/** Tier of an early reflection; the tiers are stored in this order. */
enum class ReflectionTier : std::uint8_t
{
    core      = 0,
    secondary = 1,
    tertiary  = 2
};

/** Positions of the seven macros in ResponseProfileDefinition::macros. */
enum class ResponseMacro : std::size_t
{
    scale    = 0,
    distance = 1,
    decay    = 2,
    density  = 3,
    tone     = 4,
    motion   = 5,
    width    = 6
};

constexpr std::size_t maxResponseReflections  = 96;
constexpr std::size_t lateBranchCount         = 4;
constexpr std::size_t maxLatePulses           = 112;
constexpr std::size_t projectionRowCount      = 8;
constexpr std::size_t responseMacroCount      = 7;
constexpr std::size_t responseTargetBandCount = 7;
constexpr std::size_t maxTargetCurvePoints    = 16;

//==============================================================================
/** One early reflection. Plain immutable data, readable from any thread. */
struct ReflectionEvent
{
    float delayMilliseconds;              /**< 2..480 ms */
    std::array<float, 4> gains;           /**< 2x2 stereo matrix g0 g1 / g2 g3 */
    std::array<float, 3> bandGains;       /**< linear low, mid, high band gains, positive */
    std::int8_t polarity;                 /**< +1 or -1 */
    std::uint8_t index;                   /**< 0..7; validated and hashed, not rendered */
    ReflectionTier tier;
};

/** One pulse of a velvet late branch. Plain immutable data, readable from any thread. */
struct LatePulse
{
    float timeMilliseconds;               /**< position inside the period, 1..period */
    float gain;                           /**< positive */
    float position;                       /**< 0..1, how strongly the pulse follows the density macro */
    std::int8_t sign;                     /**< +1 or -1 */
};

/** One late-field branch: its period and the pulses repeated every period.
    Slots at and after pulseCount are all zero. Readable from any thread.
*/
struct LateBranchDefinition
{
    float periodMilliseconds;             /**< 20..165 ms */
    std::uint16_t pulseCount;             /**< 1..112 */
    std::array<LatePulse, maxLatePulses> pulses;
};

/** The loop filter set of one late branch. Readable from any thread. */
struct LateBranchFilterDefinition
{
    float lowDecaySeconds;
    float midDecaySeconds;
    float highDecaySeconds;
    std::array<float, 3> bandTrimDb;                /**< loop-gain trims in dB per second of loop length */
    float highDampingDb;                            /**< extra high-band loss in dB per second of loop length, >= 0 */
    std::array<float, 3> bandScale;                 /**< 0.5..2, loop-length factor per band */
    std::array<float, 4> allpassDelayMilliseconds;  /**< 1..40 ms */
    std::array<float, 4> allpassCoefficients;       /**< magnitude below 0.95; k belongs to delay k */
};

/** One point of a target curve. */
struct ResponseTargetPoint
{
    float timeMilliseconds;
    float value;
};

/** A target curve of up to sixteen points; points at and after pointCount are all zero. */
struct ResponseTargetCurve
{
    std::uint8_t pointCount;              /**< 2..16 */
    std::array<ResponseTargetPoint, maxTargetCurvePoints> points;
};

/** The measured targets a space was tuned to. Readable from any thread. */
struct ResponseTargets
{
    std::array<float, responseTargetBandCount> bandCentreHz;
    std::array<float, responseTargetBandCount> bandDecaySeconds;
    float midDecaySeconds;                          /**< mid-band decay at the decay macro's default */
    float firstReflectionMinMilliseconds;           /**< arrival windows count the default onset */
    float firstReflectionMaxMilliseconds;
    float lastCoreReflectionMinMilliseconds;
    float lastCoreReflectionMaxMilliseconds;
    float mixingTimeMilliseconds;
    float mixingCeiling;                            /**< 0..1 */
    float pulseDensityPerSecond;                    /**< summed pulse rate of the four branches */
    ResponseTargetCurve levelCurve;                 /**< dB over time */
    ResponseTargetCurve risingCurve;                /**< 0..1 over time, never falling */
    ResponseTargetCurve fallingCurve;               /**< 0..1 over time, never rising */
};

/** The range and default of one macro. */
struct MacroRange
{
    float minimum;
    float maximum;
    float defaultValue;
};

//==============================================================================
/**
    A compiled-in description of one algorithmic space: early reflections in three tiers,
    four velvet late branches with filters, projections, targets, macro ranges and the
    physical ranges the macros map onto.

    Field order matters: the canonical hash walks the fields in declaration order, every
    array slot included. The built-in profiles are immutable static data, returned by
    constant reference and readable from any thread (audio thread included) without
    synchronisation.

    @see isValidResponseProfile, cathedralProfileCanonicalHash
*/
struct ResponseProfileDefinition
{
    std::uint32_t profileVersion;                   /**< format version, 1 */
    std::uint32_t deterministicSeed;                /**< non-zero; only validated and hashed */
    std::uint16_t reflectionCount;                  /**< used entries of reflections, 1..96 */
    std::uint16_t coreReflectionCount;
    std::uint16_t secondaryReflectionCount;
    std::uint16_t tertiaryReflectionCount;
    std::array<ReflectionEvent, maxResponseReflections> reflections;    /**< used entries first, in tier order */
    std::array<LateBranchDefinition, lateBranchCount> lateBranches;
    std::array<LateBranchFilterDefinition, lateBranchCount> branchFilters;
    std::array<std::array<float, lateBranchCount>, projectionRowCount> projections;
    float feedbackRotationDegrees;                  /**< 0..30 degrees per sample */
    float earlyGain;                                /**< 0.05..4 */
    float lateGain;                                 /**< 0.05..4 */
    float lateLowCrossoverHz;
    float lateHighCrossoverHz;
    float conditionerHighPassHz;
    float conditionerLowPassHz;
    ResponseTargets targets;
    std::array<MacroRange, responseMacroCount> macros;  /**< scale, distance, decay, density, tone, motion, width */
    float scaleMultiplierMin;                       /**< 0.25..1 */
    float scaleMultiplierMax;                       /**< 1..2 */
    float onsetMinMilliseconds;
    float onsetMaxMilliseconds;                     /**< at most 1500 */
    float decayMinSeconds;
    float decayMaxSeconds;
    float motionAngleDegrees;                       /**< 0..90 */
    float wetGainDb;

    /** The range of one macro. */
    constexpr const MacroRange& getMacro (ResponseMacro macro) const noexcept
    {
        return macros[static_cast<std::size_t> (macro)];
    }
};

//==============================================================================
/** The built-in profiles, as constant references to static data. Any thread. */
const ResponseProfileDefinition& getCathedralProfile() noexcept;
const ResponseProfileDefinition& getStudioRoomProfile() noexcept;
const ResponseProfileDefinition& getConcreteStairProfile() noexcept;
const ResponseProfileDefinition& getChamberProfile() noexcept;

/** 1 studio room, 2 concrete stair, 3 chamber, anything else the cathedral. Any thread. */
const ResponseProfileDefinition& getResponseProfile (FenzoResponseSpace space) noexcept;

} // namespace rfenzo
