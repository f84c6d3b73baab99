#pragma once

#include "engine/FenzoZeroedMemory.h"

#include <cstddef>
#include <memory>

namespace rfenzo
{

/** Zeroed floats aligned to 64 bytes, so any slice that starts at a multiple of 16 floats can be
    handed to a FenzoRealFft. Large buffers hold no memory until they are written
    (FenzoZeroedMemory). */
struct FenzoAlignedFloats
{
    /** Allocates zeroed floats; an empty buffer for a size of 0. Throws std::bad_alloc. Never on
        the audio thread. See FenzoZeroedMemory::allocate for writtenAtOnce and recycler. */
    void allocate (size_t numFloats, bool writtenAtOnce = false, FenzoRecycledMemory* recycler = nullptr);
    void clear() noexcept;

    float* data() const noexcept        { return static_cast<float*> (memory.data()); }
    size_t size() const noexcept        { return count; }

    FenzoZeroedMemory memory;
    size_t count = 0;
};

/** The length of an interleaved half spectrum of an FFT of fftSize real samples, rounded up so that
    consecutive spectra stay aligned. */
constexpr int spectrumStride (int fftSize) noexcept     { return fftSize + 16; }

//==============================================================================
/** A real FFT of one power-of-two size in single precision (FFTW). The forward transform turns
    fftSize samples into fftSize / 2 + 1 interleaved complex bins; the inverse turns them back,
    scaled by fftSize. Plans are made once per size, for the whole process, under FFTW's planner lock;
    transforms then run on any thread at once, allocation-free. The VST3 module carries a copy of FFTW
    of its own, which no other user in a host's process reaches (see cmake/RFenzoJuceTargets.cmake);
    code that links the system's FFTW shares its planner lock with the other users there.

    Every pointer passed to a transform must start at a multiple of 16 floats from the start of a
    FenzoAlignedFloats buffer.
*/
class FenzoRealFft
{
public:
    /** Finds or plans the transforms of this size. Never on the audio thread. */
    explicit FenzoRealFft (int fftSize);

    void forward (const float* samples, float* spectrum) const noexcept;

    /** Destroys the spectrum it reads. */
    void inverse (float* spectrum, float* samples) const noexcept;

    int getSize() const noexcept        { return size; }

private:
    int size = 0;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace rfenzo
