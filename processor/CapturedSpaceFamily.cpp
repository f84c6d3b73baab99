/*
 * Holds a fixed table of facts for two captured spaces with a lookup by plugin space, and a family
 * object that tracks which space is requested and which is current, plus its audible and suspended
 * flags. prepare must succeed before selectPluginSpace, suspendAll or reset have any effect.
 * processBlock always zeroes its outputs; only a prepared, unsuspended call within the block limit
 * adopts the requested space and counts the block.
 */
#include "processor/CapturedSpaceFamily.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace rfenzo
{
namespace
{
// The digests are those of the embedded assets (resources/SHA256SUMS and qnplate_v1_content.sha256).
constexpr std::array<CapturedSpaceFacts, 2> capturedSpaces {{
    { pluginspace::abandonedBuilding, "captured.abandoned-building.v1", false, 1, 1, 0x0237c1a1e31d1399ull,
      "0237c1a1e31d13998572bc3b97a981932903fc39af6825d01ed3027245fbc93e", 8.0f, 26.4f, 0.75f },
    { pluginspace::plate, "captured.qnplate.v1", true, 1, 2, 0x9fc9571a707a22bbull,
      "9fc9571a707a22bbdeb8fca6e6c9ebfe48acae7f9d5bb169f6d92401c273a083", 1.08f, 0.0f, 0.75f }
}};

// Accepts a null buffer, so processBlock may be given no right output.
void clear (float* samples, int n) noexcept
{
    if (samples != nullptr)
        std::fill (samples, samples + n, 0.0f);
}
} // namespace

// A linear search of the table; any space not in it gives nullptr.
const CapturedSpaceFacts* findCapturedSpaceFacts (FenzoPluginSpace value) noexcept
{
    for (const auto& facts : capturedSpaces)
        if (facts.pluginIndex == value)
            return &facts;

    return nullptr;
}

//==============================================================================
bool CapturedSpaceFamily::prepare (double newSampleRate, int newMaximumBlock, FenzoPluginSpace selectedSpace,
                                   const FenzoSignatureParameters& signature,
                                   const FenzoTrueStereoParameters& trueStereo) noexcept
{
    // Shutting down first means a rejected prepare leaves the object unprepared rather than in its
    // previous state.
    shutdown();

    // NaN and infinite rates fail isfinite; so does any rate below 8000, such as 0.
    if (newMaximumBlock < 1 || ! std::isfinite (newSampleRate) || newSampleRate < 8000.0)
        return false;

    maximumBlock = newMaximumBlock;
    // A space that is not captured falls back to abandonedBuilding.
    currentSpace = requestedSpace = pluginspace::isCaptured (selectedSpace) ? selectedSpace : pluginspace::abandonedBuilding;
    familyAudible = true;
    familySuspended = false;
    setParameters (signature, trueStereo);
    processedBlocks = 0;
    prepared = true;
    return true;
}

void CapturedSpaceFamily::shutdown() noexcept
{
    prepared = false;
    familyAudible = false;
    familySuspended = true;
    requestedSpace = currentSpace = -1;
    maximumBlock = 0;
}

void CapturedSpaceFamily::setParameters (const FenzoSignatureParameters& signature,
                                         const FenzoTrueStereoParameters& trueStereo) noexcept
{
    signatureParameters = signature;
    trueStereoParameters = trueStereo;
}

// Making the family audible lifts a suspension; a silent selection leaves the suspended flag as it
// was.
void CapturedSpaceFamily::selectPluginSpace (FenzoPluginSpace space, bool audible) noexcept
{
    if (! prepared || ! pluginspace::isCaptured (space))
        return;

    requestedSpace = space;
    familyAudible = audible;

    if (audible)
        familySuspended = false;
}

// Only a change from silent to audible lifts a suspension. Unlike the other setters, this one also
// acts before prepare, although prepare then overwrites both flags.
void CapturedSpaceFamily::setCapturedFamilyAudible (bool audible) noexcept
{
    const auto wasAudible = std::exchange (familyAudible, audible);

    if (audible && ! wasAudible)
        familySuspended = false;
}

void CapturedSpaceFamily::processBlock (const float*, const float*, float* outLeft, float* outRight, int n) noexcept
{
    if (outLeft == nullptr || n < 1)
        return;

    clear (outLeft, n);
    clear (outRight, n);

    // Every early return here still leaves both outputs zeroed.
    if (! prepared || n > maximumBlock || familySuspended)
        return;

    // A requested space only becomes current at the start of a processed block or on reset.
    currentSpace = requestedSpace;
    ++processedBlocks;
}

// The family stays suspended until a call makes it audible again.
void CapturedSpaceFamily::suspendAll() noexcept
{
    if (! prepared)
        return;

    familyAudible = false;
    familySuspended = true;
}

void CapturedSpaceFamily::reset() noexcept
{
    if (prepared)
        currentSpace = requestedSpace;
}

} // namespace rfenzo
