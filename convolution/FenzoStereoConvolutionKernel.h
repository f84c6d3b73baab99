#pragma once

#include "convolution/FenzoConvolutionKernel.h"

#include <memory>

namespace juce::dsp
{
class Convolution;
}

namespace rfenzo
{

/** The kernel of a mono-to-stereo renderer: one two-channel zero-latency convolution (non-uniform,
    2048-sample head) with its own framework queue.

    Threading: as FenzoConvolutionKernel; render belongs to whichever thread owns the kernel.
*/
class FenzoStereoConvolutionKernel final  : public FenzoConvolutionKernel
{
public:
    /** Loads the response at its own rate (no trimming, no normalisation) and prepares it for the
        host rate, the block size and two channels. Returns null when the convolution did not take
        the response. Allocates: never on the audio thread. */
    static std::unique_ptr<FenzoStereoConvolutionKernel> make (juce::AudioBuffer<float> response,
                                                               double responseSampleRate,
                                                               double hostSampleRate,
                                                               int maximumBlockSize);

    ~FenzoStereoConvolutionKernel() override;

    /** Convolves the first numSamples of both channels of the buffer in place. */
    void render (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    void warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept override;
    void reset() noexcept override;

    /** Length of the loaded response at the host rate. */
    int getIrSize() const noexcept;

private:
    FenzoStereoConvolutionKernel();

    std::unique_ptr<juce::dsp::Convolution> convolution;
};

/** The response length a framework convolution holds once it has resampled a response of
    numSamples from responseSampleRate to hostSampleRate. */
int convolutionIrSizeAtHostRate (int numSamples, double responseSampleRate, double hostSampleRate) noexcept;

} // namespace rfenzo
