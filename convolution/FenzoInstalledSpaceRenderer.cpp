#include "convolution/FenzoInstalledSpaceRenderer.h"

#include "convolution/FenzoInstalledConvolutionProfiles.h"
#include "library/FenzoSpacePackValidator.h"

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

    if (! FenzoSpacePackValidator::validateInstalledAudioAssets (manifest, installedRendererLimits()).isOk())
        return false;

    if (trueStereoPack)
    {
        FenzoTrueStereoIrPaths files;

        for (size_t r = 0; r < files.size(); ++r)
            files[r] = manifest.installedDirectory.getChildFile (manifest.routes[r].path);

        trueStereo = std::make_unique<FenzoTrueStereoConvolution>();

        if (trueStereo->prepare (hostSampleRate, maximumBlockSize, files,
                                 makeInstalledTrueStereoParameters (manifest, macros),
                                 makeInstalledTrueStereoProfile (manifest)))
            return true;

        trueStereo.reset();
        return false;
    }

    signature = std::make_unique<FenzoSignatureConvolution>();

    if (signature->prepare (hostSampleRate, maximumBlockSize,
                            manifest.installedDirectory.getChildFile (manifest.routes[0].path),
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
