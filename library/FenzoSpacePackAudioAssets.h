#pragma once

#include "library/FenzoSpacePack.h"

namespace rfenzo
{
/** Checks every impulse-response file a manifest names under directory, in route order: kind
    and receipt, one media format, WAV or FLAC header within the limits, bit depth, rate and
    length against the manifest, the decoded-memory budget and, at complete depth, every sample.

    Internal to the space-pack code. False with one message sentence on the first failure.
    Stateless; any thread.
*/
bool validateAudioAssets (const juce::File& directory,
                          const FenzoSpacePackManifest& manifest,
                          const FenzoSpacePackLimits& limits,
                          FenzoSpacePackValidationDepth depth,
                          juce::String& message);
} // namespace rfenzo
