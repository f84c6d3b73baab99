/*
 * Builds the fixed table of the two built-in captured spaces from embedded resource bytes, and
 * looks entries up by plug-in index or by state id. The table is made once, inside a
 * function-local static, so later calls return a view of that same array. Compile-time asserts tie
 * each embedded file's byte count to its asset entry, so a resource table and an asset table that
 * drift apart fail the build. Each descriptor's profile hash is derived from its content digest by
 * profileHashFromDigest.
 */
#include "convolution/FenzoCapturedSpaceDescriptor.h"

#include "convolution/FenzoCapturedSpaceAssets.h"

#include <RFenzoUiPrototypeArtData.h>

#include <cstring>

namespace rfenzo
{
namespace
{
namespace Art = RFenzoUiPrototypeArtData;

// The asset table and the generated resource table describe the same files.
static_assert (Art::rfenzosignatureir2ndfloor96k_wavSize == abandonedBuildingResponseAsset.sizeInBytes);
static_assert (Art::qnplate_v1_ll_flacSize == plateRouteAssets[0].sizeInBytes);
static_assert (Art::qnplate_v1_lr_flacSize == plateRouteAssets[1].sizeInBytes);
static_assert (Art::qnplate_v1_rl_flacSize == plateRouteAssets[2].sizeInBytes);
static_assert (Art::qnplate_v1_rr_flacSize == plateRouteAssets[3].sizeInBytes);

// The resource table gives sizes as int; they become size_t here. The digest comes from the asset
// entry, not from the bytes.
FenzoCapturedSpaceRoute embeddedRoute (const char* bytes, int size, const FenzoCapturedSpaceAsset& asset)
{
    return { bytes, (std::size_t) size, asset.sha256 };
}

std::array<FenzoCapturedSpaceDescriptor, 2> makeCatalog()
{
    // Mono-to-stereo space: one two-channel file in route 0 with routeCount 1. Routes 1 to 3 keep
    // their empty defaults, which the manager's route check requires of nothing but route 0 for
    // this kind.
    FenzoCapturedSpaceDescriptor building;
    building.pluginIndex = 4;
    building.stateId = "captured.abandoned-building.v1";
    building.kind = FenzoCapturedSpaceDescriptor::monoToStereoKind;
    building.assetVersion = 1;
    building.profileVersion = 1;
    building.contentSha256 = abandonedBuildingResponseAsset.sha256;
    // Depends on contentSha256 being assigned on the line above; a descriptor with an empty digest
    // would get hash 0.
    building.profileHash = profileHashFromDigest (building.contentSha256);
    building.nominalTailSeconds = 8.0f;
    building.authoredOnsetMilliseconds = 26.4f;
    building.authoredMidDecaySeconds = 3.02f;
    building.authoredWidth = 0.75f;
    building.wetGain = 0.0132f;
    building.routes[0] = embeddedRoute (Art::rfenzosignatureir2ndfloor96k_wav, Art::rfenzosignatureir2ndfloor96k_wavSize,
                                        abandonedBuildingResponseAsset);
    building.routeCount = 1;

    FenzoCapturedSpaceDescriptor plate;
    plate.pluginIndex = 5;
    plate.stateId = "captured.qnplate.v1";
    plate.kind = FenzoCapturedSpaceDescriptor::trueStereoKind;
    plate.assetVersion = 1;
    plate.profileVersion = 2;
    // The plate's content digest is a separate value, not the digest of any single route.
    plate.contentSha256 = plateContentSha256;
    plate.profileHash = profileHashFromDigest (plate.contentSha256);
    plate.nominalTailSeconds = 1.08f;
    plate.authoredOnsetMilliseconds = 0.0f;
    plate.authoredMidDecaySeconds = 0.0f;
    plate.authoredWidth = 0.75f;
    plate.wetGain = 2.25f;
    // The index order LL, LR, RL, RR is the route order the true-stereo renderer and
    // FenzoTrueStereoRouteBuffers use, so swapping two lines swaps two routes.
    plate.routes[0] = embeddedRoute (Art::qnplate_v1_ll_flac, Art::qnplate_v1_ll_flacSize, plateRouteAssets[0]);
    plate.routes[1] = embeddedRoute (Art::qnplate_v1_lr_flac, Art::qnplate_v1_lr_flacSize, plateRouteAssets[1]);
    plate.routes[2] = embeddedRoute (Art::qnplate_v1_rl_flac, Art::qnplate_v1_rl_flacSize, plateRouteAssets[2]);
    plate.routes[3] = embeddedRoute (Art::qnplate_v1_rr_flac, Art::qnplate_v1_rr_flacSize, plateRouteAssets[3]);
    plate.routeCount = 4;

    return { building, plate };
}
} // namespace

//==============================================================================
std::span<const FenzoCapturedSpaceDescriptor> capturedSpaceCatalog()
{
    // Built on first call, after which the span always points at the same static array.
    static const auto catalog = makeCatalog();
    return catalog;
}

const FenzoCapturedSpaceDescriptor* findCapturedSpaceByPluginIndex (std::int32_t pluginIndex)
{
    // Linear scan over two entries; the first match wins.
    for (const auto& descriptor : capturedSpaceCatalog())
        if (descriptor.pluginIndex == pluginIndex)
            return &descriptor;

    return nullptr;
}

const FenzoCapturedSpaceDescriptor* findCapturedSpaceByStateId (const char* stateId)
{
    // A null text returns nullptr rather than reaching strcmp.
    if (stateId == nullptr)
        return nullptr;

    for (const auto& descriptor : capturedSpaceCatalog())
        if (std::strcmp (descriptor.stateId, stateId) == 0)
            return &descriptor;

    return nullptr;
}

const FenzoCapturedSpaceDescriptor* findCapturedSpaceByStateId (const juce::String& stateId)
{
    return findCapturedSpaceByStateId (stateId.toRawUTF8());
}

std::uint64_t profileHashFromDigest (const char* sha256) noexcept
{
    if (sha256 == nullptr)
        return 0;

    std::uint64_t hash = 0;

    // Exactly 16 characters are read. A shorter text reaches its terminator, which is not a hex
    // digit, so the function returns 0 before reading past the end.
    for (int i = 0; i < 16; ++i)
    {
        const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) sha256[i]);

        if (digit < 0)
            return 0;

        // Each digit adds 4 bits, so 16 digits fill the 64 bits exactly. For example,
        // "0123456789abcdef…" yields 0x0123456789ABCDEF.
        hash = (hash << 4) | (std::uint64_t) digit;
    }

    return hash;
}

} // namespace rfenzo
