#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace rfenzo
{

class FenzoPartitionedConvolution;

/** One built response of a convolution renderer, ready to render: a mono-to-stereo convolution or
    a true-stereo route set, always made, handed over and freed as one unit.

    Its long partitions are computed on the renderer's worker once it is attached; before that it
    computes them itself, on the thread that warms it.

    Threading: a kernel belongs to one thread at a time; the renderers pass it between their
    editor thread and the audio thread through their hand-over. Free it off the audio thread.
*/
class FenzoConvolutionKernel
{
public:
    virtual ~FenzoConvolutionKernel() = default;

    /** Feeds input frames through the kernel and discards what it renders, so that its state
        follows the input. Channel 0 of the scratch holds the left samples, channel 1 the right;
        the kernel may overwrite every channel of it. Never allocates. */
    virtual void warm (juce::AudioBuffer<float>& scratch, int numSamples) noexcept = 0;

    /** Before attachment: the next count warm samples are not heard, so their output need not be
        computed. */
    virtual void expectWarmSamples (std::uint64_t count) noexcept = 0;

    /** Hands the long partitions to the renderer's worker; before the audio thread first gets the
        kernel. */
    virtual void attachToWorker() = 0;

    /** Clears the convolution state. Never allocates. */
    virtual void reset() noexcept = 0;

    /** Maps the pages its background work writes, which hold no memory until the kernel first
        renders (a kernel of a renderer never heard stays light). Any thread but the audio thread,
        also while the kernel renders; the kernel must stay alive meanwhile. */
    virtual void mapAllPages() noexcept = 0;

    /** The convolution that renders this kernel's routes, which the renderer asks directly
        whether it rests through a silent block (one pointer fewer to follow per block). */
    virtual FenzoPartitionedConvolution& getPartitionedConvolution() noexcept = 0;
};

} // namespace rfenzo
