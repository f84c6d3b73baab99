/*
 * Feeds every stored field of a response profile into the running FNV-1a state one byte at a time,
 * in a fixed order. Multi-byte integers go least significant byte first, and floats go as their
 * raw 32-bit pattern, so the same profile gives the same hash on any host. The profile walk hands
 * the targets to their own walk, and both reduce to addByte, the only place the state is mixed. A
 * caller creates one hash, adds a profile, then reads get.
 */
#include "engine/ResponseProfileHash.h"

#include <bit>

namespace rfenzo
{

void ResponseProfileHash::addBytes (std::string_view bytes) noexcept
{
    for (auto c : bytes)
        addByte (static_cast<std::uint8_t> (c));
}

// Low byte first, so 0x1234 adds 0x34 then 0x12 whatever the host byte order.
void ResponseProfileHash::add (std::uint16_t x) noexcept
{
    addByte (static_cast<std::uint8_t> (x & 0xffu));
    addByte (static_cast<std::uint8_t> (x >> 8));
}

void ResponseProfileHash::add (std::uint32_t x) noexcept
{
    for (int shift = 0; shift < 32; shift += 8)
        addByte (static_cast<std::uint8_t> ((x >> shift) & 0xffu));
}

// The bit pattern is hashed, not the numeric value: -0.0f adds 00 00 00 80 while 0.0f adds four
// zero bytes, and NaNs with different payloads hash differently.
void ResponseProfileHash::add (float x) noexcept
{
    add (std::bit_cast<std::uint32_t> (x));
}

void ResponseProfileHash::add (const ResponseTargets& targets) noexcept
{
    for (auto x : targets.bandCentreHz)     add (x);
    for (auto x : targets.bandDecaySeconds) add (x);

    add (targets.midDecaySeconds);
    add (targets.firstReflectionMinMilliseconds);
    add (targets.firstReflectionMaxMilliseconds);
    add (targets.lastCoreReflectionMinMilliseconds);
    add (targets.lastCoreReflectionMaxMilliseconds);
    add (targets.mixingTimeMilliseconds);
    add (targets.mixingCeiling);
    add (targets.pulseDensityPerSecond);

    // The three curves always go level, rising, falling; pointCount is a uint8 and so adds a
    // single byte.
    for (auto* curve : { &targets.levelCurve, &targets.risingCurve, &targets.fallingCurve })
    {
        add (curve->pointCount);

        // All sixteen slots are walked, unused zero ones included, so a stray value past
        // pointCount still changes the hash.
        for (const auto& point : curve->points)
        {
            add (point.timeMilliseconds);
            add (point.value);
        }
    }
}

void ResponseProfileHash::add (const ResponseProfileDefinition& profile) noexcept
{
    add (profile.profileVersion);
    add (profile.deterministicSeed);
    add (profile.reflectionCount);
    add (profile.coreReflectionCount);
    add (profile.secondaryReflectionCount);
    add (profile.tertiaryReflectionCount);

    // Walks all 96 slots rather than reflectionCount entries, so the zero padding entries are part
    // of the hash too.
    for (const auto& reflection : profile.reflections)
    {
        add (reflection.delayMilliseconds);
        for (auto g : reflection.gains)     add (g);
        for (auto g : reflection.bandGains) add (g);
        // int8 fields go as their two's-complement byte: polarity -1 adds 0xff.
        add (reflection.polarity);
        add (reflection.index);
        add (reflection.tier);
    }

    for (const auto& branch : profile.lateBranches)
    {
        add (branch.periodMilliseconds);
        add (branch.pulseCount);

        for (const auto& pulse : branch.pulses)
        {
            add (pulse.timeMilliseconds);
            add (pulse.gain);
            add (pulse.position);
            add (pulse.sign);
        }
    }

    for (const auto& filter : profile.branchFilters)
    {
        add (filter.lowDecaySeconds);
        add (filter.midDecaySeconds);
        add (filter.highDecaySeconds);
        for (auto x : filter.bandTrimDb)               add (x);
        add (filter.highDampingDb);
        for (auto x : filter.bandScale)                add (x);
        for (auto x : filter.allpassDelayMilliseconds) add (x);
        for (auto x : filter.allpassCoefficients)      add (x);
    }

    for (const auto& row : profile.projections)
        for (auto x : row)
            add (x);

    add (profile.feedbackRotationDegrees);
    add (profile.earlyGain);
    add (profile.lateGain);
    add (profile.lateLowCrossoverHz);
    add (profile.lateHighCrossoverHz);
    add (profile.conditionerHighPassHz);
    add (profile.conditionerLowPassHz);

    // The targets sit here because the walk follows declaration order; moving a field in the
    // struct changes the hash of every profile.
    add (profile.targets);

    for (const auto& range : profile.macros)
    {
        add (range.minimum);
        add (range.maximum);
        add (range.defaultValue);
    }

    add (profile.scaleMultiplierMin);
    add (profile.scaleMultiplierMax);
    add (profile.onsetMinMilliseconds);
    add (profile.onsetMaxMilliseconds);
    add (profile.decayMinSeconds);
    add (profile.decayMaxSeconds);
    add (profile.motionAngleDegrees);
    add (profile.wetGainDb);
}

} // namespace rfenzo
