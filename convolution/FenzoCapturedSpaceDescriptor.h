#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace rfenzo
{

/** One embedded impulse-response file of a captured space: its bytes (not owned), their size and
    their SHA-256 as 64 lower-case hexadecimal characters. An unused route has no bytes, size 0 and
    an empty text. Plain data. */
struct FenzoCapturedSpaceRoute
{
    const void* bytes = nullptr;
    std::size_t size = 0;
    const char* sha256 = "";
};

/** One built-in captured space: how the processor classifies it and names it in the host state,
    and what the captured-space manager builds its renderer from.

    Plain data; the table returned by capturedSpaceCatalog never changes, so any thread may read it.
    @see capturedSpaceCatalog, FenzoCapturedSpaceManager
*/
struct FenzoCapturedSpaceDescriptor
{
    static constexpr std::uint8_t monoToStereoKind = 0;   /**< one two-channel signature response */
    static constexpr std::uint8_t trueStereoKind   = 1;   /**< four mono routes LL, LR, RL, RR */

    std::int32_t pluginIndex = -1;          /**< the plug-in space this descriptor plays */
    const char* stateId = "";               /**< its stable id in host states and favourites */
    std::uint8_t kind = monoToStereoKind;
    std::uint32_t assetVersion = 0;
    std::uint32_t profileVersion = 0;
    std::uint64_t profileHash = 0;          /**< the first 16 hex digits of contentSha256 as a number */
    const char* contentSha256 = "";
    float nominalTailSeconds = 0.0f;
    float authoredOnsetMilliseconds = 0.0f;
    float authoredMidDecaySeconds = 0.0f;
    float authoredWidth = 0.75f;
    float wetGain = 1.0f;                   /**< linear; reaches a true-stereo renderer through its macros */
    std::array<FenzoCapturedSpaceRoute, 4> routes {};
    std::uint64_t routeCount = 0;
};

/** The two built-in captured spaces, abandoned building (plug-in space 4) first, then the plate
    (plug-in space 5). Filled once on first use; any thread. */
std::span<const FenzoCapturedSpaceDescriptor> capturedSpaceCatalog();

/** The descriptor with this plug-in index, or nullptr. Any thread. */
const FenzoCapturedSpaceDescriptor* findCapturedSpaceByPluginIndex (std::int32_t pluginIndex);

/** The descriptor whose stateId equals the text exactly (case-sensitive), or nullptr, also for a
    null text. Any thread. */
const FenzoCapturedSpaceDescriptor* findCapturedSpaceByStateId (const char* stateId);
const FenzoCapturedSpaceDescriptor* findCapturedSpaceByStateId (const juce::String& stateId);

/** The first 16 hexadecimal digits of a digest read as a number; 0 when they are not all
    hexadecimal digits. */
std::uint64_t profileHashFromDigest (const char* sha256) noexcept;

} // namespace rfenzo
