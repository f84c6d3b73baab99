/*
 * Builds and drives the one convolution an installed pack's topology needs. prepare checks the
 * route count, revalidates the pack's audio and collects its bytes, then builds a signature or a
 * true-stereo convolution from them. Every audio-thread call forwards to whichever of the two
 * exists. With neither, processBlock writes silence.
 */
#include "convolution/FenzoInstalledSpaceRenderer.h"

#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "library/FenzoSpacePackValidator.h"

#include <vector>

namespace rfenzo
{

FenzoInstalledSpaceRenderer::FenzoInstalledSpaceRenderer() = default;
FenzoInstalledSpaceRenderer::~FenzoInstalledSpaceRenderer() = default;

bool FenzoInstalledSpaceRenderer::prepare (double hostSampleRate, int maximumBlockSize,
                                           const FenzoSpacePackManifest& newManifest,
                                           const FenzoSignatureParameters& macros)
{
    // Both convolutions are freed first, so a renderer that fails to prepare holds none and one
    // that succeeds holds exactly one.
    signature.reset();
    trueStereo.reset();
    manifest = newManifest;
    packWetGain = installedPackWetGain (manifest);
    // This is stored raw. installedWidthRatio applies the 0.001 floor at each call.
    authoredWidth = manifest.authoredWidth;

    const auto trueStereoPack = manifest.topology == FenzoSpacePackTopology::trueStereo;

    // Checked before the audio so a malformed route list never opens a file.
    if (manifest.routes.size() != (trueStereoPack ? 4u : 1u))
        return false;

    // The convolutions decode exactly the bytes validation read and checked, each route file read
    // once through the pack reader: a route that is a link, FIFO or device is refused, never waited on.
    std::vector<juce::MemoryBlock> routeBytes;

    // Together with the route-count check above, this ensures routeBytes has four entries for a
    // true-stereo pack and one otherwise before they are indexed below.
    if (! FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, installedRendererLimits(), &routeBytes).isOk()
        || routeBytes.size() != manifest.routes.size())
        return false;

    if (trueStereoPack)
    {
        FenzoTrueStereoEncodedIrSet routes;

        // Each route gets the data pointer and byte count of its validated block, in the
        // manifest's route order.
        for (size_t r = 0; r < routes.size(); ++r)
            routes[r] = { routeBytes[r].getData(), routeBytes[r].getSize() };

        trueStereo = std::make_unique<FenzoTrueStereoConvolution>();

        if (trueStereo->prepare (hostSampleRate, maximumBlockSize, routes,
                                 makeInstalledTrueStereoParameters (manifest, macros),
                                 makeInstalledTrueStereoProfile (manifest)))
            return true;

        // Dropping the failed convolution leaves hasConvolution false, so processBlock falls back
        // to silence.
        trueStereo.reset();
        return false;
    }

    signature = std::make_unique<FenzoSignatureConvolution>();

    if (signature->prepare (hostSampleRate, maximumBlockSize, routeBytes[0].getData(), routeBytes[0].getSize(),
                            macros, makeInstalledSignatureProfile (manifest)))
        return true;

    signature.reset();
    return false;
}

void FenzoInstalledSpaceRenderer::setParameters (const FenzoSignatureParameters& macros) noexcept
{
    if (signature != nullptr)
    {
        signature->setParameters (macros);
        return;
    }

    if (trueStereo == nullptr)
        return;

    // The true-stereo macros are mapped from the cached gain and width, so no manifest field is
    // read here.
    trueStereo->setParameters (makeInstalledTrueStereoParameters (packWetGain, authoredWidth, macros));
}

void FenzoInstalledSpaceRenderer::processBlock (const float* inputLeft, const float* inputRight,
                                                float* outputLeft, float* outputRight, int numSamples) noexcept
{
    if (signature != nullptr)
    {
        signature->processBlock (inputLeft, inputRight, outputLeft, outputRight, numSamples);
        return;
    }

    if (trueStereo != nullptr)
    {
        trueStereo->processBlock (inputLeft, inputRight, outputLeft, outputRight, numSamples);
        return;
    }

    // Silence path: a non-positive count clears nothing, and a null output is skipped.
    if (numSamples < 1)
        return;

    for (auto* output : { outputLeft, outputRight })
        if (output != nullptr)
            juce::FloatVectorOperations::clear (output, numSamples);
}

void FenzoInstalledSpaceRenderer::reset() noexcept
{
    // Forwards to the single convolution prepare left, if any. With none it does nothing.
    if (signature != nullptr)
        signature->reset();
    else if (trueStereo != nullptr)
        trueStereo->reset();
}

void FenzoInstalledSpaceRenderer::suspend() noexcept
{
    if (signature != nullptr)
        signature->suspend();
    else if (trueStereo != nullptr)
        trueStereo->suspend();
}

void FenzoInstalledSpaceRenderer::setHoldKernelSwaps (bool shouldHold) noexcept
{
    if (signature != nullptr)
        signature->setHoldKernelSwaps (shouldHold);
    else if (trueStereo != nullptr)
        trueStereo->setHoldKernelSwaps (shouldHold);
}

void FenzoInstalledSpaceRenderer::setRealTimeRendering (bool isRealTime) noexcept
{
    // Each pointer is checked on its own, and since prepare leaves at most one, only one call
    // happens.
    if (signature != nullptr)
        signature->setRealTimeRendering (isRealTime);

    if (trueStereo != nullptr)
        trueStereo->setRealTimeRendering (isRealTime);
}

} // namespace rfenzo
