/*
 * Holds the helpers behind the space pack types: result constructors that keep the code and
 * manifest consistent, and the trusted key list built from the key compiled into the executable.
 * It also provides a key lookup by id, a SHA-256 helper and the two-way mapping between route
 * kinds and their manifest labels.
 */
#include "library/FenzoSpacePack.h"

#include "library/CompiledContentKey.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace rfenzo
{
FenzoSpacePackResult FenzoSpacePackResult::success (FenzoSpacePackManifest newManifest)
{
    // A default result already has code ok and an empty message, so success only needs to set the
    // manifest.
    FenzoSpacePackResult result;
    result.manifest = std::move (newManifest);
    return result;
}

FenzoSpacePackResult FenzoSpacePackResult::failure (FenzoSpacePackResultCode newCode, const juce::String& newMessage)
{
    jassert (newCode != FenzoSpacePackResultCode::ok);
    FenzoSpacePackResult result;
    result.code = newCode;
    result.message = newMessage;
    return result;
}

std::vector<FenzoTrustedContentKey> makeCompiledTrustedContentKeys()
{
    const auto& compiled = getCompiledContentKey();

    FenzoTrustedContentKey key;
    key.keyId = juce::String::fromUTF8 (compiled.keyId);
    std::copy (std::begin (compiled.publicKey), std::end (compiled.publicKey), key.publicKey.begin());
    return { key };
}

const FenzoTrustedContentKey* findTrustedContentKey (std::span<const FenzoTrustedContentKey> keys,
                                                     const juce::String& keyId) noexcept
{
    for (const auto& key : keys)
        if (key.keyId == keyId)
            return &key;

    return nullptr;
}

juce::String calculateSha256Hex (const void* data, size_t numBytes)
{
    return juce::SHA256 (data, numBytes).toHexString();
}

const char* getRouteLabel (FenzoSpacePackRouteKind kind) noexcept
{
    switch (kind)
    {
        case FenzoSpacePackRouteKind::M2S: return "M2S";
        case FenzoSpacePackRouteKind::LL:  return "LL";
        case FenzoSpacePackRouteKind::LR:  return "LR";
        case FenzoSpacePackRouteKind::RL:  return "RL";
        case FenzoSpacePackRouteKind::RR:  return "RR";
    }

    // Reached only for a value outside the five enumerators, such as one cast from a stray byte.
    return "";
}

std::optional<FenzoSpacePackRouteKind> parseRouteLabel (const juce::String& label)
{
    // getRouteLabel is reused so both directions share one spelling; the comparison is
    // case-sensitive, so "ll" gives nothing.
    for (auto kind : { FenzoSpacePackRouteKind::M2S, FenzoSpacePackRouteKind::LL, FenzoSpacePackRouteKind::LR,
                       FenzoSpacePackRouteKind::RL, FenzoSpacePackRouteKind::RR })
        if (label == getRouteLabel (kind))
            return kind;

    return std::nullopt;
}
} // namespace rfenzo
