#pragma once

#include "convolution/FenzoCapturedResponseEditing.h"
#include "convolution/FenzoConvolutionKernel.h"
#include "convolution/FenzoPartitionedConvolution.h"

#include <array>
#include <functional>
#include <memory>

namespace rfenzo
{

/** The kernel of a true-stereo renderer: the four routes LL, LR, RL, RR as one two-in, two-out
    zero-latency convolution (left feeds LL and LR, right feeds RL and RR; LL and RL sum into the
    left output, LR and RR into the right).

    Threading: as FenzoConvolutionKernel; render belongs to whichever thread owns the kernel.
*/
class FenzoRouteConvolutionKernel final  : public FenzoConvolutionKernel
{
public:
    /** Resamples each route from the response rate to the host rate (no trimming, no normalisation)
        and partitions the set for the block size. Returns null when a route is not usable or
        shouldStop returns true between two routes. Allocates: never on the audio thread. */
    static std::unique_ptr<FenzoRouteConvolutionKernel> make (FenzoTrueStereoRouteBuffers routes,
                                                              double responseSampleRate,
                                                              double hostSampleRate,
                                                              int maximumBlockSize,
                                                              const std::function<bool()>& shouldStop = {},
                                                              FenzoConvolutionWorker* worker = nullptr);

    ~FenzoRouteConvolutionKernel() override;

    /** Convolves numSamples of the left and right input into the left and right output (which may
        be the inputs' memory). */
    void render (const float* left, const float* right, float* outLeft, float* outRight, int numSamples) noexcept;

    /** Whether the last block was skipped as silence: its output was zero. */
    bool isResting() const noexcept                        { return convolution->isResting(); }

    /** Feeds scratch channel 0 as the left and channel 1 as the right input. */
    void warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept override;
    void expectWarmSamples (std::uint64_t count) noexcept override;
    void attachToWorker() override;
    void reset() noexcept override;
    void mapAllPages() noexcept override;
    FenzoPartitionedConvolution& getPartitionedConvolution() noexcept override { return *convolution; }

    /** Length of a route's loaded response at the host rate; 0 for a route above 3. */
    int getIrSize (int route) const noexcept;
    const FenzoPartitionedConvolution& getConvolution() const noexcept { return *convolution; }

private:
    FenzoRouteConvolutionKernel() = default;

    std::unique_ptr<FenzoPartitionedConvolution> convolution;
    std::array<int, 4> irSizes {};
};

} // namespace rfenzo
