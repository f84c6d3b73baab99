#pragma once

#include "engine/ResponseProfile.h"

#include <cstdint>

namespace rfenzo
{

/** The index of a selectable space: 0..3 the algorithmic spaces (equal to FenzoResponseSpace),
    4 and 5 the captured spaces, 6 + i the installed pack at catalog index i. */
using FenzoPluginSpace = std::int32_t;

/** The three kinds of space, in routing order. */
enum class FenzoSpaceKind : int
{
    algorithmic = 0,
    captured    = 1,
    installed   = 2
};

//==============================================================================
/*  Index arithmetic on FenzoPluginSpace for a given number of installed spaces. Pure functions
    that never allocate: safe on every thread, the audio thread included.
*/
namespace pluginspace
{
    constexpr FenzoPluginSpace cathedral         = 0;
    constexpr FenzoPluginSpace abandonedBuilding = 4;
    constexpr FenzoPluginSpace plate             = 5;
    constexpr FenzoPluginSpace firstInstalled    = 6;

    /** Algorithmic below 4, captured for 4 and 5, installed from 6 on. */
    constexpr FenzoSpaceKind kindOf (FenzoPluginSpace value) noexcept
    {
        return value < abandonedBuilding ? FenzoSpaceKind::algorithmic
             : value < firstInstalled    ? FenzoSpaceKind::captured
                                         : FenzoSpaceKind::installed;
    }

    constexpr bool isAlgorithmic (FenzoPluginSpace value) noexcept  { return value >= 0 && value < abandonedBuilding; }
    constexpr bool isCaptured (FenzoPluginSpace value) noexcept     { return value == abandonedBuilding || value == plate; }

    /** 6 <= value < 6 + installedCount. */
    constexpr bool isInstalled (FenzoPluginSpace value, int installedCount) noexcept
    {
        return value >= firstInstalled && value - firstInstalled < installedCount;
    }

    /** value when it names an installed or captured space or 1..3; otherwise the cathedral. */
    constexpr FenzoPluginSpace indexFrom (FenzoPluginSpace value, int installedCount) noexcept
    {
        if (isInstalled (value, installedCount) || isCaptured (value) || (value >= 1 && value <= 3))
            return value;

        return cathedral;
    }

    /** value clamped to 0 .. 5 + installedCount, then reduced as indexFrom does. */
    constexpr FenzoPluginSpace fromIndex (FenzoPluginSpace value, int installedCount) noexcept
    {
        const auto highest = plate + (installedCount > 0 ? installedCount : 0);
        return indexFrom (value < 0 ? 0 : (value > highest ? highest : value), installedCount);
    }

    /** value - 6 for an installed value, else -1. */
    constexpr int catalogIndexOf (FenzoPluginSpace value, int installedCount) noexcept
    {
        return isInstalled (value, installedCount) ? value - firstInstalled : -1;
    }

    /** i + 6 for a valid catalog index, else the cathedral. */
    constexpr FenzoPluginSpace fromCatalogIndex (int catalogIndex, int installedCount) noexcept
    {
        return catalogIndex >= 0 && catalogIndex < installedCount ? catalogIndex + firstInstalled : cathedral;
    }

    /** value for 0..3, else the cathedral. */
    constexpr FenzoResponseSpace toResponseSpace (FenzoPluginSpace value) noexcept
    {
        return isAlgorithmic (value) ? static_cast<FenzoResponseSpace> (value) : FenzoResponseSpace::cathedral;
    }

    /** 1..3 unchanged, anything else the cathedral. */
    constexpr FenzoPluginSpace fromResponseSpace (FenzoResponseSpace space) noexcept
    {
        const auto value = static_cast<FenzoPluginSpace> (space);
        return value >= 1 && value <= 3 ? value : cathedral;
    }

    /** The stable id of a built-in space (0..5); any other value gives the cathedral's id. */
    const char* builtInStableId (FenzoPluginSpace value) noexcept;

    /** Level trim of the algorithmic space min (value, 3) in dB; a negative value counts as 0. */
    float algorithmicTrimDecibels (FenzoPluginSpace value) noexcept;

    /** 10^(dB / 20) of the trim above, 0 when the trim is -100 dB or less. */
    float algorithmicTrimGain (FenzoPluginSpace value) noexcept;
} // namespace pluginspace

} // namespace rfenzo
