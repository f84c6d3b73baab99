#pragma once

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoConvolutionKernel.h"

#include <array>
#include <functional>
#include <memory>

namespace juce::dsp
{
class Convolution;
class ConvolutionMessageQueue;
}

namespace rfenzo
{

/** The kernel of a true-stereo renderer: four mono zero-latency convolutions (non-uniform,
    2048-sample head), one per route LL, LR, RL, RR, sharing one framework queue that this set owns
    and that outlives them.

    Threading: as FenzoConvolutionKernel; render belongs to whichever thread owns the kernel.
*/
class FenzoRouteConvolutionKernel final  : public FenzoConvolutionKernel
{
public:
    /** Makes the four convolutions in route order, each loaded with its route at the response rate
        (mono, no trimming, no normalisation) and prepared for the host rate, the block size and one
        channel. Returns null when a route is not usable, a convolution did not take its route, or
        shouldStop returns true between two routes. Allocates: never on the audio thread. */
    static std::unique_ptr<FenzoRouteConvolutionKernel> make (FenzoTrueStereoRouteBuffers routes,
                                                              double responseSampleRate,
                                                              double hostSampleRate,
                                                              int maximumBlockSize,
                                                              const std::function<bool()>& shouldStop = {});

    ~FenzoRouteConvolutionKernel() override;

    /** Convolves the first numSamples of each of the four mono buffers in place, in route order. */
    void render (const std::array<float*, 4>& routeBuffers, int numSamples) noexcept;

    /** Feeds left into LL and LR and right into RL and RR; uses all four scratch channels. */
    void warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept override;
    void reset() noexcept override;

    /** Length of a route's loaded response at the host rate; 0 for a route above 3. */
    int getIrSize (int route) const noexcept;

private:
    FenzoRouteConvolutionKernel();

    std::unique_ptr<juce::dsp::ConvolutionMessageQueue> queue;   // declared first: destroyed last
    std::array<std::unique_ptr<juce::dsp::Convolution>, 4> routeConvolutions;
};

} // namespace rfenzo
