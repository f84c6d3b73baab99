#include "convolution/FenzoStereoConvolutionKernel.h"

#include <juce_dsp/juce_dsp.h>

namespace rfenzo
{

int convolutionIrSizeAtHostRate (int numSamples, double responseSampleRate, double hostSampleRate) noexcept
{
    // Mirrors the framework's resampling of a loaded response.
    if (responseSampleRate == hostSampleRate)
        return numSamples;

    return juce::roundToInt (juce::jmax (1.0, numSamples / (responseSampleRate / hostSampleRate)));
}

FenzoStereoConvolutionKernel::FenzoStereoConvolutionKernel()
    : convolution (std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 2048 }))
{
}

FenzoStereoConvolutionKernel::~FenzoStereoConvolutionKernel() = default;

std::unique_ptr<FenzoStereoConvolutionKernel> FenzoStereoConvolutionKernel::make (juce::AudioBuffer<float> response,
                                                                                  double responseSampleRate,
                                                                                  double hostSampleRate,
                                                                                  int maximumBlockSize)
{
    if (response.getNumChannels() != 2 || response.getNumSamples() < 1 || maximumBlockSize < 1
        || ! (responseSampleRate >= 8000.0) || ! (hostSampleRate >= 8000.0))
        return nullptr;

    const auto expectedSize = convolutionIrSizeAtHostRate (response.getNumSamples(), responseSampleRate, hostSampleRate);

    std::unique_ptr<FenzoStereoConvolutionKernel> kernel (new FenzoStereoConvolutionKernel());
    auto& c = *kernel->convolution;
    c.loadImpulseResponse (std::move (response), responseSampleRate,
                           juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no,
                           juce::dsp::Convolution::Normalise::no);
    c.prepare ({ hostSampleRate, (juce::uint32) maximumBlockSize, 2 });
    c.reset();

    if (c.getCurrentIRSize() != expectedSize)
        return nullptr;

    return kernel;
}

void FenzoStereoConvolutionKernel::render (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, 2).getSubBlock (0, (size_t) numSamples);
    convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
}

void FenzoStereoConvolutionKernel::warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept
{
    render (scratch, numSamples);
}

void FenzoStereoConvolutionKernel::reset() noexcept
{
    convolution->reset();
}

int FenzoStereoConvolutionKernel::getIrSize() const noexcept
{
    return convolution->getCurrentIRSize();
}

} // namespace rfenzo
