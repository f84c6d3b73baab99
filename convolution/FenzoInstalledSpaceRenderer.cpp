#include "convolution/FenzoInstalledSpaceRenderer.h"

#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "library/FenzoSpacePackFiles.h"
#include "library/FenzoSpacePackValidator.h"

#include <array>

namespace rfenzo
{

FenzoInstalledSpaceRenderer::FenzoInstalledSpaceRenderer() = default;
FenzoInstalledSpaceRenderer::~FenzoInstalledSpaceRenderer() = default;

bool FenzoInstalledSpaceRenderer::prepare (double hostSampleRate, int maximumBlockSize,
                                           const FenzoSpacePackManifest& newManifest,
                                           const FenzoSignatureParameters& macros)
{
    signature.reset();
    trueStereo.reset();
    manifest = newManifest;
    packWetGain = installedPackWetGain (manifest);
    authoredWidth = manifest.authoredWidth;

    const auto trueStereoPack = manifest.topology == FenzoSpacePackTopology::trueStereo;

    // Checked before the audio so a malformed route list never opens a file.
    if (manifest.routes.size() != (trueStereoPack ? 4u : 1u))
        return false;

    const auto limits = installedRendererLimits();

    if (! FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, limits).isOk())
        return false;

    // The convolutions decode the bytes validation accepted, read once more through the pack
    // reader: a route swapped for a link, FIFO, device or other bytes since is refused, never waited on.
    std::array<juce::MemoryBlock, 4> routeBytes;

    for (size_t r = 0; r < manifest.routes.size(); ++r)
        if (! readValidatedPackFile (manifest.installedDirectory, manifest.routes[r].path, limits.maxExpandedBytes,
                                     manifest.routes[r].sha256, routeBytes[r]))
            return false;

    if (trueStereoPack)
    {
        FenzoTrueStereoEncodedIrSet routes;

        for (size_t r = 0; r < routes.size(); ++r)
            routes[r] = { routeBytes[r].getData(), routeBytes[r].getSize() };

        trueStereo = std::make_unique<FenzoTrueStereoConvolution>();

        if (trueStereo->prepare (hostSampleRate, maximumBlockSize, routes,
                                 makeInstalledTrueStereoParameters (manifest, macros),
                                 makeInstalledTrueStereoProfile (manifest)))
            return true;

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

    if (numSamples < 1)
        return;

    for (auto* output : { outputLeft, outputRight })
        if (output != nullptr)
            juce::FloatVectorOperations::clear (output, numSamples);
}

void FenzoInstalledSpaceRenderer::reset() noexcept
{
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
    if (signature != nullptr)
        signature->setRealTimeRendering (isRealTime);

    if (trueStereo != nullptr)
        trueStereo->setRealTimeRendering (isRealTime);
}

} // namespace rfenzo
