#include "convolution/FenzoRouteConvolutionKernel.h"

#include "convolution/FenzoStereoConvolutionKernel.h"

#include <juce_dsp/juce_dsp.h>

namespace rfenzo
{

FenzoRouteConvolutionKernel::FenzoRouteConvolutionKernel()
    : queue (std::make_unique<juce::dsp::ConvolutionMessageQueue>())
{
}

FenzoRouteConvolutionKernel::~FenzoRouteConvolutionKernel()
{
    // The convolutions post to the queue: they go first.
    for (auto& convolution : routeConvolutions)
        convolution.reset();
}

std::unique_ptr<FenzoRouteConvolutionKernel> FenzoRouteConvolutionKernel::make (FenzoTrueStereoRouteBuffers routes,
                                                                                double responseSampleRate,
                                                                                double hostSampleRate,
                                                                                int maximumBlockSize,
                                                                                const std::function<bool()>& shouldStop)
{
    if (maximumBlockSize < 1 || ! (responseSampleRate >= 8000.0) || ! std::isfinite (responseSampleRate)
        || ! (hostSampleRate >= 8000.0) || ! std::isfinite (hostSampleRate))
        return nullptr;

    std::unique_ptr<FenzoRouteConvolutionKernel> kernel (new FenzoRouteConvolutionKernel());

    for (size_t r = 0; r < routes.size(); ++r)
    {
        if (r > 0 && shouldStop && shouldStop())
            return nullptr;

        auto& route = routes[r];

        if (route.getNumChannels() != 1 || route.getNumSamples() < 1)
            return nullptr;

        const auto expectedSize = convolutionIrSizeAtHostRate (route.getNumSamples(), responseSampleRate, hostSampleRate);
        auto convolution = std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 2048 }, *kernel->queue);
        convolution->loadImpulseResponse (std::move (route), responseSampleRate,
                                          juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::no,
                                          juce::dsp::Convolution::Normalise::no);
        convolution->prepare ({ hostSampleRate, (juce::uint32) maximumBlockSize, 1 });
        convolution->reset();

        if (convolution->getCurrentIRSize() != expectedSize)
            return nullptr;

        kernel->routeConvolutions[r] = std::move (convolution);
    }

    return kernel;
}

void FenzoRouteConvolutionKernel::render (const std::array<float*, 4>& routeBuffers, int numSamples) noexcept
{
    for (size_t r = 0; r < routeConvolutions.size(); ++r)
    {
        float* channels[] = { routeBuffers[r] };
        juce::dsp::AudioBlock<float> block (channels, 1, (size_t) numSamples);
        routeConvolutions[r]->process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

void FenzoRouteConvolutionKernel::warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept
{
    jassert (scratch.getNumChannels() >= 4);
    scratch.copyFrom (2, 0, scratch, 0, 0, numSamples);
    scratch.copyFrom (3, 0, scratch, 1, 0, numSamples);
    render ({ scratch.getWritePointer (0), scratch.getWritePointer (2),
              scratch.getWritePointer (1), scratch.getWritePointer (3) }, numSamples);
}

void FenzoRouteConvolutionKernel::reset() noexcept
{
    for (auto& convolution : routeConvolutions)
        convolution->reset();
}

int FenzoRouteConvolutionKernel::getIrSize (int route) const noexcept
{
    if (route < 0 || route > 3)
        return 0;

    return routeConvolutions[(size_t) route]->getCurrentIRSize();
}

} // namespace rfenzo
