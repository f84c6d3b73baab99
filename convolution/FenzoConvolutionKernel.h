#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace rfenzo
{

/** One built response of a convolution renderer, ready to render: a single stereo convolution or a
    set of four route convolutions, always made, handed over and freed as one unit.

    Each kernel owns the framework queue its convolutions post to. The queue accepts one producer,
    and a convolution's reset posts to it, so a queue shared between kernels would have the editor
    thread (loading a new kernel) and the audio thread (resetting the active one) pushing at once.
    With a queue per kernel only the thread that owns the kernel at the time ever pushes.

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

    /** Clears the convolution state. Never allocates. */
    virtual void reset() noexcept = 0;
};

} // namespace rfenzo
