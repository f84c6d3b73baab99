#pragma once

#include "convolution/FenzoConvolutionKernel.h"
#include "convolution/FenzoPartitionedConvolution.h"

#include <memory>

namespace rfenzo
{

/** The kernel of a mono-to-stereo renderer: one input convolved with the two channels of a
    response into two outputs, with zero latency.

    Threading: as FenzoConvolutionKernel; render belongs to whichever thread owns the kernel.
*/
class FenzoStereoConvolutionKernel final  : public FenzoConvolutionKernel
{
public:
    /** Resamples the response from its own rate to the host rate (no trimming, no normalisation)
        and partitions it for the block size. Returns null when the response is not usable.
        Allocates: never on the audio thread. */
    static std::unique_ptr<FenzoStereoConvolutionKernel> make (juce::AudioBuffer<float> response,
                                                               double responseSampleRate,
                                                               double hostSampleRate,
                                                               int maximumBlockSize,
                                                               FenzoConvolutionWorker* worker = nullptr);

    ~FenzoStereoConvolutionKernel() override;

    /** Convolves the first numSamples of channel 0 of the buffer with the response's two channels,
        into channels 0 and 1. */
    void render (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Whether the last block was skipped as silence: its output was zero. */
    bool isResting() const noexcept                        { return convolution->isResting(); }

    void warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept override;
    void expectWarmSamples (std::uint64_t count) noexcept override;
    void attachToWorker() override;
    void reset() noexcept override;
    void mapAllPages() noexcept override;
    FenzoPartitionedConvolution& getPartitionedConvolution() noexcept override { return *convolution; }

    /** Length of the loaded response at the host rate. */
    int getIrSize() const noexcept                         { return irSize; }
    const FenzoPartitionedConvolution& getConvolution() const noexcept { return *convolution; }

private:
    FenzoStereoConvolutionKernel() = default;

    std::unique_ptr<FenzoPartitionedConvolution> convolution;
    int irSize = 0;
};

/** The response length once a response of numSamples is resampled from responseSampleRate to
    hostSampleRate. */
int convolutionIrSizeAtHostRate (int numSamples, double responseSampleRate, double hostSampleRate) noexcept;

/** The response at the host rate: unchanged at the same rate, otherwise resampled (band-limited
    interpolation) to convolutionIrSizeAtHostRate samples. Never on the audio thread. */
/** numSamples frames of numChannels pulled from the source (silence after its end) at the host
    rate, as resampleResponse gives them; the source is read in chunks, never held whole. Never on
    the audio thread. */
juce::AudioBuffer<float> resampleSource (juce::AudioSource& source, int numChannels, int numSamples,
                                         double responseSampleRate, double hostSampleRate);

juce::AudioBuffer<float> resampleResponse (juce::AudioBuffer<float> response, double responseSampleRate, double hostSampleRate);

} // namespace rfenzo
