#pragma once

#include "library/FenzoSpacePack.h"

namespace rfenzo
{
/** Parses "manifest.json" into a manifest, field by field, after the strict JSON check.

    On success every field read from the document is filled in (manifestSha256 and
    installedDirectory stay as they were). On failure the message holds the first failing
    check's sentence and the manifest's content is unspecified: discard it.
    Internal to the space-pack code; stateless, callable from any thread.
*/
bool parseManifest (const juce::MemoryBlock& bytes,
                    FenzoSpacePackManifest& manifest,
                    const FenzoSpacePackLimits& limits,
                    juce::String& message);

/** True when the bytes are present, non-empty and hold no NUL byte. */
bool isNonEmptyWithoutNul (const juce::MemoryBlock& bytes) noexcept;
} // namespace rfenzo
