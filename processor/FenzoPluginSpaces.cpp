#include "processor/FenzoPluginSpaces.h"

#include <array>
#include <cmath>

namespace rfenzo::pluginspace
{
namespace
{
// These ids name spaces in saved host states and favourites: they never change.
constexpr std::array<const char*, 6> builtInStableIds {
    "algorithmic.cathedral.v1",
    "algorithmic.studio-room.v1",
    "algorithmic.concrete-stair.v1",
    "algorithmic.chamber.v1",
    "captured.abandoned-building.v1",
    "captured.qnplate.v1"
};

// Brings the four algorithmic spaces to a common loudness against the captured spaces.
constexpr std::array<float, 4> algorithmicTrimsDecibels { 7.0f, -2.0f, 1.1f, -2.4f };
} // namespace

const char* builtInStableId (FenzoPluginSpace value) noexcept
{
    return value >= 0 && value < static_cast<FenzoPluginSpace> (builtInStableIds.size())
               ? builtInStableIds[static_cast<std::size_t> (value)]
               : builtInStableIds[0];
}

float algorithmicTrimDecibels (FenzoPluginSpace value) noexcept
{
    const auto index = value < 0 ? 0 : (value > 3 ? 3 : value);
    return algorithmicTrimsDecibels[static_cast<std::size_t> (index)];
}

float algorithmicTrimGain (FenzoPluginSpace value) noexcept
{
    const auto decibels = algorithmicTrimDecibels (value);
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels / 20.0f);
}

} // namespace rfenzo::pluginspace
