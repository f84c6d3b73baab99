/*
 * Converts a stereo impulse response to the host sample rate and wraps it in a partitioned
 * convolution with one input and two outputs. convolutionIrSizeAtHostRate gives the target length.
 * resampleSource pulls that many frames from an audio source, in one call at equal rates and
 * through a chunked resampler otherwise. resampleResponse feeds a buffer through resampleSource.
 * make checks the response, resamples it and builds the convolution, and the other kernel methods
 * forward to that convolution.
 */
#include "convolution/FenzoStereoConvolutionKernel.h"

#include <algorithm>
#include <cmath>

namespace rfenzo
{

int convolutionIrSizeAtHostRate (int numSamples, double responseSampleRate, double hostSampleRate) noexcept
{
    // Equal rates return the count itself, so the length is not rounded through a division.
    if (responseSampleRate == hostSampleRate)
        return numSamples;

    // Divides by the number of input samples per output sample. For example, 96000 samples at 96
    // kHz for a 48 kHz host give 96000 / 2 = 48000. The floor of 1.0 keeps at least one sample: 1
    // sample at 96 kHz for an 8 kHz host gives 1 / 12 ≈ 0.083, which becomes 1 and not 0.
    return juce::roundToInt (juce::jmax (1.0, numSamples / (responseSampleRate / hostSampleRate)));
}

juce::AudioBuffer<float> resampleSource (juce::AudioSource& source, int numChannels, int numSamples,
                                         double responseSampleRate, double hostSampleRate)
{
    const auto finalSize = convolutionIrSizeAtHostRate (numSamples, responseSampleRate, hostSampleRate);
    juce::AudioBuffer<float> result (numChannels, finalSize);

    if (responseSampleRate == hostSampleRate)
    {
        // At equal rates the source fills the whole result directly, with no resampler.
        source.getNextAudioBlock ({ &result, 0, finalSize });
        return result;
    }

    // The false means the resampler does not delete the source it reads from.
    juce::ResamplingAudioSource resampler (&source, false, numChannels);
    // The ratio is input samples per output sample. A 48 kHz response for a 44.1 kHz host gives
    // 48000 / 44100 ≈ 1.088.
    resampler.setResamplingRatio (responseSampleRate / hostSampleRate);

    // In chunks: the resampler's own buffer then stays small instead of holding the whole response
    // a second time. It streams, so the samples are the same as in one call.
    constexpr int chunk = 8192;
    resampler.prepareToPlay (chunk, responseSampleRate);

    // The last chunk is cut to what remains, so 20000 frames go as 8192, 8192 and 3616.
    for (int start = 0; start < finalSize; start += chunk)
        resampler.getNextAudioBlock ({ &result, start, std::min (chunk, finalSize - start) });

    return result;
}

juce::AudioBuffer<float> resampleResponse (juce::AudioBuffer<float> response, double responseSampleRate, double hostSampleRate)
{
    // An empty response comes back unchanged instead of being stretched to the one-sample minimum
    // that convolutionIrSizeAtHostRate would give.
    if (responseSampleRate == hostSampleRate || response.getNumSamples() < 1)
        return response;

    // The false means the source refers to response without copying it, and response lives until
    // resampleSource returns.
    juce::MemoryAudioSource source (response, false);
    return resampleSource (source, response.getNumChannels(), response.getNumSamples(), responseSampleRate, hostSampleRate);
}

//==============================================================================
FenzoStereoConvolutionKernel::~FenzoStereoConvolutionKernel() = default;

std::unique_ptr<FenzoStereoConvolutionKernel> FenzoStereoConvolutionKernel::make (juce::AudioBuffer<float> response,
                                                                                  double responseSampleRate,
                                                                                  double hostSampleRate,
                                                                                  int maximumBlockSize,
                                                                                  FenzoConvolutionWorker* worker)
{
    // The negated comparisons also reject NaN rates, because NaN fails every comparison; isfinite
    // then rejects infinite rates.
    if (response.getNumChannels() != 2 || response.getNumSamples() < 1 || maximumBlockSize < 1
        || ! (responseSampleRate >= 8000.0) || ! (hostSampleRate >= 8000.0)
        || ! std::isfinite (responseSampleRate) || ! std::isfinite (hostSampleRate))
        return nullptr;

    const auto atHostRate = resampleResponse (std::move (response), responseSampleRate, hostSampleRate);
    const auto length = atHostRate.getNumSamples();

    std::unique_ptr<FenzoStereoConvolutionKernel> kernel (new FenzoStereoConvolutionKernel());
    kernel->irSize = length;
    // One input and two outputs. The two entries carry channel 0 and channel 1 of the resampled
    // response, each at its full length.
    kernel->convolution = FenzoPartitionedConvolution::make (1, 2,
                                                             { { 0, 0, atHostRate.getReadPointer (0), length },
                                                               { 0, 1, atHostRate.getReadPointer (1), length } },
                                                             maximumBlockSize, hostSampleRate, worker);

    // If the convolution cannot be made, the half-built kernel is dropped and null is returned, as
    // for an unusable response.
    if (kernel->convolution == nullptr)
        return nullptr;

    return kernel;
}

void FenzoStereoConvolutionKernel::render (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Channel 0 is both the input and the first output, so the buffer must have at least two
    // channels.
    const float* inputs[] = { buffer.getReadPointer (0) };
    float* outputs[] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    convolution->process (inputs, outputs, numSamples);
}

void FenzoStereoConvolutionKernel::warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept
{
    // Warming reads channel 0 of the scratch buffer, the same channel render takes its input from.
    const float* inputs[] = { scratch.getReadPointer (0) };
    convolution->warm (inputs, numSamples);
}

void FenzoStereoConvolutionKernel::expectWarmSamples (std::uint64_t count) noexcept
{
    convolution->expectWarmSamples (count);
}

void FenzoStereoConvolutionKernel::attachToWorker()
{
    convolution->attachToWorker();
}

void FenzoStereoConvolutionKernel::reset() noexcept
{
    convolution->reset();
}

void FenzoStereoConvolutionKernel::mapAllPages() noexcept
{
    convolution->mapAllPages();
}

} // namespace rfenzo
