#pragma once

#include "library/FenzoSpacePack.h"

#include <vector>

namespace rfenzo
{
/** Checks every impulse-response file a manifest names under directory, in route order: kind
    and receipt, one media format, WAV or FLAC header within the limits, bit depth, rate and
    length against the manifest, the decoded-memory budget and, at complete depth, every sample.

    With routeBytes, each file is read once, whole (a regular file of at most maxExpandedBytes
    bytes, no link followed), its bytes are checked in memory and appended to routeBytes, so a
    caller uses exactly the bytes checked.

    Internal to the space-pack code. False with one message sentence on the first failure.
    Stateless; any thread.
*/
bool validateAudioAssets (const juce::File& directory,
                          const FenzoSpacePackManifest& manifest,
                          const FenzoSpacePackLimits& limits,
                          FenzoSpacePackValidationDepth depth,
                          juce::String& message,
                          std::vector<juce::MemoryBlock>* routeBytes = nullptr);
} // namespace rfenzo
