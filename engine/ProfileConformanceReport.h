#pragma once

#include "engine/ResponseProfile.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rfenzo
{

//==============================================================================
/**
    A measured conformance report of a profile against the cathedral's character, for the
    profiles' authors. Nothing in the audio or state path reads it.

    Plain data; fill it with validateCathedralProfile on any thread.
*/
struct CathedralProfileValidationReport
{
    /** The eleven checks, in the order the diagnostic text lists them. */
    struct Passes
    {
        bool canonicalProfile = false;
        bool finiteAndBounded = false;
        bool reflectionTierCounts = false;
        bool reflectionTimeline = false;
        bool branchPeriods = false;
        bool incommensuratePeriods = false;
        bool density = false;
        bool densityNear2205 = false;                   /**< reported, not counted */
        bool responseTargetCurveStructure = false;
        bool collisionRate = false;
        bool pulsePatternAutocorrelationProxy = false;  /**< reported, not counted */
    };

    Passes passes;
    std::uint16_t coreReflections = 0;
    std::uint16_t secondaryReflections = 0;
    std::uint16_t tertiaryReflections = 0;
    std::uint64_t pulseEventsInFirst2Seconds = 0;
    std::uint64_t crossBranchCollisionArrivals = 0;
    double firstReflectionMilliseconds = 0.0;           /**< with the default onset */
    double lastCoreReflectionMilliseconds = 0.0;        /**< with the default onset */
    double aggregateDensityEventsPerSecond = 0.0;
    double collisionRate = 0.0;                         /**< of the worst of the six rates; infinite without events */
    double collisionMeasurementSampleRate = 0.0;        /**< Hz */
    double maxAbsolutePulsePatternAutocorrelationProxy = 0.0;   /**< over lags of 20..500 ms at 48 kHz */
    std::uint64_t responseTargetCurveHash = 0;

    /** True when every check passes except the two that are only reported. */
    bool passed() const noexcept;
};

//==============================================================================
/*  Pure functions of a profile, callable from any thread. The report and its text allocate,
    so keep them off the audio thread.
*/

/** The cathedral's character: 48/24/24 reflections, periods 110..165 ms, its band-decay ratios
    and a summed pulse rate of 2100..2400 per second.
*/
bool isValidCathedralProfile (const ResponseProfileDefinition& profile) noexcept;

/** A small, short room, distinct from the cathedral. */
bool isValidStudioRoomProfile (const ResponseProfileDefinition& profile) noexcept;

/** A dense, mid-length chamber, distinct from the cathedral and the studio room. */
bool isValidChamberProfile (const ResponseProfileDefinition& profile) noexcept;

/** A late-arriving concrete stairwell, distinct from the other three spaces. */
bool isValidConcreteStairProfile (const ResponseProfileDefinition& profile) noexcept;

/** Measures the profile against the cathedral's windows and density. */
CathedralProfileValidationReport validateCathedralProfile (const ResponseProfileDefinition& profile);

/** The report as JSON text, one member per line, floats fixed to six decimals (null when not
    finite), ending with a line feed. Independent of the process locale.
*/
std::string cathedralProfileDiagnosticJson (const ResponseProfileDefinition& profile,
                                            const CathedralProfileValidationReport& report);

/** 64-bit FNV-1a over the bytes of a diagnostic text. */
std::uint64_t cathedralProfileDiagnosticJsonHash (std::string_view text) noexcept;

/** 64-bit FNV-1a over the profile's targets alone, byte for byte as the canonical hash walks them. */
std::uint64_t cathedralResponseTargetCurveHash (const ResponseProfileDefinition& profile) noexcept;

} // namespace rfenzo
