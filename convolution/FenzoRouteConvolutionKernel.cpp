/*
 * Builds one two-in, two-out convolution kernel from four mono route responses, then passes the
 * renderer's lifecycle calls straight through to it. make checks the block size and both rates,
 * resamples each route to the host rate in LL, LR, RL, RR order, records each route's length, and
 * hands the resulting paths to FenzoPartitionedConvolution::make. Any bad route, failed build or
 * stop request makes it return null. render, warm, reset and the other methods dereference the
 * convolution without a check, so they need a kernel that make returned.
 */
#include "convolution/FenzoRouteConvolutionKernel.h"

#include "convolution/FenzoStereoConvolutionKernel.h"

#include <cmath>

namespace rfenzo
{

FenzoRouteConvolutionKernel::~FenzoRouteConvolutionKernel() = default;

std::unique_ptr<FenzoRouteConvolutionKernel> FenzoRouteConvolutionKernel::make (FenzoTrueStereoRouteBuffers routes,
                                                                                double responseSampleRate,
                                                                                double hostSampleRate,
                                                                                int maximumBlockSize,
                                                                                const std::function<bool()>& shouldStop,
                                                                                FenzoConvolutionWorker* worker)
{
    // The rates are tested with negated comparisons so that a NaN rate also fails. 8000 Hz is the
    // lowest rate accepted for either side.
    if (maximumBlockSize < 1 || ! (responseSampleRate >= 8000.0) || ! std::isfinite (responseSampleRate)
        || ! (hostSampleRate >= 8000.0) || ! std::isfinite (hostSampleRate))
        return nullptr;

    std::unique_ptr<FenzoRouteConvolutionKernel> kernel (new FenzoRouteConvolutionKernel());
    FenzoTrueStereoRouteBuffers atHostRate;
    std::vector<FenzoConvolutionRoute> paths;

    for (size_t r = 0; r < routes.size(); ++r)
    {
        // The stop request is not checked before the first route, so at least one route is
        // resampled before a stop is honoured. The check after the loop covers the last route.
        if (r > 0 && shouldStop && shouldStop())
            return nullptr;

        // A single bad route refuses the whole kernel rather than building from fewer routes. Each
        // route must be exactly one channel of at least one sample.
        if (routes[r].getNumChannels() != 1 || routes[r].getNumSamples() < 1)
            return nullptr;

        // paths stores raw read pointers into atHostRate, so those buffers must stay alive until
        // FenzoPartitionedConvolution::make below has used them. For example, r = 2 (RL) becomes
        // input 1 and output 0.
        atHostRate[r] = resampleResponse (std::move (routes[r]), responseSampleRate, hostSampleRate);
        kernel->irSizes[r] = atHostRate[r].getNumSamples();

        // Route order LL, LR, RL, RR: the input is the first letter, the output the second.
        paths.push_back ({ (int) r / 2, (int) r % 2, atHostRate[r].getReadPointer (0), atHostRate[r].getNumSamples() });
    }

    if (shouldStop && shouldStop())
        return nullptr;

    // The worker is passed on unchanged and may be null.
    kernel->convolution = FenzoPartitionedConvolution::make (2, 2, paths, maximumBlockSize, hostSampleRate, worker);

    if (kernel->convolution == nullptr)
        return nullptr;

    return kernel;
}

void FenzoRouteConvolutionKernel::render (const float* left, const float* right, float* outLeft, float* outRight, int numSamples) noexcept
{
    const float* inputs[] = { left, right };
    float* outputs[] = { outLeft, outRight };
    convolution->process (inputs, outputs, numSamples);
}

void FenzoRouteConvolutionKernel::warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept
{
    const float* inputs[] = { scratch.getReadPointer (0), scratch.getReadPointer (1) };
    convolution->warm (inputs, numSamples);
}

void FenzoRouteConvolutionKernel::expectWarmSamples (std::uint64_t count) noexcept
{
    convolution->expectWarmSamples (count);
}

void FenzoRouteConvolutionKernel::attachToWorker()
{
    convolution->attachToWorker();
}

void FenzoRouteConvolutionKernel::reset() noexcept
{
    convolution->reset();
}

void FenzoRouteConvolutionKernel::mapAllPages() noexcept
{
    convolution->mapAllPages();
}

int FenzoRouteConvolutionKernel::getIrSize (int route) const noexcept
{
    // Negative route numbers also return 0, so irSizes is only indexed with 0 to 3.
    if (route < 0 || route > 3)
        return 0;

    return irSizes[(size_t) route];
}

} // namespace rfenzo
