#pragma once

#include "convolution/FenzoSignatureConvolution.h"
#include "convolution/FenzoTrueStereoConvolution.h"
#include "library/FenzoSpacePack.h"

#include <memory>

namespace rfenzo
{

/** The prepared renderer of one installed space pack: a copy of its manifest and the one
    convolution its topology needs (signature for mono-to-stereo packs, true-stereo for four-route
    packs). Known to the runtime as FenzoInstalledSpaceRuntime::Renderer.

    prepare checks the pack's audio completely again (digests and every sample) before it builds,
    so files changed, damaged or removed since the catalog listed the pack are refused.

    Threading: prepared on the runtime's loader thread (or on the message thread inside the
    runtime's prepare), then handed to the audio thread, which alone calls setParameters,
    processBlock, reset, suspend and setHoldKernelSwaps; destroyed only by the loader thread (it
    stops the convolution's editor thread).
*/
class FenzoInstalledSpaceRenderer
{
public:
    FenzoInstalledSpaceRenderer();
    ~FenzoInstalledSpaceRenderer();

    /** Copies the manifest, validates the pack's audio and prepares the convolution for its
        topology with the pack's profile. False, with no convolution, when the audio no longer
        validates, the route count does not fit the topology or the convolution fails. */
    bool prepare (double hostSampleRate, int maximumBlockSize, const FenzoSpacePackManifest& newManifest,
                  const FenzoSignatureParameters& macros);

    /** The processor's macros: given as they are to a signature convolution, as the pack's
        true-stereo macros to a true-stereo one. */
    void setParameters (const FenzoSignatureParameters& macros) noexcept;

    /** Renders n samples into both outputs; silence without a convolution. */
    void processBlock (const float* inputLeft, const float* inputRight,
                       float* outputLeft, float* outputRight, int numSamples) noexcept;

    void reset() noexcept;
    void suspend() noexcept;

    /** See FenzoLiveConvolution::setHoldKernelSwaps. */
    void setHoldKernelSwaps (bool shouldHold) noexcept;

    /** See FenzoLiveConvolution::setRealTimeRendering. */
    void setRealTimeRendering (bool isRealTime) noexcept;

    /** Whether the last block was rested through (always, without a convolution). Audio thread. */
    bool isResting() const noexcept
    {
        return signature != nullptr ? signature->isResting() : trueStereo == nullptr || trueStereo->isResting();
    }

    //==============================================================================
    const FenzoSpacePackManifest& getManifest() const noexcept          { return manifest; }
    bool hasConvolution() const noexcept                                { return signature != nullptr || trueStereo != nullptr; }
    FenzoSignatureConvolution* getSignatureConvolution() noexcept       { return signature.get(); }
    FenzoTrueStereoConvolution* getTrueStereoConvolution() noexcept     { return trueStereo.get(); }

private:
    FenzoSpacePackManifest manifest;
    std::unique_ptr<FenzoSignatureConvolution> signature;
    std::unique_ptr<FenzoTrueStereoConvolution> trueStereo;
    float packWetGain = 0.0f;          // derived once so the audio thread does no pow
    float authoredWidth = 0.75f;

    JUCE_DECLARE_NON_COPYABLE (FenzoInstalledSpaceRenderer)
};

} // namespace rfenzo
