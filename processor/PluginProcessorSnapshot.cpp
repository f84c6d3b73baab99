// What the editor polls: the snapshot assembled from the audio thread's published atomics and the
// parameter values. The publishing half (publishUiSnapshot) runs at the end of every block.

#include "processor/PluginProcessor.h"

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoCapturedSpaceDescriptor.h"
#include "convolution/FenzoInstalledConvolutionProfiles.h"

#include <cmath>

namespace rfenzo
{
namespace
{
constexpr int snapshotPreDelayIndex = 1;
constexpr int snapshotDensityIndex = 3;
constexpr int snapshotLowCutIndex = 8;
constexpr int snapshotHighCutIndex = 9;
constexpr int snapshotBypassIndex = 10;

// The cut frequencies as the filters use them; a control at its end stop means "off" (0).
float snapshotLowCutHz (float value) noexcept
{
    return value > 0.0f ? 20.0f * std::pow (50.0f, value) : 0.0f;
}

float snapshotHighCutHz (float value) noexcept
{
    return value < 1.0f ? 1000.0f * std::pow (20.0f, value) : 0.0f;
}
} // namespace

RFenzoAudioProcessor::UiSnapshot RFenzoAudioProcessor::getUiSnapshot() const
{
    UiSnapshot snapshot;
    snapshot.displayedSpace = pluginSpaceFromIndex (displayedSpace.load());
    snapshot.pendingSpace = pluginSpaceFromIndex (pendingSpace.load());
    snapshot.targetSpace = pluginSpaceFromIndex (targetSpace.load());
    snapshot.transitionProgress = transitionProgress.load();
    snapshot.outputLevelLeft = outputLevels[0].load();
    snapshot.outputLevelRight = outputLevels[1].load();
    snapshot.lowCutHz = snapshotLowCutHz (readParameter (snapshotLowCutIndex, 0.0f));
    snapshot.highCutHz = snapshotHighCutHz (readParameter (snapshotHighCutIndex, 1.0f));
    snapshot.bypassed = readParameter (snapshotBypassIndex, 0.0f) >= 0.5f;
    snapshot.downloadRequired = downloadRequired.load();
    snapshot.comparisonSlot = activeComparisonSlot.load() == 1 ? 1 : 0;
    snapshot.canUndo = undoAvailable.load();
    snapshot.canRedo = redoAvailable.load();

    // Whether the pending space is a convolution space, and whether its response may be edited.
    if (const auto* manifest = installedManifestForPluginIndex (snapshot.pendingSpace))
    {
        snapshot.irResponse = true;
        snapshot.irEditsEnabled = manifest->irEditsEnabled;
    }
    else if (pluginspace::isCaptured (snapshot.pendingSpace))
    {
        snapshot.irResponse = snapshot.irEditsEnabled = true;
    }

    // The macros' values as the displayed space means them.
    const auto shown = snapshot.displayedSpace;
    ResponseDisplayValues display {};

    if (const auto* manifest = installedManifestForPluginIndex (shown))
    {
        const auto macros = readSignatureParameters();

        if (manifest->topology == FenzoSpacePackTopology::trueStereo)
        {
            snapshot.tailResponse = true;
            display = resolveTrueStereoDisplay (makeInstalledTrueStereoParameters (*manifest, macros),
                                                makeInstalledTrueStereoProfile (*manifest));
        }
        else
        {
            snapshot.tailResponse = manifest->timeMetricLabel.equalsIgnoreCase ("TAIL");
            display = resolveSignatureDisplay (macros, makeInstalledSignatureProfile (*manifest));
        }
    }
    else if (const auto* descriptor = findCapturedSpaceByPluginIndex (shown))
    {
        if (descriptor->kind == FenzoCapturedSpaceDescriptor::trueStereoKind)
        {
            snapshot.tailResponse = true;
            display = resolveTrueStereoDisplay (readTrueStereoParameters (shown), descriptor->authoredOnsetMilliseconds,
                                                descriptor->nominalTailSeconds);
        }
        else
        {
            display = resolveSignatureDisplay (readSignatureParameters());
        }
    }
    else
    {
        display = resolveResponseDisplay (getResponseProfile (pluginspace::toResponseSpace (shown)), readParameters());
    }

    snapshot.timeScale = display.scaleMultiplier;
    snapshot.preDelayMs = display.onsetMilliseconds;
    snapshot.decaySeconds = display.midDecaySeconds;
    snapshot.density = display.density;
    snapshot.hfDecay = display.highFrequencyDecayFactor;

    // While the pack of a restored state is missing nothing is resolved: only plain values show.
    if (snapshot.downloadRequired)
    {
        snapshot.irResponse = snapshot.irEditsEnabled = true;
        snapshot.timeScale = snapshot.decaySeconds = snapshot.hfDecay = 0.0f;
        snapshot.preDelayMs = readParameter (snapshotPreDelayIndex, 0.0f) * 120.0f;
        snapshot.density = readParameter (snapshotDensityIndex, 0.6f);
        snapshot.tailResponse = false;
    }

    const auto flags = transitionFlags.load();
    snapshot.transitioning = (flags & 1u) != 0;
    snapshot.pending = (flags & 2u) != 0;
    return snapshot;
}

} // namespace rfenzo
